#include "windows_host.h"

#include "host_window.h"

#ifdef Q_OS_WIN

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QWindow>

#include <cstdio>
#include <dwmapi.h>
#include <iostream>
#include <optional>
#include <io.h>
#include <windows.h>

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE, named in newer SDKs only.
constexpr DWORD immersiveDarkModeAttribute = 20;

std::optional<quint32> appsUseLightTheme()
{
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant value = personalize.value(QStringLiteral("AppsUseLightTheme"));
    bool ok = false;
    const quint32 number = value.toUInt(&ok);
    return value.isValid() && ok ? std::optional(number) : std::nullopt;
}

void applyTitleBarTheme(QWindow& window)
{
    const auto dark = darkTitleBarFor(appsUseLightTheme());
    if (!dark) {
        return;
    }
    const BOOL useDark = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window.winId()), immersiveDarkModeAttribute, &useDark,
                          sizeof(useDark));
}

// Re-applies the title-bar theme when Windows announces a colour change.
class ColourChangeFilter : public QAbstractNativeEventFilter {
public:
    explicit ColourChangeFilter(QWindow& window)
        : m_window(&window)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG" || !m_window) {
            return false;
        }
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED
            || (msg->message == WM_SETTINGCHANGE && msg->lParam
                && lstrcmpW(reinterpret_cast<LPCWSTR>(msg->lParam), L"ImmersiveColorSet") == 0)) {
            applyTitleBarTheme(*m_window);
        }
        return false;
    }

private:
    QPointer<QWindow> m_window;
};

void reopenStandardStreams()
{
    FILE* stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) {
        _dup2(_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
}

} // namespace

void attachParentConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        reopenStandardStreams();
    } else if (IsDebuggerPresent() && AllocConsole()) {
        reopenStandardStreams();
    }
}

void followSystemTitleBarTheme(QWindow& window)
{
    applyTitleBarTheme(window);
    // One window per process, so one filter for the life of the process.
    static ColourChangeFilter filter(window);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

#else

void attachParentConsole() {}

void followSystemTitleBarTheme(QWindow&) {}

#endif
