// The store's side of live changes: gathering announced row changes into batches, applying
// each to the snapshot in place, and refreshing once after every gap in the feed. While any
// read of the rows is under way the changes wait, and go on top of the rows it brings.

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
        m_ownWrites.clear();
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
    if (!m_sync.hasRows()) {
        return;
    }
    m_liveQueue.append(change);
    // The window opens with the batch's first change and is not pushed back by later ones,
    // so a steady stream still shows within the window.
    if (!m_liveTimer.isActive() && !m_liveBusy && !m_sync.reading()) {
        m_liveTimer.start();
    }
}

void AppState::resumeLiveChanges()
{
    if (!m_liveQueue.isEmpty() && !m_liveTimer.isActive() && !m_liveBusy && !m_sync.reading()) {
        m_liveTimer.start();
    }
}

void AppState::applyWaitingChanges(LiveBatch& batch)
{
    if (m_sync.reading() || m_liveBusy || !m_sync.hasRows()) {
        return;
    }
    const QList<LiveChange> changes = std::exchange(m_liveQueue, {});
    m_liveTimer.stop();
    for (const LiveChange& change : changes) {
        applyLiveChange(change, batch);
    }
}

QCoro::Task<> AppState::applyLiveBatch()
{
    if (m_liveBusy || m_sync.reading() || m_liveQueue.isEmpty() || !m_sync.hasRows()) {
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
    m_liveBusy = false;
    if (m_sync.reading()) {
        // A read began meanwhile: its rows may predate these changes, which go on top of them.
        m_liveQueue = changes + m_liveQueue;
        co_return;
    }
    LiveBatch batch;
    for (const LiveChange& change : changes) {
        applyLiveChange(change, batch);
    }
    announce(batch, false);
    if (self && !batch.needsRefresh) {
        resumeLiveChanges();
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
    AppData& rows = m_sync.liveRows();
    auto& groups = rows.groups;
    const auto it = std::ranges::find(groups, change.id, &Group::id);
    if (change.kind == LiveChange::Kind::removed) {
        if (it == groups.end()) {
            return;
        }
        QSet<QString> requestIds;
        for (const auto& request : rows.requests) {
            if (request.groupId == change.id) {
                requestIds.insert(request.id);
            }
        }
        groups.erase(it);
        rows.requests.removeIf([&](const PhotoRequest& r) { return r.groupId == change.id; });
        rows.responses.removeIf([&](const RequestResponse& r) { return requestIds.contains(r.requestId); });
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
    AppData& rows = m_sync.liveRows();
    auto& groups = rows.groups;
    if (change.kind == LiveChange::Kind::removed) {
        for (auto& group : groups) {
            if (group.members.removeIf([&](const Member& m) { return m.id == change.id; }) > 0) {
                rows.responses.removeIf([&](const RequestResponse& r) { return r.memberId == change.id; });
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
    AppData& rows = m_sync.liveRows();
    auto& requests = rows.requests;
    if (change.kind == LiveChange::Kind::removed) {
        if (requests.removeIf([&](const PhotoRequest& r) { return r.id == change.id; }) > 0) {
            rows.responses.removeIf([&](const RequestResponse& r) { return r.requestId == change.id; });
            batch.changed = true;
        }
        return;
    }
    if (!change.request) {
        return;
    }
    const PhotoRequest& request = *change.request;
    const auto group = std::ranges::find(rows.groups, request.groupId, &Group::id);
    if (group == rows.groups.end()) {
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
    if (isOvertakenEcho(change)) {
        return;
    }
    AppData& rows = m_sync.liveRows();
    auto& responses = rows.responses;
    const auto existing = std::ranges::find_if(
        responses, [&](const RequestResponse& r) { return r.requestId == change.id && r.memberId == change.memberId; });
    if (change.kind == LiveChange::Kind::removed) {
        if (existing != responses.end()) {
            responses.removeIf(
                [&](const RequestResponse& r) { return r.requestId == change.id && r.memberId == change.memberId; });
            batch.changed = true;
        }
        return;
    }
    if (!change.response) {
        return;
    }
    const RequestResponse& answer = *change.response;
    const auto request = std::ranges::find(rows.requests, answer.requestId, &PhotoRequest::id);
    if (request == rows.requests.end()) {
        batch.needsRefresh = true;
        return;
    }
    QStringList previousPaths;
    if (existing != responses.end()) {
        // The feed announces answers in the order they were stored; their times are the
        // answering devices' clocks and decide nothing.
        if (same(*existing, answer)) {
            return;
        }
        previousPaths = existing->storagePaths;
        *existing = answer;
    } else {
        responses.append(answer);
    }
    batch.changed = true;

    const Group* group = nullptr;
    for (const auto& candidate : rows.groups) {
        if (candidate.id == request->groupId) {
            group = &candidate;
        }
    }
    const auto mine = group ? group->memberForUser(m_userId) : std::nullopt;
    const qsizetype added =
        std::ranges::count_if(answer.storagePaths, [&](const QString& path) { return !previousPaths.contains(path); });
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
    auto& details = m_sync.liveMeta();
    if (change.kind == LiveChange::Kind::removed) {
        if (details.remove(change.id) > 0) {
            batch.changed = true;
        }
        return;
    }
    if (!change.meta) {
        return;
    }
    const auto existing = details.constFind(change.id);
    if (existing == details.cend() || !(*existing == *change.meta)) {
        details.insert(change.id, *change.meta);
        batch.changed = true;
    }
}

void AppState::applyInvitationChange(const LiveChange& change, LiveBatch& batch)
{
    for (auto& group : m_sync.liveRows().groups) {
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

// --- This app's own answers coming back ---

namespace {

// How long an own write waits for its announcement: one the feed missed (a gap) must not
// hold back announcements for good.
constexpr qint64 echoWaitSeconds = 120;

} // namespace

quint64 AppState::expectEcho(const RequestResponse& written)
{
    m_ownWrites.append(OwnWrite{.mark = ++m_lastOwnWrite,
                                .requestId = written.requestId,
                                .memberId = written.memberId,
                                .type = written.type,
                                .storagePaths = written.storagePaths,
                                .at = QDateTime::currentDateTimeUtc()});
    return m_lastOwnWrite;
}

quint64 AppState::expectRemovalEcho(const QString& requestId, const QString& memberId)
{
    m_ownWrites.append(OwnWrite{.mark = ++m_lastOwnWrite,
                                .requestId = requestId,
                                .memberId = memberId,
                                .removed = true,
                                .at = QDateTime::currentDateTimeUtc()});
    return m_lastOwnWrite;
}

void AppState::forgetEcho(quint64 mark)
{
    m_ownWrites.removeIf([&](const OwnWrite& write) { return write.mark == mark; });
}

bool AppState::isOvertakenEcho(const LiveChange& change)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_ownWrites.removeIf([&](const OwnWrite& write) { return write.at.secsTo(now) > echoWaitSeconds; });
    const bool removed = change.kind == LiveChange::Kind::removed;
    if (!removed && !change.response) {
        return false;
    }
    const auto slotOf = [&](const OwnWrite& write) {
        return write.requestId == change.id && write.memberId == change.memberId;
    };
    const auto match = std::ranges::find_if(m_ownWrites, [&](const OwnWrite& write) {
        return slotOf(write) && write.removed == removed
               && (removed
                   || (write.type == change.response->type && write.storagePaths == change.response->storagePaths));
    });
    if (match == m_ownWrites.end()) {
        // Someone else's, or this user's from another device: the feed's order decides.
        return false;
    }
    // Announced, and so are the writes before it.
    const quint64 mark = match->mark;
    m_ownWrites.removeIf([&](const OwnWrite& write) { return slotOf(write) && write.mark <= mark; });
    return std::ranges::any_of(m_ownWrites, slotOf);
}
