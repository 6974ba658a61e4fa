/*
 * Qt Test cases that drive the app's state object against a fake repository whose fields set the
 * rows, the signed addresses, the failures and the delays. A load or refresh brings rows into the
 * state, and the queries are then checked against small hand-made data or against slower
 * definitions of the same answers. The later cases add a snapshot file: one state writes it after
 * a load, and another state on the same repository starts from it. Coroutines are awaited with
 * QCoro::waitFor, while work that finishes behind them is polled with QTRY macros or a short wait.
 * The repository is shared by reference, so changing its fields between two calls changes what the
 * next call meets.
 */
#include "../support/fake_repository.h"
#include "models/errors.h"
#include "state/app_state.h"
#include "state/kept_snapshot.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class AppStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function, and again before each row of a data-driven one.
    void init();
    void groupListsFollowOwnershipAndSlots();
    void requestListsAreNewestFirst();
    void responseCountsAndStatus();
    void photosCarryTheirSignedAddressesWithThumbnailFallback();
    void photosForGroupFollowRequestOrder();
    void identityQueries();
    void unknownIdsAreNotFound();
    void loadSignsOnlyTheGroupIcons();
    void addressesAreSignedInBatchesOnceAndAgainBeforeTheyLapse();
    void firstLoadWithoutNetworkRecordsErrorAndNotifiesOnce();
    void laterFailedLoadKeepsLoaded();
    void refreshWithoutNetworkKeepsEverythingSilently();
    void metadataFailureKeepsPreviousMetadata();
    void largeSnapshotQueriesMatchTheirPlainDefinitions();
    void queriesFollowEveryChangeOfTheAnswers();
    void keptSnapshotIsShownAtOnceAndReplacedInPlace();
    // Qt Test finds the rows for a test by the `_data` suffix, so the two names have to change
    // together.
    void keptSnapshotThatIsNotTheUsersIsRemovedUnseen_data();
    void keptSnapshotThatIsNotTheUsersIsRemovedUnseen();
    void signingOutAndDeletingTheAccountRemoveTheKeptSnapshot();
    void anEndedOrSwitchedIdentityShowsAndKeepsNothingOfTheOld_data();
    void anEndedOrSwitchedIdentityShowsAndKeepsNothingOfTheOld();
    void aFailedLoadBehindTheKeptSnapshotSaysSoAndKeepsNothing();
    void iconAddressesAreSignedAgainBeforeTheyLapse();
    void aSessionTheServerRefusesEndsHereAndTheAppStartsOver_data();
    void aSessionTheServerRefusesEndsHereAndTheAppStartsOver();

private:
    // Kept out of the private slots, because Qt Test would run it there as a test of its own.
    void loadFixture();

    // Declared before the state that refers to it: members are destroyed in reverse order, so the
    // state goes first.
    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
};

namespace {

// Local time, at ten o'clock unless another hour is given.
QDateTime may(int day, int hour = 10)
{
    return {QDate(2026, 5, day), QTime(hour, 0)};
}

// Without a user the slot is unclaimed, which the invitation and ownership queries tell apart from
// a claimed one.
Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user)};
}

// The signed-in user is "me".
AppData fixture()
{
    AppData data;
    // The order counts. g2 comes first with a nameless slot of "me", so a search for the claimed
    // name has to go past it to reach "Kari" in g1, and the icon paths are expected in one batch
    // in this same order.
    data.groups = {
        Group{.id = "g2", .name = "Tur", .ownerId = "u2",
              .members = {slot("m4", "Ola", "u2"), slot("m5", "", "me")},
              .iconPath = "g2/unsigned-icon.jpg"},
        Group{.id = "g1", .name = "Hytta", .ownerId = "me",
              .members = {slot("m1", "Kari", "me"), slot("m2", "Ola", "u2"), slot("m3", "Per")},
              .iconPath = "g1/r1/m2/1-0-thumb.jpg"},
        Group{.id = "g3", .name = "Fest", .ownerId = "u3", .members = {slot("m6", "Kari")}},
        Group{.id = "g4", .name = "Uten plass", .ownerId = "me", .members = {slot("m7", "Ola", "u2")}},
    };
    // Created on days 1, 3, 2 and 4, so sorting has work to do. The target list has three cases:
    // absent in r1, which asks every slot of the group; one slot in r2; and empty in r4, which
    // asks nobody.
    data.requests = {
        PhotoRequest{.id = "r1", .groupId = "g1", .title = "Alle", .createdByMemberId = "m1", .createdAt = may(1)},
        PhotoRequest{.id = "r2", .groupId = "g1", .title = "Ola", .createdByMemberId = "m1", .createdAt = may(3),
                     .targetMemberIds = QStringList{"m2"}, .closed = true},
        PhotoRequest{.id = "r3", .groupId = "g1", .title = "Delt", .createdByMemberId = "m1", .createdAt = may(2),
                     .isShare = true},
        PhotoRequest{.id = "r4", .groupId = "g2", .title = "Tur", .createdByMemberId = "m4", .createdAt = may(4),
                     .targetMemberIds = QStringList{}},
    };
    // The first answer has three files but two thumbnail entries, the second of them empty, so one
    // answer covers a real thumbnail, an empty path and a missing entry.
    data.responses = {
        RequestResponse("r1", "m2", ResponseType::photos, {"a", "b", "c"},
                        {"g1/r1/m2/1-0-a.jpg", "g1/r1/m2/1-1-b.jpg", "g1/r1/m2/1-2-c.jpg"},
                        {"g1/r1/m2/1-0-thumb.jpg", ""}),
        RequestResponse("r1", "m3", ResponseType::pending),
        RequestResponse("r3", "m1", ResponseType::photos, {}, {"g1/r3/m1/2-0-s.jpg"}, {"g1/r3/m1/2-0-thumb.jpg"}),
        RequestResponse("r1", "m1", ResponseType::noPhotos),
    };
    return data;
}

} // namespace

void AppStateTest::init()
{
    // Qt Test runs all test functions on one object, so flags, delays and recorded calls of the
    // previous test would carry over without a new fake.
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_repository.snapshot = fixture();
    // The paths left out matter as much as those listed: g2's icon, the third file of r1 and the
    // share's thumbnail cannot be signed, and several tests count on that.
    m_repository.urls = {
        {"g1/r1/m2/1-0-a.jpg", "https://signed/a"},
        {"g1/r1/m2/1-0-thumb.jpg", "https://signed/thumb-a"},
        {"g1/r1/m2/1-1-b.jpg", "https://signed/b"},
        {"g1/r3/m1/2-0-s.jpg", "https://signed/s"},
    };
    m_repository.meta = {{"g1/r1/m2/1-0-a.jpg", PhotoMeta{.place = "Lillehammer"}}};
    // A new state also drops the addresses and answers the previous one had worked out.
    m_state = std::make_unique<AppState>(m_repository);
}

// A failed check in here marks the test as failed but returns from this helper alone; the calling
// test carries on with its next line.
void AppStateTest::loadFixture()
{
    QCoro::waitFor(m_state->load());
    QVERIFY(m_state->loaded());
}

void AppStateTest::groupListsFollowOwnershipAndSlots()
{
    loadFixture();
    const auto ids = [](const QList<Group>& groups) {
        QStringList list;
        for (const auto& g : groups) {
            list.append(g.id);
        }
        return list;
    };
    // g1 is owned with a claimed slot, g4 owned without one: both only under owned.
    QCOMPARE(ids(m_state->ownedGroups()), (QStringList{"g1", "g4"}));
    // "me" holds slot m5 in g2 and does not own the group.
    QCOMPARE(ids(m_state->memberGroups()), QStringList{"g2"});
    // g3 belongs to u3 and its one slot is unclaimed, so it is neither owned nor joined.
    QCOMPARE(ids(m_state->pendingInvites()), QStringList{"g3"});
}

void AppStateTest::requestListsAreNewestFirst()
{
    loadFixture();
    const auto ids = [](const QList<PhotoRequest>& requests) {
        QStringList list;
        for (const auto& r : requests) {
            list.append(r.id);
        }
        return list;
    };
    // Created on the 3rd, 2nd and 1st of May.
    QCOMPARE(ids(m_state->requestsForGroup("g1")), (QStringList{"r2", "r3", "r1"}));
    // r2 is closed and r3 is a share, which leaves r1.
    QCOMPARE(ids(m_state->openRequestsFor("g1")), QStringList{"r1"});
    // An unknown group gives an empty list here, whereas groupById throws for one.
    QVERIFY(m_state->requestsForGroup("no-such-group").isEmpty());
}

void AppStateTest::responseCountsAndStatus()
{
    loadFixture();
    // Every slot is asked; a stored "pending" row is not an answer.
    QCOMPARE(m_state->responseCounts(m_state->requestById("r1")), (ResponseCounts{.answered = 2, .asked = 3}));
    // r2 asks m2 alone, who has no row: 0 of 1.
    QCOMPARE(m_state->responseCounts(m_state->requestById("r2")), (ResponseCounts{.answered = 0, .asked = 1}));
    // An empty target list asks nobody, so the count is 0 of 0 and not the whole group.
    QCOMPARE(m_state->responseCounts(m_state->requestById("r4")), (ResponseCounts{.answered = 0, .asked = 0}));
    // Requests of different groups at once, one of them twice.
    QCOMPARE(m_state->responseCounts(QList{m_state->requestById("r4"), m_state->requestById("r1"),
                                           m_state->requestById("r2"), m_state->requestById("r1")}),
             (QList<ResponseCounts>{{.answered = 0, .asked = 0}, {.answered = 2, .asked = 3},
                                    {.answered = 0, .asked = 1}, {.answered = 2, .asked = 3}}));
    // Saying that there are no photos is an answer too; together with m2's files it makes the 2 in
    // 2 of 3.
    QCOMPARE(m_state->statusFor("r1", "m1"), ResponseType::noPhotos);
    QCOMPARE(m_state->statusFor("r1", "m3"), ResponseType::pending);
    // A slot without any row has the same status as m3 with its stored pending row; responseFor is
    // what shows that nothing is stored.
    QCOMPARE(m_state->statusFor("r2", "m2"), ResponseType::pending);
    QVERIFY(!m_state->responseFor("r2", "m2"));
    QCOMPARE(m_state->responseFor("r1", "m2")->photoCount(), 3);
}

void AppStateTest::photosCarryTheirSignedAddressesWithThumbnailFallback()
{
    loadFixture();
    // Nothing but the icons is signed before a screen asks.
    QCOMPARE(m_state->photosForRequest("r1")[0].url, QString());
    // The result is not needed here: signing leaves the addresses in the state, and
    // photosForRequest picks them up from there.
    QCoro::waitFor(m_state->signedUrls({"g1/r1/m2/1-0-a.jpg", "g1/r1/m2/1-0-thumb.jpg", "g1/r1/m2/1-1-b.jpg",
                                        "g1/r1/m2/1-2-c.jpg"}));
    const auto photos = m_state->photosForRequest("r1");
    // The count follows the files, not the shorter list of thumbnails.
    QCOMPARE(photos.size(), 3);
    QCOMPARE(photos[0].url, "https://signed/a");
    QCOMPARE(photos[0].thumbUrl, "https://signed/thumb-a");
    QCOMPARE(photos[0].meta->place, "Lillehammer");
    QCOMPARE(photos[0].memberId, "m2");
    // An empty thumbnail path, and none at all past the end of a shorter list.
    QCOMPARE(photos[1].thumbUrl, "https://signed/b");
    QVERIFY(!photos[1].meta);
    // The third file cannot be signed, so the photo stays in the list with empty addresses, and
    // its thumbnail has no original to fall back on.
    QCOMPARE(photos[2].url, QString());
    QCOMPARE(photos[2].thumbUrl, QString());
}

void AppStateTest::photosForGroupFollowRequestOrder()
{
    loadFixture();
    // The list is built from storage paths, so it is complete before any of these files is signed.
    const auto photos = m_state->photosForGroup("g1");
    QStringList paths;
    for (const auto& p : photos) {
        paths.append(p.storagePath);
    }
    // r2 (newest, no photos), then the share r3, then r1 in upload order.
    QCOMPARE(paths, (QStringList{"g1/r3/m1/2-0-s.jpg", "g1/r1/m2/1-0-a.jpg", "g1/r1/m2/1-1-b.jpg",
                                 "g1/r1/m2/1-2-c.jpg"}));
    // The share's thumbnail has no address, so the original's stands in.
    QCoro::waitFor(m_state->signedUrls({"g1/r3/m1/2-0-s.jpg", "g1/r3/m1/2-0-thumb.jpg"}));
    QCOMPARE(m_state->photosForGroup("g1")[0].thumbUrl, "https://signed/s");
}

void AppStateTest::identityQueries()
{
    m_repository.name = "Kari Nordmann";
    loadFixture();
    QCOMPARE(m_state->userId(), "me");
    QCOMPARE(m_state->myMemberIdIn("g1"), "m1");
    // A group that exists but holds no slot of the user gives an empty optional; a group that does
    // not exist throws, as unknownIdsAreNotFound checks.
    QVERIFY(!m_state->myMemberIdIn("g3"));
    // The slot in g2 comes first but has no name.
    QCOMPARE(m_state->myClaimedName(), "Kari");
    // The account's own name, which differs from the name on the claimed slot.
    QCOMPARE(m_state->displayName(), "Kari Nordmann");
    QVERIFY(!m_state->currentEmail());
    QCOMPARE(m_state->groupIconUrl("g1"), "https://signed/thumb-a");
    // Two ways to have no address: g2's icon path could not be signed, and g3 has no icon path at
    // all.
    QVERIFY(!m_state->groupIconUrl("g2"));
    QVERIFY(!m_state->groupIconUrl("g3"));
}

void AppStateTest::unknownIdsAreNotFound()
{
    // Has to come before the load, since it checks that asking for the data of an empty state
    // throws.
    QVERIFY_THROWS_EXCEPTION(InvalidStateError, (void)m_state->data());
    loadFixture();
    QVERIFY_THROWS_EXCEPTION(NotFoundError, m_state->groupById("nope"));
    QVERIFY_THROWS_EXCEPTION(NotFoundError, m_state->requestById("nope"));
    QVERIFY_THROWS_EXCEPTION(NotFoundError, m_state->myMemberIdIn("nope"));
    QVERIFY_THROWS_EXCEPTION(NotFoundError, m_state->groupIconUrl("nope"));
}

void AppStateTest::loadSignsOnlyTheGroupIcons()
{
    loadFixture();
    // Both icons go out in one batch, in the order of the groups, and no photo path is among them.
    QCOMPARE(m_repository.signedBatches, (QList<QStringList>{{"g2/unsigned-icon.jpg", "g1/r1/m2/1-0-thumb.jpg"}}));
    // A refresh finds the signed icon's address kept and asks again for the one that was
    // not signed.
    QCoro::waitFor(m_state->refresh());
    QCOMPARE(m_repository.signedBatches.last(), QStringList{"g2/unsigned-icon.jpg"});
}

void AppStateTest::addressesAreSignedInBatchesOnceAndAgainBeforeTheyLapse()
{
    QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    // The clock reads `now` by reference, so moving the variable forward ages the addresses
    // without waiting. It is set before the load so that the icon's address is timed by it as
    // well.
    m_state->setClock([&now] { return now; });
    loadFixture();
    // Drops the batch the load made for the icons, so the counts below start from zero.
    m_repository.signedBatches.clear();

    // Asked in one turn, by two screens: one batch, each path once, the known icon not at all.
    auto first = m_state->signedUrls({"g1/r1/m2/1-0-a.jpg", "g1/r1/m2/1-1-b.jpg", "g1/r1/m2/1-0-thumb.jpg"});
    // All three calls are started before any is awaited. Waiting for each in turn would let it go
    // out alone, and the shared batch checked below would become three.
    auto second = m_state->signedUrl("g1/r1/m2/1-1-b.jpg");
    auto third = m_state->signedUrls({"g1/r3/m1/2-0-s.jpg", "no/such/file.jpg"});
    // Waiting runs the event loop, which lets the gathered batch go out and answer all three
    // callers.
    const auto firstUrls = QCoro::waitFor(std::move(first));
    QCOMPARE(QCoro::waitFor(std::move(second)), "https://signed/b");
    const auto thirdUrls = QCoro::waitFor(std::move(third));
    QCOMPARE(m_repository.signedBatches,
             (QList<QStringList>{{"g1/r1/m2/1-0-a.jpg", "g1/r1/m2/1-1-b.jpg", "g1/r3/m1/2-0-s.jpg",
                                  "no/such/file.jpg"}}));
    QCOMPARE(firstUrls.value("g1/r1/m2/1-0-thumb.jpg"), "https://signed/thumb-a");
    // Two newly signed addresses and the icon's, which the state already had: a caller gets known
    // and new ones in the same result.
    QCOMPARE(firstUrls.size(), 3);
    // What cannot be signed is left out, and asked for again next time.
    QCOMPARE(thirdUrls, (QHash<QString, QString>{{"g1/r3/m1/2-0-s.jpg", "https://signed/s"}}));

    // Kept while most of its life is left.
    now = now.addSecs(3000);
    // 3000 of 3600 seconds have passed. With 600 left the address still counts as usable.
    QCOMPARE(m_state->knownUrl("g1/r1/m2/1-0-a.jpg"), "https://signed/a");
    QCOMPARE(QCoro::waitFor(m_state->signedUrl("g1/r1/m2/1-0-a.jpg")), "https://signed/a");
    // Still the one batch from before, so the address came from what the state keeps.
    QCOMPARE(m_repository.signedBatches.size(), 1);

    // Close to its expiry (the fake's addresses live an hour) it is signed again before use,
    // and the fresh address is the one handed out.
    now = now.addSecs(400);
    // Now 3400 seconds have passed and 200 are left. The address has not expired yet but is
    // already withheld, so the margin for renewal lies somewhere between 200 and 600 seconds.
    QCOMPARE(m_state->knownUrl("g1/r1/m2/1-0-a.jpg"), QString());
    QVERIFY(m_state->photosForRequest("r1")[0].url.isEmpty());
    // A different address for the same path, so that a newly signed one can be told from the kept
    // one.
    m_repository.urls["g1/r1/m2/1-0-a.jpg"] = "https://signed/a-again";
    QCOMPARE(QCoro::waitFor(m_state->signedUrl("g1/r1/m2/1-0-a.jpg")), "https://signed/a-again");
    QCOMPARE(m_repository.signedBatches.last(), QStringList{"g1/r1/m2/1-0-a.jpg"});
    QCOMPARE(m_state->photosForRequest("r1")[0].url, "https://signed/a-again");
}

void AppStateTest::firstLoadWithoutNetworkRecordsErrorAndNotifiesOnce()
{
    m_repository.failLoadAll = true;
    QSignalSpy changed(m_state.get(), &AppState::changed);
    QCoro::waitFor(m_state->load());
    // A failed load notifies as well, or the window would not learn of the error.
    QCOMPARE(changed.count(), 1);
    QVERIFY(!m_state->loaded());
    QVERIFY(m_state->hasLoadError());
    // Signing in succeeded before the failure and stays.
    QCOMPARE(m_state->userId(), "me");

    // The same state recovers with a second load, which adds one notification and clears the
    // error.
    m_repository.failLoadAll = false;
    QCoro::waitFor(m_state->load());
    QCOMPARE(changed.count(), 2);
    QVERIFY(m_state->loaded());
    QVERIFY(!m_state->hasLoadError());
}

void AppStateTest::laterFailedLoadKeepsLoaded()
{
    loadFixture();
    // This time signing in fails, not the reading of the rows. The state then reports both loaded
    // and a load error: the two are independent, and the rows of the earlier load stay.
    m_repository.failSignIn = true;
    QCoro::waitFor(m_state->load());
    QVERIFY(m_state->loaded());
    QVERIFY(m_state->hasLoadError());
    QCOMPARE(m_state->data().groups.size(), 4);
}

void AppStateTest::refreshWithoutNetworkKeepsEverythingSilently()
{
    loadFixture();
    m_repository.failLoadAll = true;
    // Emptied at the source while reading fails, so the four groups seen below can only be the
    // ones read before.
    m_repository.snapshot.groups.clear();
    QSignalSpy changed(m_state.get(), &AppState::changed);
    QCoro::waitFor(m_state->refresh());
    // Unlike load, a failed refresh of rows that were read neither notifies nor records an error.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!m_state->hasLoadError());
    QCOMPARE(m_state->data().groups.size(), 4);
    QCOMPARE(m_state->groupIconUrl("g1"), "https://signed/thumb-a");

    m_repository.failLoadAll = false;
    QCoro::waitFor(m_state->refresh());
    QCOMPARE(changed.count(), 1);
    // The emptied list is taken over once the read succeeds: no groups is a valid answer, not a
    // failure.
    QVERIFY(m_state->data().groups.isEmpty());
}

void AppStateTest::metadataFailureKeepsPreviousMetadata()
{
    loadFixture();
    m_repository.failLoadPhotoMeta = true;
    // Emptied at the source too, so the single entry left at the end must come from the earlier
    // load.
    m_repository.meta.clear();
    QSignalSpy changed(m_state.get(), &AppState::changed);
    QCoro::waitFor(m_state->refresh());
    // The rows themselves were read, so the refresh counts as a success and notifies once.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_state->photoMeta().size(), 1);
}

namespace {

// The plain definitions: a scan of the whole snapshot for every request and every slot.
QList<GroupPhoto> plainPhotosForGroup(const AppState& state, const QString& groupId)
{
    // Joins the photos request by request in the order of requestsForGroup, newest first. Since it
    // is built from the state's own queries, it checks that the grouped answer agrees with the
    // single ones.
    QList<GroupPhoto> photos;
    for (const auto& request : state.requestsForGroup(groupId)) {
        photos += state.photosForRequest(request.id);
    }
    return photos;
}

ResponseCounts plainResponseCounts(const AppState& state, const PhotoRequest& request)
{
    ResponseCounts counts;
    for (const auto& member : state.groupById(request.groupId).members) {
        // Slots that were not asked count in neither number, even if they have sent an answer.
        if (request.targets(member.id)) {
            ++counts.asked;
            // The comparison adds 1 or 0. For r1 of the fixture that is m1 with no photos 1, m2
            // with photos 1 and m3 pending 0, so 2 of 3.
            counts.answered += state.statusFor(request.id, member.id) != ResponseType::pending;
        }
    }
    return counts;
}

// 100 groups of 10 slots, 20 requests each, 5 answers of 2 files per request: 20,000 photos.
AppData largeSnapshot()
{
    AppData data;
    int stamp = 0;
    for (int g = 0; g < 100; ++g) {
        const QString gid = QStringLiteral("g%1").arg(g);
        // Every third group from g0 to g99 is owned, 34 in all. In the other 66 the user holds
        // slot 0, so both kinds of group are present.
        Group group{.id = gid, .name = gid, .ownerId = g % 3 == 0 ? "me" : "other"};
        for (int m = 0; m < 10; ++m) {
            group.members.append(slot(QStringLiteral("%1-m%2").arg(gid).arg(m), "Navn",
                                      m == 0 && g % 3 ? std::optional<QString>("me") : std::nullopt));
        }
        data.groups.append(group);
        // 7 and 20 share no factor, so the requests of one group fall on 20 different days: r0 on
        // the 1st, r1 on the 8th, r2 on the 15th, r3 on the 2nd. Equal times occur between groups.
        // Every fourth request has no target list and asks all ten slots; the others ask two.
        for (int r = 0; r < 20; ++r) {
            const QString rid = QStringLiteral("%1-r%2").arg(gid).arg(r);
            // Creation times repeat and run backwards and forwards, so sorting matters.
            data.requests.append(PhotoRequest{.id = rid, .groupId = gid, .title = rid,
                                              .createdByMemberId = group.members[0].id,
                                              .createdAt = may(1 + (r * 7) % 20, r % 2 ? 9 : 10),
                                              .targetMemberIds = r % 4 ? std::optional(QStringList{
                                                  group.members[1].id, group.members[2].id}) : std::nullopt});
        }
    }
    // Answers are interleaved across groups in the snapshot, as a real backend returns them.
    for (int a = 0; a < 5; ++a) {
        for (const auto& request : std::as_const(data.requests)) {
            // Rebuilds the slot ids given above. Slots 0 to 4 answer every request, also those
            // that ask only slots 1 and 2, so r0 comes to 5 of 10 and r1 to 2 of 2.
            const QString member = request.groupId + QStringLiteral("-m%1").arg(a);
            const QString base = request.id + u'/' + member + u'/' + QString::number(++stamp);
            // The fifth answer says noPhotos yet carries two paths, and these are part of the
            // expected total: 2,000 requests with 5 answers of 2 files make 20,000. The single
            // thumbnail leaves the second file to the fallback.
            data.responses.append(RequestResponse(request.id, member, a == 4 ? ResponseType::noPhotos : ResponseType::photos,
                                                  {}, {base + "-0-x.jpg", base + "-1-y.jpg"},
                                                  {base + "-0-thumb.jpg"}));
        }
    }
    return data;
}

} // namespace

void AppStateTest::largeSnapshotQueriesMatchTheirPlainDefinitions()
{
    m_repository.snapshot = largeSnapshot();
    loadFixture();
    qsizetype photoCount = 0;
    for (const auto& group : m_state->data().groups) {
        const auto photos = m_state->photosForGroup(group.id);
        QCOMPARE(photos, plainPhotosForGroup(*m_state, group.id));
        photoCount += photos.size();
        const auto requests = m_state->requestsForGroup(group.id);
        // Asked for the whole list at once; entry i belongs to request i, which the loop below
        // relies on.
        const auto counts = m_state->responseCounts(requests);
        QCOMPARE(counts.size(), requests.size());
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const ResponseCounts plain = plainResponseCounts(*m_state, requests[i]);
            QCOMPARE(m_state->responseCounts(requests[i]), plain);
            QCOMPARE(counts[i], plain);
        }
    }
    QCOMPARE(photoCount, 20000);

    // What a home screen asks for every group on each rebuild.
    QElapsedTimer timer;
    // Every group has been queried above and nothing has changed since, so this times repeated
    // queries. The time is reported and not checked against a limit.
    timer.start();
    for (const auto& group : m_state->data().groups) {
        (void)m_state->photosForGroup(group.id).size();
        (void)m_state->groupIconUrl(group.id);
    }
    qInfo("home-screen queries over 100 groups and 20,000 photos: %lld ms", timer.elapsed());
}

void AppStateTest::queriesFollowEveryChangeOfTheAnswers()
{
    loadFixture();
    // Each step asks every query first, so what a step changes must replace what was
    // worked out for the one before.
    const auto matchPlainDefinitions = [this](const char* step) {
        for (const auto& group : m_state->data().groups) {
            const auto photos = m_state->photosForGroup(group.id);
            // The step's name is the failure message, since the same line runs for every step. A
            // failure here returns from the lambda, not from the test.
            QVERIFY2(photos == plainPhotosForGroup(*m_state, group.id), step);
            QVERIFY2(m_state->photoCountForGroup(group.id) == photos.size(), step);
            for (const auto& request : m_state->requestsForGroup(group.id)) {
                QVERIFY2(m_state->responseCounts(request) == plainResponseCounts(*m_state, request), step);
            }
        }
    };
    matchPlainDefinitions("loaded");
    // Three files in r1 and one in the share r3.
    QCOMPARE(m_state->photoCountForGroup("g1"), 4);

    // The share's only item: its answer goes, and the answers after it move up.
    const auto share = m_state->photosForRequest("r3");
    QCOMPARE(share.size(), 1);
    QCoro::waitFor(m_state->deletePhoto(share.constFirst()));
    QVERIFY(m_state->photosForRequest("r3").isEmpty());
    matchPlainDefinitions("item deleted");
    QCOMPARE(m_state->photoCountForGroup("g1"), 3);

    // A refresh brings the answers in another order, one of them new.
    auto responses = fixture().responses;
    // Starts from the fixture again, so the share's deleted item comes back with the refresh.
    std::ranges::reverse(responses);
    // m3 now has two rows for r1. The pending one stands first and still decides the status, so
    // the count below stays 2 of 3, while the new row's file is among the photos: 3 + 1 + 1 = 5.
    responses.append(RequestResponse("r1", "m3", ResponseType::photos, {}, {"g1/r1/m3/3-0-d.jpg"}));
    m_repository.snapshot.responses = responses;
    QCoro::waitFor(m_state->refresh());
    matchPlainDefinitions("refreshed");
    QCOMPARE(m_state->photoCountForGroup("g1"), 5);
    QCOMPARE(m_state->responseCounts(m_state->requestById("r1")), (ResponseCounts{.answered = 2, .asked = 3}));

    QCoro::waitFor(m_state->deleteRequest(m_state->requestById("r1")));
    matchPlainDefinitions("request deleted");
    // r1 takes its four files with it, m3's new one included, and the share's one is left.
    QCOMPARE(m_state->photoCountForGroup("g1"), 1);
}

// No window is needed, but an application object is: waiting for coroutines and timers runs its
// event loop.
QTEST_GUILESS_MAIN(AppStateTest)
namespace {

// The snapshot as a store keeps it after a load with `file`, once written.
std::optional<KeptSnapshot> keptAfterLoad(FakeRepository& repository, const QString& file)
{
    // Removed first, so that a file found later was written by this load.
    QFile::remove(file);
    AppState state(repository);
    state.keepSnapshotIn(file);
    QCoro::waitFor(state.load());
    // The file is written some time after load has returned, hence the wait; an empty result tells
    // the caller that none appeared within five seconds.
    if (!QTest::qWaitFor([&] { return QFile::exists(file); }, 5000)) {
        return std::nullopt;
    }
    return keptsnapshot::read(file);
}

} // namespace

void AppStateTest::keptSnapshotIsShownAtOnceAndReplacedInPlace()
{
    QTemporaryDir dir;
    // The "cache" folder does not exist in the new temporary directory, so writing the file has to
    // create it.
    const QString file = dir.filePath("cache/snapshot");
    // A request with every optional field, so that all of them go through the file.
    m_repository.snapshot.requests.append(PhotoRequest{
        .id = "r5", .groupId = "g1", .title = "Fjellet", .createdByMemberId = "m1", .createdAt = may(5),
        .timeStart = may(5, 8), .timeEnd = may(6, 20),
        .location = GeoCriterion{.name = "Besseggen", .lat = 61.5, .lng = 8.7, .radiusKm = 2.5}});
    const auto kept = keptAfterLoad(m_repository, file);
    QVERIFY(kept);
    QCOMPARE(kept->userId, "me");
    // Compared as JSON, which covers groups, requests and responses in one go, the optional fields
    // of r5 among them.
    QCOMPARE(kept->data.toJson(), m_repository.snapshot.toJson());
    QCOMPARE(kept->meta, m_repository.meta);
    // Nobody else may read it.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFile::permissions(file) & others, QFileDevice::Permissions());

    // The next start shows it before the reads answer, then the fresh rows in its place.
    m_repository.snapshot.groups[1].name = "Hytta i år";
    // Long enough to look at the kept rows, and at their icons being signed, before the fresh rows
    // arrive.
    m_repository.loadAllDelay = std::chrono::milliseconds(1500);
    // Counted from here because writing the file above already took a load.
    const int readsBefore = m_repository.loadAllCalls;
    AppState state(m_repository);
    state.keepSnapshotIn(file);
    QList<bool> loadedAtEachChange;
    // Connected before the start, so that the very first change is recorded too.
    connect(&state, &AppState::changed, this, [&] { loadedAtEachChange.append(state.loaded()); });
    QCoro::waitFor(state.start());
    // start returns once the kept rows are shown, before the repository has been asked for fresh
    // ones.
    QCOMPARE(m_repository.loadAllCalls, readsBefore);
    QVERIFY(state.loaded() && state.showingKeptSnapshot());
    QCOMPARE(state.groupById("g1").name, "Hytta");
    QCOMPARE(state.photosForGroup("g1").size(), 4);
    QCOMPARE(state.photoMeta().value("g1/r1/m2/1-0-a.jpg").place, "Lillehammer");
    // Its icons are signed beside the reads.
    QTRY_COMPARE(state.groupIconUrl("g1"), "https://signed/thumb-a");
    // Asked again after the icon has its address: this shows that signing did not wait for the
    // delayed reads.
    QVERIFY(state.showingKeptSnapshot());

    QTRY_VERIFY(!state.showingKeptSnapshot());
    QCOMPARE(m_repository.loadAllCalls, readsBefore + 1);
    QCOMPARE(state.groupById("g1").name, "Hytta i år");
    // Never a moment without rows: the kept ones (then their icons), then the fresh ones.
    QCOMPARE(loadedAtEachChange, (QList<bool>{true, true, true}));
    QVERIFY(!state.hasLoadError());
    // And the fresh rows are kept in turn.
    QTRY_COMPARE(keptsnapshot::read(file)->data.groups[1].name, "Hytta i år");
}

void AppStateTest::keptSnapshotThatIsNotTheUsersIsRemovedUnseen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("another user's") << "other";
    QTest::addRow("an older format") << "version";
    QTest::addRow("damaged") << "damaged";
    QTest::addRow("cut short") << "short";
    QTest::addRow("not a snapshot") << "garbage";
}

void AppStateTest::keptSnapshotThatIsNotTheUsersIsRemovedUnseen()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString file = dir.filePath("snapshot");
    QByteArray bytes =
        keptsnapshot::encode(KeptSnapshot{.userId = kind == "other" ? "someone-else" : "me", .data = fixture()});
    // For "other" the bytes stay whole and just the user id is wrong; each branch below spoils one
    // thing in a file that belongs to the right user.
    if (kind == "version") {
        bytes[7] = char(keptsnapshot::formatVersion - 1);
    } else if (kind == "damaged") {
        // Flipping one bit is certain to change the byte while the length stays the same, so the
        // size alone cannot give the damage away.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
    } else if (kind == "short") {
        bytes.chop(9);
    } else if (kind == "garbage") {
        bytes = "{\"groups\": []}";
    }
    // Written straight to the file, since a state would store a proper snapshot.
    QVERIFY(keptsnapshot::write(file, bytes));

    // Leaves time to see the file gone and nothing shown before the load answers.
    m_repository.loadAllDelay = std::chrono::milliseconds(300);
    AppState state(m_repository);
    state.keepSnapshotIn(file);
    QSignalSpy changed(&state, &AppState::changed);
    // Not awaited yet: with nothing to show from the file, start lasts until the load is done, and
    // the checks below belong to the time before that.
    auto starting = state.start();
    QTRY_VERIFY(!QFile::exists(file));
    QVERIFY(!state.loaded());
    // A notification here would mean that the rejected rows had reached the screen, if only for a
    // moment.
    QCOMPARE(changed.count(), 0);
    QCoro::waitFor(std::move(starting));
    QVERIFY(state.loaded() && !state.showingKeptSnapshot());
    QCOMPARE(changed.count(), 1);
    QTRY_COMPARE(keptsnapshot::read(file)->userId, "me");
}

void AppStateTest::signingOutAndDeletingTheAccountRemoveTheKeptSnapshot()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("snapshot");
    for (const bool deleting : {false, true}) {
        QVERIFY(keptAfterLoad(m_repository, file));
        AppState state(m_repository);
        state.keepSnapshotIn(file);
        QCoro::waitFor(state.start());
        QVERIFY(state.showingKeptSnapshot());
        // Waits for the fresh rows, so that no read of this user is still under way when the reads
        // are counted below.
        QTRY_VERIFY(!state.showingKeptSnapshot());

        // Gone before the next user's load has answered.
        m_repository.loadAllDelay = std::chrono::milliseconds(300);
        const int reads = m_repository.loadAllCalls;
        if (deleting) {
            auto leaving = state.deleteAccount();
            QTRY_VERIFY(!QFile::exists(file));
            // Checked while the call is still running: the file goes before the next identity's
            // rows are even asked for.
            QCOMPARE(m_repository.loadAllCalls, reads);
            QVERIFY(QCoro::waitFor(std::move(leaving)));
        } else {
            auto leaving = state.signOut();
            QTRY_VERIFY(!QFile::exists(file));
            QCOMPARE(m_repository.loadAllCalls, reads);
            QCoro::waitFor(std::move(leaving));
        }
        QVERIFY(state.userId() != "me");
        // What is kept next is the new user's.
        QTRY_VERIFY(QFile::exists(file));
        QCOMPARE(keptsnapshot::read(file)->userId, state.userId());
        // Both rounds share one repository, so the user, the rows and the delay are put back;
        // otherwise the second round would begin as the new user.
        m_repository.userId = "me";
        m_repository.snapshot = fixture();
        m_repository.loadAllDelay = {};
    }
}

void AppStateTest::anEndedOrSwitchedIdentityShowsAndKeepsNothingOfTheOld_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("signed out") << "signOut";
    QTest::addRow("account deleted") << "deleteAccount";
    QTest::addRow("signed in with a code") << "otp";
    QTest::addRow("signed in with an invitation's link") << "link";
}

void AppStateTest::anEndedOrSwitchedIdentityShowsAndKeepsNothingOfTheOld()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString file = dir.filePath("snapshot");
    QVERIFY(keptAfterLoad(m_repository, file));
    // On the heap so that it can be ended before another state opens the same file further down.
    auto state = std::make_unique<AppState>(m_repository);
    state->keepSnapshotIn(file);
    QCoro::waitFor(state->start());
    QTRY_VERIFY(!state->showingKeptSnapshot());

    // The next identity's reads fail (the network went as the user changed).
    m_repository.failLoadAll = true;
    // The user that signing in with a code or with a link leads to; the other two ways do not set
    // one here.
    m_repository.verifiedUser = "someone-else";
    if (how == "signOut") {
        QCoro::waitFor(state->signOut());
    } else if (how == "deleteAccount") {
        QVERIFY(QCoro::waitFor(state->deleteAccount()));
    } else if (how == "otp") {
        QVERIFY(QCoro::waitFor(state->verifyEmailOtp("kari@example.com", "123456")));
    } else {
        QVERIFY(QCoro::waitFor(state->applyInviteMagicLink("hash")));
    }
    QVERIFY(state->userId() != "me" && !state->userId().isEmpty());
    // Nothing of the old account's on screen, and the window says that nothing could be read.
    QVERIFY(state->loaded());
    // loaded is true with no rows at all: the old rows give way to an empty set, and outdated is
    // what tells this from an account that really has none.
    QVERIFY(state->data().groups.isEmpty() && state->data().requests.isEmpty());
    QVERIFY(state->data().responses.isEmpty() && state->photoMeta().isEmpty());
    QVERIFY(state->ownedGroups().isEmpty());
    QVERIFY(state->outdated());

    // Nor in the kept file: gone, or still the old user's own for the old user only.
    QTest::qWait(600);
    // Both outcomes are accepted, no readable file or one that names the old user; what must not
    // happen is old rows under the new user's id.
    if (const auto kept = keptsnapshot::read(file)) {
        QCOMPARE(kept->userId, "me");
    }
    // Taken before the state is destroyed, and handed to the fake below so that the restart signs
    // in as the same new user.
    const QString next = state->userId();
    state.reset();
    AppState restarted(m_repository);
    restarted.keepSnapshotIn(file);
    m_repository.userId = next;
    // Reads still fail, so any group shown after this restart could come from nowhere but the
    // file.
    QCoro::waitFor(restarted.start());
    QVERIFY(!restarted.loaded() || restarted.data().groups.isEmpty());
}

void AppStateTest::aFailedLoadBehindTheKeptSnapshotSaysSoAndKeepsNothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("snapshot");
    QVERIFY(keptAfterLoad(m_repository, file));
    // The raw bytes, so that any later write shows, even one that holds equal rows.
    const QByteArray keptBytes = [&] {
        QFile kept(file);
        return kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray();
    }();

    m_repository.failLoadAll = true;
    AppState state(m_repository);
    state.keepSnapshotIn(file);
    QCoro::waitFor(state.start());
    QVERIFY(state.showingKeptSnapshot());
    // Kept rows alone do not count as outdated; that begins when the read behind them has failed.
    QVERIFY(!state.outdated());
    QTRY_VERIFY(state.hasLoadError());
    QVERIFY(state.showingKeptSnapshot());
    QVERIFY(state.outdated());

    // Changed in place, it is still not what the server holds: nothing of it is kept.
    QCoro::waitFor(state.setRequestClosed(state.requestById("r1"), true));
    // Gives a delayed write time to happen, since the check is that none does.
    QTest::qWait(600);
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), keptBytes);

    // A refresh that fails changes nothing; one that answers makes it current.
    QCoro::waitFor(state.refresh());
    QVERIFY(state.outdated());
    m_repository.failLoadAll = false;
    // Created after the failed refresh, so it counts the successful one alone.
    QSignalSpy changed(&state, &AppState::changed);
    QCoro::waitFor(state.refresh());
    QCOMPARE(changed.size(), 1);
    QVERIFY(!state.outdated() && !state.showingKeptSnapshot() && !state.hasLoadError());
    QTRY_VERIFY(keptsnapshot::read(file)->data.toJson() == m_repository.snapshot.toJson());

    // A failed refresh of rows that were read stays as quiet as ever.
    m_repository.failLoadAll = true;
    QCoro::waitFor(state.refresh());
    // The rows came from a successful read this time, so a failure does not mark them; above, they
    // had come from the file.
    QVERIFY(!state.outdated());
}

void AppStateTest::iconAddressesAreSignedAgainBeforeTheyLapse()
{
    // No clock is set in this test, so the addresses age in real time and need a short life.
    m_repository.urlLifetime = std::chrono::seconds(2);
    loadFixture();
    QCOMPARE(m_state->groupIconUrl("g1"), "https://signed/thumb-a");
    m_repository.urls.insert("g1/r1/m2/1-0-thumb.jpg", "https://signed/thumb-a-again");
    QSignalSpy changed(m_state.get(), &AppState::changed);
    // The home cards never fall back to the placeholder, however long the window stays open.
    QElapsedTimer timer;
    timer.start();
    // Runs past the two seconds the first address lives. Asking every 25 ms would catch even a
    // short gap between the old address and the new one.
    while (timer.elapsed() < 3500) {
        QVERIFY2(m_state->groupIconUrl("g1"), qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(25);
    }
    QCOMPARE(m_state->groupIconUrl("g1"), "https://signed/thumb-a-again");
    // The test asked for no signing after the load, so the state renewed the icon by itself and
    // has to announce it.
    QVERIFY(!changed.isEmpty());
    // Only the icons were signed again, not every address the store keeps.
    for (const auto& batch : std::as_const(m_repository.signedBatches).sliced(1)) {
        // The first batch, the load's own, is skipped. g2's icon got no address there, so it has
        // none that could lapse and does not appear again.
        for (const auto& path : batch) {
            QVERIFY2(path == "g1/r1/m2/1-0-thumb.jpg", qPrintable(path));
        }
    }
}

void AppStateTest::aSessionTheServerRefusesEndsHereAndTheAppStartsOver_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::addRow("on F5") << false;
    QTest::addRow("behind the kept snapshot at start") << true;
}

void AppStateTest::aSessionTheServerRefusesEndsHereAndTheAppStartsOver()
{
    QFETCH(bool, atStart);
    QTemporaryDir dir;
    const QString file = dir.filePath("snapshot");
    QVERIFY(keptAfterLoad(m_repository, file));
    // Set before the state starts, because it is the address sessionEnded should hand over once
    // the session is gone.
    m_repository.email = "kari@example.com";
    AppState state(m_repository);
    state.keepSnapshotIn(file);
    QSignalSpy ended(&state, &AppState::sessionEnded);
    QSignalSpy identityEnded(&state, &AppState::identityEnded);
    if (atStart) {
        // start succeeds from the file alone; the refusal arrives with the read behind it.
        m_repository.sessionRefused = true;
        QCoro::waitFor(state.start());
        QVERIFY(state.showingKeptSnapshot());
    } else {
        QCoro::waitFor(state.start());
        QTRY_VERIFY(!state.showingKeptSnapshot());
        // A read that fails on the network is never taken for it: the session stays.
        m_repository.failLoadAll = true;
        QCoro::waitFor(state.refresh());
        QCOMPARE(state.userId(), "me");
        QVERIFY(!state.data().groups.isEmpty());
        // A dropped connection must not cost the user the session, so nothing was forgotten up to
        // this point.
        QCOMPARE(m_repository.count("forgetSession"), 0);
        m_repository.failLoadAll = false;
        m_repository.sessionRefused = true;
        QCoro::waitFor(state.refresh());
    }

    // Once, with the address to sign in with again; a new identity with nothing of the old.
    QTRY_COMPARE(ended.size(), 1);
    // The first argument of the first emission.
    QCOMPARE(ended.first().first().toString(), "kari@example.com");
    QCOMPARE(identityEnded.size(), 1);
    QCOMPARE(m_repository.count("forgetSession"), 1);
    // Polled, because the new identity follows after the signal and not together with it.
    QTRY_VERIFY(state.userId().startsWith("anon-"));
    QTRY_VERIFY(state.loaded() && !state.showingKeptSnapshot());
    QVERIFY(state.data().groups.isEmpty() && state.data().requests.isEmpty());
    // The refusal leaves no error behind: the new identity's own load succeeded and its rows are
    // current.
    QVERIFY(!state.hasLoadError() && !state.outdated());
    QTRY_VERIFY(QFile::exists(file));
    QCOMPARE(keptsnapshot::read(file)->userId, state.userId());
    // Time for a second signal to turn up, so that the count below really means once.
    QTest::qWait(100);
    QCOMPARE(ended.size(), 1);
}

#include "app_state_test.moc"
