#pragma once

#include "desktop_notifier.h"

#include <QDBusConnection>
#include <QHash>

class QDBusPendingCallWatcher;

// Notices through the freedesktop notification service (org.freedesktop.Notifications) on a
// session bus: Notify with a default action, ActionInvoked for clicks, NotificationClosed to
// forget a notice. Calls never block: the reply with the notice's id is awaited on the event
// loop. Without a service on the bus, notices are dropped quietly.
class DbusNotifier : public DesktopNotifier {
    Q_OBJECT

public:
    // `appIcon` is an icon name of the theme (the desktop entry's), `desktopEntry` the
    // entry's id without ".desktop".
    DbusNotifier(QDBusConnection bus, QString appIcon, QString desktopEntry, QObject* parent = nullptr);

    void show(const DesktopNotice& notice) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_appIcon;
    QString m_desktopEntry;
    // Shown notices by the id the service gave them.
    QHash<uint, QString> m_locations;
};
