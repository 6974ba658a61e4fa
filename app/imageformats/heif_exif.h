#pragma once

#include <QByteArray>

class QIODevice;

// The EXIF block of a HEIC or HEIF file ("Exif\0\0" and its TIFF data), taken from the Exif
// item of its primary image; empty when the device holds no HEIF or the image has none.
// Only the container's boxes and the item itself are read, never the coded image. The device
// must be open for reading and seekable.
[[nodiscard]] QByteArray heifExifBlock(QIODevice& device);
