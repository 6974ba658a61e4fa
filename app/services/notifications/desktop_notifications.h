#pragma once

#include "notice_plan.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AppState;
class DesktopNotifier;
class ProfileController;
class QWindow;
class Router;

// Turns what other members did into desktop notices, and a click on one into its screen in
// the running window. Listens to the store's batches of live events; asks the profile whether
// notices are on and the router which screen is in front. Owned by the entry (or a test), and
// outlived by everything it is given.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    using WindowSource = std::function<QWindow*()>;

    DesktopNotifications(AppState& state, Router& router, ProfileController& profile, DesktopNotifier& notifier,
                         WindowSource window, QObject* parent = nullptr);

    // The decision's inputs as they are now.
    [[nodiscard]] NoticeContext context() const;

private:
    void onEvents(const QList<LiveEvent>& events);
    void open(const QString& location);

    QPointer<Router> m_router;
    QPointer<ProfileController> m_profile;
    QPointer<DesktopNotifier> m_notifier;
    WindowSource m_window;
};
