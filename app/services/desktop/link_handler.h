#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class AppState;
class Messenger;
class Router;

// Acts on a link of the app's scheme that reaches the running app: a sign-in callback
// completes the session and loads the signed-in user's snapshot; a join or invitation link
// opens its screen on top of the current one. Anything else is ignored: the link came from
// outside the app.
class LinkHandler {
public:
    // Completes the backend session from a sign-in callback link; may fail.
    using CompleteSession = std::function<QCoro::Task<>(QUrl link)>;

    LinkHandler(QString scheme, CompleteSession completeSession, AppState& state, Router& router,
                Messenger& messenger);

    QCoro::Task<> open(QUrl link);

private:
    QString m_scheme;
    CompleteSession m_completeSession;
    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    QPointer<Messenger> m_messenger;
};
