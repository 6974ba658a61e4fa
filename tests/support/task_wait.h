#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <exception>
#include <optional>
#include <stdexcept>

// Runs a task to its end on the event loop and gives back its value, or rethrows what it
// threw. (QCoro::waitFor does not come back from a task that throws.)
namespace testsupport {

namespace detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error, bool* done)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr* error, bool* done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

inline void spin(const bool& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (!done) {
        throw std::logic_error("the task did not finish in time");
    }
}

} // namespace detail

template <typename T>
T wait(QCoro::Task<T> task, int timeoutMs = 30000)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [[maybe_unused]] auto runner = detail::capture<T>(std::move(task), &value, &error, &done);
    detail::spin(done, timeoutMs);
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

inline void wait(QCoro::Task<> task, int timeoutMs = 30000)
{
    std::exception_ptr error;
    bool done = false;
    [[maybe_unused]] auto runner = detail::captureVoid(std::move(task), &error, &done);
    detail::spin(done, timeoutMs);
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace testsupport
