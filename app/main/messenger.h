#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The app-wide snack-bar host. Controllers ask it to show a message; the root view shows
// it at the bottom of the window. A message asked for after its screen was left is the
// controller's to drop (it checks that it is still shown); app-wide messages come here
// from anywhere and always show.
class Messenger : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // The band at the bottom of the window that the message on screen covers (0 when none
    // shows), set by the view, so that a page keeps its floating button above the message.
    Q_PROPERTY(qreal coveredHeight READ coveredHeight WRITE setCoveredHeight NOTIFY coveredHeightChanged)

public:
    static constexpr int defaultDurationMs = 4000;

    using QObject::QObject;

    // Shows `text` for `durationMs`, replacing any message on screen.
    Q_INVOKABLE void show(const QString& text, int durationMs = defaultDurationMs);
    // Shows `text` with a button `actionLabel` that runs `action` and closes the message. A
    // persistent message stays until its action is used or it is dismissed; the next message
    // replaces it (and its action) either way.
    void showWithAction(const QString& text, const QString& actionLabel, std::function<void()> action,
                        int durationMs = defaultDurationMs, bool persist = false);

    // The view's side: the action button of the message on screen was pressed.
    Q_INVOKABLE void triggerAction();

    [[nodiscard]] qreal coveredHeight() const { return m_coveredHeight; }
    void setCoveredHeight(qreal height);

Q_SIGNALS:
    void messageRequested(const QString& text, int durationMs);
    // A message with an action button; `persist` keeps it on screen past `durationMs`.
    void actionMessageRequested(const QString& text, const QString& actionLabel, int durationMs, bool persist);
    void coveredHeightChanged();

private:
    std::function<void()> m_action;
    qreal m_coveredHeight = 0;
};
