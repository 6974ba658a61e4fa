#include "backend/session_store.h"

#include "backend/keychain_session_store.h"
#include "backend/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace backend {

using namespace Qt::StringLiterals;

using Status = StoreResult::Status;

QCoro::Task<StoreResult> MemorySessionStore::read(QString key) {
    if (m_failure != Status::Ok) {
        co_return StoreResult{m_failure, {}};
    }
    const auto it = m_items.constFind(key);
    co_return it == m_items.cend() ? StoreResult{Status::NotFound, {}} : StoreResult{Status::Ok, *it};
}

QCoro::Task<StoreResult> MemorySessionStore::write(QString key, QByteArray value) {
    if (m_failure != Status::Ok) {
        co_return StoreResult{m_failure, {}};
    }
    m_items.insert(key, value);
    co_return StoreResult{};
}

QCoro::Task<StoreResult> MemorySessionStore::remove(QString key) {
    if (m_failure != Status::Ok) {
        co_return StoreResult{m_failure, {}};
    }
    m_items.remove(key);
    co_return StoreResult{};
}

FileSessionStore::FileSessionStore(QString folder)
    : m_folder(std::move(folder)) {
}

QString FileSessionStore::filePath(const QString& key) const {
    // Keys come from the client, but a hash keeps any key from naming a path outside the folder.
    const auto digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QDir(m_folder).filePath(u"session-%1"_s.arg(QString::fromLatin1(digest)));
}

QCoro::Task<StoreResult> FileSessionStore::read(QString key) {
    QFile file(filePath(key));
    if (!file.exists()) {
        co_return StoreResult{Status::NotFound, {}};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcBackend) << "cannot read session file:" << file.errorString();
        co_return StoreResult{Status::Failed, {}};
    }
    co_return StoreResult{Status::Ok, file.readAll()};
}

QCoro::Task<StoreResult> FileSessionStore::write(QString key, QByteArray value) {
    QDir dir;
    if (!dir.mkpath(m_folder)) {
        qCWarning(lcBackend) << "cannot create the session folder";
        co_return StoreResult{Status::Failed, {}};
    }
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(filePath(key));
    // Restrict the temporary file before any byte of the secret reaches it.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(value) != value.size() || !file.commit()) {
        qCWarning(lcBackend) << "cannot write session file:" << file.errorString();
        file.cancelWriting();
        co_return StoreResult{Status::Failed, {}};
    }
    co_return StoreResult{};
}

QCoro::Task<StoreResult> FileSessionStore::remove(QString key) {
    QFile file(filePath(key));
    if (file.exists() && !file.remove()) {
        qCWarning(lcBackend) << "cannot remove session file:" << file.errorString();
        co_return StoreResult{Status::Failed, {}};
    }
    co_return StoreResult{};
}

FallbackSessionStore::FallbackSessionStore(std::unique_ptr<SessionStore> primary,
                                           std::unique_ptr<SessionStore> fallback)
    : m_primary(std::move(primary))
    , m_fallback(std::move(fallback)) {
}

QCoro::Task<StoreResult> FallbackSessionStore::read(QString key) {
    if (!m_useFallback) {
        auto result = co_await m_primary->read(key);
        if (result.status == Status::NotFound) {
            // An earlier run without a keychain may have kept the item in the file.
            co_return co_await moveIntoPrimary(key);
        }
        if (result.status != Status::Unavailable) {
            co_return result;
        }
        qCInfo(lcBackend) << "no keychain service answered; keeping the session in a private file";
        m_useFallback = true;
    }
    co_return co_await m_fallback->read(key);
}

QCoro::Task<StoreResult> FallbackSessionStore::moveIntoPrimary(QString key) {
    auto kept = co_await m_fallback->read(key);
    if (!kept.ok()) {
        co_return StoreResult{Status::NotFound, {}};
    }
    const auto moved = co_await m_primary->write(key, kept.value);
    if (moved.ok()) {
        qCInfo(lcBackend) << "moved a session item from the private file into the keychain";
        co_await m_fallback->remove(key);
    }
    co_return kept;
}

QCoro::Task<StoreResult> FallbackSessionStore::write(QString key, QByteArray value) {
    if (!m_useFallback) {
        auto result = co_await m_primary->write(key, value);
        if (result.ok()) {
            // A copy left in the file by an earlier run is stale now and must not come back.
            co_await m_fallback->remove(key);
        }
        if (result.status != Status::Unavailable) {
            co_return result;
        }
        qCInfo(lcBackend) << "no keychain service answered; keeping the session in a private file";
        m_useFallback = true;
    }
    co_return co_await m_fallback->write(key, value);
}

QCoro::Task<StoreResult> FallbackSessionStore::remove(QString key) {
    // Both places: an item removed from one only would be found in the other next time.
    const auto fromFile = co_await m_fallback->remove(key);
    if (!m_useFallback) {
        auto result = co_await m_primary->remove(key);
        if (result.status != Status::Unavailable) {
            co_return result.ok() ? fromFile : result;
        }
        m_useFallback = true;
    }
    co_return fromFile;
}

std::unique_ptr<SessionStore> makeSystemSessionStore(const QString& service, const QString& fallbackFolder) {
    return std::make_unique<FallbackSessionStore>(std::make_unique<KeychainSessionStore>(service),
                                                  std::make_unique<FileSessionStore>(fallbackFolder));
}

} // namespace backend
