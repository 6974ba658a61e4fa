#pragma once

#include "route_table.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <coroutine>
#include <utility>

class Router;

// Keeps the screen that was on top when it was taken in its place while work that must
// finish runs there (an upload): the router refuses to leave that screen until the hold
// is released or destroyed. Movable, not copyable.
class ScreenHold {
public:
    ScreenHold() = default;
    ScreenHold(ScreenHold&& other) noexcept;
    ScreenHold& operator=(ScreenHold&& other) noexcept;
    ScreenHold(const ScreenHold&) = delete;
    ScreenHold& operator=(const ScreenHold&) = delete;
    ~ScreenHold();

    void release();
    [[nodiscard]] bool held() const;

private:
    friend class Router;
    ScreenHold(Router* router, quint64 key);

    QPointer<Router> m_router;
    quint64 m_key = 0;
};

// The navigation stack of the interface. Screens navigate by location; the root view
// mirrors the stack into its StackView through the signals. Starts at "/".
class Router : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int depth READ depth NOTIFY stackChanged)
    // A screen in the stack is doing work that must finish; leaving it is refused meanwhile.
    Q_PROPERTY(bool held READ held NOTIFY heldChanged)

public:
    explicit Router(const QString& initialLocation = QStringLiteral("/"), QObject* parent = nullptr);

    // Replaces the whole stack with the screens of the location. Refused while a screen in
    // the stack is held.
    Q_INVOKABLE void go(const QString& location, const QVariant& extra = {});
    // Puts the location's screen on top; the back arrow returns.
    Q_INVOKABLE void push(const QString& location, const QVariant& extra = {});
    // Swaps the top screen for the location's screen. Refused while the top screen is held.
    Q_INVOKABLE void replace(const QString& location, const QVariant& extra = {});
    // Leaves the top screen; the last screen is never popped, nor a held one.
    Q_INVOKABLE void pop();

    // Holds the screen on top in its place until the hold goes (see ScreenHold). Screens
    // may still open above it.
    [[nodiscard]] ScreenHold holdTop();
    // Releases `hold` and leaves its screen when that screen is the one on top; a screen
    // opened above it meanwhile stays, and so does the held screen under it.
    void releaseAndLeave(ScreenHold& hold);
    [[nodiscard]] bool held() const { return !m_held.isEmpty(); }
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
    void heldChanged();

private:
    friend class ScreenHold;
    void release(quint64 key);
    // Whether leaving the screens from position `from` up is refused (logged when it is).
    [[nodiscard]] bool refusesToLeave(qsizetype from, const char* what) const;

    // Resumes, on the next turn of the event loop, the waiters whose screen has left.
    void wakeClosed();

    QList<RouteEntry> m_stack;
    // One key per entry of m_stack, unique over the router's life, so a screen can be told
    // from a later one at the same place that shows the same location.
    QList<quint64> m_keys;
    quint64 m_nextKey = 0;
    // Flows waiting for the screen of a key to leave.
    QList<std::pair<quint64, std::coroutine_handle<>>> m_closeWaiters;
    // Keys of the held screens, one entry per hold.
    QList<quint64> m_held;
};
