#include "app_state.h"

#include "data/repositories.h"
#include "models/errors.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(lcState, "pictally.state")

AppState::AppState(Repository& repository, QObject* parent)
    : QObject(parent)
    , m_repository(repository)
{
}

QCoro::Task<> AppState::load()
{
    m_loadError = nullptr;
    try {
        m_userId = co_await m_repository.signIn();
        m_data = co_await m_repository.loadAll();
        co_await refreshPhotoUrls();
        co_await refreshPhotoMeta();
        m_loaded = true;
    } catch (const std::exception& error) {
        qCWarning(lcState) << "load failed:" << error.what();
        m_loadError = std::current_exception();
    }
    Q_EMIT changed();
}

QCoro::Task<> AppState::refresh()
{
    try {
        m_data = co_await m_repository.loadAll();
        co_await refreshPhotoUrls();
        co_await refreshPhotoMeta();
    } catch (const std::exception& error) {
        qCInfo(lcState) << "refresh failed, keeping the snapshot:" << error.what();
        co_return;
    }
    Q_EMIT changed();
}

QCoro::Task<> AppState::refreshPhotoUrls()
{
    QStringList paths;
    for (const auto& response : data().responses) {
        paths += response.storagePaths;
        for (const auto& thumb : response.thumbPaths) {
            if (!thumb.isEmpty()) {
                paths.append(thumb);
            }
        }
    }
    for (const auto& group : data().groups) {
        if (group.iconPath) {
            paths.append(*group.iconPath);
        }
    }
    m_photoUrls = co_await m_repository.signedPhotoUrls(std::move(paths));
}

QCoro::Task<> AppState::refreshPhotoMeta()
{
    try {
        m_photoMeta = co_await m_repository.loadPhotoMeta();
    } catch (const std::exception& error) {
        qCInfo(lcState) << "photo metadata not loaded, keeping the previous:" << error.what();
    }
}

void AppState::upsertLocal(const RequestResponse& response)
{
    auto& responses = mutableData().responses;
    responses.removeIf([&](const RequestResponse& r) {
        return r.requestId == response.requestId && r.memberId == response.memberId;
    });
    responses.append(response);
}

const AppData& AppState::data() const
{
    if (!m_data) {
        throw InvalidStateError(QStringLiteral("the snapshot is read before the first load"));
    }
    return *m_data;
}

AppData& AppState::mutableData()
{
    return const_cast<AppData&>(std::as_const(*this).data());
}

Group AppState::groupById(const QString& groupId) const
{
    const auto& groups = data().groups;
    const auto it = std::ranges::find(groups, groupId, &Group::id);
    if (it == groups.end()) {
        throw NotFoundError(QStringLiteral("no group ") + groupId);
    }
    return *it;
}

PhotoRequest AppState::requestById(const QString& requestId) const
{
    const auto& requests = data().requests;
    const auto it = std::ranges::find(requests, requestId, &PhotoRequest::id);
    if (it == requests.end()) {
        throw NotFoundError(QStringLiteral("no request ") + requestId);
    }
    return *it;
}

std::optional<RequestResponse> AppState::responseFor(const QString& requestId, const QString& memberId) const
{
    for (const auto& response : data().responses) {
        if (response.requestId == requestId && response.memberId == memberId) {
            return response;
        }
    }
    return std::nullopt;
}

ResponseType AppState::statusFor(const QString& requestId, const QString& memberId) const
{
    const auto response = responseFor(requestId, memberId);
    return response ? response->type : ResponseType::pending;
}

std::optional<QString> AppState::myMemberIdIn(const QString& groupId) const
{
    const auto member = groupById(groupId).memberForUser(m_userId);
    return member ? std::optional(member->id) : std::nullopt;
}

std::optional<QString> AppState::myClaimedName() const
{
    for (const auto& group : data().groups) {
        const auto member = group.memberForUser(m_userId);
        if (member && !member->name.isEmpty()) {
            return member->name;
        }
    }
    return std::nullopt;
}

std::optional<QString> AppState::displayName() const
{
    return m_repository.displayName();
}

std::optional<QString> AppState::currentEmail() const
{
    return m_repository.currentEmail();
}

QList<PhotoRequest> AppState::requestsForGroup(const QString& groupId) const
{
    QList<PhotoRequest> requests;
    for (const auto& request : data().requests) {
        if (request.groupId == groupId) {
            requests.append(request);
        }
    }
    std::ranges::stable_sort(requests, std::ranges::greater(), &PhotoRequest::createdAt);
    return requests;
}

QList<PhotoRequest> AppState::openRequestsFor(const QString& groupId) const
{
    auto requests = requestsForGroup(groupId);
    requests.removeIf([](const PhotoRequest& r) { return r.isShare || r.closed; });
    return requests;
}

QList<Group> AppState::ownedGroups() const
{
    QList<Group> groups;
    std::ranges::copy_if(data().groups, std::back_inserter(groups),
                         [&](const Group& g) { return g.ownedBy(m_userId); });
    return groups;
}

QList<Group> AppState::memberGroups() const
{
    QList<Group> groups;
    std::ranges::copy_if(data().groups, std::back_inserter(groups), [&](const Group& g) {
        return !g.ownedBy(m_userId) && g.memberForUser(m_userId);
    });
    return groups;
}

QList<Group> AppState::pendingInvites() const
{
    QList<Group> groups;
    std::ranges::copy_if(data().groups, std::back_inserter(groups),
                         [&](const Group& g) { return g.invitePendingFor(m_userId); });
    return groups;
}

ResponseCounts AppState::responseCounts(const PhotoRequest& request) const
{
    const Group group = groupById(request.groupId);
    // One pass over the answers instead of a lookup per slot: the first answer of each slot
    // decides, as statusFor would.
    QHash<QString, ResponseType> firstAnswerBySlot;
    for (const auto& response : data().responses) {
        if (response.requestId == request.id && !firstAnswerBySlot.contains(response.memberId)) {
            firstAnswerBySlot.insert(response.memberId, response.type);
        }
    }
    ResponseCounts counts;
    for (const auto& member : group.members) {
        if (request.targets(member.id)) {
            ++counts.asked;
            if (firstAnswerBySlot.value(member.id, ResponseType::pending) != ResponseType::pending) {
                ++counts.answered;
            }
        }
    }
    return counts;
}

void AppState::appendPhotosOf(const RequestResponse& response, QList<GroupPhoto>& photos) const
{
    for (qsizetype i = 0; i < response.storagePaths.size(); ++i) {
        const QString& path = response.storagePaths[i];
        const QString url = m_photoUrls.value(path);
        const QString thumbPath = response.thumbPaths.value(i);
        const QString thumbUrl = thumbPath.isEmpty() ? QString() : m_photoUrls.value(thumbPath);
        const auto meta = m_photoMeta.constFind(path);
        photos.append(GroupPhoto{
            .storagePath = path,
            .url = url,
            .thumbUrl = thumbUrl.isEmpty() ? url : thumbUrl,
            .requestId = response.requestId,
            .memberId = response.memberId,
            .meta = meta == m_photoMeta.cend() ? std::nullopt : std::optional(*meta),
        });
    }
}

QList<GroupPhoto> AppState::photosForRequest(const QString& requestId) const
{
    QList<GroupPhoto> photos;
    for (const auto& response : data().responses) {
        if (response.requestId == requestId) {
            appendPhotosOf(response, photos);
        }
    }
    return photos;
}

QList<GroupPhoto> AppState::photosForGroup(const QString& groupId) const
{
    const auto requests = requestsForGroup(groupId);
    // Group the answers by request in one pass, keeping snapshot order within a request.
    QHash<QString, QList<const RequestResponse*>> responsesByRequest;
    for (const auto& request : requests) {
        responsesByRequest.insert(request.id, {});
    }
    for (const auto& response : data().responses) {
        const auto it = responsesByRequest.find(response.requestId);
        if (it != responsesByRequest.end()) {
            it->append(&response);
        }
    }
    QList<GroupPhoto> photos;
    for (const auto& request : requests) {
        for (const auto* response : responsesByRequest.value(request.id)) {
            appendPhotosOf(*response, photos);
        }
    }
    return photos;
}

std::optional<QString> AppState::groupIconUrl(const QString& groupId) const
{
    const Group group = groupById(groupId);
    if (!group.iconPath) {
        return std::nullopt;
    }
    const QString url = m_photoUrls.value(*group.iconPath);
    return url.isEmpty() ? std::nullopt : std::optional(url);
}
