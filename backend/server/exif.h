#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pictally::backend {

// What a photo's metadata tell about where and when it was taken.
struct PhotoMeta {
    std::optional<std::string> takenAt; // ISO 8601 with offset ("+00:00" when the file gives none)
    std::optional<double> lat;
    std::optional<double> lng;
    [[nodiscard]] bool empty() const { return !takenAt && !lat; }
};

// Reads the EXIF block of an image file (libexiv2). None when the file cannot be read or
// carries neither a capture time nor a position.
[[nodiscard]] std::optional<PhotoMeta> readPhotoMeta(const std::filesystem::path& file);
// The same from a whole file's bytes.
[[nodiscard]] std::optional<PhotoMeta> readPhotoMeta(const std::uint8_t* data, std::size_t size);

// Quiets libexiv2's own warnings and prepares it for use from several threads.
void initPhotoMeta();

} // namespace pictally::backend
