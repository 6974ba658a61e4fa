#include "filename_collisions.h"

#include <QRegularExpression>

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

QString sanitizeFolderName(const QString& text)
{
    static const QRegularExpression forbidden(QStringLiteral(R"([\\/:*?"<>|])"));
    static const QRegularExpression whitespace(QStringLiteral(R"(\s+)"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression trailingPoints(QStringLiteral(R"([.\s]+$)"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    QString name = text;
    name.replace(forbidden, QStringLiteral(" "));
    name.replace(whitespace, QStringLiteral(" "));
    name = name.trimmed();
    name.remove(trailingPoints);
    return name.isEmpty() ? QStringLiteral("bilder") : name;
}
