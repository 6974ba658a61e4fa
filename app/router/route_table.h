#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

Q_DECLARE_LOGGING_CATEGORY(lcRouter)

// The screens a location can lead to.
namespace Screens {
Q_NAMESPACE
enum class Screen {
    HomePage,
    AccountPage,
    JoinPage,
    InvitePage,
    GroupPage,
    InviteQrPage,
    NewRequestPage,
    RequestPage,
    DesktopPickerPage,
    PhotoViewerPage,
    ErrorPage,
};
Q_ENUM_NS(Screen)
} // namespace Screens

using Screens::Screen;

// One screen on the navigation stack: which screen, what it is given, and the location and
// extra value it was opened with.
struct RouteEntry {
    Q_GADGET
    Q_PROPERTY(QString screenName READ screenName CONSTANT)
    Q_PROPERTY(QString location MEMBER location CONSTANT)
    Q_PROPERTY(QVariantMap params MEMBER params CONSTANT)
    Q_PROPERTY(QVariant extra MEMBER extra CONSTANT)

public:
    Screen screen = Screen::ErrorPage;
    QString location;
    // Path and query parameters by name; an absent query parameter is absent here too.
    QVariantMap params;
    QVariant extra;

    [[nodiscard]] QString screenName() const;
    friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

// The screens a location opens, parent first (a child route also opens its parent). A
// location that matches no route gives the error screen. Redirects are applied first:
// any path containing "auth-callback" leads home, and the photo viewer without extra does
// too. An extra of the wrong kind for "/konto" or "/foto" is a programming error; it is
// logged and gives the error screen. Never throws: views call this through the router.
[[nodiscard]] QList<RouteEntry> resolveLocation(const QString& location, const QVariant& extra = {});

Q_DECLARE_METATYPE(RouteEntry)
