#include "capture_info.h"

#include "imageformats/heif_exif.h"
#include "models/photo_request.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

// The EXIF block is in an APP1 segment before the image data; cameras put it first, but
// some tools add other segments before it. Give up past this many segments.
constexpr int maxSegmentsBeforeExif = 32;
// OffsetTimeOriginal (EXIF 2.31); older libexif headers do not name it.
constexpr auto offsetTimeOriginalTag = ExifTag(0x9011);
// libexif's load option (1 << 1, set by default) that adds missing tags and rewrites values
// to the EXIF standard's rules while loading.
constexpr auto fixUpOnLoad = ExifDataOption(1 << 1);

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

quint16 bigEndian16(const char* bytes)
{
    return quint16((quint8(bytes[0]) << 8) | quint8(bytes[1]));
}

// The payload of the JPEG's EXIF segment ("Exif\0\0" + TIFF data), or empty.
QByteArray readExifSegment(QIODevice& file)
{
    char header[4];
    if (file.read(header, 2) != 2 || quint8(header[0]) != 0xFF || quint8(header[1]) != 0xD8) {
        return {};
    }
    for (int segment = 0; segment < maxSegmentsBeforeExif; ++segment) {
        if (file.read(header, 4) != 4 || quint8(header[0]) != 0xFF) {
            return {};
        }
        const quint8 marker = quint8(header[1]);
        // Start of scan or end of image: no EXIF before the image data.
        if (marker == 0xDA || marker == 0xD9) {
            return {};
        }
        const quint16 length = bigEndian16(header + 2);
        if (length < 2) {
            return {};
        }
        if (marker == 0xE1) {
            QByteArray payload = file.read(length - 2);
            if (payload.size() == length - 2 && payload.startsWith(QByteArrayView("Exif\0\0", 6))) {
                return payload;
            }
            continue;
        }
        if (!file.seek(file.pos() + length - 2)) {
            return {};
        }
    }
    return {};
}

// The EXIF block of a JPEG (its APP1 segment) or of a HEIC/HEIF (its Exif item).
QByteArray readExifBlock(QIODevice& file)
{
    if (QByteArray exif = heifExifBlock(file); !exif.isEmpty()) {
        return exif;
    }
    return file.seek(0) ? readExifSegment(file) : QByteArray();
}

ExifEntry* entryIn(ExifData* data, ExifIfd ifd, ExifTag tag)
{
    return data->ifd[ifd] ? exif_content_get_entry(data->ifd[ifd], tag) : nullptr;
}

QString asciiOf(const ExifEntry* entry)
{
    if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data) {
        return {};
    }
    return QString::fromLatin1(reinterpret_cast<const char*>(entry->data),
                               qstrnlen(reinterpret_cast<const char*>(entry->data), entry->size))
        .trimmed();
}

// "2026:06:13 14:05:09" with an optional "+02:00" offset, as local time.
QDateTime exifTime(const QString& text, const QString& offset)
{
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!time.isValid()) {
        return {};
    }
    if (offset.size() == 6 && (offset[0] == u'+' || offset[0] == u'-') && offset[3] == u':') {
        bool hoursOk = false;
        bool minutesOk = false;
        const int hours = offset.mid(1, 2).toInt(&hoursOk);
        const int minutes = offset.mid(4, 2).toInt(&minutesOk);
        if (hoursOk && minutesOk) {
            const int seconds = (offset[0] == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
            time.setTimeZone(QTimeZone(seconds));
            return time.toLocalTime();
        }
    }
    // Without an offset the camera's clock is taken to be the local one.
    return time;
}

std::optional<double> degreesOf(ExifData* data, ExifTag valueTag, ExifTag refTag)
{
    const ExifEntry* value = entryIn(data, EXIF_IFD_GPS, valueTag);
    const ExifEntry* ref = entryIn(data, EXIF_IFD_GPS, refTag);
    if (!value || value->format != EXIF_FORMAT_RATIONAL || value->components < 3 || value->size < 24) {
        return std::nullopt;
    }
    const ExifByteOrder order = exif_data_get_byte_order(data);
    double parts[3];
    for (int i = 0; i < 3; ++i) {
        const ExifRational r = exif_get_rational(value->data + i * 8, order);
        if (r.denominator == 0) {
            return std::nullopt;
        }
        parts[i] = double(r.numerator) / double(r.denominator);
    }
    double degrees = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    const QString hemisphere = asciiOf(ref);
    if (hemisphere == u"S" || hemisphere == u"W") {
        degrees = -degrees;
    }
    return degrees;
}

} // namespace

CaptureInfo captureInfoFromExif(const QByteArray& exifBlock)
{
    CaptureInfo info;
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data) {
        return info;
    }
    // Read as stored: no tags added or fixed up, which also keeps the read quick.
    exif_data_unset_option(data.get(), fixUpOnLoad);
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(exifBlock.constData()),
                        unsigned(exifBlock.size()));

    const QDateTime taken = exifTime(asciiOf(entryIn(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL)),
                                     asciiOf(entryIn(data.get(), EXIF_IFD_EXIF, offsetTimeOriginalTag)));
    if (taken.isValid()) {
        info.takenAt = taken;
        info.takenAtFromExif = true;
    }
    const auto latitude = degreesOf(data.get(), ExifTag(EXIF_TAG_GPS_LATITUDE), ExifTag(EXIF_TAG_GPS_LATITUDE_REF));
    const auto longitude = degreesOf(data.get(), ExifTag(EXIF_TAG_GPS_LONGITUDE), ExifTag(EXIF_TAG_GPS_LONGITUDE_REF));
    if (latitude && longitude && std::abs(*latitude) <= 90 && std::abs(*longitude) <= 180) {
        info.latitude = latitude;
        info.longitude = longitude;
    }
    return info;
}

CaptureInfo captureInfoFromFileBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray exif = readExifBlock(buffer);
    return exif.isEmpty() ? CaptureInfo{} : captureInfoFromExif(exif);
}

std::optional<CaptureInfo> readCaptureInfo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray exif = readExifBlock(file);
    CaptureInfo info = exif.isEmpty() ? CaptureInfo{} : captureInfoFromExif(exif);
    if (!info.takenAtFromExif) {
        info.takenAt = QFileInfo(file).lastModified();
    }
    return info;
}

double distanceKm(double lat1, double lng1, double lat2, double lng2)
{
    constexpr double earthRadiusKm = 6371.0088;
    constexpr double toRadians = std::numbers::pi / 180.0;
    const double dLat = (lat2 - lat1) * toRadians;
    const double dLng = (lng2 - lng1) * toRadians;
    const double a = std::pow(std::sin(dLat / 2), 2)
                     + std::cos(lat1 * toRadians) * std::cos(lat2 * toRadians) * std::pow(std::sin(dLng / 2), 2);
    return 2 * earthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

bool matchesRequest(const CaptureInfo& info, const PhotoRequest& request)
{
    const bool hasWindow = request.timeStart || request.timeEnd;
    if (!hasWindow && !request.location) {
        return false;
    }
    if (hasWindow) {
        if (!info.takenAt.isValid()) {
            return false;
        }
        if ((request.timeStart && info.takenAt < *request.timeStart)
            || (request.timeEnd && info.takenAt > *request.timeEnd)) {
            return false;
        }
    }
    if (request.location) {
        if (!info.latitude || !info.longitude) {
            return hasWindow;
        }
        return distanceKm(*info.latitude, *info.longitude, request.location->lat, request.location->lng)
               <= request.location->radiusKm;
    }
    return true;
}
