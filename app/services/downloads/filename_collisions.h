#pragma once

#include <QSet>
#include <QString>

#include <utility>

// File names as one folder's file system compares them: without regard to letter case on
// Windows, with it elsewhere. A name that differs from a taken one only in case is taken
// where the file system would treat the two as the same file.
class FileNameSet {
public:
    explicit FileNameSet(Qt::CaseSensitivity sensitivity = platformSensitivity)
        : m_sensitivity(sensitivity)
    {
    }

    [[nodiscard]] bool contains(const QString& name) const { return m_keys.contains(key(name)); }
    void insert(const QString& name) { m_keys.insert(key(name)); }

#ifdef Q_OS_WIN
    static constexpr Qt::CaseSensitivity platformSensitivity = Qt::CaseInsensitive;
#else
    static constexpr Qt::CaseSensitivity platformSensitivity = Qt::CaseSensitive;
#endif

private:
    [[nodiscard]] QString key(const QString& name) const
    {
        return m_sensitivity == Qt::CaseInsensitive ? name.toCaseFolded() : name;
    }

    Qt::CaseSensitivity m_sensitivity;
    QSet<QString> m_keys;
};

// `name` when it is free, else "stem (n).ext" with the smallest n from 2 that is free.
// The result is not added to `taken`; the caller does that once the file is written.
[[nodiscard]] QString uniqueFilename(const QString& name, const FileNameSet& taken);

// (stem, extension) split at the last "."; a name without one, or whose only "." comes
// first, has an empty extension. The extension keeps its ".".
[[nodiscard]] std::pair<QString, QString> splitExtension(const QString& name);

// A folder name made from a request title: characters Windows forbids become spaces,
// white space is collapsed and trimmed, trailing points go; "bilder" when nothing is left.
[[nodiscard]] QString sanitizeFolderName(const QString& text);
