/*
 * Turns file names, paths and sizes into what the picker shows and accepts: size texts, format
 * names, dialog filters and a check for images. The functions keep no state, and types are judged
 * by the name alone without opening the file. One extension table feeds both the image filter and
 * the drop check, so the two agree on what counts as an image.
 */
#include "picker_files.h"

#include "models/group_photo.h"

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
    // llround rounds halves up for positive sizes: 1536 bytes is 1.5 and becomes "2 KB".
    return QString::number(std::llround(double(bytes) / double(kib))) + QStringLiteral(" KB");
}

namespace {

constexpr std::array<QStringView, 10> imageExtensions{u"jpg", u"jpeg", u"png",  u"gif", u"webp",
                                                      u"bmp", u"heic", u"heif", u"tif", u"tiff"};

// "Label (*.a *.b)" with the patterns of `extensions`, sorted.
QString nameFilter(const QString& label, QStringList extensions)
{
    extensions.sort();
    QStringList patterns;
    for (const QString& extension : extensions) {
        const QString pattern = QStringLiteral("*.") + extension;
#ifdef Q_OS_WIN
        patterns.append(pattern);
#else
        patterns.append(caseInsensitiveGlob(pattern));
#endif
    }
    return label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

} // namespace

QString formatNameOf(QStringView fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A name that is only an extension (".bashrc") names no format.
    if (dot <= 0 || dot == fileName.size() - 1) {
        return {};
    }
    // Only the text after the last dot counts, so "a.tar.gz" gives "GZ".
    return fileName.mid(dot + 1).toString().toUpper();
}

QString caseInsensitiveGlob(QStringView pattern)
{
    QString glob;
    for (const QChar c : pattern) {
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        // Digits, dots and wildcards pass through unchanged: "*.mp4" becomes "*.[mM][pP]4".
        if (c.unicode() < 128 && lower != upper) {
            glob += u'[' + lower + upper + u']';
        } else {
            glob += c;
        }
    }
    return glob;
}

QStringList pickerNameFilters()
{
    QStringList images;
    for (const QStringView extension : imageExtensions) {
        images.append(extension.toString());
    }
    QStringList videos;
    for (const QLatin1StringView ending : videoEndings) {
        // Drops the ending's first character, because nameFilter() puts "*." in front itself; each
        // ending must therefore hold at least one character.
        videos.append(QString(ending.sliced(1)));
    }
    return {nameFilter(QStringLiteral("Images"), images), nameFilter(QStringLiteral("Videoer"), videos)};
}

bool looksLikeImage(QStringView path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0) {
        return false;
    }
    // The table is in lower case, so "JPG" has to be lowered to match.
    const QString extension = path.mid(dot + 1).toString().toLower();
    return std::ranges::find(imageExtensions, QStringView(extension)) != imageExtensions.end();
}

QString fileNameOfPath(QStringView path, QStringView separators)
{
    // With no separator found, -1 makes mid() start at 0 and return the whole path; otherwise the
    // rightmost of all the separators wins.
    qsizetype last = -1;
    for (const QChar separator : separators) {
        last = std::max(last, path.lastIndexOf(separator));
    }
    return path.mid(last + 1).toString();
}
