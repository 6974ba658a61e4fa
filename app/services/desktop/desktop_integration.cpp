#include "desktop_integration.h"

#include "desktop_links.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcDesktop, "pictally.desktop")

namespace {

constexpr std::chrono::seconds programLimit{10};

} // namespace

QCoro::Task<> runProgramQuietly(QString program, QStringList arguments)
{
    // A program that is not there never reports that it started; asking first keeps a
    // missing one from holding up the start for the whole time limit.
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        qCInfo(lcDesktop) << program << "is not installed";
        co_return;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!co_await qCoro(process).start(QIODevice::ReadOnly, std::chrono::milliseconds(programLimit))) {
        qCInfo(lcDesktop) << program << "could not be started";
        co_return;
    }
    if (!co_await qCoro(process).waitForFinished(std::chrono::milliseconds(programLimit))) {
        process.kill();
        process.waitForFinished(1000);
    }
}

DesktopIntegration::DesktopIntegration(Settings settings, RunProgram runProgram, CompleteSession completeSession)
    : m_settings(std::move(settings))
    , m_runProgram(std::move(runProgram))
    , m_completeSession(std::move(completeSession))
{
}

QCoro::Task<> DesktopIntegration::init(std::optional<QUrl> startupLink)
{
    co_await registerUriScheme();
    co_await handleColdStartAuthLink(std::move(startupLink));
}

QCoro::Task<> DesktopIntegration::registerUriScheme()
{
    try {
#ifdef Q_OS_WIN
        co_await registerWindows();
#else
        co_await registerLinux();
#endif
    } catch (const std::exception& error) {
        qCInfo(lcDesktop) << "the URI scheme was not registered:" << error.what();
    }
}

QCoro::Task<> DesktopIntegration::registerWindows()
{
    for (const auto& arguments : windowsRegistryCommands(QDir::toNativeSeparators(m_settings.executablePath),
                                                         m_settings.scheme)) {
        co_await m_runProgram(QStringLiteral("reg"), arguments);
    }
}

QCoro::Task<> DesktopIntegration::registerLinux()
{
    const QString fileName = desktopEntryFileName(m_settings.scheme);
    if (!m_settings.installedEntryPath.isEmpty() && QFileInfo::exists(m_settings.installedEntryPath)) {
        // The package's entry names the scheme and the system's desktop database picks it up.
        // An entry of the user's own, left by a copy run before, would outrank it: drop it.
        QFile::remove(QDir(m_settings.applicationsFolder).filePath(fileName));
        co_return;
    }
    // The desktop entry is rewritten at every start, so it follows the program when it moves.
    if (!QDir().mkpath(m_settings.applicationsFolder)) {
        qCInfo(lcDesktop) << "no applications folder at" << m_settings.applicationsFolder;
        co_return;
    }
    QSaveFile entry(QDir(m_settings.applicationsFolder).filePath(fileName));
    if (!entry.open(QIODevice::WriteOnly)
        || entry.write(desktopEntryText(m_settings.executablePath, m_settings.scheme).toUtf8()) < 0
        || !entry.commit()) {
        qCInfo(lcDesktop) << "the desktop entry could not be written:" << entry.errorString();
        co_return;
    }
    const QStringList arguments{QStringLiteral("default"), fileName,
                                QStringLiteral("x-scheme-handler/") + m_settings.scheme};
    co_await m_runProgram(QStringLiteral("xdg-mime"), arguments);
}

QCoro::Task<> DesktopIntegration::handleColdStartAuthLink(std::optional<QUrl> startupLink)
{
    if (!startupLink || !isAuthCallback(*startupLink)) {
        co_return;
    }
    try {
        co_await m_completeSession(*startupLink);
    } catch (const std::exception& error) {
        qCInfo(lcDesktop) << "the sign-in link was not completed:" << error.what();
    }
}
