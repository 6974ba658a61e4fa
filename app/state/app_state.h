#pragma once

#include "models/app_data.h"
#include "models/group_photo.h"
#include "models/photo_meta.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

class Repository;

// How many of the slots a request asks have answered.
struct ResponseCounts {
    int answered = 0;
    int asked = 0;
    friend bool operator==(const ResponseCounts&, const ResponseCounts&) = default;
};

// The one store of everything the screens show: the signed-in user, the visible snapshot,
// the signed addresses of stored files and their extracted metadata. Created once at
// start-up with the repository; screens read it through its queries and change data only
// through its operations. Every change ends in exactly one `changed()`.
class AppState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY changed)

public:
    // `repository` is not owned and must outlive the store.
    explicit AppState(Repository& repository, QObject* parent = nullptr);

    // Signs in and reads the whole snapshot with addresses and metadata. Never fails: a
    // failure is kept in loadError(). Notifies once, in every case.
    QCoro::Task<> load();
    // Reads the snapshot again; notifies on success, ignores any failure.
    QCoro::Task<> refresh();

    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool hasLoadError() const { return bool(m_loadError); }
    [[nodiscard]] std::exception_ptr loadError() const { return m_loadError; }
    [[nodiscard]] const QString& userId() const { return m_userId; }
    // The snapshot; an InvalidStateError before the first successful load.
    [[nodiscard]] const AppData& data() const;
    [[nodiscard]] const QHash<QString, QString>& photoUrls() const { return m_photoUrls; }
    [[nodiscard]] const QHash<QString, PhotoMeta>& photoMeta() const { return m_photoMeta; }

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
    [[nodiscard]] QList<GroupPhoto> photosForRequest(const QString& requestId) const;
    [[nodiscard]] QList<GroupPhoto> photosForGroup(const QString& groupId) const;
    [[nodiscard]] std::optional<QString> groupIconUrl(const QString& groupId) const;

Q_SIGNALS:
    void changed();

protected:
    // Puts an answer into the snapshot, replacing the one of the same request and slot.
    void upsertLocal(const RequestResponse& response);

private:
    QCoro::Task<> refreshPhotoUrls();
    QCoro::Task<> refreshPhotoMeta();
    [[nodiscard]] AppData& mutableData();
    void appendPhotosOf(const RequestResponse& response, QList<GroupPhoto>& photos) const;

    Repository& m_repository;
    std::optional<AppData> m_data;
    QString m_userId;
    bool m_loaded = false;
    std::exception_ptr m_loadError;
    QHash<QString, QString> m_photoUrls;
    QHash<QString, PhotoMeta> m_photoMeta;
};
