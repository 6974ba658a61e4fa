#include "router.h"

#include <QJSValue>
#include <QTimer>

#include <algorithm>

namespace {

// A view hands over a JavaScript value (an array, say) wrapped as it is; the route table
// reads plain variants.
QVariant plain(const QVariant& extra)
{
    return extra.metaType() == QMetaType::fromType<QJSValue>() ? extra.value<QJSValue>().toVariant() : extra;
}

} // namespace

Router::Router(const QString& initialLocation, QObject* parent)
    : QObject(parent)
    , m_stack(resolveLocation(initialLocation))
{
    for (qsizetype i = 0; i < m_stack.size(); ++i) {
        m_keys.append(m_nextKey++);
    }
}

void Router::go(const QString& location, const QVariant& extra)
{
    if (refusesToLeave(0, "go")) {
        return;
    }
    m_stack = resolveLocation(location, plain(extra));
    m_keys.clear();
    for (qsizetype i = 0; i < m_stack.size(); ++i) {
        m_keys.append(m_nextKey++);
    }
    Q_EMIT reset(entries());
    Q_EMIT stackChanged();
    wakeClosed();
}

void Router::push(const QString& location, const QVariant& extra)
{
    const RouteEntry top = resolveLocation(location, plain(extra)).constLast();
    m_stack.append(top);
    m_keys.append(m_nextKey++);
    Q_EMIT pushed(QVariant::fromValue(top));
    Q_EMIT stackChanged();
    wakeClosed();
}

void Router::replace(const QString& location, const QVariant& extra)
{
    if (refusesToLeave(m_stack.size() - 1, "replace")) {
        return;
    }
    const RouteEntry top = resolveLocation(location, plain(extra)).constLast();
    m_stack.last() = top;
    m_keys.last() = m_nextKey++;
    Q_EMIT replacedTop(QVariant::fromValue(top));
    Q_EMIT stackChanged();
    wakeClosed();
}

void Router::pop()
{
    if (m_stack.size() <= 1 || refusesToLeave(m_stack.size() - 1, "pop")) {
        return;
    }
    m_stack.removeLast();
    m_keys.removeLast();
    Q_EMIT popped();
    Q_EMIT stackChanged();
    wakeClosed();
}

QCoro::Task<> Router::pushAndAwaitClose(QString location, QVariant extra)
{
    push(location, extra);
    const quint64 key = m_keys.last();
    struct Closed {
        Router* router;
        quint64 key;
        [[nodiscard]] bool await_ready() const { return !router->m_keys.contains(key); }
        void await_suspend(std::coroutine_handle<> waiter) { router->m_closeWaiters.append({key, waiter}); }
        void await_resume() const {}
    };
    co_await Closed{this, key};
}

void Router::wakeClosed()
{
    QList<std::coroutine_handle<>> closed;
    m_closeWaiters.removeIf([&](const auto& waiter) {
        if (m_keys.contains(waiter.first)) {
            return false;
        }
        closed.append(waiter.second);
        return true;
    });
    // Not from inside the navigation that closed the screen: the flow may navigate itself.
    for (auto waiter : closed) {
        QTimer::singleShot(0, this, [waiter] { waiter.resume(); });
    }
}

QVariantList Router::entries() const
{
    QVariantList list;
    for (const auto& entry : m_stack) {
        list.append(QVariant::fromValue(entry));
    }
    return list;
}

bool Router::refusesToLeave(qsizetype from, const char* what) const
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_keys.size(); ++i) {
        if (m_held.contains(m_keys[i])) {
            qCInfo(lcRouter) << what << "refused:" << m_stack[i].screenName() << "is doing work that must finish";
            return true;
        }
    }
    return false;
}

ScreenHold Router::holdTop()
{
    const quint64 key = m_keys.last();
    m_held.append(key);
    if (m_held.size() == 1) {
        Q_EMIT heldChanged();
    }
    return ScreenHold(this, key);
}

void Router::release(quint64 key)
{
    if (m_held.removeOne(key) && m_held.isEmpty()) {
        Q_EMIT heldChanged();
    }
}

void Router::releaseAndLeave(ScreenHold& hold)
{
    if (hold.m_router != this) {
        return;
    }
    const quint64 key = hold.m_key;
    hold.release();
    if (m_keys.last() == key) {
        pop();
    }
}

ScreenHold::ScreenHold(Router* router, quint64 key)
    : m_router(router)
    , m_key(key)
{
}

ScreenHold::ScreenHold(ScreenHold&& other) noexcept
    : m_router(std::exchange(other.m_router, nullptr))
    , m_key(other.m_key)
{
}

ScreenHold& ScreenHold::operator=(ScreenHold&& other) noexcept
{
    if (this != &other) {
        release();
        m_router = std::exchange(other.m_router, nullptr);
        m_key = other.m_key;
    }
    return *this;
}

ScreenHold::~ScreenHold()
{
    release();
}

void ScreenHold::release()
{
    if (auto* router = std::exchange(m_router, nullptr).data()) {
        router->release(m_key);
    }
}

bool ScreenHold::held() const
{
    return !m_router.isNull();
}
