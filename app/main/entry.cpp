#include "entry.h"

#include "config.h"
#include "data/supabase/supabase_repository.h"
#include "main/app_root.h"
#include "main/launch.h"
#include "main/start_options.h"
#include "services/desktop/account_switch.h"
#include "services/desktop/desktop_integration.h"
#include "services/desktop/desktop_links.h"
#include "services/desktop/link_handler.h"
#include "services/notifications/push_hooks.h"

#include "backend/backend_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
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

} // namespace

struct Entry::Parts {
    QString profile;
    QNetworkAccessManager network;
    std::unique_ptr<backend::SessionStore> sessions;
    std::unique_ptr<backend::Client> client;
    std::unique_ptr<SupabaseRepository> repository;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<LinkHandler> links;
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

    // The backend client, with the session restored from the keychain.
    parts.sessions = backend::makeSystemSessionStore(storage.keychainService, storage.sessionFolder);
    parts.client = std::make_unique<backend::Client>(
        backend::ClientOptions{.projectUrl = QUrl(settingFromEnvironment("PICTALLY_BACKEND_URL", config::backendUrl)),
                               .publishableKey = settingFromEnvironment("PICTALLY_BACKEND_PUBLISHABLE_KEY",
                                                                        config::backendPublishableKey)},
        &parts.network, parts.sessions.get());
    co_await parts.client->start();
    parts.repository = std::make_unique<SupabaseRepository>(*parts.client);

    // The URI scheme, and a sign-in from the link the program was started with. A device that
    // is signed in already completes the link once the window shows, where it can be asked
    // whether to switch accounts.
    const auto startupLink = startupLinkFrom(arguments, scheme);
    backend::Client* client = parts.client.get();
    const bool signInLater = startupLink && isAuthCallback(*startupLink) && client->auth().session();
    if (signInLater) {
        parts.waitingLinks.append(startupLink->toString(QUrl::FullyEncoded));
    }
    DesktopIntegration desktop(
        {.scheme = scheme,
         .executablePath = QCoreApplication::applicationFilePath(),
         .applicationsFolder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation),
         .installedEntryPath = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/applications/")
                               + QString::fromLatin1(config::appId) + QStringLiteral(".desktop")},
        runProgramQuietly,
        [client](QUrl link) -> QCoro::Task<> { co_await client->auth().sessionFromUrl(link); });
    co_await desktop.init(signInLater ? std::nullopt : startupLink);

    // Preferences, then the first load, then the interface. A join or invitation link
    // opens its screen instead of the home screen.
    parts.preferences = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                    QStringLiteral("Pictally"), storage.preferencesName);
    const QString location =
        startupLink ? initialLocationFor(*startupLink, scheme).value_or(QStringLiteral("/")) : QStringLiteral("/");
    parts.root = std::make_unique<AppRoot>(*parts.repository, *parts.preferences, location, storage.thumbnailFolder);
    parts.root->appState().setProfile(parts.profile);
    // A sign-in link that would leave an identity with groups asks first.
    client->auth().setSwitchApproval(
        [state = QPointer<AppState>(&parts.root->appState()), questions = QPointer<Questions>(&parts.root->questions())](
            backend::User, backend::User incoming) -> QCoro::Task<bool> {
            const QString name = incoming.userMetadata.value(QStringLiteral("name")).toString();
            co_return co_await approveAccountSwitch(state, questions, {.email = incoming.email, .name = name});
        });
    co_await parts.root->load();
    co_await initPushNotifications(*parts.repository);
    if (!parts.root->show()) {
        co_return nullptr;
    }
    if (location != u"/") {
        // The screen only: codes, tokens and sign-in hashes stay out of the log.
        qCInfo(lcEntry).noquote() << "opened" << resolveLocation(location).constLast().screenName();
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
        launch(parts.links->open(QUrl(link, QUrl::StrictMode)));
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
