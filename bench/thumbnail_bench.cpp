// Times makeThumb on a generated 12-megapixel JPEG next to libvips' vipsthumbnail on the
// same file, and prints both medians and their ratio. Then the same for a batch of 100 such
// files: the picker's thumbnails of all of them (its worker pool on every core) against one
// vipsthumbnail process given all 100. Then all of it again for HEIC, as phones take them
// (heif-enc makes them from the JPEGs; libvips reads HEIF through libheif as the app does).

#include "../tests/support/fake_repository.h"
#include "../tests/support/heif_fixture.h"
#include "data/thumbnail.h"
#include "main/providers.h"
#include "ui/picker/picker_controller.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

constexpr int rounds = 15;
constexpr int batchSize = 100;
constexpr int batchRounds = 5;
// Pictures in the batch that differ; each is stored under several names. Encoding a
// 12-megapixel picture takes a good part of a second, so 100 different ones would make the
// set-up longer than the measurement.
constexpr int distinctInBatch = 10;

// A photo-like 4000 × 3000 image: smooth gradients with fine noise, so the JPEG has the
// detail (and decoding cost) of a real camera picture rather than flat colour. `variant`
// shifts the colours.
QByteArray photoLikeJpeg(int variant)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random->bounded(32));
            line[x] = qRgb((x * 255 / image.width() + noise + variant * 23) % 256,
                           (y * 255 / image.height() + noise + variant * 41) % 256, ((x + y) % 256 + noise) % 256);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// The same picture in `format`: "JPEG", or "HEIC" (through heif-enc); empty on failure.
QByteArray photoLike(int variant, const QString& format)
{
    const QByteArray jpeg = photoLikeJpeg(variant);
    return format == u"HEIC" ? heiffixture::heicFromJpeg(jpeg) : jpeg;
}

double medianMs(std::vector<double> samples)
{
    std::ranges::sort(samples);
    return samples[samples.size() / 2];
}

template <typename Work>
double timeRounds(Work&& work, int count = rounds)
{
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work()) {
            return -1;
        }
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return medianMs(std::move(samples));
}

// The picker's thumbnails of `paths`, as a drop of them makes them: whether all of them
// came out.
bool pickerThumbnails(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const auto& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
    }
    PickerController picker;
    QEventLoop loop;
    QObject::connect(&picker, &PickerController::thumbnailsSettled, &loop, &QEventLoop::quit);
    picker.addChosen(urls);
    loop.exec();
    return picker.fileCount() == paths.size() && std::ranges::all_of(picker.selection(), [](const PickerFile& file) {
               return file.thumbnail.has_value() && !file.thumbnail->isEmpty();
           });
}

int batch(QTextStream& out, const QString& vips, const QString& format)
{
    const QString extension = format == u"HEIC" ? QStringLiteral("HEIC") : QStringLiteral("jpg");
    QTemporaryDir dir;
    QList<int> variantIds(distinctInBatch);
    std::iota(variantIds.begin(), variantIds.end(), 0);
    const auto variants =
        QtConcurrent::blockingMapped(variantIds, [format](int variant) { return photoLike(variant, format); });
    QStringList paths;
    qint64 bytes = 0;
    for (int i = 0; i < batchSize; ++i) {
        paths.append(dir.filePath(QStringLiteral("IMG_%1.%2").arg(1000 + i).arg(extension)));
        const QByteArray& jpeg = variants.at(i % distinctInBatch);
        QFile file(paths.last());
        if (jpeg.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
            out << "could not write the batch\n";
            return 1;
        }
        bytes += jpeg.size();
    }
    out << "\n" << format << " batch: " << batchSize << " files of 4000 x 3000 (" << distinctInBatch << " different pictures), "
        << bytes / (1024 * 1024) << " MB in all; " << QThread::idealThreadCount() << " cores; median of "
        << batchRounds << " rounds after a warm-up\n";
    out.flush();

    // Off the clock: the page cache and the worker pool warm up.
    if (!pickerThumbnails(paths)) {
        out << "picker thumbnails: failed\n";
        return 1;
    }
    const double ours = timeRounds([&] { return pickerThumbnails(paths); }, batchRounds);
    out << "picker thumbnails: " << QString::number(ours, 'f', 0) << " ms (" << QString::number(ours / batchSize, 'f', 1)
        << " ms a file)\n";
    out.flush();
    if (vips.isEmpty()) {
        return 0;
    }
    const QString outputs = dir.filePath(QStringLiteral("vips-%s.jpg[Q=80]"));
    const QStringList arguments = QStringList{QStringLiteral("-s"), QStringLiteral("600x600"), QStringLiteral("-o"), outputs}
                                  + paths;
    const double theirs = timeRounds([&] { return QProcess::execute(vips, arguments) == 0; }, batchRounds);
    if (theirs < 0) {
        out << "vipsthumbnail:     failed\n";
        return 1;
    }
    out << "vipsthumbnail:     " << QString::number(theirs, 'f', 0) << " ms (one process for all " << batchSize
        << " files)\n";
    out << "ratio picker / vipsthumbnail: " << QString::number(ours / theirs, 'f', 2) << " (goal: at most 1.0)\n";
    return 0;
}

// makeThumb and vipsthumbnail on one file of `format`, then the batch.
int single(QTextStream& out, const QString& vips, const QString& format)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(format == u"HEIC" ? QStringLiteral("photo.heic") : QStringLiteral("photo.jpg"));
    const QByteArray photo = photoLike(0, format);
    QFile file(input);
    if (photo.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(photo) != photo.size()) {
        out << "could not write the test image (" << format << ")\n";
        return 1;
    }
    file.close();
    out << "\ninput: 4000 x 3000 " << format << ", " << photo.size() / 1024 << " KB; median of " << rounds
        << " rounds\n";

    const double ours = timeRounds([&] {
        // Read the file each round, as the picker does.
        QFile in(input);
        return in.open(QIODevice::ReadOnly) && makeThumb(in.readAll()).has_value();
    });
    out << "makeThumb:      " << QString::number(ours, 'f', 1) << " ms\n";

    if (vips.isEmpty()) {
        out << "vipsthumbnail:  not installed (Debian package libvips-tools)\n";
        out.flush();
        return batch(out, vips, format);
    }
    const QString output = dir.filePath(QStringLiteral("vips.jpg")) + QStringLiteral("[Q=80]");
    const double theirs = timeRounds([&] {
        return QProcess::execute(vips, {input, QStringLiteral("-s"), QStringLiteral("600x600"),
                                        QStringLiteral("-o"), output}) == 0;
    });
    if (theirs < 0) {
        out << "vipsthumbnail:  failed\n";
        return 1;
    }
    out << "vipsthumbnail:  " << QString::number(theirs, 'f', 1) << " ms (process start included)\n";
    out << "ratio makeThumb / vipsthumbnail: " << QString::number(ours / theirs, 'f', 2) << " (goal: at most 1.0)\n";
    out.flush();
    return batch(out, vips, format);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    // The picker needs a store to exist; the batch never touches it.
    FakeRepository repository;
    AppState state(repository);
    provide(&state);

    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    int result = single(out, vips, QStringLiteral("JPEG"));
    if (result == 0 && !heiffixture::haveHeifEnc()) {
        out << "\nHEIC: heif-enc not installed (Debian package libheif-examples)\n";
    } else if (result == 0) {
        result = single(out, vips, QStringLiteral("HEIC"));
    }
    provide<AppState>(nullptr);
    return result;
}
