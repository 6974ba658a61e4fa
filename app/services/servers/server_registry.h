#pragma once

#include "server_document.h"

#include <QList>
#include <QString>
#include <optional>

// The servers other than the built-in one that the user said yes to, each with the profile
// bound to it. One file for all profiles of the user (every window reads it fresh, another
// window may have added a server since); a binding is never changed once written, so a
// profile's session only ever goes to the server it was made for.
class ServerRegistry {
public:
    // Keeps the servers in the INI file `filePath`.
    explicit ServerRegistry(QString filePath);

    [[nodiscard]] QList<ServerBinding> servers() const;
    [[nodiscard]] std::optional<ServerBinding> forProfile(const QString& profile) const;
    // The newest binding of the web address `webAppBaseUrl`.
    [[nodiscard]] std::optional<ServerBinding> forWebAddress(const QUrl& webAppBaseUrl) const;

    // Binds a new profile to `document`, named so that it is none of `takenProfiles` and no
    // profile bound already; gives the binding.
    ServerBinding add(const ServerDocument& document, const QStringList& takenProfiles);

    // The registry file of the app's data folder `dataFolder`.
    [[nodiscard]] static QString defaultPath(const QString& dataFolder);

private:
    QString m_filePath;
};
