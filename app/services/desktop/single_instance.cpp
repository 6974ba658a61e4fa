#include "single_instance.h"

#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <iterator>
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcInstance, "pictally.links")

using namespace std::chrono_literals;

namespace {

constexpr auto connectLimit = 3s;
constexpr auto answerLimit = 10s;
constexpr qsizetype maxLinks = 8;
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");
const QString messageKind = QStringLiteral("pictally-links");

} // namespace

QString instanceKey(const QString& userName, const QString& profile)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(userName.toUtf8());
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(profile.toUtf8());
    return QStringLiteral("pictally-") + QString::fromLatin1(hash.result().toHex().left(24));
}

QString instanceFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    // Qt makes sure this folder exists, belongs to the user and is closed to others.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
}

QString currentUserName()
{
#ifdef Q_OS_WIN
    wchar_t name[256 + 1];
    DWORD size = DWORD(std::size(name));
    if (GetUserNameW(name, &size) && size > 0) {
        return QString::fromWCharArray(name, int(size - 1));
    }
    return qEnvironmentVariable("USERNAME");
#else
    // The uid, not a name from the environment, which anyone can set.
    const uid_t uid = getuid();
    if (const passwd* entry = getpwuid(uid)) {
        return QString::fromLocal8Bit(entry->pw_name) + u':' + QString::number(uid);
    }
    return QString::number(uid);
#endif
}

QByteArray encodeHandOver(const QStringList& links)
{
    const QJsonObject message{{QStringLiteral("kind"), messageKind},
                              {QStringLiteral("links"), QJsonArray::fromStringList(links)}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QStringList> decodeHandOver(const QByteArray& message)
{
    if (message.size() > maxHandOverBytes || !message.endsWith('\n')) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.chopped(1), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue links = object.value(QStringLiteral("links"));
    if (object.value(QStringLiteral("kind")).toString() != messageKind || !links.isArray()
        || links.toArray().size() > maxLinks) {
        return std::nullopt;
    }
    QStringList list;
    for (const auto& link : links.toArray()) {
        if (!link.isString()) {
            return std::nullopt;
        }
        list.append(link.toString());
    }
    return list;
}

SingleInstance::SingleInstance(QString key, QString folder, QObject* parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName() const
{
#ifdef Q_OS_WIN
    // A pipe name; the key already carries the user.
    return m_key;
#else
    return QDir(m_folder).filePath(m_key + QStringLiteral(".socket"));
#endif
}

QCoro::Task<SingleInstance::Role> SingleInstance::start(QStringList links)
{
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(m_key + QStringLiteral(".lock")));
    // Stale only when its process is gone (a crash), never by age.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        co_return listen() ? Role::primary : Role::alone;
    }
    m_lock.reset();
    if (co_await handOver(std::move(links))) {
        co_return Role::handedOver;
    }
    qCWarning(lcInstance) << "the running app did not take the link; starting on its own";
    co_return Role::alone;
}

bool SingleInstance::listen()
{
    // Holding the lock, any socket left under the name is a crashed run's.
    QLocalServer::removeServer(serverName());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName())) {
        qCWarning(lcInstance) << "links from later starts cannot be received:" << m_server->errorString();
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            receive(socket);
        }
    });
    qCInfo(lcInstance) << "waiting for links of later starts";
    return true;
}

QCoro::Task<> SingleInstance::receive(QLocalSocket* socket)
{
    QPointer<SingleInstance> self(this);
    QPointer<QLocalSocket> guard(socket);
    QByteArray message;
    // One line, within the limits; a peer that says nothing is dropped.
    while (guard && !message.endsWith('\n') && message.size() <= maxHandOverBytes) {
        if (socket->bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(answerLimit)) {
            break;
        }
        if (!guard) {
            break;
        }
        message += socket->read(maxHandOverBytes + 1 - message.size());
    }
    if (!guard) {
        co_return;
    }
    const auto links = decodeHandOver(message);
    if (links && self) {
        socket->write(acknowledgement);
        co_await qCoro(socket).waitForBytesWritten(answerLimit);
        // The instance (and with it the socket) may have gone during the wait.
        if (self) {
            Q_EMIT self->linksReceived(*links);
        }
    } else {
        qCInfo(lcInstance) << "ignored a malformed message on the link socket";
    }
    if (guard) {
        socket->disconnectFromServer();
        socket->deleteLater();
    }
}

QCoro::Task<bool> SingleInstance::handOver(QStringList links)
{
    QLocalSocket socket;
    // The running app may hold the lock a moment before it listens.
    const auto deadline = std::chrono::steady_clock::now() + connectLimit;
    bool connected = false;
    const QString name = serverName();
    while (!connected && std::chrono::steady_clock::now() < deadline) {
        connected = co_await qCoro(socket).connectToServer(name, QIODevice::ReadWrite, 1s);
        if (!connected) {
            socket.abort();
            co_await QCoro::sleepFor(100ms);
        }
    }
    if (!connected) {
        co_return false;
    }
#ifdef Q_OS_WIN
    // Windows lets a process take the foreground only with leave from the one that has it.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    const QByteArray message = encodeHandOver(links);
    co_await qCoro(socket).write(message);
    QByteArray answer;
    while (answer.size() < acknowledgement.size()) {
        if (socket.bytesAvailable() == 0 && !co_await qCoro(socket).waitForReadyRead(answerLimit)) {
            break;
        }
        answer += socket.read(acknowledgement.size() - answer.size());
    }
    socket.abort();
    co_return answer == acknowledgement;
}
