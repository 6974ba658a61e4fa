#pragma once

#include "data/repositories.h"

namespace backend {
class Client;
}

// The app's only gateway to the backend. Holds the backend client, which carries and
// persists the session; keeps nothing else, so every operation goes to the backend.
class SupabaseRepository : public Repository {
public:
    // The bucket that holds every photo, video and thumbnail.
    static constexpr auto photosBucket = "photos";
    // Signed addresses stay valid for seven days.
    static constexpr int signedUrlSeconds = 604800;

    // `client` is not owned and must outlive the repository.
    explicit SupabaseRepository(backend::Client& client);

    QCoro::Task<QString> signIn() override;
    QCoro::Task<AppData> loadAll() override;
    QCoro::Task<QHash<QString, PhotoMeta>> loadPhotoMeta() override;
    QCoro::Task<QHash<QString, QString>> signedPhotoUrls(QStringList paths) override;

    [[nodiscard]] std::optional<QString> displayName() const override;
    [[nodiscard]] std::optional<QString> currentEmail() const override;

    [[nodiscard]] backend::Client& client() const { return m_client; }

private:
    backend::Client& m_client;
};
