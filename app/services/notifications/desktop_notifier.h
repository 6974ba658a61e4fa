#pragma once

#include "notice_plan.h"

#include <QObject>

#include <memory>

// Shows notices on the desktop and reports clicks on them. The system's own kind is made by
// makeSystemNotifier(); tests give their own.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void show(const DesktopNotice& notice) = 0;

Q_SIGNALS:
    // The user clicked a notice; `location` is the one it was shown with.
    void activated(const QString& location);
};

// The freedesktop notification service on Linux, the notification area on Windows; none
// where the system has neither.
[[nodiscard]] std::unique_ptr<DesktopNotifier> makeSystemNotifier(QObject* parent = nullptr);
