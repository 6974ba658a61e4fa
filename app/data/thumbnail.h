#pragma once

#include <QByteArray>

#include <optional>

// Longest side of a thumbnail, in pixels.
inline constexpr int thumbnailBound = 600;

// A thumbnail for the bytes of an image file, made on a background worker.
//
// Images whose longer stored side is at most 600 pixels are their own thumbnail: the input
// comes back unchanged (HEIC and HEIF, which browsers cannot show, come back as JPEG).
// Larger ones are turned upright by their EXIF orientation (HEIF by its container's turn)
// and scaled so that the side that is longer as stored becomes 600 pixels, then encoded as
// JPEG at quality 80. None when the data cannot be decoded (garbage, a HEIF that libheif
// refuses) or would need more memory than a photo ever does.
[[nodiscard]] std::optional<QByteArray> makeThumb(const QByteArray& bytes);
