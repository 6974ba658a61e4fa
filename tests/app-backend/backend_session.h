#pragma once

// The app's own classes against the pictally-backend that tests/backend/with-backend.sh
// started: a backend client per user (each with its own in-memory session store), and one
// with the secret key for seeding rows that no user may write.

#include "backend/backend_client.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

#include <memory>

namespace apptest {

inline QString fixtureSetting(const char* name)
{
    return qEnvironmentVariable(name);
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
