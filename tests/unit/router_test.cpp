#include "router/router.h"

#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>

#include <optional>

class RouterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void locationsOpenTheirScreens_data();
    void locationsOpenTheirScreens();
    void childRoutesOpenAboveTheirParent();
    void nearMissesAndWrongExtrasEndOnAScreen_data();
    void nearMissesAndWrongExtrasEndOnAScreen();
    void stackOperations();
    void heldScreenIsNotLeftUntilReleased();
    void awaitedScreenCompletesOnlyWhenItLeaves_data();
    void awaitedScreenCompletesOnlyWhenItLeaves();
};

namespace {

QString screensOf(const QList<RouteEntry>& entries)
{
    QStringList names;
    for (const auto& e : entries) {
        names.append(e.screenName());
    }
    return names.join(u'>');
}

} // namespace

void RouterTest::locationsOpenTheirScreens_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QVariant>("extra");
    QTest::addColumn<QString>("screens");
    QTest::addColumn<QVariantMap>("params");
    const QVariant none;
    QTest::addRow("home") << "/" << none << "HomePage" << QVariantMap{};
    QTest::addRow("group with request")
        << "/g/abc?r=r1" << none << "GroupPage" << QVariantMap{{"gid", "abc"}, {"r", "r1"}};
    QTest::addRow("group without request") << "/g/abc" << none << "GroupPage" << QVariantMap{{"gid", "abc"}};
    QTest::addRow("account on code step")
        << "/konto?kode=1" << none << "AccountPage" << QVariantMap{{"startWithCode", true}};
    QTest::addRow("account other kode")
        << "/konto?kode=2" << QVariant("kari@example.com") << "AccountPage" << QVariantMap{{"startWithCode", false}};
    QTest::addRow("join with slot and request")
        << "/join/K0DE?m=m1&r=r2" << none << "JoinPage" << QVariantMap{{"code", "K0DE"}, {"m", "m1"}, {"r", "r2"}};
    QTest::addRow("invitation with otp")
        << "/invitasjon/tok?otp=h%2B1" << none << "InvitePage" << QVariantMap{{"token", "tok"}, {"otp", "h+1"}};
    QTest::addRow("encoded slash stays in parameter")
        << "/r/a%2Fb" << none << "RequestPage" << QVariantMap{{"rid", "a/b"}};
    QTest::addRow("callback leads home") << "/auth-callback?code=123#x" << none << "HomePage" << QVariantMap{};
    QTest::addRow("callback anywhere in path") << "/login/auth-callback" << none << "HomePage" << QVariantMap{};
    QTest::addRow("viewer without extra") << "/foto" << none << "HomePage" << QVariantMap{};
    QTest::addRow("viewer with extra")
        << "/foto" << QVariant(QVariantList{"g1/r1/m1/1-0-a.jpg", "Hytta", "g1"}) << "PhotoViewerPage"
        << QVariantMap{};
    QTest::addRow("unknown") << "/nope" << none << "ErrorPage" << QVariantMap{};
    QTest::addRow("unknown child") << "/g/abc/nope" << none << "ErrorPage" << QVariantMap{};
    QTest::addRow("missing parameter") << "/g/" << none << "ErrorPage" << QVariantMap{};
}

void RouterTest::locationsOpenTheirScreens()
{
    QFETCH(QString, location);
    QFETCH(QVariant, extra);
    QFETCH(QString, screens);
    QFETCH(QVariantMap, params);
    const auto entries = resolveLocation(location, extra);
    QCOMPARE(screensOf(entries), screens);
    QCOMPARE(entries.last().params, params);
}

void RouterTest::childRoutesOpenAboveTheirParent()
{
    const auto entries = resolveLocation(u"/r/r7/svar"_qs);
    QCOMPARE(screensOf(entries), "RequestPage>DesktopPickerPage");
    QCOMPARE(entries[0].location, "/r/r7");
    QCOMPARE(entries[1].params, (QVariantMap{{"rid", "r7"}}));
    QCOMPARE(screensOf(resolveLocation(u"/g/g1/ny-request"_qs)), "GroupPage>NewRequestPage");
    QCOMPARE(screensOf(resolveLocation(u"/g/g1/inviter"_qs)), "GroupPage>InviteQrPage");
}

void RouterTest::nearMissesAndWrongExtrasEndOnAScreen_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QVariant>("extra");
    QTest::addColumn<QString>("screens");
    const QVariant none;
    const QVariant triple(QVariantList{"g1/r1/m1/1-0-a.jpg", "Hytta", "g1"});
    QTest::addRow("viewer with trailing slash, no extra") << "/foto/" << none << "HomePage";
    QTest::addRow("viewer with trailing slash and extra") << "/foto/" << triple << "PhotoViewerPage";
    QTest::addRow("double slash names a host") << "//foto" << none << "ErrorPage";
    QTest::addRow("double slash with extra") << "//foto" << triple << "ErrorPage";
    QTest::addRow("full address") << "https://example.com/g/abc" << none << "ErrorPage";
    QTest::addRow("viewer with text") << "/foto" << QVariant("photo") << "ErrorPage";
    QTest::addRow("viewer with a pair") << "/foto" << QVariant(QVariantList{QVariant(), "Hytta"}) << "ErrorPage";
    QTest::addRow("viewer with a map") << "/foto" << QVariant(QVariantMap{{"photo", 1}}) << "ErrorPage";
    // The item is named by its storage path, not handed over whole.
    QTest::addRow("viewer with the item as a map")
        << "/foto" << QVariant(QVariantList{QVariantMap{{"storagePath", "g1/r1/m1/1-0-a.jpg"}}, "Hytta", "g1"})
        << "ErrorPage";
    QTest::addRow("viewer without an item") << "/foto" << QVariant(QVariantList{QVariant(), "Hytta", "g1"})
                                            << "ErrorPage";
    QTest::addRow("account with a number") << "/konto" << QVariant(42) << "ErrorPage";
    QTest::addRow("account with slash and a number") << "/konto/?kode=1" << QVariant(42) << "ErrorPage";
}

void RouterTest::nearMissesAndWrongExtrasEndOnAScreen()
{
    QFETCH(QString, location);
    QFETCH(QVariant, extra);
    QFETCH(QString, screens);
    QCOMPARE(screensOf(resolveLocation(location, extra)), screens);

    // The same from a view: the call returns, and the stack ends on that screen.
    Router router;
    QJSEngine engine;
    engine.globalObject().setProperty("router", engine.newQObject(&router));
    QJSEngine::setObjectOwnership(&router, QJSEngine::CppOwnership);
    engine.globalObject().setProperty("location", location);
    engine.globalObject().setProperty("extra", engine.toScriptValue(extra));
    for (const char* call : {"push", "replace", "go"}) {
        const QJSValue result = engine.evaluate(QStringLiteral("router.%1(location, extra)").arg(QLatin1String(call)));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(router.stack().last().screenName(), screens.section(u'>', -1));
    }
}

void RouterTest::stackOperations()
{
    Router router;
    QSignalSpy pushed(&router, &Router::pushed);
    QCOMPARE(screensOf(router.stack()), "HomePage");

    router.push(u"/g/g1"_qs);
    router.push(u"/r/r1/svar"_qs);
    // Push puts only the location's own screen on top.
    QCOMPARE(screensOf(router.stack()), "HomePage>GroupPage>DesktopPickerPage");
    QCOMPARE(pushed.count(), 2);

    router.replace(u"/r/r2"_qs);
    QCOMPARE(screensOf(router.stack()), "HomePage>GroupPage>RequestPage");
    QCOMPARE(router.stack().last().params.value("rid"), "r2");

    router.pop();
    router.pop();
    router.pop();
    QCOMPARE(screensOf(router.stack()), "HomePage");

    router.go(u"/g/g1/inviter"_qs);
    QCOMPARE(screensOf(router.stack()), "GroupPage>InviteQrPage");
    router.go(u"/"_qs);
    QCOMPARE(router.depth(), 1);
}

void RouterTest::heldScreenIsNotLeftUntilReleased()
{
    Router router;
    router.push(u"/g/g1"_qs);
    router.push(u"/r/r1/svar"_qs);
    QSignalSpy held(&router, &Router::heldChanged);
    std::optional<ScreenHold> hold(router.holdTop());
    QVERIFY(router.held());

    // Back, Esc, a replacement or a new stack all leave the picker where it is, also from a view.
    router.pop();
    router.replace(u"/r/r2"_qs);
    router.go(u"/"_qs);
    QJSEngine engine;
    engine.globalObject().setProperty("router", engine.newQObject(&router));
    QJSEngine::setObjectOwnership(&router, QJSEngine::CppOwnership);
    QVERIFY(!engine.evaluate(u"router.pop()"_qs).isError());
    QCOMPARE(screensOf(router.stack()), "HomePage>GroupPage>DesktopPickerPage");

    // A screen may open above it and leave again; the held one stays.
    router.push(u"/konto"_qs);
    router.pop();
    router.pop();
    QCOMPARE(screensOf(router.stack()), "HomePage>GroupPage>DesktopPickerPage");

    // Released and left in one step; a second hold of the same screen would have kept it.
    router.releaseAndLeave(*hold);
    QVERIFY(!router.held());
    QCOMPARE(screensOf(router.stack()), "HomePage>GroupPage");
    QCOMPARE(held.count(), 2);

    // A hold that goes away releases too; with a screen above, leaving keeps both.
    router.push(u"/r/r1/svar"_qs);
    hold = router.holdTop();
    router.push(u"/konto"_qs);
    router.releaseAndLeave(*hold);
    QCOMPARE(screensOf(router.stack()), "HomePage>GroupPage>DesktopPickerPage>AccountPage");
    hold = router.holdTop();
    hold.reset();
    router.go(u"/"_qs);
    QCOMPARE(screensOf(router.stack()), "HomePage");
}

void RouterTest::awaitedScreenCompletesOnlyWhenItLeaves_data()
{
    QTest::addColumn<QString>("leave");
    QTest::addRow("popped") << "pop";
    QTest::addRow("replaced") << "replace";
    QTest::addRow("stack reset") << "go";
    // A screen pushed over it and popped again leaves it in place; it ends with its own pop.
    QTest::addRow("covered, then popped") << "cover";
    // The same location pushed again is a different screen.
    QTest::addRow("same location pushed again, then popped twice") << "again";
}

void RouterTest::awaitedScreenCompletesOnlyWhenItLeaves()
{
    QFETCH(QString, leave);
    Router router;
    router.push(u"/g/g1"_qs);
    bool closed = false;
    [[maybe_unused]] auto waiter = [](Router& r, bool& done) -> QCoro::Task<> {
        co_await r.pushAndAwaitClose(u"/r/r1/svar"_qs);
        done = true;
    }(router, closed);
    QCOMPARE(screensOf(router.stack()), "HomePage>GroupPage>DesktopPickerPage");
    QTest::qWait(10);
    QVERIFY(!closed);

    if (leave == "pop") {
        router.pop();
    } else if (leave == "replace") {
        router.replace(u"/r/r1"_qs);
    } else if (leave == "go") {
        router.go(u"/"_qs);
    } else if (leave == "cover") {
        router.push(u"/konto"_qs);
        router.pop();
        QTest::qWait(10);
        QVERIFY(!closed);
        router.pop();
    } else if (leave == "again") {
        router.push(u"/r/r1/svar"_qs);
        router.pop();
        QTest::qWait(10);
        QVERIFY(!closed);
        router.pop();
    }
    // The waiter resumes on the event loop.
    QTRY_VERIFY(closed);
}

QTEST_GUILESS_MAIN(RouterTest)
#include "router_test.moc"
