#pragma once

// A photo for the EXIF tests, written byte by byte so that no image library decides its content.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace backendtest {

// A JPEG that is only an EXIF block: capture time 2024-06-01 14:30:05 (+02:00 when `offset`),
// GPS 59°54'50.04" N 10°45'7.92" E (59.9139, 10.7522).
inline std::string exifJpeg(bool offset) {
    struct Entry {
        uint16_t tag;
        uint16_t type; // 2 ascii, 4 long, 5 rational
        std::string data;
    };
    auto u16 = [](uint16_t v) {
        return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    };
    auto u32 = [&](uint32_t v) {
        return u16(static_cast<uint16_t>(v & 0xffff)) + u16(static_cast<uint16_t>(v >> 16));
    };
    auto rationals = [&](std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
        std::string out;
        for (const auto& [n, d] : values) {
            out += u32(n) + u32(d);
        }
        return out;
    };
    std::string tiff = "II" + u16(42) + u32(8);
    // Lays out one IFD at the end of `tiff`, its long values after it.
    auto writeIfd = [&](std::vector<Entry> entries) {
        const auto start = static_cast<uint32_t>(tiff.size());
        auto dataAt = start + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        std::string table = u16(static_cast<uint16_t>(entries.size()));
        std::string data;
        for (const auto& e : entries) {
            const uint32_t unit = e.type == 5 ? 8 : (e.type == 4 ? 4 : 1);
            table += u16(e.tag) + u16(e.type) + u32(static_cast<uint32_t>(e.data.size()) / unit);
            if (e.data.size() <= 4) {
                table += e.data + std::string(4 - e.data.size(), '\0');
            } else {
                table += u32(dataAt + static_cast<uint32_t>(data.size()));
                data += e.data;
                if (data.size() % 2) {
                    data.push_back('\0');
                }
            }
        }
        tiff += table + u32(0) + data;
    };
    // IFD0 points at the Exif and GPS IFDs, which follow it (sizes known in advance).
    const uint32_t exifAt = 8 + 2 + 2 * 12 + 4;
    std::vector<Entry> exifEntries = {{0x9003, 2, std::string("2024:06:01 14:30:05") + '\0'}};
    if (offset) {
        exifEntries.push_back({0x9011, 2, std::string("+02:00") + '\0'});
    }
    uint32_t exifSize = 2 + 12 * static_cast<uint32_t>(exifEntries.size()) + 4 + 20 + (offset ? 8 : 0);
    writeIfd({{0x8769, 4, u32(exifAt)}, {0x8825, 4, u32(exifAt + exifSize)}});
    writeIfd(exifEntries);
    writeIfd({{0x0001, 2, std::string("N") + '\0'},
              {0x0002, 5, rationals({{59, 1}, {54, 1}, {5004, 100}})},
              {0x0003, 2, std::string("E") + '\0'},
              {0x0004, 5, rationals({{10, 1}, {45, 1}, {792, 100}})}});
    const auto app1 = std::string("Exif") + '\0' + '\0' + tiff;
    const auto length = app1.size() + 2;
    return std::string("\xFF\xD8\xFF\xE1", 4) + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xff) + app1 + std::string("\xFF\xD9", 2);
}

} // namespace backendtest
