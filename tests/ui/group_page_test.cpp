#include "../support/fake_repository.h"
#include "main/app_root.h"
#include "ui/group/member_sheet.h"

#include <QGuiApplication>
#include <QClipboard>
#include <QQmlExtensionPlugin>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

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

// Views made by repeaters and lists have no QObject parent, so walk the item tree.
QQuickItem* findVisible(QQuickItem* item, const QString& text)
{
    if (!item || !item->isVisible()) {
        return nullptr;
    }
    if (item->property("text").toString() == text || item->property("label").toString() == text) {
        return item;
    }
    for (auto* child : item->childItems()) {
        if (auto* found = findVisible(child, text)) {
            return found;
        }
    }
    return nullptr;
}

int countVisible(QQuickItem* item, const QString& text)
{
    if (!item || !item->isVisible()) {
        return 0;
    }
    int count = item->property("text").toString() == text ? 1 : 0;
    for (auto* child : item->childItems()) {
        count += countVisible(child, text);
    }
    return count;
}

// The signed-in user is "me"; "g1" holds a slot of theirs, "g2" is owned without one.
AppData fixture()
{
    AppData data;
    data.groups = {
        Group{.id = "g1", .name = "Hyttetur", .ownerId = "u2",
              .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"},
                          Member{.id = "m2", .name = "Ola", .inviteEmail = "ola@example.com", .inviteStatus = "opened"},
                          Member{.id = "m3", .name = "Per"}}},
        Group{.id = "g2", .name = "Sommerfest", .ownerId = "me",
              .members = {Member{.id = "m4", .name = "Liv", .claimedByUserId = "u2"}, Member{.id = "m5", .name = "Ida"}}},
    };
    return data;
}

// A real click in the middle of the item.
void click(QQuickItem* item)
{
    QVERIFY(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

// Types `text` into whatever has the keyboard focus.
void type(QWindow* window, const QString& text)
{
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
    }
}

} // namespace

// The group screen over a fake backend, offscreen: it loads for members and other viewers
// without a QML warning, and a member reaches a free slot's sheet with its link.
class GroupPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void screenLoadsForMemberAndOtherViewer_data();
    void screenLoadsForMemberAndOtherViewer();
    void memberOpensAFreeSlotsSheetAndCopiesItsLink();
    void floatingButtonStaysAboveAMessage();
    void inviteQrPageShowsTheGroupLink();
    void addMemberDialogStaysOpenWithoutANameAndSubmitsOnEnter();
    void emailDialogSendsTheEnteredAddressAndEscSendsNothing();
    void memberListKeepsItsPlaceWhenTheStoreChanges();

private:
    void open(const QString& location);
    [[nodiscard]] QQuickItem* find(const QString& text) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
};

void GroupPageTest::init()
{
    g_warnings.clear();
    qInstallMessageHandler(collectWarnings);
    m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_repository.snapshot = fixture();
}

void GroupPageTest::cleanup()
{
    m_root.reset();
    qInstallMessageHandler(nullptr);
}

void GroupPageTest::open(const QString& location)
{
    m_root = std::make_unique<AppRoot>(m_repository, *m_preferences, location);
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    QVERIFY(window);
    window->resize(1000, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

QQuickItem* GroupPageTest::find(const QString& text) const
{
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    return window ? findVisible(window->contentItem(), text) : nullptr;
}

void GroupPageTest::screenLoadsForMemberAndOtherViewer_data()
{
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<bool>("member");
    QTest::addRow("member") << "g1" << true;
    QTest::addRow("owner without a slot") << "g2" << false;
}

void GroupPageTest::screenLoadsForMemberAndOtherViewer()
{
    QFETCH(QString, groupId);
    QFETCH(bool, member);
    open("/g/" + groupId);
    QTRY_VERIFY(find("Deltakere"));
    QVERIFY(find("Bilder"));
    QVERIFY(find("Forespørsler"));
    // No photos: the screen opens on the requests, where members get "Be om bilder".
    QCOMPARE(bool(find("Be om bilder")), member);

    click(find("Deltakere"));
    QTRY_VERIFY(find(member ? "Per" : "Ida"));
    QVERIFY(!find("Be om bilder"));
    QCOMPARE(bool(find("Legg til deltaker")), member);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void GroupPageTest::floatingButtonStaysAboveAMessage()
{
    open("/g/g1");
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    // Narrow, where the message spans the button's corner.
    window->resize(600, 820);
    QTRY_VERIFY(find("Be om bilder"));
    QQuickItem* button = find("Be om bilder");
    const auto buttonBottom = [button] { return button->mapToScene(QPointF(0, button->height())).y(); };
    auto* snackBar = window->findChild<QObject*>("snackBar");
    QVERIFY(snackBar);

    m_root->messenger().showWithAction(u"Du er med! Koble til e-post så mister du ikke plassen din."_qs,
                                       u"Koble e-post"_qs, [] {}, 6000, true);
    QTRY_VERIFY(snackBar->property("opened").toBool());
    const qreal messageTop = snackBar->property("y").toReal();
    QTRY_VERIFY(buttonBottom() <= messageTop);

    // Back in its place once the message is gone.
    QMetaObject::invokeMethod(snackBar, "close");
    QTRY_VERIFY(buttonBottom() > messageTop);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void GroupPageTest::memberOpensAFreeSlotsSheetAndCopiesItsLink()
{
    open("/g/g1");
    QTRY_VERIFY(find("Deltakere"));
    click(find("Deltakere"));
    QTRY_VERIFY(find("Per"));
    click(find("Per"));

    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    MemberSheetController* sheet = nullptr;
    QTRY_VERIFY((sheet = window->findChild<MemberSheetController*>()));
    QTRY_VERIFY(!sheet->link().isEmpty());
    QCOMPARE(sheet->memberId(), "m3");
    QTRY_VERIFY(find("Kopier lenke"));
    QVERIFY(find("Ingen e-post lagt til"));
    QVERIFY(find("Lag forespørsel"));
    QVERIFY(find("Inviter på e-post"));

    QSignalSpy messages(&m_root->messenger(), &Messenger::messageRequested);
    // The sheet slides in; click once it is in place.
    QTest::qWait(400);
    click(find("Kopier lenke"));
    QCOMPARE(QGuiApplication::clipboard()->text(), sheet->link());
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), "Lenke kopiert");
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void GroupPageTest::inviteQrPageShowsTheGroupLink()
{
    open("/g/g1/inviter");
    QTRY_VERIFY(find("Inviter til Hyttetur"));
    QTRY_VERIFY(find("La de andre skanne koden – eller del lenken. De velger navnet sitt fra deltakerlisten og er med."));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void GroupPageTest::addMemberDialogStaysOpenWithoutANameAndSubmitsOnEnter()
{
    open("/g/g1");
    QTRY_VERIFY(find("Deltakere"));
    click(find("Deltakere"));
    QTRY_VERIFY(find("Legg til deltaker"));
    click(find("Legg til deltaker"));
    QTRY_VERIFY(find("Legg til"));
    QTest::qWait(300);
    auto* window = m_root->window();

    // A blank name: "Legg til" leaves the dialog open and adds nothing.
    type(window, "   ");
    click(find("Legg til"));
    QTest::qWait(50);
    QVERIFY(find("Legg til"));
    QCOMPARE(m_repository.count("addMember"), 0);

    QSignalSpy messages(&m_root->messenger(), &Messenger::messageRequested);
    type(window, "Nora");
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), "Nora lagt til");
    QTRY_VERIFY(!find("Legg til"));
    QTRY_VERIFY(find("Nora"));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void GroupPageTest::emailDialogSendsTheEnteredAddressAndEscSendsNothing()
{
    open("/g/g1");
    QTRY_VERIFY(find("Deltakere"));
    click(find("Deltakere"));
    QTRY_VERIFY(find("Per"));
    click(find("Per"));
    QTRY_VERIFY(find("Inviter på e-post"));
    QTest::qWait(400);
    auto* window = m_root->window();

    click(find("Inviter på e-post"));
    QTRY_VERIFY(find("E-postadresse"));
    QTest::qWait(300);
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!find("E-postadresse"));
    QTRY_VERIFY(find("Inviter på e-post")); // the sheet stays, ready again
    QVERIFY(m_repository.invites.isEmpty());

    QSignalSpy messages(&m_root->messenger(), &Messenger::messageRequested);
    click(find("Inviter på e-post"));
    QTRY_VERIFY(find("E-postadresse"));
    QTest::qWait(300);
    type(window, " per@example.com ");
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), "Invitasjon sendt");
    QCOMPARE(m_repository.invites.size(), 1);
    QCOMPARE(m_repository.invites[0].first, "m3");
    QCOMPARE(m_repository.invites[0].second, std::optional<QString>("per@example.com"));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void GroupPageTest::memberListKeepsItsPlaceWhenTheStoreChanges()
{
    for (int i = 0; i < 40; ++i) {
        m_repository.snapshot.groups[0].members.append(
            Member{.id = QString("x%1").arg(i), .name = QString("Gjest %1").arg(i)});
    }
    open("/g/g1");
    QTRY_VERIFY(find("Deltakere"));
    click(find("Deltakere"));
    QTRY_VERIFY(find("Per"));
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    // A slot claimed meanwhile shows its new status in its own card, which stays in place.
    const QString joined = QStringLiteral("Med i gruppa");
    QCOMPARE(countVisible(window->contentItem(), joined), 1);
    m_repository.snapshot.groups[0].members[2].claimedByUserId = "u3";
    QCoro::waitFor(m_root->appState().refresh());
    QTRY_COMPARE(countVisible(window->contentItem(), joined), 2);
    QList<QQuickItem*> lists;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->isVisible() && item->inherits("QQuickListView") && item->property("count").toInt() == 43) {
            lists.append(item);
        }
        for (auto* child : item->childItems()) {
            collect(child);
        }
    };
    collect(window->contentItem());
    QCOMPARE(lists.size(), 1);
    QQuickItem* list = lists.first();

    // Scrolled down, the store changes: a slot is renamed and another one is added at the end.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 30),
                              Q_ARG(int, 1 /* ListView.Beginning */));
    const double scrolled = list->property("contentY").toDouble();
    QVERIFY(scrolled > 0);
    m_repository.snapshot.groups[0].members[3].name = "Gjest 0 (ny)";
    m_repository.snapshot.groups[0].members.append(Member{.id = "last", .name = "Sist"});
    QCoro::waitFor(m_root->appState().refresh());
    QTRY_COMPARE(list->property("count").toInt(), 44);
    QCOMPARE(list->property("contentY").toDouble(), scrolled);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

QTEST_MAIN(GroupPageTest)
#include "group_page_test.moc"
