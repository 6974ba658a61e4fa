#include "router.h"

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
}

void Router::go(const QString& location, const QVariant& extra)
{
    m_stack = resolveLocation(location, plain(extra));
    Q_EMIT reset(entries());
    Q_EMIT stackChanged();
}

void Router::push(const QString& location, const QVariant& extra)
{
    const RouteEntry top = resolveLocation(location, plain(extra)).constLast();
    m_stack.append(top);
    Q_EMIT pushed(QVariant::fromValue(top));
    Q_EMIT stackChanged();
}

void Router::replace(const QString& location, const QVariant& extra)
{
    const RouteEntry top = resolveLocation(location, plain(extra)).constLast();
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
