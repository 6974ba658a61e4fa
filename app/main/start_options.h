#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// What the program is started with besides a link: the profile. A profile keeps a session
// and preferences of its own, so two identities can run side by side on one computer (a
// shared family computer, or trying an invitation with two users). It comes from
// "--profile NAME" (or "--profile=NAME"), else from the link the program was started with
// (the sign-in links a profile asks for name it: "<scheme>://auth-callback?profile=NAME",
// and the system starts the program with the link only), else from the environment variable
// PICTALLY_PROFILE; none means the default profile.

inline constexpr char profileEnvironmentVariable[] = "PICTALLY_PROFILE";

// A developer's build, or a test that drives the whole program, points it at a throwaway
// backend through these; set and not empty, they take the place of the built-in values.
inline constexpr char backendUrlEnvironmentVariable[] = "PICTALLY_BACKEND_URL";
inline constexpr char backendKeyEnvironmentVariable[] = "PICTALLY_BACKEND_PUBLISHABLE_KEY";

struct StartOptions {
    // Empty for the default profile.
    QString profile;
    // The profile was named (option, link or environment), not left to the default.
    bool profileNamed = false;
    // The arguments without the profile and version options.
    QStringList arguments;
    // "--version": print the version and end without opening a window.
    bool showVersion = false;
};

// Reads the options from the program's arguments (without the program name), the links of
// `scheme` among them, and the environment variable's value; a message for a malformed or
// missing profile name. A link's malformed profile name is ignored (a link is outside input).
[[nodiscard]] std::variant<StartOptions, QString> parseStartOptions(const QStringList& arguments,
                                                                   const QString& profileFromEnvironment,
                                                                   const QString& scheme = {});

// The profile a link of `scheme` names in its query ("profile"), when it is a valid name.
[[nodiscard]] std::optional<QString> profileOfLink(const QString& link, const QString& scheme);

// A profile name becomes part of file, keychain and socket names, so it is kept to 1–32
// letters, digits, "-" and "_".
[[nodiscard]] bool isValidProfileName(const QString& name);

// Where a profile keeps what it keeps, under the app's data folder `dataFolder`.
struct ProfileStorage {
    // The keychain service of the session.
    QString keychainService;
    // The session's folder where no keychain is available.
    QString sessionFolder;
    // The application name of the preferences file.
    QString preferencesName;
    // The disk cache of gallery tiles, under the cache folder (empty without one).
    QString thumbnailFolder;
};

[[nodiscard]] ProfileStorage profileStorage(const QString& profile, const QString& dataFolder,
                                            const QString& cacheFolder = {});

// The profile's own folder under the user's cache folder `cacheRoot`: what can be made
// again (the kept snapshot) and is removed when the profile signs out.
[[nodiscard]] QString profileCacheFolder(const QString& profile, const QString& cacheRoot);
