/*
 * Keeps the bindings of profile to server as one array in an INI file. Nothing is cached: the
 * lookups go through servers(), which parses the file anew, and add() reads the whole list,
 * appends one binding and writes it all back. Position in the array therefore stands for age, the
 * newest last, and forWebAddress() depends on that.
 */
#include "server_registry.h"

#include "main/start_options.h"

#include <QDir>
#include <QSettings>
#include <algorithm>

namespace {

const QString group = QStringLiteral("servers");

} // namespace

ServerRegistry::ServerRegistry(QString filePath)
    : m_filePath(std::move(filePath)) {
}

QString ServerRegistry::defaultPath(const QString& dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("servers.ini"));
}

// An entry with an invalid profile name or address is skipped, so the list can be shorter than the
// stored array. A file that does not exist gives an empty list.
QList<ServerBinding> ServerRegistry::servers() const {
    QSettings file(m_filePath, QSettings::IniFormat);
    QList<ServerBinding> out;
    const int count = file.beginReadArray(group);
    for (int i = 0; i < count; ++i) {
        file.setArrayIndex(i);
        // A hand-edited file is read by the same rules as a server's own document.
        const QString profile = file.value(u"profile"_qs).toString();
        const auto web = serverAddress(file.value(u"webAppBaseUrl"_qs).toString());
        const auto backend = serverAddress(file.value(u"backendUrl"_qs).toString());
        if (isValidProfileName(profile) && web && backend) {
            out.append({.profile = profile,
                        .document = {.backendUrl = *backend,
                                     .publishableKey = file.value(u"publishableKey"_qs).toString(),
                                     .webAppBaseUrl = *web,
                                     .name = file.value(u"name"_qs).toString()}});
        }
    }
    file.endArray();
    return out;
}

std::optional<ServerBinding> ServerRegistry::forProfile(const QString& profile) const {
    // The empty name is the default profile, which has no binding.
    if (profile.isEmpty()) {
        return std::nullopt;
    }
    const auto all = servers();
    const auto found =
        std::ranges::find_if(all, [&](const ServerBinding& b) { return b.profile == profile; });
    return found == all.end() ? std::nullopt : std::optional(*found);
}

std::optional<ServerBinding> ServerRegistry::forWebAddress(const QUrl& webAppBaseUrl) const {
    const auto all = servers();
    const QUrl wanted = webAppBaseUrl.adjusted(QUrl::StripTrailingSlash);
    // Searched from the end, because one address can have several bindings once a server's key or
    // backend has changed, and add() puts the newest last.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->document.webAppBaseUrl.adjusted(QUrl::StripTrailingSlash) == wanted) {
            return *it;
        }
    }
    return std::nullopt;
}

// The new name must avoid both the caller's profiles and those bound in the file, as a bound
// profile need not be among the caller's.
ServerBinding ServerRegistry::add(const ServerDocument& document, const QStringList& takenProfiles) {
    const auto all = servers();
    QStringList taken = takenProfiles;
    for (const auto& binding : all) {
        taken.append(binding.profile);
    }
    const ServerBinding binding{.profile = profileNameFor(document, taken), .document = document};
    QSettings file(m_filePath, QSettings::IniFormat);
    file.beginWriteArray(group, static_cast<int>(all.size() + 1));
    // Runs one step past the old list: with two servers remembered, indexes 0 and 1 rewrite them
    // and index 2 writes the new binding.
    for (qsizetype i = 0; i <= all.size(); ++i) {
        const ServerBinding& b = i < all.size() ? all[i] : binding;
        file.setArrayIndex(static_cast<int>(i));
        file.setValue(u"profile"_qs, b.profile);
        file.setValue(u"webAppBaseUrl"_qs, b.document.webAppBaseUrl.toString(QUrl::FullyEncoded));
        file.setValue(u"backendUrl"_qs, b.document.backendUrl.toString(QUrl::FullyEncoded));
        file.setValue(u"publishableKey"_qs, b.document.publishableKey);
        file.setValue(u"name"_qs, b.document.name);
    }
    file.endArray();
    // Written out at once, since other windows read the file itself.
    file.sync();
    return binding;
}
