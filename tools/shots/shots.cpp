// Renders every screen that exists, offscreen with fixture data, light and dark, wide and
// narrow, into PNG files, so a person can look at the interface without running the app.
//
//   shots <output folder> [pattern]
//
// With a pattern (a regular expression), only the screens whose names match are shot.

#include "../../tests/support/exif_fixture.h"
#include "../../tests/support/fake_repository.h"
#include "../../tests/support/heif_fixture.h"
#include "main/app_root.h"
#include "main/providers.h"
#include "ui/picker/picker_controller.h"
#include "ui/group/group_controller.h"
#include "ui/group/photos_tab_controller.h"
#include "ui/shared/download_flow.h"
#include "ui/shared/photo_viewer_controller.h"
#include "ui/home/new_group_sheet.h"
#include "ui/request/request_texts.h"
#include "services/notifications/desktop_notifications.h"
#include "services/notifications/desktop_notifier.h"
#include "services/servers/server_links.h"
#include "services/servers/server_registry.h"
#include "main/launch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

// Links in the app's static QML plugin. Without a reference to it the linker may drop it, and the
// QML module would not be found at run time. The macro has to stand outside the namespace.
Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

// A window size to shoot at; the name becomes the last part of the picture's file name.
struct Layout {
    const char* name;
    QSize size;
};

// One window goes through these in order, so whatever an action did in the wide layout is still
// there when the narrow one is shot.
constexpr Layout layouts[] = {{"wide", {1280, 720}}, {"narrow", {600, 820}}};

// Requests in every state the request screens show, for the signed-in "me" (Kari): r2 asks
// Kari and Per with a time window and a place, Kari has not answered; r3 is Kari's own,
// closed; r4 in "Sommerfest" does not ask Kari; r5 asks everyone and Kari has answered;
// r6 is a share, which the requests tab leaves out.
void addRequestFixtures(AppData& data)
{
    // 2 May 2026 is a Saturday. The date is fixed, so the texts made from these requests' times do
    // not change with the day of the run.
    const QDateTime saturday(QDate(2026, 5, 2), QTime(14, 0));
    // The end of r2's window is 9 hours and 59 seconds after 14:00, which is 23:00:59. The list is
    // appended to, so the caller must have filled in its own requests first.
    data.requests.append(
        {PhotoRequest{.id = "r2", .groupId = "g1", .title = "Bilder fra lørdagskvelden", .createdByMemberId = "m2",
                      .createdAt = saturday.addDays(1), .timeStart = saturday,
                      .timeEnd = saturday.addSecs(9 * 3600 + 59),
                      .location = GeoCriterion{.name = "Hafjell", .lat = 61.23, .lng = 10.43, .radiusKm = 5},
                      .targetMemberIds = QStringList{"m1", "m3"}},
         PhotoRequest{.id = "r3", .groupId = "g1", .title = "Skituren søndag", .createdByMemberId = "m1",
                      .createdAt = saturday.addDays(2), .closed = true},
         PhotoRequest{.id = "r4", .groupId = "g2", .title = "Grillingen", .createdByMemberId = "m4",
                      .createdAt = saturday, .targetMemberIds = QStringList{"m4"}},
         PhotoRequest{.id = "r5", .groupId = "g1", .title = "Alt fra hytta", .createdByMemberId = "m2",
                      .createdAt = saturday.addDays(3)},
         PhotoRequest{.id = "r6", .groupId = "g1", .title = "Delt uten forespørsel", .createdByMemberId = "m1",
                      .createdAt = saturday.addDays(4), .targetMemberIds = QStringList{"m1"}, .isShare = true}});
    // Storage paths have the form group/request/member/file. This makes 1-0-bilde.jpg to
    // 1-4-bilde.jpg; fixtureUrls has addresses for the first four.
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths.append(QStringLiteral("g1/r5/m1/1-%1-bilde.jpg").arg(i));
    }
    // Whether Kari has answered follows from these entries: her slot in g1 is m1, which appears
    // for r5 but not for r2. Adding a response of m1 to r2 would turn the pending screen into an
    // answered one.
    data.responses.append({RequestResponse("r2", "m3", ResponseType::noPhotos),
                           RequestResponse("r5", "m1", ResponseType::photos, {}, paths),
                           RequestResponse("r5", "m2", ResponseType::photos, {}, {"g1/r5/m2/1-0-a.jpg"}),
                           RequestResponse("r3", "m2", ResponseType::photos, {}, {"g1/r3/m2/1-0-b.jpg"})});
}

// Signed addresses for the fixture's stored files: small coloured images on disk.
QHash<QString, QString> fixtureUrls()
{
    // Static, so the pictures are drawn on the first call, shared by later scenes and removed when
    // the program ends. A scene may therefore keep the addresses after this function returns.
    static QTemporaryDir dir;
    static const QColor colours[] = {QColor(0x4f, 0x7c, 0xac), QColor(0xd9, 0x8c, 0x5f), QColor(0x6a, 0xa8, 0x72),
                                     QColor(0xb5, 0x6a, 0xa8), QColor(0xe0, 0xc0, 0x5a)};
    QHash<QString, QString> urls;
    const QStringList paths{"g1/r5/m1/1-0-bilde.jpg", "g1/r5/m1/1-1-bilde.jpg", "g1/r5/m1/1-2-bilde.jpg",
                            "g1/r5/m1/1-3-bilde.jpg", "g1/r5/m2/1-0-a.jpg",     "g1/r1/m2/1-0-a.jpg",
                            "g1/r3/m2/1-0-b.jpg"};
    for (int i = 0; i < paths.size(); ++i) {
        const QString file = dir.filePath(QStringLiteral("%1.png").arg(i));
        if (!QFileInfo::exists(file)) {
            QImage image(160, 120, QImage::Format_RGB32);
            // Seven paths share five colours: indexes 5 and 6 get the first two colours again.
            image.fill(colours[i % 5]);
            image.save(file);
        }
        urls.insert(paths[i], QUrl::fromLocalFile(file).toString());
    }
    return urls;
}

// The data each scene starts from, with "me" as the signed-in user. Kari's slot is claimed by "me"
// in g1 and g2 but free in g3. Other functions refer to these ids as plain strings, so renaming
// one here means searching the file for it.
AppData fixtureSnapshot()
{
    AppData data;
    data.groups = {
        Group{.id = "g1", .name = "Hyttetur til Hafjell", .ownerId = "me",
              .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"},
                          Member{.id = "m2", .name = "Ola", .claimedByUserId = "u2"},
                          Member{.id = "m3", .name = "Per"}}},
        Group{.id = "g2", .name = "Sommerfest", .ownerId = "u2",
              .members = {Member{.id = "m4", .name = "Ola", .claimedByUserId = "u2"},
                          Member{.id = "m5", .name = "Kari", .claimedByUserId = "me"}}},
        Group{.id = "g3", .name = "Fotballturnering", .ownerId = "u3",
              .members = {Member{.id = "m6", .name = "Trener", .claimedByUserId = "u3"},
                          Member{.id = "m7", .name = "Kari"}, Member{.id = "m8", .name = "Ola"}}},
    };
    // The latest Saturday, today included. Qt counts Monday as 1 and Sunday as 7, so on a Saturday
    // (6 + 1) % 7 is 0 days back, on a Sunday 1 and on a Friday 6. shootPicker works out the same
    // day for its photos, and both must agree for the photos to fall inside this request's window.
    const QDate saturday = QDate::currentDate().addDays(-((QDate::currentDate().dayOfWeek() + 1) % 7));
    data.requests = {PhotoRequest{.id = "r1", .groupId = "g1", .title = "Lørdag",
                                  .createdByMemberId = "m1", .createdAt = QDateTime::currentDateTime()},
                     PhotoRequest{.id = "r-weekend", .groupId = "g1", .title = "Bilder fra helgen",
                                  .createdByMemberId = "m2", .createdAt = QDateTime::currentDateTime(),
                                  .timeStart = QDateTime(saturday, QTime(14, 0)),
                                  .timeEnd = QDateTime(saturday, QTime(23, 0)),
                                  .location = GeoCriterion{.name = "Hafjell", .lat = 61.23, .lng = 10.45,
                                                           .radiusKm = 5}}};
    data.responses = {RequestResponse("r1", "m2", ResponseType::photos, {}, {"g1/r1/m2/1-0-a.jpg"})};
    // Comes after the assignments above, which replace the whole lists and would throw away what
    // this call appends.
    addRequestFixtures(data);
    return data;
}

// The group screens' fixture: "g1" with slots in every state, one photo and one open
// request; "g4" owned by the user without a slot.
AppData groupSnapshot()
{
    // Only the members of g1 are replaced, by index, so g1 must stay first in fixtureSnapshot. The
    // ids m1 to m3 are kept because requests and responses point at them. The three added slots
    // carry an e-mail with a pending, an opened and no invitation status.
    AppData data = fixtureSnapshot();
    data.groups[0].members = {
        Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"},
        Member{.id = "m2", .name = "Ola", .claimedByUserId = "u2"},
        Member{.id = "m3", .name = "Per"},
        Member{.id = "m9", .name = "Ingrid", .inviteEmail = "ingrid@example.com", .inviteStatus = "pending"},
        Member{.id = "m10", .name = "Jonas", .inviteEmail = "jonas@example.com", .inviteStatus = "opened"},
        Member{.id = "m11", .name = "Sofie", .inviteEmail = "sofie@example.com"},
    };
    // The owner is "me", yet neither slot is claimed by "me": this is how the user can own a group
    // without being a member of it.
    data.groups.append(Group{.id = "g4", .name = "Klassefest 2006", .ownerId = "me",
                             .members = {Member{.id = "m12", .name = "Anders", .claimedByUserId = "u5"},
                                         Member{.id = "m13", .name = "Marte"}}});
    return data;
}

// Set at most once, in main, before the first shot. An empty pattern stands for no filter.
QRegularExpression wantedScreens;

// Whether the screen `name` is one to shoot this time.
bool wanted(const QString& name)
{
    // The pattern may match anywhere in the name: "join" also picks "invite-joined", while "^join"
    // keeps to the names that begin with it.
    return wantedScreens.pattern().isEmpty() || wantedScreens.match(name).hasMatch();
}

// Lets the view settle (animations included) and writes it to `path`.
bool capture(QQuickWindow& window, const QString& path)
{
    // The wait runs the event loop, so bindings, image loading and timers go on while it lasts. A
    // fixed time is used because there is no single signal for a settled screen.
    QTest::qWait(700);
    const QImage image = window.grabWindow();
    // A failed grab or save is reported and returned as false. Callers gather this with &=, so the
    // remaining pictures are still made and the program ends with exit code 1.
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Sets up the fake backend's answers for one screen.
using Setup = std::function<void(FakeRepository&)>;
using Prepare = Setup;
// Uploads in the screenshots take this long per file, so a running upload can be caught.
std::chrono::milliseconds uploadFileDelay{0};

// One complete app over a fake backend, with its own preferences and thumbnail folder, so nothing
// done in one scene leaks into another through them. The constructor only builds the app; loading
// the data and showing the window are left to the caller, because some shots need just a part of
// that.
class Scene {
public:
    // The defaults go in first and `setup` runs last, so a screen can override any of them. Both
    // happen before the AppRoot is built, which therefore starts with the backend in its final
    // state.
    Scene(bool failFirstLoad, const QString& location, const Setup& setup = {})
    {
        // Copied when the scene is made: a change to the global reaches only scenes built after
        // it.
        m_repository.uploadFileDelay = uploadFileDelay;
        m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        m_repository.userId = "me";
        m_repository.snapshot = fixtureSnapshot();
        m_repository.urls = fixtureUrls();
        m_repository.failLoadAll = failFirstLoad;
        if (setup) {
            setup(m_repository);
        }
        m_root = std::make_unique<AppRoot>(m_repository, *m_preferences, location, m_dir.filePath("thumbs"));
        // Keeps transitions short of motion, so that the fixed wait in capture is less likely to
        // catch a half-finished one.
        m_root->theme().setReducedMotion(true);
    }

    ~Scene()
    {
        // Calls held open for a busy state end before the fake that answers them goes.
        if (!m_repository.holding.isEmpty()) {
            // The wait runs the event loop while the app and the fake both still exist, because
            // members are destroyed only after this body. Scenes that hold no call skip the delay.
            m_repository.holding.clear();
            QTest::qWait(100);
        }
    }

    AppRoot& root() { return *m_root; }

private:
    // The order of these members matters: they are destroyed from the last to the first. The app
    // goes before the repository and the preferences it was given by reference, and the folder
    // with their files goes last.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
};

// Clicks the visible button or card whose label or text is `text`.
bool click(QQuickWindow& window, const QString& text)
{
    // The text must match exactly, so a changed label in the interface has to be changed in the
    // calls here too. The first match wins.
    for (auto* object : window.findChildren<QObject*>()) {
        const bool matches = object->property("label").toString() == text || object->property("text").toString() == text;
        // Requires a clicked signal without arguments, which leaves out plain labels that show the
        // same text. Invoking the signal runs its handlers directly: no mouse event is sent, so
        // position and overlapping items play no part.
        if (matches && object->property("visible").toBool() && object->metaObject()->indexOfSignal("clicked()") >= 0) {
            QMetaObject::invokeMethod(object, "clicked");
            return true;
        }
    }
    return false;
}

using Action = std::function<void(AppRoot&, QQuickWindow&)>;

// A group or a request is a screen a user reaches from home (a card, a notification, a link
// that was followed), so it is shot over home, with its way back, as it is met in the app.
bool reachedFromHome(const QString& location)
{
    // Matches /g/g1, /g/g1?r=r1 and /r/r3. A further path segment, as in /g/g1/inviter or
    // /r/r-weekend/svar, does not match, and such a screen is opened as the start location.
    static const QRegularExpression screen(QStringLiteral("^/(g|r)/[^/?]+(\\?.*)?$"));
    return screen.match(location).hasMatch();
}

// Makes four pictures of a screen: one scene for each theme, and in it one window resized to each
// layout. The action runs again for the second layout on the same window, so it must either be
// harmless when repeated or check what it has already done. A screen that is filtered out counts
// as a success.
bool shootScreen(const QString& folder, const QString& name, bool failFirstLoad, const QString& location,
                 const Action& action = {}, const Setup& setup = {})
{
    if (!wanted(name)) {
        return true;
    }
    bool ok = true;
    const bool overHome = reachedFromHome(location);
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        // Screens reached from home start at "/" and are pushed once the data has loaded, which
        // leaves home beneath them on the stack.
        Scene scene(failFirstLoad, overHome ? QStringLiteral("/") : location, setup);
        QCoro::waitFor(scene.root().load());
        if (overHome) {
            scene.root().router().push(location);
        }
        scene.root().themeController().setMode(mode);
        // A window that cannot be shown ends this screen at once, as there is nothing to grab in
        // either layout.
        if (!scene.root().show()) {
            return false;
        }
        auto* window = qobject_cast<QQuickWindow*>(scene.root().window());
        window->show();
        for (const auto& layout : layouts) {
            window->resize(layout.size);
            if (action) {
                // Lets the first frame or the new size take effect before the action looks for
                // objects in the window.
                QTest::qWait(100);
                action(scene.root(), *window);
            }
            const QString theme = mode == ThemeController::Mode::light ? "light" : "dark";
            ok &= capture(*window, QStringLiteral("%1/%2-%3-%4.png").arg(folder, name, theme, layout.name));
        }
    }
    return ok;
}

// Shows the group screen's members tab.
void showMembers(QQuickWindow& window)
{
    // The tab is set on the controller, not by clicking, so this works the same in both layouts
    // and does nothing when repeated.
    for (auto* group : window.findChildren<GroupController*>()) {
        group->setCurrentTab(GroupController::Tab::members);
    }
    QTest::qWait(100);
}

// Opens the member sheet of a slot on the members tab.
void openMemberSheet(QQuickWindow& window, const QString& memberId)
{
    showMembers(window);
    for (auto* object : window.findChildren<QObject*>()) {
        // An untyped parameter of a QML function appears as QVariant in the meta-object, hence
        // this signature. If the QML function gave its parameter a type, the lookup would no
        // longer find it and no sheet would open.
        if (object->metaObject()->indexOfMethod("openFor(QVariant)") >= 0) {
            QMetaObject::invokeMethod(object, "openFor", Q_ARG(QVariant, memberId));
        }
    }
}

bool shootGroupScreens(const QString& folder)
{
    // Replaces the snapshot that the scene put in just before, so these screens see the fuller
    // member list and g4.
    const Setup data = [](FakeRepository& repository) { repository.snapshot = groupSnapshot(); };
    bool ok = shootScreen(folder, "group-photos", false, "/g/g1", {}, data);
    ok &= shootScreen(folder, "group-requests", false, "/g/g1?r=r1", {}, data);
    ok &= shootScreen(folder, "group-members", false, "/g/g1", [](AppRoot&, QQuickWindow& window) { showMembers(window); }, data);
    ok &= shootScreen(folder, "group-members-nonmember", false, "/g/g4",
                      [](AppRoot&, QQuickWindow& window) { showMembers(window); }, data);
    ok &= shootScreen(folder, "group-not-found", false, "/g/finnes-ikke", {}, data);
    ok &= shootScreen(folder, "group-add-member", false, "/g/g1", [](AppRoot&, QQuickWindow& window) {
        showMembers(window);
        click(window, "Legg til deltaker");
    }, data);
    // The three member sheets differ only in the slot: m3 is unclaimed and has no e-mail, m10 has
    // an opened invitation, and m2 is claimed by another user.
    ok &= shootScreen(folder, "member-sheet-free", false, "/g/g1",
                      [](AppRoot&, QQuickWindow& window) { openMemberSheet(window, "m3"); }, data);
    ok &= shootScreen(folder, "member-sheet-opened", false, "/g/g1",
                      [](AppRoot&, QQuickWindow& window) { openMemberSheet(window, "m10"); }, data);
    ok &= shootScreen(folder, "member-sheet-claimed", false, "/g/g1",
                      [](AppRoot&, QQuickWindow& window) { openMemberSheet(window, "m2"); }, data);
    ok &= shootScreen(folder, "invite-qr", false, "/g/g1/inviter", {}, data);
    return ok;
}

// The marks have a window of their own and no layouts, so this gives one picture for each theme.
// No data is loaded, since only the theme and the QML engine of the scene are used.
bool shootBrandMarks(const QString& folder)
{
    if (!wanted("brand-marks")) {
        return true;
    }
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(false, "/");
        scene.root().themeController().setMode(mode);
        scene.root().show();
        // The app's own window is put away; the picture is taken from the window created below
        // with the same engine.
        scene.root().window()->hide();
        QQmlComponent component(&scene.root().engine(), QUrl("qrc:/shots/BrandMarks.qml"));
        // Declared after the scene, so the window is destroyed before the engine it was created
        // with.
        std::unique_ptr<QObject> object(component.create());
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        // Null both when the QML failed to load and when its root is not a window; in the first
        // case the component's error text tells why.
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return false;
        }
        window->show();
        const QString theme = mode == ThemeController::Mode::light ? "light" : "dark";
        ok &= capture(*window, QStringLiteral("%1/brand-marks-%2.png").arg(folder, theme));
    }
    return ok;
}

// Calls `method` on the first object of the window whose class is `className`.
void invokeOn(QQuickWindow& window, const char* className, const char* method)
{
    // The class is given by name, so the caller needs no header for it; `inherits` accepts
    // subclasses too. Only the first match is called, and with no match nothing happens.
    for (auto* object : window.findChildren<QObject*>()) {
        if (object->inherits(className)) {
            QMetaObject::invokeMethod(object, method);
            return;
        }
    }
}

// A window of tools/shots that shows one part of a screen on its own, light and dark, wide
// and narrow.
bool shootWindow(const QString& folder, const QString& name, const char* qmlFile)
{
    // Follows shootScreen's course of themes and layouts, but the window comes from a QML file and
    // there is no action to run.
    if (!wanted(name)) {
        return true;
    }
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(false, "/");
        // The data has to be in before the QML below is created, since the part it shows is filled
        // from the app's state.
        QCoro::waitFor(scene.root().load());
        scene.root().themeController().setMode(mode);
        scene.root().show();
        scene.root().window()->hide();
        QQmlComponent component(&scene.root().engine(), QUrl(QString::fromLatin1(qmlFile)));
        std::unique_ptr<QObject> object(component.create());
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return false;
        }
        window->show();
        for (const auto& layout : layouts) {
            window->resize(layout.size);
            const QString theme = mode == ThemeController::Mode::light ? "light" : "dark";
            ok &= capture(*window, QStringLiteral("%1/%2-%3-%4.png").arg(folder, name, theme, layout.name));
        }
    }
    return ok;
}

// Calls the invokable `method` on the first object that has it, with `argument` if given.
void invokeOnFirst(QQuickWindow& window, const char* signature, const char* method, const QString& argument = {})
{
    // `signature` is the full form with parameter types, used for the lookup, and `method` the
    // bare name, used for the call. Both must name the same method.
    for (auto* object : window.findChildren<QObject*>()) {
        if (object->metaObject()->indexOfMethod(signature) >= 0) {
            // Tests for null, not empty: leaving the argument out gives a null string and a call
            // without arguments, while an explicitly empty string is still passed on.
            if (argument.isNull()) {
                QMetaObject::invokeMethod(object, method);
            } else {
                QMetaObject::invokeMethod(object, method, Q_ARG(QString, argument));
            }
            return;
        }
    }
}

// The account screen opened from the home screen, with the invited address when given,
// and `then` run on it.
Action openAccount(const QString& location, const QString& invited, std::function<void(QQuickWindow&)> then = {})
{
    // Everything is captured by value, because the returned action runs after this function's
    // arguments are gone.
    return [location, invited, then](AppRoot& root, QQuickWindow& window) {
        // Once per scene: the screen and what was done on it stay for the next layout.
        if (root.router().depth() == 1) {
            // An empty address becomes an invalid QVariant, so the screen is opened without an
            // extra value. The wait that follows gives the screen time to exist before `then`
            // searches the window for its objects.
            root.router().push(location, invited.isEmpty() ? QVariant() : QVariant(invited));
            QTest::qWait(400);
            if (then) {
                then(window);
            }
        }
    };
}

void shootAccount(const QString& folder, bool& ok)
{
    // An e-mail and a name on the fake are what separate the linked account from the default one;
    // the same location is used for both.
    const Setup linked = [](FakeRepository& repository) {
        repository.email = "kari.nordmann@example.com";
        repository.name = "Kari";
    };
    const Setup withoutGroups = [](FakeRepository& repository) { repository.snapshot = AppData{}; };
    const QString invited = "kari.nordmann@example.com";
    ok &= shootScreen(folder, "account", false, "/", openAccount("/konto", {}), withoutGroups);
    ok &= shootScreen(folder, "account-invited", false, "/", openAccount("/konto", invited));
    ok &= shootScreen(folder, "account-code-email", false, "/", openAccount("/konto?kode=1", invited));
    ok &= shootScreen(folder, "account-link-sent", false, "/", openAccount("/konto", invited, [](QQuickWindow& window) {
        invokeOn(window, "AccountController", "link");
    }));
    ok &= shootScreen(folder, "account-code-entry", false, "/",
                      openAccount("/konto?kode=1", invited, [](QQuickWindow& window) {
                          // The action goes to the controller by method name, so the shot shows
                          // the state that follows the fake's answer, without typing into the
                          // field.
                          invokeOn(window, "AccountController", "requestCode");
                      }));
    ok &= shootScreen(folder, "account-linked", false, "/", openAccount("/konto", {}), linked);
    ok &= shootScreen(folder, "account-log-out", false, "/", openAccount("/konto", {}, [](QQuickWindow& window) {
        click(window, "Logg ut");
    }));
    // The same click as in the shot before; only the setup differs, so the pair shows the log-out
    // question with and without a linked e-mail.
    ok &= shootScreen(folder, "account-log-out-linked", false, "/",
                      openAccount("/konto", {}, [](QQuickWindow& window) { click(window, "Logg ut"); }), linked);
    ok &= shootScreen(folder, "account-delete", false, "/", openAccount("/konto", {}, [](QQuickWindow& window) {
        click(window, "Slett konto");
    }));
}

// Servers other than the built-in one, for the question a link of a new server asks and the
// account screen's servers section: "Hyttegjengen" and "Fotballklubben", remembered in a
// registry of their own.
ServerDocument shotServer(const QString& host, const QString& name)
{
    // Both addresses come from the host: the backend at its root and the web app under /web. A
    // join link that names the server must use the same /web form.
    return {.backendUrl = QUrl(u"https://"_qs + host),
            .publishableKey = u"sb_publishable_shots"_qs,
            .webAppBaseUrl = QUrl(u"https://"_qs + host + u"/web"_qs),
            .name = name};
}

ServerRegistry& shotRegistry()
{
    // The folder is declared before the registry, so it outlives it at exit. Both are static,
    // which lets the registry be passed on by reference to objects that live as long as a scene.
    static QTemporaryDir folder;
    static ServerRegistry registry(ServerRegistry::defaultPath(folder.path()));
    // Fills the registry on the first call only; later calls find two servers and add nothing.
    if (registry.servers().isEmpty()) {
        registry.add(shotServer(u"bilder.hyttegjengen.no"_qs, u"Hyttegjengen"_qs), {});
        registry.add(shotServer(u"foto.fotballklubben.no"_qs, u"Fotballklubben"_qs), {});
    }
    return registry;
}

// The window's ServerLinks, of the server `current` (none: the built-in one), serving
// `served` as every server's document. Owned by the scene's questions.
ServerLinks* shotServerLinks(AppRoot& root, std::optional<ServerBinding> current, ServerDocument served)
{
    // The last argument makes the scene's questions the parent, so the object is deleted with the
    // scene. The callbacks do nothing outside the process: the one that gets a server's document
    // returns `served` whatever address it is asked for, and there are no existing profiles.
    auto* links = new ServerLinks(
        {.scheme = u"pictally"_qs,
         .builtIn = {.webAppBaseUrl = QUrl(u"https://pictally.no/web"_qs),
                     .backendUrl = QUrl(u"https://api.pictally.no"_qs),
                     .publishableKey = u"sb_publishable_builtin"_qs},
         .current = std::move(current),
         .existingProfiles = [] { return QStringList{}; }},
        shotRegistry(),
        [served](QUrl) -> QCoro::Task<std::variant<ServerDocument, QString>> { co_return served; },
        [](QUrl) -> QCoro::Task<> { co_return; }, [](const QString&, const std::optional<QUrl>&) {},
        root.questions(), root.messenger(), &root.questions());
    // Makes this object the one the screens find. Since it dies with its scene, shootServers
    // clears the entry again when it is done.
    provide(links);
    return links;
}

void shootServers(const QString& folder, bool& ok)
{
    // A join link of a server the app has not seen: the question before anything changes.
    ok &= shootScreen(folder, "server-question", false, "/", [](AppRoot& root, QQuickWindow&) {
        // On the second layout the question is still open, so it is not asked again.
        if (root.questions().asking()) {
            return;
        }
        auto* links = shotServerLinks(root, std::nullopt, shotServer(u"bilder.familienhansen.no"_qs, u"Familien Hansen"_qs));
        // Started without waiting for the result: nobody answers the question here, and waiting
        // for the end of the task would hold up the shot. The server's address is percent-encoded
        // because it is a parameter inside the link.
        launch(links->open(u"pictally://join/K0DE?server=https%3A%2F%2Fbilder.familienhansen.no%2Fweb"_qs));
        QTest::qWait(400);
    });
    // The account screen of a window bound to a server, with the others and the address field.
    ok &= shootScreen(folder, "account-servers", false, "/", [](AppRoot& root, QQuickWindow& window) {
        if (root.router().depth() == 1) {
            // Must be provided before the push, so that the account screen finds it when it is
            // created. The first remembered server serves as the current one, which leaves the
            // other for the list.
            shotServerLinks(root, shotRegistry().servers().first(), shotServer(u"x.example"_qs, u"X"_qs));
            root.router().push(u"/konto"_qs);
            QTest::qWait(400);
            for (auto* servers : window.findChildren<QObject*>()) {
                // The section is recognised by its `adding` property rather than by a type or a
                // name. Setting `adding` and `address` shows the field open and filled in.
                if (servers->metaObject()->indexOfProperty("adding") >= 0) {
                    servers->setProperty("adding", true);
                    servers->setProperty("address", u"bilder.example.org"_qs);
                }
            }
            QTest::qWait(200);
        }
        // The section is at the end of the page, in every layout.
        for (auto* flickable : window.findChildren<QQuickItem*>()) {
            if (flickable->inherits("QQuickFlickable") && flickable->isVisible()) {
                // The furthest scroll position is the content's height less the visible height:
                // 1500 of content in 700 of view gives 800. Content shorter than the view gives a
                // negative number, which the max turns into 0.
                const qreal end = flickable->property("contentHeight").toReal() - flickable->height();
                flickable->setProperty("contentY", std::max<qreal>(0, end));
            }
        }
        QTest::qWait(200);
    });
    // The scenes above are gone and their ServerLinks with them. Without this, later screens would
    // find a pointer to a deleted object.
    provide<ServerLinks>(nullptr);
}

// Records the notices the app would show on the desktop.
class RecordingNotifier : public DesktopNotifier {
public:
    // The notices in the order they were shown; shootNotices draws one card for each.
    QList<DesktopNotice> shown;
    void show(const DesktopNotice& notice) override { shown.append(notice); }
};

// Desktop notifications as the notification service would show them: what the app asks it
// to show when Per claims his slot in Kari's group, Ola asks Kari for photos and answers her
// request, and then a summary of a batch of many at once.
bool shootNotices(const QString& folder)
{
    // No window is shown here. The real notification logic runs on live changes fed in by hand,
    // its output is recorded, and the cards are then painted directly into an image.
    Scene scene(false, "/");
    QCoro::waitFor(scene.root().load());
    RecordingNotifier notifier;
    // Declared after the notifier and the scene it refers to, so it is destroyed first. The last
    // callback reports no window, in keeping with a scene that is never shown.
    DesktopNotifications notifications(scene.root().appState(), scene.root().router(),
                                       scene.root().profileController(), notifier, [] { return nullptr; });
    AppState& state = scene.root().appState();
    // A new request as the live feed would deliver it. The outer and inner ids must be the same,
    // and `by` is a slot id, not a user id: m4 is Ola's slot in g2.
    const auto request = [](const QString& id, const QString& group, const QString& by, const QString& title) {
        return LiveChange{.table = LiveChange::Table::requests, .kind = LiveChange::Kind::inserted, .id = id,
                          .request = PhotoRequest{.id = id, .groupId = group, .title = title, .createdByMemberId = by,
                                                  .createdAt = QDateTime::currentDateTime()}};
    };
    // Each inner list is meant to give one notice: a claimed slot, a new request, an answer with
    // three files, and three requests at once that end up in a single summary.
    const QList<QList<LiveChange>> batches{
        {LiveChange{.table = LiveChange::Table::members, .kind = LiveChange::Kind::updated, .id = "m3",
                    .groupId = "g1", .member = Member{.id = "m3", .name = "Per", .claimedByUserId = "u3"}}},
        {request("r20", "g2", "m4", "Bilder fra grillingen")},
        {LiveChange{.table = LiveChange::Table::responses, .kind = LiveChange::Kind::inserted, .id = "r1",
                    .memberId = "m3",
                    .response = RequestResponse("r1", "m3", ResponseType::photos, {},
                                                {"g1/r1/m3/1-0-a.jpg", "g1/r1/m3/1-1-b.jpg", "g1/r1/m3/1-2-c.jpg"})}},
        {request("r21", "g2", "m4", "Kvelden"), request("r22", "g2", "m4", "Søndag"),
         request("r23", "g2", "m4", "Hjemturen")},
    };
    for (const auto& batch : batches) {
        for (const auto& change : batch) {
            state.receiveLiveChange(change);
        }
        // The pause is what separates the batches. Changes inside a batch arrive with no event
        // loop in between; without the pause, all of them could be gathered into one summary.
        QTest::qWait(100);
    }
    // Six changes in four batches must give four notices. Another number means that the grouping
    // has changed, and the picture would no longer show what it is for.
    if (notifier.shown.size() != 4) {
        std::fprintf(stderr, "expected 4 notices, got %d\n", int(notifier.shown.size()));
        return false;
    }
    bool ok = true;
    for (const bool dark : {false, true}) {
        const int width = 420;
        const int cardHeight = 76;
        // Room for a margin of 16 on each side, and for each card its height and a gap: four cards
        // give 452 by 16 + 4 * 88 = 368 pixels.
        QImage image(width + 32, 16 + int(notifier.shown.size()) * (cardHeight + 12), QImage::Format_RGB32);
        image.fill(dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xe8, 0xe8, 0xe8));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        int y = 16;
        for (const auto& notice : notifier.shown) {
            const QRect card(16, y, width, cardHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(dark ? QColor(0x30, 0x30, 0x30) : QColor(Qt::white));
            painter.drawRoundedRect(card, 12, 12);
            QFont small(QStringLiteral("Roboto"));
            small.setPixelSize(12);
            painter.setFont(small);
            painter.setPen(dark ? QColor(0xb0, 0xb0, 0xb0) : QColor(0x60, 0x60, 0x60));
            painter.drawText(card.adjusted(16, 10, -16, 0), Qt::AlignLeft | Qt::AlignTop,
                             QStringLiteral("Pictally · åpner %1").arg(notice.location));
            QFont text(QStringLiteral("Roboto"));
            text.setPixelSize(15);
            text.setWeight(QFont::Medium);
            painter.setFont(text);
            painter.setPen(dark ? QColor(Qt::white) : QColor(0x1a, 0x1a, 0x1a));
            painter.drawText(card.adjusted(16, 32, -16, -8), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                             notice.text);
            // Moves down by a card and its gap, so the cards start at 16, 104, 192 and 280.
            y += cardHeight + 12;
        }
        // Ends painting before the image is saved, and before the image goes out of scope with a
        // painter still active on it.
        painter.end();
        const QString path = QStringLiteral("%1/notifications-%2.png").arg(folder, dark ? "dark" : "light");
        ok &= image.save(path);
        std::printf("%s\n", qPrintable(path));
    }
    return ok;
}

// Images for the picker's tiles: a few colourful photos, a phone's HEIC, and a HEIC that
// libheif refuses, whose tile names its format.
QStringList pickerFiles(const QTemporaryDir& dir)
{
    // Returns five paths from four pictures: the first three become IMG_2041.jpg to IMG_2043.jpg,
    // and the last becomes two HEIC files, one that decodes and one that does not.
    QStringList paths;
    const QList<QColor> colours{QColor(0x2e7d32), QColor(0xef6c00), QColor(0x1565c0), QColor(0xad1457)};
    for (int i = 0; i < colours.size(); ++i) {
        QImage image(1200, 900, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 1200, 900);
        gradient.setColorAt(0, colours[i].lighter(150));
        gradient.setColorAt(1, colours[i].darker(130));
        painter.fillRect(image.rect(), gradient);
        painter.setBrush(QColor(255, 255, 255, 90));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(300 + i * 150, 400), 220, 220);
        painter.end();
        if (i == colours.size() - 1) {
            // The refused file is made from the good one's bytes, so both hold the same picture
            // and differ only in what was done to the container.
            const QByteArray heic = heiffixture::heicWithOrientation(image, heif_orientation_normal);
            for (const auto& [name, bytes] : {std::pair(QStringLiteral("IMG_2044.HEIC"), heic),
                                              std::pair(QStringLiteral("IMG_2045.HEIC"), heiffixture::refusedHeic(heic))}) {
                // The file is closed by its destructor at the end of each round, which writes out
                // the bytes before the path is used.
                QFile file(dir.filePath(name));
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(bytes);
                }
                paths.append(file.fileName());
            }
            break;
        }
        const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(2041 + i));
        image.save(path, "JPEG", 85);
        paths.append(path);
    }
    return paths;
}

PickerController* pickerOf(QQuickWindow& window)
{
    // Null when the window has no picker, which the callers check for. With several, the last one
    // found is used.
    const auto pickers = window.findChildren<PickerController*>();
    return pickers.isEmpty() ? nullptr : pickers.last();
}

bool shootPicker(const QString& folder)
{
    // The files have to stay on disk while the scenes read them; the action itself keeps its own
    // copy of the paths.
    static QTemporaryDir files;
    const QStringList paths = pickerFiles(files);
    const QString location = QStringLiteral("/r/r-weekend/svar");
    const auto addFiles = [paths](AppRoot&, QQuickWindow& window) {
        // The action runs once per layout; a picker that already has files is left alone, so the
        // files are not added twice.
        if (auto* picker = pickerOf(window); picker && picker->fileCount() == 0) {
            picker->addPaths(paths);
            // Thumbnails are made in the background. After five seconds the shot is taken anyway,
            // with a message to explain missing tiles.
            if (!QTest::qWaitFor([picker] { return picker->pendingThumbnails() == 0; }, 5000)) {
                std::fprintf(stderr, "thumbnails did not finish\n");
            }
        }
    };
    bool ok = shootScreen(folder, "picker-empty", false, location);
    ok &= shootScreen(folder, "picker-dragging", false, location, [](AppRoot&, QQuickWindow& window) {
        if (auto* picker = pickerOf(window)) {
            // Sets the state directly, because no real drag is under way offscreen.
            picker->setDragging(true);
        }
    });
    ok &= shootScreen(folder, "picker-files", false, location, addFiles);
    // r1 has neither a time window nor a place, so the same files are shown without anything to
    // compare them with.
    ok &= shootScreen(folder, "picker-files-plain", false, QStringLiteral("/r/r1/svar"), addFiles);
    // Photos of the request's Saturday in a folder, found by "Finn bilder fra tidsrommet".
    static QTemporaryDir camera;
    // Must give the same day as the calculation in fixtureSnapshot, where r-weekend asks for 14:00
    // to 23:00.
    const QDate saturday = QDate::currentDate().addDays(-((QDate::currentDate().dayOfWeek() + 1) % 7));
    for (int i = 0; i < 7; ++i) {
        QImage image(800, 600, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 600);
        sky.setColorAt(0, QColor::fromHsv((200 + i * 23) % 360, 120, 230));
        sky.setColorAt(1, QColor::fromHsv((30 + i * 17) % 360, 160, 140));
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(255, 255, 255, 120));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(200 + i * 60, 220), 90, 90);
        painter.end();
        // The times run from 14:12 for the first photo to 20:42 for the seventh, all inside the
        // window. The latitude grows by 0.002 degrees a photo, 0.012 in all or a little over a
        // kilometre, which stays well within the 5 km radius.
        const QDateTime taken(saturday, QTime(14 + i, 12 + i * 5));
        exiffixture::write(camera.filePath(QStringLiteral("DSC_%1.jpg").arg(4310 + i)),
                           exiffixture::jpegWithExif(image, exiffixture::Exif{
                                                                taken.toString("yyyy:MM:dd HH:mm:ss").toLatin1(), {},
                                                                61.23 + i * 0.002, 10.45}));
    }
    ok &= shootScreen(folder, "picker-suggestions", false, location, [](AppRoot&, QQuickWindow& window) {
        // An empty suggestion list marks the first layout; the second one keeps the result of the
        // first scan.
        if (auto* picker = pickerOf(window); picker && picker->suggestionCount() == 0) {
            picker->findSuggestions(QUrl::fromLocalFile(camera.path()));
            if (!QTest::qWaitFor([picker] { return picker->scanned(); }, 5000)) {
                std::fprintf(stderr, "the scan did not finish\n");
            }
            // Only after the scan, when there are suggestions to add. One is taken and the others
            // left, so the shot shows both kinds.
            picker->addSuggestion(1);
            QTest::qWait(300);
        }
    });
    // Must be set before shootScreen builds its scenes, which copy the value. Ten minutes is far
    // longer than the shots take, so the upload is still running in both layouts.
    uploadFileDelay = std::chrono::minutes(10);
    ok &= shootScreen(folder, "picker-uploading", false, location, [addFiles](AppRoot& root, QQuickWindow& window) {
        addFiles(root, window);
        // addFiles does nothing the second time, and this check keeps the upload from being
        // started twice.
        if (auto* picker = pickerOf(window); picker && !picker->uploading()) {
            picker->upload();
        }
    });
    // Back to no delay for the scenes that come after.
    uploadFileDelay = {};
    return ok;
}

// The group a join or invitation link leads to: Ola has joined, Kari and Per are free.
Group invitedGroup()
{
    // The slots cover what the link screens need: j3 is free to choose, j2 is free and the one the
    // invitation is for, and j4 is taken. The id g9 is not in fixtureSnapshot, so the user starts
    // outside the group.
    return Group{.id = "g9", .name = "Hyttetur til Hafjell", .ownerId = "u2",
                 .members = {Member{.id = "j1", .name = "Ola", .claimedByUserId = "u2"},
                             Member{.id = "j2", .name = "Kari", .inviteEmail = "kari@example.com"},
                             Member{.id = "j3", .name = "Per"}, Member{.id = "j4", .name = "Liv", .claimedByUserId = "u4"}}};
}

// Calls `method` on the screen's controller (the object that has it).
void invokeOnController(QQuickWindow& window, const char* signature, const char* method, const QString& argument = {})
{
    // Unlike invokeOnFirst, this calls every object that has the method, and it treats an empty
    // argument as none.
    for (auto* object : window.findChildren<QObject*>()) {
        if (object->metaObject()->indexOfMethod(signature) >= 0) {
            if (argument.isEmpty()) {
                QMetaObject::invokeMethod(object, method);
            } else {
                QMetaObject::invokeMethod(object, method, Q_ARG(QString, argument));
            }
        }
    }
}

bool shootLinkScreens(const QString& folder)
{
    const QString join = "/join/K0DE";
    const QString invitation = "/invitasjon/tok";
    // Gives both kinds of link something to find: a preview for the code and one for the token,
    // where the invitation points at Kari's free slot.
    const auto withGroup = [](FakeRepository& repository) {
        repository.codePreview = invitedGroup();
        repository.tokenPreview = InvitePreview{.group = invitedGroup(), .targetMemberId = "j2"};
    };
    bool ok = true;
    ok &= shootScreen(folder, "join-loading", false, join, {}, [](FakeRepository& repository) {
        // The named call is kept open by the fake, so the screen stays in its loading state for
        // both layouts. The scene's destructor lets it go.
        repository.holding = {"previewForInviteCode"};
    });
    ok &= shootScreen(folder, "join-slots", false, join, {}, withGroup);
    ok &= shootScreen(folder, "join-claiming", false, join, [](AppRoot&, QQuickWindow& window) {
        invokeOnController(window, "chooseSlot(QString)", "chooseSlot", "j3");
    }, [&](FakeRepository& repository) {
        withGroup(repository);
        // The preview is answered as usual and only the claim is held, so the slots are visible
        // while the chosen one is busy.
        repository.holding = {"claimMemberWithCode"};
    });
    ok &= shootScreen(folder, "join-taken", false, join, [](AppRoot&, QQuickWindow& window) {
        invokeOnController(window, "chooseSlot(QString)", "chooseSlot", "j3");
        QTest::qWait(100);
    }, [&](FakeRepository& repository) {
        withGroup(repository);
        // The claim is answered with a no, as when somebody else took the slot between the preview
        // and the choice. The wait in the action gives that answer time to reach the screen.
        repository.claimAnswer = false;
    });
    // No setup, so no preview is set for the code. In the next shot the call itself fails, which
    // is a different state from an unknown code.
    ok &= shootScreen(folder, "join-invalid", false, join);
    ok &= shootScreen(folder, "join-failed", false, join, {}, [](FakeRepository& repository) {
        repository.failing = {"previewForInviteCode"};
    });
    ok &= shootScreen(folder, "invite-loading", false, invitation, {}, [](FakeRepository& repository) {
        repository.holding = {"previewForInviteToken"};
    });
    ok &= shootScreen(folder, "invite-slot", false, invitation, {}, withGroup);
    ok &= shootScreen(folder, "invite-claiming", false, invitation, [](AppRoot&, QQuickWindow& window) {
        invokeOnController(window, "join()", "join");
    }, [&](FakeRepository& repository) {
        withGroup(repository);
        repository.holding = {"claimMemberWithToken"};
    });
    ok &= shootScreen(folder, "invite-taken", false, invitation, {}, [](FakeRepository& repository) {
        // The invitation is for j4, which u4 has claimed, so the slot is taken as soon as the
        // preview arrives and no action is needed.
        repository.tokenPreview = InvitePreview{.group = invitedGroup(), .targetMemberId = "j4"};
    });
    ok &= shootScreen(folder, "invite-invalid", false, invitation);
    // Joined as an anonymous user: the group, with the offer to link an e-mail.
    ok &= shootScreen(folder, "invite-joined", false, invitation, [](AppRoot&, QQuickWindow& window) {
        invokeOnController(window, "join()", "join");
        QTest::qWait(200);
    }, [&](FakeRepository& repository) {
        withGroup(repository);
        // The snapshot gets the group as it is after the claim, with j2 (index 1) held by "me",
        // while the previews still show that slot free. The claim result names the same id, g9, so
        // the group that opens after joining is one the data contains.
        Group joined = invitedGroup();
        joined.members[1].claimedByUserId = "me";
        repository.snapshot.groups.append(joined);
        repository.tokenClaim = ClaimResult{.outcome = ClaimTokenOutcome::claimed, .groupId = "g9"};
    });
    return ok;
}

// --- The photos of a group: made-up pictures and a real video on disk ---

// Pictures to show: a sky, a field and a sun in different light, as files beside the
// shots' own temporary data, with thumbnails as the upload makes them.
class PhotoFiles {
public:
    // Draws everything once; the scenes then only point at the files. Each picture pN.jpg has a
    // thumbnail tN.jpg with the same number, which addTo relies on.
    PhotoFiles()
    {
        for (int i = 0; i < count; ++i) {
            const QColor sky = QColor::fromHsv((200 + i * 23) % 360, 120 + (i * 13) % 100, 230);
            const QColor land = QColor::fromHsv((90 + i * 31) % 360, 160, 120 + (i * 17) % 100);
            // Every third picture, at 0, 3, 6 and 9, is in portrait format, so the grid and the
            // viewer get both shapes.
            QImage image(i % 3 == 0 ? QSize(900, 1200) : QSize(1200, 900), QImage::Format_RGB32);
            QPainter painter(&image);
            QLinearGradient gradient(0, 0, 0, image.height());
            gradient.setColorAt(0, sky.lighter(130));
            gradient.setColorAt(0.6, sky);
            // The sky stops at 0.6 and the land begins at 0.61, so the gradient changes within one
            // hundredth of the height and gives a sharp horizon.
            gradient.setColorAt(0.61, land);
            gradient.setColorAt(1, land.darker(150));
            painter.fillRect(image.rect(), gradient);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 240, 180));
            // The sun moves right with the index, from 0.2 to 0.8 of the width for the last
            // picture, so it stays inside the frame.
            painter.drawEllipse(QPointF(image.width() * (0.2 + 0.06 * i), image.height() * 0.25), 70, 70);
            painter.end();
            image.save(m_dir.filePath(QStringLiteral("p%1.jpg").arg(i)), "JPEG", 85);
            // Fits the picture in 600 by 600 and keeps its shape: 1200 by 900 becomes 600 by 450,
            // and 900 by 1200 becomes 450 by 600.
            image.scaled(600, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .save(m_dir.filePath(QStringLiteral("t%1.jpg").arg(i)), "JPEG", 80);
        }
        QFile::copy(QStringLiteral(PICTALLY_VIDEO_FIXTURE), m_dir.filePath("clip.mp4"));
        // A phone's HEIC that libheif refuses: it went up without a thumbnail.
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(QColor(0x8d6e63));
        QFile refused(m_dir.filePath("refused.heic"));
        if (refused.open(QIODevice::WriteOnly)) {
            refused.write(heiffixture::refusedHeic(heiffixture::heicWithOrientation(picture, heif_orientation_normal)));
        }
    }

    // The number of JPEG pictures only; the video and the refused HEIC are added separately. The
    // fixed path in undecodable() carries the next number, 11, so it has to follow a change here.
    static constexpr int count = 11;

    // Kari (the user) shared four photos and a video for "Lørdag"; Ola shared the rest.
    void addTo(FakeRepository& repository, const QString& fullSizeBase = {}) const
    {
        // Gives the stored files addresses and makes them the answers to r1. With `fullSizeBase`
        // the originals are fetched from that address plus the index, while the thumbnails stay
        // local, so the tab can be drawn even when the originals never arrive.
        const auto url = [&](const QString& file) { return QUrl::fromLocalFile(m_dir.filePath(file)).toString(); };
        QStringList mine;
        QStringList mineThumbs;
        QStringList theirs;
        QStringList theirThumbs;
        for (int i = 0; i < count; ++i) {
            // Indexes 0 to 3 go to Kari's slot m1 and the rest to Ola's m2: index 4 gives
            // g1/r1/m2/1700000000-4-IMG_4104.jpg.
            const QString path = QStringLiteral("g1/r1/%1/1700000000-%2-IMG_%3.jpg").arg(i < 4 ? "m1" : "m2").arg(i).arg(4100 + i);
            const QString thumb = QStringLiteral("g1/r1/%1/1700000000-%2-thumb.jpg").arg(i < 4 ? "m1" : "m2").arg(i);
            (i < 4 ? mine : theirs).append(path);
            (i < 4 ? mineThumbs : theirThumbs).append(thumb);
            repository.urls.insert(path, fullSizeBase.isEmpty() ? url(QStringLiteral("p%1.jpg").arg(i))
                                                                : fullSizeBase + QString::number(i));
            repository.urls.insert(thumb, url(QStringLiteral("t%1.jpg").arg(i)));
        }
        const QString video = QStringLiteral("g1/r1/m1/1700000000-4-VID_0001.mp4");
        mine.append(video);
        // An empty entry holds the place of the missing thumbnail. The two lists are matched by
        // index, so leaving it out would make them differ in length.
        mineThumbs.append(QString());
        repository.urls.insert(video, url("clip.mp4"));
        theirs.append(undecodable());
        theirThumbs.append(QString());
        repository.urls.insert(undecodable(), url("refused.heic"));
        // Replaces the fixture's responses altogether, so these files are the only shared ones:
        // five from Kari and eight from Ola.
        repository.snapshot.responses = {
            RequestResponse("r1", "m1", ResponseType::photos, {}, mine, mineThumbs),
            RequestResponse("r1", "m2", ResponseType::photos, {}, theirs, theirThumbs)};
        // Only the first photo has details; viewer-info opens that one.
        repository.meta.insert(mine.first(), PhotoMeta{.takenAt = QDateTime(QDate(2026, 2, 14), QTime(15, 42)),
                                                       .lat = 61.2338, .lng = 10.4502, .place = std::nullopt});
    }

    // These paths repeat by hand what addTo builds or uses. If the naming there changes,
    // firstPhoto must change with it, or the viewer is opened on a path that is not in the data.
    [[nodiscard]] static QString firstPhoto() { return QStringLiteral("g1/r1/m1/1700000000-0-IMG_4100.jpg"); }
    [[nodiscard]] static QString video() { return QStringLiteral("g1/r1/m1/1700000000-4-VID_0001.mp4"); }
    [[nodiscard]] static QString undecodable() { return QStringLiteral("g1/r1/m2/1700000000-11-IMG_4111.HEIC"); }

private:
    // The files are deleted with this object, so it must outlive the scenes that show them.
    QTemporaryDir m_dir;
};

// An address that answers its first `quick` requests at once and then never, so that a
// download stays in progress while it is shot.
class StallingServer : public QTcpServer {
public:
    // Speaks just enough HTTP for a download. The request is read and thrown away, since the
    // answer is the same for any path.
    explicit StallingServer(int quick)
        : m_quick(quick)
    {
        // With no port given the system picks a free one; base() reads it back afterwards.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    // The count belongs to the server and not to a connection, so `quick` is a
                    // total for all clients. Once it is used up, the connection stays open without
                    // an answer, which looks like a slow network and not like an error.
                    if (m_answered++ < m_quick) {
                        // The announced length must equal the bytes written next: with fewer the
                        // client would go on waiting and the quick files would never finish.
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n");
                        socket->write(QByteArray(262144, 'x'));
                    }
                });
            }
        });
    }

    // Ends in "photo-" because addTo appends the picture's index to it.
    [[nodiscard]] QString base() const { return QStringLiteral("http://127.0.0.1:%1/photo-").arg(serverPort()); }

private:
    int m_quick;
    int m_answered = 0;
};

// Finds the first object of the type, or null. The type must have the Q_OBJECT macro for
// findChildren to tell it from its base classes.
template <typename T>
T* findObject(QQuickWindow& window)
{
    const auto found = window.findChildren<T*>();
    return found.isEmpty() ? nullptr : found.first();
}

// Opens the popup (dialog, sheet) whose title is `title`.
bool openPopup(QQuickWindow& window, const QString& title)
{
    // The title alone is not enough, as other objects may carry the same one; the open() method
    // marks the popup. Opening it directly avoids the clicks that would lead there.
    for (auto* object : window.findChildren<QObject*>()) {
        if (object->property("title").toString() == title && object->metaObject()->indexOfMethod("open()") >= 0) {
            QMetaObject::invokeMethod(object, "open");
            return true;
        }
    }
    return false;
}

bool shootPhotosTab(const QString& folder, const QString& name, const Setup& setup, const Action& action = {})
{
    if (!wanted(name)) {
        return true;
    }
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(false, "/", setup);
        QCoro::waitFor(scene.root().load());
        scene.root().themeController().setMode(mode);
        scene.root().show();
        scene.root().window()->hide();
        QQmlComponent component(&scene.root().engine(), QUrl("qrc:/shots/PhotosTabScene.qml"));
        // The group's id is set while the object is being created, so the tab has it from the
        // start and never shows itself without a group.
        std::unique_ptr<QObject> object(component.createWithInitialProperties({{"groupId", "g1"}}));
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return false;
        }
        window->show();
        for (const auto& layout : layouts) {
            window->resize(layout.size);
            // Gives the new size time to take effect before the action runs; capture waits again
            // afterwards.
            QTest::qWait(300);
            if (action) {
                action(scene.root(), *window);
            }
            const QString theme = mode == ThemeController::Mode::light ? "light" : "dark";
            ok &= capture(*window, QStringLiteral("%1/%2-%3-%4.png").arg(folder, name, theme, layout.name));
        }
    }
    return ok;
}

// Opens the viewer on `storagePath` once.
void openViewer(AppRoot& root, const QString& storagePath)
{
    // A depth of 1 means that only home is on the stack. On the second layout the viewer is
    // already there and stays as it was left.
    if (root.router().depth() == 1) {
        root.router().push("/foto", viewerExtra(storagePath, "Hyttetur til Hafjell", "g1"));
        QTest::qWait(400);
    }
}

bool shootPhotos(const QString& folder)
{
    // Declared first because the setups below hold references to it; it must live until the last
    // shot of this function.
    const PhotoFiles files;
    const Setup withPhotos = [&files](FakeRepository& repository) { files.addTo(repository); };
    const Setup withoutPhotos = [](FakeRepository& repository) { repository.snapshot.responses.clear(); };
    // Waits longer than capture does on its own, to let the tiles load their files from disk.
    bool ok = shootPhotosTab(folder, "photos-tab", withPhotos, [](AppRoot&, QQuickWindow&) { QTest::qWait(1500); });
    ok &= shootPhotosTab(folder, "photos-tab-empty", withoutPhotos);

    // Three originals arrive and the rest never do, so the download stops partway with some
    // progress to show.
    StallingServer server(3);
    const Setup stalling = [&files, &server](FakeRepository& repository) { files.addTo(repository, server.base()); };
    QTemporaryDir target;
    ok &= shootPhotosTab(folder, "photos-download", stalling, [&target](AppRoot&, QQuickWindow& window) {
        auto* flow = findObject<DownloadFlow>(window);
        // The second layout finds the download still running and must not start another.
        if (flow && !flow->running()) {
            flow->downloadGroup("g1");
            QTest::qWait(300);
            // Stands in for the user's choice in the folder dialog, which downloadGroup has led
            // to.
            flow->folderChosen(QUrl::fromLocalFile(target.path()));
            // The folder dialog of the platform stays behind on a virtual display.
            for (auto* object : window.findChildren<QObject*>()) {
                if (QByteArray(object->metaObject()->className()) == "QQuickFolderDialog") {
                    QMetaObject::invokeMethod(object, "close");
                }
            }
            // Time for the quick answers to be received, so the progress is past its start in the
            // picture.
            QTest::qWait(1000);
        }
    });

    ok &= shootScreen(folder, "viewer-photo", false, "/", [](AppRoot& root, QQuickWindow&) {
        openViewer(root, PhotoFiles::firstPhoto());
    }, withPhotos);
    ok &= shootScreen(folder, "viewer-video", false, "/", [](AppRoot& root, QQuickWindow&) {
        openViewer(root, PhotoFiles::video());
        QTest::qWait(600);
    }, withPhotos);
    // A video whose address never answers: the viewer waits for its first frame.
    StallingServer silent(0);
    const Setup silentVideo = [&files, &silent](FakeRepository& repository) {
        files.addTo(repository);
        // Must follow addTo, which enters the video's local address; inserting the same key again
        // replaces it.
        repository.urls.insert(PhotoFiles::video(), silent.base() + QStringLiteral("video"));
    };
    ok &= shootScreen(folder, "viewer-video-loading", false, "/", [](AppRoot& root, QQuickWindow&) {
        openViewer(root, PhotoFiles::video());
        QTest::qWait(600);
    }, silentVideo);
    ok &= shootScreen(folder, "viewer-undecodable", false, "/", [](AppRoot& root, QQuickWindow&) {
        // This file has no thumbnail to fall back on and libheif refuses the original, so the
        // viewer has no picture to show.
        openViewer(root, PhotoFiles::undecodable());
        QTest::qWait(600);
    }, withPhotos);
    ok &= shootScreen(folder, "viewer-info", false, "/", [](AppRoot& root, QQuickWindow& window) {
        openViewer(root, PhotoFiles::firstPhoto());
        // Runs in each layout, while openViewer opens the screen only once.
        click(window, "Bildeinfo");
    }, withPhotos);
    ok &= shootScreen(folder, "viewer-menu", false, "/", [](AppRoot& root, QQuickWindow& window) {
        openViewer(root, PhotoFiles::firstPhoto());
        click(window, "Flere valg");
    }, withPhotos);
    ok &= shootScreen(folder, "viewer-delete", false, "/", [](AppRoot& root, QQuickWindow& window) {
        openViewer(root, PhotoFiles::firstPhoto());
        openPopup(window, "Slette bildet?");
    }, withPhotos);
    return ok;
}


} // namespace

int main(int argc, char* argv[])
{
    // Has to be set before the QGuiApplication is made, which is when Qt chooses its platform. A
    // value already in the environment is kept, so the windows can be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    // Comes after the application object, which Qt's font handling needs, and before the first
    // text is drawn.
    loadBundledFonts();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    QDir().mkpath(folder);
    if (argc > 2) {
        wantedScreens.setPattern(QString::fromLocal8Bit(argv[2]));
    }

    // Each step is joined with &=, which does not skip its right-hand side. A failed screen
    // therefore does not keep later ones from being shot; it only shows in the exit code.
    bool ok = shootBrandMarks(folder);
    ok &= shootScreen(folder, "home", false, "/");
    ok &= shootScreen(folder, "home-retry", true, "/");
    ok &= shootScreen(folder, "error", false, "/finnes-ikke");
    ok &= shootScreen(folder, "home-new-group", false, "/", [](AppRoot&, QQuickWindow& window) {
        click(window, "Ny gruppe");
    });
    ok &= shootScreen(folder, "home-new-group-message", false, "/", [](AppRoot&, QQuickWindow& window) {
        click(window, "Ny gruppe");
        // The sheet needs a moment to be created before it can be found. Submitting it with
        // nothing filled in brings up its message.
        QTest::qWait(300);
        if (auto* sheet = window.findChild<NewGroupSheet*>()) {
            sheet->submit();
        }
    });
    ok &= shootScreen(folder, "home-selected", false, "/", [](AppRoot&, QQuickWindow& window) {
        for (auto* object : window.findChildren<QObject*>()) {
            // The object is found by the method it offers, so the test needs neither its type nor
            // its name. Selecting g1 again on the second layout is harmless.
            if (object->metaObject()->indexOfMethod("openGroup(QString)") >= 0) {
                QMetaObject::invokeMethod(object, "openGroup", Q_ARG(QString, "g1"));
            }
        }
    });
    // The keyboard focus ring, on a page and in a sheet.
    ok &= shootScreen(folder, "home-keyboard-focus", false, "/", [](AppRoot&, QQuickWindow& window) {
        // Real key events, since the focus ring is meant for keyboard focus and would not come
        // from setting the focus in another way.
        QTest::keyClick(&window, Qt::Key_Tab);
        QTest::keyClick(&window, Qt::Key_Tab);
        QTest::qWait(100);
    });
    ok &= shootScreen(folder, "home-new-group-keyboard-focus", false, "/", [](AppRoot&, QQuickWindow& window) {
        click(window, "Ny gruppe");
        QTest::qWait(300);
        QTest::keyClick(&window, Qt::Key_Tab);
        QTest::qWait(100);
    });
    shootAccount(folder, ok);
    shootServers(folder, ok);
    ok &= shootNotices(folder);
    ok &= shootPicker(folder);
    ok &= shootGroupScreens(folder);
    ok &= shootLinkScreens(folder);
    ok &= shootPhotos(folder);
    // The request screens in each role and state.
    ok &= shootScreen(folder, "request-member-pending", false, "/r/r2");
    // The requests stand for the states: r5 has an answer from m1, r3 is Kari's own and closed, r1
    // is her own and open, and r4 is addressed to m4 alone.
    ok &= shootScreen(folder, "request-member-answered", false, "/r/r5");
    ok &= shootScreen(folder, "request-creator-closed", false, "/r/r3");
    ok &= shootScreen(folder, "request-creator-open", false, "/r/r1");
    ok &= shootScreen(folder, "request-creator-menu", false, "/r/r3", [](AppRoot&, QQuickWindow& window) {
        for (auto* object : window.findChildren<QObject*>()) {
            // The request's own menu, not those of the home screen beneath it.
            auto* button = qobject_cast<QQuickItem*>(object->parent());
            // A menu is not an item itself, so its parent is asked whether it can be seen.
            if (object->inherits("QQuickMenu") && button && button->isVisible()) {
                QMetaObject::invokeMethod(object, "open");
            }
        }
    });
    ok &= shootScreen(folder, "request-not-targeted", false, "/r/r4");
    ok &= shootScreen(folder, "request-missing", false, "/r/finnes-ikke");
    ok &= shootWindow(folder, "requests-tab", "qrc:/shots/RequestsTabShot.qml");
    ok &= shootScreen(folder, "new-request", false, "/g/g1/ny-request");
    ok &= shootScreen(folder, "new-request-filled", false, "/g/g1/ny-request", [](AppRoot&, QQuickWindow& window) {
        for (auto* object : window.findChildren<QObject*>()) {
            // The action runs once per layout; fill the form only the first time.
            if (object->metaObject()->indexOfMethod("chooseRange(QString,QString)") >= 0
                && object->property("title").toString().isEmpty()) {
                // A title that is no longer empty is also the mark that the form has been filled
                // in, so it must be set here for the check above to hold on the next layout.
                object->setProperty("title", "Bilder fra lørdagskvelden");
                object->setProperty("placeText", "Hafjell");
                // Dates go in as ISO text, and the target m3 is Per's slot in g1.
                QMetaObject::invokeMethod(object, "chooseRange", Q_ARG(QString, "2026-05-02"), Q_ARG(QString, "2026-05-03"));
                QMetaObject::invokeMethod(object, "setFromTime", Q_ARG(int, 14), Q_ARG(int, 0));
                QMetaObject::invokeMethod(object, "toggleTarget", Q_ARG(QString, "m3"));
            }
        }
    });
    ok &= shootScreen(folder, "date-range-picker", false, "/g/g1/ny-request", [](AppRoot&, QQuickWindow& window) {
        // Puts the form back to no range, so both layouts begin from the same state.
        invokeOnFirst(window, "clearRange()", "clearRange");
        const QDate today = QDate::currentDate();
        for (auto* object : window.findChildren<QObject*>()) {
            if (object->metaObject()->indexOfMethod("chooseRange(QString,QString)") >= 0) {
                QMetaObject::invokeMethod(object, "chooseRange", Q_ARG(QString, today.addDays(-3).toString(Qt::ISODate)),
                                          Q_ARG(QString, today.addDays(-1).toString(Qt::ISODate)));
            }
        }
        QTest::qWait(50);
        // The date button shows the chosen range, so its text is made with the same function the
        // interface uses. On the 10th this is the range from the 7th to the 9th. The short wait
        // before it lets the button take on the new text.
        click(window, dateButtonLabel(DayRange{today.addDays(-3).startOfDay(), today.addDays(-1).startOfDay()}));
    });
    ok &= shootScreen(folder, "time-picker", false, "/g/g1/ny-request", [](AppRoot&, QQuickWindow& window) {
        invokeOnFirst(window, "clearRange()", "clearRange");
        for (auto* object : window.findChildren<QObject*>()) {
            if (object->metaObject()->indexOfMethod("chooseRange(QString,QString)") >= 0) {
                QMetaObject::invokeMethod(object, "chooseRange", Q_ARG(QString, "2026-05-02"), Q_ARG(QString, "2026-05-02"));
            }
        }
        QTest::qWait(50);
        // The button is found by its text, which holds only while the start time is midnight; no
        // time is set here for that reason.
        click(window, "Fra 00:00");
    });
    return ok ? 0 : 1;
}
