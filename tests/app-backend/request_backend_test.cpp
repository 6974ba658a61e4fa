/*
 * Follows one request from the form to the backend and on through closing and reopening.
 * NewRequestController takes the entries, has the place looked up and submits; the router's new
 * location then yields the request's id. After a refresh the stored request is compared with the
 * entries, and RequestController works on it by that id. Both controllers reach the state, router
 * and messenger through the providers, so these are registered before either is built.
 */
#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "fake_server.h"
#include "main/providers.h"
#include "ui/request/new_request_controller.h"
#include "ui/request/request_controller.h"

#include <QTest>

using apptest::Device;
using testing::FakeServer;
using testing::ScriptedReply;
using testsupport::wait;

namespace {

// The place lookup against `host`, as the screen makes it.
QCoro::Task<std::optional<GeocodeResult>> lookUpAt(QNetworkAccessManager* network, QString host, QString query)
{
    // The service lives in the coroutine's frame, so the lookup is awaited here; handing its task
    // straight back would destroy the service too early. The strings are taken by value for the
    // same reason.
    const GeocodingService service(*network, QStringLiteral("http"), host, QStringLiteral("Pictally-test/1"));
    co_return co_await service.lookup(query);
}

} // namespace

// The request screens over the real store and a local backend, with a local server
// standing in for the place search.
class RequestBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestFromTheFormReadsBackWithItsWindowPlaceAndTargets();
};

void RequestBackendTest::requestFromTheFormReadsBackWithItsWindowPlaceAndTargets()
{
    Device device;
    wait(device.client->start());
    SupabaseRepository repository(*device.client);
    AppState state(repository);
    wait(state.load());
    QVERIFY(state.loaded());
    Router router;
    Messenger messenger;
    provide(&state);
    provide(&router);
    provide(&messenger);

    FakeServer places;
    places.setHandler([](const auto&) {
        return ScriptedReply::json(200, R"([{"lat":"61.0998","lon":"7.4826","display_name":"Lærdalsøyri, Lærdal, Vestland, Norge"}])");
    });

    const Group group = wait(state.createGroup("Hytta", "Kari", {{.name = "Ola", .email = std::nullopt},
                                                                 {.name = "Per", .email = std::nullopt}}));
    router.push("/g/" + group.id + "/ny-request");

    // Last Saturday, a week back when today is one.
    const QDate today = QDate::currentDate();
    // Adding 7 keeps the remainder from going negative: Monday gives (1 - 6 + 7) % 7 = 2 days
    // back, Sunday 1 and Saturday 0, which the next line turns into 7.
    const int daysBack = (today.dayOfWeek() - Qt::Saturday + 7) % 7;
    const QDate saturday = today.addDays(-(daysBack == 0 ? 7 : daysBack));
    QCOMPARE(saturday.dayOfWeek(), 6);
    {
        NewRequestController form;
        form.setGroupId(group.id);
        // The lambda refers to places and device, both of which outlive the form in this inner
        // block.
        form.setPlaceLookup([&places, &device](QString query) {
            return lookUpAt(&device.network, places.url().authority(), std::move(query));
        });
        form.setTitle("Lørdagskvelden");
        form.setRange(saturday, saturday);
        form.setFromTime(14, 0);
        form.setToTime(23, 0);
        form.setPlaceText("Lærdal");
        form.setRadiusKm(6);
        // Members start out selected, so this takes Per out and leaves Kari and Ola as the
        // targets.
        form.toggleTarget(group.members[2].id);
        wait(form.submit());
    }
    QCOMPARE(places.requests().size(), 1);
    const QString location = router.stack().last().location;
    QVERIFY2(location.startsWith("/r/"), qPrintable(location));
    // The request's screen has taken the form's place; stacked on top of it, the depth would be 3.
    QCOMPARE(router.depth(), 2);
    const QString requestId = location.mid(3);

    // What the backend stored is what the next snapshot shows.
    wait(state.refresh());
    const PhotoRequest stored = state.requestById(requestId);
    QCOMPARE(stored.title, u"Lørdagskvelden"_qs);
    QCOMPARE(stored.timeStart, QDateTime(saturday, QTime(14, 0, 0)));
    // The end time covers its whole last minute, so 23:00 is stored as 23:00:59, while the start
    // stays at 14:00:00.
    QCOMPARE(stored.timeEnd, QDateTime(saturday, QTime(23, 0, 59)));
    QVERIFY(stored.location.has_value());
    // The found place replaces the typed "Lærdal", and its name is the part of display_name before
    // the first comma.
    QCOMPARE(stored.location->name, u"Lærdalsøyri"_qs);
    QCOMPARE(stored.location->lat, 61.0998);
    QCOMPARE(stored.location->lng, 7.4826);
    QCOMPARE(stored.location->radiusKm, 6.0);
    QCOMPARE(stored.targetMemberIds, QStringList({group.members[0].id, group.members[1].id}));

    // The creator sees both asked as pending, closes the request and opens it again.
    RequestController screen;
    screen.setRequestId(requestId);
    QVERIFY(screen.isCreator());
    QCOMPARE(screen.statusRows().size(), 2);
    for (const auto& row : screen.statusRows()) {
        QCOMPARE(row.toMap()["subtitle"].toString(), "Venter");
    }
    wait(screen.setClosed(true));
    // The refresh reloads from the backend, so closed() is checked against what was stored.
    wait(state.refresh());
    QVERIFY(screen.closed());
    wait(screen.setClosed(false));
    wait(state.refresh());
    QVERIFY(!screen.closed());

    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

QTEST_GUILESS_MAIN(RequestBackendTest)
#include "request_backend_test.moc"
