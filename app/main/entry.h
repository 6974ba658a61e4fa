#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>

class QWindow;

// The app's entry: everything from the backend client to the root window, in start-up
// order, each step awaited before the next. Owned by the program for its whole run.
class Entry {
public:
    Entry();
    ~Entry();

    // Starts the app with the program's arguments (without the program name); gives the
    // root window, created but hidden, or null when the interface could not be created.
    QCoro::Task<QWindow*> start(QStringList arguments);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
