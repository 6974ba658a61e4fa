#include "launch.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLaunch, "pictally.app")

namespace {

QCoro::Task<> runToEnd(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qCWarning(lcLaunch) << "uncaught failure in a task:" << error.what();
    } catch (...) {
        qCWarning(lcLaunch) << "uncaught failure in a task";
    }
}

} // namespace

void launch(QCoro::Task<> task)
{
    runToEnd(std::move(task));
}
