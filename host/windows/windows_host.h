#pragma once

// The Windows-only parts of the program: the console of a parent process, and a title bar
// that follows the system's light or dark app mode. Elsewhere these do nothing.

class QWindow;

// Attaches to the console of the process that started the program, if any, so logging
// reaches it; with none and a debugger attached, opens a console of its own.
void attachParentConsole();

// Keeps `window`'s title bar dark while Windows asks for dark apps, also when the user
// switches while the program runs.
void followSystemTitleBarTheme(QWindow& window);
