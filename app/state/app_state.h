#pragma once

#include "data/live_feed.h"
#include "data/supabase/upload_source_io.h"
#include "models/app_data.h"
#include "models/group_photo.h"
#include "models/photo_meta.h"
#include "models/results.h"
#include "state/live_event.h"
#include "state/snapshot_sync.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class Repository;

// How many of the slots a request asks have answered.
struct ResponseCounts {
    int answered = 0;
    int asked = 0;
    friend bool operator==(const ResponseCounts&, const ResponseCounts&) = default;
};

// What a new request asks for besides its targets and title.
struct RequestCriteria {
    std::optional<QDateTime> timeStart;
    std::optional<QDateTime> timeEnd;
    std::optional<GeoCriterion> location;
    // A member's share without being asked: left out of the group's request list.
    bool isShare = false;
};

// The one store of everything the screens show: the signed-in user, the visible snapshot,
// the signed addresses of stored files and their extracted metadata. Created once at
// start-up with the repository; screens read it through its queries and change data only
// through its operations. Every change ends in exactly one `changed()`.
//
// Addresses are signed on demand: a load signs only the group icons, and every screen that
// shows or fetches a stored file asks signedUrl()/signedUrls() for it. Addresses are kept
// with their expiry and signed again before they lapse.
class AppState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY changed)
    // Live changes have not been arriving for a minute (the views show a quiet hint; F5 and
    // every operation work as always).
    Q_PROPERTY(bool liveOffline READ liveOffline NOTIFY liveOfflineChanged)
    // What is shown was not read for the current identity (the kept snapshot of the last
    // session, or nothing for a new identity) and reading it failed: the window says so, and
    // F5 tries again.
    Q_PROPERTY(bool outdated READ outdated NOTIFY changed)

public:
    // `repository` is not owned and must outlive the store.
    explicit AppState(Repository& repository, QObject* parent = nullptr);

    // Signs in and reads the whole snapshot with the group icons' addresses and the
    // metadata. Never fails: a failure is kept in loadError(). Notifies once, in every case.
    QCoro::Task<> load();
    // The first load of a start: when the kept snapshot belongs to the signed-in user it is
    // shown at once (one notification) and load() runs on behind it, its fresh rows
    // replacing the kept ones in place; otherwise the same as load(). Never fails.
    QCoro::Task<> start();

    // Keeps the snapshot in `file` (the profile's cache folder) after every load and
    // change, for start() to show. Without a file nothing is kept.
    void keepSnapshotIn(QString file);
    // Removes the kept snapshot, and stops any write of it under way from landing. Signing
    // out and deleting the account call it.
    void forgetKeptSnapshot();
    // Reads the snapshot again; notifies on success, ignores any failure.
    QCoro::Task<> refresh();

    [[nodiscard]] bool loaded() const { return m_loaded; }
    // What is shown is the kept snapshot, and the load behind it has not answered yet.
    [[nodiscard]] bool showingKeptSnapshot() const { return m_sync.origin() == SnapshotSync::Origin::kept; }
    [[nodiscard]] bool outdated() const
    {
        return m_loaded && m_lastReadFailed && m_sync.origin() != SnapshotSync::Origin::read;
    }
    [[nodiscard]] bool hasLoadError() const { return bool(m_loadError); }
    [[nodiscard]] std::exception_ptr loadError() const { return m_loadError; }
    [[nodiscard]] const QString& userId() const { return m_userId; }
    // The snapshot; an InvalidStateError before the first successful load.
    [[nodiscard]] const AppData& data() const;
    [[nodiscard]] const QHash<QString, PhotoMeta>& photoMeta() const { return m_sync.meta(); }

    // Queries on the current snapshot. groupById and requestById (and what builds on them)
    // raise NotFoundError for an id that is not in it.
    [[nodiscard]] Group groupById(const QString& groupId) const;
    [[nodiscard]] PhotoRequest requestById(const QString& requestId) const;
    [[nodiscard]] std::optional<RequestResponse> responseFor(const QString& requestId,
                                                             const QString& memberId) const;
    [[nodiscard]] ResponseType statusFor(const QString& requestId, const QString& memberId) const;
    [[nodiscard]] std::optional<QString> myMemberIdIn(const QString& groupId) const;
    [[nodiscard]] std::optional<QString> myClaimedName() const;
    [[nodiscard]] std::optional<QString> displayName() const;
    [[nodiscard]] std::optional<QString> currentEmail() const;
    // Newest first.
    [[nodiscard]] QList<PhotoRequest> requestsForGroup(const QString& groupId) const;
    // Newest first, without shares and closed requests.
    [[nodiscard]] QList<PhotoRequest> openRequestsFor(const QString& groupId) const;
    [[nodiscard]] QList<Group> ownedGroups() const;
    [[nodiscard]] QList<Group> memberGroups() const;
    [[nodiscard]] QList<Group> pendingInvites() const;
    [[nodiscard]] ResponseCounts responseCounts(const PhotoRequest& request) const;
    // The counts of each of `requests`, in their order, in one pass over the answers.
    [[nodiscard]] QList<ResponseCounts> responseCounts(const QList<PhotoRequest>& requests) const;
    [[nodiscard]] QList<GroupPhoto> photosForRequest(const QString& requestId) const;
    [[nodiscard]] QList<GroupPhoto> photosForGroup(const QString& groupId) const;
    // Photos and videos in the answers to the group's requests.
    [[nodiscard]] qsizetype photoCountForGroup(const QString& groupId) const;
    // The signed address of the group's icon; none without an icon or before it is signed.
    [[nodiscard]] std::optional<QString> groupIconUrl(const QString& groupId) const;

    // The address that e-mailed sign-in and confirmation links lead back to: it names the
    // profile (none for the default one), so that the link reaches the instance whose session
    // asked for it.
    [[nodiscard]] QString authCallbackUrl() const { return authCallbackUrlFor(m_profile); }
    [[nodiscard]] static QString authCallbackUrlFor(const QString& profile);
    // The profile this store's session belongs to; empty for the default one.
    void setProfile(const QString& profile) { m_profile = profile; }
    // The web address of this store's server, where its join and invitation pages are: the
    // built-in one unless the profile is bound to another server.
    [[nodiscard]] const QString& webAppBaseUrl() const { return m_webAppBaseUrl; }
    void setWebAppBaseUrl(const QString& url) { m_webAppBaseUrl = url; }
    // The backend of a profile bound to another server (its place search is that backend's);
    // empty for the built-in server.
    [[nodiscard]] const QUrl& boundBackendUrl() const { return m_boundBackendUrl; }
    void setBoundBackendUrl(const QUrl& url) { m_boundBackendUrl = url; }

    // --- Signed addresses ---

    // The address of one stored file, signed now when none is kept or the kept one lapses
    // soon; "" when it cannot be signed. Never fails.
    QCoro::Task<QString> signedUrl(QString path);
    // The addresses of many stored files by path; a path that cannot be signed is left out.
    // What all callers ask for within a few milliseconds goes out as one batch, and a path
    // already being signed is not asked for twice. Never fails.
    QCoro::Task<QHash<QString, QString>> signedUrls(QStringList paths);
    // The kept address of a file while it is good for a while yet; "" when it must be signed.
    [[nodiscard]] QString knownUrl(const QString& path) const;
    // The clock that the expiry of kept addresses is measured by (tests move it on).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    // Operations. Each asks the backend first and changes the snapshot only once it has
    // answered, then notifies once; backend failures reach the caller unless noted. Work the
    // user need not wait for (notifications, metadata, removing replaced files) is started
    // after the notification and swallows its failures.

    // --- Groups and membership ---

    // The new group, owned by the user, with the user's own slot first.
    QCoro::Task<Group> createGroup(QString name, QString myName, QList<Participant> others);
    QCoro::Task<> addMember(QString groupId, QString name, std::optional<QString> email);
    QCoro::Task<QString> inviteCodeFor(QString groupId);
    QCoro::Task<std::optional<Group>> previewForInviteCode(QString code);
    QCoro::Task<std::optional<InvitePreview>> previewForInviteToken(QString token);
    // Claims a slot by the group's invite code; the claimed group is in the snapshot on true.
    QCoro::Task<bool> claimInvite(QString code, QString memberId);
    // Never fails; the claimed group is in the snapshot when the outcome is `claimed`.
    QCoro::Task<ClaimResult> claimInviteToken(QString token);
    // Claims a free slot of a group in the snapshot; false without asking the backend when
    // the slot is unknown or taken, false when someone else got it first.
    QCoro::Task<bool> claimMember(QString groupId, QString memberId);
    // Never fails; on `sent` the snapshot already shows the invitation.
    QCoro::Task<InviteSendResult> sendInvite(QString memberId, std::optional<QString> email = std::nullopt);
    // Signs in with an invitation's link; false when the link is refused.
    QCoro::Task<bool> applyInviteMagicLink(QString tokenHash);

    // --- Requests and answers ---

    // InvalidStateError when the user has no claimed slot in the group. Null targets ask
    // every slot, including slots added later.
    QCoro::Task<PhotoRequest> createRequest(QString groupId, std::optional<QStringList> targetMemberIds,
                                            QString title, RequestCriteria criteria = {});
    QCoro::Task<> setRequestClosed(PhotoRequest request, bool closed);
    // Removes the request and its answers from the snapshot, then the answers' stored files
    // (and the group's icon when it showed one of them).
    QCoro::Task<> deleteRequest(PhotoRequest request);
    // Removes the user's answer and then its files; nothing without a slot in the group.
    QCoro::Task<> withdrawResponse(PhotoRequest request);
    // Never fails.
    QCoro::Task<ReminderResult> remindMissing(PhotoRequest request);
    // Uploads the files one after another and stores them as the user's answer, replacing
    // (and then removing the files of) an earlier answer. Does nothing without a slot or
    // for a closed request.
    QCoro::Task<> submitPhotos(PhotoRequest request, QList<SelectedPhoto> photos, UploadProgress onProgress);
    // Answers that the user has nothing to share; same guard and replacement as above.
    QCoro::Task<> submitNoPhotos(PhotoRequest request);
    // An answer with files to the request is on its way (submitPhotos has not ended).
    [[nodiscard]] bool isSubmitting(const QString& requestId) const
    {
        return m_submitting.contains(requestId);
    }
    // This app stored an answer of the user's to the request since the identity began.
    [[nodiscard]] bool answeredHere(const QString& requestId) const { return m_answeredHere.contains(requestId); }

    // --- Photos ---

    // Deletes one of the user's own items; anyone else's call does nothing.
    QCoro::Task<> deletePhoto(GroupPhoto photo);
    // Makes the item the group's icon: its thumbnail when it has one.
    QCoro::Task<> setGroupIcon(QString groupId, GroupPhoto photo);

    // --- Account ---

    QCoro::Task<> requestEmailOtp(QString email);
    // Whether the code signed the device in; switches to that user and reloads when needed.
    QCoro::Task<bool> verifyEmailOtp(QString email, QString code);
    // Never fails.
    QCoro::Task<EmailAuthResult> linkEmail(QString email);
    // Notifies also when nothing was sent (an empty name, no session).
    QCoro::Task<> setDisplayName(QString name);
    // Ends in a fresh anonymous identity through load().
    QCoro::Task<> signOut();
    // Whether the account was deleted; on yes, ends in a fresh anonymous identity.
    QCoro::Task<bool> deleteAccount();

    // --- Live changes (app_state_live.cpp) ---

    // Starts following the repository's live feed, once the first load has run. Changes that
    // arrive together are applied in place as one batch with one notification; after every
    // gap in the feed (its start included) the snapshot is refreshed once.
    void followLiveChanges();
    // Queues one announced change for the next batch; ignored before the first load.
    void receiveLiveChange(const LiveChange& change);
    [[nodiscard]] bool liveOffline() const { return m_liveOffline; }

    // How long changes are gathered into one batch, and how long the feed may be down
    // before liveOffline() says so.
    static constexpr std::chrono::milliseconds liveBatchWindow{25};
    static constexpr std::chrono::milliseconds liveOfflineAfter{60000};

Q_SIGNALS:
    void changed();
    // The signed-in identity ended on this device (signed out, or deleted); what was kept
    // for it goes. Emitted before the new identity's load.
    void identityEnded();
    // What other members did, from one applied batch; emitted after its changed().
    void liveEvents(const QList<LiveEvent>& events);
    void liveOfflineChanged();
    // The server no longer knew the session: it ended on this device and a new identity
    // began. `email` is the ended account's address, empty for an anonymous one. Once per end.
    void sessionEnded(const QString& email);

protected:
    // Puts an answer into the snapshot, replacing the one of the same request and slot.
    void upsertLocal(const RequestResponse& response);

private:
    // An answer's stored files: originals, then the thumbnails that exist.
    [[nodiscard]] static QStringList allPathsOf(const RequestResponse& response);
    // Removes stored files; never fails.
    QCoro::Task<> deleteQuietly(QStringList paths);
    // Clears the group's icon when it shows one of `paths`; never fails, never notifies.
    QCoro::Task<> clearIconIfDangling(QString groupId, QStringList paths);
    // Removes a replaced answer's files and an icon that showed one of them.
    QCoro::Task<> cleanUpReplaced(QString groupId, std::optional<RequestResponse> previous);
    // The user's slot in the request's group, when the user has claimed one.
    [[nodiscard]] std::optional<Member> mySlotFor(const PhotoRequest& request) const;
    [[nodiscard]] const Group* findGroup(const QString& groupId) const;
    void removeResponses(const QString& requestId, const QString& memberId);
    // The repository's writes of an answer and of its withdrawal, expecting the feed to
    // announce them back.
    QCoro::Task<> storeAnswer(RequestResponse answer);
    QCoro::Task<> withdrawAnswer(QString requestId, QString memberId);

    // Shows the kept snapshot when it belongs to the signed-in user; removes one that does
    // not or cannot be read. Whether it is shown.
    QCoro::Task<bool> showKeptSnapshot();
    // Writes the snapshot to the kept file on a worker, a moment after the last change.
    void keepSnapshotSoon();
    void keepSnapshotNow();
    struct KeptFileGuard;

    // Takes a new identity: another user's addresses and rows go.
    void switchTo(const QString& userId);
    // Ends the identity on this device: its kept snapshot and everything it holds go, and
    // nobody is signed in until the next load.
    void endIdentity();
    // The server refused the session for good: it ends here and the app starts over.
    QCoro::Task<> startOverAfterEndedSession();
    // Reads the rows and details for the current user, signs their icons, and puts them in
    // place with what changed meanwhile on top (this app's changes, then the feed's). Fails
    // with the read; what applying the waiting changes found is the result.
    struct LiveBatch;
    QCoro::Task<LiveBatch> readSnapshot();
    // Tells what a read or a batch found: one notification, then the events, and a refresh
    // when rows are missing.
    void announce(const LiveBatch& batch, bool changedAnyway);
    // Changes the rows in place (and again on top of a read under way).
    void changeRows(const SnapshotSync::Change& change);
    [[nodiscard]] static QStringList iconPathsOf(const AppData& rows);
    // Signs the icons of the snapshot's groups.
    QCoro::Task<> signGroupIcons();
    // Signs again the icons whose addresses lapse soon, then notifies; and plans the next time.
    QCoro::Task<> renewIcons();
    void planIconRenewal();
    // The addresses of `paths`: kept ones while good, the rest signed; with `renewing`, also
    // those that are good for a while yet but past two thirds of their life.
    QCoro::Task<QHash<QString, QString>> signPaths(QStringList paths, bool renewing);
    // Signs the kept snapshot's icons and notifies when it is still shown.
    QCoro::Task<> signKeptIcons();
    struct SigningBatch;
    // Sends the batch that collected this turn's paths.
    void sendBatch();
    QCoro::Task<> sign(std::shared_ptr<SigningBatch> batch);
    void appendPhotosOf(const RequestResponse& response, QList<GroupPhoto>& photos) const;

    // Where each request's answers are in the snapshot and how many items each group holds:
    // worked out once after a change, on first use, for the queries every screen runs then.
    struct SnapshotIndex {
        // Request id → positions in `responses`, in snapshot order.
        QHash<QString, QList<qsizetype>> answersOfRequest;
        QHash<QString, qsizetype> itemsOfGroup;
    };
    [[nodiscard]] const SnapshotIndex& snapshotIndex() const;

    // What applying one batch of live changes found.
    struct LiveBatch {
        bool changed = false;
        // A change about a group, request or slot the snapshot lacks: the rest comes by refresh.
        bool needsRefresh = false;
        QList<LiveEvent> events;
    };
    // Sets up the batch and offline timers (from the constructor).
    void prepareLiveChanges();
    QCoro::Task<> applyLiveBatch();
    // Applies the waiting changes to the rows in place, when no read is under way.
    void applyWaitingChanges(LiveBatch& batch);
    // Starts the batch window for changes that waited, when nothing holds them any more.
    void resumeLiveChanges();
    // This app's own writes of answers, until the feed announces them back: an announcement
    // of one of them that later writes of this app's have overtaken is not put back.
    struct OwnWrite {
        quint64 mark = 0;
        QString requestId;
        QString memberId;
        bool removed = false;
        ResponseType type = ResponseType::pending;
        QStringList storagePaths;
        QDateTime at;
    };
    quint64 expectEcho(const RequestResponse& written);
    quint64 expectRemovalEcho(const QString& requestId, const QString& memberId);
    void forgetEcho(quint64 mark);
    // Whether the change is this app's own, announced after a later write of its own.
    bool isOvertakenEcho(const LiveChange& change);
    QCoro::Task<> refreshAfterGap();
    void setLiveConnected(bool connected);
    void applyLiveChange(const LiveChange& change, LiveBatch& batch);
    void applyGroupChange(const LiveChange& change, LiveBatch& batch);
    void applyMemberChange(const LiveChange& change, LiveBatch& batch);
    void applyRequestChange(const LiveChange& change, LiveBatch& batch);
    void applyResponseChange(const LiveChange& change, LiveBatch& batch);
    void applyPhotoMetaChange(const LiveChange& change, LiveBatch& batch);
    void applyInvitationChange(const LiveChange& change, LiveBatch& batch);
    // The files of the changes' rows that have no address yet.
    [[nodiscard]] QStringList unsignedPathsOf(const QList<LiveChange>& changes) const;

    Repository& m_repository;
    QString m_profile;
    QString m_webAppBaseUrl;
    QUrl m_boundBackendUrl;
    SnapshotSync m_sync;
    // Dropped by every change of the snapshot and every notification.
    mutable std::optional<SnapshotIndex> m_index;
    QString m_userId;
    bool m_loaded = false;
    // The last read of the rows failed.
    bool m_lastReadFailed = false;
    // The signed-in account's address as last seen, for telling when its session ended.
    QString m_identityEmail;
    bool m_startingOver = false;
    QString m_keptFile;
    QTimer* m_keepTimer = nullptr;
    std::shared_ptr<KeptFileGuard> m_keptGuard;
    std::exception_ptr m_loadError;
    // Requests with a submitPhotos running, once per run.
    QStringList m_submitting;
    QSet<QString> m_answeredHere;
    QList<OwnWrite> m_ownWrites;
    quint64 m_lastOwnWrite = 0;
    QTimer m_iconTimer;

    struct KeptAddress {
        QString url;
        QDateTime expiresAt;
    };
    QHash<QString, KeptAddress> m_addresses;
    // The batch that collects this turn's paths, and the batch each unsigned path is in.
    std::shared_ptr<SigningBatch> m_nextBatch;
    QHash<QString, std::shared_ptr<SigningBatch>> m_signing;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTimeUtc(); };

    QList<LiveChange> m_liveQueue;
    QTimer m_liveTimer;
    QTimer m_offlineTimer;
    bool m_following = false;
    bool m_liveOffline = false;
    // A batch is being applied: new changes wait for it (as they wait for every read).
    bool m_liveBusy = false;
    bool m_gapRefreshing = false;
    bool m_gapRefreshAgain = false;
};
