#include "heif_brand.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

#include <algorithm>
#include <array>

namespace {

// What is read of a file to recognise it: the ftyp box with its compatible brands.
constexpr qint64 headerBytes = 64;

quint32 bigEndian32(const char* bytes)
{
    return (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) | (quint32(quint8(bytes[2])) << 8)
           | quint32(quint8(bytes[3]));
}

bool isHevcBrand(QByteArrayView brand)
{
    static constexpr std::array<const char*, 6> brands{"heic", "heix", "heim", "heis", "hevc", "hevx"};
    return std::ranges::any_of(brands, [&](const char* known) { return brand == QByteArrayView(known, 4); });
}

} // namespace

bool looksLikeHeif(QIODevice* device)
{
    if (!device) {
        return false;
    }
    const QByteArray head = device->peek(headerBytes);
    if (head.size() < 16 || QByteArrayView(head).sliced(4, 4) != "ftyp") {
        return false;
    }
    const qsizetype boxEnd = std::min<qsizetype>(head.size(), bigEndian32(head.constData()));
    const QByteArrayView major = QByteArrayView(head).sliced(8, 4);
    if (isHevcBrand(major)) {
        return true;
    }
    if (major == "avif" || major == "avis") {
        return false;
    }
    bool generic = major == "mif1" || major == "msf1";
    // Compatible brands follow the major brand and its version.
    for (qsizetype at = 16; at + 4 <= boxEnd; at += 4) {
        const QByteArrayView brand = QByteArrayView(head).sliced(at, 4);
        if (isHevcBrand(brand)) {
            return true;
        }
        if (brand == "avif" || brand == "avis") {
            return false;
        }
        generic = generic || brand == "mif1" || brand == "msf1";
    }
    return generic;
}
