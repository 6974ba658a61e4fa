/*
 * Drives AppState through a FakeRepository whose live object stands in for the change feed, and
 * checks the resulting rows, the changed and liveEvents signals and the fake's call records. A
 * test loads the fixture, calls followLiveChanges(), and hands LiveChange values to deliver(),
 * which emits them and outlasts the batch window so the effects can be read at once. Tests about
 * overlap put a call's name in m_repository.holding to keep that call from finishing, act
 * meanwhile, then clear the set. Signal spies are created after the setup steps, so they count
 * only what the tested changes cause.
 */
#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "main/providers.h"
#include "models/errors.h"
#include "state/app_state.h"
#include "ui/shared/photo_viewer_controller.h"

#include <QSignalSpy>
#include <QTest>

using testsupport::wait;

// The store's side of live changes against the fake gateway and its fake feed: each change
// applied in place, one notification per batch, refreshes only after gaps, new files signed
// alone, and the events other members' changes make.
class AppStateLiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and again before each data row, so no row sees
    // state left by another.
    void init();

    void followingStartsTheFeedOnceAndRefreshesAfterEveryGap();
    void changesThatArriveTogetherNotifyOnce();
    void appliesEveryKindOfRowInPlace();
    void removalsTakeDependentRowsAlong();
    void signsNewIconsAndLeavesPhotosToTheScreens();
    void ownChangesComingBackChangeNothing();
    void answersFollowTheFeedsOrderNotTheirClocks();
    void rowsOfUnknownGroupsOrRequestsLeadToOneRefresh();
    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills the
    // table, and the test then runs once per row, reading the columns with QFETCH.
    void eventsAreForOtherMembersOnly_data();
    void eventsAreForOtherMembersOnly();
    void photoDetailsAppearInTheOpenViewer();
    void changesDuringAGapRefreshWaitForIt();
    void changesDuringAnyReadGoOnTopOfItsRows_data();
    void changesDuringAnyReadGoOnTopOfItsRows();
    void ownChangesDuringAReadAreNotTakenBack();
    void aNewerIconIsNeitherClearedNorReplaced_data();
    void aNewerIconIsNeitherClearedNorReplaced();

private:
    void load();
    // Feeds the changes, then lets the batch window pass.
    void deliver(const QList<LiveChange>& changes);

    // m_state works on this very object, which is why tests can change holding, urls or live after
    // init(). It is declared first so that it is destroyed after the state that uses it.
    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
};

namespace {

// Without a user the slot is free, which is how a member nobody has claimed looks. A later
// memberRow() for the same id with a user set is therefore a claim.
Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user)};
}

// The date is fixed and just the hour varies, so the order of two rows can be read from their
// arguments: at(9) is earlier than at(11), whatever day the tests run.
QDateTime at(int hour)
{
    return {QDate(2026, 5, 2), QTime(hour, 0)};
}

// "me" owns g1 (slot m1; Ola has m2, m3 is free) and has m5 in Ola's g2.
AppData fixture()
{
    // Expected results lean on these roles. r1 is my request in my group, answered by Ola with one
    // photo at 11; r2 is Ola's request in his group, where my slot m5 has answered that it has no
    // photos. So an answer to r1 can concern me as its asker, while a new request in g2 can
    // concern me as one of those asked.
    AppData data;
    data.groups = {
        Group{.id = "g1", .name = "Hytta", .ownerId = "me",
              .members = {slot("m1", "Kari", "me"), slot("m2", "Ola", "u2"), slot("m3", "Per")}},
        Group{.id = "g2", .name = "Tur", .ownerId = "u2", .members = {slot("m4", "Ola", "u2"), slot("m5", "Kari", "me")}},
    };
    data.requests = {
        PhotoRequest{.id = "r1", .groupId = "g1", .title = "Lørdag", .createdByMemberId = "m1", .createdAt = at(9)},
        PhotoRequest{.id = "r2", .groupId = "g2", .title = "Søndag", .createdByMemberId = "m4", .createdAt = at(10)},
    };
    data.responses = {
        RequestResponse("r1", "m2", ResponseType::photos, {}, {"g1/r1/m2/1-0-a.jpg"}, {}, std::nullopt, at(11)),
        RequestResponse("r2", "m5", ResponseType::noPhotos),
    };
    return data;
}

// Leaving targets unset asks the whole group, while a list asks just the slots in it. The row is
// stamped at 12, after both fixture requests, which are from 9 and 10.
LiveChange requestRow(const QString& id, const QString& group, const QString& by,
                      std::optional<QStringList> targets = std::nullopt, bool isShare = false)
{
    return LiveChange{.table = LiveChange::Table::requests,
                      .kind = LiveChange::Kind::inserted,
                      .id = id,
                      .request = PhotoRequest{.id = id, .groupId = group, .title = "Kvelden", .createdByMemberId = by,
                                              .createdAt = at(12), .targetMemberIds = std::move(targets),
                                              .isShare = isShare}};
}

// An answer has no id of its own here: the row's id is the request's, and memberId completes the
// key. The type follows from the paths, so an empty list makes a "no photos" answer. The default
// time of 13 is later than Ola's fixture answer at 11, and tests about clocks pass an earlier one.
LiveChange answerRow(const QString& request, const QString& member, const QStringList& paths,
                     std::optional<QDateTime> respondedAt = at(13), LiveChange::Kind kind = LiveChange::Kind::inserted)
{
    return LiveChange{.table = LiveChange::Table::responses,
                      .kind = kind,
                      .id = request,
                      .memberId = member,
                      .response = RequestResponse(request, member, paths.isEmpty() ? ResponseType::noPhotos
                                                                                    : ResponseType::photos,
                                                  {}, paths, {}, std::nullopt, respondedAt)};
}

LiveChange memberRow(const QString& group, Member member, LiveChange::Kind kind = LiveChange::Kind::updated)
{
    // The id is copied before member is moved into the row, because a moved-from string's content
    // can't be relied on.
    const QString id = member.id;
    return LiveChange{.table = LiveChange::Table::members, .kind = kind, .id = id, .groupId = group,
                      .member = std::move(member)};
}

SelectedPhoto picked(const QString& name)
{
    SelectedPhoto photo;
    photo.id = "desktop-" + name;
    photo.name = name;
    return photo;
}

// Carries no members, like other group rows from the feed, so applying it must leave g1's slots as
// they are.
LiveChange iconRow(const QString& path)
{
    return LiveChange{.table = LiveChange::Table::groups,
                      .kind = LiveChange::Kind::updated,
                      .id = "g1",
                      .group = Group{.id = "g1", .name = "Hytta", .ownerId = "me", .iconPath = path}};
}

// A removal carries keys and no row. memberId is needed for answers alone, since the request's id
// would not say whose answer went; for the other tables id is enough.
LiveChange removal(LiveChange::Table table, const QString& id, const QString& memberId = {})
{
    return LiveChange{.table = table, .kind = LiveChange::Kind::removed, .id = id, .memberId = memberId};
}

} // namespace

void AppStateLiveTest::init()
{
    // Assigning a new fake resets its counters, holds and recorded calls together, so tests can
    // compare against absolute numbers such as one loadAll after load(). The user, snapshot and
    // urls must be in place before a test calls load(), which reads them.
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_repository.snapshot = fixture();
    m_repository.urls = {{"g1/r1/m2/1-0-a.jpg", "https://signed/a"},
                         {"g1/r1/m2/2-0-b.jpg", "https://signed/b"},
                         {"g1/r1/m2/2-0-thumb.jpg", "https://signed/b-thumb"}};
    m_state = std::make_unique<AppState>(m_repository);
}

void AppStateLiveTest::load()
{
    wait(m_state->load());
    QVERIFY(m_state->loaded());
}

// The changes are emitted back to back with no event loop turn between them, so they fall into one
// batch. Calling this twice makes two batches, which tests use when each step must be applied
// separately.
void AppStateLiveTest::deliver(const QList<LiveChange>& changes)
{
    for (const auto& change : changes) {
        Q_EMIT m_repository.live->received(change);
    }
    // The 50 ms on top of the window leaves room for the batch timer to fire and the rows to be
    // applied before the caller checks them.
    QTest::qWait(int(AppState::liveBatchWindow.count()) + 50);
}

void AppStateLiveTest::followingStartsTheFeedOnceAndRefreshesAfterEveryGap()
{
    load();
    m_state->followLiveChanges();
    m_state->followLiveChanges();
    // The second followLiveChanges() must find the feed already running. A second start would show
    // here as 2.
    QCOMPARE(m_repository.live->starts, 1);
    const int loads = m_repository.loadAllCalls;

    QSignalSpy changed(m_state.get(), &AppState::changed);
    Q_EMIT m_repository.live->resumed();
    QTRY_COMPARE(m_repository.loadAllCalls, loads + 1);
    QTRY_COMPARE(changed.size(), 1);

    // Gaps reported while a refresh runs make one more refresh, not one each.
    m_repository.holding.insert("loadAll");
    // With loadAll held, the first signal starts a refresh that can't finish, and the other two
    // arrive during it and share a single follow-up. Counting from loads: one refresh for the
    // earlier gap, one held, one follow-up, which gives loads + 3 rather than loads + 4.
    Q_EMIT m_repository.live->resumed();
    Q_EMIT m_repository.live->resumed();
    Q_EMIT m_repository.live->resumed();
    QTest::qWait(50);
    m_repository.holding.clear();
    // A fixed wait instead of QTRY_COMPARE, because the check is also that no further refresh
    // comes. QTRY_COMPARE would pass as soon as the number was reached and miss a later extra one.
    QTest::qWait(200);
    QCOMPARE(m_repository.loadAllCalls, loads + 3);
}

void AppStateLiveTest::changesThatArriveTogetherNotifyOnce()
{
    load();
    m_state->followLiveChanges();
    QSignalSpy changed(m_state.get(), &AppState::changed);
    QSignalSpy events(m_state.get(), &AppState::liveEvents);
    // Four rows make three events: r7 and r8 each ask me, and Per's claim joins my group. The
    // answer from m3 has no photos and is not worth an event, though its row is still applied.
    deliver({requestRow("r7", "g2", "m4"), requestRow("r8", "g2", "m4"), answerRow("r1", "m3", {}),
             memberRow("g1", slot("m3", "Per", "u3"))});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().first().value<QList<LiveEvent>>().size(), 3);

    // A removal changes rows, so changed goes to 2, but it tells the user nothing: liveEvents is
    // not emitted with an empty list, and its count stays at 1.
    deliver({removal(LiveChange::Table::requests, "r8")});
    QCOMPARE(changed.size(), 2);
    QCOMPARE(events.size(), 1);
    QCOMPARE(m_repository.loadAllCalls, 1);
}

void AppStateLiveTest::appliesEveryKindOfRowInPlace()
{
    load();
    m_state->followLiveChanges();
    PhotoRequest closed = m_state->requestById("r1");
    closed.closed = true;
    // The order inside the batch matters: m9 is inserted before the invitation that names it, and
    // r7 before the answer to it. A row that comes ahead of the one it depends on would count as
    // unknown and lead to a refresh, which the loadAllCalls check below would catch.
    deliver({
        memberRow("g1", slot("m3", "Per", "u3")),
        memberRow("g1", slot("m9", "Nils"), LiveChange::Kind::inserted),
        LiveChange{.table = LiveChange::Table::groups, .kind = LiveChange::Kind::updated, .id = "g2",
                   .group = Group{.id = "g2", .name = "Turen", .ownerId = "u2"}},
        LiveChange{.table = LiveChange::Table::requests, .kind = LiveChange::Kind::updated, .id = "r1",
                   .request = closed},
        requestRow("r7", "g1", "m2"),
        answerRow("r7", "m2", {"g1/r7/m2/1-0-x.jpg"}),
        LiveChange{.table = LiveChange::Table::photoMeta, .kind = LiveChange::Kind::inserted,
                   .id = "g1/r1/m2/1-0-a.jpg", .meta = PhotoMeta{.place = "Hafjell"}},
        LiveChange{.table = LiveChange::Table::invitations, .kind = LiveChange::Kind::inserted, .id = "i1",
                   .memberId = "m9", .inviteStatus = "pending"},
    });
    const Group g1 = m_state->groupById("g1");
    QCOMPARE(g1.memberById(u"m3")->claimedByUserId, std::optional<QString>("u3"));
    QCOMPARE(g1.memberById(u"m9")->name, QStringLiteral("Nils"));
    QCOMPARE(g1.memberById(u"m9")->inviteStatus, std::optional<QString>("pending"));
    QCOMPARE(g1.members.size(), 4);
    // The group's row comes without slots; the slots stay.
    QCOMPARE(m_state->groupById("g2").name, QStringLiteral("Turen"));
    QCOMPARE(m_state->groupById("g2").members.size(), 2);
    QVERIFY(m_state->requestById("r1").closed);
    QCOMPARE(m_state->requestsForGroup("g1").size(), 2);
    QCOMPARE(m_state->photosForRequest("r7").size(), 1);
    QCOMPARE(m_state->photoMeta().value("g1/r1/m2/1-0-a.jpg").place, std::optional<QString>("Hafjell"));
    QCOMPARE(m_repository.loadAllCalls, 1);

    // A revoked invitation no longer shows on its slot.
    deliver({LiveChange{.table = LiveChange::Table::invitations, .kind = LiveChange::Kind::updated, .id = "i1",
                        .memberId = "m9", .inviteStatus = "revoked"}});
    // The slot's status is emptied rather than set to "revoked", so code that shows it needs only
    // to ask whether there is a value.
    QCOMPARE(m_state->groupById("g1").memberById(u"m9")->inviteStatus, std::nullopt);
}

void AppStateLiveTest::removalsTakeDependentRowsAlong()
{
    load();
    m_state->followLiveChanges();
    // Each step removes something one level further up: an answer takes its photos, a slot takes
    // its answer, and a group takes its requests. The neighbouring rows are checked too, so a
    // removal that matches too widely fails as well.
    deliver({removal(LiveChange::Table::responses, "r1", "m2")});
    QVERIFY(m_state->photosForRequest("r1").isEmpty());
    QCOMPARE(m_state->responseFor("r2", "m5")->type, ResponseType::noPhotos);

    deliver({removal(LiveChange::Table::members, "m5")});
    QVERIFY(!m_state->responseFor("r2", "m5"));
    QCOMPARE(m_state->groupById("g2").members.size(), 1);

    deliver({removal(LiveChange::Table::groups, "g2")});
    QCOMPARE(m_state->data().groups.size(), 1);
    QVERIFY_THROWS_EXCEPTION(NotFoundError, m_state->requestById("r2"));

    // The second removal names a photo that has no details stored. It must pass as a no-op and not
    // be taken for a sign of missing rows, which would cost a refresh.
    deliver({removal(LiveChange::Table::requests, "r1"),
             removal(LiveChange::Table::photoMeta, "nothing/there.jpg")});
    QVERIFY(m_state->data().requests.isEmpty());
    QCOMPARE(m_repository.loadAllCalls, 1);
}

void AppStateLiveTest::signsNewIconsAndLeavesPhotosToTheScreens()
{
    load();
    m_state->followLiveChanges();
    m_repository.urls.insert("g2/icon.jpg", "https://signed/icon");
    const qsizetype batches = m_repository.signedBatches.size();
    // Ola adds a second item to his answer: a screen signs it when it shows it, not the feed.
    LiveChange more = answerRow("r1", "m2", {"g1/r1/m2/1-0-a.jpg", "g1/r1/m2/2-0-b.jpg"}, at(14),
                                LiveChange::Kind::updated);
    // thumbPaths runs parallel to storagePaths, one entry per photo in the same order, so this
    // list must have two entries as well.
    more.response->thumbPaths = QStringList{"", "g1/r1/m2/2-0-thumb.jpg"};
    deliver({more});
    QCOMPARE(m_state->photosForRequest("r1").size(), 2);
    QCOMPARE(m_repository.signedBatches.size(), batches);

    // A group's new icon is signed before its row goes in, as the load signs the home's icons.
    Group renamed = m_state->groupById("g2");
    renamed.iconPath = QStringLiteral("g2/icon.jpg");
    // The batch is looked at as a whole below: one signing call holding just this path, so neither
    // photos nor other icons are signed along with it.
    deliver({LiveChange{.table = LiveChange::Table::groups, .kind = LiveChange::Kind::updated, .id = "g2",
                        .group = renamed}});
    QCOMPARE(m_repository.signedBatches.size(), batches + 1);
    QCOMPARE(m_repository.signedBatches.constLast(), QStringList{"g2/icon.jpg"});
    QCOMPARE(m_state->groupIconUrl("g2").value_or(QString()), QStringLiteral("https://signed/icon"));

    // The same icon again signs nothing.
    deliver({LiveChange{.table = LiveChange::Table::groups, .kind = LiveChange::Kind::updated, .id = "g2",
                        .group = renamed}});
    QCOMPARE(m_repository.signedBatches.size(), batches + 1);
}

void AppStateLiveTest::ownChangesComingBackChangeNothing()
{
    load();
    m_state->followLiveChanges();
    // Both writes go through the store, which puts their rows in place itself. The feed then
    // announces the same rows, and the spies created below must see neither a change nor an event.
    // The final count of 2 is r1 plus this request, so the echo did not add it a second time.
    const PhotoRequest mine = wait(m_state->createRequest("g1", std::nullopt, "Fra i går"));
    wait(m_state->submitNoPhotos(m_state->requestById("r2")));
    const RequestResponse myAnswer = *m_state->responseFor("r2", "m5");

    QSignalSpy changed(m_state.get(), &AppState::changed);
    QSignalSpy events(m_state.get(), &AppState::liveEvents);
    deliver({LiveChange{.table = LiveChange::Table::requests, .kind = LiveChange::Kind::inserted, .id = mine.id,
                        .request = mine},
             LiveChange{.table = LiveChange::Table::responses, .kind = LiveChange::Kind::updated, .id = "r2",
                        .memberId = "m5", .response = myAnswer}});
    QCOMPARE(changed.size(), 0);
    QCOMPARE(events.size(), 0);
    QCOMPARE(m_state->requestsForGroup("g1").size(), 2);
}

void AppStateLiveTest::answersFollowTheFeedsOrderNotTheirClocks()
{
    load();
    m_state->followLiveChanges();
    // Ola replaces his answer from a computer whose clock is behind (or in the autumn's
    // repeated hour): the replacement is what the server holds, and what everyone sees.
    deliver({answerRow("r1", "m2", {"g1/r1/m2/3-0-new.jpg"}, at(9), LiveChange::Kind::updated)});
    QCOMPARE(m_state->responseFor("r1", "m2")->storagePaths, QStringList{"g1/r1/m2/3-0-new.jpg"});
    deliver({answerRow("r1", "m2", {"g1/r1/m2/4-0-newer.jpg"}, at(8), LiveChange::Kind::updated)});
    QCOMPARE(m_state->responseFor("r1", "m2")->storagePaths, QStringList{"g1/r1/m2/4-0-newer.jpg"});

    // This app's own quick answers, announced after the last is in place, do not put an
    // earlier one back: nothing to share, then a photo; withdrawn, then answered again.
    const auto mine = [this] {
        return m_state->responseFor("r2", "m5");
    };
    wait(m_state->submitNoPhotos(m_state->requestById("r2")));
    const RequestResponse nothing = *mine();
    wait(m_state->submitPhotos(m_state->requestById("r2"), {picked("a.jpg")}, {}));
    const RequestResponse photo = *mine();
    wait(m_state->withdrawResponse(m_state->requestById("r2")));
    wait(m_state->submitPhotos(m_state->requestById("r2"), {picked("b.jpg")}, {}));
    const RequestResponse last = *mine();
    const auto echo = [](const RequestResponse& answer) {
        return LiveChange{.table = LiveChange::Table::responses,
                          .kind = LiveChange::Kind::updated,
                          .id = "r2",
                          .memberId = "m5",
                          .response = answer};
    };
    QSignalSpy changed(m_state.get(), &AppState::changed);
    // Four own writes are still unannounced: nothing, photo, withdrawal, last. Each echo comes in
    // its own batch, so each would be visible if applied; the removal, for instance, would leave
    // no answer at all. The last one must stay in place throughout, with no changed signal.
    for (const auto& change : {echo(nothing), echo(photo), removal(LiveChange::Table::responses, "r2", "m5")}) {
        deliver({change});
        QCOMPARE(mine()->storagePaths, last.storagePaths);
    }
    deliver({echo(last)});
    QCOMPARE(mine()->storagePaths, last.storagePaths);
    QCOMPARE(changed.size(), 0);

    // Announced, they hold nothing back: the user's next answer from another computer counts.
    deliver({echo(nothing)});
    QCOMPARE(mine()->type, ResponseType::noPhotos);
}

void AppStateLiveTest::rowsOfUnknownGroupsOrRequestsLeadToOneRefresh()
{
    load();
    m_state->followLiveChanges();
    // Three rows in one batch point at things the store does not hold: a request in an unknown
    // group, an answer to an unknown request, and a new group. Together they ask for one refresh,
    // so loadAllCalls goes from 1 to 2, and the wait after it gives a surplus refresh time to
    // show.
    deliver({requestRow("r9", "g-new", "m7"), answerRow("r-unknown", "m2", {"x.jpg"}),
             LiveChange{.table = LiveChange::Table::groups, .kind = LiveChange::Kind::inserted, .id = "g-new",
                        .group = Group{.id = "g-new", .name = "Ny", .ownerId = "u7"}}});
    QTRY_COMPARE(m_repository.loadAllCalls, 2);
    QTest::qWait(100);
    QCOMPARE(m_repository.loadAllCalls, 2);
}

void AppStateLiveTest::eventsAreForOtherMembersOnly_data()
{
    // Events are compared whole, so a field left out of an expected event must have its default
    // value in the real one. An empty expected list means that no event may come.
    QTest::addColumn<QList<LiveChange>>("changes");
    QTest::addColumn<QList<LiveEvent>>("expected");

    using Kind = LiveEvent::Kind;
    QTest::addRow("a request asking everyone, by Ola")
        << QList<LiveChange>{requestRow("r7", "g2", "m4")}
        << QList<LiveEvent>{{.kind = Kind::requestForMe, .groupId = "g2", .groupName = "Tur", .requestId = "r7",
                             .requestTitle = "Kvelden"}};
    QTest::addRow("a request asking my slot")
        << QList<LiveChange>{requestRow("r7", "g2", "m4", QStringList{"m5"})}
        << QList<LiveEvent>{{.kind = Kind::requestForMe, .groupId = "g2", .groupName = "Tur", .requestId = "r7",
                             .requestTitle = "Kvelden"}};
    QTest::addRow("a request asking someone else") << QList<LiveChange>{requestRow("r7", "g2", "m4", QStringList{"m4"})}
                                                   << QList<LiveEvent>{};
    QTest::addRow("a share") << QList<LiveChange>{requestRow("r7", "g2", "m4", std::nullopt, true)}
                             << QList<LiveEvent>{};
    QTest::addRow("my own request from elsewhere") << QList<LiveChange>{requestRow("r7", "g1", "m1")}
                                                   << QList<LiveEvent>{};
    QTest::addRow("Per answers my request with two items")
        << QList<LiveChange>{answerRow("r1", "m3", {"g1/r1/m3/1-0-a.jpg", "g1/r1/m3/1-1-b.jpg"})}
        << QList<LiveEvent>{{.kind = Kind::answerToMyRequest, .groupId = "g1", .groupName = "Hytta",
                             .requestId = "r1", .requestTitle = "Lørdag", .memberName = "Per", .count = 2}};
    // count is what was added, not what the answer holds: the new row has two paths, the fixture's
    // answer already had the first, so 2 - 1 = 1. In the row above, Per had no answer before and
    // both of his items count.
    QTest::addRow("Ola adds one item to his answer")
        << QList<LiveChange>{answerRow("r1", "m2", {"g1/r1/m2/1-0-a.jpg", "g1/r1/m2/2-0-b.jpg"}, at(14),
                                       LiveChange::Kind::updated)}
        << QList<LiveEvent>{{.kind = Kind::answerToMyRequest, .groupId = "g1", .groupName = "Hytta",
                             .requestId = "r1", .requestTitle = "Lørdag", .memberName = "Ola", .count = 1}};
    QTest::addRow("nothing to share") << QList<LiveChange>{answerRow("r1", "m3", {})} << QList<LiveEvent>{};
    QTest::addRow("an answer to someone else's request")
        << QList<LiveChange>{answerRow("r2", "m4", {"g2/r2/m4/1-0-a.jpg"})} << QList<LiveEvent>{};
    QTest::addRow("Per claims his slot in my group")
        << QList<LiveChange>{memberRow("g1", slot("m3", "Per", "u3"))}
        << QList<LiveEvent>{{.kind = Kind::joinedMyGroup, .groupId = "g1", .groupName = "Hytta", .memberName = "Per"}};
    // Two ways a claimed slot can arrive, as an update and as an insertion. Ownership of the group
    // decides, and g2 is Ola's, so neither makes an event.
    QTest::addRow("a claim in a group I do not own")
        << QList<LiveChange>{memberRow("g2", slot("m4", "Ola", "u2")), memberRow("g2", slot("m6", "Ny", "u6"),
                                                                                  LiveChange::Kind::inserted)}
        << QList<LiveEvent>{};
    QTest::addRow("a slot renamed") << QList<LiveChange>{memberRow("g1", slot("m2", "Ola N.", "u2"))}
                                    << QList<LiveEvent>{};
}

void AppStateLiveTest::eventsAreForOtherMembersOnly()
{
    QFETCH(QList<LiveChange>, changes);
    QFETCH(QList<LiveEvent>, expected);
    load();
    m_state->followLiveChanges();
    QSignalSpy events(m_state.get(), &AppState::liveEvents);
    deliver(changes);
    // With no emission there is no first() to read, so that case is turned into an empty list
    // before comparing. deliver() makes one batch, so the first emission holds its events.
    QCOMPARE(events.isEmpty() ? QList<LiveEvent>() : events.first().first().value<QList<LiveEvent>>(), expected);
}

void AppStateLiveTest::photoDetailsAppearInTheOpenViewer()
{
    load();
    m_state->followLiveChanges();
    // The viewer is created without being given a state, so the state has to be provided before
    // the viewer is constructed.
    provide(m_state.get());
    PhotoViewerController viewer;
    viewer.setExtra(QVariantList{"g1/r1/m2/1-0-a.jpg", "Hytta", "g1"});
    // Reads the second detail row, the time the photo was taken, anew on every call. value()
    // yields an empty result when the row is missing, so the comparison fails instead of the test
    // crashing.
    const auto taken = [&viewer] { return viewer.metaRows().value(1).toMap().value("value").toString(); };
    QCOMPARE(taken(), QStringLiteral("Ukjent"));
    QSignalSpy viewerChanged(&viewer, &PhotoViewerController::changed);
    deliver({LiveChange{.table = LiveChange::Table::photoMeta, .kind = LiveChange::Kind::inserted,
                        .id = "g1/r1/m2/1-0-a.jpg",
                        .meta = PhotoMeta{.takenAt = QDateTime(QDate(2026, 5, 2), QTime(18, 30))}}});
    QVERIFY(!viewerChanged.isEmpty());
    QCOMPARE(taken(), QStringLiteral("2. mai 2026, 18:30"));
    // Withdraws the pointer, because the next init() destroys this state while the provided
    // pointer would live on.
    provide<AppState>(nullptr);
}

void AppStateLiveTest::changesDuringAGapRefreshWaitForIt()
{
    load();
    m_state->followLiveChanges();
    m_repository.holding.insert("loadAll");
    Q_EMIT m_repository.live->resumed();
    QTest::qWait(20);
    // The refresh read the snapshot before Per's claim; the claim lands after it.
    deliver({memberRow("g1", slot("m3", "Per", "u3"))});
    // deliver() has already waited out the batch window, so the claim is absent because of the
    // held refresh and not because its batch is still pending.
    QCOMPARE(m_state->groupById("g1").memberById(u"m3")->claimedByUserId, std::nullopt);
    m_repository.holding.clear();
    QTRY_COMPARE(m_state->groupById("g1").memberById(u"m3")->claimedByUserId, std::optional<QString>("u3"));
}

void AppStateLiveTest::changesDuringAnyReadGoOnTopOfItsRows_data()
{
    QTest::addColumn<QString>("read");
    QTest::addRow("F5") << "refresh";
    QTest::addRow("a claim's refresh") << "claim";
    QTest::addRow("an invitation's refresh") << "invite";
    QTest::addRow("the load behind the kept rows") << "load";
}

void AppStateLiveTest::changesDuringAnyReadGoOnTopOfItsRows()
{
    QFETCH(QString, read);
    load();
    m_state->followLiveChanges();
    m_repository.holding.insert("loadAll");
    // The lambda captures nothing on purpose: it is a temporary that is gone after this statement,
    // while its coroutine is still suspended in the held read. Parameters live in the coroutine's
    // frame, so how is taken by value, and state refers to an object that outlives the read. The
    // task starts running at the call, without being awaited.
    const auto reading = [](AppState& state, QString how) -> QCoro::Task<> {
        if (how == "refresh") {
            co_await state.refresh();
        } else if (how == "claim") {
            co_await state.claimMember("g1", "m3");
        } else if (how == "invite") {
            co_await state.sendInvite("m3", QStringLiteral("per@example.com"));
        } else {
            co_await state.load();
        }
    }(*m_state, read);
    // Gives the chosen path time to reach loadAll. Claiming and inviting do their own call first
    // and read the rows afterwards.
    QTest::qWait(30);
    // The read has begun; the closing, the new answer and a photo's details come meanwhile.
    PhotoRequest closed = m_state->requestById("r1");
    closed.closed = true;
    QSignalSpy events(m_state.get(), &AppState::liveEvents);
    deliver(
        {LiveChange{
             .table = LiveChange::Table::requests, .kind = LiveChange::Kind::updated, .id = "r1", .request = closed},
         answerRow("r1", "m3", {"g1/r1/m3/1-0-c.jpg"}),
         LiveChange{.table = LiveChange::Table::photoMeta,
                    .kind = LiveChange::Kind::inserted,
                    .id = "g1/r1/m2/1-0-a.jpg",
                    .meta = PhotoMeta{.place = "Hafjell"}}});
    m_repository.holding.clear();
    QTRY_COMPARE(m_repository.loadAllCalls, 2);
    QTest::qWait(50);
    QVERIFY(m_state->requestById("r1").closed);
    QCOMPARE(m_state->statusFor("r1", "m3"), ResponseType::photos);
    QCOMPARE(m_state->photoMeta().value("g1/r1/m2/1-0-a.jpg").place, std::optional<QString>("Hafjell"));
    // Per's answer to my request is told once, like any other.
    QCOMPARE(events.size(), 1);
    // One loadAll from load() and one from the read under test. The changes that came meanwhile
    // are laid over its rows and do not ask for another read.
    QCOMPARE(m_repository.loadAllCalls, 2);
}

void AppStateLiveTest::ownChangesDuringAReadAreNotTakenBack()
{
    load();
    m_state->followLiveChanges();
    // A gap's refresh reads the rows before this app stores its answer and a new request;
    // the answer's own update is in place before the refresh ends.
    m_repository.holding.insert("loadAll");
    Q_EMIT m_repository.live->resumed();
    QTest::qWait(30);
    // The fake's snapshot never gets these three writes, so the held refresh returns r2 without
    // photos, r1 open and no new request. The checks after it pass only if the store puts its own
    // changes back on top of those rows.
    wait(m_state->submitPhotos(m_state->requestById("r2"), {picked("a.jpg")}, {}));
    const PhotoRequest asked = wait(m_state->createRequest("g1", std::nullopt, "Fra i går"));
    wait(m_state->setRequestClosed(m_state->requestById("r1"), true));
    QCOMPARE(m_state->statusFor("r2", "m5"), ResponseType::photos);
    m_repository.holding.clear();
    QTRY_COMPARE(m_repository.loadAllCalls, 2);
    QTest::qWait(50);
    QCOMPARE(m_state->statusFor("r2", "m5"), ResponseType::photos);
    QCOMPARE(m_state->requestById(asked.id).title, "Fra i går");
    QVERIFY(m_state->requestById("r1").closed);

    // The next read, begun after them, brings what the server holds (this fake keeps no
    // writes).
    wait(m_state->refresh());
    QCOMPARE(m_state->statusFor("r2", "m5"), ResponseType::noPhotos);
    QVERIFY_THROWS_EXCEPTION(NotFoundError, m_state->requestById(asked.id));
}

void AppStateLiveTest::aNewerIconIsNeitherClearedNorReplaced_data()
{
    QTest::addColumn<bool>("clearing");
    QTest::addRow("a removed file's icon cleared") << true;
    QTest::addRow("the first answer's icon set") << false;
}

void AppStateLiveTest::aNewerIconIsNeitherClearedNorReplaced()
{
    QFETCH(bool, clearing);
    load();
    m_state->followLiveChanges();
    const PhotoRequest request = m_state->requestById("r1");
    if (clearing) {
        // My answer's photo is the icon; withdrawing the answer clears it.
        wait(m_state->submitPhotos(request, {picked("a.jpg")}, {}));
        QCOMPARE(m_state->groupById("g1").iconPath, std::optional<QString>("g1/r1/m1/S-0-a.jpg"));
    }
    m_repository.holding.insert("setGroupIcon");
    auto working =
        clearing ? m_state->withdrawResponse(request) : m_state->submitPhotos(request, {picked("a.jpg")}, {});
    // Waits until the icon call under test is under way. When clearing, the submission above has
    // already recorded a call with a path, so a non-empty list is not enough: the last call must
    // have no value. When setting, it must have one.
    QTRY_VERIFY(!m_repository.iconCalls.isEmpty() && m_repository.iconCalls.last().second.has_value() != clearing);
    // Ola makes his photo the icon while the call is under way.
    deliver({iconRow("g1/r1/m2/1-0-a.jpg")});
    QCOMPARE(m_state->groupById("g1").iconPath, std::optional<QString>("g1/r1/m2/1-0-a.jpg"));
    m_repository.holding.clear();
    // The held call now finishes, and the code after it runs with Ola's icon in place. It must
    // compare with the current icon before touching it. The task is moved because it can't be
    // copied.
    wait(std::move(working));
    QCOMPARE(m_state->groupById("g1").iconPath, std::optional<QString>("g1/r1/m2/1-0-a.jpg"));
}

// Provides a main() with a QCoreApplication, which brings the event loop that timers and
// coroutines need, without requiring a display. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AppStateLiveTest)
#include "app_state_live_test.moc"
