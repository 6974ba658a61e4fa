#include "filename_collisions.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

#include <algorithm>
#include <array>

QString uniqueFilename(const QString& name, const FileNameSet& taken)
{
    if (!taken.contains(name)) {
        return name;
    }
    const auto [stem, extension] = splitExtension(name);
    for (int n = 2;; ++n) {
        QString candidate = stem + QStringLiteral(" (") + QString::number(n) + u')' + extension;
        if (!taken.contains(candidate)) {
            return candidate;
        }
    }
}

std::pair<QString, QString> splitExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) {
        return {name, QString()};
    }
    return {name.left(dot), name.mid(dot)};
}

bool isReservedDeviceName(const QString& name)
{
    static const std::array<QString, 4> fixed{u"CON"_qs, u"PRN"_qs, u"AUX"_qs, u"NUL"_qs};
    const QString stem = name.section(u'.', 0, 0).trimmed().toUpper();
    if (std::ranges::find(fixed, stem) != fixed.end()) {
        return true;
    }
    return stem.size() == 4 && (stem.startsWith(u"COM") || stem.startsWith(u"LPT")) && stem[3] >= u'1'
           && stem[3] <= u'9';
}

FileNameSet& TakenNamesByFolder::namesIn(const QString& folder)
{
    const QString key = FileNameSet::key(QDir::cleanPath(folder), m_sensitivity);
    auto it = m_byFolder.find(key);
    if (it == m_byFolder.end()) {
        FileNameSet taken(m_sensitivity);
        QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            taken.insert(entries.next().section(u'/', -1));
        }
        it = m_byFolder.insert(key, taken);
    }
    return *it;
}

QString sanitizeFolderName(const QString& text)
{
    static const QRegularExpression forbidden(QStringLiteral(R"([\\/:*?"<>|\x{0}-\x{1f}])"));
    static const QRegularExpression whitespace(QStringLiteral(R"(\s+)"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression trailingPoints(QStringLiteral(R"([.\s]+$)"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    QString name = text;
    name.replace(forbidden, QStringLiteral(" "));
    name.replace(whitespace, QStringLiteral(" "));
    name = name.trimmed();
    name.remove(trailingPoints);
    if (name.isEmpty()) {
        return QStringLiteral("bilder");
    }
    if (isReservedDeviceName(name)) {
        name.prepend(u'_');
    }
    if (name.size() > maxDownloadNameLength) {
        // Never between the two halves of a surrogate pair, and no new trailing point or space.
        qsizetype length = maxDownloadNameLength;
        if (name.at(length - 1).isHighSurrogate()) {
            --length;
        }
        name.truncate(length);
        name.remove(trailingPoints);
    }
    return name.isEmpty() ? QStringLiteral("bilder") : name;
}
