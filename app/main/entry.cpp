#include "entry.h"

#include "config.h"
#include "data/supabase/supabase_repository.h"
#include "main/app_root.h"
#include "main/providers.h"
#include "main/launch.h"
#include "main/start_options.h"
#include "services/desktop/account_switch.h"
#include "services/desktop/desktop_integration.h"
#include "services/desktop/desktop_links.h"
#include "services/desktop/link_handler.h"
#include "services/notifications/desktop_notifications.h"
#include "services/notifications/desktop_notifier.h"
#include "services/notifications/push_hooks.h"
#include "services/servers/server_links.h"
#include "services/servers/server_registry.h"

#include "backend/backend_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QWindow>

Q_LOGGING_CATEGORY(lcEntry, "pictally.links")

namespace {

// A developer's build, or a test that drives the whole program, points the program at a
// throwaway backend through the environment; an installed program keeps the address it was
// built with. Only the backend's address and its public key can be changed this way.
QString settingFromEnvironment(const char* variable, const char* builtIn)
{
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty()) {
        return QString::fromLatin1(builtIn);
    }
    qCInfo(lcEntry) << "using" << variable << "from the environment";
    return value;
}

// The profiles that exist (folders or preferences of their own; a session kept in the
// keychain leaves no folder), which a new server's profile must not take.
QStringList existingProfiles(const QString& dataFolder, const QString& cacheFolder, const QString& preferencesFolder)
{
    QStringList names;
    for (const QString& root : {dataFolder, cacheFolder}) {
        names += QDir(QDir(root).filePath(QStringLiteral("profiles"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    const QString prefix = QStringLiteral("pictally-");
    for (const QString& file : QDir(preferencesFolder).entryList({prefix + u"*.ini"_qs}, QDir::Files)) {
        names.append(file.mid(prefix.size()).chopped(4));
    }
    return names;
}

// Another profile's window: a program of its own, which hands the link to that profile's
// running window if there is one. The default profile's is started without the profile
// variable this one may have been started with.
void openProfileWindow(const QString& profile, const std::optional<QUrl>& link)
{
    QStringList arguments;
    if (!profile.isEmpty()) {
        arguments << QStringLiteral("--profile") << profile;
    }
    if (link) {
        arguments << link->toString(QUrl::FullyEncoded);
    }
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QString::fromLatin1(profileEnvironmentVariable));
    process.setProcessEnvironment(environment);
    if (!process.startDetached()) {
        qCWarning(lcEntry) << "could not start the window of another profile";
    }
}

} // namespace

struct Entry::Parts {
    QString profile;
    QNetworkAccessManager network;
    std::unique_ptr<backend::SessionStore> sessions;
    std::unique_ptr<backend::Client> client;
    std::unique_ptr<SupabaseRepository> repository;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<DesktopIntegration> desktop;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<LinkHandler> links;
    std::unique_ptr<ServerRegistry> registry;
    std::unique_ptr<ServerLinks> servers;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<DesktopNotifications> notifications;
    // Links handed over before the window existed.
    QStringList waitingLinks;
    bool shown = false;
};

Entry::Entry(QString profile)
    : m_parts(std::make_unique<Parts>())
{
    m_parts->profile = std::move(profile);
}

Entry::~Entry() = default;

QCoro::Task<QWindow*> Entry::start(QStringList arguments)
{
    Parts& parts = *m_parts;
    const QString scheme = QString::fromLatin1(config::appUriScheme);
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const ProfileStorage storage = profileStorage(parts.profile, dataFolder,
                                                  QStandardPaths::writableLocation(QStandardPaths::CacheLocation));

    // The server: the one the profile is bound to, else the built-in one.
    const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    parts.registry = std::make_unique<ServerRegistry>(ServerRegistry::defaultPath(dataFolder));
    const std::optional<ServerBinding> binding = parts.registry->forProfile(parts.profile);
    const BuiltInServer builtIn{
        .webAppBaseUrl = QUrl(QString::fromUtf8(config::webAppBaseUrl)),
        .backendUrl = QUrl(settingFromEnvironment(backendUrlEnvironmentVariable, config::backendUrl)),
        .publishableKey = settingFromEnvironment(backendKeyEnvironmentVariable, config::backendPublishableKey)};

    // The backend client, with the session restored from the keychain.
    parts.sessions = backend::makeSystemSessionStore(storage.keychainService, storage.sessionFolder);
    parts.client = std::make_unique<backend::Client>(
        backend::ClientOptions{.projectUrl = binding ? binding->document.backendUrl : builtIn.backendUrl,
                               .publishableKey =
                                   binding ? binding->document.publishableKey : builtIn.publishableKey},
        &parts.network, parts.sessions.get());
    co_await parts.client->start();
    parts.repository = std::make_unique<SupabaseRepository>(*parts.client);

    // The URI scheme, and a sign-in from the link the program was started with. A device that
    // is signed in already completes the link once the window shows, where it can be asked
    // whether to switch accounts.
    // A link that names another server, or needs its server's document read first, is
    // handled once the window shows, where it can be asked about.
    auto startupLink = startupLinkFrom(arguments, scheme);
    if (startupLink && !isAuthCallback(*startupLink)) {
        const QString text = startupLink->toString(QUrl::FullyEncoded);
        startupLink = linkOpenableAtOnce(text, scheme, builtIn, binding);
        if (!startupLink) {
            parts.waitingLinks.append(text);
        }
    }
    backend::Client* client = parts.client.get();
    const bool signInLater = startupLink && isAuthCallback(*startupLink) && client->auth().session();
    if (signInLater) {
        parts.waitingLinks.append(startupLink->toString(QUrl::FullyEncoded));
    }
    DesktopIntegration::Settings desktopSettings{
        .scheme = scheme,
        .executablePath = QCoreApplication::applicationFilePath(),
        .applicationsFolder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation),
        .installedEntryPath = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/applications/")
                              + QString::fromLatin1(config::appId) + QStringLiteral(".desktop")};
    parts.desktop = std::make_unique<DesktopIntegration>(
        std::move(desktopSettings), runProgramQuietly,
        [client](QUrl link) -> QCoro::Task<> { co_await client->auth().sessionFromUrl(link); });
    // Named, not a temporary of the awaited call: g++ 12 destroys such temporaries twice, and
    // the start link's address went with it (the program ended on a join link).
    const std::optional<QUrl> linkForDesktop = signInLater ? std::nullopt : startupLink;
    // Telling the system which program opens the scheme runs a program of its own (xdg-mime,
    // reg) and changes nothing the start needs, so the start goes on beside it.
    launch(parts.desktop->registerUriScheme());
    co_await parts.desktop->handleColdStartAuthLink(linkForDesktop);

    // Preferences, then the first load, then the interface. A join or invitation link
    // opens its screen instead of the home screen. With the user's kept snapshot the
    // interface shows it at once and the load runs behind it.
    parts.preferences = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                    QStringLiteral("Pictally"), storage.preferencesName);
    const QString location =
        startupLink ? initialLocationFor(*startupLink, scheme).value_or(QStringLiteral("/")) : QStringLiteral("/");
    parts.root = std::make_unique<AppRoot>(*parts.repository, *parts.preferences, location, storage.thumbnailFolder);
    parts.root->appState().setProfile(parts.profile);
    if (binding) {
        parts.root->appState().setWebAppBaseUrl(binding->document.webAppBaseUrl.toString(QUrl::FullyEncoded));
        parts.root->appState().setBoundBackendUrl(binding->document.backendUrl);
    }
    parts.servers = std::make_unique<ServerLinks>(
        ServerLinks::Setup{.scheme = scheme,
                           .builtIn = builtIn,
                           .current = binding,
                           .existingProfiles =
                               [dataFolder, cacheRoot,
                                preferencesFolder = QFileInfo(parts.preferences->fileName()).absolutePath()] {
                                   return existingProfiles(dataFolder, cacheRoot, preferencesFolder);
                               }},
        *parts.registry, [network = &parts.network](QUrl web) { return readServerDocument(*network, std::move(web)); },
        [this](QUrl link) -> QCoro::Task<> {
            if (m_parts->links) {
                auto opening = m_parts->links->open(std::move(link));
                co_await std::move(opening);
            }
        },
        openProfileWindow, parts.root->questions(), parts.root->messenger());
    provide(parts.servers.get());
    // A sign-in link that would leave an identity with groups asks first.
    client->auth().setSwitchApproval([state = QPointer<AppState>(&parts.root->appState()),
                                      questions = QPointer<Questions>(&parts.root->questions())](
                                         backend::User, backend::User incoming) -> QCoro::Task<bool> {
        const QString name = incoming.userMetadata.value(QStringLiteral("name")).toString();
        co_return co_await approveAccountSwitch(state, questions, {.email = incoming.email, .name = name});
    });
    const QString cacheFolder = profileCacheFolder(parts.profile, cacheRoot);
    parts.root->appState().keepSnapshotIn(QDir(cacheFolder).filePath(QStringLiteral("snapshot")));
    // The root view compiles on the loader thread while the snapshot is read.
    parts.root->prepare();
    co_await parts.root->load();
    co_await initPushNotifications(*parts.repository);
    if (!parts.root->show()) {
        co_return nullptr;
    }
    if (location != u"/") {
        // The screen only: codes, tokens and sign-in hashes stay out of the log.
        qCInfo(lcEntry).noquote() << "opened" << resolveLocation(location).constLast().screenName();
    }
    if ((parts.notifier = makeSystemNotifier())) {
        AppRoot* root = parts.root.get();
        parts.notifications = std::make_unique<DesktopNotifications>(
            root->appState(), root->router(), root->profileController(), *parts.notifier,
            [root] { return root->window(); });
    }
    parts.links = std::make_unique<LinkHandler>(
        scheme, [client](QUrl link) -> QCoro::Task<> { co_await client->auth().sessionFromUrl(link); },
        parts.root->appState(), parts.root->router(), parts.root->messenger());
    parts.shown = true;
    // Handled once the program has shown the window.
    if (const QStringList waiting = std::exchange(parts.waitingLinks, {}); !waiting.isEmpty()) {
        QMetaObject::invokeMethod(
            parts.root->window(), [this, waiting] { openLinks(waiting); }, Qt::QueuedConnection);
    }
    co_return parts.root->window();
}

void Entry::openLinks(const QStringList& links)
{
    Parts& parts = *m_parts;
    if (!parts.shown) {
        parts.waitingLinks += links;
        return;
    }
    bringToFront();
    for (const auto& link : links) {
        launch(parts.servers->open(link));
    }
}

void Entry::bringToFront()
{
    QWindow* window = m_parts->root ? m_parts->root->window() : nullptr;
    if (!window) {
        return;
    }
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}
