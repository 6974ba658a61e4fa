#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct PhotoRequest;

// Where and when a photo on disk was taken, as far as its file tells.
struct CaptureInfo {
    // EXIF DateTimeOriginal, with its offset when the file records one (then converted to
    // local time); else the file's modification time.
    QDateTime takenAt;
    bool takenAtFromExif = false;
    std::optional<double> latitude;
    std::optional<double> longitude;
};

// Reads the capture time and GPS position of an image file from its EXIF header only: the
// JPEG markers are walked up to the EXIF segment, or a HEIC/HEIF container's boxes to its
// Exif item, never the image data. None when the file cannot be read at all. Safe to call
// from any thread.
[[nodiscard]] std::optional<CaptureInfo> readCaptureInfo(const QString& path);

// The same from the bytes of an EXIF block ("Exif\0\0" and a TIFF header), for tests.
[[nodiscard]] CaptureInfo captureInfoFromExif(const QByteArray& exifBlock);

// The same from a whole file's bytes (JPEG or HEIF), as readCaptureInfo reads them; the
// time stays invalid when the EXIF block has none.
[[nodiscard]] CaptureInfo captureInfoFromFileBytes(const QByteArray& bytes);

// Great-circle distance in kilometres.
[[nodiscard]] double distanceKm(double lat1, double lng1, double lat2, double lng2);

// Whether a photo fits a request: taken inside its time window when it has one, and, when
// it has a place, within the radius — a photo without GPS passes the place test only when
// the request also has a time window (so a place alone never suggests every photo).
[[nodiscard]] bool matchesRequest(const CaptureInfo& info, const PhotoRequest& request);
