#pragma once

#include "models/group_photo.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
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

class QFileDevice;

// The range a 206 answer holds, from its Content-Range header ("bytes 100-199/200"); the total
// is -1 when the server does not know it ("bytes 100-199/*"). None for anything else.
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1;
    friend bool operator==(const ContentRange&, const ContentRange&) = default;
};
[[nodiscard]] std::optional<ContentRange> parseContentRange(const QByteArray& header);

// Saves group media to the user's disk: one original where the user chooses, or many items
// into one sub-folder per request of a folder the user chooses. Bodies stream into a
// temporary file beside their target and take its name only when complete, so a failed
// download leaves nothing behind and never a part of a file. A body cut off mid-way is
// asked for again from where it broke (a range request), a few times with growing pauses.
class Downloader {
public:
    // Neither is owned; both must outlive the downloader.
    Downloader(QNetworkAccessManager& network, FileDialogs& dialogs);

    // Asks where to save, then fetches the original there. False for a cancelled dialog,
    // an unreachable address, a status other than 200 or a failed write.
    QCoro::Task<bool> downloadOriginal(GroupPhoto photo);

    // Asks for a folder, then saves each item into the sub-folder named after its request's
    // title, under a name no file there has yet. Up to `downloadsInFlight` items are fetched
    // at once, started in order; each takes its name when it and every item before it are
    // done, so the names are those a run of one item after another would give. Each item
    // fails alone. `isCancelled` is asked before each item and while one is fetched: once it
    // answers yes nothing more starts, the fetches under way stop and their pieces are
    // removed, and the items complete by then keep their names. `onProgress(done, total)`
    // after each item, in order.
    QCoro::Task<DownloadCounts> downloadAll(std::function<bool()> isCancelled,
                                            std::function<void(int, int)> onProgress, QList<GroupPhoto> items,
                                            QHash<QString, QString> titlesByRequest);

    // Streams the body at `url` into `path` (created or replaced) when the answer is 200.
    QCoro::Task<bool> fetchToFile(QUrl url, QString path);

    // What became of one body's fetch into a file.
    enum class Fetched { complete, failed, cancelled };
    // Streams the body at `url` into the open `file` from its start, resuming a cut body
    // with range requests. `isCancelled` (may be empty) is asked while it waits.
    QCoro::Task<Fetched> fetchInto(QUrl url, QFileDevice* file, std::function<bool()> isCancelled);

    // Items downloadAll fetches at once, each on its own keep-alive connection (the network
    // layer keeps up to six per host). Through a link of 50 ms round trip and 50 Mbit/s, four
    // fill 99 % of it and six no more (bench/network_bench).
    static constexpr int defaultDownloadsInFlight = 4;
    void setDownloadsInFlight(int items) { m_inFlight = std::max(1, items); }
    // How often a cut body is asked for again, and the pause before the first such try
    // (doubled before each further one).
    static constexpr int defaultResumeAttempts = 5;
    static constexpr int defaultFirstPauseMs = 500;
    void setResumePolicy(int attempts, int firstPauseMs)
    {
        m_resumeAttempts = std::max(0, attempts);
        m_firstPauseMs = std::max(0, firstPauseMs);
    }

    // Where downloadAll gets the addresses of its items: signed a page at a time as the run
    // reaches them, so none lapses before its turn. Without it, the items' own addresses.
    using AddressSource = std::function<QCoro::Task<QHash<QString, QString>>(QStringList storagePaths)>;
    void setAddressSource(AddressSource source) { m_addresses = std::move(source); }
    // How many items downloadAll signs at once.
    static constexpr int addressPageSize = 100;

    // Called with the size of every piece of a body that was written, for a byte count; with
    // minus what was written of a body when its server sends it again from the start.
    void setOnBytesWritten(std::function<void(qint64)> onBytesWritten) { m_onBytesWritten = std::move(onBytesWritten); }

private:
    struct AllRun;
    // The signed address of the run's item at `index`, its page signed on first need.
    QCoro::Task<QString> addressFor(std::shared_ptr<AllRun> run, int index);
    // Fetches the run's item at `index` into a temporary file in its folder, then names
    // what is ready.
    QCoro::Task<> downloadItem(std::shared_ptr<AllRun> run, int index);

    QNetworkAccessManager& m_network;
    FileDialogs& m_dialogs;
    std::function<void(qint64)> m_onBytesWritten;
    AddressSource m_addresses;
    int m_inFlight = defaultDownloadsInFlight;
    int m_resumeAttempts = defaultResumeAttempts;
    int m_firstPauseMs = defaultFirstPauseMs;
};
