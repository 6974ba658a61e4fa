// EXIF of photos: any bytes as a whole file, through the server's reader of uploads
// (libexiv2) and the picker's capture-time scan (JPEG markers or a HEIF's Exif item, then
// libexif), and as a bare EXIF block through the latter. What they report must be a real
// time and position.

#include "exif.h"
#include "services/photo_scan/capture_info.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkPosition(const std::optional<double>& lat, const std::optional<double>& lng) {
    check(lat.has_value() == lng.has_value());
    if (lat) {
        check(std::isfinite(*lat) && std::abs(*lat) <= 90 && std::isfinite(*lng) && std::abs(*lng) <= 180);
    }
}

// "YYYY-MM-DDTHH:MM:SS", a day that exists, and an offset "+hh:mm" when there is one: the
// database takes them as a timestamp (with its zone).
void checkIsoTime(const std::string& text, const std::optional<std::string>& offset) {
    check(text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T');
    check(!offset || (offset->size() == 6 && ((*offset)[0] == '+' || (*offset)[0] == '-') && (*offset)[3] == ':'));
    const std::chrono::year_month_day day{std::chrono::year(std::stoi(text.substr(0, 4))),
                                          std::chrono::month(unsigned(std::stoi(text.substr(5, 2)))),
                                          std::chrono::day(unsigned(std::stoi(text.substr(8, 2))))};
    check(day.ok());
}

void checkCapture(const CaptureInfo& info) {
    check(!info.takenAtFromExif || info.takenAt.isValid());
    checkPosition(info.latitude, info.longitude);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        pictally::backend::initPhotoMeta();
        // Qt's warnings about seeks past the end of damaged files only slow the run down.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)ready;

    if (const auto meta = pictally::backend::readPhotoMeta(data, size)) {
        check(!meta->empty());
        checkPosition(meta->lat, meta->lng);
        if (meta->takenAt) {
            checkIsoTime(*meta->takenAt, meta->takenOffset);
        }
    }
    const auto bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkCapture(captureInfoFromFileBytes(bytes));
    checkCapture(captureInfoFromExif(bytes));
    return 0;
}
