#include "desktop_notifications.h"

#include "desktop_notifier.h"
#include "router/router.h"
#include "state/app_state.h"
#include "state/profile_controller.h"

#include <QWindow>

DesktopNotifications::DesktopNotifications(AppState& state, Router& router, ProfileController& profile,
                                           DesktopNotifier& notifier, WindowSource window, QObject* parent)
    : QObject(parent)
    , m_router(&router)
    , m_profile(&profile)
    , m_notifier(&notifier)
    , m_window(std::move(window))
{
    connect(&state, &AppState::liveEvents, this, &DesktopNotifications::onEvents);
    connect(&notifier, &DesktopNotifier::activated, this, &DesktopNotifications::open);
}

NoticeContext DesktopNotifications::context() const
{
    NoticeContext context;
    context.enabled = m_profile && m_profile->desktopNotifications();
    const QWindow* window = m_window ? m_window() : nullptr;
    context.windowActive = window && window->isVisible() && window->isActive()
                           && !(window->windowStates() & Qt::WindowMinimized);
    if (m_router && !m_router->stack().isEmpty()) {
        const RouteEntry& front = m_router->stack().constLast();
        context.frontGroupId = front.params.value(u"gid"_qs).toString();
        context.frontRequestId = front.params.value(u"rid"_qs).toString();
    }
    return context;
}

void DesktopNotifications::onEvents(const QList<LiveEvent>& events)
{
    if (!m_notifier) {
        return;
    }
    for (const DesktopNotice& notice : planNotices(events, context())) {
        m_notifier->show(notice);
    }
}

void DesktopNotifications::open(const QString& location)
{
    if (QWindow* window = m_window ? m_window() : nullptr) {
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->requestActivate();
    }
    if (!m_router) {
        return;
    }
    if (location == u"/") {
        m_router->go(location);
    } else if (m_router->stack().isEmpty() || m_router->stack().constLast().location != location) {
        m_router->push(location);
    }
}
