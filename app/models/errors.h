#pragma once

#include <QString>

#include <stdexcept>

// Failures that the app's own code raises. Backend failures come from the backend client.

// A record asked for by id is not in the current snapshot.
class NotFoundError : public std::runtime_error {
public:
    explicit NotFoundError(const QString& what)
        : std::runtime_error(what.toStdString())
    {
    }
};

// Something was used before it was ready (the snapshot before the first load, say).
class InvalidStateError : public std::logic_error {
public:
    explicit InvalidStateError(const QString& what)
        : std::logic_error(what.toStdString())
    {
    }
};

// The server no longer knows the session this device signed in with (it was reset or
// restored, or the account was deleted from another computer) and refused to renew it: the
// session has been forgotten here, and nothing asked with it can work any more.
class SessionEndedError : public std::runtime_error {
public:
    explicit SessionEndedError(const QString& what)
        : std::runtime_error(what.toStdString())
    {
    }
};

// The backend accepted a change but applied it to no row: its access rules do not let the user
// change that row (a request someone else created, say), or the row is already gone. Nothing
// was changed.
class RefusedError : public std::runtime_error {
public:
    explicit RefusedError(const QString& what)
        : std::runtime_error(what.toStdString())
    {
    }
};
