#include "supabase_repository.h"

#include "backend/backend_client.h"
#include "models/errors.h"
#include "models/iso_time.h"
#include "models/ordered_json.h"
#include "row_parsing.h"
#include "services/transfers/transfer_progress.h"
#include "storage_names.h"
#include "supabase_live_feed.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <exception>
#include <optional>
#include <type_traits>

Q_LOGGING_CATEGORY(lcRepository, "pictally.repository")

namespace {

// What work on a worker thread gave: its value, or what it threw (QtConcurrent passes on only
// its own exception type).
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    T take()
    {
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

// Parsing a busy account's rows takes a while; the UI thread stays free meanwhile. Not a
// coroutine itself: g++ 12 mishandles a lambda handed to a coroutine.
template <typename Work>
QFuture<Outcome<std::invoke_result_t<Work>>> runOffThread(Work work)
{
    return QtConcurrent::run([work = std::move(work)] {
        Outcome<std::invoke_result_t<Work>> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

QJsonArray rowsOf(const QJsonValue& reply, const char* table)
{
    if (!reply.isArray()) {
        throw RowError(std::string(table) + ": the reply is not a list of rows");
    }
    return reply.toArray();
}

// An update or delete asks for the rows it changed: the access rules filter the rows a user may
// not change out of the statement, which then succeeds on none. No row is a refusal.
void requireChangedRows(const QJsonValue& reply, const char* what)
{
    if (rowsOf(reply, what).isEmpty()) {
        throw RefusedError(QString::fromLatin1(what) + u": no row was changed"_qs);
    }
}

QString requireText(const QJsonValue& object, const char* key, const char* what)
{
    const QJsonValue value = object.toObject().value(QLatin1String(key));
    if (!object.isObject() || !value.isString()) {
        throw RowError(std::string(what) + ": the reply has no text \"" + key + "\"");
    }
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// The group of an invitation preview, with every slot's id, name and claimant.
Group parsePreviewGroup(const QJsonValue& reply, const char* what)
{
    Group group;
    group.id = requireText(reply, "group_id", what);
    group.name = requireText(reply, "group_name", what);
    group.ownerId = requireText(reply, "owner_user_id", what);
    const QJsonValue members = reply.toObject().value(QLatin1String("members"));
    if (!members.isArray()) {
        throw RowError(std::string(what) + ": the reply has no list \"members\"");
    }
    for (const auto& member : members.toArray()) {
        group.members.append(Member{
            .id = requireText(member, "id", what),
            .name = requireText(member, "name", what),
            .claimedByUserId = optionalText(member.toObject(), "claimed_by_user_id"),
        });
    }
    return group;
}

// The auth service turned the request down (as opposed to no answer at all).
bool isAuthRefusal(const backend::BackendError& error)
{
    return error.service() == backend::Service::Auth && error.kind() == backend::BackendError::Kind::Http;
}

QString bucket()
{
    return QString::fromLatin1(SupabaseRepository::photosBucket);
}

// The "result" text of a function's JSON object reply, when it has one.
std::optional<QString> resultOf(const QJsonValue& data)
{
    return data.isObject() ? optionalText(data.toObject(), "result") : std::nullopt;
}

QJsonObject requestIdBody(const QString& requestId)
{
    QJsonObject body;
    body.insert(QStringLiteral("requestId"), requestId);
    return body;
}

} // namespace

SupabaseRepository::SupabaseRepository(backend::Client& client)
    : m_client(client)
{
}

SupabaseRepository::~SupabaseRepository() = default;

LiveFeed* SupabaseRepository::liveFeed()
{
    if (!m_liveFeed) {
        m_liveFeed = std::make_unique<SupabaseLiveFeed>(m_client);
    }
    return m_liveFeed.get();
}

QCoro::Task<QString> SupabaseRepository::signIn()
{
    if (const auto user = m_client.auth().user()) {
        co_return user->id;
    }
    const backend::Session session = co_await m_client.auth().signInAnonymously();
    if (session.user.id.isEmpty()) {
        throw RowError("anonymous sign-in answered without a user");
    }
    co_return session.user.id;
}

void SupabaseRepository::throwIfSessionEnded(const backend::BackendError& error) const
{
    // The client forgets a session only when the server refused both its token and its
    // renewal: a network failure or a busy server never gets here.
    if (error.httpStatus() == 401 && !m_client.auth().session()) {
        throw SessionEndedError(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<AppData> SupabaseRepository::loadAll()
{
    try {
        co_return co_await readSnapshot();
    } catch (const backend::BackendError& error) {
        throwIfSessionEnded(error);
        throw;
    }
}

QCoro::Task<QHash<QString, PhotoMeta>> SupabaseRepository::loadPhotoMeta()
{
    try {
        co_return co_await readPhotoMeta();
    } catch (const backend::BackendError& error) {
        throwIfSessionEnded(error);
        throw;
    }
}

QCoro::Task<AppData> SupabaseRepository::readSnapshot()
{
    // One read after another, each awaited: the snapshot is exactly what the user may see.
    // Only the columns the records hold; the bodies are read straight into the records on a
    // worker.
    SnapshotText text;
    text.groups = co_await m_client.from(u"groups"_qs).select(snapshotColumns::groups).executeBody();
    text.members = co_await m_client.from(u"members"_qs).select(snapshotColumns::members).executeBody();
    text.requests = co_await m_client.from(u"requests"_qs).select(snapshotColumns::requests).executeBody();
    text.responses = co_await m_client.from(u"responses"_qs).select(snapshotColumns::responses).executeBody();
    auto invitations = m_client.from(u"group_invitations"_qs);
    invitations.select(u"id,member_id,status,sent_at"_qs)
        .neq(u"status"_qs, u"revoked"_qs)
        .order(u"sent_at"_qs, true, true);
    text.invitations = co_await invitations.executeBody();
    auto parsing = runOffThread([text = std::move(text)] { return parseSnapshotText(text); });
    auto parsed = co_await parsing;
    co_return parsed.take();
}

QCoro::Task<QHash<QString, PhotoMeta>> SupabaseRepository::readPhotoMeta()
{
    auto query = m_client.from(u"photo_meta"_qs);
    query.select(u"storage_path,taken_at,lat,lng,place"_qs);
    QByteArray body = co_await query.executeBody();
    auto parsing = runOffThread([body = std::move(body)] { return parsePhotoMetaText(body); });
    auto parsed = co_await parsing;
    co_return parsed.take();
}

QCoro::Task<QHash<QString, QString>> SupabaseRepository::signedPhotoUrls(QStringList paths)
{
    // A busy account has tens of thousands of files; one request for all of them would pass
    // every limit of the service. Pages go out a few at a time and are merged in order as
    // the oldest completes, so a page that fails costs only its own addresses.
    QHash<QString, QString> urls;
    std::deque<QCoro::Task<QList<backend::SignedUrl>>> underWay;
    qsizetype next = 0;
    const auto startPages = [&] {
        while (next < paths.size() && underWay.size() < signPagesInFlight) {
            underWay.push_back(signPage(paths.mid(next, signPageSize)));
            next += signPageSize;
        }
    };
    startPages();
    while (!underWay.empty()) {
        auto page = std::move(underWay.front());
        underWay.pop_front();
        const QList<backend::SignedUrl> signedUrls = co_await page;
        for (const auto& entry : signedUrls) {
            if (entry.ok()) {
                urls.insert(entry.path, entry.url);
            }
        }
        startPages();
    }
    co_return urls;
}

QCoro::Task<QList<backend::SignedUrl>> SupabaseRepository::signPage(QStringList paths)
{
    try {
        const QString photos = bucket();
        co_return co_await m_client.storage().createSignedUrls(photos, paths, signedUrlSeconds);
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << "a page of" << paths.size() << "photo addresses not signed:" << error.what();
    }
    co_return QList<backend::SignedUrl>{};
}

std::optional<QString> SupabaseRepository::displayName() const
{
    const auto user = m_client.auth().user();
    if (!user) {
        return std::nullopt;
    }
    const QJsonValue name = user->userMetadata.value(QLatin1String("name"));
    return name.isString() && !name.toString().isEmpty() ? std::optional(name.toString()) : std::nullopt;
}

std::optional<QString> SupabaseRepository::currentEmail() const
{
    const auto user = m_client.auth().user();
    return user && !user->email.isEmpty() ? std::optional(user->email) : std::nullopt;
}

// --- Groups and membership ---

QCoro::Task<Group> SupabaseRepository::createGroup(QString name, QString ownerUserId, QString myName,
                                                   QList<Participant> others)
{
    using namespace orderedjson;
    auto groupInsert = m_client.from(u"groups"_qs);
    groupInsert.insertText(object({{"name", string(name)}, {"owner_user_id", string(ownerUserId)}}), true)
        .select()
        .single();
    const QJsonValue groupRow = co_await groupInsert.execute();

    Group group;
    group.id = requireText(groupRow, "id", "groups insert");
    group.name = name;
    group.ownerId = ownerUserId;

    QList<Participant> entries{Participant{.name = myName, .email = std::nullopt}};
    entries += others;
    // One after the other: the owner's slot is always the first one stored.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Participant& entry = entries[i];
        const bool own = i == 0;
        QList<std::pair<const char*, QByteArray>> row{{"group_id", string(group.id)}, {"name", string(entry.name)}};
        if (own) {
            row.append({"claimed_by_user_id", string(ownerUserId)});
        }
        if (entry.email) {
            row.append({"invite_email", string(*entry.email)});
        }
        auto memberInsert = m_client.from(u"members"_qs);
        memberInsert.insertText(object(row), true).select().single();
        QJsonValue memberRow;
        if (own) {
            // A group without its owner's slot is one the owner can never act in: take it
            // back out, then report the slot's failure.
            std::exception_ptr failure;
            try {
                memberRow = co_await memberInsert.execute();
                requireText(memberRow, "id", "members insert");
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                co_await removeGroupQuietly(group.id);
                std::rethrow_exception(failure);
            }
        } else {
            memberRow = co_await memberInsert.execute();
        }
        group.members.append(Member{
            .id = requireText(memberRow, "id", "members insert"),
            .name = entry.name,
            .claimedByUserId = own ? std::optional(ownerUserId) : std::nullopt,
            .inviteEmail = entry.email,
        });
    }
    co_return group;
}

QCoro::Task<> SupabaseRepository::removeGroupQuietly(QString groupId)
{
    try {
        auto query = m_client.from(u"groups"_qs);
        query.remove().eq(u"id"_qs, groupId);
        co_await query.execute();
    } catch (const std::exception& error) {
        qCWarning(lcRepository) << "a group without its owner's slot stays behind:" << error.what();
    }
}

QCoro::Task<Member> SupabaseRepository::addMember(QString groupId, QString name, std::optional<QString> email)
{
    QJsonObject args;
    args.insert(u"p_group_id"_qs, groupId);
    args.insert(u"p_name"_qs, name);
    args.insert(u"p_email"_qs, email ? QJsonValue(*email) : QJsonValue(QJsonValue::Null));
    const QJsonValue reply = co_await m_client.rpc(u"add_group_member"_qs, args).execute();
    const QString trimmed = email ? email->trimmed() : QString();
    co_return Member{
        .id = requireText(reply, "id", "add_group_member"),
        .name = requireText(reply, "name", "add_group_member"),
        .inviteEmail = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed),
    };
}

QCoro::Task<QString> SupabaseRepository::inviteCodeFor(QString groupId)
{
    auto query = m_client.from(u"groups"_qs);
    query.select(u"invite_code"_qs).eq(u"id"_qs, groupId).single();
    co_return requireText(co_await query.execute(), "invite_code", "groups invite code");
}

QCoro::Task<std::optional<Group>> SupabaseRepository::previewForInviteCode(QString code)
{
    QJsonObject args;
    args.insert(u"code"_qs, code);
    const QJsonValue reply = co_await m_client.rpc(u"group_preview_for_invite_code"_qs, args).execute();
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    co_return parsePreviewGroup(reply, "group_preview_for_invite_code");
}

QCoro::Task<std::optional<InvitePreview>> SupabaseRepository::previewForInviteToken(QString token)
{
    QJsonObject args;
    args.insert(u"p_token"_qs, token);
    const QJsonValue reply = co_await m_client.rpc(u"group_preview_for_invite_token"_qs, args).execute();
    if (reply.isNull()) {
        co_return std::nullopt;
    }
    co_return InvitePreview{
        .group = parsePreviewGroup(reply, "group_preview_for_invite_token"),
        .targetMemberId = requireText(reply, "target_member_id", "group_preview_for_invite_token"),
    };
}

QCoro::Task<bool> SupabaseRepository::claimMemberWithCode(QString code, QString memberId)
{
    QJsonObject args;
    args.insert(u"code"_qs, code);
    args.insert(u"p_member_id"_qs, memberId);
    const QJsonValue reply = co_await m_client.rpc(u"claim_member_with_code"_qs, args).execute();
    if (!reply.isBool()) {
        throw RowError("claim_member_with_code: the reply is not a boolean");
    }
    co_return reply.toBool();
}

QCoro::Task<ClaimResult> SupabaseRepository::claimMemberWithToken(QString token)
{
    try {
        QJsonObject args;
        args.insert(u"p_token"_qs, token);
        const QJsonValue reply = co_await m_client.rpc(u"claim_member_with_token"_qs, args).execute();
        if (!reply.isObject()) {
            co_return ClaimResult{.outcome = ClaimTokenOutcome::error};
        }
        const QJsonObject object = reply.toObject();
        const auto result = optionalText(object, "result");
        const auto groupId = optionalText(object, "group_id");
        if (result == u"claimed"_qs) {
            co_return ClaimResult{.outcome = ClaimTokenOutcome::claimed, .groupId = groupId};
        }
        if (result == u"already_claimed"_qs) {
            co_return ClaimResult{.outcome = ClaimTokenOutcome::alreadyClaimed, .groupId = groupId};
        }
        co_return ClaimResult{.outcome = ClaimTokenOutcome::invalid};
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << "token claim failed:" << error.what();
    }
    co_return ClaimResult{.outcome = ClaimTokenOutcome::error};
}

QCoro::Task<bool> SupabaseRepository::claimMember(QString groupId, QString memberId)
{
    // The backend claims entries only through the group's invite code or an invitation token;
    // a group visible to the user can read its own code, so a direct claim goes through it.
    const QString code = co_await inviteCodeFor(groupId);
    co_return co_await claimMemberWithCode(code, memberId);
}

QCoro::Task<InviteSendResult> SupabaseRepository::sendInvite(QString memberId, std::optional<QString> email)
{
    try {
        QJsonObject body;
        body.insert(u"memberId"_qs, memberId);
        if (email) {
            body.insert(u"email"_qs, *email);
        }
        const auto reply = co_await m_client.functions().invoke(u"send-group-invite"_qs, body);
        const auto result = resultOf(reply.data);
        if (result == u"sent"_qs) {
            co_return InviteSendResult::sent;
        }
        if (result == u"no_email"_qs) {
            co_return InviteSendResult::noEmail;
        }
        if (result == u"rate_limited"_qs) {
            co_return InviteSendResult::rateLimited;
        }
        if (result == u"not_authorized"_qs || result == u"not_found"_qs) {
            co_return InviteSendResult::notAuthorized;
        }
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << "invitation not sent:" << error.what();
    }
    co_return InviteSendResult::error;
}

QCoro::Task<std::optional<QString>> SupabaseRepository::verifyMagicLink(QString tokenHash)
{
    try {
        // Type "email" covers a link for an existing user and one that created the user.
        const backend::Session session = co_await m_client.auth().verifyTokenHash(tokenHash, u"email"_qs);
        co_return session.user.id.isEmpty() ? std::nullopt : std::optional(session.user.id);
    } catch (const backend::BackendError& error) {
        if (error.code() == backend::AuthClient::SwitchDeclinedCode) {
            qCInfo(lcRepository) << "the invitation's sign-in was declined; the signed-in user stays";
            co_return std::nullopt;
        }
        if (!isAuthRefusal(error)) {
            throw;
        }
        qCInfo(lcRepository) << "sign-in link refused:" << error.what();
    }
    co_return std::nullopt;
}

// --- Requests and answers ---

QCoro::Task<PhotoRequest> SupabaseRepository::createRequest(QString createdByMemberId, QString groupId,
                                                            bool isShare, std::optional<GeoCriterion> location,
                                                            std::optional<QStringList> targetMemberIds,
                                                            std::optional<QDateTime> timeEnd,
                                                            std::optional<QDateTime> timeStart, QString title)
{
    using namespace orderedjson;
    const QByteArray row = object({
        {"group_id", string(groupId)},
        {"title", string(title)},
        {"created_by_member_id", string(createdByMemberId)},
        {"time_start", dateTime(timeStart)},
        {"time_end", dateTime(timeEnd)},
        {"location_name", location ? string(location->name) : null()},
        {"location_lat", location ? number(location->lat) : null()},
        {"location_lng", location ? number(location->lng) : null()},
        {"location_radius_km", location ? number(location->radiusKm) : null()},
        {"target_member_ids", targetMemberIds ? strings(*targetMemberIds) : null()},
        {"is_share", boolean(isShare)},
    });
    auto insert = m_client.from(u"requests"_qs);
    insert.insertText(row, true).select().single();
    const QJsonValue stored = co_await insert.execute();
    const QString createdAtText = requireText(stored, "created_at", "requests insert");
    const auto createdAt = parseIsoDateTime(createdAtText);
    if (!createdAt) {
        throw RowError("requests insert: unreadable created_at " + createdAtText.toStdString());
    }
    co_return PhotoRequest{
        .id = requireText(stored, "id", "requests insert"),
        .groupId = groupId,
        .title = title,
        .createdByMemberId = createdByMemberId,
        .createdAt = *createdAt,
        .timeStart = timeStart,
        .timeEnd = timeEnd,
        .location = location,
        .targetMemberIds = targetMemberIds,
        .closed = false,
        .isShare = isShare,
    };
}

QCoro::Task<> SupabaseRepository::notifyQuietly(QString function, QString requestId)
{
    try {
        const QJsonObject body = requestIdBody(requestId);
        co_await m_client.functions().invoke(function, body);
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << function << "failed:" << error.what();
    }
}

QCoro::Task<> SupabaseRepository::notifyNewRequest(QString requestId)
{
    co_await notifyQuietly(u"notify-new-request"_qs, requestId);
}

QCoro::Task<> SupabaseRepository::notifyResponse(QString requestId)
{
    co_await notifyQuietly(u"notify-response"_qs, requestId);
}

QCoro::Task<> SupabaseRepository::submitResponse(RequestResponse response)
{
    using namespace orderedjson;
    const QByteArray row = object({
        {"request_id", string(response.requestId)},
        {"member_id", string(response.memberId)},
        {"type", string(enumName(response.type))},
        {"asset_ids", strings(response.assetIds)},
        {"storage_paths", strings(response.storagePaths)},
        {"thumb_paths", strings(response.thumbPaths)},
        {"photo_count", integer(response.photoCount())},
        {"responded_at", dateTime(response.respondedAt.value_or(QDateTime::currentDateTime()))},
    });
    auto upsert = m_client.from(u"responses"_qs);
    upsert.upsertText(row);
    co_await upsert.execute();
}

QCoro::Task<> SupabaseRepository::withdrawResponse(QString requestId, QString memberId)
{
    auto query = m_client.from(u"responses"_qs);
    query.remove().eq(u"request_id"_qs, requestId).eq(u"member_id"_qs, memberId).select(u"request_id"_qs);
    requireChangedRows(co_await query.execute(), "responses delete");
}

QCoro::Task<> SupabaseRepository::setRequestClosed(QString requestId, bool closed)
{
    QJsonObject values;
    values.insert(u"closed"_qs, closed);
    auto query = m_client.from(u"requests"_qs);
    query.update(values).eq(u"id"_qs, requestId).select(u"id"_qs);
    requireChangedRows(co_await query.execute(), "requests update");
}

QCoro::Task<> SupabaseRepository::deleteRequest(QString requestId)
{
    auto query = m_client.from(u"requests"_qs);
    query.remove().eq(u"id"_qs, requestId).select(u"id"_qs);
    requireChangedRows(co_await query.execute(), "requests delete");
}

QCoro::Task<ReminderResult> SupabaseRepository::remindMissing(QString requestId)
{
    try {
        const QJsonObject body = requestIdBody(requestId);
        const auto reply = co_await m_client.functions().invoke(u"send-request-reminder"_qs, body);
        const auto result = resultOf(reply.data);
        if (result == u"sent"_qs) {
            co_return ReminderResult::sent;
        }
        if (result == u"none_missing"_qs) {
            co_return ReminderResult::noneMissing;
        }
        if (result == u"rate_limited"_qs) {
            co_return ReminderResult::rateLimited;
        }
        if (result == u"no_devices"_qs) {
            co_return ReminderResult::noDevices;
        }
        if (result == u"not_authorized"_qs) {
            co_return ReminderResult::notAuthorized;
        }
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << "reminder not sent:" << error.what();
    }
    co_return ReminderResult::error;
}

// --- Uploads and stored files ---

// One answer's upload under way: what every file's upload reads and writes.
struct SupabaseRepository::UploadBatch {
    QString groupId;
    QString requestId;
    QString memberId;
    qint64 stamp = 0;
    QList<SelectedPhoto> photos;
    UploadProgress onProgress;
    UploadResult result;
    TransferProgress progress;

    void report() const
    {
        if (onProgress) {
            onProgress(progress);
        }
    }
};

QCoro::Task<UploadResult> SupabaseRepository::uploadPhotos(QString groupId, QString requestId, QString memberId,
                                                           QList<SelectedPhoto> photos, UploadProgress onProgress)
{
    // The batch works on its own copy of the selection, so a caller that changes its list
    // meanwhile cannot make it skip or repeat a file. Files go up a few at a time; each
    // lands in its own place of the result, which keeps the selection's order whatever
    // order they finish in.
    auto batch = std::make_shared<UploadBatch>();
    batch->groupId = std::move(groupId);
    batch->requestId = std::move(requestId);
    batch->memberId = std::move(memberId);
    batch->stamp = uploadStamp();
    batch->photos = std::move(photos);
    batch->onProgress = std::move(onProgress);
    const int total = static_cast<int>(batch->photos.size());
    batch->result.storagePaths.resize(total);
    batch->result.thumbPaths.resize(total);
    batch->progress.filesTotal = total;
    for (const SelectedPhoto& photo : std::as_const(batch->photos)) {
        const qint64 thumbnailBytes = photo.thumbnail ? photo.thumbnail->size() : 0;
        const qint64 bytes = std::max<qint64>(photo.size, 0) + thumbnailBytes;
        batch->progress.bytesTotal += bytes;
        batch->progress.files.append(FileTransfer{.bytesTotal = bytes});
    }
    // A failed file stops the batch: nothing more starts, the files under way end, and its
    // error propagates. What is stored by then stays for the server's sweep of objects no
    // answer names.
    IndexedWork work = [this, batch](int index) { return uploadOne(batch, index); };
    const int limit = m_uploadsInFlight;
    co_await runBounded(total, limit, std::move(work));
    co_return UploadResult(batch->result);
}

QCoro::Task<> SupabaseRepository::uploadOne(std::shared_ptr<UploadBatch> batch, int index)
{
    batch->progress.files[index].state = FileTransfer::State::sending;
    batch->report();
    try {
        co_await uploadFile(batch, index);
    } catch (...) {
        batch->progress.files[index].state = FileTransfer::State::failed;
        batch->report();
        throw;
    }
    batch->progress.files[index].state = FileTransfer::State::done;
    ++batch->progress.filesDone;
    batch->report();
}

QCoro::Task<> SupabaseRepository::uploadFile(std::shared_ptr<UploadBatch> batch, int index)
{
    const SelectedPhoto& selected = batch->photos[index];
    const QString path =
        originalObjectPath(batch->groupId, batch->requestId, batch->memberId, batch->stamp, index, selected.name);
    const qint64 expected = std::max<qint64>(selected.size, 0);
    // The bytes read from the file are the bytes on their way; a file whose size was not
    // known beforehand joins the total when it is opened.
    const SelectedPhoto photo = countingReads(
        selected,
        [batch, expected, index](qint64 size) {
            if (size > expected) {
                batch->progress.bytesTotal += size - expected;
                batch->progress.files[index].bytesTotal += size - expected;
            }
        },
        [batch, index](qint64 bytes) {
            batch->progress.bytesDone += bytes;
            batch->progress.files[index].bytesDone += bytes;
            batch->report();
        });
    co_await uploadSelected(m_client, path, photo, m_largeFiles);
    batch->result.storagePaths[index] = path;
    if (photo.thumbnail) {
        const QString thumbPath =
            thumbnailObjectPath(batch->groupId, batch->requestId, batch->memberId, batch->stamp, index);
        QBuffer thumbnail;
        thumbnail.setData(*photo.thumbnail);
        thumbnail.open(QIODevice::ReadOnly);
        backend::UploadOptions options;
        options.contentType = QString::fromLatin1(PhotoObjectOptions::contentType);
        options.cacheControlSeconds = PhotoObjectOptions::cacheControlSeconds;
        options.upsert = false;
        const QString photos = bucket();
        co_await m_client.storage().upload(photos, thumbPath, &thumbnail, options);
        batch->result.thumbPaths[index] = thumbPath;
        batch->progress.bytesDone += photo.thumbnail->size();
        batch->progress.files[index].bytesDone += photo.thumbnail->size();
    }
}

QCoro::Task<> SupabaseRepository::extractPhotoMeta(QString groupId, QStringList paths)
{
    if (paths.isEmpty()) {
        co_return;
    }
    try {
        QJsonObject body;
        body.insert(u"groupId"_qs, groupId);
        body.insert(u"paths"_qs, QJsonArray::fromStringList(paths));
        // Most cameras write their clock without an offset: the backend reads it in the zone
        // the photos were most likely taken in, this computer's.
        if (const QByteArray zone = QTimeZone::systemTimeZoneId(); !zone.isEmpty()) {
            body.insert(u"timeZone"_qs, QString::fromLatin1(zone));
        }
        co_await m_client.functions().invoke(u"extract-photo-exif"_qs, body);
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << "metadata extraction not started:" << error.what();
    }
}

QCoro::Task<> SupabaseRepository::deletePhotos(QStringList paths)
{
    if (paths.isEmpty()) {
        co_return;
    }
    const QString photos = bucket();
    co_await m_client.storage().remove(photos, paths);
}

QCoro::Task<> SupabaseRepository::setGroupIcon(QString groupId, std::optional<QString> path)
{
    QJsonObject args;
    args.insert(u"gid"_qs, groupId);
    args.insert(u"path"_qs, path ? QJsonValue(*path) : QJsonValue(QJsonValue::Null));
    co_await m_client.rpc(u"set_group_icon"_qs, args).execute();
}

// --- Account ---

QCoro::Task<> SupabaseRepository::requestEmailOtp(QString email, QString redirectTo)
{
    co_await m_client.auth().signInWithOtp(email, redirectTo, true);
}

QCoro::Task<std::optional<QString>> SupabaseRepository::verifyEmailOtp(QString email, QString code)
{
    try {
        const backend::Session session = co_await m_client.auth().verifyEmailCode(email, code);
        co_return session.user.id.isEmpty() ? std::nullopt : std::optional(session.user.id);
    } catch (const backend::BackendError& error) {
        if (!isAuthRefusal(error)) {
            throw;
        }
        qCInfo(lcRepository) << "sign-in code refused:" << error.what();
    }
    co_return std::nullopt;
}

QCoro::Task<EmailAuthResult> SupabaseRepository::linkEmail(QString email, QString redirectTo)
{
    try {
        backend::UserAttributes attributes;
        attributes.email = email;
        co_await m_client.auth().updateUser(attributes, redirectTo);
        co_return EmailAuthResult::ok;
    } catch (const backend::BackendError& error) {
        qCInfo(lcRepository) << "e-mail not linked:" << error.what();
        if (isAuthRefusal(error) &&
            (error.code() == u"email_exists"_qs || error.httpStatus() == 422 ||
             error.message().toLower().contains(u"already"_qs))) {
            co_return EmailAuthResult::emailTaken;
        }
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << "e-mail not linked:" << error.what();
    }
    co_return EmailAuthResult::error;
}

QCoro::Task<> SupabaseRepository::setDisplayName(QString name)
{
    const QString trimmed = name.trimmed();
    if (!m_client.auth().session() || trimmed.isEmpty()) {
        co_return;
    }
    QJsonObject metadata;
    metadata.insert(u"name"_qs, trimmed);
    backend::UserAttributes attributes;
    attributes.data = metadata;
    co_await m_client.auth().updateUser(attributes);
}

QCoro::Task<> SupabaseRepository::signOut()
{
    // This device's session only: the account stays signed in on the user's other devices.
    co_await m_client.auth().signOut(backend::AuthClient::SignOutScope::Local);
}

QCoro::Task<> SupabaseRepository::forgetSession()
{
    co_await m_client.auth().forgetSession();
}

QCoro::Task<bool> SupabaseRepository::deleteAccount()
{
    try {
        const auto reply = co_await m_client.functions().invoke(u"delete-account"_qs);
        co_return resultOf(reply.data) == u"ok"_qs;
    } catch (const std::exception& error) {
        qCInfo(lcRepository) << "account not deleted:" << error.what();
    }
    co_return false;
}
