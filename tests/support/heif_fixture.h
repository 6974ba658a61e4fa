#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cstring>
#include <libheif/heif.h>
#include <memory>

// HEIC files made from images of the tests' own: through heif-enc (Debian's libheif-examples),
// which keeps the JPEG's EXIF block as the file's Exif item, or through libheif's encoder where
// the container must carry a rotation or mirroring (heif-enc writes none).
namespace heiffixture {

// Whether heif-enc is on the PATH.
inline bool haveHeifEnc()
{
    return !QStandardPaths::findExecutable(QStringLiteral("heif-enc")).isEmpty();
}

// `jpeg` encoded as HEIC by heif-enc; empty when that fails.
inline QByteArray heicFromJpeg(const QByteArray& jpeg, int quality = 50)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.jpg"));
    const QString out = dir.filePath(QStringLiteral("out.heic"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
        return {};
    }
    file.close();
    QProcess encoder;
    encoder.start(QStringLiteral("heif-enc"),
                  {QStringLiteral("-q"), QString::number(quality), QStringLiteral("-o"), out, in});
    // A 12-megapixel picture takes seconds, many of them at once on a busy machine far longer.
    if (!encoder.waitForFinished(600000) || encoder.exitStatus() != QProcess::NormalExit || encoder.exitCode() != 0) {
        return {};
    }
    QFile result(out);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

namespace detail {

inline heif_error writeToArray(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace detail

// `image` as HEVC-coded HEIC whose container turns it by `orientation` (EXIF numbering:
// 6 is a quarter turn clockwise, 2 a mirror left to right); empty when encoding fails.
inline QByteArray heicWithOrientation(const QImage& source, heif_orientation orientation, int quality = 60)
{
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok) {
        return {};
    }
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, &heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), quality);

    heif_image* rawImage = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code
        != heif_error_Ok) {
        return {};
    }
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y) {
        std::memcpy(plane + size_t(y) * size_t(stride), rgb.constScanLine(y), size_t(rgb.width()) * 3);
    }
    std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                          &heif_encoding_options_free);
    options->image_orientation = orientation;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr).code
        != heif_error_Ok) {
        return {};
    }
    QByteArray bytes;
    heif_writer writer{1, &detail::writeToArray};
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok) {
        return {};
    }
    return bytes;
}

// A HEIC whose container reads but whose coded image is cut off, so libheif refuses to decode
// it, as Debian's libheif refuses some newer phone files; empty when `heic` has no mdat box.
inline QByteArray refusedHeic(const QByteArray& heic)
{
    const qsizetype mdat = heic.indexOf("mdat");
    return mdat < 4 ? QByteArray() : heic.left(mdat + 4 + 16);
}

} // namespace heiffixture
