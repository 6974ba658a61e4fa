/*
 * Runs the join and invitation controllers against real AppState, Router and Messenger objects
 * that work over one scripted FakeRepository. The controllers are built without arguments, so
 * init() publishes the three objects through provide() before each test function or data row. A
 * test first scripts the fake's answers, then lets a helper set the link's parts and wait for the
 * lookup, and finally compares the repository calls, the router's stack and the emitted messages.
 * Scripting has to come first, because a lookup may sign in, claim a slot and navigate before the
 * helper returns.
 */
#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "main/providers.h"
#include "ui/join/invite_controller.h"
#include "ui/join/join_controller.h"

#include <QSignalSpy>
#include <QTest>

// The join and invitation screens' rules over a fake store: what a link leads to (the
// group, a claim, the slot list, an invalid-link view), the claims and their messages.
class JoinControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void linkNamingAFreeSlotClaimsItAtOnce();
    void refusedAutomaticClaimShowsTheListWithTheRefusal();
    void slotListIsShownWhenTheLinkNamesNoFreeSlot_data();
    void slotListIsShownWhenTheLinkNamesNoFreeSlot();
    void memberGoesStraightToTheGroup_data();
    void memberGoesStraightToTheGroup();
    void unknownCodeOrTokenFindsNothing();
    void codesAndTokensAreTrimmed();
    void choosingASlotJoinsOrReportsTheRefusal();
    void failedLookupAndClaimAreReportedAndCanBeRetried();
    void claimedSlotSignsInAndLooksAgainWhenTheAccountScreenCloses();
    void invitationSlotTakenOrMissingOffersNoJoin();
    void invitationClaimOutcomes_data();
    void invitationClaimOutcomes();
    void anonymousJoinOffersToLinkTheInvitedAddress();
    void invitationSignsInWithTheLinksHashFirst();

private:
    // Declared before m_state so that it is destroyed after it. AppState works on this very
    // object, which is why tests can change answers and read call counts here at any time.
    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Messenger> m_messenger;
};

namespace {

// A slot counts as claimed once `user` is given; the default leaves it free.
Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt,
            std::optional<QString> email = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user), .inviteEmail = std::move(email)};
}

// "Hytta": Ola has joined, Kari and Per are free. The signed-in user is "me".
Group hytta()
{
    // The user "me" is neither owner nor member here, so an unchanged copy exercises the
    // outsider's path. Tests that need a member set claimedByUserId on their own copy. No slot has
    // the id "m9", which tests use as an unknown one.
    return Group{.id = "g1", .name = "Hytta", .ownerId = "u2",
                 .members = {slot("m1", "Ola", "u2"), slot("m2", "Kari", std::nullopt, "kari@example.com"),
                             slot("m3", "Per")}};
}

// Lists the stack from bottom to top, so the last entry is the screen being shown.
QStringList locations(const Router& router)
{
    QStringList list;
    for (const auto& entry : router.stack()) {
        list.append(entry.location);
    }
    return list;
}

// Takes the first argument of each recorded emission, the message text, in order of emission. The
// number that tests read from index 1 is left out.
QStringList texts(const QSignalSpy& spy)
{
    QStringList list;
    for (const auto& arguments : spy) {
        list.append(arguments[0].toString());
    }
    return list;
}

// The join screen of the link "/join/<code>?m=<memberId>&r=<requestId>" once it has
// looked the link up.
std::unique_ptr<JoinController> lookedUpJoin(const QString& memberId = {}, const QString& requestId = {},
                                             const QString& code = u"K0DE"_qs)
{
    // The link's parts must be set before lookup(), which acts on them. If `memberId` names a free
    // slot, the wait also covers the automatic claim, so callers can check its effects straight
    // away.
    auto join = std::make_unique<JoinController>();
    join->setCode(code);
    join->setMemberId(memberId);
    join->setRequestId(requestId);
    testsupport::wait(join->lookup());
    return join;
}

// The invitation screen of the link "/invitasjon/<token>?otp=<tokenHash>&r=<requestId>"
// once it has looked the link up.
std::unique_ptr<InviteController> lookedUpInvite(const QString& requestId = {}, const QString& tokenHash = {},
                                                 const QString& token = u"tok"_qs)
{
    // The hash must be in place before lookup(), because signing in with it precedes fetching the
    // preview. Unlike the join screen, this lookup does not claim a free slot; tests call claim()
    // or join() themselves.
    auto invite = std::make_unique<InviteController>();
    invite->setToken(token);
    invite->setTokenHash(tokenHash);
    invite->setRequestId(requestId);
    testsupport::wait(invite->lookup());
    return invite;
}

// An invitation to Hytta's slot `target`.
InvitePreview invitationTo(const QString& target)
{
    // The group's own claims decide what the target means: "m1" is taken, "m2" is free and "m9"
    // does not exist.
    return InvitePreview{.group = hytta(), .targetMemberId = target};
}

// Messages are compared in full, so a wording change in the controllers has to be repeated here.
const QString welcome = u"Du er med! Koble til e-post så mister du ikke plassen din."_qs;
const QString slotTaken = u"Denne plassen er allerede tatt. Be den som inviterte deg om en ny invitasjon."_qs;

} // namespace

void JoinControllerTest::init()
{
    // Assigning a new value drops the answers and recorded calls of the previous test while the
    // object stays in place.
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_state = std::make_unique<AppState>(m_repository);
    // The stack starts with this single entry. A test that still finds only "/join/K0DE" at the
    // end proves that nothing navigated.
    m_router = std::make_unique<Router>("/join/K0DE");
    m_messenger = std::make_unique<Messenger>();
    provide(m_state.get());
    provide(m_router.get());
    provide(m_messenger.get());
    // This load is the first one counted in loadAllCalls. Later checks build on that: 1 means no
    // refresh since the start, 2 means exactly one.
    QCoro::waitFor(m_state->load());
    QVERIFY(m_state->loaded());
}

void JoinControllerTest::cleanup()
{
    // Withdraws the pointers while their objects are still alive. The next init() replaces the
    // objects, which would otherwise leave the providers pointing at destroyed ones.
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

void JoinControllerTest::linkNamingAFreeSlotClaimsItAtOnce()
{
    m_repository.codePreview = hytta();
    // The spy has to exist before the lookup, since the welcome is emitted during it.
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    const auto join = lookedUpJoin("m2", "r1");

    QCOMPARE(m_repository.claimsWithCode, (QList<std::pair<QString, QString>>{{"K0DE", "m2"}}));
    // The claim refreshed the snapshot before the group was opened, on its requests.
    QCOMPARE(m_repository.loadAllCalls, 2);
    // The link's own entry is gone from the stack, so going back from the group leads home and not
    // to a link that has been used.
    QCOMPARE(locations(*m_router), (QStringList{"/", "/g/g1?r=r1"}));
    QCOMPARE(texts(messages), QStringList{welcome});
    QCOMPARE(messages[0][1].toInt(), 6000);
}

void JoinControllerTest::refusedAutomaticClaimShowsTheListWithTheRefusal()
{
    m_repository.codePreview = hytta();
    // The preview still shows "m2" as free while the claim is refused, as happens when someone
    // else takes the slot between the two calls.
    m_repository.claimAnswer = false;
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    const auto join = lookedUpJoin("m2");

    QCOMPARE(m_repository.count("claimMemberWithCode"), 1);
    QVERIFY(!join->loading());
    QVERIFY(!join->claiming());
    // The refusal keeps the looked-up group, so the user can pick another slot without a new
    // lookup.
    QVERIFY(join->found());
    QCOMPARE(join->memberSlots().size(), 3);
    QCOMPARE(texts(messages), QStringList{u"Plassen ble nettopp tatt av noen andre – velg en annen"_qs});
    QCOMPARE(messages[0][1].toInt(), 4000);
    QCOMPARE(locations(*m_router), QStringList{"/join/K0DE"});
}

void JoinControllerTest::slotListIsShownWhenTheLinkNamesNoFreeSlot_data()
{
    QTest::addColumn<QString>("memberId");
    // Three ways to end up without a free slot: the named one is taken, it is not in the group, or
    // the link names none.
    QTest::addRow("claimed slot") << "m1";
    QTest::addRow("slot of no group") << "m9";
    QTest::addRow("no slot named") << "";
}

void JoinControllerTest::slotListIsShownWhenTheLinkNamesNoFreeSlot()
{
    QFETCH(QString, memberId);
    m_repository.codePreview = hytta();
    const auto join = lookedUpJoin(memberId);

    QCOMPARE(m_repository.count("claimMemberWithCode"), 0);
    QVERIFY(!join->loading());
    QCOMPARE(join->groupName(), "Hytta");
    const QVariantList rows = join->memberSlots();
    QCOMPARE(rows.size(), 3);
    // Whole maps are compared, so adding a key to a row breaks this check. "claimed" follows from
    // claimedByUserId: "m1" has "u2" and gives true, "m3" has none and gives false.
    QCOMPARE(rows[0].toMap(), (QVariantMap{{"id", "m1"}, {"name", "Ola"}, {"claimed", true}}));
    QCOMPARE(rows[2].toMap(), (QVariantMap{{"id", "m3"}, {"name", "Per"}, {"claimed", false}}));
}

void JoinControllerTest::memberGoesStraightToTheGroup_data()
{
    QTest::addColumn<bool>("invitation");
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("location");
    QTest::addRow("join link") << false << "" << "/g/g1";
    QTest::addRow("join link with request") << false << "r7" << "/g/g1?r=r7";
    QTest::addRow("invitation") << true << "" << "/g/g1";
    QTest::addRow("invitation with request") << true << "r7" << "/g/g1?r=r7";
}

void JoinControllerTest::memberGoesStraightToTheGroup()
{
    QFETCH(bool, invitation);
    QFETCH(QString, requestId);
    QFETCH(QString, location);
    Group group = hytta();
    // Per's slot "m3" becomes the user's, while both links name the free "m2". Membership must
    // therefore be checked before the free slot is claimed, or the user would end up with two
    // slots.
    group.members[2].claimedByUserId = "me";
    m_repository.codePreview = group;
    // The invitation is for another slot; holding any slot of the group is enough.
    m_repository.tokenPreview = InvitePreview{.group = group, .targetMemberId = "m2"};
    // A second entry on the stack shows that entering the group replaces the whole history, not
    // just the top screen.
    m_router->push("/g/other");

    if (invitation) {
        lookedUpInvite(requestId);
        QCOMPARE(m_repository.count("claimMemberWithToken"), 0);
    } else {
        lookedUpJoin("m2", requestId);
        QCOMPARE(m_repository.count("claimMemberWithCode"), 0);
    }
    QCOMPARE(locations(*m_router), (QStringList{"/", location}));
}

void JoinControllerTest::unknownCodeOrTokenFindsNothing()
{
    // No preview is scripted, so the lookup succeeds with an empty result. That state is kept
    // apart from failure: found() and failed() are both false.
    const auto join = lookedUpJoin("m2", {}, "NOPE");
    QVERIFY(!join->loading());
    QVERIFY(!join->failed());
    QVERIFY(!join->found());
    QVERIFY(join->memberSlots().isEmpty());

    const auto invite = lookedUpInvite({}, {}, "nope");
    QVERIFY(!invite->loading());
    QVERIFY(!invite->failed());
    QVERIFY(!invite->found());
    QCOMPARE(m_repository.count("claimMemberWithCode") + m_repository.count("claimMemberWithToken"), 0);
}

void JoinControllerTest::codesAndTokensAreTrimmed()
{
    m_repository.codePreview = hytta();
    m_repository.tokenPreview = invitationTo("m2");
    m_repository.snapshot.groups = {hytta()};
    // Without trimming, " m3 " would match no slot and the list would be shown with no claim made.
    lookedUpJoin(" m3 ", {}, " K0DE\n");
    QCOMPARE(m_repository.claimsWithCode, (QList<std::pair<QString, QString>>{{"K0DE", "m3"}}));

    const auto invite = lookedUpInvite({}, {}, "\ttok ");
    QVERIFY(invite->targetFree());
    testsupport::wait(invite->claim());
    // The token appears twice, once for the lookup and once for the claim, so both calls must use
    // the trimmed value.
    QCOMPARE(m_repository.invitationKeys, (QStringList{"K0DE", "tok", "tok"}));
}

void JoinControllerTest::choosingASlotJoinsOrReportsTheRefusal()
{
    m_repository.codePreview = hytta();
    // No slot is named, so the lookup stops at the list and leaves the choice to the test.
    const auto join = lookedUpJoin();

    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    m_repository.claimAnswer = false;
    // While the claim runs, the screen knows which row was tapped; afterwards none is marked.
    m_repository.holding = {"claimMemberWithCode"};
    // chooseSlot() does not wait for the claim. The held repository call keeps it pending, so the
    // intermediate state can be observed by polling.
    join->chooseSlot("m2");
    QTRY_VERIFY(join->claiming());
    QCOMPARE(join->claimingMemberId(), u"m2"_qs);
    m_repository.holding.clear();
    QTRY_VERIFY(!join->claiming());
    QCOMPARE(join->claimingMemberId(), QString());
    QCOMPARE(texts(messages), QStringList{u"Plassen ble nettopp tatt av noen andre – velg en annen"_qs});
    // A refused claim changes nothing in the store, so the snapshot is not loaded again.
    QCOMPARE(m_repository.loadAllCalls, 1);

    m_repository.claimAnswer = true;
    // The same controller can claim again after a refusal; claim() is the awaitable form and
    // yields whether the user got the slot.
    QCOMPARE(testsupport::wait(join->claim("m3")), true);
    QCOMPARE(locations(*m_router), (QStringList{"/", "/g/g1"}));
    QCOMPARE(texts(messages).last(), welcome);
}

void JoinControllerTest::failedLookupAndClaimAreReportedAndCanBeRetried()
{
    m_repository.codePreview = hytta();
    m_repository.failing.insert("previewForInviteCode");
    const auto join = lookedUpJoin();
    QVERIFY(!join->loading());
    QVERIFY(join->failed());
    QVERIFY(!join->found());

    m_repository.failing.clear();
    join->retry();
    // Checked without running the event loop, so retry() has to set loading() before it returns.
    QVERIFY(join->loading());
    QTRY_VERIFY(join->found());
    QVERIFY(!join->failed());
    QVERIFY(!join->loading());

    m_repository.failing.insert("claimMemberWithCode");
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    // An error in the call also yields false, but with a general message instead of the one saying
    // that the slot was taken.
    QCOMPARE(testsupport::wait(join->claim("m2")), false);
    QVERIFY(!join->claiming());
    QCOMPARE(texts(messages), QStringList{u"Noe gikk galt – prøv igjen"_qs});

    m_repository.tokenPreview = invitationTo("m2");
    // The assignment replaces the whole set, so the earlier claim failure no longer applies.
    m_repository.failing = {"previewForInviteToken"};
    const auto invite = lookedUpInvite();
    QVERIFY(invite->failed());
    m_repository.failing.clear();
    invite->retry();
    QTRY_VERIFY(invite->found());
    QVERIFY(!invite->failed());
}

void JoinControllerTest::claimedSlotSignsInAndLooksAgainWhenTheAccountScreenCloses()
{
    m_repository.codePreview = hytta();
    const auto join = lookedUpJoin();
    QCOMPARE(m_repository.count("previewForInviteCode"), 1);

    join->signInForSlot();
    QCOMPARE(locations(*m_router), (QStringList{"/join/K0DE", "/konto?kode=1"}));
    QCOMPARE(m_router->stack().last().params.value("startWithCode").toBool(), true);
    // Gives a premature lookup time to show up; the count must stay at 1 while the account screen
    // is open.
    QTest::qWait(50);
    QCOMPARE(m_repository.count("previewForInviteCode"), 1);

    // Signed in as Ola, the owner of the claimed slot.
    Group group = hytta();
    group.members[0].claimedByUserId = "me";
    // The new preview must be in place before pop(), because closing the account screen starts the
    // second lookup. That lookup finds "me" as a member and opens the group.
    m_repository.codePreview = group;
    m_router->pop();
    QTRY_COMPARE(m_repository.count("previewForInviteCode"), 2);
    QTRY_COMPARE(locations(*m_router), (QStringList{"/", "/g/g1"}));

    // A screen that is no longer shown does not look again.
    m_router->go("/join/K0DE");
    JoinController gone;
    gone.setCode("K0DE");
    gone.signInForSlot();
    // Leaves for home instead of returning to the join page, so closing the account screen must
    // not start a lookup here.
    m_router->go("/");
    QTest::qWait(50);
    QCOMPARE(m_repository.count("previewForInviteCode"), 2);
}

void JoinControllerTest::invitationSlotTakenOrMissingOffersNoJoin()
{
    // Both targets give a valid invitation to a known group, so found() is true; only joining is
    // ruled out.
    for (const QString target : {"m1", "m9"}) {
        m_repository.tokenPreview = invitationTo(target);
        const auto invite = lookedUpInvite();
        QVERIFY(invite->found());
        QCOMPARE(invite->groupName(), "Hytta");
        QVERIFY(!invite->targetFree());
        invite->join();
        // join() is not awaited, so a claim started by mistake gets a moment to reach the fake.
        QTest::qWait(20);
        QCOMPARE(m_repository.count("claimMemberWithToken"), 0);
    }
    // The counterpart with a free slot shows that targetFree() depends on the target.
    m_repository.tokenPreview = invitationTo("m2");
    const auto invite = lookedUpInvite();
    QVERIFY(invite->targetFree());
    QCOMPARE(invite->targetName(), "Kari");
}

void JoinControllerTest::invitationClaimOutcomes_data()
{
    QTest::addColumn<ClaimTokenOutcome>("outcome");
    QTest::addColumn<QString>("message");
    // "invalid" and "error" share one message; only a taken slot gets its own, since a new
    // invitation helps there.
    QTest::addRow("invalid") << ClaimTokenOutcome::invalid << u"Ugyldig eller utløpt lenke – prøv igjen."_qs;
    QTest::addRow("error") << ClaimTokenOutcome::error << u"Ugyldig eller utløpt lenke – prøv igjen."_qs;
    QTest::addRow("taken meanwhile") << ClaimTokenOutcome::alreadyClaimed << slotTaken;
}

void JoinControllerTest::invitationClaimOutcomes()
{
    QFETCH(ClaimTokenOutcome, outcome);
    QFETCH(QString, message);
    m_repository.tokenPreview = invitationTo("m2");
    // The preview says "m2" is free, so the claim is sent and its scripted outcome alone decides
    // the message.
    m_repository.tokenClaim = ClaimResult{.outcome = outcome, .groupId = std::nullopt};
    const auto invite = lookedUpInvite();
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    testsupport::wait(invite->claim());
    QVERIFY(!invite->claiming());
    QCOMPARE(texts(messages), QStringList{message});
    QCOMPARE(messages[0][1].toInt(), 4000);
    // None of these outcomes refreshes the snapshot or leaves the screen.
    QCOMPARE(m_repository.loadAllCalls, 1);
    QCOMPARE(locations(*m_router), QStringList{"/join/K0DE"});
}

void JoinControllerTest::anonymousJoinOffersToLinkTheInvitedAddress()
{
    Group joined = hytta();
    joined.members[1].claimedByUserId = "me";
    // The snapshot already has "me" in slot "m2", as after a successful claim, while the preview
    // still offers the slot so that claim() has something to take.
    m_repository.snapshot.groups = {joined};
    m_repository.tokenPreview = invitationTo("m2");
    // No group id in the reply: the previewed group is entered.
    m_repository.tokenClaim = ClaimResult{.outcome = ClaimTokenOutcome::claimed, .groupId = std::nullopt};

    for (const bool anonymous : {true, false}) {
        // A user without an address counts as anonymous. The second pass has one and must get no
        // offer to link it.
        m_repository.email = anonymous ? std::nullopt : std::optional<QString>("kari@example.com");
        m_router->go("/invitasjon/tok?r=r3");
        const auto invite = lookedUpInvite("r3");
        QSignalSpy plain(m_messenger.get(), &Messenger::messageRequested);
        QSignalSpy withAction(m_messenger.get(), &Messenger::actionMessageRequested);
        testsupport::wait(invite->claim());
        QCOMPARE(locations(*m_router), (QStringList{"/", "/g/g1?r=r3"}));
        // The plain signal stays silent in both passes: the anonymous user gets the welcome with
        // an action attached, the other user gets no message.
        QCOMPARE(plain.count(), 0);
        QCOMPARE(withAction.count(), anonymous ? 1 : 0);
        if (anonymous) {
            QCOMPARE(withAction[0], (QVariantList{welcome, u"Koble e-post"_qs, 6000, true}));
            m_messenger->triggerAction();
            QCOMPARE(m_router->stack().last().location, "/konto");
            // The user has no address in this pass, so this one can only come from the invited
            // slot. It travels as the entry's extra value and does not appear in the location.
            QCOMPARE(m_router->stack().last().extra, QVariant("kari@example.com"));
        }
    }
}

void JoinControllerTest::invitationSignsInWithTheLinksHashFirst()
{
    Group group = hytta();
    // With Kari holding the slot, the result reveals who is signed in: "me" sees a taken slot,
    // "kari" is sent to the group.
    group.members[1].claimedByUserId = "kari";
    m_repository.tokenPreview = InvitePreview{.group = group, .targetMemberId = "m2"};

    // A refused hash changes nothing: the invitation is shown to the current user.
    const auto refused = lookedUpInvite({}, "bad");
    // Cuts off the calls made by init(), leaving just this lookup's. Verification must come before
    // the preview, so that the result is judged for the right user.
    QCOMPARE(m_repository.calls.mid(m_repository.calls.indexOf("verifyMagicLink")),
             (QStringList{"verifyMagicLink", "previewForInviteToken"}));
    QVERIFY(refused->found());
    QVERIFY(!refused->targetFree());

    // A valid one makes the user Kari, who holds the slot already.
    m_repository.verifiedUser = "kari";
    lookedUpInvite({}, " hash ");
    QCOMPARE(m_state->userId(), "kari");
    QCOMPARE(locations(*m_router), (QStringList{"/", "/g/g1"}));
}

// Runs on a QCoreApplication without a GUI, which still provides the event loop that the waits
// need. The moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(JoinControllerTest)
#include "join_controller_test.moc"
