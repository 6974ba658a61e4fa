#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cstdlib>
#include <cstring>
#include <optional>

// Writes small JPEG files with the EXIF fields the photo suggestions read: the capture time
// (with an offset when given) and a GPS position.
namespace exiffixture {

struct Exif {
    QByteArray taken;  // "2026:06:13 14:05:09"
    QByteArray offset; // "+02:00", or empty
    std::optional<double> latitude;
    std::optional<double> longitude;
};

namespace detail {

inline void addEntry(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned long components,
                     const void* bytes, unsigned int size)
{
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = format;
    entry->components = components;
    entry->size = size;
    // libexif's default allocator frees with free().
    entry->data = static_cast<unsigned char*>(std::malloc(size));
    std::memcpy(entry->data, bytes, size);
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
}

inline void addAscii(ExifData* data, ExifIfd ifd, ExifTag tag, const QByteArray& text)
{
    addEntry(data, ifd, tag, EXIF_FORMAT_ASCII, text.size() + 1, text.constData(), text.size() + 1);
}

inline void addDegrees(ExifData* data, ExifTag tag, double value)
{
    value = std::abs(value);
    const auto degrees = static_cast<ExifLong>(value);
    const auto minutes = static_cast<ExifLong>((value - degrees) * 60);
    const auto seconds = static_cast<ExifLong>(((value - degrees) * 60 - minutes) * 60 * 1000);
    unsigned char bytes[24];
    exif_set_rational(bytes, EXIF_BYTE_ORDER_INTEL, {degrees, 1});
    exif_set_rational(bytes + 8, EXIF_BYTE_ORDER_INTEL, {minutes, 1});
    exif_set_rational(bytes + 16, EXIF_BYTE_ORDER_INTEL, {seconds, 1000});
    addEntry(data, EXIF_IFD_GPS, tag, EXIF_FORMAT_RATIONAL, 3, bytes, sizeof bytes);
}

} // namespace detail

// The "Exif\0\0" block for `exif`.
inline QByteArray exifBlock(const Exif& exif)
{
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    // Written as given: without libexif's load option (1 << 1) that adds and rewrites tags.
    exif_data_unset_option(data, ExifDataOption(1 << 1));
    if (!exif.taken.isEmpty()) {
        detail::addAscii(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, exif.taken);
    }
    if (!exif.offset.isEmpty()) {
        detail::addAscii(data, EXIF_IFD_EXIF, ExifTag(0x9011), exif.offset);
    }
    if (exif.latitude && exif.longitude) {
        detail::addAscii(data, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), *exif.latitude < 0 ? "S" : "N");
        detail::addDegrees(data, ExifTag(EXIF_TAG_GPS_LATITUDE), *exif.latitude);
        detail::addAscii(data, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LONGITUDE_REF), *exif.longitude < 0 ? "W" : "E");
        detail::addDegrees(data, ExifTag(EXIF_TAG_GPS_LONGITUDE), *exif.longitude);
    }
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &bytes, &size);
    QByteArray block(reinterpret_cast<const char*>(bytes), int(size));
    std::free(bytes);
    exif_data_unref(data);
    return block;
}

// `image` as a JPEG with `exif` in an APP1 segment right after the start of image.
inline QByteArray jpegWithExif(const QImage& image, const std::optional<Exif>& exif)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    if (!exif) {
        return jpeg;
    }
    const QByteArray block = exifBlock(*exif);
    const int length = int(block.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((length >> 8) & 0xFF));
    segment.append(char(length & 0xFF));
    segment.append(block);
    jpeg.insert(2, segment);
    return jpeg;
}

// A small plain JPEG with `exif`.
inline QByteArray jpegWithExif(const std::optional<Exif>& exif, QSize size = {64, 48})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return jpegWithExif(image, exif);
}

inline bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace exiffixture
