#pragma once

#include "route_table.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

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
    QList<RouteEntry> m_stack;
};
