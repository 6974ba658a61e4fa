// Times the response picker's folder scan (capture time and GPS position from the EXIF
// header of every image under a folder) on 10,000 generated JPEGs, next to the exiv2 command
// printing the same two tags for the same files in one process. Both run with a warm page
// cache; the medians of five rounds and their ratio are printed.

#include "../tests/support/exif_fixture.h"
#include "models/photo_request.h"
#include "services/photo_scan/photo_scanner.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFuture>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr int fileCount = 10'000;
constexpr int rounds = 5;

double medianMs(std::vector<double> samples)
{
    std::ranges::sort(samples);
    return samples[samples.size() / 2];
}

// A camera-like folder tree: one sub-folder per day, EXIF with time, offset and GPS.
QStringList writeFolder(const QString& root)
{
    QStringList paths;
    const QByteArray plain = exiffixture::jpegWithExif(std::nullopt, {160, 120});
    for (int i = 0; i < fileCount; ++i) {
        const QDateTime taken = QDateTime(QDate(2026, 6, 1), QTime(8, 0)).addSecs(qint64(i) * 337);
        const QString folder = root + taken.toString(QStringLiteral("/yyyy/MM-dd"));
        if (i == 0 || taken.time() < QTime(8, 6)) {
            QDir().mkpath(folder);
        }
        const QByteArray jpeg = exiffixture::jpegWithExif(
            exiffixture::Exif{taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1(), "+02:00",
                              59.9 + (i % 100) * 0.01, 10.7 + (i % 37) * 0.01},
            {160, 120});
        const QString path = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        if (!exiffixture::write(path, i % 50 == 49 ? plain : jpeg)) {
            return {};
        }
        paths.append(path);
    }
    return paths;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    const QString exiv2 = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    if (exiv2.isEmpty()) {
        out << "exiv2 is not installed (Debian package exiv2)\n";
        return 1;
    }
    QTemporaryDir dir;
    const QStringList paths = writeFolder(dir.path());
    if (paths.size() != fileCount) {
        out << "could not write the files\n";
        return 1;
    }

    // Photos of two days within 10 km of Oslo.
    const PhotoRequest request{.id = "r", .groupId = "g", .title = "Bench",
                               .createdAt = QDateTime::currentDateTime(),
                               .timeStart = QDateTime(QDate(2026, 6, 10), QTime(0, 0)),
                               .timeEnd = QDateTime(QDate(2026, 6, 11), QTime(23, 59, 59)),
                               .location = GeoCriterion{.name = "Oslo", .lat = 59.91, .lng = 10.75, .radiusKm = 10}};

    std::vector<double> ours;
    std::vector<double> theirs;
    int matches = 0;
    for (int round = 0; round < rounds + 1; ++round) {
        QElapsedTimer timer;
        timer.start();
        QPromise<PhotoSuggestion> promise;
        QFuture<PhotoSuggestion> future = promise.future();
        promise.start();
        scanForSuggestions(promise, dir.path(), request);
        promise.finish();
        const double scanMs = double(timer.nsecsElapsed()) / 1e6;
        matches = future.resultCount();

        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        timer.restart();
        process.start(exiv2, QStringList{"-q", "-K", "Exif.Photo.DateTimeOriginal", "-K", "Exif.GPSInfo.GPSLatitude",
                                         "-K", "Exif.GPSInfo.GPSLongitude", "-Pkv", "pr"}
                                 + paths);
        process.waitForFinished(-1);
        const double exivMs = double(timer.nsecsElapsed()) / 1e6;
        // The first round warms the page cache and is not counted.
        if (round > 0) {
            ours.push_back(scanMs);
            theirs.push_back(exivMs);
        }
    }

    const double ourMedian = medianMs(ours);
    const double theirMedian = medianMs(theirs);
    out << "files scanned:                  " << fileCount << " (" << matches << " match)\n";
    out << "folder scan (readCaptureInfo):  " << ourMedian << " ms\n";
    out << "exiv2 -K … pr, one process:     " << theirMedian << " ms\n";
    out << "ratio scan / exiv2:             " << ourMedian / theirMedian << " (goal <= 1.0)\n";
    return 0;
}
