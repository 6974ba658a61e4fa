// Times makeThumb on a generated 12-megapixel JPEG next to libvips' vipsthumbnail on the
// same file, and prints both medians and their ratio.

#include "data/thumbnail.h"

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

#include <algorithm>
#include <vector>

namespace {

constexpr int rounds = 15;

// A photo-like 4000 × 3000 image: smooth gradients with fine noise, so the JPEG has the
// detail (and decoding cost) of a real camera picture rather than flat colour.
QByteArray photoLikeJpeg()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random->bounded(32));
            line[x] = qRgb((x * 255 / image.width() + noise) % 256, (y * 255 / image.height() + noise) % 256,
                           ((x + y) % 256 + noise) % 256);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

double medianMs(std::vector<double> samples)
{
    std::ranges::sort(samples);
    return samples[samples.size() / 2];
}

template <typename Work>
double timeRounds(Work&& work)
{
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work()) {
            return -1;
        }
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return medianMs(std::move(samples));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("photo.jpg"));
    const QByteArray jpeg = photoLikeJpeg();
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
        out << "could not write the test image\n";
        return 1;
    }
    file.close();
    out << "input: 4000 x 3000 JPEG, " << jpeg.size() / 1024 << " KB; median of " << rounds << " rounds\n";

    const double ours = timeRounds([&] {
        // Read the file each round, as the picker does.
        QFile in(input);
        return in.open(QIODevice::ReadOnly) && makeThumb(in.readAll()).has_value();
    });
    out << "makeThumb:      " << QString::number(ours, 'f', 1) << " ms\n";

    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (vips.isEmpty()) {
        out << "vipsthumbnail:  not installed (Debian package libvips-tools)\n";
        return 0;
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
    out << "ratio makeThumb / vipsthumbnail: " << QString::number(ours / theirs, 'f', 2) << '\n';
    return 0;
}
