// The `pictally` program: starts the app and shows its one window once the interface
// exists, so no empty window is ever seen while the first load runs.

#include "host_window.h"
#include "main/app_root.h"
#include "main/entry.h"
#include "windows/windows_host.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QScreen>
#include <QWindow>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

QCoro::Task<> startAndShow(Entry& entry, QStringList arguments)
{
    QWindow* window = nullptr;
    try {
        window = co_await entry.start(std::move(arguments));
    } catch (const std::exception& error) {
        qCritical("Pictally could not start: %s", error.what());
    }
    if (!window) {
        QCoreApplication::exit(1);
        co_return;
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
    loadBundledFonts();

    Entry entry;
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    startAndShow(entry, std::move(arguments));
    return QGuiApplication::exec();
}
