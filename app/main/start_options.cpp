#include "start_options.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace {

const QString profileOption = QStringLiteral("--profile");

QString invalidName(const QString& name)
{
    return QStringLiteral("invalid profile name \"%1\": use 1 to 32 letters, digits, \"-\" or \"_\"").arg(name);
}

} // namespace

bool isValidProfileName(const QString& name)
{
    if (name.isEmpty() || name.size() > 32) {
        return false;
    }
    return std::ranges::all_of(name, [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
    });
}

std::optional<QString> profileOfLink(const QString& link, const QString& scheme)
{
    const QUrl url(link, QUrl::StrictMode);
    if (scheme.isEmpty() || !url.isValid() || url.scheme().compare(scheme, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QString name = QUrlQuery(url).queryItemValue(QStringLiteral("profile"), QUrl::FullyDecoded);
    return isValidProfileName(name) ? std::optional(name) : std::nullopt;
}

std::variant<StartOptions, QString> parseStartOptions(const QStringList& arguments,
                                                      const QString& profileFromEnvironment, const QString& scheme)
{
    StartOptions options;
    std::optional<QString> fromArguments;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == profileOption) {
            if (i + 1 >= arguments.size()) {
                return QStringLiteral("--profile needs a name");
            }
            fromArguments = arguments[++i];
        } else if (argument.startsWith(profileOption + u'=')) {
            fromArguments = argument.mid(profileOption.size() + 1);
        } else if (argument == QStringLiteral("--version")) {
            options.showVersion = true;
        } else {
            options.arguments.append(argument);
        }
    }
    if (!fromArguments) {
        for (const auto& argument : std::as_const(options.arguments)) {
            if (const auto fromLink = profileOfLink(argument, scheme)) {
                fromArguments = fromLink;
                break;
            }
        }
    }
    const QString name = fromArguments.value_or(profileFromEnvironment.trimmed());
    if (!name.isEmpty() && !isValidProfileName(name)) {
        return invalidName(name);
    }
    if (fromArguments && name.isEmpty()) {
        return QStringLiteral("--profile needs a name");
    }
    options.profile = name;
    options.profileNamed = !name.isEmpty();
    return options;
}

ProfileStorage profileStorage(const QString& profile, const QString& dataFolder, const QString& cacheFolder)
{
    const QDir data(dataFolder);
    const QDir cache(cacheFolder);
    const auto cached = [&](const QString& path) { return cacheFolder.isEmpty() ? QString() : cache.filePath(path); };
    if (profile.isEmpty()) {
        return {.keychainService = QStringLiteral("Pictally"),
                .sessionFolder = data.filePath(QStringLiteral("session")),
                .preferencesName = QStringLiteral("pictally"),
                .thumbnailFolder = cached(QStringLiteral("thumbs"))};
    }
    return {.keychainService = QStringLiteral("Pictally-") + profile,
            .sessionFolder = data.filePath(QStringLiteral("profiles/") + profile + QStringLiteral("/session")),
            .preferencesName = QStringLiteral("pictally-") + profile,
            .thumbnailFolder = cached(QStringLiteral("profiles/") + profile + QStringLiteral("/thumbs"))};
}

QString profileCacheFolder(const QString& profile, const QString& cacheRoot)
{
    return profile.isEmpty() ? cacheRoot : QDir(cacheRoot).filePath(QStringLiteral("profiles/") + profile);
}
