#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// Whether the object it is attached to belongs to the screen in front: `PageKeys.active`.
// A screen is a page of a StackView (the root's navigation stack); everything inside it,
// a pane it shows of another screen included, belongs to it. Outside any StackView (a
// screen loaded on its own) an object counts as in front.
//
// PageShortcut, the only kind of shortcut a screen declares, is enabled through this, so
// the screens underneath in the stack never claim a key of the screen in front: with two
// enabled shortcuts on one key Qt fires neither.
class PageKeysAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    explicit PageKeysAttached(QObject* attachee);

    [[nodiscard]] bool active() const { return m_active; }

Q_SIGNALS:
    void activeChanged();

private Q_SLOTS:
    // Finds the screen and its StackView again (the object or an item above it moved).
    void resolve();
    void update();

private:
    QObject* m_attachee;
    QPointer<QQuickItem> m_screen;
    QPointer<QQuickItem> m_stackView;
    QList<QMetaObject::Connection> m_watching;
    bool m_active = true;
};

class PageKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Only its attached property is used")
    QML_ATTACHED(PageKeysAttached)

public:
    static PageKeysAttached* qmlAttachedProperties(QObject* object) { return new PageKeysAttached(object); }
};
