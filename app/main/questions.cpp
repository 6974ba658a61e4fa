#include "questions.h"

#include <QCoro/QCoroSignal>
#include <QMetaMethod>
#include <QPointer>

QCoro::Task<bool> Questions::ask(QString title, QString body, QString confirmLabel, bool destructive)
{
    QPointer<Questions> self(this);
    while (self && m_asking) {
        co_await qCoro(this, &Questions::answered);
    }
    if (!self || !isSignalConnected(QMetaMethod::fromSignal(&Questions::questionRequested))) {
        co_return false;
    }
    m_asking = true;
    m_answer.reset();
    Q_EMIT questionRequested(title, body, confirmLabel, destructive);
    // A view may answer before the signal returns (a test does); the answer is kept.
    if (self && m_asking) {
        co_await qCoro(this, &Questions::answered);
    }
    if (!self) {
        co_return false;
    }
    co_return std::exchange(m_answer, std::nullopt).value_or(false);
}

void Questions::answer(bool yes)
{
    if (!m_asking) {
        return;
    }
    m_asking = false;
    m_answer = yes;
    Q_EMIT answered();
}
