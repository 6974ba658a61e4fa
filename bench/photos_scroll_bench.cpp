// Scrolls the photos tab of a 5,000-item group from top to bottom offscreen and prints
// the frame times (median and 99th percentile) with a warm thumbnail cache: a first pass
// fills the disk cache, a second pass is measured.
//
//   photos_scroll_bench            (QT_QPA_PLATFORM=offscreen unless set)

#include "../tests/support/fake_repository.h"
#include "main/app_root.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

constexpr int itemCount = 5000;
constexpr int distinctPictures = 60;
constexpr int perRequest = 50;
// Pixels scrolled per frame: a brisk scroll of about 3,600 pixels a second at 60 Hz.
constexpr double step = 60;

AppData bigGroup(const QTemporaryDir& files, QHash<QString, QString>& urls)
{
    AppData data;
    data.groups = {Group{.id = "g1", .name = "Stor gruppe", .ownerId = "me",
                         .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"}}}};
    for (int r = 0; r < itemCount / perRequest; ++r) {
        const QString requestId = QStringLiteral("r%1").arg(r);
        data.requests.append(PhotoRequest{.id = requestId, .groupId = "g1", .title = requestId,
                                          .createdByMemberId = "m1",
                                          .createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(r)});
        QStringList paths;
        QStringList thumbs;
        for (int i = 0; i < perRequest; ++i) {
            const int n = r * perRequest + i;
            paths.append(QStringLiteral("g1/%1/m1/1-%2-IMG_%3.jpg").arg(requestId).arg(i).arg(n));
            thumbs.append(QStringLiteral("g1/%1/m1/1-%2-thumb.jpg").arg(requestId).arg(i));
            urls.insert(thumbs.last(), QUrl::fromLocalFile(files.filePath(QStringLiteral("t%1.jpg").arg(n % distinctPictures))).toString());
        }
        data.responses.append(RequestResponse(requestId, "m1", ResponseType::photos, {}, paths, thumbs));
    }
    return data;
}

void makePictures(const QTemporaryDir& files)
{
    for (int i = 0; i < distinctPictures; ++i) {
        QImage image(600, 450, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            const QColor color = QColor::fromHsv((i * 37 + y / 8) % 360, 140, 200);
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), image.width(), color.rgb());
        }
        image.save(files.filePath(QStringLiteral("t%1.jpg").arg(i)), "JPEG", 80);
    }
}

// Scrolls `grid` from top to bottom, one step per frame (or stands still for as many
// frames when `still`); the time from each step until its frame is out, in milliseconds.
std::vector<double> scroll(QQuickWindow& window, QQuickItem& grid, bool still = false)
{
    std::vector<double> frames;
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    const double bottom = grid.property("contentHeight").toDouble() + grid.property("originY").toDouble()
                          - grid.height();
    grid.setProperty("contentY", grid.property("originY"));
    QTest::qWait(200);
    QElapsedTimer timer;
    for (double y = grid.property("originY").toDouble(); y < bottom; y += step) {
        swapped = false;
        timer.start();
        if (!still) {
            grid.setProperty("contentY", y);
        }
        window.update();
        while (!swapped) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    QObject::disconnect(connection);
    return frames;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    loadBundledFonts();
    QTemporaryDir dir;
    QTemporaryDir files;
    makePictures(files);

    FakeRepository repository;
    repository.userId = "me";
    repository.snapshot = bigGroup(files, repository.urls);
    QSettings preferences(dir.filePath("prefs.ini"), QSettings::IniFormat);
    AppRoot root(repository, preferences, "/", dir.filePath("thumbs"));
    root.theme().setReducedMotion(true);
    QCoro::waitFor(root.load());
    if (!root.show()) {
        return 1;
    }
    root.window()->hide();
    QQmlComponent component(&root.engine());
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Pictally\n"
                      "ApplicationWindow { width: 1280; height: 800; PhotosTab { anchors.fill: parent; groupId: \"g1\" } }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->show();
    QTest::qWait(300);
    QQuickItem* grid = nullptr;
    for (auto* item : window->findChildren<QQuickItem*>()) {
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickGridView")) {
            grid = item;
        }
    }
    if (!grid) {
        std::fprintf(stderr, "no grid\n");
        return 1;
    }

    // The first pass fetches and caches every tile; waiting at the end lets the last
    // decodes finish.
    QElapsedTimer cold;
    cold.start();
    const auto first = scroll(*window, *grid);
    while (root.thumbnails().networkFetches() < itemCount && cold.elapsed() < 300'000) {
        QTest::qWait(100);
    }
    std::printf("scene graph: %s\n", window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software
                                           ? "software rasteriser"
                                           : "hardware interface (OpenGL/Vulkan, possibly emulated)");
    std::printf("cold pass: %zu frames, %.1f s until all %d tiles were cached (%d fetched)\n", first.size(),
                cold.elapsed() / 1000.0, itemCount, root.thumbnails().networkFetches());

    const auto warm = scroll(*window, *grid);
    std::printf("warm pass: %zu frames of %.0f px; frame time median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n",
                warm.size(), step, percentile(warm, 0.5), percentile(warm, 0.99), percentile(warm, 1.0));
    // The same number of frames without moving: what drawing the window costs by itself.
    const auto still = scroll(*window, *grid, true);
    std::printf("standing still: frame time median %.2f ms, 99th percentile %.2f ms\n", percentile(still, 0.5),
                percentile(still, 0.99));
    return 0;
}
