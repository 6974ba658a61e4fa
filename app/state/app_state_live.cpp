// The store's side of live changes: gathering announced row changes into batches, applying
// each to the snapshot in place, and refreshing once after every gap in the feed.

#include "app_state.h"

#include "data/repositories.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcState)

namespace {

// Rows compare by what they would send: equal rows are the same row, applied already.
template <typename Row>
bool same(const Row& a, const Row& b)
{
    return a.toJson() == b.toJson();
}

} // namespace

void AppState::prepareLiveChanges()
{
    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(liveBatchWindow);
    connect(&m_liveTimer, &QTimer::timeout, this, [this] {
        // The task ends on its own; it catches everything it could throw.
        [[maybe_unused]] auto running = applyLiveBatch();
    });
    // Changes still waiting were meant for the identity that ended.
    connect(this, &AppState::identityEnded, this, [this] {
        m_liveTimer.stop();
        m_liveQueue.clear();
    });
    m_offlineTimer.setSingleShot(true);
    m_offlineTimer.setInterval(liveOfflineAfter);
    connect(&m_offlineTimer, &QTimer::timeout, this, [this] {
        m_liveOffline = true;
        qCInfo(lcState) << "no live changes for a while; the snapshot changes only on refresh";
        Q_EMIT liveOfflineChanged();
    });
}

void AppState::followLiveChanges()
{
    LiveFeed* feed = m_repository.liveFeed();
    if (!feed || m_following) {
        return;
    }
    m_following = true;
    connect(feed, &LiveFeed::received, this, &AppState::receiveLiveChange);
    connect(feed, &LiveFeed::resumed, this, [this] {
        [[maybe_unused]] auto running = refreshAfterGap();
    });
    connect(feed, &LiveFeed::connectionChanged, this, &AppState::setLiveConnected);
    // Until the feed first connects, it counts as down.
    m_offlineTimer.start();
    feed->start();
}

void AppState::setLiveConnected(bool connected)
{
    if (connected) {
        m_offlineTimer.stop();
        if (std::exchange(m_liveOffline, false)) {
            Q_EMIT liveOfflineChanged();
        }
    } else if (!m_offlineTimer.isActive() && !m_liveOffline) {
        m_offlineTimer.start();
    }
}

void AppState::receiveLiveChange(const LiveChange& change)
{
    if (!m_data) {
        return;
    }
    m_liveQueue.append(change);
    // The window opens with the batch's first change and is not pushed back by later ones,
    // so a steady stream still shows within the window.
    if (!m_liveTimer.isActive() && !m_liveBusy && !m_gapRefreshing) {
        m_liveTimer.start();
    }
}

QCoro::Task<> AppState::applyLiveBatch()
{
    if (m_liveBusy || m_gapRefreshing || m_liveQueue.isEmpty() || !m_data) {
        co_return;
    }
    QPointer<AppState> self(this);
    m_liveBusy = true;
    const QList<LiveChange> changes = std::exchange(m_liveQueue, {});
    // A new group's icon is signed before its row goes in, as the load signs the icons the
    // home list shows; photos are signed when a screen shows them.
    if (const QStringList paths = unsignedPathsOf(changes); !paths.isEmpty()) {
        // Never fails: an icon left unsigned shows the placeholder until it is asked again.
        co_await signedUrls(paths);
        if (!self) {
            co_return;
        }
    }
    LiveBatch batch;
    for (const LiveChange& change : changes) {
        applyLiveChange(change, batch);
    }
    m_liveBusy = false;
    if (batch.changed) {
        m_index.reset();
        Q_EMIT changed();
    }
    if (!batch.events.isEmpty()) {
        Q_EMIT liveEvents(batch.events);
    }
    if (!self) {
        co_return;
    }
    if (batch.needsRefresh) {
        co_await refreshAfterGap();
    } else if (!m_liveQueue.isEmpty() && !m_liveTimer.isActive()) {
        m_liveTimer.start();
    }
}

QCoro::Task<> AppState::refreshAfterGap()
{
    if (!m_loaded) {
        // The first load is still running, or failed and waits for the user's retry.
        co_return;
    }
    if (m_gapRefreshing) {
        m_gapRefreshAgain = true;
        co_return;
    }
    QPointer<AppState> self(this);
    m_gapRefreshing = true;
    do {
        m_gapRefreshAgain = false;
        co_await refresh();
        if (!self) {
            co_return;
        }
    } while (m_gapRefreshAgain);
    m_gapRefreshing = false;
    // Changes that came in meanwhile may already be in the refreshed snapshot; applying them
    // again changes nothing.
    if (!m_liveQueue.isEmpty() && !m_liveTimer.isActive()) {
        m_liveTimer.start();
    }
}

void AppState::applyLiveChange(const LiveChange& change, LiveBatch& batch)
{
    switch (change.table) {
    case LiveChange::Table::groups:
        applyGroupChange(change, batch);
        break;
    case LiveChange::Table::members:
        applyMemberChange(change, batch);
        break;
    case LiveChange::Table::requests:
        applyRequestChange(change, batch);
        break;
    case LiveChange::Table::responses:
        applyResponseChange(change, batch);
        break;
    case LiveChange::Table::photoMeta:
        applyPhotoMetaChange(change, batch);
        break;
    case LiveChange::Table::invitations:
        applyInvitationChange(change, batch);
        break;
    }
}

QStringList AppState::unsignedPathsOf(const QList<LiveChange>& changes) const
{
    QStringList paths;
    for (const LiveChange& change : changes) {
        if (change.group && change.group->iconPath) {
            const QString& path = *change.group->iconPath;
            if (!path.isEmpty() && knownUrl(path).isEmpty() && !paths.contains(path)) {
                paths.append(path);
            }
        }
    }
    return paths;
}

void AppState::applyGroupChange(const LiveChange& change, LiveBatch& batch)
{
    auto& groups = m_data->groups;
    const auto it = std::ranges::find(groups, change.id, &Group::id);
    if (change.kind == LiveChange::Kind::removed) {
        if (it == groups.end()) {
            return;
        }
        QSet<QString> requestIds;
        for (const auto& request : m_data->requests) {
            if (request.groupId == change.id) {
                requestIds.insert(request.id);
            }
        }
        groups.erase(it);
        m_data->requests.removeIf([&](const PhotoRequest& r) { return r.groupId == change.id; });
        m_data->responses.removeIf([&](const RequestResponse& r) { return requestIds.contains(r.requestId); });
        batch.changed = true;
        return;
    }
    if (!change.group) {
        return;
    }
    if (it == groups.end()) {
        // A group that just became visible: its slots and requests come with the refresh.
        batch.needsRefresh = true;
        return;
    }
    Group updated = *change.group;
    updated.members = it->members;
    if (!same(updated, *it)) {
        *it = std::move(updated);
        batch.changed = true;
    }
}

void AppState::applyMemberChange(const LiveChange& change, LiveBatch& batch)
{
    auto& groups = m_data->groups;
    if (change.kind == LiveChange::Kind::removed) {
        for (auto& group : groups) {
            if (group.members.removeIf([&](const Member& m) { return m.id == change.id; }) > 0) {
                m_data->responses.removeIf([&](const RequestResponse& r) { return r.memberId == change.id; });
                batch.changed = true;
            }
        }
        return;
    }
    if (!change.member) {
        return;
    }
    const auto group = std::ranges::find(groups, change.groupId, &Group::id);
    if (group == groups.end()) {
        batch.needsRefresh = true;
        return;
    }
    const auto slot = std::ranges::find(group->members, change.id, &Member::id);
    if (slot == group->members.end()) {
        group->members.append(*change.member);
        batch.changed = true;
        return;
    }
    Member updated = *change.member;
    // The invitation status comes from its own table.
    updated.inviteStatus = slot->inviteStatus;
    updated.inviteId = slot->inviteId;
    if (same(updated, *slot)) {
        return;
    }
    const bool claimedNow = !slot->claimedByUserId && updated.claimedByUserId;
    *slot = std::move(updated);
    batch.changed = true;
    if (claimedNow && *slot->claimedByUserId != m_userId && group->ownedBy(m_userId)) {
        batch.events.append(LiveEvent{.kind = LiveEvent::Kind::joinedMyGroup,
                                      .groupId = group->id,
                                      .groupName = group->name,
                                      .memberName = slot->name});
    }
    if (claimedNow && *slot->claimedByUserId == m_userId) {
        // This user joined elsewhere: the group's requests and answers are now visible too.
        batch.needsRefresh = true;
    }
}

void AppState::applyRequestChange(const LiveChange& change, LiveBatch& batch)
{
    auto& requests = m_data->requests;
    if (change.kind == LiveChange::Kind::removed) {
        if (requests.removeIf([&](const PhotoRequest& r) { return r.id == change.id; }) > 0) {
            m_data->responses.removeIf([&](const RequestResponse& r) { return r.requestId == change.id; });
            batch.changed = true;
        }
        return;
    }
    if (!change.request) {
        return;
    }
    const PhotoRequest& request = *change.request;
    const auto group = std::ranges::find(m_data->groups, request.groupId, &Group::id);
    if (group == m_data->groups.end()) {
        batch.needsRefresh = true;
        return;
    }
    const auto existing = std::ranges::find(requests, request.id, &PhotoRequest::id);
    if (existing != requests.end()) {
        if (!same(*existing, request)) {
            *existing = request;
            batch.changed = true;
        }
        return;
    }
    requests.append(request);
    batch.changed = true;
    const auto mine = group->memberForUser(m_userId);
    if (mine && !request.isShare && !request.closed && request.createdByMemberId != mine->id
        && request.targets(mine->id)) {
        batch.events.append(LiveEvent{.kind = LiveEvent::Kind::requestForMe,
                                      .groupId = group->id,
                                      .groupName = group->name,
                                      .requestId = request.id,
                                      .requestTitle = request.title});
    }
}

void AppState::applyResponseChange(const LiveChange& change, LiveBatch& batch)
{
    auto& responses = m_data->responses;
    const auto existing = std::ranges::find_if(responses, [&](const RequestResponse& r) {
        return r.requestId == change.id && r.memberId == change.memberId;
    });
    if (change.kind == LiveChange::Kind::removed) {
        if (existing != responses.end()) {
            removeResponses(change.id, change.memberId);
            batch.changed = true;
        }
        return;
    }
    if (!change.response) {
        return;
    }
    const RequestResponse& answer = *change.response;
    const auto request = std::ranges::find(m_data->requests, answer.requestId, &PhotoRequest::id);
    if (request == m_data->requests.end()) {
        batch.needsRefresh = true;
        return;
    }
    QStringList previousPaths;
    if (existing != responses.end()) {
        // An announcement can trail a newer answer this app already holds (its own, sent
        // twice in quick succession): the older one is not put back.
        if (same(*existing, answer)
            || (existing->respondedAt && answer.respondedAt && *answer.respondedAt < *existing->respondedAt)) {
            return;
        }
        previousPaths = existing->storagePaths;
        *existing = answer;
    } else {
        responses.append(answer);
    }
    batch.changed = true;

    const Group* group = nullptr;
    for (const auto& candidate : m_data->groups) {
        if (candidate.id == request->groupId) {
            group = &candidate;
        }
    }
    const auto mine = group ? group->memberForUser(m_userId) : std::nullopt;
    const qsizetype added = std::ranges::count_if(
        answer.storagePaths, [&](const QString& path) { return !previousPaths.contains(path); });
    if (mine && answer.type == ResponseType::photos && answer.memberId != mine->id
        && request->createdByMemberId == mine->id && !request->isShare && added > 0) {
        const auto who = group->memberById(answer.memberId);
        batch.events.append(LiveEvent{.kind = LiveEvent::Kind::answerToMyRequest,
                                      .groupId = group->id,
                                      .groupName = group->name,
                                      .requestId = request->id,
                                      .requestTitle = request->title,
                                      .memberName = who ? who->name : QString(),
                                      .count = int(added)});
    }
}

void AppState::applyPhotoMetaChange(const LiveChange& change, LiveBatch& batch)
{
    if (change.kind == LiveChange::Kind::removed) {
        if (m_photoMeta.remove(change.id) > 0) {
            batch.changed = true;
        }
        return;
    }
    if (!change.meta) {
        return;
    }
    const auto existing = m_photoMeta.constFind(change.id);
    if (existing == m_photoMeta.cend() || !(*existing == *change.meta)) {
        m_photoMeta.insert(change.id, *change.meta);
        batch.changed = true;
    }
}

void AppState::applyInvitationChange(const LiveChange& change, LiveBatch& batch)
{
    for (auto& group : m_data->groups) {
        for (auto& slot : group.members) {
            const bool thisInvitation = slot.inviteId == change.id;
            std::optional<QString> status;
            std::optional<QString> id;
            if (change.kind == LiveChange::Kind::removed || change.inviteStatus == u"revoked") {
                if (!thisInvitation) {
                    continue;
                }
            } else if (slot.id == change.memberId) {
                status = change.inviteStatus;
                id = change.id;
            } else {
                continue;
            }
            if (slot.inviteStatus != status || slot.inviteId != id) {
                slot.inviteStatus = status;
                slot.inviteId = id;
                batch.changed = true;
            }
        }
    }
}
