#include "host_window.h"

#include <QGuiApplication>
#include <QQuickWindow>

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    QQuickWindow window;
    window.setTitle(QStringLiteral("pictally"));
    window.setGeometry(QRect(hostWindowOrigin, hostWindowSize));
    window.show();
    return QGuiApplication::exec();
}
