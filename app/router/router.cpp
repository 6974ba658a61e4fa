#include "router.h"

#include <QTimer>
#include <QJSValue>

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
    const RouteEntry top = resolveLocation(location, plain(extra)).constLast();
    m_stack.last() = top;
    m_keys.last() = m_nextKey++;
    Q_EMIT replacedTop(QVariant::fromValue(top));
    Q_EMIT stackChanged();
    wakeClosed();
}

void Router::pop()
{
    if (m_stack.size() <= 1) {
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
