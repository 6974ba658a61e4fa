#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QSettings;

// The first name the user last gave, kept in the preference store under
// "profile_first_name". It prefills name fields in the new-group sheet and the account screen.
class ProfileController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // The remembered name, or "" when there is none.
    Q_PROPERTY(QString firstName READ firstNameText NOTIFY firstNameChanged)
    // Desktop notifications about what other members do ("desktop_notifications", on unless
    // the user switched them off).
    Q_PROPERTY(bool desktopNotifications READ desktopNotifications WRITE setDesktopNotifications NOTIFY
                   desktopNotificationsChanged)

public:
    // `store` is not owned and must outlive the controller.
    explicit ProfileController(QSettings* store, QObject* parent = nullptr);

    // Reads the stored name, trimmed; empty or unreadable gives none. No notification.
    void load();
    // Keeps a trimmed, non-empty name that differs from the current one, then writes it.
    Q_INVOKABLE void remember(const QString& name);

    [[nodiscard]] const std::optional<QString>& firstName() const { return m_firstName; }

    // The folder the response picker last looked for suggestions in ("suggestion_folder"),
    // or "" when the user has not chosen one on this device.
    [[nodiscard]] QString suggestionFolder() const;
    void rememberSuggestionFolder(const QString& folder);
    // The folder the user last saved downloads in ("download_folder"), or "" when none was
    // chosen with this profile.
    [[nodiscard]] QString downloadFolder() const;
    void rememberDownloadFolder(const QString& folder);
    [[nodiscard]] QString firstNameText() const { return m_firstName.value_or(QString()); }

    [[nodiscard]] bool desktopNotifications() const;
    void setDesktopNotifications(bool on);

Q_SIGNALS:
    void firstNameChanged();
    void desktopNotificationsChanged();

private:
    QSettings* m_store;
    std::optional<QString> m_firstName;
};
