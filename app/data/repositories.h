#pragma once

#include "models/app_data.h"
#include "models/photo_meta.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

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

    // The session user's display name ("name" in the user metadata), when not empty.
    [[nodiscard]] virtual std::optional<QString> displayName() const = 0;
    // The session user's e-mail address, when not empty.
    [[nodiscard]] virtual std::optional<QString> currentEmail() const = 0;

protected:
    Repository() = default;
    Repository(const Repository&) = default;
    Repository& operator=(const Repository&) = default;
};
