#include "page_keys.h"

#include <QMetaMethod>
#include <QQuickItem>

PageKeysAttached::PageKeysAttached(QObject* attachee)
    : QObject(attachee)
    , m_attachee(attachee)
{
    resolve();
}

void PageKeysAttached::resolve()
{
    for (const auto& connection : std::as_const(m_watching)) {
        disconnect(connection);
    }
    m_watching.clear();
    m_screen.clear();
    m_stackView.clear();

    // The nearest item: the object itself, or the item it was declared in (a shortcut, a
    // popup).
    QObject* object = m_attachee;
    while (object && !qobject_cast<QQuickItem*>(object)) {
        object = object->parent();
    }
    // Up to the child of a StackView; every step is watched, since a page is put into its
    // StackView (and a pane into its page) after its parts were made.
    for (auto* item = qobject_cast<QQuickItem*>(object); item; item = item->parentItem()) {
        m_watching.append(connect(item, &QQuickItem::parentChanged, this, &PageKeysAttached::resolve));
        QQuickItem* parent = item->parentItem();
        if (parent && parent->inherits("QQuickStackView")) {
            m_screen = item;
            m_stackView = parent;
            const QMetaObject* view = parent->metaObject();
            const QMetaMethod currentItemChanged = view->property(view->indexOfProperty("currentItem")).notifySignal();
            const QMetaMethod onChange = metaObject()->method(metaObject()->indexOfSlot("update()"));
            m_watching.append(connect(parent, currentItemChanged, this, onChange));
            break;
        }
    }
    update();
}

void PageKeysAttached::update()
{
    bool active = true;
    if (m_stackView) {
        active = m_screen && m_stackView->property("currentItem").value<QQuickItem*>() == m_screen;
    }
    if (active != m_active) {
        m_active = active;
        Q_EMIT activeChanged();
    }
}
