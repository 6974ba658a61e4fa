// The least a Qt Quick program does before its first frame: a window with one Text. The
// start-up benchmark times it beside the app; it prints "first frame" on its first
// swapped frame and quits.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 1280; height: 800; visible: true\n"
                    "    Text { anchors.centerIn: parent; text: \"Pictally\" } }\n");
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) {
        return 1;
    }
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [reported = false]() mutable {
        if (!reported) {
            reported = true;
            std::printf("first frame\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    return QGuiApplication::exec();
}
