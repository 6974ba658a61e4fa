#include "router.h"

Router::Router(const QString& initialLocation, QObject* parent)
    : QObject(parent)
    , m_stack(resolveLocation(initialLocation))
{
}

void Router::go(const QString& location, const QVariant& extra)
{
    m_stack = resolveLocation(location, extra);
    Q_EMIT reset(entries());
    Q_EMIT stackChanged();
}

void Router::push(const QString& location, const QVariant& extra)
{
    const RouteEntry top = resolveLocation(location, extra).constLast();
    m_stack.append(top);
    Q_EMIT pushed(QVariant::fromValue(top));
    Q_EMIT stackChanged();
}

void Router::replace(const QString& location, const QVariant& extra)
{
    const RouteEntry top = resolveLocation(location, extra).constLast();
    m_stack.last() = top;
    Q_EMIT replacedTop(QVariant::fromValue(top));
    Q_EMIT stackChanged();
}

void Router::pop()
{
    if (m_stack.size() <= 1) {
        return;
    }
    m_stack.removeLast();
    Q_EMIT popped();
    Q_EMIT stackChanged();
}

QVariantList Router::entries() const
{
    QVariantList list;
    for (const auto& entry : m_stack) {
        list.append(QVariant::fromValue(entry));
    }
    return list;
}
