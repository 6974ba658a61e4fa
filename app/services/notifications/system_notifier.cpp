#include "desktop_notifier.h"

#include "config.h"

#ifdef Q_OS_WIN
#include <utility>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#elif defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include "dbus_notifier.h"
#endif

#ifdef Q_OS_WIN

namespace {

constexpr UINT trayMessage = WM_APP + 41;
constexpr UINT trayIconId = 1;
// The program's icon in its resource script.
constexpr WORD programIcon = 101;
const wchar_t* const windowClassName = L"PictallyNotices";

template <std::size_t size>
void copyInto(wchar_t (&field)[size], const QString& text)
{
    const QString fitted = fitNoticeText(text, qsizetype(size) - 1);
    const int length = fitted.toWCharArray(field);
    field[length] = L'\0';
}

// Notices as balloons of an icon in the notification area, which the program puts there at
// its first notice and removes when it ends. A hidden message window receives the clicks.
class TrayNotifier : public DesktopNotifier {
public:
    explicit TrayNotifier(QObject* parent)
        : DesktopNotifier(parent)
    {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &TrayNotifier::windowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = windowClassName;
        // A second registration in the same process fails and leaves the first in place.
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, windowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (m_window) {
            SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
    }

    ~TrayNotifier() override
    {
        if (m_iconShown) {
            NOTIFYICONDATAW data = baseData();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        if (m_window) {
            DestroyWindow(m_window);
        }
    }

    void show(const DesktopNotice& notice) override
    {
        if (!m_window) {
            return;
        }
        NOTIFYICONDATAW data = baseData();
        if (!m_iconShown) {
            data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
            data.uCallbackMessage = trayMessage;
            data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(programIcon));
            copyInto(data.szTip, QStringLiteral("Pictally"));
            m_iconShown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
        }
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_INFO;
        copyInto(data.szInfoTitle, QStringLiteral("Pictally"));
        copyInto(data.szInfo, notice.text);
        m_location = notice.location;
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }

private:
    NOTIFYICONDATAW baseData() const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = m_window;
        data.uID = trayIconId;
        return data;
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == trayMessage && LOWORD(lParam) == NIN_BALLOONUSERCLICK) {
            auto* self = reinterpret_cast<TrayNotifier*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self && !self->m_location.isEmpty()) {
                Q_EMIT self->activated(std::exchange(self->m_location, QString()));
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    bool m_iconShown = false;
    // Only the newest balloon shows, so one location is enough.
    QString m_location;
};

} // namespace

std::unique_ptr<DesktopNotifier> makeSystemNotifier(QObject* parent)
{
    return std::make_unique<TrayNotifier>(parent);
}

#elif defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

std::unique_ptr<DesktopNotifier> makeSystemNotifier(QObject* parent)
{
    const QString appId = QString::fromLatin1(config::appId);
    return std::make_unique<DbusNotifier>(QDBusConnection::sessionBus(), appId, appId, parent);
}

#else

std::unique_ptr<DesktopNotifier> makeSystemNotifier(QObject* /*parent*/)
{
    return nullptr;
}

#endif
