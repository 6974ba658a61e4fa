#pragma once

#include "data/repositories.h"
#include "models/errors.h"

#include <QCoro/QCoroTimer>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

// A repository that answers from fields the test sets, always after a turn of the event
// loop (as the network would), and records what it was asked. Answers are explicit copies:
// g++ 12 moves a member named in co_return out of the object.
class FakeRepository : public Repository {
public:
    QString userId = QStringLiteral("user-1");
    AppData snapshot;
    QHash<QString, PhotoMeta> meta;
    QHash<QString, QString> urls;

    // Set one of these to make the matching call fail.
    bool failSignIn = false;
    bool failLoadAll = false;
    bool failLoadPhotoMeta = false;
    // The reads fail as a gateway's do once the server has refused the session for good;
    // forgetting the session ends it.
    bool sessionRefused = false;

    std::optional<QString> name;
    std::optional<QString> email;

    QList<QStringList> signedBatches;
    std::chrono::seconds urlLifetime{3600};
    // loadAll waits this long before answering (a slow network).
    std::chrono::milliseconds loadAllDelay{0};
    int loadAllCalls = 0;

    // Live changes: a test emits the feed's signals as the backend's feed would. Shared, so
    // that the fake stays assignable.
    struct FakeLiveFeed : LiveFeed {
        int starts = 0;
        void start() override { ++starts; }
    };
    std::shared_ptr<FakeLiveFeed> live = std::make_shared<FakeLiveFeed>();

    QCoro::Task<QString> signIn() override
    {
        co_await turn();
        failIf(failSignIn, "sign-in refused");
        co_return QString(userId);
    }

    QCoro::Task<AppData> loadAll() override
    {
        co_await turn();
        while (holding.contains(QStringLiteral("loadAll"))) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        co_await QCoro::sleepFor(loadAllDelay);
        ++loadAllCalls;
        failIf(failLoadAll, "network unreachable");
        if (sessionRefused) {
            throw SessionEndedError(QStringLiteral("401 PGRST301: JWSError JWSInvalidSignature"));
        }
        co_return AppData(snapshot);
    }

    QCoro::Task<QHash<QString, PhotoMeta>> loadPhotoMeta() override
    {
        co_await turn();
        failIf(failLoadPhotoMeta, "metadata refused");
        co_return QHash<QString, PhotoMeta>(meta);
    }

    [[nodiscard]] std::chrono::seconds signedUrlLifetime() const override { return urlLifetime; }

    // Every name asked for, over all batches.
    [[nodiscard]] QStringList signedNames() const
    {
        QStringList names;
        for (const auto& batch : signedBatches) {
            names += batch;
        }
        return names;
    }

    QCoro::Task<QHash<QString, QString>> signedPhotoUrls(QStringList paths) override
    {
        co_await turn();
        signedBatches.append(paths);
        QHash<QString, QString> signedUrls;
        for (const auto& path : paths) {
            if (urls.contains(path)) {
                signedUrls.insert(path, urls.value(path));
            }
        }
        co_return signedUrls;
    }

    // --- Operations: each records "<name>" in `calls`, answers after a turn of the event loop
    // and throws when its name is in `failing`. ---

    QStringList calls;
    QSet<QString> failing;

    // Answers.
    QString inviteCode = QStringLiteral("code-1");
    std::optional<Group> codePreview;
    std::optional<InvitePreview> tokenPreview;
    bool claimAnswer = true;
    ClaimResult tokenClaim{.outcome = ClaimTokenOutcome::claimed, .groupId = QStringLiteral("g1")};
    InviteSendResult inviteAnswer = InviteSendResult::sent;
    std::optional<QString> verifiedUser;
    ReminderResult reminderAnswer = ReminderResult::sent;
    EmailAuthResult linkAnswer = EmailAuthResult::ok;
    bool deleteAccountAnswer = true;
    QString newId = QStringLiteral("new-1");
    // The upload fails at this position (after the earlier files went up).
    std::optional<int> failUploadAt;
    // How long each file of an upload takes (a turn of the event loop when zero).
    std::chrono::milliseconds uploadFileDelay{0};

    // Arguments received.
    QList<Participant> createdSlots;
    QString createdOwner;
    QList<PhotoRequest> createdRequests;
    QList<RequestResponse> submitted;
    QList<QStringList> deleted;
    QList<std::pair<QString, std::optional<QString>>> iconCalls;
    QList<QStringList> extracted;
    QStringList redirects;
    QList<std::pair<QString, QString>> claimsWithCode;
    // (member id, e-mail) of each invitation sent.
    QList<std::pair<QString, std::optional<QString>>> invites;
    // The codes and tokens the previews and the token claim were asked with, in order.
    QStringList invitationKeys;

    // Operations named here do not answer until they are taken out again (a screen caught
    // while it waits).
    QSet<QString> holding;

    QCoro::Task<Group> createGroup(QString groupName, QString ownerUserId, QString myName,
                                   QList<Participant> others) override
    {
        co_await step(QStringLiteral("createGroup"));
        createdOwner = ownerUserId;
        createdSlots = QList<Participant>{Participant{.name = myName, .email = std::nullopt}} + others;
        Group group{.id = newId, .name = groupName, .ownerId = ownerUserId};
        for (qsizetype i = 0; i < createdSlots.size(); ++i) {
            group.members.append(Member{.id = newId + QStringLiteral("-m") + QString::number(i),
                                        .name = createdSlots[i].name,
                                        .claimedByUserId = i == 0 ? std::optional(ownerUserId) : std::nullopt,
                                        .inviteEmail = createdSlots[i].email});
        }
        co_return group;
    }

    QCoro::Task<Member> addMember(QString, QString memberName, std::optional<QString> inviteEmail) override
    {
        co_await step(QStringLiteral("addMember"));
        co_return Member{.id = newId, .name = memberName, .inviteEmail = inviteEmail};
    }

    QCoro::Task<QString> inviteCodeFor(QString) override
    {
        co_await step(QStringLiteral("inviteCodeFor"));
        co_return QString(inviteCode);
    }

    QCoro::Task<std::optional<Group>> previewForInviteCode(QString code) override
    {
        invitationKeys.append(code);
        co_await step(QStringLiteral("previewForInviteCode"));
        co_return std::optional<Group>(codePreview);
    }

    QCoro::Task<std::optional<InvitePreview>> previewForInviteToken(QString token) override
    {
        invitationKeys.append(token);
        co_await step(QStringLiteral("previewForInviteToken"));
        co_return std::optional<InvitePreview>(tokenPreview);
    }

    QCoro::Task<bool> claimMemberWithCode(QString code, QString memberId) override
    {
        co_await step(QStringLiteral("claimMemberWithCode"));
        claimsWithCode.append({code, memberId});
        co_return bool(claimAnswer);
    }

    QCoro::Task<ClaimResult> claimMemberWithToken(QString token) override
    {
        invitationKeys.append(token);
        co_await step(QStringLiteral("claimMemberWithToken"));
        co_return ClaimResult(tokenClaim);
    }

    QCoro::Task<bool> claimMember(QString groupId, QString memberId) override
    {
        co_await step(QStringLiteral("claimMember"));
        claimsWithCode.append({groupId, memberId});
        co_return bool(claimAnswer);
    }

    QCoro::Task<InviteSendResult> sendInvite(QString memberId, std::optional<QString> inviteEmail) override
    {
        invites.append({memberId, inviteEmail});
        co_await step(QStringLiteral("sendInvite"));
        co_return InviteSendResult(inviteAnswer);
    }

    QCoro::Task<std::optional<QString>> verifyMagicLink(QString) override
    {
        co_await step(QStringLiteral("verifyMagicLink"));
        co_return std::optional<QString>(verifiedUser);
    }

    QCoro::Task<PhotoRequest> createRequest(QString createdByMemberId, QString groupId, bool isShare,
                                            std::optional<GeoCriterion> location,
                                            std::optional<QStringList> targetMemberIds,
                                            std::optional<QDateTime> timeEnd, std::optional<QDateTime> timeStart,
                                            QString title) override
    {
        co_await step(QStringLiteral("createRequest"));
        PhotoRequest request{.id = newId, .groupId = groupId, .title = title,
                             .createdByMemberId = createdByMemberId,
                             .createdAt = QDateTime(QDate(2026, 5, 9), QTime(12, 0)), .timeStart = timeStart,
                             .timeEnd = timeEnd, .location = location, .targetMemberIds = targetMemberIds,
                             .isShare = isShare};
        createdRequests.append(request);
        co_return request;
    }

    QCoro::Task<> notifyNewRequest(QString) override { co_await quietStep(QStringLiteral("notifyNewRequest")); }

    QCoro::Task<> submitResponse(RequestResponse response) override
    {
        co_await step(QStringLiteral("submitResponse"));
        submitted.append(response);
    }

    QCoro::Task<> withdrawResponse(QString, QString) override { co_await step(QStringLiteral("withdrawResponse")); }
    QCoro::Task<> setRequestClosed(QString, bool) override { co_await step(QStringLiteral("setRequestClosed")); }
    QCoro::Task<> deleteRequest(QString) override { co_await step(QStringLiteral("deleteRequest")); }

    QCoro::Task<ReminderResult> remindMissing(QString) override
    {
        co_await step(QStringLiteral("remindMissing"));
        co_return ReminderResult(reminderAnswer);
    }

    QCoro::Task<> notifyResponse(QString) override { co_await quietStep(QStringLiteral("notifyResponse")); }

    // Names objects "<group>/<request>/<member>/S-<i>-<name>" and "…/S-<i>-thumb.jpg".
    QCoro::Task<UploadResult> uploadPhotos(QString groupId, QString requestId, QString memberId,
                                           QList<SelectedPhoto> photos, UploadProgress onProgress) override
    {
        co_await step(QStringLiteral("uploadPhotos"));
        UploadResult result;
        const QString prefix = groupId + u'/' + requestId + u'/' + memberId + QStringLiteral("/S-");
        // One file after the other; half of a file's bytes are through while its delay runs.
        TransferProgress progress{0, static_cast<int>(photos.size()), 0, 0};
        for (const auto& photo : std::as_const(photos)) {
            const qint64 bytes = std::max<qint64>(photo.size, 0);
            progress.bytesTotal += bytes;
            progress.files.append(FileTransfer{.bytesTotal = bytes});
        }
        const auto report = [&] {
            if (onProgress) {
                onProgress(progress);
            }
        };
        for (int i = 0; i < photos.size(); ++i) {
            FileTransfer& file = progress.files[i];
            file.state = FileTransfer::State::sending;
            file.bytesDone = file.bytesTotal / 2;
            progress.bytesDone += file.bytesDone;
            report();
            co_await QCoro::sleepFor(uploadFileDelay);
            if (failUploadAt == i) {
                file.state = FileTransfer::State::failed;
                report();
                throw std::runtime_error("upload refused");
            }
            result.storagePaths.append(prefix + QString::number(i) + u'-' + photos[i].name);
            result.thumbPaths.append(
                photos[i].thumbnail ? prefix + QString::number(i) + QStringLiteral("-thumb.jpg") : QString());
            progress.bytesDone += file.bytesTotal - file.bytesDone;
            file.bytesDone = file.bytesTotal;
            file.state = FileTransfer::State::done;
            ++progress.filesDone;
            report();
        }
        co_return result;
    }

    QCoro::Task<> extractPhotoMeta(QString, QStringList paths) override
    {
        co_await quietStep(QStringLiteral("extractPhotoMeta"));
        extracted.append(paths);
    }

    QCoro::Task<> deletePhotos(QStringList paths) override
    {
        deleted.append(paths);
        co_await step(QStringLiteral("deletePhotos"));
    }

    QCoro::Task<> setGroupIcon(QString groupId, std::optional<QString> path) override
    {
        iconCalls.append({groupId, path});
        co_await step(QStringLiteral("setGroupIcon"));
    }

    QCoro::Task<> requestEmailOtp(QString, QString redirectTo) override
    {
        redirects.append(redirectTo);
        co_await step(QStringLiteral("requestEmailOtp"));
    }

    QCoro::Task<std::optional<QString>> verifyEmailOtp(QString, QString) override
    {
        co_await step(QStringLiteral("verifyEmailOtp"));
        co_return std::optional<QString>(verifiedUser);
    }

    QCoro::Task<EmailAuthResult> linkEmail(QString, QString redirectTo) override
    {
        redirects.append(redirectTo);
        co_await step(QStringLiteral("linkEmail"));
        co_return EmailAuthResult(linkAnswer);
    }

    QCoro::Task<> setDisplayName(QString newName) override
    {
        co_await step(QStringLiteral("setDisplayName"));
        if (!newName.trimmed().isEmpty()) {
            name = newName.trimmed();
        }
    }

    QCoro::Task<> signOut() override
    {
        co_await step(QStringLiteral("signOut"));
        userId = QStringLiteral("anon-") + QString::number(calls.size());
        snapshot = AppData{};
    }

    QCoro::Task<> forgetSession() override
    {
        co_await quietStep(QStringLiteral("forgetSession"));
        sessionRefused = false;
        email.reset();
        userId = QStringLiteral("anon-") + QString::number(calls.size());
        snapshot = AppData{};
    }

    QCoro::Task<bool> deleteAccount() override
    {
        co_await step(QStringLiteral("deleteAccount"));
        co_return bool(deleteAccountAnswer);
    }

    // How often `operation` was called.
    [[nodiscard]] qsizetype count(const QString& operation) const { return calls.count(operation); }

    std::optional<QString> displayName() const override { return name; }
    std::optional<QString> currentEmail() const override { return email; }
    LiveFeed* liveFeed() override { return live.get(); }

private:
    QCoro::Task<> step(QString operation)
    {
        calls.append(operation);
        co_await turn();
        while (holding.contains(operation)) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        if (failing.contains(operation)) {
            throw std::runtime_error(operation.toStdString() + " refused");
        }
    }

    // The never-failing calls swallow their own failures, as the gateway's do.
    QCoro::Task<> quietStep(QString operation)
    {
        calls.append(operation);
        co_await turn();
    }

    static QCoro::Task<> turn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

    static void failIf(bool fail, const char* message)
    {
        if (fail) {
            throw std::runtime_error(message);
        }
    }
};
