// Renders every screen that exists, offscreen with fixture data, light and dark, wide and
// narrow, into PNG files, so a person can look at the interface without running the app.
//
//   shots <output folder>

#include "../../tests/support/fake_repository.h"
#include "main/app_root.h"
#include "main/providers.h"
#include "ui/group/photos_tab_controller.h"
#include "ui/shared/download_flow.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

struct Layout {
    const char* name;
    QSize size;
};

constexpr Layout layouts[] = {{"wide", {1280, 720}}, {"narrow", {600, 820}}};

AppData fixtureSnapshot()
{
    AppData data;
    data.groups = {
        Group{.id = "g1", .name = "Hyttetur til Hafjell", .ownerId = "me",
              .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"},
                          Member{.id = "m2", .name = "Ola", .claimedByUserId = "u2"},
                          Member{.id = "m3", .name = "Per"}}},
        Group{.id = "g2", .name = "Sommerfest", .ownerId = "u2",
              .members = {Member{.id = "m4", .name = "Ola", .claimedByUserId = "u2"},
                          Member{.id = "m5", .name = "Kari", .claimedByUserId = "me"}}},
        Group{.id = "g3", .name = "Fotballturnering", .ownerId = "u3",
              .members = {Member{.id = "m6", .name = "Trener", .claimedByUserId = "u3"},
                          Member{.id = "m7", .name = "Kari"}, Member{.id = "m8", .name = "Ola"}}},
    };
    data.requests = {PhotoRequest{.id = "r1", .groupId = "g1", .title = "Lørdag",
                                  .createdByMemberId = "m1", .createdAt = QDateTime::currentDateTime()}};
    data.responses = {RequestResponse("r1", "m2", ResponseType::photos, {}, {"g1/r1/m2/1-0-a.jpg"})};
    return data;
}

// Lets the view settle (animations included) and writes it to `path`.
bool capture(QQuickWindow& window, const QString& path)
{
    QTest::qWait(700);
    const QImage image = window.grabWindow();
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

class Scene {
public:
    Scene(bool failFirstLoad, const QString& location, const std::function<void(FakeRepository&)>& setup = {})
    {
        m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
        m_repository.userId = "me";
        m_repository.snapshot = fixtureSnapshot();
        m_repository.failLoadAll = failFirstLoad;
        if (setup) {
            setup(m_repository);
        }
        m_root = std::make_unique<AppRoot>(m_repository, *m_preferences, location, m_dir.filePath("thumbs"));
        m_root->theme().setReducedMotion(true);
    }

    AppRoot& root() { return *m_root; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
};

// Clicks the visible button or card whose label or text is `text`.
bool click(QQuickWindow& window, const QString& text)
{
    for (auto* object : window.findChildren<QObject*>()) {
        const bool matches = object->property("label").toString() == text || object->property("text").toString() == text;
        if (matches && object->property("visible").toBool() && object->metaObject()->indexOfSignal("clicked()") >= 0) {
            QMetaObject::invokeMethod(object, "clicked");
            return true;
        }
    }
    return false;
}

using Action = std::function<void(AppRoot&, QQuickWindow&)>;

using Setup = std::function<void(FakeRepository&)>;

bool shootScreen(const QString& folder, const QString& name, bool failFirstLoad, const QString& location,
                 const Action& action = {}, const Setup& setup = {})
{
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(failFirstLoad, location, setup);
        QCoro::waitFor(scene.root().load());
        scene.root().themeController().setMode(mode);
        if (!scene.root().show()) {
            return false;
        }
        auto* window = qobject_cast<QQuickWindow*>(scene.root().window());
        window->show();
        for (const auto& layout : layouts) {
            window->resize(layout.size);
            if (action) {
                QTest::qWait(100);
                action(scene.root(), *window);
            }
            const QString theme = mode == ThemeController::Mode::light ? "light" : "dark";
            ok &= capture(*window, QStringLiteral("%1/%2-%3-%4.png").arg(folder, name, theme, layout.name));
        }
    }
    return ok;
}

bool shootBrandMarks(const QString& folder)
{
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(false, "/");
        scene.root().themeController().setMode(mode);
        scene.root().show();
        scene.root().window()->hide();
        QQmlComponent component(&scene.root().engine(), QUrl("qrc:/shots/BrandMarks.qml"));
        std::unique_ptr<QObject> object(component.create());
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return false;
        }
        window->show();
        const QString theme = mode == ThemeController::Mode::light ? "light" : "dark";
        ok &= capture(*window, QStringLiteral("%1/brand-marks-%2.png").arg(folder, theme));
    }
    return ok;
}


// --- The photos of a group: made-up pictures and a real video on disk ---

// Pictures to show: a sky, a field and a sun in different light, as files beside the
// shots' own temporary data, with thumbnails as the upload makes them.
class PhotoFiles {
public:
    PhotoFiles()
    {
        for (int i = 0; i < count; ++i) {
            const QColor sky = QColor::fromHsv((200 + i * 23) % 360, 120 + (i * 13) % 100, 230);
            const QColor land = QColor::fromHsv((90 + i * 31) % 360, 160, 120 + (i * 17) % 100);
            QImage image(i % 3 == 0 ? QSize(900, 1200) : QSize(1200, 900), QImage::Format_RGB32);
            QPainter painter(&image);
            QLinearGradient gradient(0, 0, 0, image.height());
            gradient.setColorAt(0, sky.lighter(130));
            gradient.setColorAt(0.6, sky);
            gradient.setColorAt(0.61, land);
            gradient.setColorAt(1, land.darker(150));
            painter.fillRect(image.rect(), gradient);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 240, 180));
            painter.drawEllipse(QPointF(image.width() * (0.2 + 0.06 * i), image.height() * 0.25), 70, 70);
            painter.end();
            image.save(m_dir.filePath(QStringLiteral("p%1.jpg").arg(i)), "JPEG", 85);
            image.scaled(600, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .save(m_dir.filePath(QStringLiteral("t%1.jpg").arg(i)), "JPEG", 80);
        }
        QFile::copy(QStringLiteral(PICTALLY_VIDEO_FIXTURE), m_dir.filePath("clip.mp4"));
    }

    static constexpr int count = 11;

    // Kari (the user) shared four photos and a video for "Lørdag"; Ola shared the rest.
    void addTo(FakeRepository& repository, const QString& fullSizeBase = {}) const
    {
        const auto url = [&](const QString& file) { return QUrl::fromLocalFile(m_dir.filePath(file)).toString(); };
        QStringList mine;
        QStringList mineThumbs;
        QStringList theirs;
        QStringList theirThumbs;
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("g1/r1/%1/1700000000-%2-IMG_%3.jpg").arg(i < 4 ? "m1" : "m2").arg(i).arg(4100 + i);
            const QString thumb = QStringLiteral("g1/r1/%1/1700000000-%2-thumb.jpg").arg(i < 4 ? "m1" : "m2").arg(i);
            (i < 4 ? mine : theirs).append(path);
            (i < 4 ? mineThumbs : theirThumbs).append(thumb);
            repository.urls.insert(path, fullSizeBase.isEmpty() ? url(QStringLiteral("p%1.jpg").arg(i))
                                                                : fullSizeBase + QString::number(i));
            repository.urls.insert(thumb, url(QStringLiteral("t%1.jpg").arg(i)));
        }
        const QString video = QStringLiteral("g1/r1/m1/1700000000-4-VID_0001.mp4");
        mine.append(video);
        mineThumbs.append(QString());
        repository.urls.insert(video, url("clip.mp4"));
        repository.snapshot.responses = {
            RequestResponse("r1", "m1", ResponseType::photos, {}, mine, mineThumbs),
            RequestResponse("r1", "m2", ResponseType::photos, {}, theirs, theirThumbs)};
        repository.meta.insert(mine.first(), PhotoMeta{.takenAt = QDateTime(QDate(2026, 2, 14), QTime(15, 42)),
                                                       .lat = 61.2338, .lng = 10.4502, .place = std::nullopt});
    }

    [[nodiscard]] static QString firstPhoto() { return QStringLiteral("g1/r1/m1/1700000000-0-IMG_4100.jpg"); }
    [[nodiscard]] static QString video() { return QStringLiteral("g1/r1/m1/1700000000-4-VID_0001.mp4"); }

private:
    QTemporaryDir m_dir;
};

// An address that answers its first `quick` requests at once and then never, so that a
// download stays in progress while it is shot.
class StallingServer : public QTcpServer {
public:
    explicit StallingServer(int quick)
        : m_quick(quick)
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (m_answered++ < m_quick) {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n");
                        socket->write(QByteArray(262144, 'x'));
                    }
                });
            }
        });
    }

    [[nodiscard]] QString base() const { return QStringLiteral("http://127.0.0.1:%1/photo-").arg(serverPort()); }

private:
    int m_quick;
    int m_answered = 0;
};

template <typename T>
T* findObject(QQuickWindow& window)
{
    const auto found = window.findChildren<T*>();
    return found.isEmpty() ? nullptr : found.first();
}

// Opens the popup (dialog, sheet) whose title is `title`.
bool openPopup(QQuickWindow& window, const QString& title)
{
    for (auto* object : window.findChildren<QObject*>()) {
        if (object->property("title").toString() == title && object->metaObject()->indexOfMethod("open()") >= 0) {
            QMetaObject::invokeMethod(object, "open");
            return true;
        }
    }
    return false;
}

bool shootPhotosTab(const QString& folder, const QString& name, const Setup& setup, const Action& action = {})
{
    bool ok = true;
    for (const auto mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
        Scene scene(false, "/", setup);
        QCoro::waitFor(scene.root().load());
        scene.root().themeController().setMode(mode);
        scene.root().show();
        scene.root().window()->hide();
        QQmlComponent component(&scene.root().engine(), QUrl("qrc:/shots/PhotosTabScene.qml"));
        std::unique_ptr<QObject> object(component.createWithInitialProperties({{"groupId", "g1"}}));
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return false;
        }
        window->show();
        for (const auto& layout : layouts) {
            window->resize(layout.size);
            QTest::qWait(300);
            if (action) {
                action(scene.root(), *window);
            }
            const QString theme = mode == ThemeController::Mode::light ? "light" : "dark";
            ok &= capture(*window, QStringLiteral("%1/%2-%3-%4.png").arg(folder, name, theme, layout.name));
        }
    }
    return ok;
}

// Opens the viewer on `storagePath` once.
void openViewer(AppRoot& root, const QString& storagePath)
{
    if (root.router().depth() == 1) {
        root.router().push("/foto", viewerExtra(storagePath, "Hyttetur til Hafjell", "g1"));
        QTest::qWait(400);
    }
}

bool shootPhotos(const QString& folder)
{
    const PhotoFiles files;
    const Setup withPhotos = [&files](FakeRepository& repository) { files.addTo(repository); };
    const Setup withoutPhotos = [](FakeRepository& repository) { repository.snapshot.responses.clear(); };
    bool ok = shootPhotosTab(folder, "photos-tab", withPhotos, [](AppRoot&, QQuickWindow&) { QTest::qWait(1500); });
    ok &= shootPhotosTab(folder, "photos-tab-empty", withoutPhotos);

    StallingServer server(3);
    const Setup stalling = [&files, &server](FakeRepository& repository) { files.addTo(repository, server.base()); };
    QTemporaryDir target;
    ok &= shootPhotosTab(folder, "photos-download", stalling, [&target](AppRoot&, QQuickWindow& window) {
        auto* flow = findObject<DownloadFlow>(window);
        if (flow && !flow->running()) {
            flow->downloadGroup("g1");
            QTest::qWait(300);
            flow->folderChosen(QUrl::fromLocalFile(target.path()));
            // The folder dialog of the platform stays behind on a virtual display.
            for (auto* object : window.findChildren<QObject*>()) {
                if (QByteArray(object->metaObject()->className()) == "QQuickFolderDialog") {
                    QMetaObject::invokeMethod(object, "close");
                }
            }
            QTest::qWait(1000);
        }
    });

    ok &= shootScreen(folder, "viewer-photo", false, "/", [](AppRoot& root, QQuickWindow&) {
        openViewer(root, PhotoFiles::firstPhoto());
    }, withPhotos);
    ok &= shootScreen(folder, "viewer-video", false, "/", [](AppRoot& root, QQuickWindow&) {
        openViewer(root, PhotoFiles::video());
        QTest::qWait(600);
    }, withPhotos);
    ok &= shootScreen(folder, "viewer-info", false, "/", [](AppRoot& root, QQuickWindow& window) {
        openViewer(root, PhotoFiles::firstPhoto());
        click(window, "Bildeinfo");
    }, withPhotos);
    ok &= shootScreen(folder, "viewer-menu", false, "/", [](AppRoot& root, QQuickWindow& window) {
        openViewer(root, PhotoFiles::firstPhoto());
        click(window, "Flere valg");
    }, withPhotos);
    ok &= shootScreen(folder, "viewer-delete", false, "/", [](AppRoot& root, QQuickWindow& window) {
        openViewer(root, PhotoFiles::firstPhoto());
        openPopup(window, "Slette bildet?");
    }, withPhotos);
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    loadBundledFonts();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    QDir().mkpath(folder);

    bool ok = shootBrandMarks(folder);
    ok &= shootScreen(folder, "home", false, "/");
    ok &= shootScreen(folder, "home-retry", true, "/");
    ok &= shootScreen(folder, "error", false, "/finnes-ikke");
    ok &= shootScreen(folder, "home-new-group", false, "/", [](AppRoot&, QQuickWindow& window) {
        click(window, "Ny gruppe");
    });
    ok &= shootScreen(folder, "home-selected", false, "/", [](AppRoot&, QQuickWindow& window) {
        for (auto* object : window.findChildren<QObject*>()) {
            if (object->metaObject()->indexOfMethod("openGroup(QString)") >= 0) {
                QMetaObject::invokeMethod(object, "openGroup", Q_ARG(QString, "g1"));
            }
        }
    });
    ok &= shootPhotos(folder);
    return ok ? 0 : 1;
}
