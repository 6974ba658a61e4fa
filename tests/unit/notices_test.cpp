#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "router/router.h"
#include "services/notifications/desktop_notifications.h"
#include "services/notifications/desktop_notifier.h"
#include "state/app_state.h"
#include "state/profile_controller.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using Kind = LiveEvent::Kind;

Q_DECLARE_METATYPE(NoticeContext)

namespace {

LiveEvent request(const QString& group, const QString& id, const QString& title = "Lørdag")
{
    return {.kind = Kind::requestForMe, .groupId = group, .groupName = "Hytta", .requestId = id, .requestTitle = title};
}

LiveEvent answer(const QString& name, int count)
{
    return {.kind = Kind::answerToMyRequest, .groupId = "g1", .groupName = "Hytta", .requestId = "r1",
            .requestTitle = "Lørdag", .memberName = name, .count = count};
}

LiveEvent joined(const QString& group, const QString& name)
{
    return {.kind = Kind::joinedMyGroup, .groupId = group, .groupName = "Hytta", .memberName = name};
}

// Records what it is asked to show; a test clicks through activated().
class RecordingNotifier : public DesktopNotifier {
public:
    QList<DesktopNotice> shown;
    void show(const DesktopNotice& notice) override { shown.append(notice); }
};

} // namespace

// Which desktop notices a batch of events makes, their texts, and what a click opens.
class NoticesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textsAndLocations_data()
    {
        QTest::addColumn<LiveEvent>("event");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("location");
        QTest::addRow("request") << request("g1", "r7", "Bilder fra kvelden") << "Ny forespørsel i Hytta: Bilder fra kvelden"
                                 << "/r/r7";
        QTest::addRow("answer") << answer("Ola", 3) << "Ola delte 3 bilder" << "/r/r1";
        QTest::addRow("answer with one item") << answer("Ola", 1) << "Ola delte 1 bilde" << "/r/r1";
        QTest::addRow("answer by a slot without a name") << answer(" ", 2) << "Noen delte 2 bilder" << "/r/r1";
        // Placeholders typed by people are text, not places for more arguments.
        QTest::addRow("names with placeholders") << answer("%2 %1", 4) << "%2 %1 delte 4 bilder" << "/r/r1";
        QTest::addRow("joined") << joined("g1", "Per") << "Per ble med i Hytta" << "/g/g1";
    }

    void textsAndLocations()
    {
        QFETCH(LiveEvent, event);
        QFETCH(QString, text);
        QFETCH(QString, location);
        QCOMPARE(noticeFor(event), (DesktopNotice{.text = text, .location = location}));
    }

    void planFollowsSwitchScreenAndFlood_data()
    {
        QTest::addColumn<QList<LiveEvent>>("events");
        QTest::addColumn<NoticeContext>("context");
        QTest::addColumn<QStringList>("texts");

        const NoticeContext background{.enabled = true, .windowActive = false, .frontGroupId = "g1"};
        const NoticeContext groupInFront{.enabled = true, .windowActive = true, .frontGroupId = "g1"};
        const NoticeContext requestInFront{.enabled = true, .windowActive = true, .frontRequestId = "r1"};
        QTest::addRow("switched off") << QList<LiveEvent>{answer("Ola", 2)} << NoticeContext{.enabled = false}
                                      << QStringList{};
        QTest::addRow("its group in front of an inactive window")
            << QList<LiveEvent>{joined("g1", "Per")} << background << QStringList{"Per ble med i Hytta"};
        QTest::addRow("its group in front") << QList<LiveEvent>{joined("g1", "Per"), joined("g2", "Kari")}
                                            << groupInFront << QStringList{"Kari ble med i Hytta"};
        QTest::addRow("its request in front")
            << QList<LiveEvent>{answer("Ola", 2), request("g2", "r7")} << requestInFront
            << QStringList{"Ny forespørsel i Hytta: Lørdag"};
        QTest::addRow("two stay two") << QList<LiveEvent>{answer("Ola", 2), joined("g1", "Per")}
                                      << NoticeContext{} << QStringList{"Ola delte 2 bilder", "Per ble med i Hytta"};
        QTest::addRow("many in one group become one")
            << QList<LiveEvent>{answer("Ola", 2), joined("g1", "Per"), request("g1", "r7")} << NoticeContext{}
            << QStringList{"3 nye hendelser i Hytta"};
        QTest::addRow("many in several groups become one")
            << QList<LiveEvent>{answer("Ola", 2), joined("g2", "Per"), request("g3", "r7"), request("g3", "r8")}
            << NoticeContext{} << QStringList{"4 nye hendelser i gruppene dine"};
        QTest::addRow("those in front do not count toward a flood")
            << QList<LiveEvent>{answer("Ola", 2), joined("g1", "Per"), request("g2", "r7")} << groupInFront
            << QStringList{"Ny forespørsel i Hytta: Lørdag"};
    }

    void planFollowsSwitchScreenAndFlood()
    {
        QFETCH(QList<LiveEvent>, events);
        QFETCH(NoticeContext, context);
        QFETCH(QStringList, texts);
        QStringList planned;
        for (const auto& notice : planNotices(events, context)) {
            planned.append(notice.text);
        }
        QCOMPARE(planned, texts);
    }

    void summariesOpenTheGroupOrHome()
    {
        QCOMPARE(planNotices({answer("Ola", 2), joined("g1", "Per"), request("g1", "r7")}, {}).constFirst().location,
                 QStringLiteral("/g/g1"));
        QCOMPARE(planNotices({answer("Ola", 2), joined("g2", "Per"), request("g1", "r7")}, {}).constFirst().location,
                 QStringLiteral("/"));
    }

    void textsFitTheNotificationArea_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("fitted");
        QTest::addRow("short") << "Ola delte 2 bilder" << 63 << "Ola delte 2 bilder";
        QTest::addRow("exactly full") << "abcde" << 5 << "abcde";
        QTest::addRow("cut") << "abcdefgh" << 5 << "abcd…";
        // "😀" is two UTF-16 units: it is not split.
        QTest::addRow("before a surrogate pair") << QString("abc😀def") << 5 << "abc…";
        QTest::addRow("nothing fits") << "abc" << 0 << "";
    }

    void textsFitTheNotificationArea()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, fitted);
        QCOMPARE(fitNoticeText(text, max), fitted);
        QVERIFY(fitNoticeText(text, max).size() <= max);
    }

    void storeEventsBecomeNoticesAndClicksOpenTheirScreen()
    {
        QTemporaryDir dir;
        QSettings preferences(dir.filePath("prefs.ini"), QSettings::IniFormat);
        ProfileController profile(&preferences);
        FakeRepository repository;
        repository.userId = "me";
        repository.snapshot.groups = {Group{.id = "g1", .name = "Hytta", .ownerId = "me",
                                            .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"},
                                                        Member{.id = "m2", .name = "Per"}}}};
        AppState state(repository);
        testsupport::wait(state.load());
        state.followLiveChanges();
        Router router;
        RecordingNotifier notifier;
        DesktopNotifications notifications(state, router, profile, notifier, [] { return nullptr; });

        const auto claim = [&](const QString& user) {
            Q_EMIT repository.live->received(LiveChange{
                .table = LiveChange::Table::members, .kind = LiveChange::Kind::updated, .id = "m2", .groupId = "g1",
                .member = Member{.id = "m2", .name = "Per", .claimedByUserId = user}});
        };
        claim("u2");
        QTRY_COMPARE(notifier.shown.size(), 1);
        QCOMPARE(notifier.shown.first(), (DesktopNotice{.text = "Per ble med i Hytta", .location = "/g/g1"}));

        Q_EMIT notifier.activated("/g/g1");
        QCOMPARE(router.stack().constLast().location, QStringLiteral("/g/g1"));
        QCOMPARE(router.depth(), 2);
        // A second click on the same screen does not stack it again.
        Q_EMIT notifier.activated("/g/g1");
        QCOMPARE(router.depth(), 2);

        // Switched off on the account screen: kept in the profile's preferences.
        profile.setDesktopNotifications(false);
        QCOMPARE(ProfileController(&preferences).desktopNotifications(), false);
        Q_EMIT repository.live->received(LiveChange{
            .table = LiveChange::Table::members, .kind = LiveChange::Kind::updated, .id = "m2", .groupId = "g1",
            .member = Member{.id = "m2", .name = "Per"}});
        claim("u3");
        QTest::qWait(100);
        QCOMPARE(notifier.shown.size(), 1);
    }
};

QTEST_GUILESS_MAIN(NoticesTest)
#include "notices_test.moc"
