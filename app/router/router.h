#pragma once

#include "route_table.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <coroutine>
#include <utility>

// The navigation stack of the interface. Screens navigate by location; the root view
// mirrors the stack into its StackView through the signals. Starts at "/".
class Router : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int depth READ depth NOTIFY stackChanged)

public:
    explicit Router(const QString& initialLocation = QStringLiteral("/"), QObject* parent = nullptr);

    // Replaces the whole stack with the screens of the location.
    Q_INVOKABLE void go(const QString& location, const QVariant& extra = {});
    // Puts the location's screen on top; the back arrow returns.
    Q_INVOKABLE void push(const QString& location, const QVariant& extra = {});
    // Swaps the top screen for the location's screen.
    Q_INVOKABLE void replace(const QString& location, const QVariant& extra = {});
    // Leaves the top screen; the last screen is never popped.
    Q_INVOKABLE void pop();
    // Pushes the location's screen and completes once that screen has left the stack (popped,
    // replaced, or dropped by go), for flows that continue after a screen they opened.
    QCoro::Task<> pushAndAwaitClose(QString location, QVariant extra = {});

    [[nodiscard]] const QList<RouteEntry>& stack() const { return m_stack; }
    [[nodiscard]] int depth() const { return int(m_stack.size()); }
    // The stack as QML sees it, bottom first.
    Q_INVOKABLE [[nodiscard]] QVariantList entries() const;

Q_SIGNALS:
    void stackChanged();
    // The whole stack was replaced (go).
    void reset(const QVariantList& entries);
    void pushed(const QVariant& entry);
    void replacedTop(const QVariant& entry);
    void popped();

private:
    // Resumes, on the next turn of the event loop, the waiters whose screen has left.
    void wakeClosed();

    QList<RouteEntry> m_stack;
    // One key per entry of m_stack, unique over the router's life, so a screen can be told
    // from a later one at the same place that shows the same location.
    QList<quint64> m_keys;
    quint64 m_nextKey = 0;
    // Flows waiting for the screen of a key to leave.
    QList<std::pair<quint64, std::coroutine_handle<>>> m_closeWaiters;
};
