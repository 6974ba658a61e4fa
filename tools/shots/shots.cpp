// Renders every screen that exists, offscreen with fixture data, light and dark, wide and
// narrow, into PNG files, so a person can look at the interface without running the app.
//
//   shots <output folder>

#include "../../tests/support/fake_repository.h"
#include "main/app_root.h"
#include "main/providers.h"
#include "ui/request/request_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

struct Layout {
    const char* name;
    QSize size;
};

constexpr Layout layouts[] = {{"wide", {1280, 720}}, {"narrow", {600, 820}}};

// Requests in every state the request screens show, for the signed-in "me" (Kari): r2 asks
// Kari and Per with a time window and a place, Kari has not answered; r3 is Kari's own,
// closed; r4 in "Sommerfest" does not ask Kari; r5 asks everyone and Kari has answered;
// r6 is a share, which the requests tab leaves out.
void addRequestFixtures(AppData& data)
{
    const QDateTime saturday(QDate(2026, 5, 2), QTime(14, 0));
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
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths.append(QStringLiteral("g1/r5/m1/1-%1-bilde.jpg").arg(i));
    }
    data.responses.append({RequestResponse("r2", "m3", ResponseType::noPhotos),
                           RequestResponse("r5", "m1", ResponseType::photos, {}, paths),
                           RequestResponse("r5", "m2", ResponseType::photos, {}, {"g1/r5/m2/1-0-a.jpg"}),
                           RequestResponse("r3", "m2", ResponseType::photos, {}, {"g1/r3/m2/1-0-b.jpg"})});
}

// Signed addresses for the fixture's stored files: small coloured images on disk.
QHash<QString, QString> fixtureUrls()
{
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
            image.fill(colours[i % 5]);
            image.save(file);
        }
        urls.insert(paths[i], QUrl::fromLocalFile(file).toString());
    }
    return urls;
}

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
    data.requests = {PhotoRequest{.id = "r1", .groupId = "g1", .title = "Lørdag",
                                  .createdByMemberId = "m1", .createdAt = QDateTime::currentDateTime()}};
    data.responses = {RequestResponse("r1", "m2", ResponseType::photos, {}, {"g1/r1/m2/1-0-a.jpg"})};
    addRequestFixtures(data);
    return data;
}

// Lets the view settle (animations included) and writes it to `path`.
bool capture(QQuickWindow& window, const QString& path)
{
    QTest::qWait(700);
    const QImage image = window.grabWindow();
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

class Scene {
public:
    Scene(bool failFirstLoad, const QString& location)
    {
        m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        m_repository.userId = "me";
        m_repository.snapshot = fixtureSnapshot();
        m_repository.urls = fixtureUrls();
        m_repository.failLoadAll = failFirstLoad;
        m_root = std::make_unique<AppRoot>(m_repository, *m_preferences, location);
        m_root->theme().setReducedMotion(true);
    }

    AppRoot& root() { return *m_root; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
};

// Clicks the visible button or card whose label or text is `text`.
bool click(QQuickWindow& window, const QString& text)
{
    for (auto* object : window.findChildren<QObject*>()) {
        const bool matches = object->property("label").toString() == text || object->property("text").toString() == text;
        if (matches && object->property("visible").toBool() && object->metaObject()->indexOfSignal("clicked()") >= 0) {
            QMetaObject::invokeMethod(object, "clicked");
            return true;
        }
    }
    return false;
}

using Action = std::function<void(AppRoot&, QQuickWindow&)>;

bool shootScreen(const QString& folder, const QString& name, bool failFirstLoad, const QString& location,
                 const Action& action = {})
{
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(failFirstLoad, location);
        QCoro::waitFor(scene.root().load());
        scene.root().themeController().setMode(mode);
        if (!scene.root().show()) {
            return false;
        }
        auto* window = qobject_cast<QQuickWindow*>(scene.root().window());
        window->show();
        for (const auto& layout : layouts) {
            window->resize(layout.size);
            if (action) {
                QTest::qWait(100);
                action(scene.root(), *window);
            }
            const QString theme = mode == ThemeController::Mode::light ? "light" : "dark";
            ok &= capture(*window, QStringLiteral("%1/%2-%3-%4.png").arg(folder, name, theme, layout.name));
        }
    }
    return ok;
}

bool shootBrandMarks(const QString& folder)
{
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(false, "/");
        scene.root().themeController().setMode(mode);
        scene.root().show();
        scene.root().window()->hide();
        QQmlComponent component(&scene.root().engine(), QUrl("qrc:/shots/BrandMarks.qml"));
        std::unique_ptr<QObject> object(component.create());
        auto* window = qobject_cast<QQuickWindow*>(object.get());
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

// A window of tools/shots that shows one part of a screen on its own, light and dark, wide
// and narrow.
bool shootWindow(const QString& folder, const QString& name, const char* qmlFile)
{
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(false, "/");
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
    for (auto* object : window.findChildren<QObject*>()) {
        if (object->metaObject()->indexOfMethod(signature) >= 0) {
            if (argument.isNull()) {
                QMetaObject::invokeMethod(object, method);
            } else {
                QMetaObject::invokeMethod(object, method, Q_ARG(QString, argument));
            }
            return;
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    loadBundledFonts();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    QDir().mkpath(folder);

    bool ok = shootBrandMarks(folder);
    ok &= shootScreen(folder, "home", false, "/");
    ok &= shootScreen(folder, "home-retry", true, "/");
    ok &= shootScreen(folder, "error", false, "/finnes-ikke");
    ok &= shootScreen(folder, "home-new-group", false, "/", [](AppRoot&, QQuickWindow& window) {
        click(window, "Ny gruppe");
    });
    ok &= shootScreen(folder, "home-selected", false, "/", [](AppRoot&, QQuickWindow& window) {
        for (auto* object : window.findChildren<QObject*>()) {
            if (object->metaObject()->indexOfMethod("openGroup(QString)") >= 0) {
                QMetaObject::invokeMethod(object, "openGroup", Q_ARG(QString, "g1"));
            }
        }
    });
    // The request screens in each role and state.
    ok &= shootScreen(folder, "request-member-pending", false, "/r/r2");
    ok &= shootScreen(folder, "request-member-answered", false, "/r/r5");
    ok &= shootScreen(folder, "request-creator-closed", false, "/r/r3");
    ok &= shootScreen(folder, "request-creator-open", false, "/r/r1");
    ok &= shootScreen(folder, "request-creator-menu", false, "/r/r3", [](AppRoot&, QQuickWindow& window) {
        for (auto* object : window.findChildren<QObject*>()) {
            if (object->inherits("QQuickMenu")) {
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
                object->setProperty("title", "Bilder fra lørdagskvelden");
                object->setProperty("placeText", "Hafjell");
                QMetaObject::invokeMethod(object, "chooseRange", Q_ARG(QString, "2026-05-02"), Q_ARG(QString, "2026-05-03"));
                QMetaObject::invokeMethod(object, "setFromTime", Q_ARG(int, 14), Q_ARG(int, 0));
                QMetaObject::invokeMethod(object, "toggleTarget", Q_ARG(QString, "m3"));
            }
        }
    });
    ok &= shootScreen(folder, "date-range-picker", false, "/g/g1/ny-request", [](AppRoot&, QQuickWindow& window) {
        invokeOnFirst(window, "clearRange()", "clearRange");
        const QDate today = QDate::currentDate();
        for (auto* object : window.findChildren<QObject*>()) {
            if (object->metaObject()->indexOfMethod("chooseRange(QString,QString)") >= 0) {
                QMetaObject::invokeMethod(object, "chooseRange", Q_ARG(QString, today.addDays(-3).toString(Qt::ISODate)),
                                          Q_ARG(QString, today.addDays(-1).toString(Qt::ISODate)));
            }
        }
        QTest::qWait(50);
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
        click(window, "Fra 00:00");
    });
    return ok ? 0 : 1;
}
