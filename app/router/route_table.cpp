#include "route_table.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QUrl>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcRouter, "pictally.router")

namespace {

struct Route {
    QString pattern;
    Screen screen;
    // Query parameters the screen is given, when present.
    QStringList queryParams;
    QList<Route> children;
};

const QList<Route>& routeTable()
{
    static const QList<Route> routes{
        {u"/"_qs, Screen::HomePage, {}, {}},
        {u"/konto"_qs, Screen::AccountPage, {}, {}},
        {u"/join/:code"_qs, Screen::JoinPage, {u"m"_qs, u"r"_qs}, {}},
        {u"/invitasjon/:token"_qs, Screen::InvitePage, {u"otp"_qs, u"r"_qs}, {}},
        {u"/g/:gid"_qs,
         Screen::GroupPage,
         {u"r"_qs},
         {{u"inviter"_qs, Screen::InviteQrPage, {}, {}}, {u"ny-request"_qs, Screen::NewRequestPage, {}, {}}}},
        {u"/r/:rid"_qs, Screen::RequestPage, {}, {{u"svar"_qs, Screen::DesktopPickerPage, {}, {}}}},
        {u"/foto"_qs, Screen::PhotoViewerPage, {}, {}},
    };
    return routes;
}

QStringList segmentsOf(const QString& path)
{
    return path.split(u'/', Qt::SkipEmptyParts);
}

// Segments are split before decoding, so an encoded "/" stays inside its parameter.
QStringList decodedSegmentsOf(const QUrl& url)
{
    QStringList segments = segmentsOf(url.path(QUrl::FullyEncoded));
    for (auto& segment : segments) {
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    }
    return segments;
}

// Matches the leading segments of `segments` against `pattern`, collecting parameters.
// Returns the number of segments consumed, or -1.
qsizetype matchPrefix(const QStringList& pattern, const QStringList& segments, qsizetype from, QVariantMap& params)
{
    if (segments.size() - from < pattern.size()) {
        return -1;
    }
    QVariantMap found;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QString& expected = pattern[i];
        const QString& actual = segments[from + i];
        if (expected.startsWith(u':')) {
            found.insert(expected.mid(1), actual);
        } else if (expected != actual) {
            return -1;
        }
    }
    params.insert(found);
    return pattern.size();
}

bool isAbsent(const QVariant& extra)
{
    return !extra.isValid() || extra.isNull();
}

// Whether `extra` is of the kind the screen is given: an e-mail address (or nothing) for the
// account screen, the triple (storage path, group name, group id) for the photo viewer.
bool extraFits(Screen screen, const QVariant& extra)
{
    if (screen == Screen::AccountPage) {
        return isAbsent(extra) || extra.typeId() == QMetaType::QString;
    }
    if (screen == Screen::PhotoViewerPage) {
        const QVariantList values = extra.toList();
        return extra.typeId() == QMetaType::QVariantList && values.size() == 3
               && values[0].typeId() == QMetaType::QString && !values[0].toString().isEmpty();
    }
    return true;
}

RouteEntry errorEntry(const QString& location)
{
    return RouteEntry{.screen = Screen::ErrorPage, .location = location, .params = {}, .extra = {}};
}

QList<RouteEntry> match(const QString& location, const QVariant& extra)
{
    const QUrl url(location);
    // A location is a path with a query; anything with a scheme or a host ("//foto" reads as
    // the host "foto") is not one of ours.
    if (!url.isValid() || !url.scheme().isEmpty() || !url.host().isEmpty()) {
        return {errorEntry(location)};
    }
    const QStringList segments = decodedSegmentsOf(url);
    const QUrlQuery query(url);
    for (const Route& route : routeTable()) {
        QVariantMap params;
        const qsizetype used = matchPrefix(segmentsOf(route.pattern), segments, 0, params);
        if (used < 0) {
            continue;
        }
        for (const auto& name : route.queryParams) {
            if (query.hasQueryItem(name)) {
                params.insert(name, query.queryItemValue(name, QUrl::FullyDecoded));
            }
        }
        RouteEntry parent{.screen = route.screen, .location = location, .params = params, .extra = extra};
        if (used == segments.size()) {
            if (route.screen == Screen::AccountPage) {
                parent.params.insert(u"startWithCode"_qs, query.queryItemValue(u"kode"_qs) == u"1");
            }
            return {parent};
        }
        for (const Route& child : route.children) {
            QVariantMap childParams = params;
            const qsizetype childUsed = matchPrefix(segmentsOf(child.pattern), segments, used, childParams);
            if (childUsed >= 0 && used + childUsed == segments.size()) {
                parent.location = u'/' + segments.mid(0, used).join(u'/');
                parent.extra = {};
                return {parent, RouteEntry{.screen = child.screen, .location = location, .params = childParams,
                                           .extra = extra}};
            }
        }
    }
    return {errorEntry(location)};
}

} // namespace

QString RouteEntry::screenName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<Screen>().valueToKey(int(screen)));
}

QList<RouteEntry> resolveLocation(const QString& location, const QVariant& extra)
{
    const QUrl url(location);
    if (url.path().contains(u"auth-callback")) {
        return match(u"/"_qs, {});
    }
    // Decided on the screen the location leads to, so that "/foto/" is treated as "/foto".
    const QList<RouteEntry> entries = match(location, extra);
    const Screen screen = entries.constLast().screen;
    if (screen == Screen::PhotoViewerPage && isAbsent(extra)) {
        return match(u"/"_qs, {});
    }
    if (!extraFits(screen, extra)) {
        qCWarning(lcRouter).noquote() << "a navigation to" << location
                                      << "carries an extra value of the wrong kind:" << extra.typeName();
        return {errorEntry(location)};
    }
    return entries;
}
