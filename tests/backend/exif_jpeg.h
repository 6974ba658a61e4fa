#pragma once

// A JPEG for the EXIF tests of the backend, written byte by byte so the test owns every field.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <tuple>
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

// The capture-time fields a camera or an editor writes, each left out when empty.
struct CaptureFields {
    std::string dateTimeOriginal;   // EXIF 0x9003, "2008:10:22 16:28:39"
    std::string offsetTimeOriginal; // EXIF 0x9011, "+02:00"
    std::string dateTime;           // IFD0 0x0132
    std::string offsetTime;         // EXIF 0x9010
    std::string xmpDateTimeOriginal; // XMP exif:DateTimeOriginal, "2008-10-22T16:28:39"
    std::string xmpCreateDate;       // XMP xmp:CreateDate
};

// A JPEG that is only the metadata of `fields`: an EXIF block when any EXIF field is set, an
// XMP packet when any XMP field is.
inline std::string captureJpeg(const CaptureFields& fields) {
    auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    auto u32 = [&](uint32_t v) { return u16(static_cast<uint16_t>(v & 0xffff)) + u16(static_cast<uint16_t>(v >> 16)); };
    auto segment = [](unsigned char marker, const std::string& body) {
        const auto length = body.size() + 2;
        return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xff)} +
               body;
    };
    // An IFD of ASCII entries at `start`, its values after it; `next` entries are appended
    // as LONG pointers first.
    auto ifd = [&](uint32_t start, std::vector<std::pair<uint16_t, std::string>> ascii,
                   std::vector<std::pair<uint16_t, uint32_t>> pointers) {
        const auto count = static_cast<uint32_t>(ascii.size() + pointers.size());
        auto dataAt = start + 2 + 12 * count + 4;
        std::string table = u16(static_cast<uint16_t>(count));
        std::string data;
        std::vector<std::tuple<uint16_t, uint16_t, std::string>> entries;
        for (const auto& [tag, text] : ascii) {
            entries.emplace_back(tag, 2, text + '\0');
        }
        for (const auto& [tag, at] : pointers) {
            entries.emplace_back(tag, 4, u32(at));
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        for (const auto& [tag, type, value] : entries) {
            table += u16(tag) + u16(type) + u32(static_cast<uint32_t>(type == 4 ? 1 : value.size()));
            if (value.size() <= 4) {
                table += value + std::string(4 - value.size(), '\0');
            } else {
                table += u32(dataAt + static_cast<uint32_t>(data.size()));
                data += value;
                if (data.size() % 2) {
                    data.push_back('\0');
                }
            }
        }
        return table + u32(0) + data;
    };
    std::string jpeg("\xFF\xD8", 2);
    std::vector<std::pair<uint16_t, std::string>> exifEntries;
    for (const auto& [tag, text] : {std::pair<uint16_t, std::string>{0x9003, fields.dateTimeOriginal},
                                    {0x9010, fields.offsetTime},
                                    {0x9011, fields.offsetTimeOriginal}}) {
        if (!text.empty()) {
            exifEntries.emplace_back(tag, text);
        }
    }
    std::vector<std::pair<uint16_t, std::string>> ifd0Entries;
    if (!fields.dateTime.empty()) {
        ifd0Entries.emplace_back(0x0132, fields.dateTime);
    }
    if (!exifEntries.empty() || !ifd0Entries.empty()) {
        // IFD0 first (its size with the pointer known in advance), then the Exif IFD.
        const auto first = ifd(8, ifd0Entries, {{0x8769, 0}});
        const auto exifAt = static_cast<uint32_t>(8 + first.size());
        const auto tiff = "II" + u16(42) + u32(8) + ifd(8, ifd0Entries, {{0x8769, exifAt}}) + ifd(exifAt, exifEntries, {});
        jpeg += segment(0xE1, std::string("Exif") + '\0' + '\0' + tiff);
    }
    if (!fields.xmpDateTimeOriginal.empty() || !fields.xmpCreateDate.empty()) {
        std::string attributes;
        if (!fields.xmpDateTimeOriginal.empty()) {
            attributes += " exif:DateTimeOriginal=\"" + fields.xmpDateTimeOriginal + "\"";
        }
        if (!fields.xmpCreateDate.empty()) {
            attributes += " xmp:CreateDate=\"" + fields.xmpCreateDate + "\"";
        }
        const std::string packet =
            "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
            " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"" +
            attributes + "/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
        jpeg += segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet);
    }
    return jpeg + std::string("\xFF\xD9", 2);
}

} // namespace backendtest
