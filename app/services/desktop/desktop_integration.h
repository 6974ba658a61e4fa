#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Registers the app's URI scheme with the system for the current user and completes a
// sign-in from the link the program was started with. Runs once per start; the sign-in
// completes before the first load, so the first snapshot is already the signed-in user's,
// while the program starts beside the registration. Never fails.
class DesktopIntegration {
public:
    // Runs a program with an argument list (no shell) and waits for it; its outcome is not
    // inspected.
    using RunProgram = std::function<QCoro::Task<>(QString program, QStringList arguments)>;
    // Completes the backend session from a sign-in callback link; may fail.
    using CompleteSession = std::function<QCoro::Task<>(QUrl link)>;

    struct Settings {
        QString scheme;
        QString executablePath;
        // Where desktop entries of the user live (Linux): the XDG applications folder.
        QString applicationsFolder;
        // The desktop entry an installed program comes with (Linux), which already claims
        // the scheme; empty or missing for a program run from where it was built or unpacked.
        QString installedEntryPath;
    };

    DesktopIntegration(Settings settings, RunProgram runProgram, CompleteSession completeSession);

    // Registers the scheme, then completes a sign-in from `startupLink` when it is a
    // sign-in callback. Every failure is logged and otherwise ignored.
    QCoro::Task<> init(std::optional<QUrl> startupLink);

    QCoro::Task<> registerUriScheme();
    QCoro::Task<> handleColdStartAuthLink(std::optional<QUrl> startupLink);

private:
    QCoro::Task<> registerWindows();
    QCoro::Task<> registerLinux();

    Settings m_settings;
    RunProgram m_runProgram;
    CompleteSession m_completeSession;
};

// Runs `program` with `arguments` and waits for it to end; a program that cannot start or
// does not end within a few seconds is given up on.
QCoro::Task<> runProgramQuietly(QString program, QStringList arguments);
