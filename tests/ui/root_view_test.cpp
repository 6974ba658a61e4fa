#include "../support/fake_repository.h"
#include "main/app_root.h"
#include "ui/group/group_controller.h"
#include "ui/home/home_controller.h"
#include "ui/home/new_group_sheet.h"

#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

QStringList g_warnings;

// Warnings of the views and the engine; the app's own logging (pictally.*) is expected.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool ours = context.category && QByteArray(context.category).startsWith("pictally.");
    if (type != QtDebugMsg && type != QtInfoMsg && !ours && !message.contains(u"XDG_RUNTIME_DIR")) {
        g_warnings.append(message);
    }
}

} // namespace

// The whole interface over a fake backend, offscreen: it loads without a QML warning,
// follows the router, and recovers from a failed first load.
class RootViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void rootLoadsWithoutWarnings();
    void otherScreensCompileAfterTheFirstFrameWithoutErrors();
    void unknownLocationShowsTheErrorScreenAndItsButtonLeadsHome();
    void failedFirstLoadShowsRetryThatRecovers();
    void themeModeSwitchesTheWindowColours();
    void storedDarkModeColoursTheFirstFrame();
    void newGroupFromTheSheetOpensInTheRightPane();
    void homeListKeepsItsPlaceWhenAGroupOpensAndTheSnapshotChanges();
    void invitationJoinsAndItsMessageOffersToLinkAnEmail();
    void anEndedSessionStartsOverAtHomeAndOffersToSignInWithACode();
    void messagesShowAboveOpenSheetsAndDialogs();
    void tabbingThroughTheHomeListScrollsTheFocusedCardIntoView();
    void newGroupSheetTakesNoLongerNamesThanTheBackendStores();
    void newParticipantRowTakesTheKeyboardAndEnterAsksForTheNext();
    void keysBelongToTheScreenInFront();
    void homeButtonStaysAboveAMessage();
    void screensDeclareOnlyPageShortcuts();

private:
    [[nodiscard]] QQuickItem* currentPage() const;
    [[nodiscard]] QObject* findByText(const QString& text) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
};

void RootViewTest::init()
{
    g_warnings.clear();
    qInstallMessageHandler(collectWarnings);
    m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
    m_repository = FakeRepository();
    m_root = std::make_unique<AppRoot>(m_repository, *m_preferences);
}

void RootViewTest::cleanup()
{
    m_root.reset();
    qInstallMessageHandler(nullptr);
}

QQuickItem* RootViewTest::currentPage() const
{
    for (auto* item : m_root->window()->findChildren<QQuickItem*>()) {
        if (item->inherits("QQuickStackView")) {
            return item->property("currentItem").value<QQuickItem*>();
        }
    }
    return nullptr;
}

namespace {

// Views made by repeaters and lists have no QObject parent, so walk the item tree.
QObject* findVisibleText(QQuickItem* item, const QString& text)
{
    if (!item || !item->isVisible()) {
        return nullptr;
    }
    if (item->property("text").toString() == text || item->property("label").toString() == text) {
        return item;
    }
    for (auto* child : item->childItems()) {
        if (auto* found = findVisibleText(child, text)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

QObject* RootViewTest::findByText(const QString& text) const
{
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    return window ? findVisibleText(window->contentItem(), text) : nullptr;
}

void RootViewTest::rootLoadsWithoutWarnings()
{
    loadBundledFonts();
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    QVERIFY(window);
    QCOMPARE(window->title(), "pictally");
    QVERIFY(!window->isVisible());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(currentPage());
    QCOMPARE(currentPage()->property("entry").value<RouteEntry>().screen, Screen::HomePage);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

// Only the home screen is compiled with the root; the others follow on the loader thread
// once the first frame is out, each of them found at its file and compiled without errors.
void RootViewTest::otherScreensCompileAfterTheFirstFrameWithoutErrors()
{
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    QVERIFY(window);
    const QStringList screens = window->property("warmOrder").toStringList();
    QVERIFY(screens.contains(u"PhotoViewerPage"_qs));
    QVERIFY(window->property("compiledScreens").toMap().isEmpty());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    for (const QString& name : screens) {
        QTRY_VERIFY_WITH_TIMEOUT(window->property("compiledScreens").toMap().contains(name), 10000);
        auto* component = qobject_cast<QQmlComponent*>(window->property("compiledScreens").toMap().value(name).value<QObject*>());
        QVERIFY2(component, qPrintable(name));
        QTRY_VERIFY_WITH_TIMEOUT(!component->isLoading(), 10000);
        QVERIFY2(component->isReady(), qPrintable(name + u": "_qs + component->errorString()));
    }
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RootViewTest::unknownLocationShowsTheErrorScreenAndItsButtonLeadsHome()
{
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    m_root->router().push("/finnes/ikke");
    QTRY_VERIFY(findByText("Denne siden finnes ikke."));
    auto* button = findByText("Til forsiden");
    QVERIFY(button);
    QMetaObject::invokeMethod(button, "clicked");
    QCOMPARE(m_root->router().depth(), 1);
    QCOMPARE(m_root->router().stack().first().screen, Screen::HomePage);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RootViewTest::failedFirstLoadShowsRetryThatRecovers()
{
    m_repository.failLoadAll = true;
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    QTRY_VERIFY(findByText("Fikk ikke kontakt med serveren."));
    auto* retry = findByText("Prøv igjen");
    QVERIFY(retry);

    m_repository.failLoadAll = false;
    QMetaObject::invokeMethod(retry, "clicked");
    QTRY_VERIFY(m_root->appState().loaded());
    QTRY_VERIFY(!findByText("Fikk ikke kontakt med serveren."));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RootViewTest::themeModeSwitchesTheWindowColours()
{
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    m_root->themeController().setMode(ThemeController::Mode::light);
    QTRY_COMPARE(window->color(), QColor::fromRgba(Theme::lightScheme().surface));
    m_root->themeController().setMode(ThemeController::Mode::dark);
    QTRY_COMPARE(window->color(), QColor::fromRgba(Theme::darkScheme().surface));
}

void RootViewTest::storedDarkModeColoursTheFirstFrame()
{
    m_preferences->setValue("theme_mode", "dark");
    m_root->theme().setSystemDark(false);
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    // Before the window is shown or anything is rendered, without a fade.
    QVERIFY(m_root->theme().dark());
    QCOMPARE(window->color(), QColor::fromRgba(Theme::darkScheme().surface));
    window->resize(800, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QImage frame = window->grabWindow();
    QCOMPARE(frame.pixelColor(1, frame.height() - 2), QColor::fromRgba(Theme::darkScheme().surface));
}

void RootViewTest::newGroupFromTheSheetOpensInTheRightPane()
{
    m_repository.userId = "me";
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(1280, 720);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(findByText("Velg en gruppe til venstre"));

    QObject* newGroup = nullptr;
    for (auto* object : window->findChildren<QObject*>()) {
        if (object->property("label").toString() == "Ny gruppe" && object->property("visible").toBool()) {
            newGroup = object;
        }
    }
    QVERIFY(newGroup);
    QMetaObject::invokeMethod(newGroup, "clicked");
    NewGroupSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = window->findChild<NewGroupSheet*>()));
    sheet->setProperty("groupName", "Hyttetur");
    sheet->setProperty("myName", "Kari");
    sheet->addRow();
    sheet->setRow(0, "Ola");
    sheet->setRow(1, "Per");
    sheet->submit();

    // The new group opens on the right: its name in the pane, its card highlighted.
    QTRY_VERIFY(findByText("Hyttetur"));
    QTRY_VERIFY(!findByText("Velg en gruppe til venstre"));
    QCOMPARE(m_repository.createdSlots.size(), 3);
    QCOMPARE(m_root->appState().ownedGroups().size(), 1);
    QCOMPARE(m_root->router().depth(), 1);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RootViewTest::invitationJoinsAndItsMessageOffersToLinkAnEmail()
{
    const Group hytta{.id = "g1", .name = "Hytta", .ownerId = "u2",
                      .members = {Member{.id = "m1", .name = "Ola", .claimedByUserId = "u2"},
                                  Member{.id = "m2", .name = "Kari", .inviteEmail = "kari@example.com"}}};
    m_repository.codePreview = hytta;
    m_repository.tokenPreview = InvitePreview{.group = hytta, .targetMemberId = "m2"};
    Group joined = hytta;
    joined.members[1].claimedByUserId = m_repository.userId;
    m_repository.snapshot.groups = {joined};
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());

    // The join screen lists every slot.
    m_root->router().go("/join/K0DE");
    QTRY_VERIFY(findByText("Hvem er du?"));
    QTRY_VERIFY(findByText("Allerede med – er dette deg? Logg inn"));

    m_root->router().go("/invitasjon/tok");
    QTRY_VERIFY(findByText("Bli med som"));
    auto* join = findByText("Bli med i gruppa");
    QVERIFY(join);
    QMetaObject::invokeMethod(join, "clicked");
    QTRY_COMPARE(m_root->router().stack().last().location, "/g/g1");
    QCOMPARE(m_root->router().depth(), 2);

    QTRY_VERIFY(findByText("Du er med! Koble til e-post så mister du ikke plassen din."));
    auto* link = findByText("Koble e-post");
    QVERIFY(link);
    QMetaObject::invokeMethod(link, "clicked");
    QCOMPARE(m_root->router().stack().last().location, "/konto");
    QCOMPARE(m_root->router().stack().last().extra, QVariant("kari@example.com"));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RootViewTest::anEndedSessionStartsOverAtHomeAndOffersToSignInWithACode()
{
    m_repository.userId = "me";
    m_repository.email = "kari@example.com";
    m_repository.snapshot.groups = {Group{.id = "g1", .name = "Hytta", .ownerId = "me",
                                          .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"}}}};
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    m_root->router().go("/g/g1");
    QTRY_VERIFY(findByText("Hytta"));

    // F5 finds that the server no longer knows the session.
    m_repository.sessionRefused = true;
    QCoro::waitFor(m_root->appState().refresh());
    QCOMPARE(m_root->router().depth(), 1);
    QCOMPARE(m_root->router().stack().last().location, "/");
    QVERIFY(m_root->appState().userId().startsWith("anon-"));
    QTRY_VERIFY(findByText("Du ble logget ut fordi tjenesten ikke lenger kjente igjen økten"));
    auto* signIn = findByText("Logg inn");
    QVERIFY(signIn);
    QMetaObject::invokeMethod(signIn, "clicked");
    QTRY_COMPARE(m_root->router().stack().last().screen, Screen::AccountPage);
    QCOMPARE(m_root->router().stack().last().params.value("startWithCode"), QVariant(true));
    QCOMPARE(m_root->router().stack().last().extra, QVariant("kari@example.com"));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

QTEST_MAIN(RootViewTest)
#include "root_view_test.moc"

namespace {

Group ownGroup(const QString& id)
{
    return Group{.id = id, .name = "Gruppe " + id, .ownerId = "me",
                 .members = {Member{.id = id + "-m", .name = "Kari", .claimedByUserId = "me"}}};
}

// The first item under `root` (itself included) that passes `test`, through the item tree.
QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& test)
{
    if (test(root)) {
        return root;
    }
    for (auto* child : root->childItems()) {
        if (auto* found = findItem(child, test)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

void RootViewTest::homeListKeepsItsPlaceWhenAGroupOpensAndTheSnapshotChanges()
{
    m_repository.userId = "me";
    for (int i = 0; i < 30; ++i) {
        m_repository.snapshot.groups.append(ownGroup(QString("g%1").arg(i, 2, 10, QChar('0'))));
    }
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(1280, 720);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* home = window->findChild<HomeController*>();
    QVERIFY(home);
    QQuickItem* list = nullptr;
    QTRY_VERIFY((list = findItem(window->contentItem(), [](QQuickItem* item) {
                     return item->inherits("QQuickListView") && QQmlProperty::read(item, "home").isValid();
                 })));

    // Scrolled well down, a group opens on the right and a refresh brings one more group.
    QTRY_VERIFY(list->property("contentHeight").toDouble() > 2 * list->height());
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 20), Q_ARG(int, 1 /* ListView.Beginning */));
    const double scrolled = list->property("contentY").toDouble();
    QVERIFY(scrolled > 0);
    home->openGroup("g20");
    m_repository.snapshot.groups.append(ownGroup("g99"));
    QCoro::waitFor(m_root->appState().refresh());
    QCOMPARE(home->homeRows().size(), 32); // "Mine grupper" and 31 cards

    // The list stayed where it was, and the opened group's card shows that it is chosen.
    QCOMPARE(list->property("contentY").toDouble(), scrolled);
    const auto* chosen = findItem(list, [](QQuickItem* item) {
        return QByteArray(item->metaObject()->className()).startsWith("GroupCard")
               && QQmlProperty::read(item, "row").toMap().value("groupId") == "g20";
    });
    QVERIFY(chosen);
    QTRY_VERIFY(QQmlProperty::read(const_cast<QQuickItem*>(chosen), "row").toMap().value("selected").toBool());
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

namespace {

// The colour just inside `item`'s left edge, halfway down, in a fresh frame of the window:
// whatever is drawn topmost there.
QColor colourOnTop(QQuickWindow* window, QQuickItem* item)
{
    const QImage frame = window->grabWindow();
    const QPointF spot = item->mapToScene(QPointF(3, item->height() / 2)) * window->devicePixelRatio();
    return frame.pixelColor(spot.toPoint());
}

} // namespace

void RootViewTest::messagesShowAboveOpenSheetsAndDialogs()
{
    m_repository.userId = "me";
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(1280, 720);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(findByText("Velg en gruppe til venstre"));

    // The new-group sheet, modal with its scrim, and a submission without names.
    QObject* newGroup = nullptr;
    for (auto* object : window->findChildren<QObject*>()) {
        if (object->property("label").toString() == "Ny gruppe" && object->property("visible").toBool()) {
            newGroup = object;
        }
    }
    QVERIFY(newGroup);
    QMetaObject::invokeMethod(newGroup, "clicked");
    NewGroupSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = window->findChild<NewGroupSheet*>()));
    QObject* sheetPopup = nullptr;
    for (auto* object : window->findChildren<QObject*>()) {
        if (QByteArray(object->metaObject()->className()).startsWith("NewGroupDialog")) {
            sheetPopup = object;
        }
    }
    QVERIFY(sheetPopup);
    QTRY_VERIFY(sheetPopup->property("opened").toBool());
    sheet->submit();

    auto* snackBar = window->findChild<QObject*>("snackBar");
    QVERIFY(snackBar);
    QTRY_VERIFY(snackBar->property("opened").toBool());
    auto* background = snackBar->property("background").value<QQuickItem*>();
    QVERIFY(background);
    QVERIFY(findVisibleText(window->contentItem(), u"Gruppenavn og ditt navn må fylles ut"_qs));
    const QColor snackColour = QColor::fromRgba(Theme::lightScheme().inverseSurface);
    m_root->themeController().setMode(ThemeController::Mode::light);
    QTRY_COMPARE(colourOnTop(window, background), snackColour);

    // A modal dialog opened while the message shows, over the whole window, stays under it too.
    QQmlComponent component(&m_root->engine());
    component.setData("import QtQuick\nimport QtQuick.Controls\n"
                      "Dialog { modal: true; x: 0; y: 0; width: parent.width; height: parent.height }",
                      QUrl());
    std::unique_ptr<QObject> dialog(component.createWithInitialProperties(
        {{"parent", QVariant::fromValue(window->contentItem())}}));
    QVERIFY2(dialog, qPrintable(component.errorString()));
    QMetaObject::invokeMethod(dialog.get(), "open");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QVERIFY(snackBar->property("opened").toBool());
    QTRY_COMPARE(colourOnTop(window, background), snackColour);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RootViewTest::tabbingThroughTheHomeListScrollsTheFocusedCardIntoView()
{
    m_repository.userId = "me";
    for (int i = 0; i < 30; ++i) {
        m_repository.snapshot.groups.append(ownGroup(QString("g%1").arg(i, 2, 10, QChar('0'))));
    }
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(1280, 720);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QQuickItem* list = nullptr;
    QTRY_VERIFY((list = findItem(window->contentItem(), [](QQuickItem* item) {
                     return item->inherits("QQuickListView") && item->isVisible()
                            && QQmlProperty::read(item, "home").isValid();
                 })));
    QCOMPARE(list->property("contentY").toDouble(), list->property("originY").toDouble());

    // Tab until the last card has the focus; Enter on it opens its group on the right.
    const auto focusedGroup = [&] {
        auto* focused = window->activeFocusItem();
        if (!focused || !QByteArray(focused->metaObject()->className()).startsWith("GroupCard")) {
            return QString();
        }
        return QQmlProperty::read(focused, "row").toMap().value("groupId").toString();
    };
    for (int i = 0; i < 60 && focusedGroup() != "g29"; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::qWait(20); // the list lays out the next cards between key presses, as it has time to
    }
    QCOMPARE(focusedGroup(), "g29");
    const double top = list->property("originY").toDouble();
    QTRY_VERIFY(list->property("contentY").toDouble() > top + list->height());
    QTest::keyClick(window, Qt::Key_Return);
    auto* home = window->findChild<HomeController*>();
    QVERIFY(home);
    QCOMPARE(home->selectedId(), std::optional<QString>("g29"));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RootViewTest::newGroupSheetTakesNoLongerNamesThanTheBackendStores()
{
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(1280, 720);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QObject* newGroup = nullptr;
    QTRY_VERIFY((newGroup = [&]() -> QObject* {
        for (auto* object : window->findChildren<QObject*>()) {
            if (object->property("label").toString() == "Ny gruppe" && object->property("visible").toBool()) {
                return object;
            }
        }
        return nullptr;
    }()));
    QMetaObject::invokeMethod(newGroup, "clicked");
    NewGroupSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = window->findChild<NewGroupSheet*>()));

    // Typed into the group name (focused on opening), the own name and a participant's row.
    QTRY_VERIFY(window->activeFocusItem() && window->activeFocusItem()->inherits("QQuickTextField"));
    for (int field = 0; field < 3; ++field) {
        for (int typed = 0; typed < NewGroupSheet::nameLimit + 5; ++typed) {
            QTest::keyClick(window, 'x');
        }
        QTest::keyClick(window, Qt::Key_Tab);
    }
    QCOMPARE(sheet->property("groupName").toString().size(), NewGroupSheet::nameLimit);
    QCOMPARE(sheet->property("myName").toString().size(), NewGroupSheet::nameLimit);
    QCOMPARE(sheet->rows().value(0).size(), NewGroupSheet::nameLimit);
}

// A list of names is typed without the mouse: "Legg til deltaker" and Enter in the last, filled
// row both open a new row with the keyboard in it; Enter in an empty last row submits.
void RootViewTest::newParticipantRowTakesTheKeyboardAndEnterAsksForTheNext()
{
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(1280, 720);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The sheet is a popup, outside the page's items.
    const auto button = [&](const char* property, const QString& text) -> QObject* {
        for (auto* object : window->findChildren<QObject*>()) {
            if (object->property(property).toString() == text && object->property("visible").toBool()) {
                return object;
            }
        }
        return nullptr;
    };
    QObject* newGroup = nullptr;
    QTRY_VERIFY((newGroup = button("label", "Ny gruppe")));
    QMetaObject::invokeMethod(newGroup, "clicked");
    NewGroupSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = window->findChild<NewGroupSheet*>()));
    sheet->setProperty("groupName", "Hytta");
    sheet->setProperty("myName", "Kari");
    QSignalSpy submitted(sheet, &NewGroupSheet::submitted);
    const auto typeText = [&](const char* text) {
        for (const char* key = text; *key; ++key) {
            QTest::keyClick(window, *key);
        }
    };
    const auto focusedRowField = [&] {
        QQuickItem* focused = window->activeFocusItem();
        return focused && focused->objectName() == u"participantField" ? focused : nullptr;
    };

    QObject* add = nullptr;
    QTRY_VERIFY((add = button("text", "Legg til deltaker")));
    QMetaObject::invokeMethod(add, "clicked");
    QCOMPARE(sheet->rows().size(), 2);
    QTRY_VERIFY(focusedRowField());
    typeText("Ola");
    QCOMPARE(sheet->rows(), (QStringList{"", "Ola"}));

    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(sheet->rows().size(), 3);
    QTRY_VERIFY(focusedRowField());
    typeText("Per");
    QCOMPARE(sheet->rows(), (QStringList{"", "Ola", "Per"}));
    QCOMPARE(submitted.count(), 0);

    // Enter in the last row once more opens a fourth; left empty, Enter submits.
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(sheet->rows().size(), 4);
    QTRY_VERIFY(focusedRowField());
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(submitted.count(), 1);
    QCOMPARE(submitted[0][2].toStringList(), (QStringList{"Ola", "Per"}));
}

void RootViewTest::keysBelongToTheScreenInFront()
{
    m_repository.userId = "me";
    Group hytta = ownGroup("g1");
    hytta.name = "Hytta";
    m_repository.snapshot.groups = {hytta};
    m_repository.snapshot.requests = {PhotoRequest{.id = "r1", .groupId = "g1", .title = "Lørdag",
                                                   .createdByMemberId = "g1-m",
                                                   .createdAt = QDateTime::currentDateTime()}};
    m_repository.snapshot.responses = {
        RequestResponse("r1", "g1-m", ResponseType::photos, {"a"}, {"g1/r1/g1-m/1-0-a.jpg"})};
    // The answered photo, on disk so its tile and the viewer have something to show.
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QVERIFY(photo.save(m_dir.filePath("a.jpg")));
    m_repository.urls = {{"g1/r1/g1-m/1-0-a.jpg", QUrl::fromLocalFile(m_dir.filePath("a.jpg")).toString()}};
    m_repository.codePreview = Group{.id = "g2", .name = "Fest", .ownerId = "u2",
                                     .members = {Member{.id = "f1", .name = "Ola", .claimedByUserId = "u2"},
                                                 Member{.id = "f2", .name = "Per"}}};
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(800, 700);
    window->show();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    Router& router = m_root->router();

    // Every shortcut of every screen made so far, each watched for a key it shared.
    std::vector<std::unique_ptr<QSignalSpy>> ambiguous;
    QSet<QObject*> watched;
    const auto watch = [&] {
        for (auto* object : window->findChildren<QObject*>()) {
            if (object->inherits("QQuickShortcut") && !watched.contains(object)) {
                watched.insert(object);
                ambiguous.push_back(std::make_unique<QSignalSpy>(object, SIGNAL(activatedAmbiguously())));
            }
        }
    };
    const auto ambiguities = [&] {
        qsizetype count = 0;
        for (const auto& spy : ambiguous) {
            count += spy->count();
        }
        return count;
    };
    const auto settle = [&] {
        QTRY_VERIFY(!QQmlProperty::read(currentPage()->parentItem(), "busy").toBool());
        QTest::qWait(50);
        watch();
    };
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(window, key);
        QTest::qWait(20);
    };
    const auto refreshes = [&] {
        const int before = m_repository.loadAllCalls;
        press(Qt::Key_F5);
        return m_repository.loadAllCalls == before + 1 ? QString() : QStringLiteral("F5 did not refresh");
    };

    // The group screen over home: F5 on each tab, Esc does nothing there.
    router.push("/g/g1");
    settle();
    for (int tab = 0; tab < 3; ++tab) {
        QQmlProperty::write(window->findChildren<GroupController*>().constLast(), "currentTab", tab);
        QTRY_COMPARE(refreshes(), QString());
    }

    // The request screen over it: F5 refreshes, and the viewer opened from it closes with Esc.
    router.push("/r/r1");
    settle();
    QTRY_COMPARE(refreshes(), QString());
    router.push("/foto", QVariantList{"g1/r1/g1-m/1-0-a.jpg", "Hytta", "g1"});
    settle();
    press(Qt::Key_Escape);
    QTRY_COMPARE(router.depth(), 3);
    settle();
    press(Qt::Key_Escape);
    QTRY_COMPARE(router.depth(), 2);
    QCOMPARE(router.stack().last().screen, Screen::GroupPage);

    // The account screen over the join screen: Esc goes back to the join screen only.
    router.go("/join/K0DE");
    settle();
    router.push("/konto");
    settle();
    press(Qt::Key_Escape);
    QTRY_COMPARE(router.depth(), 1);
    QCOMPARE(router.stack().last().screen, Screen::JoinPage);

    // Home with the group in its right pane: one F5 for both.
    window->resize(1280, 720);
    router.go("/");
    settle();
    window->findChild<HomeController*>()->openGroup("g1");
    QTRY_VERIFY(findByText("Hytta"));
    settle();
    QTRY_COMPARE(refreshes(), QString());

    QCOMPARE(ambiguities(), 0);
    QVERIFY(watched.size() > 5);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

// A screen's keys work only through PageShortcut; a bare Shortcut on a screen would stay
// enabled under the screens stacked over it.
void RootViewTest::screensDeclareOnlyPageShortcuts()
{
    QStringList offenders;
    QDirIterator files(":/qt/qml/Pictally", {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith("/PageShortcut.qml") || path.endsWith("/PictallyApp.qml")) {
            continue;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        ++read;
        static const QRegularExpression bare(R"((^|[^A-Za-z])Shortcut\s*\{)");
        if (QString::fromUtf8(file.readAll()).contains(bare)) {
            offenders.append(path);
        }
    }
    QVERIFY(read > 20);
    QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(", ")));
}

void RootViewTest::homeButtonStaysAboveAMessage()
{
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    // Narrow, where the button floats over the list and a message spans its corner.
    window->resize(600, 820);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QQuickItem* button = nullptr;
    QTRY_VERIFY((button = qobject_cast<QQuickItem*>(findByText("Ny gruppe"))));
    const auto buttonBottom = [button] { return button->mapToScene(QPointF(0, button->height())).y(); };
    auto* snackBar = window->findChild<QObject*>("snackBar");
    QVERIFY(snackBar);

    m_root->messenger().showWithAction(u"Du er med! Koble til e-post så mister du ikke plassen din."_qs,
                                       u"Koble e-post"_qs, [] {}, 6000, true);
    QTRY_VERIFY(snackBar->property("opened").toBool());
    const qreal messageTop = snackBar->property("y").toReal();
    QTRY_VERIFY(buttonBottom() <= messageTop);
    QMetaObject::invokeMethod(snackBar, "close");
    QTRY_VERIFY(buttonBottom() > messageTop);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}
