/*
 * Checks the controllers behind three screens for photo requests: making one, showing one, and the
 * list of a group's requests. Each test starts with fixture() loaded into an AppState on a fake
 * repository, with state, router and messenger registered through provide(). A test then acts on a
 * controller and reads its labels and flags, the requests and calls the fake recorded, the
 * router's stack and the messages shown. load() can be called again in the middle of a test to
 * stand for a newer snapshot, and controllers that already exist are expected to follow it. Many
 * cases are data-driven, with the expected Norwegian text in the row.
 */
#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "main/providers.h"
#include "ui/request/new_request_controller.h"
#include "ui/request/request_controller.h"
#include "ui/request/request_texts.h"
#include "ui/request/requests_tab_controller.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTest>

using testsupport::wait;

// The new-request screen, the request screen and the requests tab over fixture snapshots:
// labels, the time window, place and targets that sending passes on with its messages,
// the request screen's roles and texts, and the tab's cards and highlight.
class RequestScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // New request screen.
    void dateButtonLabels_data();
    void dateButtonLabels();
    void timeButtonsAndPresetsFollowTheChosenTimes();
    void sentWindowCoversTheChosenDaysAndTimes_data();
    void sentWindowCoversTheChosenDaysAndTimes();
    void clearingTheRangeForgetsBothTimes();
    void radiusRowShowsForNonBlankPlaceAndKeepsItsValue();
    void targetsAreEveryoneOrTheChosenInGroupOrder();
    void formProblemsAreReportedAndNothingIsSent_data();
    void formProblemsAreReportedAndNothingIsSent();
    void placeIsLookedUpAndUnknownPlaceKeepsTheForm();
    void failedCreationKeepsTheFormAndSaysSo_data();
    void failedCreationKeepsTheFormAndSaysSo();
    void unknownGroupShowsNoMembers();

    // Request screen.
    void rolesDecideTheActions_data();
    void rolesDecideTheActions();
    void statusListsEveryAskedMemberWithWhatTheyShared();
    void everyoneAskedListsAllMembersAndNoNameChip();
    void reminderEndsInItsMessage_data();
    void reminderEndsInItsMessage();
    void closingAndWithdrawingChangeTheScreenOrSayTheyFailed();
    void photoOpensTheViewerWithGroupNameAndId();
    void unknownRequestIsReportedMissing();

    // Requests tab.
    void cardsLeaveOutSharesAndReadCreatorTimeAndCount();
    void highlightOnlyForAnOpenPendingRequestAimedAtTheViewer_data();
    void highlightOnlyForAnOpenPendingRequestAimedAtTheViewer();

private:
    // Also used within tests, with controllers alive, to play the part of a change made elsewhere.
    void load(AppData data);
    [[nodiscard]] QStringList messages() const;

    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Messenger> m_messenger;
    // Listens from init() on, so messages() holds all that was shown during the test, in order.
    std::unique_ptr<QSignalSpy> m_messages;
};

namespace {

// Without a user the slot is unclaimed: a name in the group that no account has taken, like Per in
// the fixture.
Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user)};
}

// Local time in 2026, where 2 May is a Saturday. The day names in the expected labels depend on
// that year.
QDateTime at(int month, int day, int hour = 0, int minute = 0)
{
    return {QDate(2026, month, day), QTime(hour, minute)};
}

// The signed-in user is "me", member "k" (Kari) of "hytta". Requests of "hytta":
//   own       Kari's, open, everyone asked
//   ownShut   Kari's, closed
//   asked     Ola's, asks Kari and Per; Kari has not answered
//   answered  Ola's, everyone asked; Kari answered with two files
//   shutDone  Ola's, closed; Kari answered that she has nothing
//   others    Ola's, asks only Ola and Per
//   share     Kari's share, left out of the tab
// "fest" is a group the user owns without a slot of their own, with one request.
AppData fixture()
{
    AppData data;
    data.groups = {
        Group{.id = "hytta", .name = "Hytta", .ownerId = "u2",
              .members = {slot("k", "Kari", "me"), slot("o", "Ola", "u2"), slot("p", "Per")}},
        Group{.id = "fest", .name = "Fest", .ownerId = "me", .members = {slot("f1", "Ola", "u2")}},
    };
    // The common base: an open request without a target list, which means that everyone in the
    // group is asked. The lines below change only what sets each request apart.
    const auto request = [](QString id, QString creator, QDateTime created) {
        return PhotoRequest{.id = std::move(id), .groupId = "hytta", .title = "Tittel",
                            .createdByMemberId = std::move(creator), .createdAt = std::move(created)};
    };
    PhotoRequest own = request("own", "k", at(5, 1));
    PhotoRequest ownShut = request("ownShut", "k", at(5, 2));
    ownShut.closed = true;
    PhotoRequest asked = request("asked", "o", at(5, 3));
    asked.targetMemberIds = QStringList{"k", "p"};
    PhotoRequest answered = request("answered", "o", at(5, 4));
    PhotoRequest shutDone = request("shutDone", "o", at(5, 5));
    shutDone.closed = true;
    PhotoRequest others = request("others", "o", at(5, 6));
    others.targetMemberIds = QStringList{"o", "p"};
    PhotoRequest share = request("share", "k", at(5, 7));
    share.isShare = true;
    share.targetMemberIds = QStringList{"k"};
    PhotoRequest festRequest{.id = "festReq", .groupId = "fest", .title = "Fest", .createdByMemberId = "f1",
                             .createdAt = at(5, 1)};
    // The order matters to the tests: one changes requests[2] as "asked", and another removes the
    // first entry as "own".
    data.requests = {own, ownShut, asked, answered, shutDone, others, share, festRequest};
    data.responses = {
        RequestResponse("answered", "k", ResponseType::photos, {}, {"hytta/answered/k/1-0-a.jpg", "hytta/answered/k/1-1-b.jpg"}),
        RequestResponse("shutDone", "k", ResponseType::noPhotos),
    };
    return data;
}

NewRequestController::PlaceLookup placeLookup(std::optional<GeocodeResult> answer, QStringList* asked = nullptr)
{
    // The closure holds the answer and the pointer to the list, not the running coroutine. The
    // controller must keep the lookup until the task has ended, and the list must outlive the
    // lookup. The query is a parameter by value, so it lives in the coroutine itself.
    return [answer, asked](QString query) -> QCoro::Task<std::optional<GeocodeResult>> {
        if (asked) {
            asked->append(query);
        }
        // Even a zero wait suspends the coroutine, so the form has to cope with an answer that
        // arrives after the call has returned.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return std::optional<GeocodeResult>(answer);
    };
}

} // namespace

void RequestScreensTest::init()
{
    m_repository = FakeRepository();
    // This user has slot k in "hytta" and none in "fest", and the role tests build on that
    // difference.
    m_repository.userId = "me";
    m_state = std::make_unique<AppState>(m_repository);
    // Starts with the single location "/", which tests use as the sign that nothing was opened.
    m_router = std::make_unique<Router>();
    m_messenger = std::make_unique<Messenger>();
    // The spy is renewed with the messenger, since a spy on the old one would hear nothing.
    m_messages = std::make_unique<QSignalSpy>(m_messenger.get(), &Messenger::messageRequested);
    provide(m_state.get());
    provide(m_router.get());
    provide(m_messenger.get());
    // Comes last, when everything the controllers look up has been registered.
    load(fixture());
}

void RequestScreensTest::cleanup()
{
    // Unregisters the objects before the next init() destroys and replaces them.
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

void RequestScreensTest::load(AppData data)
{
    m_repository.snapshot = std::move(data);
    QCoro::waitFor(m_state->load());
    // A failure here marks the test as failed but returns only from this helper, so the calling
    // test runs on.
    QVERIFY(m_state->loaded());
}

QStringList RequestScreensTest::messages() const
{
    QStringList texts;
    for (const auto& arguments : *m_messages) {
        // The first argument of the signal is the text.
        texts.append(arguments.at(0).toString());
    }
    return texts;
}

// --- New request screen ---

void RequestScreensTest::dateButtonLabels_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<QString>("label");
    // The invalid start tells the test to pass no range at all.
    QTest::addRow("no range") << QDateTime() << QDateTime() << "Velg datoer";
    QTest::addRow("one day") << at(5, 2) << at(5, 2) << u"lør. 2. mai"_qs;
    QTest::addRow("two days") << at(5, 2) << at(5, 3) << u"lør. 2. mai – søn. 3. mai"_qs;
    QTest::addRow("exactly 24 hours") << at(5, 2, 10) << at(5, 3, 10) << u"lør. 2. mai – søn. 3. mai"_qs;
    // The second day is named from a span of 24 hours up. These four hours touch two dates but are
    // shown as the first one only, while the row above, at exactly 24, shows both.
    QTest::addRow("less than 24 hours across midnight") << at(5, 2, 22) << at(5, 3, 2) << u"lør. 2. mai"_qs;
    // The clocks go forward in the night to 29 March: the two days are still two days.
    QTest::addRow("over the night the clocks change") << at(3, 28) << at(3, 29) << u"lør. 28. mar. – søn. 29. mar."_qs;
}

void RequestScreensTest::dateButtonLabels()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    QFETCH(QString, label);
    // DayRange is always built with both ends, so "nothing chosen" is the empty optional and not a
    // range of invalid times.
    const auto range = start.isValid() ? std::optional(DayRange{start, end}) : std::nullopt;
    QCOMPARE(dateButtonLabel(range), label);
}

void RequestScreensTest::timeButtonsAndPresetsFollowTheChosenTimes()
{
    NewRequestController form;
    form.setGroupId("hytta");
    // Before a choice the labels show the whole day, while the presets are 08:00 and 22:00. The
    // presets are counted in minutes from midnight: 480 and 1320.
    QCOMPARE(form.fromLabel(), "Fra 00:00");
    QCOMPARE(form.toLabel(), "Til 23:59");
    QCOMPARE(form.fromPresetMinutes(), 8 * 60);
    QCOMPARE(form.toPresetMinutes(), 22 * 60);

    form.setRange(QDate(2026, 5, 2), QDate(2026, 5, 2));
    form.setFromTime(14, 5);
    // An end before the start on the same day is taken as it is by the labels and presets. 14:05
    // becomes 845 minutes and 09:30 becomes 570.
    form.setToTime(9, 30);
    QCOMPARE(form.fromLabel(), "Fra 14:05");
    QCOMPARE(form.toLabel(), "Til 09:30");
    QCOMPARE(form.fromPresetMinutes(), 14 * 60 + 5);
    QCOMPARE(form.toPresetMinutes(), 9 * 60 + 30);
    // 1825 is 5 times 365, without leap days, so the first date is not exactly five calendar years
    // back.
    QCOMPARE(form.firstSelectableDate(), QDate::currentDate().addDays(-1825));
    QCOMPARE(form.lastSelectableDate(), QDate::currentDate());
}

void RequestScreensTest::sentWindowCoversTheChosenDaysAndTimes_data()
{
    // The days are passed as ISO text because that is what chooseRange() takes. An invalid QTime
    // means that the user did not choose that time.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QTime>("from");
    QTest::addColumn<QTime>("to");
    QTest::addColumn<QDateTime>("timeStart");
    QTest::addColumn<QDateTime>("timeEnd");
    const QDate saturday(2026, 5, 2);
    QTest::addRow("no range") << "" << "" << QTime() << QTime() << QDateTime() << QDateTime();
    QTest::addRow("one day, no times") << "2026-05-02" << "2026-05-02" << QTime() << QTime()
                                       << QDateTime(saturday, QTime(0, 0, 0)) << QDateTime(saturday, QTime(23, 59, 59));
    // The end covers the whole chosen minute, so 22:00 is sent as 22:00:59. Without a chosen end
    // the day runs to 23:59:59.
    QTest::addRow("one day, 08:00 to 22:00") << "2026-05-02" << "2026-05-02" << QTime(8, 0) << QTime(22, 0)
                                             << QDateTime(saturday, QTime(8, 0, 0))
                                             << QDateTime(saturday, QTime(22, 0, 59));
    // The from time belongs to the first day and the to time to the last, so this window runs from
    // Saturday 14:00 to the end of Sunday.
    QTest::addRow("two days, only a from time") << "2026-05-02" << "2026-05-03" << QTime(14, 0) << QTime()
                                                << QDateTime(saturday, QTime(14, 0))
                                                << QDateTime(saturday.addDays(1), QTime(23, 59, 59));
    // The earlier day becomes the start whichever was picked first.
    QTest::addRow("picked backwards") << "2026-05-03" << "2026-05-02" << QTime() << QTime()
                                      << QDateTime(saturday, QTime(0, 0)) << QDateTime(saturday.addDays(1), QTime(23, 59, 59));
}

void RequestScreensTest::sentWindowCoversTheChosenDaysAndTimes()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QTime, from);
    QFETCH(QTime, to);
    QFETCH(QDateTime, timeStart);
    QFETCH(QDateTime, timeEnd);

    NewRequestController form;
    form.setGroupId("hytta");
    form.setTitle("Lørdag");
    form.chooseRange(start, end);
    // Setting an invalid time would not be the same as leaving it alone, so the setter is skipped.
    if (from.isValid()) {
        form.setFromTime(from.hour(), from.minute());
    }
    if (to.isValid()) {
        form.setToTime(to.hour(), to.minute());
    }
    wait(form.submit());

    QCOMPARE(m_repository.createdRequests.size(), 1);
    const PhotoRequest& sent = m_repository.createdRequests.first();
    // A missing time becomes an invalid QDateTime, which equals the one in the "no range" row. One
    // comparison then covers both cases.
    QCOMPARE(sent.timeStart.value_or(QDateTime()), timeStart);
    QCOMPARE(sent.timeEnd.value_or(QDateTime()), timeEnd);
    // The times must be sent as local ones. The row without a range passes as well, because a
    // default QDateTime is also local.
    QCOMPARE(sent.timeStart.value_or(QDateTime()).timeSpec(), Qt::LocalTime);
}

void RequestScreensTest::clearingTheRangeForgetsBothTimes()
{
    NewRequestController form;
    form.setGroupId("hytta");
    form.setRange(QDate(2026, 5, 2), QDate(2026, 5, 3));
    form.setFromTime(8, 0);
    form.setToTime(22, 0);
    QVERIFY(form.hasRange());

    // Clears the days and both times together. The two labels checked after the new range would
    // show 08:00 and 22:00 if the times were merely hidden.
    form.clearRange();
    QVERIFY(!form.hasRange());
    QCOMPARE(form.dateLabel(), "Velg datoer");

    // A new range starts without the old times.
    form.setRange(QDate(2026, 5, 2), QDate(2026, 5, 2));
    QCOMPARE(form.fromLabel(), "Fra 00:00");
    QCOMPARE(form.toLabel(), "Til 23:59");
    QCOMPARE(form.dateLabel(), u"lør. 2. mai"_qs);
}

void RequestScreensTest::radiusRowShowsForNonBlankPlaceAndKeepsItsValue()
{
    NewRequestController form;
    form.setGroupId("hytta");
    QVERIFY(!form.showRadius());
    // The radius has its default of 10 even while the row is hidden.
    QCOMPARE(form.radiusKm(), 10.0);
    QCOMPARE(form.radiusText(), "Radius 10 km");

    // Spaces alone are no place, so there is nothing to draw a radius around.
    form.setPlaceText("   ");
    QVERIFY(!form.showRadius());
    form.setPlaceText(" Lærdal ");
    QVERIFY(form.showRadius());
    // Set while the row is visible, then the place is emptied and filled in again. The value must
    // come back as 24 and not as the default.
    form.setRadiusKm(24);
    QCOMPARE(form.radiusText(), "Radius 24 km");

    form.setPlaceText("");
    QVERIFY(!form.showRadius());
    form.setPlaceText("Lærdal");
    QCOMPARE(form.radiusKm(), 24.0);
    // The label shows whole kilometres, and a half is rounded up.
    QCOMPARE(radiusLabel(2.5), "Radius 3 km");
}

void RequestScreensTest::targetsAreEveryoneOrTheChosenInGroupOrder()
{
    NewRequestController form;
    form.setGroupId("hytta");
    form.setTitle("Alle");
    // The whole group is selected from the start, so toggling means taking someone out.
    QCOMPARE(form.selectedIds(), QStringList({"k", "o", "p"}));
    wait(form.submit());
    QCOMPARE(m_repository.createdRequests.size(), 1);
    // With everyone selected no list is sent, instead of a list naming all three. This is how the
    // request screen recognises that everyone is asked.
    QVERIFY(!m_repository.createdRequests[0].targetMemberIds.has_value());

    NewRequestController some;
    some.setGroupId("hytta");
    some.setTitle("Noen");
    // Kari is taken out and put back while Ola is only taken out, which leaves k and p. They are
    // sent in the group's order, although k was selected last.
    some.toggleTarget("k");
    some.toggleTarget("o");
    some.toggleTarget("k");
    wait(some.submit());
    QCOMPARE(m_repository.createdRequests.size(), 2);
    QCOMPARE(m_repository.createdRequests[1].targetMemberIds, QStringList({"k", "p"}));

    // A slot added after the screen opened starts unselected; the chips are rebuilt only
    // when the members change, not when one is toggled.
    QSignalSpy rebuilt(&form, &NewRequestController::membersChanged);
    // Two toggles put Ola back, so the selection is the same as before when the group changes
    // below.
    form.toggleTarget("o");
    form.toggleTarget("o");
    QCOMPARE(rebuilt.size(), 0);
    AppData data = fixture();
    // Only the members change, and the form made at the top of the test is still alive to notice
    // it.
    data.groups[0].members.append(slot("n", "Nina"));
    load(data);
    QCOMPARE(rebuilt.size(), 1);
    QCOMPARE(form.members().size(), 4);
    // The new slot is shown as the fourth member but is not selected, so a finished choice does
    // not grow by itself.
    QCOMPARE(form.selectedIds(), QStringList({"k", "o", "p"}));
}

void RequestScreensTest::formProblemsAreReportedAndNothingIsSent_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("deselectAll");
    QTest::addColumn<QString>("message");
    QTest::addRow("blank title") << "   " << false << "Forespørselen trenger en tittel";
    QTest::addRow("nobody asked") << "Lørdag" << true << u"Velg minst én deltaker"_qs;
}

void RequestScreensTest::formProblemsAreReportedAndNothingIsSent()
{
    QFETCH(QString, title);
    QFETCH(bool, deselectAll);
    QFETCH(QString, message);
    NewRequestController form;
    form.setGroupId("hytta");
    form.setTitle(title);
    if (deselectAll) {
        // All three start selected, so one toggle each leaves nobody.
        for (const auto& id : {"k", "o", "p"}) {
            form.toggleTarget(id);
        }
    }
    wait(form.submit());
    // Comparing the whole list also shows that just one problem is reported.
    QCOMPARE(messages(), QStringList{message});
    // The form is checked before anything is sent, and it must not be left in its sending state.
    QCOMPARE(m_repository.count("createRequest"), 0);
    QVERIFY(!form.sending());
}

void RequestScreensTest::placeIsLookedUpAndUnknownPlaceKeepsTheForm()
{
    // Puts the form above "/" in the stack, so that the test can see what happens to its place.
    m_router->push("/g/hytta/ny-request");
    QStringList asked;
    NewRequestController form;
    form.setGroupId("hytta");
    form.setTitle("  Lørdag i Lærdal ");
    form.setPlaceText("  Atlantis ");
    form.setPlaceLookup(placeLookup(std::nullopt, &asked));
    wait(form.submit());
    // The lookup gets the trimmed name, while the field keeps what was typed, spaces included, as
    // checked below.
    QCOMPARE(asked, QStringList{"Atlantis"});
    QCOMPARE(messages(), QStringList{u"Fant ikke «Atlantis» – fjern stedet eller prøv et annet navn"_qs});
    // An unknown place stops the request instead of sending it without one.
    QCOMPARE(m_repository.count("createRequest"), 0);
    QVERIFY(!form.sending());
    QCOMPARE(form.placeText(), "  Atlantis ");

    // The name the lookup gives is what is stored, with the chosen radius.
    form.setPlaceText("lærdalsøyri");
    form.setRadiusKm(6);
    form.setPlaceLookup(placeLookup(GeocodeResult{.lat = 61.1, .lng = 7.5, .name = "Lærdalsøyri"}, &asked));
    wait(form.submit());
    QCOMPARE(m_repository.createdRequests.size(), 1);
    const PhotoRequest& sent = m_repository.createdRequests.first();
    // The title is trimmed when sent, and the place carries the lookup's spelling, not the
    // "lærdalsøyri" that was typed.
    QCOMPARE(sent.title, "Lørdag i Lærdal");
    QVERIFY(sent.location.has_value());
    QCOMPARE(sent.location->name, u"Lærdalsøyri"_qs);
    QCOMPARE(sent.location->lat, 61.1);
    QCOMPARE(sent.location->lng, 7.5);
    QCOMPARE(sent.location->radiusKm, 6.0);

    // The new request takes the form's place in the stack.
    QCOMPARE(m_router->depth(), 2);
    // A depth of 2 with the new request on top means that the form was replaced, so going back
    // does not lead to a form that is already sent.
    QCOMPARE(m_router->stack().last().location, "/r/new-1");
    QCOMPARE(m_router->stack().first().location, "/");
    // The one message is from the first try; a request that is sent says nothing.
    QCOMPARE(messages().size(), 1);
}

void RequestScreensTest::failedCreationKeepsTheFormAndSaysSo_data()
{
    QTest::addColumn<bool>("withoutSlot");
    QTest::addRow("backend refuses") << false;
    QTest::addRow("user has no slot in the group") << true;
}

void RequestScreensTest::failedCreationKeepsTheFormAndSaysSo()
{
    QFETCH(bool, withoutSlot);
    m_router->push("/g/hytta/ny-request");
    // Set for both rows, but the user without a slot must not get as far as this failure.
    m_repository.failing.insert("createRequest");
    NewRequestController form;
    // The user owns "fest" but is not among its members, so there is nobody to name as the
    // creator.
    form.setGroupId(withoutSlot ? "fest" : "hytta");
    form.setTitle("Lørdag");
    wait(form.submit());
    QCOMPARE(messages(), QStringList{u"Kunne ikke sende forespørselen – sjekk nettet"_qs});
    QVERIFY(!form.sending());
    // The title and the screen are still there, so the user can try again.
    QCOMPARE(form.title(), "Lørdag");
    QCOMPARE(m_router->stack().last().location, "/g/hytta/ny-request");
    // The user sees the same message in both cases, and the count tells them apart: without a slot
    // the repository is not called, otherwise it is called once and refuses.
    QCOMPARE(m_repository.count("createRequest"), withoutSlot ? 0 : 1);
}

void RequestScreensTest::unknownGroupShowsNoMembers()
{
    NewRequestController form;
    // An id that no group has, as when a group is gone, must give empty values and not fail.
    form.setGroupId("finnes-ikke");
    QVERIFY(!form.groupExists());
    QVERIFY(form.members().isEmpty());
}

// --- Request screen ---

void RequestScreensTest::rolesDecideTheActions_data()
{
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<bool>("creator");
    QTest::addColumn<bool>("remind");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("answerLabel");
    QTest::addColumn<bool>("withdraw");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("menu");
    // Why the viewer can only read, where nothing else on the screen says it.
    QTest::addColumn<QString>("readOnly");
    // The expected texts are named once here. The answer label depends on whether the viewer has
    // answered, and the menu label on whether the request is closed.
    const QString pending = u"Svar på forespørselen"_qs;
    const QString change = u"Endre svar"_qs;
    const QString close = u"Lukk forespørselen"_qs;
    const QString reopen = u"Gjenåpne forespørselen"_qs;
    const QString notAsked = u"Du er ikke spurt i denne forespørselen, så du har ingenting å svare på."_qs;
    const QString noSlot = u"Du har ingen plass i denne gruppa, så du kan bare lese forespørselen."_qs;
    // Kari asked everyone, herself included, so the creator can both remind and answer.
    QTest::addRow("creator, open") << "own" << true << true << true << pending << false << false << close
                                   << "";
    // Closing takes away reminding and answering, and the menu then offers to reopen.
    QTest::addRow("creator, closed") << "ownShut" << true << false << false << pending << false << true
                                     << reopen << "";
    QTest::addRow("asked, pending") << "asked" << false << false << true << pending << false << false << close
                                    << "";
    QTest::addRow("asked, answered") << "answered" << false << false << true << change << true << false
                                     << close << "";
    // An answer can still be withdrawn after closing, though it can no longer be changed.
    QTest::addRow("closed, answered")
        << "shutDone" << false << false << false << change << true << true << reopen << "";
    // The menu label follows the request's state even for a viewer who is not its creator;
    // isCreator() is the separate flag for that.
    QTest::addRow("not asked") << "others" << false << false << false << pending << false << false << close
                               << notAsked;
    // Owning the group is not enough to answer; that takes a slot. The reason shown differs from
    // the one for a member who was not asked.
    QTest::addRow("owner without a slot")
        << "festReq" << false << false << false << pending << false << false << close << noSlot;
}

void RequestScreensTest::rolesDecideTheActions()
{
    QFETCH(QString, requestId);
    RequestController request;
    request.setRequestId(requestId);
    QVERIFY(request.exists());
    // QTEST compares with the column of that name in the current row, so these columns need no
    // QFETCH.
    QTEST(request.isCreator(), "creator");
    QTEST(request.showRemind(), "remind");
    QTEST(request.showAnswer(), "answer");
    QTEST(request.answerLabel(), "answerLabel");
    QTEST(request.showWithdraw(), "withdraw");
    QTEST(request.closed(), "closed");
    QTEST(request.closeMenuLabel(), "menu");
    QTEST(request.readOnlyText(), "readOnly");
}

void RequestScreensTest::statusListsEveryAskedMemberWithWhatTheyShared()
{
    AppData data = fixture();
    data.groups[0].members.append(slot("n", "Nina"));
    // Index 2 is "asked". It now names all four members, so each kind of status gets a row.
    data.requests[2].targetMemberIds = QStringList{"k", "o", "p", "n"};
    // Replaces the fixture's answers. The paths are arbitrary, because the rows only count them,
    // and Nina gets no answer at all.
    data.responses = {RequestResponse("asked", "k", ResponseType::photos, {}, {"a/1"}),
                      RequestResponse("asked", "o", ResponseType::photos, {}, {"a/1", "a/2", "a/3"}),
                      RequestResponse("asked", "p", ResponseType::noPhotos)};
    load(data);

    RequestController request;
    request.setRequestId("asked");
    QStringList rows;
    for (const auto& row : request.statusRows()) {
        const auto map = row.toMap();
        // Joined to one line for each member, so a single comparison covers name, text, status and
        // order.
        rows.append(map["name"].toString() + " | " + map["subtitle"].toString() + " | " + map["status"].toString());
    }
    QCOMPARE(rows, QStringList({u"Kari (deg) | Delte 1 fil | photos"_qs, u"Ola | Delte 3 filer | photos"_qs,
                                u"Per | Delte ingenting | noPhotos"_qs, u"Nina | Venter | pending"_qs}));
    // Zero takes the plural, as three does; only one file has the singular.
    QCOMPARE(statusSubtitle(ResponseType::photos, 0), "Delte 0 filer");
}

void RequestScreensTest::everyoneAskedListsAllMembersAndNoNameChip()
{
    const auto chipIcons = [](const RequestController& request) {
        QStringList icons;
        for (const auto& chip : request.chips()) {
            icons.append(chip.toMap()["icon"].toString());
        }
        return icons;
    };
    RequestController everyone;
    everyone.setRequestId("own");
    // No target list means a row for each of the three members.
    QCOMPARE(everyone.statusRows().size(), 3);
    // This request has no time, place or chosen members, so it has no chips at all.
    QCOMPARE(chipIcons(everyone), QStringList());

    RequestController some;
    some.setRequestId("asked");
    QCOMPARE(some.statusRows().size(), 2);
    QCOMPARE(chipIcons(some), QStringList{"person_outline"});
    // The names stand in the order of the target list.
    QCOMPARE(some.chips().first().toMap()["text"].toString(), "Kari, Per");
}

void RequestScreensTest::reminderEndsInItsMessage_data()
{
    // Each result has its own text, so the user can tell a reminder that is not needed from one
    // that has to wait or did not work.
    QTest::addColumn<ReminderResult>("result");
    QTest::addColumn<QString>("message");
    QTest::addRow("sent") << ReminderResult::sent << u"Påminnelse sendt"_qs;
    QTest::addRow("none missing") << ReminderResult::noneMissing << "Alle har svart";
    QTest::addRow("rate limited") << ReminderResult::rateLimited << u"Du kan sende ny påminnelse i morgen"_qs;
    QTest::addRow("no devices") << ReminderResult::noDevices
                                << u"Ingen av dem har varsler på – de ser forespørselen når de åpner appen"_qs;
    QTest::addRow("not authorised") << ReminderResult::notAuthorized
                                    << u"Kan ikke sende påminnelse for denne forespørselen"_qs;
    QTest::addRow("error") << ReminderResult::error << u"Kunne ikke sende påminnelse – prøv igjen"_qs;
}

void RequestScreensTest::reminderEndsInItsMessage()
{
    QFETCH(ReminderResult, result);
    QFETCH(QString, message);
    // Decides what the fake answers; the controller only has to turn it into a message.
    m_repository.reminderAnswer = result;
    RequestController request;
    request.setRequestId("own");
    // Kept and not waited for, so that the second press comes while the first is under way. The
    // task has already begun when the call returns, which is why reminding() is true on the next
    // line.
    auto task = request.sendReminder();
    QVERIFY(request.reminding());
    // A second press while busy sends nothing more.
    wait(request.sendReminder());
    wait(std::move(task));
    QVERIFY(!request.reminding());
    // One call and one message from two presses: the second ends quietly.
    QCOMPARE(m_repository.count("remindMissing"), 1);
    QCOMPARE(messages(), QStringList{message});
}

void RequestScreensTest::closingAndWithdrawingChangeTheScreenOrSayTheyFailed()
{
    RequestController own;
    own.setRequestId("own");
    wait(own.setClosed(true));
    // The test does not load again, so the open screen has to follow the change by itself.
    QVERIFY(own.closed());
    QVERIFY(!own.showRemind());
    QCOMPARE(own.closeMenuLabel(), u"Gjenåpne forespørselen"_qs);
    // Success says nothing, since the screen shows it.
    QVERIFY(messages().isEmpty());

    m_repository.failing.insert("setRequestClosed");
    wait(own.setClosed(false));
    // The failed reopening leaves the request closed, so the screen does not show a state that was
    // not stored.
    QVERIFY(own.closed());
    QCOMPARE(messages(), QStringList{u"Kunne ikke gjenåpne forespørselen – sjekk nettet"_qs});

    RequestController answered;
    answered.setRequestId("answered");
    m_repository.failing.insert("withdrawResponse");
    wait(answered.withdrawAnswer());
    // The answer is still there after the failure, and so is the button to try again.
    QVERIFY(answered.showWithdraw());
    QCOMPARE(messages().last(), u"Kunne ikke trekke tilbake svaret – sjekk nettet"_qs);

    m_repository.failing.clear();
    wait(answered.withdrawAnswer());
    QVERIFY(!answered.showWithdraw());
    // With the answer gone the label is back to that of a member who has not answered.
    QCOMPARE(answered.answerLabel(), u"Svar på forespørselen"_qs);
}

void RequestScreensTest::photoOpensTheViewerWithGroupNameAndId()
{
    // Only the second photo has an address, and that is the one opened below.
    m_repository.urls = {{"hytta/answered/k/1-1-b.jpg", "https://signed/b"}};
    load(fixture());
    RequestController request;
    request.setRequestId("answered");
    QCOMPARE(request.photos().size(), 2);

    request.openPhoto(1);
    QCOMPARE(m_router->stack().last().location, "/foto");
    const QVariantList extra = m_router->stack().last().extra.toList();
    // The viewer gets the storage path, not the signed address, followed by the group's name and
    // id in this order.
    QCOMPARE(extra, (QVariantList{"hytta/answered/k/1-1-b.jpg", "Hytta", "hytta"}));

    // Opens on top of the viewer; the test does not go back first.
    request.answer();
    QCOMPARE(m_router->stack().last().location, "/r/answered/svar");
}

void RequestScreensTest::unknownRequestIsReportedMissing()
{
    RequestController request;
    request.setRequestId("finnes-ikke");
    QVERIFY(!request.exists());
    QVERIFY(request.statusRows().isEmpty());
    QVERIFY(!request.showAnswer());

    // A request deleted elsewhere disappears on the next snapshot.
    request.setRequestId("own");
    QVERIFY(request.exists());
    AppData data = fixture();
    // The first request in the fixture is "own", the one on the screen. The same controller must
    // stop finding it without being given the id again.
    data.requests.removeFirst();
    load(data);
    QVERIFY(!request.exists());
}

// --- Requests tab ---

void RequestScreensTest::cardsLeaveOutSharesAndReadCreatorTimeAndCount()
{
    AppData data;
    // Five slots, which makes the "asked" number 5 for a request without a target list.
    data.groups = {Group{.id = "g", .name = "G", .ownerId = "me",
                         .members = {slot("a", "Anne", "me"), slot("b", "Bo"), slot("c", "Cato"), slot("d", "Dag"),
                                     slot("e", "Eli")}}};
    data.requests = {
        PhotoRequest{.id = "old", .groupId = "g", .title = "Gammel", .createdByMemberId = "gone",
                     .createdAt = at(5, 3, 14, 5)},
        PhotoRequest{.id = "new", .groupId = "g", .title = "Ny", .createdByMemberId = "a",
                     .createdAt = at(5, 4, 9, 0), .closed = true},
        PhotoRequest{.id = "shared", .groupId = "g", .title = "Delt", .createdByMemberId = "a",
                     .createdAt = at(5, 5), .targetMemberIds = QStringList{"a"}, .isShare = true},
    };
    // Both kinds of answer count: one with a photo and one with nothing to share give 2 of 5.
    data.responses = {RequestResponse("old", "a", ResponseType::photos, {}, {"x"}),
                      RequestResponse("old", "c", ResponseType::noPhotos)};
    load(data);

    RequestsTabController tab;
    tab.setGroupId("g");
    QStringList cards;
    for (const auto& card : tab.cards()) {
        const auto map = card.toMap();
        cards.append(map["title"].toString() + " | " + map["subtitle"].toString() + " | "
                     + map["answered"].toString() + "/" + map["asked"].toString());
    }
    // Newest first, and the share is left out. The creator "gone" has no slot in the group and is
    // shown as "?", and only the closed request has the extra word at the end.
    QCOMPARE(cards, QStringList({u"Ny | Anne · 4. mai 09:00 · Lukket | 0/5"_qs,
                                 u"Gammel | ? · 3. mai 14:05 | 2/5"_qs}));
    QVERIFY(tab.canShare());

    // The same snapshot again leaves the list alone; only shares: nothing to list.
    QSignalSpy cardsChanged(&tab, &RequestsTabController::cardsChanged);
    // The cards are the same as before, so no signal is sent and a view does not have to rebuild
    // its list.
    load(data);
    QCOMPARE(cardsChanged.size(), 0);
    data.requests = {data.requests[2]};
    load(data);
    // Now both cards disappear, and that is one change, not one for each card.
    QCOMPARE(cardsChanged.size(), 1);
    QVERIFY(tab.cards().isEmpty());
}

void RequestScreensTest::highlightOnlyForAnOpenPendingRequestAimedAtTheViewer_data()
{
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<bool>("shown");
    QTest::addRow("open, asked, pending") << "hytta" << "asked" << true;
    // The creator's own request counts too, since Kari is among those asked and has not answered.
    QTest::addRow("everyone asked, pending") << "hytta" << "own" << true;
    QTest::addRow("closed") << "hytta" << "ownShut" << false;
    QTest::addRow("already answered") << "hytta" << "answered" << false;
    QTest::addRow("not aimed at the viewer") << "hytta" << "others" << false;
    // The share is aimed at Kari and has no answer from her, so being a share is what rules it
    // out.
    QTest::addRow("a share") << "hytta" << "share" << false;
    // The request exists and would be highlighted in its own group, but this tab shows another
    // one.
    QTest::addRow("another group's request") << "fest" << "asked" << false;
    QTest::addRow("viewer has no slot") << "fest" << "festReq" << false;
    QTest::addRow("unknown") << "hytta" << "finnes-ikke" << false;
}

void RequestScreensTest::highlightOnlyForAnOpenPendingRequestAimedAtTheViewer()
{
    QFETCH(QString, groupId);
    QFETCH(QString, requestId);
    QFETCH(bool, shown);
    RequestsTabController tab;
    tab.setGroupId(groupId);
    tab.setHighlightRequestId(requestId);
    // An empty title means no highlight; there is no separate flag to read.
    QCOMPARE(!tab.highlightTitle().isEmpty(), shown);

    // Called in the hidden cases as well, where it must do nothing: the router then stays on "/"
    // and opens no answer screen for a request the viewer cannot answer.
    tab.answerHighlighted();
    QCOMPARE(m_router->stack().last().location, shown ? "/r/" + requestId + "/svar" : u"/"_qs);
}

// The controllers are tested without their views, so no GUI application is started.
QTEST_GUILESS_MAIN(RequestScreensTest)
#include "request_screens_test.moc"
