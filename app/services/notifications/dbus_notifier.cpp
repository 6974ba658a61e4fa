#include "dbus_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcNotices, "pictally.notifications")

namespace {

const QString service = u"org.freedesktop.Notifications"_qs;
const QString path = u"/org/freedesktop/Notifications"_qs;
const QString interface = u"org.freedesktop.Notifications"_qs;

} // namespace

DbusNotifier::DbusNotifier(QDBusConnection bus, QString appIcon, QString desktopEntry, QObject* parent)
    : DesktopNotifier(parent)
    , m_bus(std::move(bus))
    , m_appIcon(std::move(appIcon))
    , m_desktopEntry(std::move(desktopEntry))
{
    m_bus.connect(service, path, interface, u"ActionInvoked"_qs, this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, u"NotificationClosed"_qs, this, SLOT(onClosed(uint, uint)));
}

void DbusNotifier::show(const DesktopNotice& notice)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_qs);
    // The text goes in the summary, which the service shows as plain text: names and titles
    // other people typed are never read as markup (the body may be).
    const QVariantMap hints{{u"desktop-entry"_qs, m_desktopEntry}, {u"category"_qs, u"im.received"_qs}};
    call << u"Pictally"_qs << uint(0) << m_appIcon << notice.text << QString()
         << QStringList{u"default"_qs, u"Åpne"_qs} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, location = notice.location](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    qCInfo(lcNotices) << "no notification shown:" << reply.error().name();
                    return;
                }
                m_locations.insert(reply.value(), location);
            });
}

void DbusNotifier::onActionInvoked(uint id, const QString& action)
{
    const auto found = m_locations.constFind(id);
    if (found == m_locations.cend() || action != u"default") {
        return;
    }
    const QString location = *found;
    m_locations.erase(found);
    Q_EMIT activated(location);
}

void DbusNotifier::onClosed(uint id, uint /*reason*/)
{
    m_locations.remove(id);
}
