#include "entry.h"

#include "config.h"
#include "data/supabase/supabase_repository.h"
#include "main/app_root.h"
#include "services/desktop/desktop_integration.h"
#include "services/desktop/desktop_links.h"
#include "services/notifications/push_hooks.h"

#include "backend/backend_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QStandardPaths>
#include <QWindow>

struct Entry::Parts {
    QNetworkAccessManager network;
    std::unique_ptr<backend::SessionStore> sessions;
    std::unique_ptr<backend::Client> client;
    std::unique_ptr<SupabaseRepository> repository;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<AppRoot> root;
};

Entry::Entry()
    : m_parts(std::make_unique<Parts>())
{
}

Entry::~Entry() = default;

QCoro::Task<QWindow*> Entry::start(QStringList arguments)
{
    Parts& parts = *m_parts;
    const QString scheme = QString::fromLatin1(config::appUriScheme);
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);

    // The backend client, with the session restored from the keychain.
    parts.sessions = backend::makeSystemSessionStore(QStringLiteral("Pictally"), QDir(dataFolder).filePath("session"));
    parts.client = std::make_unique<backend::Client>(
        backend::ClientOptions{.projectUrl = QUrl(QString::fromLatin1(config::backendUrl)),
                               .publishableKey = QString::fromLatin1(config::backendPublishableKey)},
        &parts.network, parts.sessions.get());
    co_await parts.client->start();
    parts.repository = std::make_unique<SupabaseRepository>(*parts.client);

    // The URI scheme, and a sign-in from the link the program was started with.
    const auto startupLink = startupLinkFrom(arguments, scheme);
    backend::Client* client = parts.client.get();
    DesktopIntegration desktop(
        {.scheme = scheme,
         .executablePath = QCoreApplication::applicationFilePath(),
         .applicationsFolder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)},
        runProgramQuietly,
        [client](QUrl link) -> QCoro::Task<> { co_await client->auth().sessionFromUrl(link); });
    co_await desktop.init(startupLink);

    // Preferences, then the first load, then the interface. A join or invitation link
    // opens its screen instead of the home screen.
    parts.preferences = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                    QStringLiteral("Pictally"), QStringLiteral("pictally"));
    const QString location =
        startupLink ? initialLocationFor(*startupLink, scheme).value_or(QStringLiteral("/")) : QStringLiteral("/");
    parts.root = std::make_unique<AppRoot>(*parts.repository, *parts.preferences, location);
    co_await parts.root->load();
    co_await initPushNotifications(*parts.repository);
    co_return parts.root->show() ? parts.root->window() : nullptr;
}
