#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "main/providers.h"
#include "ui/home/home_controller.h"
#include "ui/home/new_group_sheet.h"

#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The home screen's rules over a fixture snapshot: sections and cards, the chosen group,
// opening groups in both layouts, the push prompt, and the new-group sheet's checks.
class HomeControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void userWithoutGroupsSeesOnlyTheEmptyOwnSection();
    void sectionsAndCardsFollowTheSnapshot();
    void photoCountsAddUpAnswersInAnyOrder();
    void countsUseSingularForOne_data();
    void countsUseSingularForOne();
    void selectionSurvivesLayoutSwitchesAndGoesWhenStale();
    void narrowLayoutOpensGroupsAsScreens();
    void invitedCardAsksForAFreeSlot();
    void pushPromptIsAskedOnceAndNotForInvitationsOnly();
    void newGroupInputIsTrimmedAndDeduplicated_data();
    void newGroupInputIsTrimmedAndDeduplicated();
    void removingTheLastRowLeavesAnEmptyRow();
    void newGroupIsNamedCreatedAndOpenedInEitherLayout();
    void failedCreationIsReportedAndOpensNothing();
    void claimingASlotRemembersTheNameAndOpensTheGroup();
    void slotTakenMeanwhileIsReported();
    void rowModelChangesOnlyWhatChanged_data();
    void rowModelChangesOnlyWhatChanged();

private:
    void load(AppData data);
    [[nodiscard]] QStringList describe(const HomeController& home) const;

    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Messenger> m_messenger;
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    std::unique_ptr<ProfileController> m_profile;
};

namespace {

Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user)};
}

// The signed-in user is "me".
AppData fixture()
{
    AppData data;
    data.groups = {
        Group{.id = "invited", .name = "Fest", .ownerId = "u2",
              .members = {slot("f1", "Ola", "u2"), slot("f2", "Kari"), slot("f3", "Per")},
              .iconPath = "invited/icon.jpg"},
        Group{.id = "owned", .name = "Hytta", .ownerId = "me",
              .members = {slot("h1", "Kari", "me")}, .iconPath = "owned/icon.jpg"},
        Group{.id = "ownedNoSlot", .name = "Uten plass", .ownerId = "me",
              .members = {slot("n1", "Ola", "u2"), slot("n2", "Per")}},
        Group{.id = "joined", .name = "Tur", .ownerId = "u2", .members = {slot("t1", "Kari", "me")}},
    };
    data.requests = {PhotoRequest{.id = "r1", .groupId = "owned", .createdAt = QDateTime::currentDateTime()}};
    data.responses = {RequestResponse("r1", "h1", ResponseType::photos, {}, {"owned/r1/h1/1-0-a.jpg"})};
    return data;
}

} // namespace

void HomeControllerTest::init()
{
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_repository.urls = {{"owned/icon.jpg", "https://signed/owned"}, {"invited/icon.jpg", "https://signed/fest"}};
    m_state = std::make_unique<AppState>(m_repository);
    m_router = std::make_unique<Router>();
    m_messenger = std::make_unique<Messenger>();
    provide(m_state.get());
    provide(m_router.get());
    provide(m_messenger.get());
    m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
    m_profile = std::make_unique<ProfileController>(m_preferences.get());
    provide(m_profile.get());
}

void HomeControllerTest::cleanup()
{
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
    provide<ProfileController>(nullptr);
}

void HomeControllerTest::load(AppData data)
{
    m_repository.snapshot = std::move(data);
    QCoro::waitFor(m_state->load());
    QVERIFY(m_state->loaded());
}

// Rows as short texts: "# title", "card name | subtitle | icon | flags", "empty", "gap".
QStringList HomeControllerTest::describe(const HomeController& home) const
{
    QStringList lines;
    for (const auto& row : home.homeRows()) {
        switch (row.kind) {
        case HomeRow::Kind::header: lines.append("# " + row.title); break;
        case HomeRow::Kind::emptyHint: lines.append("empty"); break;
        case HomeRow::Kind::gap: lines.append("gap"); break;
        case HomeRow::Kind::card:
            lines.append(QStringLiteral("%1 | %2 | %3%4%5")
                             .arg(row.name, row.subtitle, row.iconUrl, row.invited ? " | invited" : "",
                                  row.selected ? " | selected" : ""));
        }
    }
    return lines;
}

void HomeControllerTest::userWithoutGroupsSeesOnlyTheEmptyOwnSection()
{
    load(AppData{});
    HomeController home;
    QCOMPARE(home.status(), HomeController::Status::loaded);
    QCOMPARE(describe(home), (QStringList{"# Mine grupper", "empty"}));
}

void HomeControllerTest::sectionsAndCardsFollowTheSnapshot()
{
    load(fixture());
    HomeController home;
    QCOMPARE(describe(home),
             (QStringList{"# Invitasjoner", u"Fest | Du er invitert – trykk for å bli med |  | invited"_qs, "gap",
                          "# Mine grupper", u"Hytta | 1 deltaker · 1 bilde | https://signed/owned"_qs,
                          u"Uten plass | 2 deltakere · 0 bilder | "_qs, "gap", "# Deltar i",
                          u"Tur | 1 deltaker · 0 bilder | "_qs}));
}

void HomeControllerTest::photoCountsAddUpAnswersInAnyOrder()
{
    AppData data = fixture();
    data.requests.append(PhotoRequest{.id = "r2", .groupId = "joined", .createdAt = QDateTime::currentDateTime()});
    data.requests.append(PhotoRequest{.id = "r3", .groupId = "owned", .createdAt = QDateTime::currentDateTime()});
    // One request's answers apart and together, an answer without photos, and one for a
    // request the snapshot does not hold.
    data.responses = {
        RequestResponse("r1", "h1", ResponseType::photos, {}, {"a.jpg", "b.jpg"}),
        RequestResponse("r1", "h2", ResponseType::photos, {}, {"c.jpg"}),
        RequestResponse("r2", "t1", ResponseType::photos, {}, {"d.jpg", "e.jpg", "f.jpg"}),
        RequestResponse("r1", "h3", ResponseType::photos, {}, {"g.jpg"}),
        RequestResponse("r3", "h1", ResponseType::noPhotos),
        RequestResponse("gone", "h1", ResponseType::photos, {}, {"h.jpg"}),
        RequestResponse("r3", "h2", ResponseType::photos, {}, {"i.jpg"}),
    };
    load(data);
    HomeController home;
    const QStringList rows = describe(home);
    QVERIFY(rows.contains(u"Hytta | 1 deltaker · 5 bilder | https://signed/owned"_qs));
    QVERIFY(rows.contains(u"Uten plass | 2 deltakere · 0 bilder | "_qs));
    QVERIFY(rows.contains(u"Tur | 1 deltaker · 3 bilder | "_qs));
}

void HomeControllerTest::countsUseSingularForOne_data()
{
    QTest::addColumn<int>("members");
    QTest::addColumn<int>("photos");
    QTest::addColumn<QString>("text");
    QTest::addRow("one and one") << 1 << 1 << u"1 deltaker · 1 bilde"_qs;
    QTest::addRow("two and none") << 2 << 0 << u"2 deltakere · 0 bilder"_qs;
    QTest::addRow("twelve and three") << 12 << 3 << u"12 deltakere · 3 bilder"_qs;
}

void HomeControllerTest::countsUseSingularForOne()
{
    QFETCH(int, members);
    QFETCH(int, photos);
    QFETCH(QString, text);
    QCOMPARE(groupCountsText(members, photos), text);
}

void HomeControllerTest::selectionSurvivesLayoutSwitchesAndGoesWhenStale()
{
    load(fixture());
    HomeController home;
    home.setWindowWidth(900);
    QVERIFY(home.wide());
    home.openCard("joined", false);
    QCOMPARE(home.selectedId(), "joined");
    QVERIFY(describe(home).last().endsWith("| selected"));
    QCOMPARE(m_router->depth(), 1);

    // Narrow: the list highlights nothing, and the choice comes back with the two panes.
    home.setWindowWidth(899);
    QVERIFY(!home.wide());
    QVERIFY(std::ranges::none_of(home.homeRows(), &HomeRow::selected));
    home.setWindowWidth(1200);
    QCOMPARE(home.selectedId(), "joined");
    QVERIFY(describe(home).last().endsWith("| selected"));

    // The user leaves the group: after the refresh nothing is chosen or highlighted.
    AppData data = fixture();
    data.groups[3].members[0].claimedByUserId.reset();
    m_repository.snapshot = data;
    QCoro::waitFor(m_state->refresh());
    QVERIFY(!home.selectedId());
    QVERIFY(std::ranges::none_of(home.homeRows(), &HomeRow::selected));
}

void HomeControllerTest::narrowLayoutOpensGroupsAsScreens()
{
    load(fixture());
    HomeController home;
    home.setWindowWidth(600);
    home.openCard("owned", false);
    QCOMPARE(m_router->depth(), 2);
    QCOMPARE(m_router->stack().last().location, "/g/owned");
    QVERIFY(!home.selectedId());
}

void HomeControllerTest::invitedCardAsksForAFreeSlot()
{
    load(fixture());
    HomeController home;
    QSignalSpy asked(&home, &HomeController::claimRequested);
    home.openCard("invited", true);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked[0][1].toString(), "Fest");
    const QVariantList freeSlots = asked[0][2].toList();
    QCOMPARE(freeSlots.size(), 2);
    QCOMPARE(freeSlots[0].toMap().value("id").toString(), "f2");
    QCOMPARE(freeSlots[1].toMap().value("name").toString(), "Per");
    QCOMPARE(m_router->depth(), 1);

    // Tapped just as a refresh took the invitation away: nothing opens, nothing is thrown.
    AppData gone = fixture();
    gone.groups.removeIf([](const Group& group) { return group.id == "invited"; });
    load(gone);
    home.openCard("invited", true);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(m_router->depth(), 1);
}

void HomeControllerTest::pushPromptIsAskedOnceAndNotForInvitationsOnly()
{
    AppData invitationsOnly = fixture();
    invitationsOnly.groups = {invitationsOnly.groups[0]};
    load(invitationsOnly);
    HomeController home;
    QVERIFY(!home.pushPromptAsked());

    m_repository.snapshot = fixture();
    QCoro::waitFor(m_state->refresh());
    QVERIFY(home.pushPromptAsked());
    QCoro::waitFor(m_state->refresh());
    QVERIFY(home.pushPromptAsked());
}

void HomeControllerTest::newGroupInputIsTrimmedAndDeduplicated_data()
{
    QTest::addColumn<QString>("groupName");
    QTest::addColumn<QString>("myName");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("others");
    QTest::addRow("trimmed, blank rows dropped")
        << "  Hyttetur " << " Kari " << QStringList{" Ola ", "   ", ""} << true << QStringList{"Ola"};
    QTest::addRow("own name repeated") << "Tur" << "Kari" << QStringList{" Kari", "Per"} << true << QStringList{"Per"};
    QTest::addRow("duplicates once, case counts")
        << "Tur" << "Kari" << QStringList{"Ola", "Ola ", "ola", "kari"} << true << QStringList{"Ola", "ola", "kari"};
    QTest::addRow("no group name") << "   " << "Kari" << QStringList{"Ola"} << false << QStringList{};
    QTest::addRow("no own name") << "Tur" << "" << QStringList{"Ola"} << false << QStringList{};
}

void HomeControllerTest::newGroupInputIsTrimmedAndDeduplicated()
{
    QFETCH(QString, groupName);
    QFETCH(QString, myName);
    QFETCH(QStringList, rows);
    QFETCH(bool, accepted);
    QFETCH(QStringList, others);
    const auto result = newGroupResult(groupName, myName, rows);
    QCOMPARE(result.has_value(), accepted);
    if (result) {
        QCOMPARE(result->name, groupName.trimmed());
        QCOMPARE(result->myName, myName.trimmed());
        QCOMPARE(result->others, others);
    }

    NewGroupSheet sheet;
    sheet.setProperty("groupName", groupName);
    sheet.setProperty("myName", myName);
    for (int i = 1; i < rows.size(); ++i) {
        sheet.addRow();
    }
    for (int i = 0; i < rows.size(); ++i) {
        sheet.setRow(i, rows[i]);
    }
    QSignalSpy submitted(&sheet, &NewGroupSheet::submitted);
    QSignalSpy message(m_messenger.get(), &Messenger::messageRequested);
    sheet.submit();
    QCOMPARE(submitted.count(), accepted ? 1 : 0);
    QCOMPARE(message.count(), accepted ? 0 : 1);
    if (!accepted) {
        QCOMPARE(message[0][0].toString(), u"Gruppenavn og ditt navn må fylles ut"_qs);
        QCOMPARE(sheet.rows(), rows);
    }
}

void HomeControllerTest::removingTheLastRowLeavesAnEmptyRow()
{
    NewGroupSheet sheet;
    sheet.setRow(0, "Ola");
    sheet.addRow();
    sheet.removeRow(0);
    QCOMPARE(sheet.rows(), QStringList{""});
    sheet.setRow(0, "Per");
    sheet.removeRow(0);
    QCOMPARE(sheet.rows(), QStringList{""});
}

void HomeControllerTest::newGroupIsNamedCreatedAndOpenedInEitherLayout()
{
    load(fixture());
    HomeController home;
    home.setWindowWidth(1280);
    QCoro::waitFor(home.createAndOpenGroup("Hyttetur", "Kari", {"Ola", "Per"}));
    // The name is remembered and made the display name before the group is created.
    QCOMPARE(m_profile->firstName(), "Kari");
    QCOMPARE(m_repository.calls.mid(m_repository.calls.indexOf("setDisplayName")),
             (QStringList{"setDisplayName", "createGroup"}));
    QCOMPARE(m_repository.createdSlots.size(), 3);
    QCOMPARE(home.selectedId(), m_repository.newId);
    QVERIFY(!home.busy());
    QCOMPARE(m_router->depth(), 1);

    home.setWindowWidth(600);
    m_repository.newId = "new-2";
    QCoro::waitFor(home.createAndOpenGroup("Fest", "Kari", {}));
    QCOMPARE(m_router->stack().last().location, "/g/new-2");
}

void HomeControllerTest::failedCreationIsReportedAndOpensNothing()
{
    load(fixture());
    HomeController home;
    home.setWindowWidth(600);
    m_repository.failing.insert("createGroup");
    QSignalSpy message(m_messenger.get(), &Messenger::messageRequested);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, testsupport::wait(home.createAndOpenGroup("Fest", "Kari", {})));
    QCOMPARE(message.count(), 1);
    QCOMPARE(message[0][0].toString(), u"Kunne ikke opprette gruppen – prøv igjen"_qs);
    QVERIFY(!home.busy());
    QCOMPARE(m_router->depth(), 1);
}

void HomeControllerTest::claimingASlotRemembersTheNameAndOpensTheGroup()
{
    load(fixture());
    HomeController home;
    home.setWindowWidth(600);
    QCoro::waitFor(home.claimSlot("invited", "f3"));
    QCOMPARE(m_repository.claimsWithCode, (QList<std::pair<QString, QString>>{{"invited", "f3"}}));
    QCOMPARE(m_profile->firstName(), "Per");
    QCOMPARE(m_repository.count("setDisplayName"), 1);
    QCOMPARE(m_router->stack().last().location, "/g/invited");
}

void HomeControllerTest::slotTakenMeanwhileIsReported()
{
    load(fixture());
    HomeController home;
    m_repository.claimAnswer = false;
    QSignalSpy message(m_messenger.get(), &Messenger::messageRequested);
    QCoro::waitFor(home.claimSlot("invited", "f2"));
    QCOMPARE(message.count(), 1);
    QCOMPARE(message[0][0].toString(), u"Plassen er allerede tatt av noen andre – prøv igjen"_qs);
    QCOMPARE(m_repository.count("setDisplayName"), 0);
    QVERIFY(!m_profile->firstName());
    QCOMPARE(m_router->depth(), 1);
}

namespace {

HomeRow header(const QString& title)
{
    return HomeRow{.kind = HomeRow::Kind::header, .title = title};
}

HomeRow card(const QString& groupId, bool selected = false, const QString& subtitle = "1 deltaker")
{
    return HomeRow{.kind = HomeRow::Kind::card, .groupId = groupId, .name = groupId, .subtitle = subtitle,
                   .selected = selected};
}

} // namespace

void HomeControllerTest::rowModelChangesOnlyWhatChanged_data()
{
    QTest::addColumn<QList<HomeRow>>("before");
    QTest::addColumn<QList<HomeRow>>("after");
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("changed");

    const QList<HomeRow> two{header("Mine grupper"), card("a"), card("b")};
    QTest::newRow("same rows") << two << two << 0 << 0 << 0;
    QTest::newRow("selection moves") << QList{header("Mine grupper"), card("a", true), card("b")}
                                     << QList{header("Mine grupper"), card("a"), card("b", true)} << 0 << 0 << 2;
    QTest::newRow("new counts") << two << QList{header("Mine grupper"), card("a", false, "3 bilder"), card("b")}
                                << 0 << 0 << 1;
    QTest::newRow("group added in the middle") << two << QList{header("Mine grupper"), card("a"), card("c"), card("b")}
                                               << 1 << 0 << 0;
    QTest::newRow("group gone") << two << QList{header("Mine grupper"), card("b")} << 0 << 1 << 0;
    QTest::newRow("section appears on top")
        << two << QList{header("Invitasjoner"), card("x"), HomeRow{}, header("Mine grupper"), card("a"), card("b")}
        << 3 << 0 << 0;
    QTest::newRow("group replaced") << two << QList{header("Mine grupper"), card("c"), card("b")} << 1 << 1 << 0;
    QTest::newRow("emptied") << two << QList<HomeRow>{} << 0 << 3 << 0;
}

void HomeControllerTest::rowModelChangesOnlyWhatChanged()
{
    QFETCH(QList<HomeRow>, before);
    QFETCH(QList<HomeRow>, after);
    HomeRowModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows(before);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setRows(after);

    QCOMPARE(model.rows(), after);
    QCOMPARE(model.rowCount(), after.size());
    for (int i = 0; i < after.size(); ++i) {
        QCOMPARE(model.data(model.index(i), HomeRowModel::RowRole).toMap(), after[i].toVariant());
    }
    const auto rowsIn = [](const QSignalSpy& spy) {
        int total = 0;
        for (const auto& arguments : spy) {
            total += arguments[2].toInt() - arguments[1].toInt() + 1;
        }
        return total;
    };
    QTEST(rowsIn(inserted), "inserted");
    QTEST(rowsIn(removed), "removed");
    QTEST(int(changed.size()), "changed");
    QCOMPARE(reset.size(), 0);
}

QTEST_GUILESS_MAIN(HomeControllerTest)
#include "home_controller_test.moc"
