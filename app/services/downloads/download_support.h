#pragma once

#include "models/group_photo.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// The file and folder dialogs a download needs; the interface provides them, tests fake them.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The path the user chose to save to, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName) = 0;
    // The folder the user chose, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title) = 0;

protected:
    FileDialogs() = default;
    FileDialogs(const FileDialogs&) = default;
    FileDialogs& operator=(const FileDialogs&) = default;
};

// What a download of many items did. The desktop never skips an item, so the two skip
// counts stay 0; they belong to the summary all the same.
struct DownloadCounts {
    int failed = 0;
    int ok = 0;
    int skippedExisting = 0;
    int skippedOwn = 0;
    friend bool operator==(const DownloadCounts&, const DownloadCounts&) = default;
};

// The message after a download of many items: "3 lastet ned · 1 feilet", or
// "Ingenting å laste ned" when every count is 0.
[[nodiscard]] QString downloadSummary(const DownloadCounts& counts);

// A name from a storage path made safe for any file system: no separators or characters
// Windows forbids, no reserved device names, no trailing points or spaces, at most 200
// characters with the extension kept; "bilde" when nothing usable is left. Storage paths
// are written by other members' devices, so nothing in them may steer where a file goes.
[[nodiscard]] QString safeDownloadName(const QString& name);

// Saves group media to the user's disk: one original where the user chooses, or many items
// into one sub-folder per request of a folder the user chooses. Bodies stream into a
// temporary file beside their target and take its name only when complete with status
// 200, so a failed download leaves nothing behind and never a part of a file.
class Downloader {
public:
    // Neither is owned; both must outlive the downloader.
    Downloader(QNetworkAccessManager& network, FileDialogs& dialogs);

    // Asks where to save, then fetches the original there. False for a cancelled dialog,
    // an unreachable address, a status other than 200 or a failed write.
    QCoro::Task<bool> downloadOriginal(GroupPhoto photo);

    // Asks for a folder, then saves each item, in order, into the sub-folder named after
    // its request's title, under a name no file there has yet. Each item fails alone.
    // `isCancelled` is asked before each item; `onProgress(done, total)` after each.
    QCoro::Task<DownloadCounts> downloadAll(std::function<bool()> isCancelled,
                                            std::function<void(int, int)> onProgress, QList<GroupPhoto> items,
                                            QHash<QString, QString> titlesByRequest);

    // Streams the body at `url` into `path` (created or replaced) when the answer is 200.
    QCoro::Task<bool> fetchToFile(QUrl url, QString path);

    // Where downloadAll gets the addresses of its items: signed a page at a time as the run
    // reaches them, so none lapses before its turn. Without it, the items' own addresses.
    using AddressSource = std::function<QCoro::Task<QHash<QString, QString>>(QStringList storagePaths)>;
    void setAddressSource(AddressSource source) { m_addresses = std::move(source); }
    // How many items downloadAll signs at once.
    static constexpr int addressPageSize = 100;

    // Called with the size of every piece of a body that was written, for a byte count.
    void setOnBytesWritten(std::function<void(qint64)> onBytesWritten) { m_onBytesWritten = std::move(onBytesWritten); }

private:
    QNetworkAccessManager& m_network;
    FileDialogs& m_dialogs;
    std::function<void(qint64)> m_onBytesWritten;
    AddressSource m_addresses;
};
