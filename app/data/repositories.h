#pragma once

#include "data/live_feed.h"
#include "data/supabase/upload_source_io.h"
#include "models/app_data.h"
#include "models/photo_meta.h"
#include "models/results.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The backend gateway as the state store sees it. SupabaseRepository implements it against
// the backend; tests give the store a fake. Failures are exceptions unless a method says
// it never fails.
class Repository {
public:
    virtual ~Repository() = default;

    // The signed-in user's id: the restored session's user, or a new anonymous one.
    virtual QCoro::Task<QString> signIn() = 0;
    // The whole visible snapshot; fails on any backend or row error, never partial.
    virtual QCoro::Task<AppData> loadAll() = 0;
    // Extracted metadata by storage path; fails on any backend or row error.
    virtual QCoro::Task<QHash<QString, PhotoMeta>> loadPhotoMeta() = 0;
    // Signed addresses by storage path, one batch; never fails (empty on any failure).
    virtual QCoro::Task<QHash<QString, QString>> signedPhotoUrls(QStringList paths) = 0;
    // How long an address of signedPhotoUrls stays valid from when it was asked for.
    [[nodiscard]] virtual std::chrono::seconds signedUrlLifetime() const = 0;

    // --- Groups and membership ---

    // Inserts the group, then its slots one after the other: the owner's own (claimed by
    // `ownerUserId`), then `others` in order. When the owner's slot fails the group is removed
    // again before the failure is reported; a later failed slot leaves the earlier rows.
    virtual QCoro::Task<Group> createGroup(QString name, QString ownerUserId, QString myName,
                                           QList<Participant> others) = 0;
    // A new slot; its local invite e-mail is the trimmed address when that is not empty.
    virtual QCoro::Task<Member> addMember(QString groupId, QString name, std::optional<QString> email) = 0;
    virtual QCoro::Task<QString> inviteCodeFor(QString groupId) = 0;
    // None when no group has the code.
    virtual QCoro::Task<std::optional<Group>> previewForInviteCode(QString code) = 0;
    // None when no invitation has the token.
    virtual QCoro::Task<std::optional<InvitePreview>> previewForInviteToken(QString token) = 0;
    // Whether the slot is now the caller's.
    virtual QCoro::Task<bool> claimMemberWithCode(QString code, QString memberId) = 0;
    // Never fails: any failure is ClaimTokenOutcome::error.
    virtual QCoro::Task<ClaimResult> claimMemberWithToken(QString token) = 0;
    // Claims a free slot of a group the user can see; whether it is now the user's.
    virtual QCoro::Task<bool> claimMember(QString groupId, QString memberId) = 0;
    // Never fails: any failure is InviteSendResult::error.
    virtual QCoro::Task<InviteSendResult> sendInvite(QString memberId, std::optional<QString> email) = 0;
    // Signs in with an e-mailed token hash; the user's id, none when the link is refused.
    virtual QCoro::Task<std::optional<QString>> verifyMagicLink(QString tokenHash) = 0;

    // --- Requests and answers ---

    virtual QCoro::Task<PhotoRequest> createRequest(QString createdByMemberId, QString groupId, bool isShare,
                                                    std::optional<GeoCriterion> location,
                                                    std::optional<QStringList> targetMemberIds,
                                                    std::optional<QDateTime> timeEnd,
                                                    std::optional<QDateTime> timeStart, QString title) = 0;
    // Never fails.
    virtual QCoro::Task<> notifyNewRequest(QString requestId) = 0;
    // Writes the answer row, replacing the slot's earlier answer to the request.
    virtual QCoro::Task<> submitResponse(RequestResponse response) = 0;
    virtual QCoro::Task<> withdrawResponse(QString requestId, QString memberId) = 0;
    virtual QCoro::Task<> setRequestClosed(QString requestId, bool closed) = 0;
    virtual QCoro::Task<> deleteRequest(QString requestId) = 0;
    // Never fails: any failure is ReminderResult::error.
    virtual QCoro::Task<ReminderResult> remindMissing(QString requestId) = 0;
    // Never fails.
    virtual QCoro::Task<> notifyResponse(QString requestId) = 0;

    // --- Uploads and stored files ---

    // Uploads the batch, a few files at a time, each file before its thumbnail; the result
    // keeps the selection's order. A failed upload stops the batch: nothing more starts, and
    // once the files under way have ended its error propagates.
    virtual QCoro::Task<UploadResult> uploadPhotos(QString groupId, QString requestId, QString memberId,
                                                   QList<SelectedPhoto> photos, UploadProgress onProgress) = 0;
    // Asks the backend to read the files' metadata; never fails.
    virtual QCoro::Task<> extractPhotoMeta(QString groupId, QStringList paths) = 0;
    // Removes the objects; an empty list sends nothing.
    virtual QCoro::Task<> deletePhotos(QStringList paths) = 0;
    // Sets the group's icon, or clears it with none.
    virtual QCoro::Task<> setGroupIcon(QString groupId, std::optional<QString> path) = 0;
    // Sets or clears the icon only while it is still `expected` (none: while the group has no
    // icon); the server decides, so a member's newer choice from another computer stays. Says
    // whether the icon changed.
    virtual QCoro::Task<bool> replaceGroupIcon(QString groupId, std::optional<QString> expected,
                                               std::optional<QString> path) = 0;

    // --- Account ---

    // Mails a sign-in code and link; the link leads to `redirectTo`.
    virtual QCoro::Task<> requestEmailOtp(QString email, QString redirectTo) = 0;
    // The verified user's id; none when the auth service refuses the code.
    virtual QCoro::Task<std::optional<QString>> verifyEmailOtp(QString email, QString code) = 0;
    // Never fails.
    virtual QCoro::Task<EmailAuthResult> linkEmail(QString email, QString redirectTo) = 0;
    // Sends nothing without a session or for a name that is empty once trimmed.
    virtual QCoro::Task<> setDisplayName(QString name) = 0;
    // Ends this device's session on the server and forgets it.
    virtual QCoro::Task<> signOut() = 0;
    // Forgets this device's session without asking the server; never fails.
    virtual QCoro::Task<> forgetSession() = 0;
    // Whether the backend deleted the account; never fails.
    virtual QCoro::Task<bool> deleteAccount() = 0;

    // The session user's display name ("name" in the user metadata), when not empty.
    [[nodiscard]] virtual std::optional<QString> displayName() const = 0;
    // The session user's e-mail address, when not empty.
    [[nodiscard]] virtual std::optional<QString> currentEmail() const = 0;

    // Changes other people (or this user elsewhere) make while the app runs; none where the
    // backend announces nothing. Owned by the repository.
    [[nodiscard]] virtual LiveFeed* liveFeed() { return nullptr; }

protected:
    Repository() = default;
    Repository(const Repository&) = default;
    Repository& operator=(const Repository&) = default;
};
