#pragma once

#include <QCoro/QCoroTask>

// Starts a task that a view asked for and lets it run to its end on the event loop
// without anyone waiting for it. What escapes the task is logged, never lost silently;
// the task itself reports outcomes to its screen.
void launch(QCoro::Task<> task);
