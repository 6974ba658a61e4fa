#include "../support/fake_notification_service.h"
#include "services/notifications/dbus_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

// Runs on a private session bus (dbus-run-session), where it plays the desktop's notification
// service on a connection of its own.

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");

} // namespace

using testsupport::FakeNotificationService;

class DbusNotifierTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus (run under dbus-run-session)");
        }
        m_serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-service"));
        QVERIFY(m_serviceBus.isConnected());
    }

    void noServiceMeansNoNotice()
    {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName));
        DbusNotifier notifier(QDBusConnection::sessionBus(), "no.pictally.Pictally", "no.pictally.Pictally");
        QSignalSpy activated(&notifier, &DbusNotifier::activated);
        notifier.show({.text = "Ola delte 2 bilder", .location = "/r/r1"});
        QTest::qWait(200);
        QVERIFY(activated.isEmpty());
    }

    void showsTheTextAndOpensItsScreenOnClick()
    {
        FakeNotificationService service;
        QVERIFY(service.registerOn(m_serviceBus));

        DbusNotifier notifier(QDBusConnection::sessionBus(), "no.pictally.Pictally", "no.pictally.Pictally");
        QSignalSpy activated(&notifier, &DbusNotifier::activated);
        notifier.show({.text = "Ny forespørsel i Hytta: <b>Lørdag</b>", .location = "/r/r7"});
        notifier.show({.text = "Per ble med i Hytta", .location = "/g/g1"});
        QTRY_COMPARE(service.calls.size(), 2);

        const auto& first = service.calls.first();
        QCOMPARE(first.appName, QStringLiteral("Pictally"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.appIcon, QStringLiteral("no.pictally.Pictally"));
        // Other people's text goes where the service never reads markup.
        QCOMPARE(first.summary, QStringLiteral("Ny forespørsel i Hytta: <b>Lørdag</b>"));
        QCOMPARE(first.body, QString());
        QCOMPARE(first.actions, (QStringList{"default", "Åpne"}));
        QCOMPARE(first.hints.value("desktop-entry").toString(), QStringLiteral("no.pictally.Pictally"));
        QCOMPARE(first.timeout, -1);
        QTest::qWait(50); // the replies with the ids come back on the event loop

        // A click on the second notice opens its screen; other actions and ids do nothing.
        Q_EMIT service.ActionInvoked(99, "default");
        Q_EMIT service.ActionInvoked(41, "other");
        Q_EMIT service.ActionInvoked(42, "default");
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toString(), QStringLiteral("/g/g1"));

        // A closed notice is forgotten: a late click on it opens nothing.
        Q_EMIT service.NotificationClosed(41, 2);
        QTest::qWait(50);
        Q_EMIT service.ActionInvoked(41, "default");
        QTest::qWait(200);
        QCOMPARE(activated.size(), 1);

        service.unregisterFrom(m_serviceBus);
    }

private:
    QDBusConnection m_serviceBus{QString()};
};

QTEST_GUILESS_MAIN(DbusNotifierTest)
#include "dbus_notifier_test.moc"
