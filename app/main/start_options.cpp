#include "start_options.h"

#include <QDir>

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

std::variant<StartOptions, QString> parseStartOptions(const QStringList& arguments,
                                                      const QString& profileFromEnvironment)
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
    const QString name = fromArguments.value_or(profileFromEnvironment.trimmed());
    if (!name.isEmpty() && !isValidProfileName(name)) {
        return invalidName(name);
    }
    if (fromArguments && name.isEmpty()) {
        return QStringLiteral("--profile needs a name");
    }
    options.profile = name;
    return options;
}

ProfileStorage profileStorage(const QString& profile, const QString& dataFolder)
{
    const QDir data(dataFolder);
    if (profile.isEmpty()) {
        return {.keychainService = QStringLiteral("Pictally"),
                .sessionFolder = data.filePath(QStringLiteral("session")),
                .preferencesName = QStringLiteral("pictally")};
    }
    return {.keychainService = QStringLiteral("Pictally-") + profile,
            .sessionFolder = data.filePath(QStringLiteral("profiles/") + profile + QStringLiteral("/session")),
            .preferencesName = QStringLiteral("pictally-") + profile};
}

QString profileCacheFolder(const QString& profile, const QString& cacheRoot)
{
    return profile.isEmpty() ? cacheRoot : QDir(cacheRoot).filePath(QStringLiteral("profiles/") + profile);
}
