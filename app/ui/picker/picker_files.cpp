#include "picker_files.h"

#include <algorithm>
#include <array>
#include <cmath>

QString formatSize(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * 1024;
    if (bytes >= mib) {
        return QString::number(double(bytes) / double(mib), 'f', 1) + QStringLiteral(" MB");
    }
    if (bytes < kib) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    return QString::number(std::llround(double(bytes) / double(kib))) + QStringLiteral(" KB");
}

bool looksLikeImage(QStringView path)
{
    static constexpr std::array<QStringView, 10> imageExtensions{u"jpg",  u"jpeg", u"png", u"gif",
                                                                 u"webp", u"bmp",  u"heic", u"heif",
                                                                 u"tif",  u"tiff"};
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0) {
        return false;
    }
    const QString extension = path.mid(dot + 1).toString().toLower();
    return std::ranges::find(imageExtensions, QStringView(extension)) != imageExtensions.end();
}

QString fileNameOfPath(QStringView path, QStringView separators)
{
    qsizetype last = -1;
    for (const QChar separator : separators) {
        last = std::max(last, path.lastIndexOf(separator));
    }
    return path.mid(last + 1).toString();
}
