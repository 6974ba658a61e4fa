#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The app-wide snack-bar host. Controllers ask it to show a message; the root view shows
// it at the bottom of the window. A message asked for after its screen was left is the
// controller's to drop (it checks that it is still shown); app-wide messages come here
// from anywhere and always show.
class Messenger : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    static constexpr int defaultDurationMs = 4000;

    using QObject::QObject;

    // Shows `text` for `durationMs`, replacing any message on screen.
    Q_INVOKABLE void show(const QString& text, int durationMs = defaultDurationMs);

Q_SIGNALS:
    void messageRequested(const QString& text, int durationMs);
};
