#include "desktop_links.h"

#include <QUrlQuery>

#include <algorithm>
#include <array>

namespace {

bool hasCallbackKey(const QUrlQuery& query)
{
    static constexpr std::array<QStringView, 5> keys{u"access_token", u"code", u"error", u"error_code",
                                                     u"error_description"};
    return std::ranges::any_of(keys, [&](QStringView key) { return query.hasQueryItem(key.toString()); });
}

// Desktop entries quote arguments in double quotes, escaping ", `, $ and \ inside. A path
// without reserved characters stays bare: the generic opener of xdg-utils (used where no
// desktop environment runs) takes the Exec line's first word as it stands, quotes and all.
QString quotedExec(const QString& path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (!path.isEmpty() && std::ranges::none_of(path, [](QChar c) { return reserved.contains(c); })) {
        return path;
    }
    QString escaped;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            escaped += u'\\';
        }
        escaped += c;
    }
    return u'"' + escaped + u'"';
}

} // namespace

bool isAuthCallback(const QUrl& link)
{
    return hasCallbackKey(QUrlQuery(link)) || hasCallbackKey(QUrlQuery(link.fragment(QUrl::FullyEncoded)));
}

std::optional<QUrl> startupLinkFrom(const QStringList& arguments, const QString& scheme)
{
    for (const auto& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0) {
            return url;
        }
    }
    return std::nullopt;
}

std::optional<QString> initialLocationFor(const QUrl& link, const QString& scheme)
{
    if (link.scheme().compare(scheme, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QString kind = link.host();
    if (kind != u"join" && kind != u"invitasjon") {
        return std::nullopt;
    }
    const QString rest = link.path(QUrl::FullyEncoded).mid(1);
    if (rest.isEmpty() || rest.contains(u'/')) {
        return std::nullopt;
    }
    QString location = u'/' + kind + u'/' + rest;
    if (link.hasQuery()) {
        location += u'?' + link.query(QUrl::FullyEncoded);
    }
    return location;
}

QList<QStringList> windowsRegistryCommands(const QString& exePath, const QString& scheme)
{
    const QString key = QStringLiteral("HKCU\\Software\\Classes\\") + scheme;
    const QString openCommand = u'"' + exePath + QStringLiteral("\" \"%1\"");
    return {
        {u"add"_qs, key, u"/ve"_qs, u"/d"_qs, u"URL:Pictally"_qs, u"/f"_qs},
        {u"add"_qs, key, u"/v"_qs, u"URL Protocol"_qs, u"/d"_qs, QString(), u"/f"_qs},
        {u"add"_qs, key + QStringLiteral("\\shell\\open\\command"), u"/ve"_qs, u"/d"_qs, openCommand, u"/f"_qs},
    };
}

QString desktopEntryText(const QString& exePath, const QString& scheme)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Pictally\n"
                          "Comment=Samle bildene fra turen\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "NoDisplay=false\n"
                          "Categories=Graphics;Photography;\n"
                          "MimeType=x-scheme-handler/%2;\n")
        .arg(quotedExec(exePath), scheme);
}

QString desktopEntryFileName(const QString& scheme)
{
    return scheme + QStringLiteral("-url-handler.desktop");
}
