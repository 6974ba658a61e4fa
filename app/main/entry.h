#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>

class QWindow;

// The app's entry: everything from the backend client to the root window, in start-up
// order, each step awaited before the next. Owned by the program for its whole run.
class Entry {
public:
    // `profile` names the session and preferences to use; empty for the default ones.
    explicit Entry(QString profile = {});
    ~Entry();

    // Starts the app with the program's arguments (without the program name); gives the
    // root window, created but hidden, or null when the interface could not be created.
    QCoro::Task<QWindow*> start(QStringList arguments);

    // Links that reach the running app (from a later start): a sign-in callback completes
    // the session and reloads, a join or invitation link opens its screen, and the window
    // comes to the front. Links that come before the window exists wait for it.
    void openLinks(const QStringList& links);

private:
    void bringToFront();

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
