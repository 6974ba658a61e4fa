#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>

namespace backend {

//! Outcome of one store operation.
struct StoreResult {
    enum class Status {
        Ok,          //!< done; for a read, `value` holds the item
        NotFound,    //!< read of an item that is not there
        Unavailable, //!< no storage service answered (no keychain on this system)
        Failed,      //!< the service answered but refused or failed
    };
    Status status = Status::Ok;
    QByteArray value;

    [[nodiscard]] bool ok() const { return status == Status::Ok; }
};

//! Where the auth client keeps its session and PKCE verifier between runs. Items are small
//! secrets addressed by key. Implementations never log values. The store's creator owns it.
class SessionStore {
public:
    SessionStore() = default;
    virtual ~SessionStore() = default;
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    //! Reads the item under `key`.
    [[nodiscard]] virtual QCoro::Task<StoreResult> read(QString key) = 0;
    //! Writes (replaces) the item under `key`.
    virtual QCoro::Task<StoreResult> write(QString key, QByteArray value) = 0;
    //! Removes the item under `key`; removing a missing item succeeds.
    virtual QCoro::Task<StoreResult> remove(QString key) = 0;
};

//! Keeps items in memory only; for tests and for callers that want no persistence.
class MemorySessionStore : public SessionStore {
public:
    [[nodiscard]] QCoro::Task<StoreResult> read(QString key) override;
    QCoro::Task<StoreResult> write(QString key, QByteArray value) override;
    QCoro::Task<StoreResult> remove(QString key) override;

    //! Makes every later operation report `status` (to imitate a missing or failing service).
    void setFailure(StoreResult::Status status) { m_failure = status; }
    //! The items currently held, for inspection in tests.
    [[nodiscard]] const QHash<QString, QByteArray>& items() const { return m_items; }

private:
    QHash<QString, QByteArray> m_items;
    StoreResult::Status m_failure = StoreResult::Status::Ok;
};

//! Keeps each item in its own file (mode 0600) inside a folder (mode 0700) that the creator
//! chooses, normally the app's data folder. Only for systems without a keychain service.
class FileSessionStore : public SessionStore {
public:
    //! Files in `folder`, created (0700) on the first write.
    explicit FileSessionStore(QString folder);

    [[nodiscard]] QCoro::Task<StoreResult> read(QString key) override;
    QCoro::Task<StoreResult> write(QString key, QByteArray value) override;
    QCoro::Task<StoreResult> remove(QString key) override;

    //! Path of the file that holds `key`; the key is reduced to a safe file name.
    [[nodiscard]] QString filePath(const QString& key) const;

private:
    QString m_folder;
};

//! Uses `primary` (the keychain) and switches to `fallback` (a file store) for good as soon as
//! the primary reports that no service answered. An item the primary does not have is looked
//! for in the fallback (kept there by a run without a keychain) and moved into the primary
//! when it takes it; removing removes from both. Owns both.
class FallbackSessionStore : public SessionStore {
public:
    //! Uses `primary` until it reports Unavailable, then `fallback`.
    FallbackSessionStore(std::unique_ptr<SessionStore> primary, std::unique_ptr<SessionStore> fallback);

    [[nodiscard]] QCoro::Task<StoreResult> read(QString key) override;
    QCoro::Task<StoreResult> write(QString key, QByteArray value) override;
    QCoro::Task<StoreResult> remove(QString key) override;

    //! Whether the fallback is in use.
    [[nodiscard]] bool usingFallback() const { return m_useFallback; }

private:
    QCoro::Task<StoreResult> moveIntoPrimary(QString key);

    std::unique_ptr<SessionStore> m_primary;
    std::unique_ptr<SessionStore> m_fallback;
    bool m_useFallback = false;
};

//! The store a desktop app wants: the system keychain under `service`, or, where no keychain
//! service answers, files in `fallbackFolder`.
[[nodiscard]] std::unique_ptr<SessionStore> makeSystemSessionStore(const QString& service,
                                                                   const QString& fallbackFolder);

} // namespace backend
