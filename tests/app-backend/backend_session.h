#pragma once

// The app's own classes against the pictally-backend that tests/backend/with-backend.sh
// started: a backend client per user (each with its own in-memory session store), and one
// with the secret key for seeding rows that no user may write.

#include "backend/backend_client.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSaveFile>
#include <QTest>

#include <memory>

namespace apptest {

inline QString fixtureSetting(const char* name)
{
    return qEnvironmentVariable(name);
}

// Stops the backend (`running` false) or starts it again with the same settings on the same
// port (true), through with-backend.sh; true once that is done. Events are processed meanwhile.
inline bool setServerRunning(bool running)
{
    const QString path = fixtureSetting("PICTALLY_TEST_SERVER_CONTROL");
    QSaveFile request(path);
    if (path.isEmpty() || !request.open(QIODevice::WriteOnly)) {
        return false;
    }
    request.write(running ? "start" : "stop");
    if (!request.commit()) {
        return false;
    }
    // The request is gone once served, or says it failed.
    const auto answered = [&] {
        QFile answer(path);
        return !answer.exists() ||
               (answer.open(QIODevice::ReadOnly) && answer.readAll().startsWith("failed"));
    };
    return QTest::qWaitFor(answered, 30000) && !QFile::exists(path);
}

// One device: a network manager, a session store and a client, started.
struct Device {
    QNetworkAccessManager network;
    backend::MemorySessionStore* store;
    std::unique_ptr<backend::MemorySessionStore> ownStore;
    std::unique_ptr<backend::Client> client;

    // A device with its own store, or one sharing `sharedStore` (a restart of the same device).
    explicit Device(backend::MemorySessionStore* sharedStore = nullptr, bool useSecretKey = false)
    {
        network.setProxy(QNetworkProxy::NoProxy);
        if (!sharedStore) {
            ownStore = std::make_unique<backend::MemorySessionStore>();
        }
        store = sharedStore ? sharedStore : ownStore.get();
        backend::ClientOptions options;
        options.projectUrl = QUrl(fixtureSetting("PICTALLY_TEST_BACKEND_URL"));
        options.publishableKey = fixtureSetting(useSecretKey ? "PICTALLY_TEST_SECRET_KEY" : "PICTALLY_TEST_PUBLISHABLE_KEY");
        options.autoRefresh = false;
        client = std::make_unique<backend::Client>(options, &network, store);
    }
};

} // namespace apptest
