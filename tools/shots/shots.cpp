// Renders every screen that exists, offscreen with fixture data, light and dark, wide and
// narrow, into PNG files, so a person can look at the interface without running the app.
//
//   shots <output folder>

#include "../../tests/support/fake_repository.h"
#include "main/app_root.h"
#include "main/providers.h"
#include "ui/home/new_group_sheet.h"

#include <QDir>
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
    ok &= shootScreen(folder, "home-new-group-message", false, "/", [](AppRoot&, QQuickWindow& window) {
        click(window, "Ny gruppe");
        QTest::qWait(300);
        if (auto* sheet = window.findChild<NewGroupSheet*>()) {
            sheet->submit();
        }
    });
    ok &= shootScreen(folder, "home-selected", false, "/", [](AppRoot&, QQuickWindow& window) {
        for (auto* object : window.findChildren<QObject*>()) {
            if (object->metaObject()->indexOfMethod("openGroup(QString)") >= 0) {
                QMetaObject::invokeMethod(object, "openGroup", Q_ARG(QString, "g1"));
            }
        }
    });
    return ok ? 0 : 1;
}
