#pragma once

#include "backend/session_store.h"

#include <chrono>

namespace backend {

//! Keeps items in the system keychain (Windows Credential Manager, Secret Service on Linux,
//! the macOS keychain) under one service name. Every job is awaited, never waited for in a
//! nested event loop. A job that fails for want of a service reports Unavailable, so that a
//! FallbackSessionStore can switch to a file; one that does not finish in time (a keychain
//! waiting to be unlocked) reports Failed.
class KeychainSessionStore : public SessionStore {
public:
    //! Items of `service` in the keychain; a job that takes longer than `timeout` fails.
    explicit KeychainSessionStore(QString service,
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds{30000});

    [[nodiscard]] QCoro::Task<StoreResult> read(QString key) override;
    QCoro::Task<StoreResult> write(QString key, QByteArray value) override;
    QCoro::Task<StoreResult> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace backend
