#pragma once

#include "main/messenger.h"
#include "main/questions.h"
#include "router/router.h"
#include "state/app_state.h"
#include "state/profile_controller.h"
#include "state/theme_controller.h"
#include "ui/shared/thumbnail_cache.h"
#include "ui/theme/theme.h"

#include <QCoro/QCoroTask>
#include <QQmlApplicationEngine>

#include <memory>

class QQmlComponent;
class QSettings;
class QWindow;
class Repository;

// The long-lived objects of the interface and the engine that shows them, composed in
// start-up order: preferences, then the state store's first load, then the root view.
// The entry owns one for the life of the process; tests and the screenshot tool build
// their own over a fake repository.
class AppRoot {
public:
    // `repository` and `preferences` are not owned and must outlive the root.
    // `thumbnailFolder` holds the disk cache of gallery tiles (the user's cache folder when
    // empty).
    AppRoot(Repository& repository, QSettings& preferences, const QString& initialLocation = QStringLiteral("/"),
            const QString& thumbnailFolder = {});
    ~AppRoot();

    // Loads both preference controllers, then awaits the state store's start: its kept
    // snapshot, or else its first load (which never fails; a failure is kept for the home
    // screen's retry view).
    QCoro::Task<> load();
    // Publishes the long-lived objects to QML and starts compiling the root view on the QML
    // loader thread, so that the compilation runs beside the first load. Idempotent; show()
    // does it itself when it was not called before.
    void prepare();
    // Creates the root window, still hidden; the program places and shows it. False when
    // the root could not be created.
    bool show();

    [[nodiscard]] ThemeController& themeController() { return m_themeController; }
    [[nodiscard]] ProfileController& profileController() { return m_profileController; }
    [[nodiscard]] AppState& appState() { return m_appState; }
    [[nodiscard]] Theme& theme() { return m_theme; }
    [[nodiscard]] Messenger& messenger() { return m_messenger; }
    [[nodiscard]] Questions& questions() { return m_questions; }
    [[nodiscard]] Router& router() { return m_router; }
    [[nodiscard]] ThumbnailCache& thumbnails() { return m_thumbnails; }
    [[nodiscard]] QQmlApplicationEngine& engine() { return *m_engine; }
    // The root window once created.
    [[nodiscard]] QWindow* window() const;

private:
    ThemeController m_themeController;
    ProfileController m_profileController;
    AppState m_appState;
    Theme m_theme;
    Messenger m_messenger;
    Questions m_questions;
    Router m_router;
    ThumbnailCache m_thumbnails;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Holds the root's compilation on the loader thread until show() creates the root.
    std::unique_ptr<QQmlComponent> m_rootCompilation;
};

// Lets `engine` find the QML files of the app's module in the resources.
void addModuleImportPath(QQmlEngine& engine);

// Adds the bundled Roboto and Material Icons fonts and makes Roboto the app's font.
void loadBundledFonts();

// Makes the app Norwegian whatever the system's language: "nb" as the default locale (dates,
// numbers, Qt.locale() in views) and the Bokmål texts of Qt's own buttons and dialogs.
// Idempotent; must run before the first view loads, which show() does for itself.
void useNorwegian();
