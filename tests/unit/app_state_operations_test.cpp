/*
 * Runs an AppState against a FakeRepository and checks what each operation returns or throws, what
 * the state's snapshot holds afterwards, and which gateway calls were logged in what order. QTest
 * calls init() before every test function and data row, so each starts from a new fixture and a
 * state that has loaded nothing. A test calls load(), which marks where the loading calls end, and
 * then compares callsAfterLoad() with the expected list. The fake stays shared with the state, so
 * a failure, answer or snapshot set on m_repository in the middle of a test steers the next
 * operation.
 */
#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "models/errors.h"
#include "state/app_state.h"

#include <QSignalSpy>
#include <QTest>

using testsupport::wait;

// The store's operations against the fake gateway: what reaches the gateway and in which
// order, how the snapshot changes, when listeners hear of it, and which failures get out.
// "changed" is written into the fake's call log, so one list shows the whole sequence.
class AppStateOperationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void createGroupOwnsTheGroupAndAddsItOnce();
    void createGroupFailureChangesNothing();
    void addMemberAppendsTheSlotOnce();
    // QTest pairs a test with its _data slot by name and runs the test once for each row. Renaming
    // one without the other breaks the pair.
    void claimsAndInvitationsRefreshOnlyOnSuccess_data();
    void claimsAndInvitationsRefreshOnlyOnSuccess();
    void claimMemberRefusesTakenOrUnknownSlotsWithoutAsking();
    void claimMemberClaimsAFreeSlotAndRefreshes();
    void identitySwitchesRefreshOnlyForAnotherUser_data();
    void identitySwitchesRefreshOnlyForAnotherUser();

    void createRequestNeedsAClaimedSlot();
    void createRequestAppendsOnceThenAnnounces();
    void createRequestFailureAnnouncesNothing();
    void closingFailureKeepsTheFlag();
    void deleteRequestRemovesItsAnswersThenTheirFiles();
    void withdrawRemovesTheAnswerThenItsFilesAndIcon();
    void withdrawWithoutSlotOrFilesSendsNothingExtra();

    void submitPhotosGuardsSlotAndClosedRequest();
    void submitPhotosStoresThenCleansUpTheReplacedAnswer();
    void submitPhotosFirstAnswerSetsTheIcon_data();
    void submitPhotosFirstAnswerSetsTheIcon();
    void submitPhotosRowFailureRemovesTheNewFiles();
    void submitPhotosUploadFailureWritesNoRow();
    void submitNoPhotosReplacesFiles();

    void deletePhotoOnlyByTheUploader();
    void deletePhotoKeepsTheRestOfTheAnswer();
    void deletePhotoOfTheLastItemWithdrawsTheAnswer();
    void deletePhotoFailureKeepsEverything();
    void setGroupIconPrefersTheThumbnail_data();
    void setGroupIconPrefersTheThumbnail();
    void danglingIconFailureIsSwallowed();

    void accountLinksLeadBackToTheApp();
    void displayNameNotifiesEvenWhenNothingIsSent();
    void signOutAndDeletionEndInANewAnonymousUser();
    void refusedDeletionKeepsTheUser();

private:
    void load();
    // Reads from m_loadCalls to the end of the log. A test that wants a new starting point midway
    // sets m_loadCalls to the current size of the log, and earlier calls then drop out of the
    // comparison.
    [[nodiscard]] QStringList callsAfterLoad() const { return m_repository.calls.mid(m_loadCalls); }

    // Declared before m_state so that it is destroyed after it: members go in reverse order, and
    // the state works on this very object.
    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    // QTest uses one object for all tests and init() leaves this value alone, so it is only
    // meaningful once load() has run in the current test.
    qsizetype m_loadCalls = 0;
};

namespace {

// The user's own answer to r1. Index i here, in myThumbs and in the answer's asset ids means the
// same item, and the folders are group, request and member id.
const QStringList myPaths{"g1/r1/m1/7-0-a.jpg", "g1/r1/m1/7-1-b.mov", "g1/r1/m1/7-2-c.jpg"};
// The empty middle entry keeps the lists aligned for the item without a thumbnail. The answer
// therefore has five files, three originals and two thumbnails, which is the number the clean-up
// tests expect.
const QStringList myThumbs{"g1/r1/m1/7-0-thumb.jpg", "", "g1/r1/m1/7-2-thumb.jpg"};

// Without a user the slot is free to claim; with one it counts as taken.
Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user)};
}

// The signed-in user is "me", with slot m1 in g1 and no slot in g2.
AppData fixture()
{
    AppData data;
    // Two groups cover both sides of membership: in g1 the user holds m1, while in g2 the slot m5
    // is still free. The icon of g1 is the first thumbnail of the user's own answer, so removing
    // that answer or its first item leaves the icon without its file.
    data.groups = {
        Group{.id = "g1", .name = "Hytta", .ownerId = "u2",
              .members = {slot("m1", "Kari", "me"), slot("m2", "Ola", "u2"), slot("m3", "Per")},
              .iconPath = "g1/r1/m1/7-0-thumb.jpg"},
        Group{.id = "g2", .name = "Fest", .ownerId = "u3", .members = {slot("m4", "Ola", "u3"), slot("m5", "Kari")}},
    };
    // One request for each case the operations tell apart: r1 is open and in the user's group, r2
    // is closed, and r3 is in the group where the user has no slot.
    data.requests = {
        PhotoRequest{.id = "r1", .groupId = "g1", .title = "Alle", .createdByMemberId = "m2",
                     .createdAt = QDateTime(QDate(2026, 5, 1), QTime(9, 0))},
        PhotoRequest{.id = "r2", .groupId = "g1", .title = "Stengt", .createdByMemberId = "m1",
                     .createdAt = QDateTime(QDate(2026, 5, 2), QTime(9, 0)), .closed = true},
        PhotoRequest{.id = "r3", .groupId = "g2", .title = "Fest", .createdByMemberId = "m4",
                     .createdAt = QDateTime(QDate(2026, 5, 3), QTime(9, 0))},
    };
    // Two of the three answers belong to r1, so deleting r1 leaves one. The "m1" answer comes
    // first, and tests rely on that position when they use removeFirst(), responses[0] or
    // responses.first(). The r2 answer has no files at all.
    data.responses = {
        RequestResponse("r1", "m1", ResponseType::photos, {"a", "b", "c"}, myPaths, myThumbs, 3,
                        QDateTime(QDate(2026, 5, 1), QTime(12, 0))),
        RequestResponse("r1", "m2", ResponseType::photos, {"x"}, {"g1/r1/m2/8-0-x.jpg"}, {"g1/r1/m2/8-0-thumb.jpg"}),
        RequestResponse("r2", "m2", ResponseType::noPhotos),
    };
    return data;
}

// The id is the name with "desktop-" in front, so "ny.jpg" turns up as asset id "desktop-ny.jpg".
// Without a thumbnail the stored answer gets an empty thumbnail path for the item.
SelectedPhoto picked(const QString& name, bool withThumbnail)
{
    SelectedPhoto photo;
    photo.id = "desktop-" + name;
    photo.name = name;
    if (withThumbnail) {
        photo.thumbnail = QByteArray("jpeg");
    }
    return photo;
}

// Sets only the storage path, the request and the member. The other fields keep their defaults, so
// a thumbnail has to be found through the stored answer.
GroupPhoto photoOf(const QString& requestId, const QString& memberId, const QString& path)
{
    return GroupPhoto{.storagePath = path, .requestId = requestId, .memberId = memberId};
}

// Takes any list whose elements have a QString id, and keeps the order, so a comparison also shows
// where a new record was placed.
QStringList ids(const auto& records)
{
    QStringList list;
    for (const auto& record : records) {
        list.append(record.id);
    }
    return list;
}

} // namespace

void AppStateOperationsTest::init()
{
    // Clears the call log, the failures and the recorded arguments of the previous test by
    // assigning a new fake to the same object.
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_repository.snapshot = fixture();
    m_state = std::make_unique<AppState>(m_repository);
    // The connection ends when its sender is destroyed, so replacing m_state in the next init()
    // does not leave an older lambda behind that would log each signal twice.
    connect(m_state.get(), &AppState::changed, this, [this] { m_repository.calls.append("changed"); });
}

void AppStateOperationsTest::load()
{
    wait(m_state->load());
    QVERIFY(m_state->loaded());
    // Taken after the load has finished, so the calls and notifications of the load itself stay
    // out of callsAfterLoad().
    m_loadCalls = m_repository.calls.size();
}

// --- Groups and membership ---

void AppStateOperationsTest::createGroupOwnsTheGroupAndAddsItOnce()
{
    load();
    const QList<Participant> others{{.name = "Ola", .email = "ola@example.com"}, {.name = "Per", .email = {}}};
    const Group group = wait(m_state->createGroup("Tur", "Kari", others));
    QCOMPARE(m_repository.createdOwner, QString("me"));
    // Two other participants give three slots, because the user's own slot comes in addition to
    // the list.
    QCOMPARE(m_repository.createdSlots.size(), 3);
    QCOMPARE(group.id, QString("new-1"));
    QCOMPARE(ids(m_state->data().groups), (QStringList{"g1", "g2", "new-1"}));
    QCOMPARE(callsAfterLoad(), (QStringList{"createGroup", "changed"}));

    // A refresh brought the group in before the gateway answered: not added twice.
    m_repository.snapshot.groups.append(group);
    wait(m_state->refresh());
    // The fake answers with the id new-1 once more, which the refreshed snapshot now holds, so the
    // append has to be skipped.
    wait(m_state->createGroup("Tur", "Kari", others));
    QCOMPARE(ids(m_state->data().groups).count("new-1"), 1);
}

void AppStateOperationsTest::createGroupFailureChangesNothing()
{
    load();
    // A name in this set makes the gateway call of that name throw. The call is logged all the
    // same, which is why the list below holds "createGroup" but no "changed".
    m_repository.failing.insert("createGroup");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->createGroup("Tur", "Kari", {})));
    QCOMPARE(m_state->data().groups.size(), 2);
    QCOMPARE(callsAfterLoad(), QStringList{"createGroup"});
}

void AppStateOperationsTest::addMemberAppendsTheSlotOnce()
{
    load();
    m_repository.newId = "m3"; // the backend answers with a slot the snapshot already has
    wait(m_state->addMember("g1", "Per", std::nullopt));
    // The fixture already has m1, m2 and m3, so an answer with id m3 must leave the count at
    // three.
    QCOMPARE(m_state->groupById("g1").members.size(), 3);

    m_repository.newId = "m9";
    wait(m_state->addMember("g1", "Liv", "liv@example.com"));
    const Group group = m_state->groupById("g1");
    QCOMPARE(group.members.size(), 4);
    QCOMPARE(group.members.last().name, QString("Liv"));
    // The first pair belongs to the slot that was already known: listeners are told even when
    // nothing was appended.
    QCOMPARE(callsAfterLoad(), (QStringList{"addMember", "changed", "addMember", "changed"}));

    // The slot is added on the backend before the group turns out to be gone.
    QVERIFY_THROWS_EXCEPTION(NotFoundError, wait(m_state->addMember("gone", "Liv", std::nullopt)));
}

void AppStateOperationsTest::claimsAndInvitationsRefreshOnlyOnSuccess_data()
{
    // Each operation gets one refused and one successful row. The operation's name is plain text
    // that the test compares to choose its branch, so a new name here needs a branch there.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("succeeds");
    QTest::addRow("code claim taken") << "claimInvite" << false;
    QTest::addRow("code claim") << "claimInvite" << true;
    QTest::addRow("token claim already claimed") << "claimInviteToken" << false;
    QTest::addRow("token claim") << "claimInviteToken" << true;
    QTest::addRow("invitation rate limited") << "sendInvite" << false;
    QTest::addRow("invitation sent") << "sendInvite" << true;
}

void AppStateOperationsTest::claimsAndInvitationsRefreshOnlyOnSuccess()
{
    QFETCH(QString, operation);
    QFETCH(bool, succeeds);
    load();
    // All three answers are set whichever operation the row names; the two that are not asked for
    // have no effect.
    m_repository.claimAnswer = succeeds;
    m_repository.tokenClaim = succeeds ? ClaimResult{ClaimTokenOutcome::claimed, "g2"}
                                       : ClaimResult{ClaimTokenOutcome::alreadyClaimed, "g2"};
    m_repository.inviteAnswer = succeeds ? InviteSendResult::sent : InviteSendResult::rateLimited;
    // load() has already raised the counter, so the test looks at the difference instead of the
    // total.
    const int loadsBefore = m_repository.loadAllCalls;

    if (operation == "claimInvite") {
        QCOMPARE(wait(m_state->claimInvite("code-1", "m5")), succeeds);
        QCOMPARE(m_repository.claimsWithCode.value(0), (std::pair<QString, QString>("code-1", "m5")));
    } else if (operation == "claimInviteToken") {
        // Both outcomes carry the group id, so a caller learns which group the token belongs to
        // even when the slot was already claimed.
        const ClaimResult result = wait(m_state->claimInviteToken("token"));
        QCOMPARE(result.outcome, m_repository.tokenClaim.outcome);
        QCOMPARE(result.groupId, std::optional<QString>("g2"));
    } else {
        const auto result = wait(m_state->sendInvite("m3", QString("per@example.com")));
        QCOMPARE(result, m_repository.inviteAnswer);
    }
    // The refresh has finished (and notified) before the operation returns.
    QCOMPARE(m_repository.loadAllCalls - loadsBefore, succeeds ? 1 : 0);
    // For a refused row the log may hold the operation's own call but no notification, since the
    // snapshot has not changed.
    QCOMPARE(callsAfterLoad().contains("changed"), succeeds);
}

void AppStateOperationsTest::claimMemberRefusesTakenOrUnknownSlotsWithoutAsking()
{
    load();
    // The slot m4 belongs to u3 in the loaded snapshot. That is enough to answer false, and so is
    // an id the group does not contain; the empty log shows that the gateway was not involved.
    QCOMPARE(wait(m_state->claimMember("g2", "m4")), false); // taken
    QCOMPARE(wait(m_state->claimMember("g2", "no-such-slot")), false);
    QVERIFY(callsAfterLoad().isEmpty());
    // An unknown group is an error and not a refusal, so it throws where an unknown slot gives
    // false.
    QVERIFY_THROWS_EXCEPTION(NotFoundError, wait(m_state->claimMember("no-such-group", "m5")));
}

void AppStateOperationsTest::claimMemberClaimsAFreeSlotAndRefreshes()
{
    load();
    // Someone else got there first: no refresh.
    m_repository.claimAnswer = false;
    // The loaded snapshot shows m5 as free, so this time the gateway is asked and its answer
    // decides.
    QCOMPARE(wait(m_state->claimMember("g2", "m5")), false);
    QCOMPARE(callsAfterLoad(), QStringList{"claimMember"});

    // The backend now shows the slot as the user's; after the claim the group is joined.
    m_repository.claimAnswer = true;
    // Changes only what the fake will deliver next. The state still holds the earlier snapshot
    // with m5 free, so the claim passes the local check, and the refresh that follows brings the
    // user's name in. A refresh before the claim would make the slot look taken.
    m_repository.snapshot.groups[1].members[1].claimedByUserId = "me";
    QVERIFY(m_state->groupById("g2").invitePendingFor(u"me"));
    QCOMPARE(wait(m_state->claimMember("g2", "m5")), true);
    QCOMPARE(ids(m_state->memberGroups()), (QStringList{"g1", "g2"}));
    // The fake records the claim as a pair in the same list as claims with a code, here with the
    // group id first and the slot second.
    QCOMPARE(m_repository.claimsWithCode.last(), (std::pair<QString, QString>("g2", "m5")));

    // The snapshot also has to go back to the fixture and be refreshed. Otherwise m5 would still
    // be the user's, and the claim would be refused locally without reaching the failing call.
    m_repository.failing.insert("claimMember");
    m_repository.snapshot = fixture();
    wait(m_state->refresh());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->claimMember("g2", "m5")));
}

void AppStateOperationsTest::identitySwitchesRefreshOnlyForAnotherUser_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<std::optional<QString>>("verified");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("userAfter");
    QTest::addColumn<int>("refreshes");
    // Both operations must treat the verified user alike, so they share three rows: no user, the
    // current user and another user. An empty optional stands for a refused link or code.
    for (const QString operation : {"applyInviteMagicLink", "verifyEmailOtp"}) {
        QTest::addRow("%s refused", qPrintable(operation)) << operation << std::optional<QString>() << false << "me" << 0;
        QTest::addRow("%s same user", qPrintable(operation))
            << operation << std::optional<QString>("me") << true << "me" << 0;
        QTest::addRow("%s other user", qPrintable(operation))
            << operation << std::optional<QString>("mail-user") << true << "mail-user" << 1;
    }
}

void AppStateOperationsTest::identitySwitchesRefreshOnlyForAnotherUser()
{
    QFETCH(QString, operation);
    QFETCH(std::optional<QString>, verified);
    QFETCH(bool, answer);
    QFETCH(QString, userAfter);
    QFETCH(int, refreshes);
    load();
    m_repository.verifiedUser = verified;
    const int loadsBefore = m_repository.loadAllCalls;
    // The choice is made by name, and anything other than "applyInviteMagicLink" runs the code
    // check.
    const bool result = operation == "applyInviteMagicLink"
                            ? wait(m_state->applyInviteMagicLink("hash"))
                            : wait(m_state->verifyEmailOtp("kari@example.com", "123456"));
    QCOMPARE(result, answer);
    QCOMPARE(m_state->userId(), userAfter);
    // In numbers: a refused row gives no load and no notification, the same user gives no load and
    // one notification, and another user gives one load and two notifications.
    QCOMPARE(m_repository.loadAllCalls - loadsBefore, refreshes);
    // A refused link changes nothing; otherwise the operation itself notifies once at the end
    // (after the refresh's own notification when there was one).
    QCOMPARE(callsAfterLoad().count("changed"), answer ? 1 + refreshes : 0);
}

// --- Requests and answers ---

void AppStateOperationsTest::createRequestNeedsAClaimedSlot()
{
    load();
    // The message is part of what is checked, and QVERIFY_THROWS_EXCEPTION looks only at the type,
    // so the exception is caught by hand. QFAIL is reached only when nothing was thrown.
    try {
        wait(m_state->createRequest("g2", std::nullopt, "Fest"));
        QFAIL("a request without a claimed slot was created");
    } catch (const InvalidStateError& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QString("Kan ikke lage request uten claimet plass i gruppen"));
    }
    QVERIFY(callsAfterLoad().isEmpty());
}

void AppStateOperationsTest::createRequestAppendsOnceThenAnnounces()
{
    load();
    const GeoCriterion place{.name = "Lillehammer", .lat = 61.1, .lng = 10.5, .radiusKm = 5};
    const PhotoRequest request = wait(m_state->createRequest(
        "g1", QStringList{"m2"}, "Fjellet", {.timeStart = QDateTime(QDate(2026, 5, 1), QTime(8, 0)),
                                             .location = place, .isShare = true}));
    // A reference into the fake's list, valid only until the list changes. All reads of it come
    // before the second createRequest further down.
    const PhotoRequest& sent = m_repository.createdRequests.last();
    // The caller passes only the group; the creator m1 is found from the user's slot in g1.
    QCOMPARE(sent.createdByMemberId, QString("m1"));
    QCOMPARE(sent.targetMemberIds, std::optional<QStringList>(QStringList{"m2"}));
    QVERIFY(sent.isShare);
    QCOMPARE(sent.location->name, QString("Lillehammer"));
    QVERIFY(!sent.timeEnd);
    QCOMPARE(request.id, QString("new-1"));
    QCOMPARE(ids(m_state->data().requests), (QStringList{"r1", "r2", "r3", "new-1"}));
    // Announced only after listeners heard of the request.
    QCOMPARE(callsAfterLoad(), (QStringList{"createRequest", "changed", "notifyNewRequest"}));

    // The same id again (a refresh got there first) is not appended twice.
    wait(m_state->createRequest("g1", std::nullopt, "Fjellet"));
    // The second request also comes back as new-1, which is already in the snapshot, so the count
    // stays at one.
    QCOMPARE(ids(m_state->data().requests).count("new-1"), 1);
}

void AppStateOperationsTest::createRequestFailureAnnouncesNothing()
{
    load();
    m_repository.failing.insert("createRequest");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->createRequest("g1", std::nullopt, "X")));
    QCOMPARE(m_state->data().requests.size(), 3);
    // A failure stops the sequence at the gateway call: no record is added, no listener is told
    // and no member is notified.
    QCOMPARE(callsAfterLoad(), QStringList{"createRequest"});
}

void AppStateOperationsTest::closingFailureKeepsTheFlag()
{
    load();
    // A copy, so it does not follow later changes in the state. The flag to set is passed
    // separately, and the result has to be read back through requestById().
    const PhotoRequest request = m_state->requestById("r1");
    m_repository.failing.insert("setRequestClosed");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->setRequestClosed(request, true)));
    QVERIFY(!m_state->requestById("r1").closed);

    m_repository.failing.clear();
    wait(m_state->setRequestClosed(request, true));
    QVERIFY(m_state->requestById("r1").closed);
    wait(m_state->setRequestClosed(m_state->requestById("r1"), false));
    QVERIFY(!m_state->requestById("r1").closed);
    // Closing and reopening notify once each; the failed attempt adds nothing.
    QCOMPARE(callsAfterLoad().count("changed"), 2);
}

void AppStateOperationsTest::deleteRequestRemovesItsAnswersThenTheirFiles()
{
    load();
    // Refused (or failed): the request, its answers and their files all stay.
    m_repository.failing.insert("deleteRequest");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->deleteRequest(m_state->requestById("r1"))));
    QCOMPARE(ids(m_state->data().requests), (QStringList{"r1", "r2", "r3"}));
    QCOMPARE(m_state->data().responses.size(), 3);
    QCOMPARE(callsAfterLoad(), QStringList{"deleteRequest"});

    m_repository.failing.clear();
    // Starts a new comparison, so the refused attempt does not appear in the list for the
    // successful one.
    m_loadCalls = m_repository.calls.size();
    wait(m_state->deleteRequest(m_state->requestById("r1")));
    QCOMPARE(ids(m_state->data().requests), (QStringList{"r2", "r3"}));
    // Two of the three answers belonged to r1, the user's own and the one from m2; both leave with
    // the request.
    QCOMPARE(m_state->data().responses.size(), 1);
    QCOMPARE(m_state->data().responses.first().requestId, QString("r2"));
    // Every answer's files, the user's own and the others', then the icon that showed one.
    QCOMPARE(callsAfterLoad(), (QStringList{"deleteRequest", "changed", "deletePhotos", "setGroupIcon"}));
    // Answer by answer, originals come before thumbnails and empty thumbnail paths are skipped:
    // three and two files for m1, then one and one for m2, seven in all.
    QCOMPARE(m_repository.deleted.last(), (QStringList{myPaths[0], myPaths[1], myPaths[2], myThumbs[0], myThumbs[2],
                                                       "g1/r1/m2/8-0-x.jpg", "g1/r1/m2/8-0-thumb.jpg"}));
    // An empty optional clears the icon. It is cleared because it pointed at myThumbs[0], which
    // was among the deleted files.
    QCOMPARE(m_repository.iconCalls.last(), (std::pair<QString, std::optional<QString>>("g1", std::nullopt)));
    QVERIFY(!m_state->groupById("g1").iconPath);

    // A request without files removes nothing.
    m_loadCalls = m_repository.calls.size();
    wait(m_state->deleteRequest(m_state->requestById("r2")));
    QCOMPARE(callsAfterLoad(), (QStringList{"deleteRequest", "changed"}));
}

void AppStateOperationsTest::withdrawRemovesTheAnswerThenItsFilesAndIcon()
{
    load();
    wait(m_state->withdrawResponse(m_state->requestById("r1")));
    QCOMPARE(m_state->statusFor("r1", "m1"), ResponseType::pending);
    QCOMPARE(callsAfterLoad(), (QStringList{"withdrawResponse", "changed", "deletePhotos", "setGroupIcon"}));
    // Only the five files of the user's own answer go. The answer from m2 to the same request
    // keeps its files.
    QCOMPARE(m_repository.deleted.last(),
             (QStringList{myPaths[0], myPaths[1], myPaths[2], myThumbs[0], myThumbs[2]}));
    QCOMPARE(m_repository.iconCalls.last(), (std::pair<QString, std::optional<QString>>("g1", std::nullopt)));
    QVERIFY(!m_state->groupById("g1").iconPath);

    // A failed withdrawal leaves the answer in place.
    m_repository.failing.insert("withdrawResponse");
    // The fake's snapshot still holds the answer, so the refresh brings it back and gives the
    // second withdrawal something to withdraw.
    wait(m_state->refresh());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->withdrawResponse(m_state->requestById("r1"))));
    QCOMPARE(m_state->statusFor("r1", "m1"), ResponseType::photos);
}

void AppStateOperationsTest::withdrawWithoutSlotOrFilesSendsNothingExtra()
{
    load();
    wait(m_state->withdrawResponse(m_state->requestById("r3"))); // no slot in g2
    QVERIFY(callsAfterLoad().isEmpty());

    // A "nothing to share" answer has no files to remove, and the icon does not show one.
    m_repository.userId = "u2";
    // Loading again on the same state picks up u2 as the user, who holds m2 in g1 and has answered
    // r2 without photos.
    wait(m_state->load());
    m_loadCalls = m_repository.calls.size();
    wait(m_state->withdrawResponse(m_state->requestById("r2")));
    QCOMPARE(callsAfterLoad(), (QStringList{"withdrawResponse", "changed"}));
    QCOMPARE(m_state->statusFor("r2", "m2"), ResponseType::pending);
}

void AppStateOperationsTest::submitPhotosGuardsSlotAndClosedRequest()
{
    load();
    wait(m_state->submitPhotos(m_state->requestById("r2"), {picked("a.jpg", true)}, {})); // closed
    wait(m_state->submitPhotos(m_state->requestById("r3"), {picked("a.jpg", true)}, {})); // no slot
    wait(m_state->submitNoPhotos(m_state->requestById("r2")));
    wait(m_state->submitNoPhotos(m_state->requestById("r3")));
    // None of the four calls throws. A closed request or a missing slot ends the operation before
    // any upload or row is sent.
    QVERIFY(callsAfterLoad().isEmpty());
}

void AppStateOperationsTest::submitPhotosStoresThenCleansUpTheReplacedAnswer()
{
    load();
    m_repository.urls = {{"g1/r1/m1/S-0-ny.jpg", "https://signed/ny"}, {"g1/r1/m1/S-0-thumb.jpg", "https://signed/t"}};
    // Holds files done and files total, with one entry for each new count above zero. Repeated
    // reports with the same count are dropped, so two files give exactly {1, 2} and {2, 2}.
    QList<std::pair<int, int>> progress;
    // Taken before the call, so the answer's time can be checked as "not earlier than this"
    // without knowing the exact moment.
    const QDateTime before = QDateTime::currentDateTime();
    wait(m_state->submitPhotos(m_state->requestById("r1"), {picked("ny.jpg", true), picked("film.mov", false)},
                                         [&](const TransferProgress& now) {
                                             // Each file reports as it starts and as it ends; the count moves at its end.
                                             if (now.filesDone > 0
                                                 && (progress.isEmpty() || progress.last().first != now.filesDone)) {
                                                 progress.append({now.filesDone, now.filesTotal});
                                             }
                                         }));

    QCOMPARE(progress, (QList<std::pair<int, int>>{{1, 2}, {2, 2}}));
    // The row as the gateway received it. The reference holds because nothing more is submitted in
    // this test.
    const RequestResponse& stored = m_repository.submitted.last();
    QCOMPARE(stored.type, ResponseType::photos);
    QCOMPARE(stored.assetIds, (QStringList{"desktop-ny.jpg", "desktop-film.mov"}));
    // The number in the file name is the item's position in the selection, and a thumbnail shares
    // it with its original: S-0-ny.jpg goes with S-0-thumb.jpg.
    QCOMPARE(stored.storagePaths, (QStringList{"g1/r1/m1/S-0-ny.jpg", "g1/r1/m1/S-1-film.mov"}));
    QCOMPARE(stored.thumbPaths, (QStringList{"g1/r1/m1/S-0-thumb.jpg", ""}));
    QVERIFY(stored.respondedAt && *stored.respondedAt >= before);

    // The new row first; listeners; the follow-ups; then the earlier answer's five files
    // go, and the icon that showed one of them is cleared (the group had one, so the new
    // answer did not set another).
    QCOMPARE(callsAfterLoad(), (QStringList{"uploadPhotos", "submitResponse", "changed", "notifyResponse",
                                            "extractPhotoMeta", "deletePhotos", "setGroupIcon"}));
    // Only the replaced files may be named here. The new answer lies in the same folder, so a
    // deletion by folder would take its files too.
    QCOMPARE(m_repository.deleted.last(),
             (QStringList{myPaths[0], myPaths[1], myPaths[2], myThumbs[0], myThumbs[2]}));
    QCOMPARE(m_repository.iconCalls.last(), (std::pair<QString, std::optional<QString>>("g1", std::nullopt)));
    QVERIFY(!m_state->groupById("g1").iconPath);

    // The snapshot holds the new answer at the end; its files are signed when a screen
    // shows them, not by the upload.
    QCOMPARE(m_state->data().responses.last().storagePaths, stored.storagePaths);
    // Checked before the signedUrl() call below, which is what asks for a signed address.
    QVERIFY(!m_repository.signedNames().contains("g1/r1/m1/S-0-ny.jpg"));
    QCOMPARE(wait(m_state->signedUrl("g1/r1/m1/S-0-thumb.jpg")), QString("https://signed/t"));
    // QTRY_COMPARE retries while events are processed, so the check does not depend on the
    // extraction having recorded its paths by the time submitPhotos returned.
    QTRY_COMPARE(m_repository.extracted.value(0), stored.storagePaths);
}

void AppStateOperationsTest::submitPhotosFirstAnswerSetsTheIcon_data()
{
    QTest::addColumn<bool>("firstHasThumbnail");
    QTest::addColumn<bool>("iconRefused");
    QTest::addColumn<std::optional<QString>>("icon");
    QTest::addRow("first thumbnail") << true << false << std::optional<QString>("g1/r1/m1/S-0-thumb.jpg");
    QTest::addRow("first original without thumbnail") << false << false << std::optional<QString>("g1/r1/m1/S-0-v.mov");
    // A refused icon must not fail the submission, because the answer is already stored; the group
    // is simply left without one.
    QTest::addRow("refused icon is left out") << true << true << std::optional<QString>();
}

void AppStateOperationsTest::submitPhotosFirstAnswerSetsTheIcon()
{
    QFETCH(bool, firstHasThumbnail);
    QFETCH(bool, iconRefused);
    QFETCH(std::optional<QString>, icon);
    // Both changes are made before load(), so the state sees a group without an icon and a request
    // the user has not answered. The answer from m2 is still there.
    m_repository.snapshot.groups[0].iconPath.reset();
    m_repository.snapshot.responses.removeFirst();
    load();
    if (iconRefused) {
        m_repository.failing.insert("setGroupIcon");
    }
    // Only the item at index 0 decides the icon. When v.mov has no thumbnail its original is used,
    // even though b.jpg has one.
    wait(m_state->submitPhotos(m_state->requestById("r1"),
                                         {picked("v.mov", firstHasThumbnail), picked("b.jpg", true)}, {}));
    QCOMPARE(m_state->groupById("g1").iconPath, icon);
    // Setting the icon is part of the change listeners hear about, whether it worked or not.
    QCOMPARE(callsAfterLoad().mid(0, 4), (QStringList{"uploadPhotos", "submitResponse", "setGroupIcon", "changed"}));
    QCOMPARE(m_state->statusFor("r1", "m1"), ResponseType::photos);
}

void AppStateOperationsTest::submitPhotosRowFailureRemovesTheNewFiles()
{
    load();
    // The upload succeeds and the row fails, so the new files belong to no answer and have to be
    // removed again before the error is passed on.
    m_repository.failing.insert("submitResponse");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             wait(m_state->submitPhotos(m_state->requestById("r1"),
                                                                  {picked("ny.jpg", true), picked("v.mov", false)}, {})));
    QCOMPARE(callsAfterLoad(), (QStringList{"uploadPhotos", "submitResponse", "deletePhotos"}));
    // Three files for two items: both originals, then the one thumbnail. The empty thumbnail path
    // of v.mov is left out.
    QCOMPARE(m_repository.deleted.last(),
             (QStringList{"g1/r1/m1/S-0-ny.jpg", "g1/r1/m1/S-1-v.mov", "g1/r1/m1/S-0-thumb.jpg"}));
    // The earlier answer and the icon stay.
    QCOMPARE(m_state->responseFor("r1", "m1")->storagePaths, myPaths);
    QVERIFY(m_state->groupById("g1").iconPath);
}

void AppStateOperationsTest::submitPhotosUploadFailureWritesNoRow()
{
    load();
    // Counts from zero, so the second file fails after the first is done. That is why the progress
    // list ends up as just {1}.
    m_repository.failUploadAt = 1;
    QList<int> done;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             wait(m_state->submitPhotos(m_state->requestById("r1"),
                                                                  {picked("a.jpg", true), picked("b.jpg", true)},
                                                                  [&](const TransferProgress& now) {
                                                                      if (now.filesDone > 0
                                                                          && (done.isEmpty() || done.last() != now.filesDone)) {
                                                                          done.append(now.filesDone);
                                                                      }
                                                                  })));
    QCOMPARE(done, QList<int>{1});
    // The sequence stops at the upload: no row is written, nobody is notified, and the earlier
    // answer's files are not touched.
    QCOMPARE(callsAfterLoad(), QStringList{"uploadPhotos"});
    QCOMPARE(m_state->responseFor("r1", "m1")->storagePaths, myPaths);
}

void AppStateOperationsTest::submitNoPhotosReplacesFiles()
{
    load();
    wait(m_state->submitNoPhotos(m_state->requestById("r1")));
    const RequestResponse& stored = m_repository.submitted.last();
    QCOMPARE(stored.type, ResponseType::noPhotos);
    QVERIFY(stored.storagePaths.isEmpty() && stored.assetIds.isEmpty() && stored.thumbPaths.isEmpty());
    QVERIFY(stored.respondedAt);
    QCOMPARE(m_state->statusFor("r1", "m1"), ResponseType::noPhotos);
    // The order is the same as for photos, without the upload and the extraction: the row is
    // written before the old files go, so a failed row leaves the earlier answer whole.
    QCOMPARE(callsAfterLoad(),
             (QStringList{"submitResponse", "changed", "notifyResponse", "deletePhotos", "setGroupIcon"}));
    // The three originals and two thumbnails of the replaced answer.
    QCOMPARE(m_repository.deleted.last().size(), 5);

    m_repository.failing.insert("submitResponse");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->submitNoPhotos(m_state->requestById("r1"))));
}

// --- Photos ---

void AppStateOperationsTest::deletePhotoOnlyByTheUploader()
{
    load();
    // Ola's photo, asked by Kari: nothing happens.
    wait(m_state->deletePhoto(photoOf("r1", "m2", "g1/r1/m2/8-0-x.jpg")));
    // An item the answer does not hold.
    wait(m_state->deletePhoto(photoOf("r1", "m1", "g1/r1/m1/elsewhere.jpg")));
    QVERIFY(callsAfterLoad().isEmpty());

    // Not even the group's owner deletes another member's item.
    m_repository.userId = "u2";
    // The fixture already names u2 as the owner; setting it here keeps the case valid if the
    // fixture changes.
    m_repository.snapshot.groups[0].ownerId = "u2";
    wait(m_state->load());
    m_loadCalls = m_repository.calls.size();
    wait(m_state->deletePhoto(photoOf("r1", "m1", myPaths[0])));
    QVERIFY(callsAfterLoad().isEmpty());
}

void AppStateOperationsTest::deletePhotoKeepsTheRestOfTheAnswer()
{
    load();
    // The icon is the first item's thumbnail: deleting that item clears it.
    wait(m_state->deletePhoto(photoOf("r1", "m1", myPaths[0])));
    const RequestResponse& stored = m_repository.submitted.last();
    // The item is taken out of all three lists at the same index. Removing index 0 leaves b and c
    // with thumbnails "" and myThumbs[2], so the empty entry still belongs to the video.
    QCOMPARE(stored.storagePaths, (QStringList{myPaths[1], myPaths[2]}));
    QCOMPARE(stored.thumbPaths, (QStringList{"", myThumbs[2]}));
    QCOMPARE(stored.assetIds, (QStringList{"b", "c"}));
    // Deleting an item is not a new answer, so the original time is kept. A second fixture() gives
    // the same fixed times to compare with.
    QCOMPARE(stored.respondedAt, fixture().responses.first().respondedAt);
    // The rewritten answer is found at the end of the list, although it was the first one in the
    // fixture.
    QCOMPARE(m_state->data().responses.last().storagePaths, stored.storagePaths);
    QCOMPARE(callsAfterLoad(), (QStringList{"submitResponse", "changed", "deletePhotos", "setGroupIcon"}));
    QCOMPARE(m_repository.deleted.last(), (QStringList{myPaths[0], myThumbs[0]}));
    QVERIFY(!m_state->groupById("g1").iconPath);

    // An item without a thumbnail removes only its original; the icon is not touched.
    wait(m_state->deletePhoto(photoOf("r1", "m1", myPaths[1])));
    QCOMPARE(m_repository.deleted.last(), QStringList{myPaths[1]});
    // Still the one call from the first deletion, which cleared the icon.
    QCOMPARE(m_repository.iconCalls.size(), 1);
}

void AppStateOperationsTest::deletePhotoOfTheLastItemWithdrawsTheAnswer()
{
    // With a single item left, removing it would give a photo answer without photos.
    m_repository.snapshot.responses[0] =
        RequestResponse("r1", "m1", ResponseType::photos, {"a"}, {myPaths[0]}, {myThumbs[0]});
    m_repository.snapshot.requests[0].closed = true; // closed requests are no obstacle
    load();
    wait(m_state->deletePhoto(photoOf("r1", "m1", myPaths[0])));
    QCOMPARE(m_state->statusFor("r1", "m1"), ResponseType::pending);
    // The row is withdrawn instead of being submitted again with empty lists, and the status goes
    // back to pending.
    QCOMPARE(callsAfterLoad(), (QStringList{"withdrawResponse", "changed", "deletePhotos", "setGroupIcon"}));
}

void AppStateOperationsTest::deletePhotoFailureKeepsEverything()
{
    load();
    m_repository.failing.insert("submitResponse");
    // The row is written before anything is deleted, so when it fails the files, the icon and the
    // local answer are as before.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->deletePhoto(photoOf("r1", "m1", myPaths[0]))));
    QCOMPARE(m_state->responseFor("r1", "m1")->storagePaths, myPaths);
    QCOMPARE(callsAfterLoad(), QStringList{"submitResponse"});

    // Clean-up failures after the row is written do not undo the deletion.
    m_repository.failing = {"deletePhotos", "setGroupIcon"};
    wait(m_state->deletePhoto(photoOf("r1", "m1", myPaths[0])));
    QCOMPARE(m_state->responseFor("r1", "m1")->storagePaths.size(), 2);
    // The local icon path is cleared only when the gateway accepted the change, so after the
    // refused call it still holds the old path.
    QVERIFY(m_state->groupById("g1").iconPath);
}

void AppStateOperationsTest::setGroupIconPrefersTheThumbnail_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("icon");
    QTest::addRow("photo with thumbnail") << myPaths[2] << myThumbs[2];
    QTest::addRow("video without thumbnail") << myPaths[1] << myPaths[1];
}

void AppStateOperationsTest::setGroupIconPrefersTheThumbnail()
{
    QFETCH(QString, item);
    QFETCH(QString, icon);
    // Signs only the expected icon path, so the address checked below can only come from the right
    // choice between thumbnail and original.
    m_repository.urls = {{icon, "https://signed/icon"}};
    load();
    wait(m_state->setGroupIcon("g1", photoOf("r1", "m1", item)));
    QCOMPARE(m_repository.iconCalls.last(), (std::pair<QString, std::optional<QString>>("g1", icon)));
    QCOMPARE(m_state->groupIconUrl("g1"), std::optional<QString>("https://signed/icon"));
    QCOMPARE(callsAfterLoad(), (QStringList{"setGroupIcon", "changed"}));

    m_repository.failing.insert("setGroupIcon");
    // Another member's photo is used, so an icon changed too early would show up as a different
    // path.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             wait(m_state->setGroupIcon("g1", photoOf("r1", "m2", "g1/r1/m2/8-0-x.jpg"))));
    QCOMPARE(m_state->groupById("g1").iconPath, std::optional<QString>(icon));
}

void AppStateOperationsTest::danglingIconFailureIsSwallowed()
{
    load();
    // Both clean-up calls fail, but the withdrawal has already gone through. The errors stay
    // inside the operation, and the answer is gone while the icon keeps its path.
    m_repository.failing = {"deletePhotos", "setGroupIcon"};
    wait(m_state->withdrawResponse(m_state->requestById("r1")));
    QCOMPARE(m_state->statusFor("r1", "m1"), ResponseType::pending);
    QCOMPARE(m_state->groupById("g1").iconPath, std::optional<QString>(myThumbs[0]));
    // The clean-up sends no notification of its own.
    QCOMPARE(callsAfterLoad().count("changed"), 1);
}

// --- Account ---

void AppStateOperationsTest::accountLinksLeadBackToTheApp()
{
    load();
    // Only the ending is compared, which leaves the scheme in front of it open.
    QVERIFY(m_state->authCallbackUrl().endsWith("://auth-callback"));
    wait(m_state->requestEmailOtp("kari@example.com"));
    m_repository.linkAnswer = EmailAuthResult::emailTaken;
    QCOMPARE(wait(m_state->linkEmail("kari@example.com")), EmailAuthResult::emailTaken);
    // One entry from the code request and one from the link, both with the same address. The link
    // was answered with emailTaken and still carried it.
    QCOMPARE(m_repository.redirects, (QStringList{m_state->authCallbackUrl(), m_state->authCallbackUrl()}));

    // Another profile's links name it, so that they reach that profile's instance.
    m_state->setProfile("b");
    QVERIFY(m_state->authCallbackUrl().endsWith("://auth-callback?profile=b"));
    wait(m_state->requestEmailOtp("kari@example.com"));
    QCOMPARE(m_repository.redirects.last(), m_state->authCallbackUrl());
    m_repository.redirects.removeLast();
    // Asking for codes and links does not change who is signed in.
    QCOMPARE(m_state->userId(), QString("me"));

    m_repository.failing.insert("requestEmailOtp");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(m_state->requestEmailOtp("kari@example.com")));
}

void AppStateOperationsTest::displayNameNotifiesEvenWhenNothingIsSent()
{
    load();
    wait(m_state->setDisplayName("  "));
    wait(m_state->setDisplayName(" Kari "));
    QCOMPARE(m_state->displayName(), std::optional<QString>("Kari"));
    // The blank name goes the same way as the real one: each gives a gateway call and a
    // notification.
    QCOMPARE(callsAfterLoad(), (QStringList{"setDisplayName", "changed", "setDisplayName", "changed"}));
}

void AppStateOperationsTest::signOutAndDeletionEndInANewAnonymousUser()
{
    load();
    wait(m_state->signOut());
    QVERIFY(m_state->userId().startsWith("anon-"));
    QVERIFY(m_state->data().groups.isEmpty());
    // One notification covers the whole switch, from the old user leaving to the new anonymous one
    // being in place.
    QCOMPARE(callsAfterLoad(), (QStringList{"signOut", "changed"}));

    const QString firstAnonymous = m_state->userId();
    m_loadCalls = m_repository.calls.size();
    QVERIFY(wait(m_state->deleteAccount()));
    // An anonymous user can be deleted too, and the replacement has to be a new one, not the same
    // id again.
    QVERIFY(m_state->userId() != firstAnonymous);
    QCOMPARE(callsAfterLoad(), (QStringList{"deleteAccount", "forgetSession", "changed"}));

    // Once the server confirmed the deletion, the server's sign-out is not asked for: it
    // could only fail, and the deleted account's session must not stay.
    const QString secondAnonymous = m_state->userId();
    m_loadCalls = m_repository.calls.size();
    // With signOut set to fail, the deletion can only succeed if it does not depend on that call.
    m_repository.failing.insert("signOut");
    // Created after the earlier sign-out and deletion, so it counts the signal from the next
    // deletion alone.
    QSignalSpy ended(m_state.get(), &AppState::identityEnded);
    QVERIFY(wait(m_state->deleteAccount()));
    QVERIFY(m_state->userId() != secondAnonymous);
    QCOMPARE(ended.count(), 1);
    // The state must be ready for use again, loaded and without an error, and not left halfway
    // between two users.
    QVERIFY(m_state->loaded() && !m_state->hasLoadError());
}

void AppStateOperationsTest::refusedDeletionKeepsTheUser()
{
    load();
    m_repository.deleteAccountAnswer = false;
    QVERIFY(!wait(m_state->deleteAccount()));
    QCOMPARE(m_state->userId(), QString("me"));
    QCOMPARE(m_state->data().groups.size(), 2);
    // After a refusal the session is not forgotten and no listener is told, since the user and the
    // groups are the same as before.
    QCOMPARE(callsAfterLoad(), QStringList{"deleteAccount"});
}

// Provides main() with a QCoreApplication and no GUI, which gives the tests an event loop. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(AppStateOperationsTest)
#include "app_state_operations_test.moc"
