#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The pure rules of the app's URI scheme: which links it is started with, which of them
// are sign-in callbacks or join links, and how the scheme is registered with the system.

// Whether a link carries sign-in parameters ("access_token", "code", "error",
// "error_code" or "error_description") in its query or in its fragment read as a query.
[[nodiscard]] bool isAuthCallback(const QUrl& link);

// The first command-line argument that is a link of `scheme`, if any. `arguments` are the
// program's arguments without the program name.
[[nodiscard]] std::optional<QUrl> startupLinkFrom(const QStringList& arguments, const QString& scheme);

// Where the app opens for a link of its scheme that the backend's link pages hand over:
// "<scheme>://join/<code>?m=…&r=…" opens "/join/<code>?m=…&r=…", and likewise for
// "invitasjon". None for any other link.
[[nodiscard]] std::optional<QString> initialLocationFor(const QUrl& link, const QString& scheme);

// The argument lists of the three "reg" runs that register `scheme` for the current user
// on Windows, pointing at the executable `exePath`.
[[nodiscard]] QList<QStringList> windowsRegistryCommands(const QString& exePath, const QString& scheme);

// The desktop entry that registers `scheme` with the Linux desktop, for the executable
// `exePath`; the file name to use is desktopEntryFileName(scheme).
[[nodiscard]] QString desktopEntryText(const QString& exePath, const QString& scheme);
[[nodiscard]] QString desktopEntryFileName(const QString& scheme);
