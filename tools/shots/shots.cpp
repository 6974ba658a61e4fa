// Renders every screen that exists, offscreen with fixture data, light and dark, wide and
// narrow, into PNG files, so a person can look at the interface without running the app.
//
//   shots <output folder>

#include "../../tests/support/fake_repository.h"
#include "main/app_root.h"
#include "main/providers.h"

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

// Sets up the fake backend's answers for one screen.
using Prepare = std::function<void(FakeRepository&)>;

class Scene {
public:
    Scene(bool failFirstLoad, const QString& location, const Prepare& prepare = {})
    {
        m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        m_repository.userId = "me";
        m_repository.snapshot = fixtureSnapshot();
        m_repository.failLoadAll = failFirstLoad;
        if (prepare) {
            prepare(m_repository);
        }
        m_root = std::make_unique<AppRoot>(m_repository, *m_preferences, location);
        m_root->theme().setReducedMotion(true);
    }

    ~Scene()
    {
        // Calls held open for a busy state end before the fake that answers them goes.
        if (!m_repository.holding.isEmpty()) {
            m_repository.holding.clear();
            QTest::qWait(100);
        }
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
                 const Action& action = {}, const Prepare& prepare = {})
{
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(failFirstLoad, location, prepare);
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

// The group a join or invitation link leads to: Ola has joined, Kari and Per are free.
Group invitedGroup()
{
    return Group{.id = "g9", .name = "Hyttetur til Hafjell", .ownerId = "u2",
                 .members = {Member{.id = "j1", .name = "Ola", .claimedByUserId = "u2"},
                             Member{.id = "j2", .name = "Kari", .inviteEmail = "kari@example.com"},
                             Member{.id = "j3", .name = "Per"}, Member{.id = "j4", .name = "Liv", .claimedByUserId = "u4"}}};
}

// Calls `method` on the screen's controller (the object that has it).
void invokeOnController(QQuickWindow& window, const char* signature, const char* method, const QString& argument = {})
{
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
    const auto withGroup = [](FakeRepository& repository) {
        repository.codePreview = invitedGroup();
        repository.tokenPreview = InvitePreview{.group = invitedGroup(), .targetMemberId = "j2"};
    };
    bool ok = true;
    ok &= shootScreen(folder, "join-loading", false, join, {}, [](FakeRepository& repository) {
        repository.holding = {"previewForInviteCode"};
    });
    ok &= shootScreen(folder, "join-slots", false, join, {}, withGroup);
    ok &= shootScreen(folder, "join-claiming", false, join, [](AppRoot&, QQuickWindow& window) {
        invokeOnController(window, "chooseSlot(QString)", "chooseSlot", "j3");
    }, [&](FakeRepository& repository) {
        withGroup(repository);
        repository.holding = {"claimMemberWithCode"};
    });
    ok &= shootScreen(folder, "join-taken", false, join, [](AppRoot&, QQuickWindow& window) {
        invokeOnController(window, "chooseSlot(QString)", "chooseSlot", "j3");
        QTest::qWait(100);
    }, [&](FakeRepository& repository) {
        withGroup(repository);
        repository.claimAnswer = false;
    });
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
        repository.tokenPreview = InvitePreview{.group = invitedGroup(), .targetMemberId = "j4"};
    });
    ok &= shootScreen(folder, "invite-invalid", false, invitation);
    // Joined as an anonymous user: the group, with the offer to link an e-mail.
    ok &= shootScreen(folder, "invite-joined", false, invitation, [](AppRoot&, QQuickWindow& window) {
        invokeOnController(window, "join()", "join");
        QTest::qWait(200);
    }, [&](FakeRepository& repository) {
        withGroup(repository);
        Group joined = invitedGroup();
        joined.members[1].claimedByUserId = "me";
        repository.snapshot.groups.append(joined);
        repository.tokenClaim = ClaimResult{.outcome = ClaimTokenOutcome::claimed, .groupId = "g9"};
    });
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
    ok &= shootScreen(folder, "home-selected", false, "/", [](AppRoot&, QQuickWindow& window) {
        for (auto* object : window.findChildren<QObject*>()) {
            if (object->metaObject()->indexOfMethod("openGroup(QString)") >= 0) {
                QMetaObject::invokeMethod(object, "openGroup", Q_ARG(QString, "g1"));
            }
        }
    });
    ok &= shootLinkScreens(folder);
    return ok ? 0 : 1;
}
