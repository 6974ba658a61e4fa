#include "exif.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <exiv2/exiv2.hpp>
#include <regex>

namespace pictally::backend {

namespace {

const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* group, std::uint16_t tag) {
    for (const auto& datum : data) {
        if (datum.tag() == tag && datum.groupName() == group) {
            return &datum;
        }
    }
    return nullptr;
}

// The wall clock "YYYY-MM-DDTHH:MM:SS" of a date and time, when the calendar has that day (no
// 31 February, as the database reads it) and the clock that time.
std::optional<std::string> wallClock(const std::string& year, const std::string& month, const std::string& day,
                                     const std::string& hour, const std::string& minute,
                                     const std::string& second) {
    if (year == "0000") {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(std::stoi(year)),
                                           std::chrono::month(static_cast<unsigned>(std::stoi(month))),
                                           std::chrono::day(static_cast<unsigned>(std::stoi(day)))};
    if (!date.ok() || std::stoi(hour) > 23 || std::stoi(minute) > 59 || std::stoi(second) > 60) {
        return std::nullopt;
    }
    return year + "-" + month + "-" + day + "T" + hour + ":" + minute + ":" + second;
}

// An EXIF offset ("+02:00"), when the text is one.
std::optional<std::string> offsetOf(const std::string& text) {
    static const std::regex zone(R"(^[+-]\d{2}:\d{2}$)");
    return std::regex_match(text, zone) ? std::optional(text) : std::nullopt;
}

// EXIF's "2024:06:01 14:30:05" with its offset tag's text.
void readExifTime(PhotoMeta& meta, const std::string& stamp, const std::string& offset) {
    static const std::regex pattern(R"(^(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2}):(\d{2}).*$)");
    std::smatch m;
    if (std::regex_match(stamp, m, pattern)) {
        meta.takenAt = wallClock(m[1], m[2], m[3], m[4], m[5], m[6]);
        meta.takenOffset = meta.takenAt ? offsetOf(offset) : std::nullopt;
    }
}

// XMP's ISO 8601 date ("2008-10-22T16:28:39", with fractions, "Z" or an offset as written).
void readXmpTime(PhotoMeta& meta, const std::string& stamp) {
    static const std::regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(Z|[+-]\d{2}:\d{2})?$)");
    std::smatch m;
    if (!std::regex_match(stamp, m, pattern)) {
        return;
    }
    meta.takenAt = wallClock(m[1], m[2], m[3], m[4], m[5], m[6].matched ? m[6].str() : std::string("00"));
    if (meta.takenAt && m[7].matched) {
        meta.takenOffset = m[7] == "Z" ? std::string("+00:00") : m[7].str();
    }
}

// Degrees, minutes, seconds as three rationals, signed by the reference letter.
std::optional<double> coordinate(const Exiv2::Exifdatum* value, const Exiv2::Exifdatum* ref, double limit) {
    if (!value || value->count() < 3) {
        return std::nullopt;
    }
    double parts[3];
    for (long i = 0; i < 3; ++i) {
        const auto r = value->toRational(i);
        if (r.second == 0) {
            return std::nullopt;
        }
        parts[i] = static_cast<double>(r.first) / static_cast<double>(r.second);
    }
    double degrees = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    const auto letter = ref ? ref->toString() : std::string();
    if (letter == "S" || letter == "W") {
        degrees = -degrees;
    }
    if (!std::isfinite(degrees) || std::fabs(degrees) > limit) {
        return std::nullopt;
    }
    return degrees;
}

// What the metadata of an opened image tell; throws for damaged metadata.
std::optional<PhotoMeta> metaOf(Exiv2::Image& image) {
    image.readMetadata();
    const auto& exif = image.exifData();
    PhotoMeta meta;
    const auto* original = find(exif, "Photo", 0x9003); // DateTimeOriginal
    const auto* offset = find(exif, "Photo", 0x9011);   // OffsetTimeOriginal
    if (!original) {
        original = find(exif, "Image", 0x0132); // DateTime
        offset = find(exif, "Photo", 0x9010);   // OffsetTime
    }
    if (original) {
        readExifTime(meta, original->toString(), offset ? offset->toString() : std::string());
    }
    if (!meta.takenAt) {
        // Some cameras and most editors keep the time in XMP only.
        const auto& xmp = image.xmpData();
        for (const char* key : {"Xmp.exif.DateTimeOriginal", "Xmp.xmp.CreateDate"}) {
            const auto found = xmp.findKey(Exiv2::XmpKey(key));
            if (found != xmp.end()) {
                readXmpTime(meta, found->toString());
                if (meta.takenAt) {
                    break;
                }
            }
        }
    }
    const auto lat = coordinate(find(exif, "GPSInfo", 0x0002), find(exif, "GPSInfo", 0x0001), 90);
    const auto lng = coordinate(find(exif, "GPSInfo", 0x0004), find(exif, "GPSInfo", 0x0003), 180);
    if (lat && lng) {
        meta.lat = lat;
        meta.lng = lng;
    }
    if (meta.empty()) {
        return std::nullopt;
    }
    return meta;
}

} // namespace

bool looksLikeTimeZone(const std::string& name) {
    static const std::regex pattern(R"(^[A-Za-z][A-Za-z0-9_+-]*(/[A-Za-z0-9_+-]+){0,2}$)");
    return name.size() <= 64 && std::regex_match(name, pattern);
}

std::optional<StoredTime> storedTime(const PhotoMeta& meta, const std::optional<std::string>& zone) {
    if (!meta.takenAt) {
        return std::nullopt;
    }
    if (meta.takenOffset) {
        return StoredTime{*meta.takenAt + *meta.takenOffset, std::nullopt};
    }
    if (zone) {
        return StoredTime{*meta.takenAt, zone};
    }
    return StoredTime{*meta.takenAt + "+00:00", std::nullopt};
}

void initPhotoMeta() {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    // HEIC and HEIF (ISO base media files) are read only once switched on, even where the
    // library was built with them.
    Exiv2::enableBMFF(true);
}

std::optional<PhotoMeta> readPhotoMeta(const std::filesystem::path& file) {
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        return image.get() ? metaOf(*image) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt; // not an image, or damaged metadata
    }
}

std::optional<PhotoMeta> readPhotoMeta(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
        return std::nullopt;
    }
    try {
        auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
        return image.get() ? metaOf(*image) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace pictally::backend
