#include "../support/fake_repository.h"
#include "main/app_root.h"
#include "ui/picker/picker_controller.h"
#include "ui/request/new_request_controller.h"
#include "ui/request/request_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

QStringList g_warnings;

// Warnings of the views and the engine; the app's own logging (pictally.*) is expected, and so
// is the group screen's photos tab reporting the fixture's photos, which have no stored
// thumbnail, as broken images.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool ours = context.category && QByteArray(context.category).startsWith("pictally.");
    const bool brokenFixtureImage = message.contains(u"QQuickImage: no thumbnail");
    if (type != QtDebugMsg && type != QtInfoMsg && !ours && !brokenFixtureImage
        && !message.contains(u"XDG_RUNTIME_DIR")) {
        g_warnings.append(message);
    }
}

// Views made by repeaters and popups have no QObject parent, so walk the item tree.
QQuickItem* findVisible(QQuickItem* item, const QString& text)
{
    if (!item || !item->isVisible()) {
        return nullptr;
    }
    if (item->property("text").toString() == text) {
        return item;
    }
    for (auto* child : item->childItems()) {
        if (auto* found = findVisible(child, text)) {
            return found;
        }
    }
    return nullptr;
}

Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user)};
}

// "me" is Kari in "g"; r1 asks everyone and Ola has answered; r2 is Kari's own, closed;
// r3 is a share.
AppData fixture()
{
    AppData data;
    data.groups = {Group{.id = "g", .name = "Hytta", .ownerId = "me",
                         .members = {slot("k", "Kari", "me"), slot("o", "Ola", "u2"), slot("p", "Per")}}};
    const QDateTime created(QDate(2026, 5, 2), QTime(14, 5));
    data.requests = {
        PhotoRequest{.id = "r1", .groupId = "g", .title = "Lørdag", .createdByMemberId = "o", .createdAt = created,
                     .timeStart = created, .timeEnd = created.addSecs(3600),
                     .location = GeoCriterion{.name = "Lærdal", .lat = 61, .lng = 7, .radiusKm = 5}},
        PhotoRequest{.id = "r2", .groupId = "g", .title = "Søndag", .createdByMemberId = "k",
                     .createdAt = created.addDays(1), .closed = true},
        PhotoRequest{.id = "r3", .groupId = "g", .title = "Delt", .createdByMemberId = "k",
                     .createdAt = created.addDays(2), .targetMemberIds = QStringList{"k"}, .isShare = true},
    };
    data.responses = {RequestResponse("r1", "o", ResponseType::photos, {}, {"g/r1/o/1-0-a.jpg"})};
    return data;
}

} // namespace

// The request screens and the two pickers in the running interface, offscreen: each screen
// loads without a QML warning, and the pickers are worked with the keyboard alone.
class RequestViewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void screensLoadWithoutWarnings_data();
    void screensLoadWithoutWarnings();
    void requestsTabLoadsWithoutWarnings();
    void dateRangeIsPickedWithTheKeyboardAndEscKeepsTheOldOne();
    void timeIsTypedAndConfirmedWithEnter();
    void suggestionFolderDialogOpensInAFolderThatExists();
    void memberChipKeepsTheFocusWhileToggledWithTheKeyboard();

private:
    void open(const QString& location);
    [[nodiscard]] QQuickItem* find(const QString& text) const;
    void click(const QString& text);
    void type(const char* keys);

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
    QQuickWindow* m_window = nullptr;
};

void RequestViewsTest::init()
{
    g_warnings.clear();
    qInstallMessageHandler(collectWarnings);
    m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_repository.snapshot = fixture();
}

void RequestViewsTest::cleanup()
{
    m_window = nullptr;
    m_root.reset();
    qInstallMessageHandler(nullptr);
}

void RequestViewsTest::open(const QString& location)
{
    m_root = std::make_unique<AppRoot>(m_repository, *m_preferences, location);
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    m_window = qobject_cast<QQuickWindow*>(m_root->window());
    QVERIFY(m_window);
    m_window->resize(1000, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

// Searches the whole scene, popups included (they live beside the content item).
QQuickItem* RequestViewsTest::find(const QString& text) const
{
    QQuickItem* root = m_window->contentItem();
    return findVisible(root->parentItem() ? root->parentItem() : root, text);
}

void RequestViewsTest::click(const QString& text)
{
    QQuickItem* item = nullptr;
    QTRY_VERIFY2((item = find(text)), qPrintable(text));
    QMetaObject::invokeMethod(item, "clicked");
}

void RequestViewsTest::type(const char* keys)
{
    for (const char* key = keys; *key; ++key) {
        QTest::keyClick(m_window, *key);
    }
}

void RequestViewsTest::screensLoadWithoutWarnings_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("shows");
    QTest::addRow("asked, pending") << "/r/r1" << u"Svar på forespørselen"_qs;
    QTest::addRow("creator, closed") << "/r/r2" << u"Forespørselen er lukket"_qs;
    QTest::addRow("unknown request") << "/r/finnes-ikke" << u"Fant ikke forespørselen"_qs;
    // The same words wherever a request is gone.
    QTest::addRow("picker, unknown request") << "/r/finnes-ikke/svar" << u"Fant ikke forespørselen"_qs;
    QTest::addRow("new request") << "/g/g/ny-request" << u"Send bildeforespørsel"_qs;
    QTest::addRow("new request, unknown group") << "/g/x/ny-request" << u"Fant ikke gruppen"_qs;
}

void RequestViewsTest::screensLoadWithoutWarnings()
{
    QFETCH(QString, location);
    QFETCH(QString, shows);
    open(location);
    QTRY_VERIFY(find(shows));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RequestViewsTest::requestsTabLoadsWithoutWarnings()
{
    open("/");
    QQmlComponent component(&m_root->engine());
    component.setData("import Pictally\nRequestsTab { width: 600; height: 600; groupId: \"g\"; highlightRequestId: \"r1\" }",
                      QUrl("qrc:/test/tab.qml"));
    std::unique_ptr<QObject> object(component.create());
    auto* tab = qobject_cast<QQuickItem*>(object.get());
    QVERIFY2(tab, qPrintable(component.errorString()));
    tab->setParentItem(m_window->contentItem());
    // The share is left out; Ola's answer counts for r1.
    QTRY_VERIFY(findVisible(tab, "Lørdag"));
    QTRY_VERIFY(findVisible(tab, "1/3"));
    QVERIFY(findVisible(tab, u"Søndag"_qs));
    QVERIFY(!findVisible(tab, "Delt"));
    QVERIFY(findVisible(tab, u"Del bilder og video"_qs));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RequestViewsTest::dateRangeIsPickedWithTheKeyboardAndEscKeepsTheOldOne()
{
    open("/g/g/ny-request");
    click("Velg datoer");
    QTRY_VERIFY(find(u"Start – slutt"_qs));
    // The picker opens on today with the grid focused: two days back, pick, one forward, pick.
    QTest::keyClick(m_window, Qt::Key_Left);
    QTest::keyClick(m_window, Qt::Key_Left);
    QTest::keyClick(m_window, Qt::Key_Return);
    QTest::keyClick(m_window, Qt::Key_Right);
    QTest::keyClick(m_window, Qt::Key_Space);
    click("OK");
    const QDate today = QDate::currentDate();
    const QString picked = dateButtonLabel(DayRange{today.addDays(-2).startOfDay(), today.addDays(-1).startOfDay()});
    QTRY_VERIFY(find(picked));

    // Today is the last day offered: moving past it stays on it. Esc changes nothing.
    click(picked);
    QTRY_VERIFY(find("OK"));
    QTest::keyClick(m_window, Qt::Key_PageDown);
    QTest::keyClick(m_window, Qt::Key_Return);
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!find("OK"));
    QVERIFY(find(picked));
    QVERIFY(find("Fra 00:00"));

    // Shift with Page Up goes back a year; one day picked twice is a one-day range.
    click(picked);
    QTRY_VERIFY(find("OK"));
    QTest::keyClick(m_window, Qt::Key_PageDown);
    QTest::keyClick(m_window, Qt::Key_PageUp, Qt::ShiftModifier);
    QTest::keyClick(m_window, Qt::Key_Return);
    QTest::keyClick(m_window, Qt::Key_Return);
    click("OK");
    const QDate yearAgo = today.addYears(-1);
    QTRY_VERIFY(find(dateButtonLabel(DayRange{yearAgo.startOfDay(), yearAgo.startOfDay()})));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RequestViewsTest::timeIsTypedAndConfirmedWithEnter()
{
    open("/g/g/ny-request");
    click("Velg datoer");
    QTRY_VERIFY(find("OK"));
    QTest::keyClick(m_window, Qt::Key_Return);
    click("OK");

    // The from time opens on 08:00 with the hour selected; typing replaces it.
    click("Fra 00:00");
    QTRY_VERIFY(find("08"));
    type("14");
    type("3");
    QTest::keyClick(m_window, Qt::Key_Up);
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY(find("Fra 14:04"));

    // The to time opens on 22:00; Esc keeps "Til 23:59".
    click("Til 23:59");
    QTRY_VERIFY(find("22"));
    type("07");
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!find("22"));
    QVERIFY(find("Til 23:59"));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void RequestViewsTest::memberChipKeepsTheFocusWhileToggledWithTheKeyboard()
{
    open("/g/g/ny-request");
    QPointer<QQuickItem> chip;
    QTRY_VERIFY((chip = find("Ola")));
    auto* form = m_window->findChild<NewRequestController*>();
    QVERIFY(form);
    chip->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(m_window, Qt::Key_Space);
    QCOMPARE(form->selectedIds(), QStringList({"k", "p"}));
    QVERIFY(chip && chip->hasActiveFocus());
    QTest::keyClick(m_window, Qt::Key_Space);
    QCOMPARE(form->selectedIds(), QStringList({"k", "o", "p"}));
    QVERIFY(chip && chip->hasActiveFocus());
}

// The dialog that asks where the photos are opens in the folder chosen last while it exists,
// else in a standard folder that exists: given one that does not, the platform's dialog opens
// in the program's working folder instead.
void RequestViewsTest::suggestionFolderDialogOpensInAFolderThatExists()
{
    open("/r/r1/svar");
    QObject* page = nullptr;
    for (auto* object : m_window->findChildren<QObject*>()) {
        if (object->metaObject()->indexOfMethod("chooseSuggestionFolder()") >= 0) {
            page = object;
        }
    }
    QVERIFY(page);
    auto* picker = m_window->findChild<PickerController*>();
    QVERIFY(picker);
    const auto startFolder = [&] {
        QMetaObject::invokeMethod(page, "chooseSuggestionFolder");
        QObject* dialog = nullptr;
        for (auto* object : page->findChildren<QObject*>()) {
            if (object->objectName() == u"suggestionFolderDialog") {
                dialog = object;
            }
        }
        if (!dialog) {
            return QUrl();
        }
        const QUrl folder = dialog->property("currentFolder").toUrl();
        QMetaObject::invokeMethod(dialog, "reject");
        QTest::qWait(50);
        return folder;
    };

    // The first time: a standard folder of the user's.
    const QUrl first = startFolder();
    QVERIFY2(first.isLocalFile() && QFileInfo(first.toLocalFile()).isDir(), qPrintable(first.toString()));
    QVERIFY(QDir(first.toLocalFile()) != QDir::current());

    // Once a folder was looked through, it is the start.
    auto photos = std::make_unique<QTemporaryDir>();
    picker->findSuggestions(QUrl::fromLocalFile(photos->path()));
    QTRY_VERIFY(picker->scanned());
    QCOMPARE(startFolder(), QUrl::fromLocalFile(photos->path()));

    // Removed meanwhile: back to the standard folder.
    photos.reset();
    QCOMPARE(startFolder(), first);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

QTEST_MAIN(RequestViewsTest)
#include "request_views_test.moc"
