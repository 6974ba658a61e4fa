#pragma once

// The long-lived objects that views reach as QML singletons. The entry creates them in
// its start-up order and hands them over with provide(); a view that reaches one that
// was not provided gets a QML error naming it, instead of a second, unconnected instance.

#include "main/messenger.h"
#include "main/questions.h"
#include "models/errors.h"
#include "router/router.h"
#include "state/app_state.h"
#include "state/profile_controller.h"
#include "state/theme_controller.h"
#include "ui/theme/theme.h"

#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

template <typename T>
struct Provided {
    inline static QPointer<T> instance;
};

// The object given for T, with C++ ownership, or a QML error with `message`.
template <typename T>
T* provided(QJSEngine* engine, const char* message)
{
    T* object = Provided<T>::instance;
    if (!object) {
        engine->throwError(QJSValue::GenericError, QString::fromUtf8(message));
        return nullptr;
    }
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

// The store, for a screen's controller made from QML: a set-up error without one.
inline AppState* requiredAppState()
{
    AppState* state = Provided<AppState>::instance;
    if (!state) {
        throw InvalidStateError(QStringLiteral("appStateProvider må overstyres"));
    }
    return state;
}

template <typename T>
void provide(T* object)
{
    Provided<T>::instance = object;
}

struct AppStateProvider {
    Q_GADGET
    QML_FOREIGN(AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_SINGLETON
public:
    static AppState* create(QQmlEngine*, QJSEngine* engine)
    {
        return provided<AppState>(engine, "appStateProvider må overstyres");
    }
};

struct ThemeControllerProvider {
    Q_GADGET
    QML_FOREIGN(ThemeController)
    QML_NAMED_ELEMENT(ThemeController)
    QML_SINGLETON
public:
    static ThemeController* create(QQmlEngine*, QJSEngine* engine)
    {
        return provided<ThemeController>(engine, "themeControllerProvider må overstyres");
    }
};

struct ProfileControllerProvider {
    Q_GADGET
    QML_FOREIGN(ProfileController)
    QML_NAMED_ELEMENT(ProfileController)
    QML_SINGLETON
public:
    static ProfileController* create(QQmlEngine*, QJSEngine* engine)
    {
        return provided<ProfileController>(engine, "profileControllerProvider må overstyres");
    }
};

struct ThemeProvider {
    Q_GADGET
    QML_FOREIGN(Theme)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    static Theme* create(QQmlEngine*, QJSEngine* engine) { return provided<Theme>(engine, "Theme er ikke opprettet"); }
};

struct MessengerProvider {
    Q_GADGET
    QML_FOREIGN(Messenger)
    QML_NAMED_ELEMENT(Messenger)
    QML_SINGLETON
public:
    static Messenger* create(QQmlEngine*, QJSEngine* engine)
    {
        return provided<Messenger>(engine, "Messenger er ikke opprettet");
    }
};

struct QuestionsProvider {
    Q_GADGET
    QML_FOREIGN(Questions)
    QML_NAMED_ELEMENT(Questions)
    QML_SINGLETON
public:
    static Questions* create(QQmlEngine*, QJSEngine* engine)
    {
        return provided<Questions>(engine, "Questions er ikke opprettet");
    }
};

struct RouterProvider {
    Q_GADGET
    QML_FOREIGN(Router)
    QML_NAMED_ELEMENT(Router)
    QML_SINGLETON
public:
    static Router* create(QQmlEngine*, QJSEngine* engine) { return provided<Router>(engine, "Router er ikke opprettet"); }
};
