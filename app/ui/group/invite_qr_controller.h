#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppState;

// The invite QR screen's state: the group's general join link, fetched again whenever the
// store changes (the newest fetch wins; the link shown stays until a new one arrives).
class InviteQrController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY changed)
    // The address join links start with; the build's setting unless a test sets another.
    Q_PROPERTY(QString webAppBaseUrl READ webAppBaseUrl WRITE setWebAppBaseUrl NOTIFY changed)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    // "Inviter til " and the group's name.
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // "" until the invite code has arrived.
    Q_PROPERTY(QString link READ link NOTIFY changed)

public:
    explicit InviteQrController(QObject* parent = nullptr);

    [[nodiscard]] const QString& groupId() const { return m_groupId; }
    void setGroupId(const QString& groupId);
    [[nodiscard]] const QString& webAppBaseUrl() const { return m_webAppBaseUrl; }
    void setWebAppBaseUrl(const QString& url);
    [[nodiscard]] bool exists() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString link() const;

    // Puts the link on the clipboard and says so.
    Q_INVOKABLE void copyLink();

Q_SIGNALS:
    void changed();

private:
    void fetch();
    QCoro::Task<> fetchCode(QString groupId, int serial);

    QPointer<AppState> m_state;
    QString m_groupId;
    QString m_webAppBaseUrl;
    QString m_code;
    int m_serial = 0;
};
