#include "messenger.h"

void Messenger::show(const QString& text, int durationMs)
{
    m_action = nullptr;
    Q_EMIT messageRequested(text, durationMs);
}

void Messenger::showWithAction(const QString& text, const QString& actionLabel, std::function<void()> action,
                               int durationMs, bool persist)
{
    m_action = std::move(action);
    Q_EMIT actionMessageRequested(text, actionLabel, durationMs, persist);
}

void Messenger::triggerAction()
{
    // Taken out first: the action may show the next message.
    auto action = std::exchange(m_action, nullptr);
    if (action) {
        action();
    }
}

void Messenger::setCoveredHeight(qreal height)
{
    if (!qFuzzyCompare(height + 1, m_coveredHeight + 1)) {
        m_coveredHeight = height;
        Q_EMIT coveredHeightChanged();
    }
}
