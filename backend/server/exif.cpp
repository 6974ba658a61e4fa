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

// "2024:06:01 14:30:05" (+ "+02:00") → "2024-06-01T14:30:05+02:00"; none for blank or odd values.
std::optional<std::string> isoTime(const std::string& stamp, const std::string& offset) {
    static const std::regex pattern(R"(^(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2}):(\d{2}).*$)");
    static const std::regex zone(R"(^[+-]\d{2}:\d{2}$)");
    std::smatch m;
    if (!std::regex_match(stamp, m, pattern) || m[1] == "0000") {
        return std::nullopt;
    }
    // A day the calendar has (no 31 February), as the database reads it.
    const std::chrono::year_month_day date{std::chrono::year(std::stoi(m[1])),
                                           std::chrono::month(static_cast<unsigned>(std::stoi(m[2]))),
                                           std::chrono::day(static_cast<unsigned>(std::stoi(m[3])))};
    if (!date.ok() || std::stoi(m[4]) > 23 || std::stoi(m[5]) > 59 || std::stoi(m[6]) > 60) {
        return std::nullopt;
    }
    const auto tz = std::regex_match(offset, zone) ? offset : std::string("+00:00");
    return m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T" + m[4].str() + ":" + m[5].str() + ":" +
           m[6].str() + tz;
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
        meta.takenAt = isoTime(original->toString(), offset ? offset->toString() : std::string());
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

void initPhotoMeta() {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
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
