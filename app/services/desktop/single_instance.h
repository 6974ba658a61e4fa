#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// One running app per user and profile. The first start holds a lock file and listens on a
// local socket (a named pipe on Windows); a later start sends its links there, sees them
// taken and exits, and the running window handles them. The socket admits the same user
// only, and what arrives on it is treated as outside input: bounded, parsed strictly, and
// only links of the app's scheme are acted on by the receiver.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        // This process runs the app and receives the links of later starts.
        primary,
        // The running app took the links; this process should exit.
        handedOver,
        // Neither: the running app did not answer, or the socket could not be opened. This
        // process runs the app on its own rather than lose the link.
        alone,
    };

    // `key` names the instance (instanceKey()); the lock file, and on Unix the socket, live
    // in `folder`, which must be private to the user.
    SingleInstance(QString key, QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or hands `links` (possibly none: just come forward) to
    // the one that runs.
    QCoro::Task<Role> start(QStringList links);

    // The name the local server listens on.
    [[nodiscard]] QString serverName() const;

Q_SIGNALS:
    // A later start handed these over; an empty list asks only to come to the front.
    void linksReceived(const QStringList& links);

private:
    QCoro::Task<bool> handOver(QStringList links);
    QCoro::Task<> receive(QLocalSocket* socket);
    bool listen();

    QString m_key;
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

// The instance's name for a user and profile: stable, free of characters that a path or a
// pipe name would treat specially, and different for every user and profile.
[[nodiscard]] QString instanceKey(const QString& userName, const QString& profile);

// The per-user folder for the lock file and the socket: the runtime folder on Unix, the
// user's temporary folder on Windows.
[[nodiscard]] QString instanceFolder();

// The name of the user running this process.
[[nodiscard]] QString currentUserName();

// The message a later start sends, and its strict reading; none for anything malformed,
// too long, or carrying more than a handful of links.
[[nodiscard]] QByteArray encodeHandOver(const QStringList& links);
[[nodiscard]] std::optional<QStringList> decodeHandOver(const QByteArray& message);

// The largest message accepted.
inline constexpr qsizetype maxHandOverBytes = 64 * 1024;
