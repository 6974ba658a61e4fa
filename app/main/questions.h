#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The app-wide question dialog: C++ that must ask the user before it goes on (a sign-in link
// that would switch accounts) awaits ask(); the root view shows the dialog on
// questionRequested and answers with answer(). One question at a time; a second waits for
// the first. Created by the root, which owns it for the life of the interface.
class Questions : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

    // Shows the question and gives the answer: yes for the confirm button, no for "Avbryt"
    // or a dismissed dialog. No at once when no view shows questions, or when the questions
    // go away before the answer.
    QCoro::Task<bool> ask(QString title, QString body, QString confirmLabel, bool destructive = false);

    // The view's side: the dialog was answered (or dismissed: no).
    Q_INVOKABLE void answer(bool yes);

    // Whether a question waits for its answer.
    [[nodiscard]] bool asking() const { return m_asking; }

Q_SIGNALS:
    // The view shows the dialog; texts are plain text (they may name addresses).
    void questionRequested(const QString& title, const QString& body, const QString& confirmLabel, bool destructive);
    // A question was answered (internal).
    void answered();

private:
    bool m_asking = false;
    std::optional<bool> m_answer;
};
