// The `pictally` program: starts the app and shows its one window once the interface
// exists, so no empty window is ever seen while the first load runs. One program runs per
// user and profile; a later start hands its link to it and exits.

#include "config.h"
#include "host_window.h"
#include "main/app_root.h"
#include "main/entry.h"
#include "main/start_options.h"
#include "services/desktop/desktop_links.h"
#include "services/desktop/single_instance.h"
#include "services/servers/server_registry.h"
#include "ui/home/home_controller.h"
#include "windows/windows_host.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

// The links a later start hands to the running app: the one it was started with, if any.
QStringList linksToHandOver(const QStringList& arguments)
{
    const auto link = startupLinkFrom(arguments, QString::fromLatin1(config::appUriScheme));
    return link ? QStringList{link->toString(QUrl::FullyEncoded)} : QStringList{};
}

// The profile bound to the server that the start-up link names, when the user joined that
// server before.
std::optional<QString> profileForServerLink(const QStringList& arguments, const QString& scheme)
{
    const auto link = startupLinkFrom(arguments, scheme);
    const auto parsed = link ? readServerLink(link->toString(QUrl::FullyEncoded), scheme) : std::nullopt;
    if (!parsed || !parsed->server) {
        return std::nullopt;
    }
    const ServerRegistry registry(
        ServerRegistry::defaultPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    const auto binding = registry.forWebAddress(*parsed->server);
    return binding ? std::optional(binding->profile) : std::nullopt;
}

// For start-up benchmarks: with PICTALLY_QUIT_AFTER_FIRST_FRAME set, the program prints
// "first frame" on the first frame it shows with the loaded home list and quits, so a
// driver can time a start from exec to the screen a user waits for. Costs nothing unset.
void quitAfterFirstFrameWhenAsked(QWindow* window)
{
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick || qEnvironmentVariableIsEmpty("PICTALLY_QUIT_AFTER_FIRST_FRAME")) {
        return;
    }
    // Queued to the window's thread when the scene graph renders on a thread of its own.
    QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [quick, reported = false]() mutable {
        const auto* home = quick->findChild<HomeController*>();
        if (reported || !home || home->status() != HomeController::Status::loaded || home->homeRows().isEmpty()) {
            return;
        }
        std::printf("first frame\n");
        std::fflush(stdout);
        reported = true;
        QCoreApplication::quit();
    });
}

QCoro::Task<> startAndShow(Entry& entry, SingleInstance& instance, StartOptions options)
{
    const SingleInstance::Role role = co_await instance.start(linksToHandOver(options.arguments));
    if (role == SingleInstance::Role::handedOver) {
        QCoreApplication::exit(0);
        co_return;
    }
    QObject::connect(&instance, &SingleInstance::linksReceived, &instance,
                     [&entry](const QStringList& links) { entry.openLinks(links); });

    QWindow* window = nullptr;
    try {
        window = co_await entry.start(std::move(options.arguments));
    } catch (const std::exception& error) {
        qCritical("Pictally could not start: %s", error.what());
    }
    if (!window) {
        QCoreApplication::exit(1);
        co_return;
    }
    if (!options.profile.isEmpty()) {
        // Two profiles side by side need telling apart; a server's profile by the server's name.
        const ServerRegistry registry(
            ServerRegistry::defaultPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
        const auto binding = registry.forProfile(options.profile);
        window->setTitle(window->title() + QStringLiteral(" – ") + (binding ? binding->document.name : options.profile));
    }
    // The frame goes to the origin on the monitor there. Its margins are known once the
    // native window exists (on X11 only after the window manager framed it, so zero here).
    QScreen* screen = QGuiApplication::screenAt(hostWindowOrigin);
    if (screen) {
        window->setScreen(screen);
    }
    window->create();
    const auto placement = hostWindowPlacement(window->devicePixelRatio(), window->frameMargins());
    window->resize(placement.innerSize);
    window->setFramePosition(placement.framePosition);
    quitAfterFirstFrameWhenAsked(window);
    window->show();
    followSystemTitleBarTheme(*window);
}

} // namespace

int main(int argc, char* argv[])
{
    attachParentConsole();
    QCoreApplication::setOrganizationName(QStringLiteral("Pictally"));
    QCoreApplication::setApplicationName(QStringLiteral("pictally"));
    QGuiApplication application(argc, argv);
    useNorwegian();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    auto parsed = parseStartOptions(arguments, qEnvironmentVariable(profileEnvironmentVariable),
                                    QString::fromLatin1(config::appUriScheme));
    if (const auto* message = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "pictally: %s\n", qPrintable(*message));
        return 2;
    }
    StartOptions options = std::get<StartOptions>(std::move(parsed));
    loadBundledFonts();
    if (options.showVersion) {
        // After the fonts, so a copy that lost its embedded resources says so here too.
        std::printf("pictally %s (%d)\n", config::version, config::buildNumber);
        return 0;
    }

    // A link of a server the user joined before goes to the window of that server's profile.
    if (!options.profileNamed) {
        if (const auto profile = profileForServerLink(options.arguments, QString::fromLatin1(config::appUriScheme))) {
            options.profile = *profile;
        }
    }
    SingleInstance instance(instanceKey(currentUserName(), options.profile), instanceFolder());
    Entry entry(options.profile);
    startAndShow(entry, instance, std::move(options));
    return QGuiApplication::exec();
}
