#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "main/providers.h"
#include "ui/group/group_controller.h"
#include "ui/group/invite_qr_controller.h"
#include "ui/group/member_sheet.h"
#include "ui/shared/qr_code.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using testsupport::wait;

// The group screen, the member sheet and the invite QR screen over fixture snapshots: the
// first tab and the button per tab, the status lines, what members and other viewers get,
// the personal join link and its request, invitations by e-mail, adding slots, sharing
// without a request, and the QR matrix behind the links.
class GroupControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstTabFollowsTheRequestAndThePhotos_data();
    void firstTabFollowsTheRequestAndThePhotos();
    void floatingButtonFollowsTheTabForMembersOnly();
    void statusLines_data();
    void statusLines();
    void membersGetIconsAndActionsOtherViewersDoNot();
    void newMemberInputIsTrimmed_data();
    void newMemberInputIsTrimmed();
    void addedMemberIsAnnouncedAndAFailureIsReported();
    void shareRequestIsDeletedOnlyWhenLeftUnanswered_data();
    void shareRequestIsDeletedOnlyWhenLeftUnanswered();
    void failedShareRequestIsReportedAndOpensNoPicker();

    void memberLinkCarriesTheChosenRequest();
    void chosenRequestClosedMeanwhileStaysInTheLinkOnly();
    void sheetButtonTextsFollowTheSlot_data();
    void sheetButtonTextsFollowTheSlot();
    void requestButtonWithoutOpenRequestsClosesTheSheetFirst();
    void emailInvitationAsksForAnAddressOnlyWhenNeeded_data();
    void emailInvitationAsksForAnAddressOnlyWhenNeeded();
    void sendResultsBecomeMessages_data();
    void sendResultsBecomeMessages();
    void closedSheetDropsTheSendResult();
    void linksAreCopiedToTheClipboard();

    void qrMatrixHasFinderPatternsAndGrowsWithTheText();

private:
    void load();
    [[nodiscard]] QStringList messages() const;

    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Messenger> m_messenger;
    std::unique_ptr<QSignalSpy> m_messages;
};

namespace {

constexpr auto base = "https://web.test";

Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt,
            std::optional<QString> email = std::nullopt, std::optional<QString> status = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user), .inviteEmail = std::move(email),
                  .inviteStatus = std::move(status)};
}

PhotoRequest request(const QString& id, const QString& groupId, const QString& title, int day, bool closed = false,
                     bool isShare = false)
{
    return PhotoRequest{.id = id, .groupId = groupId, .title = title, .createdByMemberId = "m1",
                        .createdAt = QDateTime(QDate(2026, 5, day), QTime(12, 0)), .closed = closed,
                        .isShare = isShare};
}

// The signed-in user is "me". "g1": a member, one open request, no photos. "g2": a member,
// two open requests, photos. "g3": owned without a slot, no requests.
AppData fixture()
{
    AppData data;
    data.groups = {
        Group{.id = "g1", .name = "Hyttetur", .ownerId = "u2",
              .members = {slot("m1", "Kari", "me"), slot("m2", "Ola", {}, "ola@example.com", "opened"),
                          slot("m3", "Per"), slot("m4", "Liv", "u2")}},
        Group{.id = "g2", .name = "Sommerfest", .ownerId = "u2",
              .members = {slot("m5", "Kari", "me"), slot("m6", "Ida", {}, {}, "pending")}},
        Group{.id = "g3", .name = "Fotball", .ownerId = "me",
              .members = {slot("m7", "Trener", "u3"), slot("m8", "Ola")}},
    };
    data.requests = {request("r1", "g1", "Lørdag", 3), request("r0", "g1", "Fredag", 2, true),
                     request("rs", "g1", "Delte bilder fra Kari", 4, false, true), request("r2", "g2", "Middag", 5),
                     request("r3", "g2", "Tur", 6)};
    data.responses = {RequestResponse("r2", "m5", ResponseType::photos, {}, {"g2/r2/m5/1-0-a.jpg"})};
    return data;
}

SelectedPhoto picked(const QString& name)
{
    SelectedPhoto photo;
    photo.id = "desktop-" + name;
    photo.name = name;
    return photo;
}

// A controller as QML makes it: parameters set between classBegin and componentComplete.
template <typename Controller>
std::unique_ptr<Controller> made(const std::function<void(Controller&)>& set)
{
    auto controller = std::make_unique<Controller>();
    controller->classBegin();
    set(*controller);
    controller->componentComplete();
    return controller;
}

std::unique_ptr<GroupController> groupScreen(const QString& groupId, const QString& requestId = {})
{
    return made<GroupController>([&](GroupController& c) {
        c.setGroupId(groupId);
        c.setRequestId(requestId);
    });
}

std::unique_ptr<MemberSheetController> memberSheet(const QString& groupId, const QString& memberId)
{
    return made<MemberSheetController>([&](MemberSheetController& c) {
        c.setWebAppBaseUrl(base);
        c.setGroupId(groupId);
        c.setMemberId(memberId);
    });
}

} // namespace

void GroupControllerTest::init()
{
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_repository.snapshot = fixture();
    m_state = std::make_unique<AppState>(m_repository);
    m_router = std::make_unique<Router>();
    m_messenger = std::make_unique<Messenger>();
    m_messages = std::make_unique<QSignalSpy>(m_messenger.get(), &Messenger::messageRequested);
    provide(m_state.get());
    provide(m_router.get());
    provide(m_messenger.get());
    load();
}

void GroupControllerTest::cleanup()
{
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

void GroupControllerTest::load()
{
    wait(m_state->load());
    QVERIFY(m_state->loaded());
}

QStringList GroupControllerTest::messages() const
{
    QStringList texts;
    for (const auto& message : *m_messages) {
        texts.append(message[0].toString());
    }
    return texts;
}

void GroupControllerTest::firstTabFollowsTheRequestAndThePhotos_data()
{
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<GroupController::Tab>("tab");
    QTest::addRow("photos") << "g2" << "" << GroupController::Tab::photos;
    QTest::addRow("no photos") << "g1" << "" << GroupController::Tab::requests;
    QTest::addRow("a request given, even with photos") << "g2" << "r3" << GroupController::Tab::requests;
}

void GroupControllerTest::firstTabFollowsTheRequestAndThePhotos()
{
    QFETCH(QString, groupId);
    QFETCH(QString, requestId);
    QFETCH(GroupController::Tab, tab);
    const auto screen = groupScreen(groupId, requestId);
    QCOMPARE(screen->currentTab(), tab);

    // Later changes keep the tab the user is on.
    screen->setCurrentTab(GroupController::Tab::members);
    wait(m_state->refresh());
    QCOMPARE(screen->currentTab(), GroupController::Tab::members);
}

void GroupControllerTest::floatingButtonFollowsTheTabForMembersOnly()
{
    const auto screen = groupScreen("g2");
    QVERIFY(screen->member());
    const QList<std::tuple<GroupController::Tab, QString, QString>> expected{
        {GroupController::Tab::photos, "add_photo_alternate", "Del bilder og video"},
        {GroupController::Tab::members, "", ""},
        {GroupController::Tab::requests, "post_add", "Be om bilder"},
    };
    for (const auto& [tab, icon, label] : expected) {
        screen->setCurrentTab(tab);
        QCOMPARE(screen->fabIcon(), icon);
        QCOMPARE(screen->fabLabel(), label);
    }
    screen->fabClicked();
    QCOMPARE(m_router->stack().last().location, "/g/g2/ny-request");

    // Without a slot there is no button, and its action does nothing.
    const auto owner = groupScreen("g3");
    QVERIFY(!owner->member());
    QCOMPARE(owner->currentTab(), GroupController::Tab::requests);
    owner->fabClicked();
    owner->setCurrentTab(GroupController::Tab::photos);
    wait(owner->shareWithoutRequest());
    QCOMPARE(m_router->depth(), 2);
    QCOMPARE(m_repository.count("createRequest"), 0);
}

void GroupControllerTest::statusLines_data()
{
    QTest::addColumn<Member>("member");
    QTest::addColumn<bool>("canInvite");
    QTest::addColumn<QString>("line");
    QTest::addRow("claimed") << slot("a", "A", "u1", "a@example.com", "pending") << true << "Med i gruppa";
    QTest::addRow("pending") << slot("a", "A", {}, "a@example.com", "pending") << true << "Invitert";
    QTest::addRow("opened, with an e-mail")
        << slot("a", "A", {}, "a@example.com", "opened") << true << "Åpnet invitasjon";
    QTest::addRow("free with status claimed") << slot("a", "A", {}, {}, "claimed") << true << "Med i gruppa";
    QTest::addRow("other status, with an e-mail")
        << slot("a", "A", {}, "a@example.com", "expired") << true << "a@example.com";
    QTest::addRow("no status, with an e-mail")
        << slot("a", "A", {}, "a@example.com") << true << "a@example.com";
    QTest::addRow("no status, no e-mail") << slot("a", "A") << true << "Ikke med ennå – trykk for å invitere";
    // A reader cannot invite, so the line does not ask them to tap.
    QTest::addRow("no status, no e-mail, read only") << slot("a", "A") << false << "Ikke med ennå";
    QTest::addRow("pending, read only")
        << slot("a", "A", {}, "a@example.com", "pending") << false << "Invitert";
}

void GroupControllerTest::statusLines()
{
    QFETCH(Member, member);
    QFETCH(bool, canInvite);
    QFETCH(QString, line);
    QCOMPARE(memberStatusLine(member, canInvite), line);
}

void GroupControllerTest::membersGetIconsAndActionsOtherViewersDoNot()
{
    const auto rowsOf = [](const GroupController& screen) {
        QStringList rows;
        for (const auto& row : screen.members()) {
            const auto map = row.toMap();
            rows.append(QStringList{map["name"].toString(), map["status"].toString(), map["icon"].toString(),
                                    map["claimed"].toBool() ? "claimed" : "free"}
                            .join(" | "));
        }
        return rows;
    };
    const auto member = groupScreen("g1");
    QCOMPARE(rowsOf(*member), (QStringList{"Kari | Med i gruppa | info_outline | claimed",
                                           "Ola | Åpnet invitasjon | qr_code_2 | free",
                                           "Per | Ikke med ennå – trykk for å invitere | qr_code_2 | free",
                                           "Liv | Med i gruppa | info_outline | claimed"}));
    member->openInviteQr();
    QCOMPARE(m_router->stack().last().location, "/g/g1/inviter");

    const auto owner = groupScreen("g3");
    // Tapping does nothing for them, so the free slot's line does not ask them to.
    QCOMPARE(rowsOf(*owner),
             (QStringList{"Trener | Med i gruppa |  | claimed", "Ola | Ikke med ennå |  | free"}));
    owner->openInviteQr();
    owner->openNewRequest();
    QCOMPARE(m_router->depth(), 2);
}

void GroupControllerTest::newMemberInputIsTrimmed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("yieldedName");
    QTest::addColumn<QString>("yieldedEmail"); // "-" for none
    QTest::addRow("empty name stays open") << "" << "a@example.com" << "-" << "-";
    QTest::addRow("blank name stays open") << "   " << "" << "-" << "-";
    QTest::addRow("blank e-mail is none") << " Nora " << "  " << "Nora" << "-";
    QTest::addRow("both trimmed") << "Nora Berg" << " nora@example.com " << "Nora Berg" << "nora@example.com";
}

void GroupControllerTest::newMemberInputIsTrimmed()
{
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, yieldedName);
    QFETCH(QString, yieldedEmail);
    const auto input = newMemberInput(name, email);
    QCOMPARE(input ? input->name : "-", yieldedName);
    QCOMPARE(input ? input->email.value_or("-") : "-", yieldedEmail);
}

void GroupControllerTest::addedMemberIsAnnouncedAndAFailureIsReported()
{
    const auto screen = groupScreen("g1");
    QVERIFY(!screen->submitNewMember("  ", "x@example.com"));
    QVERIFY(screen->submitNewMember(" Nora ", " "));
    QVERIFY(screen->adding());
    QTRY_VERIFY(!screen->adding());
    QCOMPARE(m_repository.count("addMember"), 1);
    const Member added = m_state->groupById("g1").members.last();
    QCOMPARE(added.name, "Nora");
    QVERIFY(!added.inviteEmail);
    QCOMPARE(screen->members().size(), 5);
    QCOMPARE(messages(), QStringList{"Nora lagt til"});

    m_repository.failing.insert("addMember");
    wait(screen->addMember("Siri", std::nullopt));
    QVERIFY(!screen->adding());
    QCOMPARE(messages().last(), "Kunne ikke legge til Siri – prøv igjen");
    QCOMPARE(m_state->groupById("g1").members.size(), 5);
}

void GroupControllerTest::shareRequestIsDeletedOnlyWhenLeftUnanswered_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("pickerOpened");
    QTest::addColumn<bool>("deleted");
    QTest::addRow("left without an upload") << "leave" << true << true;
    QTest::addRow("answered with a photo") << "upload" << true << false;
    QTest::addRow("answered with nothing to share") << "none" << true << false;
    // A gap's refresh that read the answers before the upload's ended after its update.
    QTest::addRow("answered while a refresh read the rows") << "refreshed" << true << false;
    // Its answer's row must find the request when the files are up.
    QTest::addRow("left while its upload runs") << "uploading" << true << false;
    QTest::addRow("screen gone before the request existed") << "gone" << false << false;
}

void GroupControllerTest::shareRequestIsDeletedOnlyWhenLeftUnanswered()
{
    QFETCH(QString, how);
    QFETCH(bool, pickerOpened);
    QFETCH(bool, deleted);
    auto screen = groupScreen("g1");
    QSignalSpy pushed(m_router.get(), &Router::pushed);
    bool done = false;
    [[maybe_unused]] auto runner = [](GroupController& c, bool& finished) -> QCoro::Task<> {
        co_await c.shareWithoutRequest();
        finished = true;
    }(*screen, done);
    QVERIFY(screen->sharing());

    if (how == "gone") {
        screen.reset();
        QTRY_VERIFY(done);
    } else {
        QTRY_COMPARE(m_router->depth(), 2);
        QVERIFY(!screen->sharing());
        QCOMPARE(m_router->stack().last().screen, Screen::DesktopPickerPage);
        QCOMPARE(m_router->stack().last().location, "/r/new-1/svar");
        const PhotoRequest share = m_state->requestById("new-1");
        if (how == "upload") {
            wait(m_state->submitPhotos(share, {picked("a.jpg")}, {}));
        } else if (how == "none") {
            wait(m_state->submitNoPhotos(share));
        }
        if (how == "refreshed") {
            m_repository.snapshot.requests.append(share);
            m_repository.holding.insert("loadAll");
            auto refreshing = m_state->refresh();
            QTest::qWait(20);
            wait(m_state->submitPhotos(share, {picked("a.jpg")}, {}));
            m_repository.holding.clear();
            wait(std::move(refreshing));
        }
        std::optional<QCoro::Task<>> upload;
        if (how == "uploading") {
            m_repository.holding.insert("uploadPhotos");
            upload = m_state->submitPhotos(share, {picked("a.jpg")}, {});
            QTRY_VERIFY(m_repository.calls.contains("uploadPhotos"));
        }
        QTest::qWait(10);
        QVERIFY(!done);
        m_router->pop();
        QTRY_VERIFY(done);
        if (upload) {
            m_repository.holding.clear();
            wait(std::move(*upload));
            QCOMPARE(m_state->statusFor("new-1", "m1"), ResponseType::photos);
        }
    }

    const PhotoRequest created = m_repository.createdRequests.value(0);
    QCOMPARE(created.title, "Delte bilder fra Kari");
    QVERIFY(created.isShare);
    QCOMPARE(created.targetMemberIds, std::optional<QStringList>(QStringList{"m1"}));
    QVERIFY(!created.timeStart && !created.timeEnd && !created.location);
    QCOMPARE(m_repository.count("deleteRequest") == 1, deleted);
    const bool kept = std::ranges::any_of(m_state->data().requests, [](const PhotoRequest& r) { return r.id == "new-1"; });
    QCOMPARE(kept, !deleted);
    QCOMPARE(pushed.size(), pickerOpened ? 1 : 0);
    QCOMPARE(m_router->depth(), 1);
    QVERIFY(messages().isEmpty());
}

void GroupControllerTest::failedShareRequestIsReportedAndOpensNoPicker()
{
    m_repository.failing.insert("createRequest");
    const auto screen = groupScreen("g1");
    QSignalSpy pushed(m_router.get(), &Router::pushed);
    wait(screen->shareWithoutRequest());
    QVERIFY(!screen->sharing());
    QCOMPARE(pushed.size(), 0);
    QCOMPARE(messages(), QStringList{"Kunne ikke starte delingen – prøv igjen"});
}

void GroupControllerTest::memberLinkCarriesTheChosenRequest()
{
    // One open request (the closed one and the share do not count): chosen from the start.
    const auto single = memberSheet("g1", "m3");
    QCOMPARE(single->link(), ""); // until the invite code arrives
    QTRY_COMPARE(single->link(), "https://web.test/join/code-1?m=m3&r=r1");
    QCOMPARE(single->caption(), "Inviterer + ber om «Lørdag»");
    single->chooseRequest(MemberSheetController::noRequest);
    QCOMPARE(single->link(), "https://web.test/join/code-1?m=m3");
    QCOMPARE(single->caption(), "Inviterer til gruppa");

    // Two open requests: none until the user picks one; the choice lists them newest first.
    const auto two = memberSheet("g2", "m6");
    QTRY_COMPARE(two->link(), "https://web.test/join/code-1?m=m6");
    QCOMPARE(two->caption(), "Inviterer til gruppa");
    two->chooseRequest("r2");
    QCOMPARE(two->link(), "https://web.test/join/code-1?m=m6&r=r2");
    QCOMPARE(two->caption(), "Inviterer + ber om «Middag»");
    QStringList choices;
    for (const auto& choice : two->openRequests()) {
        const auto map = choice.toMap();
        choices.append(map["title"].toString() + (map["chosen"].toBool() ? " ✓" : ""));
    }
    QCOMPARE(choices, (QStringList{"Tur", "Middag ✓"}));
}

void GroupControllerTest::chosenRequestClosedMeanwhileStaysInTheLinkOnly()
{
    const auto sheet = memberSheet("g1", "m3");
    QTRY_VERIFY(!sheet->link().isEmpty());
    wait(m_state->setRequestClosed(m_state->requestById("r1"), true));
    QCOMPARE(sheet->link(), "https://web.test/join/code-1?m=m3&r=r1");
    QCOMPARE(sheet->caption(), "Inviterer til gruppa");
    QCOMPARE(sheet->requestButtonText(), "Lag forespørsel");
}

void GroupControllerTest::sheetButtonTextsFollowTheSlot_data()
{
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("memberId");
    QTest::addColumn<QString>("emailLine");
    QTest::addColumn<QString>("emailButton");
    QTest::addColumn<QString>("requestButton");
    QTest::addRow("opened, e-mail, open requests")
        << "g1" << "m2" << "ola@example.com" << "Send e-post på nytt" << "Forespørsel";
    QTest::addRow("pending") << "g2" << "m6" << "Ingen e-post lagt til" << "Send e-post på nytt" << "Forespørsel";
    QTest::addRow("no status") << "g1" << "m3" << "Ingen e-post lagt til" << "Inviter på e-post" << "Forespørsel";
    QTest::addRow("no open requests") << "g3" << "m8" << "Ingen e-post lagt til" << "Inviter på e-post"
                                      << "Lag forespørsel";
}

void GroupControllerTest::sheetButtonTextsFollowTheSlot()
{
    QFETCH(QString, groupId);
    QFETCH(QString, memberId);
    QFETCH(QString, emailLine);
    QFETCH(QString, emailButton);
    QFETCH(QString, requestButton);
    const auto sheet = memberSheet(groupId, memberId);
    QVERIFY(sheet->found());
    QVERIFY(!sheet->claimed());
    QCOMPARE(sheet->emailLine(), emailLine);
    QCOMPARE(sheet->emailButtonText(), emailButton);
    QCOMPARE(sheet->requestButtonText(), requestButton);
}

void GroupControllerTest::requestButtonWithoutOpenRequestsClosesTheSheetFirst()
{
    const auto sheet = memberSheet("g3", "m8");
    int depthWhenClosed = -1;
    connect(sheet.get(), &MemberSheetController::closeRequested, this,
            [&] { depthWhenClosed = m_router->depth(); });
    QSignalSpy choice(sheet.get(), &MemberSheetController::requestChoiceRequested);
    sheet->requestAction();
    QCOMPARE(depthWhenClosed, 1);
    QCOMPARE(m_router->stack().last().location, "/g/g3/ny-request");
    QCOMPARE(choice.size(), 0);

    // With open requests it asks for the choice and stays.
    const auto withRequests = memberSheet("g1", "m3");
    QSignalSpy closed(withRequests.get(), &MemberSheetController::closeRequested);
    QSignalSpy asked(withRequests.get(), &MemberSheetController::requestChoiceRequested);
    withRequests->requestAction();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(closed.size(), 0);
    QCOMPARE(m_router->depth(), 2);
}

void GroupControllerTest::emailInvitationAsksForAnAddressOnlyWhenNeeded_data()
{
    QTest::addColumn<QString>("memberId");
    QTest::addColumn<QVariant>("entered"); // what the dialog closes with; invalid when never asked
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("sentTo"); // "-" when nothing is sent, "(slot)" for the slot's own
    QTest::addRow("slot with an e-mail") << "m2" << QVariant() << false << "(slot)";
    QTest::addRow("address entered") << "m3" << QVariant(" per@example.com ") << true << "per@example.com";
    QTest::addRow("dialog cancelled") << "m3" << QVariant::fromValue(nullptr) << true << "-";
    QTest::addRow("saved empty") << "m3" << QVariant("  ") << true << "-";
    QTest::addRow("claimed slot") << "m1" << QVariant() << false << "-";
}

void GroupControllerTest::emailInvitationAsksForAnAddressOnlyWhenNeeded()
{
    QFETCH(QString, memberId);
    QFETCH(QVariant, entered);
    QFETCH(bool, asked);
    QFETCH(QString, sentTo);
    const auto sheet = memberSheet("g1", memberId);
    QSignalSpy prompts(sheet.get(), &MemberSheetController::emailPromptRequested);
    sheet->sendEmail();
    QCOMPARE(prompts.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(prompts[0][0].toString(), "Per");
        QVERIFY(sheet->sending());
        sheet->emailPromptClosed(entered);
    }
    QTRY_VERIFY(!sheet->sending());
    if (sentTo == "-") {
        QTest::qWait(10);
        QVERIFY(m_repository.invites.isEmpty());
        QVERIFY(messages().isEmpty());
    } else {
        QTRY_COMPARE(messages(), QStringList{"Invitasjon sendt"});
        QCOMPARE(m_repository.invites.size(), 1);
        QCOMPARE(m_repository.invites[0].first, memberId);
        QCOMPARE(m_repository.invites[0].second.value_or("(slot)"), sentTo);
    }
}

void GroupControllerTest::sendResultsBecomeMessages_data()
{
    QTest::addColumn<InviteSendResult>("result");
    QTest::addColumn<QString>("message");
    QTest::addRow("sent") << InviteSendResult::sent << "Invitasjon sendt";
    QTest::addRow("no e-mail") << InviteSendResult::noEmail << "Legg til en e-postadresse først";
    QTest::addRow("rate limited") << InviteSendResult::rateLimited << "Vent litt før du sender på nytt";
    QTest::addRow("not authorized") << InviteSendResult::notAuthorized << "Kan ikke invitere til denne plassen";
    QTest::addRow("error") << InviteSendResult::error << "Kunne ikke sende invitasjon – prøv igjen";
}

void GroupControllerTest::sendResultsBecomeMessages()
{
    QFETCH(InviteSendResult, result);
    QFETCH(QString, message);
    m_repository.inviteAnswer = result;
    const auto sheet = memberSheet("g1", "m2");
    sheet->sendEmail();
    QVERIFY(sheet->sending());
    sheet->sendEmail(); // one invitation at a time
    QTRY_COMPARE(messages(), QStringList{message});
    QVERIFY(!sheet->sending());
    QCOMPARE(m_repository.invites.size(), 1);
}

void GroupControllerTest::closedSheetDropsTheSendResult()
{
    auto sheet = memberSheet("g1", "m2");
    sheet->sendEmail();
    sheet.reset();
    QTRY_COMPARE(m_repository.invites.size(), 1);
    QTest::qWait(20);
    QVERIFY(messages().isEmpty());
}

void GroupControllerTest::linksAreCopiedToTheClipboard()
{
    const auto sheet = memberSheet("g1", "m3");
    QTRY_VERIFY(!sheet->link().isEmpty());
    sheet->copyLink();
    QCOMPARE(QGuiApplication::clipboard()->text(), sheet->link());
    QCOMPARE(messages(), QStringList{"Lenke kopiert"});

    InviteQrController invite;
    invite.setWebAppBaseUrl(base);
    invite.setGroupId("g1");
    QCOMPARE(invite.title(), "Inviter til Hyttetur");
    QTRY_COMPARE(invite.link(), "https://web.test/join/code-1");
    invite.copyLink();
    QCOMPARE(QGuiApplication::clipboard()->text(), "https://web.test/join/code-1");
    QCOMPARE(messages().size(), 2);
    QCOMPARE((*m_messages)[1][1].toInt(), 4000);

    // The code is fetched again on every change of the store; the newest answer wins.
    m_repository.inviteCode = "code-2";
    wait(m_state->refresh());
    QTRY_COMPARE(invite.link(), "https://web.test/join/code-2");
}

void GroupControllerTest::qrMatrixHasFinderPatternsAndGrowsWithTheText()
{
    QVERIFY(encodeQr("").isEmpty());
    const QrMatrix small = encodeQr("https://web.test/join/code-1?m=m3");
    QVERIFY(small.size >= 21);
    QCOMPARE((small.size - 17) % 4, 0);
    QCOMPARE(small.modules.size(), qsizetype(small.size) * small.size);
    // A finder pattern in three corners: a dark 7×7 ring, a light ring, a dark 3×3 centre.
    const auto finderAt = [&](int left, int top) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                if (small.dark(left + x, top + y) != (ring || centre)) {
                    return false;
                }
            }
        }
        return true;
    };
    QVERIFY(finderAt(0, 0));
    QVERIFY(finderAt(small.size - 7, 0));
    QVERIFY(finderAt(0, small.size - 7));
    QVERIFY(!finderAt(small.size - 7, small.size - 7));

    const QrMatrix large = encodeQr(QString(400, u'a'));
    QVERIFY(large.size > small.size);
}

QTEST_MAIN(GroupControllerTest)
#include "group_controller_test.moc"
