#pragma once

#include "data/repositories.h"
#include "data/supabase/upload_source_io.h"

#include <algorithm>
#include <memory>

namespace backend {
class Client;
class BackendError;
struct SignedUrl;
} // namespace backend

// The app's only gateway to the backend. Holds the backend client, which carries and
// persists the session; keeps nothing else, so every operation goes to the backend.
class SupabaseLiveFeed;

class SupabaseRepository : public Repository {
public:
    // The bucket that holds every photo, video and thumbnail.
    static constexpr auto photosBucket = "photos";
    // Signed addresses stay valid for seven days.
    static constexpr int signedUrlSeconds = 604800;
    // Addresses are signed in pages of this many paths (the storage service's limit per
    // request), with this many pages under way at once.
    static constexpr qsizetype signPageSize = 1000;
    static constexpr std::size_t signPagesInFlight = 4;
    // Files of an answer uploaded at once, each on its own keep-alive connection of the
    // client's one network (which opens up to six per host, so two stay free for the rest of
    // the app meanwhile). Through a link of 50 ms round trip and 20 Mbit/s, four fill 99 % of
    // it and six no more (bench/network_bench).
    static constexpr int defaultUploadsInFlight = 4;

    // `client` is not owned and must outlive the repository.
    explicit SupabaseRepository(backend::Client& client);
    ~SupabaseRepository() override;

    QCoro::Task<QString> signIn() override;
    QCoro::Task<AppData> loadAll() override;
    QCoro::Task<QHash<QString, PhotoMeta>> loadPhotoMeta() override;
    QCoro::Task<QHash<QString, QString>> signedPhotoUrls(QStringList paths) override;
    [[nodiscard]] std::chrono::seconds signedUrlLifetime() const override
    {
        return std::chrono::seconds(signedUrlSeconds);
    }

    QCoro::Task<Group> createGroup(QString name, QString ownerUserId, QString myName,
                                   QList<Participant> others) override;
    QCoro::Task<Member> addMember(QString groupId, QString name, std::optional<QString> email) override;
    QCoro::Task<QString> inviteCodeFor(QString groupId) override;
    QCoro::Task<std::optional<Group>> previewForInviteCode(QString code) override;
    QCoro::Task<std::optional<InvitePreview>> previewForInviteToken(QString token) override;
    QCoro::Task<bool> claimMemberWithCode(QString code, QString memberId) override;
    QCoro::Task<ClaimResult> claimMemberWithToken(QString token) override;
    QCoro::Task<bool> claimMember(QString groupId, QString memberId) override;
    QCoro::Task<InviteSendResult> sendInvite(QString memberId, std::optional<QString> email) override;
    QCoro::Task<std::optional<QString>> verifyMagicLink(QString tokenHash) override;

    QCoro::Task<PhotoRequest> createRequest(QString createdByMemberId, QString groupId, bool isShare,
                                            std::optional<GeoCriterion> location,
                                            std::optional<QStringList> targetMemberIds,
                                            std::optional<QDateTime> timeEnd, std::optional<QDateTime> timeStart,
                                            QString title) override;
    QCoro::Task<> notifyNewRequest(QString requestId) override;
    QCoro::Task<> submitResponse(RequestResponse response) override;
    QCoro::Task<> withdrawResponse(QString requestId, QString memberId) override;
    QCoro::Task<> setRequestClosed(QString requestId, bool closed) override;
    QCoro::Task<> deleteRequest(QString requestId) override;
    QCoro::Task<ReminderResult> remindMissing(QString requestId) override;
    QCoro::Task<> notifyResponse(QString requestId) override;

    QCoro::Task<UploadResult> uploadPhotos(QString groupId, QString requestId, QString memberId,
                                           QList<SelectedPhoto> photos, UploadProgress onProgress) override;
    QCoro::Task<> extractPhotoMeta(QString groupId, QStringList paths) override;
    QCoro::Task<> deletePhotos(QStringList paths) override;
    QCoro::Task<> setGroupIcon(QString groupId, std::optional<QString> path) override;

    QCoro::Task<> requestEmailOtp(QString email, QString redirectTo) override;
    QCoro::Task<std::optional<QString>> verifyEmailOtp(QString email, QString code) override;
    QCoro::Task<EmailAuthResult> linkEmail(QString email, QString redirectTo) override;
    QCoro::Task<> setDisplayName(QString name) override;
    QCoro::Task<> signOut() override;
    QCoro::Task<> forgetSession() override;
    QCoro::Task<bool> deleteAccount() override;

    [[nodiscard]] std::optional<QString> displayName() const override;
    [[nodiscard]] std::optional<QString> currentEmail() const override;
    [[nodiscard]] LiveFeed* liveFeed() override;

    [[nodiscard]] backend::Client& client() const { return m_client; }

    // How many files of an answer are uploaded at once (at least 1).
    void setUploadsInFlight(int files) { m_uploadsInFlight = std::max(1, files); }
    [[nodiscard]] int uploadsInFlight() const { return m_uploadsInFlight; }
    // Which files go up resumably, and how (by default those above 6 MiB, in chunks of 6 MiB).
    void setLargeFileUpload(LargeFileUpload large) { m_largeFiles = std::move(large); }

private:
    QCoro::Task<AppData> readSnapshot();
    QCoro::Task<QHash<QString, PhotoMeta>> readPhotoMeta();
    // A SessionEndedError in place of `error` when the client forgot the session over it.
    void throwIfSessionEnded(const backend::BackendError& error) const;
    struct UploadBatch;
    // Uploads the file at `index` of the batch, then its thumbnail, and records both paths.
    // One file of the batch with its state kept; uploadFile moves its bytes.
    QCoro::Task<> uploadOne(std::shared_ptr<UploadBatch> batch, int index);
    QCoro::Task<> uploadFile(std::shared_ptr<UploadBatch> batch, int index);
    // Deletes a group that was just inserted; a failure is only logged.
    QCoro::Task<> removeGroupQuietly(QString groupId);
    // Signs one page of paths; a failure gives an empty list.
    QCoro::Task<QList<backend::SignedUrl>> signPage(QStringList paths);
    // Invokes an edge function with {"requestId": …}, swallowing every failure.
    QCoro::Task<> notifyQuietly(QString function, QString requestId);

    backend::Client& m_client;
    std::unique_ptr<SupabaseLiveFeed> m_liveFeed;
    int m_uploadsInFlight = defaultUploadsInFlight;
    LargeFileUpload m_largeFiles;
};
