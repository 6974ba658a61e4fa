#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pictally::backend {

// What a photo's metadata tell about where and when it was taken.
struct PhotoMeta {
    // The capture time as the camera's clock showed it, "YYYY-MM-DDTHH:MM:SS".
    std::optional<std::string> takenAt;
    // Its UTC offset ("+02:00") when the file names one; most cameras write none.
    std::optional<std::string> takenOffset;
    std::optional<double> lat;
    std::optional<double> lng;
    [[nodiscard]] bool empty() const { return !takenAt && !lat; }
};

// Reads the EXIF block of an image file (libexiv2): the capture time from DateTimeOriginal
// with OffsetTimeOriginal, else DateTime with OffsetTime, else XMP's DateTimeOriginal or
// CreateDate (with the offset they carry); the position from GPS. None when the file cannot
// be read or carries neither a capture time nor a position.
[[nodiscard]] std::optional<PhotoMeta> readPhotoMeta(const std::filesystem::path& file);
// The same from a whole file's bytes.
[[nodiscard]] std::optional<PhotoMeta> readPhotoMeta(const std::uint8_t* data, std::size_t size);

// Quiets libexiv2's own warnings and prepares it for use from several threads.
void initPhotoMeta();

// Whether `name` has the shape of an IANA time zone name ("Europe/Oslo", "UTC"); whether the
// zone exists is the time zone database's to say.
[[nodiscard]] bool looksLikeTimeZone(const std::string& name);

// The capture time to store, and the zone its wall clock is read in (none: the text says it
// all). A time with its own offset keeps it; a bare wall clock is read in `zone` when one is
// given, else taken as UTC.
struct StoredTime {
    std::string text;
    std::optional<std::string> zone;
};
[[nodiscard]] std::optional<StoredTime> storedTime(const PhotoMeta& meta, const std::optional<std::string>& zone);

} // namespace pictally::backend
