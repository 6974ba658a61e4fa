#pragma once

#include <QHash>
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
    [[nodiscard]] Qt::CaseSensitivity sensitivity() const { return m_sensitivity; }

#ifdef Q_OS_WIN
    static constexpr Qt::CaseSensitivity platformSensitivity = Qt::CaseInsensitive;
#else
    static constexpr Qt::CaseSensitivity platformSensitivity = Qt::CaseSensitive;
#endif

    // `name` as the file system compares it.
    [[nodiscard]] static QString key(const QString& name, Qt::CaseSensitivity sensitivity)
    {
        return sensitivity == Qt::CaseInsensitive ? name.toCaseFolded() : name;
    }

private:
    [[nodiscard]] QString key(const QString& name) const { return key(name, m_sensitivity); }

    Qt::CaseSensitivity m_sensitivity;
    QSet<QString> m_keys;
};

// The taken names of every folder one download run writes into, each listed once on first
// use. Folders are told apart as the file system tells paths apart, so "Hytta" and "hytta"
// share one set on Windows and never overwrite each other's files there.
class TakenNamesByFolder {
public:
    explicit TakenNamesByFolder(Qt::CaseSensitivity sensitivity = FileNameSet::platformSensitivity)
        : m_sensitivity(sensitivity)
    {
    }

    // The names in `folder`, files and folders alike: listed now on first use (what a failing
    // listing read before it failed), afterwards as the run added them.
    [[nodiscard]] FileNameSet& namesIn(const QString& folder);

private:
    Qt::CaseSensitivity m_sensitivity;
    QHash<QString, FileNameSet> m_byFolder;
};

// `name` when it is free, else "stem (n).ext" with the smallest n from 2 that is free.
// The result is not added to `taken`; the caller does that once the file is written.
[[nodiscard]] QString uniqueFilename(const QString& name, const FileNameSet& taken);

// (stem, extension) split at the last "."; a name without one, or whose only "." comes
// first, has an empty extension. The extension keeps its ".".
[[nodiscard]] std::pair<QString, QString> splitExtension(const QString& name);

// A folder name made from a request title, safe on any file system: characters Windows
// forbids and control characters become spaces, white space is collapsed and trimmed,
// trailing points go; "bilder" when nothing is left. A reserved device name ("NUL",
// "con.txt") gets "_" in front, and the name is cut to at most 200 characters. Titles are
// written by other members, so nothing in them may steer where or whether files are written.
[[nodiscard]] QString sanitizeFolderName(const QString& text);

// Whether Windows reserves `name` for a device ("CON", "nul.txt", "Com1"): such a file or
// folder cannot be made there under any extension.
[[nodiscard]] bool isReservedDeviceName(const QString& name);

// The longest file or folder name the downloads write; Windows allows 255 per name.
inline constexpr int maxDownloadNameLength = 200;
