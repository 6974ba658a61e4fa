#include "backend/keychain_session_store.h"

#include "backend/logging.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace backend {

namespace {

using Status = StoreResult::Status;

// Errors that mean no keychain service is there to answer. libsecret reports a missing
// Secret Service only as OtherError, so that counts too.
Status statusOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return Status::Ok;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        return Status::Unavailable;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::CouldNotDeleteEntry:
        return Status::Failed;
    }
    return Status::Failed;
}

// Starts the job and waits for it without blocking; the job deletes itself when it ends, also
// when it ends after a time-out.
QCoro::Task<Status> runJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // the insecure fallback would write the secret to QSettings
    auto finished = qCoro(job, &QKeychain::Job::finished, timeout);
    job->start();
    const auto result = co_await std::move(finished);
    if (!result.has_value()) {
        // A slow keychain may be waiting for the user to unlock it: that is a refusal, not a
        // missing service, so the secret does not move to a file.
        qCWarning(lcBackend) << "keychain did not answer in time";
        co_return Status::Failed;
    }
    const auto status = statusOf(job->error());
    if (status == Status::Unavailable || status == Status::Failed) {
        qCInfo(lcBackend) << "keychain:" << job->errorString();
    }
    co_return status;
}

} // namespace

KeychainSessionStore::KeychainSessionStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_timeout(timeout) {
}

QCoro::Task<StoreResult> KeychainSessionStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const auto status = co_await runJob(job, m_timeout);
    co_return StoreResult{status, status == Status::Ok ? job->binaryData() : QByteArray()};
}

QCoro::Task<StoreResult> KeychainSessionStore::write(QString key, QByteArray value) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setBinaryData(value);
    co_return StoreResult{co_await runJob(job, m_timeout), {}};
}

QCoro::Task<StoreResult> KeychainSessionStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const auto status = co_await runJob(job, m_timeout);
    co_return StoreResult{status == Status::NotFound ? Status::Ok : status, {}};
}

} // namespace backend
