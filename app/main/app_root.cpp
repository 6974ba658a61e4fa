#include "app_root.h"

#include "main/providers.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QTranslator>
#include <QWindow>

Q_LOGGING_CATEGORY(lcRoot, "pictally.app")

AppRoot::AppRoot(Repository& repository, QSettings& preferences, const QString& initialLocation,
                 const QString& thumbnailFolder)
    : m_themeController(&preferences)
    , m_profileController(&preferences)
    , m_appState(repository)
    , m_theme(m_themeController)
    , m_router(initialLocation)
    , m_thumbnails(m_appState, thumbnailFolder.isEmpty() ? ThumbnailCache::defaultFolder() : thumbnailFolder)
{
    // What was open belonged to the session that ended: the app starts over at home, and
    // says once why; an account with an address can sign in again with a code.
    QObject::connect(&m_appState, &AppState::sessionEnded, &m_messenger, [this](const QString& email) {
        m_router.go(QStringLiteral("/"));
        const QString text = QStringLiteral("Du ble logget ut fordi tjenesten ikke lenger kjente igjen økten");
        if (email.isEmpty()) {
            m_messenger.show(text, 8000);
            return;
        }
        m_messenger.showWithAction(
            text, QStringLiteral("Logg inn"), [this, email] { m_router.push(QStringLiteral("/konto?kode=1"), email); },
            8000, true);
    });
}

AppRoot::~AppRoot()
{
    // The engine goes first: its views still hold the objects below.
    m_rootCompilation.reset();
    m_engine.reset();
}

QCoro::Task<> AppRoot::load()
{
    m_themeController.load();
    m_profileController.load();
    co_await m_appState.start();
    m_appState.followLiveChanges();
}

namespace {

const QUrl& rootViewUrl()
{
    static const QUrl url(QStringLiteral("qrc:/qt/qml/Pictally/main/PictallyApp.qml"));
    return url;
}

} // namespace

void AppRoot::prepare()
{
    if (m_engine) {
        return;
    }
    useNorwegian();
    provide(&m_appState);
    provide(&m_themeController);
    provide(&m_profileController);
    provide(&m_theme);
    provide(&m_messenger);
    provide(&m_questions);
    provide(&m_router);

    // Material is the base style; the app's colour roles go on top of it. The style is
    // fixed once per process, before the first view is loaded.
    if (QQuickStyle::name() != u"Material") {
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }
    m_engine = std::make_unique<QQmlApplicationEngine>();
    addModuleImportPath(*m_engine);
    m_engine->addImageProvider(QStringLiteral("thumbs"), new ThumbnailImageProvider(&m_thumbnails));
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, m_engine.get(), [](const QList<QQmlError>& warnings) {
        for (const auto& warning : warnings) {
            qCWarning(lcRoot).noquote() << warning.toString();
        }
    });
    m_rootCompilation = std::make_unique<QQmlComponent>(m_engine.get(), rootViewUrl(), QQmlComponent::Asynchronous);
}

bool AppRoot::show()
{
    prepare();
    // Finishes the compilation here if the loader thread has not yet.
    m_engine->load(rootViewUrl());
    m_rootCompilation.reset();
    if (m_engine->rootObjects().isEmpty()) {
        qCCritical(lcRoot) << "the root view could not be created";
        return false;
    }
    return true;
}

QWindow* AppRoot::window() const
{
    return m_engine && !m_engine->rootObjects().isEmpty() ? qobject_cast<QWindow*>(m_engine->rootObjects().constFirst())
                                                          : nullptr;
}

void addModuleImportPath(QQmlEngine& engine)
{
    // Qt 6.5 and later look here by default; 6.4 needs to be told, or only the C++ types
    // of the module are found and its QML files are not.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

void loadBundledFonts()
{
    static const char* const fonts[] = {"Roboto-Regular.ttf", "Roboto-Medium.ttf", "Roboto-Bold.ttf",
                                        "Roboto-Black.ttf", "MaterialIcons-Regular.ttf"};
    for (const char* font : fonts) {
        const QString path = QStringLiteral(":/qt/qml/Pictally/ui/theme/fonts/") + QString::fromLatin1(font);
        if (QFontDatabase::addApplicationFont(path) < 0) {
            qCWarning(lcRoot) << "bundled font missing:" << path;
        }
    }
    QFont roboto(QStringLiteral("Roboto"));
    roboto.setPixelSize(14);
    QGuiApplication::setFont(roboto);
}

void useNorwegian()
{
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    QLocale::setDefault(QLocale(QStringLiteral("nb")));
    // Owned by the application, so it stays installed for the whole run.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral(":/i18n/qt_nb.qm"))) {
        QCoreApplication::installTranslator(translator);
    } else {
        qCWarning(lcRoot) << "the Bokmål texts of Qt's dialogs are missing";
        delete translator;
    }
}
