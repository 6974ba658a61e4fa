#pragma once

class QIODevice;

// Whether the first bytes of the device are those of a HEIF image the app decodes: the HEVC
// brands, and the generic HEIF brands unless the file says it is AVIF. Peeks; the device's
// position does not move.
[[nodiscard]] bool looksLikeHeif(QIODevice* device);
