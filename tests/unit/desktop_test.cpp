#include "host_window.h"
#include "services/desktop/desktop_integration.h"
#include "services/desktop/desktop_links.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// The URI scheme's links and registration, and the program window's geometry and theme.
class DesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isAuthCallback_data();
    void isAuthCallback();
    void startupLinkIsFirstArgumentOfOurScheme();
    void joinLinksBecomeInitialLocations_data();
    void joinLinksBecomeInitialLocations();
    void registryCommandsAreThreeArgumentLists();
    void desktopEntryQuotesTheExecutable();
    void windowRectScalesWithDpi_data();
    void windowRectScalesWithDpi();
    void windowFrameGoesToTheOriginAndTheInnerAreaFitsInside_data();
    void windowFrameGoesToTheOriginAndTheInnerAreaFitsInside();
    void darkTitleBarFollowsAppsUseLightTheme();
    void startRegistersSchemeThenCompletesOnlyCallbackLinks();
    void failedCompletionIsSwallowed();
    void installedProgramLeavesTheSchemeToItsPackagedEntry();
};

void DesktopTest::isAuthCallback_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("callback");
    QTest::addRow("pkce code") << "pictally://auth-callback?code=abc" << true;
    QTest::addRow("fragment token only") << "pictally://auth-callback#access_token=x&refresh_token=y" << true;
    QTest::addRow("error only") << "pictally://auth-callback?error=access_denied" << true;
    QTest::addRow("error code in fragment") << "pictally://auth-callback#error_code=otp_expired" << true;
    QTest::addRow("error description") << "pictally://x?error_description=Expired" << true;
    QTest::addRow("no keys") << "pictally://auth-callback?state=1" << false;
    QTest::addRow("join link") << "pictally://join/K0DE?m=m1" << false;
    QTest::addRow("key as value only") << "pictally://auth-callback?x=code" << false;
}

void DesktopTest::isAuthCallback()
{
    QFETCH(QString, link);
    QFETCH(bool, callback);
    QCOMPARE(::isAuthCallback(QUrl(link)), callback);
}

void DesktopTest::startupLinkIsFirstArgumentOfOurScheme()
{
    QCOMPARE(startupLinkFrom({"--verbose", "https://x.no", "pictally://join/a", "pictally://join/b"}, "pictally"),
             QUrl("pictally://join/a"));
    QCOMPARE(startupLinkFrom({"PICTALLY://auth-callback?code=1"}, "pictally"), QUrl("pictally://auth-callback?code=1"));
    QVERIFY(!startupLinkFrom({"other://join/a", "/home/kari/bilde.jpg"}, "pictally"));
    QVERIFY(!startupLinkFrom({}, "pictally"));
}

void DesktopTest::joinLinksBecomeInitialLocations_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("location");
    QTest::addRow("join with query") << "pictally://join/K0DE?m=m1&r=r2" << "/join/K0DE?m=m1&r=r2";
    QTest::addRow("invitation with otp") << "pictally://invitasjon/tok?otp=h%2B1&r=r" << "/invitasjon/tok?otp=h%2B1&r=r";
    QTest::addRow("encoded slash stays encoded") << "pictally://join/a%2Fb" << "/join/a%2Fb";
    QTest::addRow("extra segment") << "pictally://join/a/b" << "";
    QTest::addRow("no code") << "pictally://join/" << "";
    QTest::addRow("other kind") << "pictally://g/abc" << "";
    QTest::addRow("other scheme") << "https://join/abc" << "";
    QTest::addRow("callback") << "pictally://auth-callback?code=1" << "";
}

void DesktopTest::joinLinksBecomeInitialLocations()
{
    QFETCH(QString, link);
    QFETCH(QString, location);
    QCOMPARE(initialLocationFor(QUrl(link), "pictally").value_or(QString()), location);
}

void DesktopTest::registryCommandsAreThreeArgumentLists()
{
    const auto commands = windowsRegistryCommands("C:\\Program Files\\Pictally\\pictally.exe", "pictally");
    QCOMPARE(commands.size(), 3);
    QCOMPARE(commands[0], (QStringList{"add", "HKCU\\Software\\Classes\\pictally", "/ve", "/d", "URL:Pictally", "/f"}));
    QCOMPARE(commands[1],
             (QStringList{"add", "HKCU\\Software\\Classes\\pictally", "/v", "URL Protocol", "/d", "", "/f"}));
    QCOMPARE(commands[2], (QStringList{"add", "HKCU\\Software\\Classes\\pictally\\shell\\open\\command", "/ve", "/d",
                                       "\"C:\\Program Files\\Pictally\\pictally.exe\" \"%1\"", "/f"}));
}

void DesktopTest::desktopEntryQuotesTheExecutable()
{
    const QString entry = desktopEntryText("/opt/my \"apps\"/$HOME/pictally", "pictally");
    QVERIFY(entry.contains("Exec=\"/opt/my \\\"apps\\\"/\\$HOME/pictally\" %u"));
    // A plain path stays bare, so that openers that do not unquote still find the program.
    QVERIFY(desktopEntryText("/usr/bin/pictally", "pictally").contains("Exec=/usr/bin/pictally %u\n"));
    QVERIFY(entry.contains("MimeType=x-scheme-handler/pictally;"));
    QCOMPARE(desktopEntryFileName("pictally"), "pictally-url-handler.desktop");
}

void DesktopTest::windowRectScalesWithDpi_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("100 percent") << 96 << QRect(10, 10, 1280, 720);
    QTest::newRow("150 percent") << 144 << QRect(15, 15, 1920, 1080);
    QTest::newRow("125 percent truncates") << 120 << QRect(12, 12, 1600, 900);
    QTest::newRow("175 percent truncates") << 168 << QRect(17, 17, 2240, 1260);
}

void DesktopTest::windowRectScalesWithDpi()
{
    QFETCH(int, dpi);
    QFETCH(QRect, rect);
    QCOMPARE(scaledWindowRect(hostWindowOrigin, hostWindowSize, dpi), rect);
}

void DesktopTest::windowFrameGoesToTheOriginAndTheInnerAreaFitsInside_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<QPoint>("frame");
    QTest::addColumn<QSize>("inner");
    QTest::newRow("100 percent, no frame yet") << 1.0 << QMargins() << QPoint(10, 10) << QSize(1280, 720);
    QTest::newRow("100 percent, title bar and borders")
        << 1.0 << QMargins(8, 31, 8, 8) << QPoint(10, 10) << QSize(1264, 681);
    QTest::newRow("150 percent") << 1.5 << QMargins(8, 31, 8, 8) << QPoint(10, 10) << QSize(1264, 681);
    // 168 dpi: the frame is 17 pixels from the corner and 2240 wide, Qt's 9.7 and 1280 units.
    QTest::newRow("175 percent") << 1.75 << QMargins(7, 30, 7, 7) << QPoint(10, 10) << QSize(1266, 683);
    QTest::newRow("unknown ratio") << 0.0 << QMargins() << QPoint(10, 10) << QSize(1280, 720);
}

void DesktopTest::windowFrameGoesToTheOriginAndTheInnerAreaFitsInside()
{
    QFETCH(double, ratio);
    QFETCH(QMargins, margins);
    QFETCH(QPoint, frame);
    QFETCH(QSize, inner);
    QCOMPARE(hostWindowPlacement(ratio, margins), (HostWindowPlacement{.framePosition = frame, .innerSize = inner}));
}

void DesktopTest::darkTitleBarFollowsAppsUseLightTheme()
{
    QCOMPARE(darkTitleBarFor(0), true);
    QCOMPARE(darkTitleBarFor(1), false);
    QCOMPARE(darkTitleBarFor(7), false);
    QVERIFY(!darkTitleBarFor(std::nullopt));
}

namespace {

struct Recorder {
    QList<QStringList> runs;
    QList<QUrl> completed;
    bool failCompletion = false;

    DesktopIntegration integration(const QString& folder, const QString& installedEntry = {})
    {
        return DesktopIntegration(
            {.scheme = "pictally",
             .executablePath = "/opt/pictally/pictally",
             .applicationsFolder = folder,
             .installedEntryPath = installedEntry},
            [this](QString program, QStringList arguments) -> QCoro::Task<> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                runs.append(QStringList{program} + arguments);
            },
            [this](QUrl link) -> QCoro::Task<> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (failCompletion) {
                    throw std::runtime_error("otp_expired");
                }
                completed.append(link);
            });
    }
};

} // namespace

void DesktopTest::startRegistersSchemeThenCompletesOnlyCallbackLinks()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("applications");
    Recorder recorder;
    auto integration = recorder.integration(folder);

    QCoro::waitFor(integration.init(QUrl("pictally://auth-callback?code=abc")));
    QCoro::waitFor(integration.init(QUrl("pictally://join/K0DE")));
    QCoro::waitFor(integration.init(std::nullopt));

#ifdef Q_OS_WIN
    QCOMPARE(recorder.runs.size(), 9);
    QCOMPARE(recorder.runs.first().first(), "reg");
#else
    // Registered at every start, the same way each time.
    QCOMPARE(recorder.runs.size(), 3);
    QCOMPARE(recorder.runs[0], (QStringList{"xdg-mime", "default", "pictally-url-handler.desktop",
                                            "x-scheme-handler/pictally"}));
    QCOMPARE(recorder.runs[2], recorder.runs[0]);
    QFile entry(folder + "/pictally-url-handler.desktop");
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(entry.readAll()), desktopEntryText("/opt/pictally/pictally", "pictally"));
#endif
    QCOMPARE(recorder.completed, QList<QUrl>{QUrl("pictally://auth-callback?code=abc")});
}

void DesktopTest::failedCompletionIsSwallowed()
{
    QTemporaryDir dir;
    Recorder recorder;
    recorder.failCompletion = true;
    auto integration = recorder.integration(dir.filePath("applications"));
    QCoro::waitFor(integration.init(QUrl("pictally://auth-callback#error_code=otp_expired")));
    QVERIFY(recorder.completed.isEmpty());
}


void DesktopTest::installedProgramLeavesTheSchemeToItsPackagedEntry()
{
#ifdef Q_OS_WIN
    QSKIP("desktop entries are a Linux matter");
#else
    QTemporaryDir dir;
    const QString folder = dir.filePath("applications");
    const QString installed = dir.filePath("usr/share/applications/no.pictally.Pictally.desktop");
    Recorder recorder;

    // Unpacked or built: not installed yet, so the program registers itself.
    auto unpacked = recorder.integration(folder, installed);
    QCoro::waitFor(unpacked.registerUriScheme());
    QCOMPARE(recorder.runs.size(), 1);
    QVERIFY(QFile::exists(folder + "/pictally-url-handler.desktop"));

    // Installed: the user's own entry from that earlier run goes, and xdg-mime is not asked.
    QVERIFY(QDir().mkpath(QFileInfo(installed).path()));
    QFile entry(installed);
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.close();
    auto packaged = recorder.integration(folder, installed);
    QCoro::waitFor(packaged.registerUriScheme());
    QCOMPARE(recorder.runs.size(), 1);
    QVERIFY(!QFile::exists(folder + "/pictally-url-handler.desktop"));
#endif
}

QTEST_GUILESS_MAIN(DesktopTest)
#include "desktop_test.moc"
