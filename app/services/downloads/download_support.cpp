#include "download_support.h"

#include "filename_collisions.h"

#include "services/transfers/transfer_progress.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>
#include <QCoro/QCoroTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcDownloads, "pictally.downloads")

namespace {

// No byte from the network for this long ends the download.
constexpr int stallTimeoutMs = 60'000;
// Bytes held from the network before they are written out.
constexpr qint64 readBufferBytes = 1024 * 1024;
// How often a fetch that waits for the network looks whether it was cancelled.
constexpr qint64 cancelPollMs = 200;

} // namespace

QString downloadSummary(const DownloadCounts& counts)
{
    QStringList pieces;
    const auto add = [&](int count, const char* text) {
        if (count > 0) {
            pieces.append(QString::number(count) + QString::fromUtf8(text));
        }
    };
    add(counts.ok, " lastet ned");
    add(counts.skippedOwn, " hoppet over (dine egne)");
    add(counts.skippedExisting, " fantes fra før");
    add(counts.failed, " feilet");
    return pieces.isEmpty() ? QStringLiteral("Ingenting å laste ned") : pieces.join(QStringLiteral(" · "));
}

QString safeDownloadName(const QString& name)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name) {
        const bool forbidden = c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c);
        safe.append(forbidden ? u'_' : c);
    }
    // Windows drops trailing points and spaces, which would turn "a.jpg." into "a.jpg".
    while (!safe.isEmpty() && (safe.back() == u'.' || safe.back() == u' ')) {
        safe.chop(1);
    }
    safe = safe.trimmed();
    if (safe.isEmpty() || safe == u"." || safe == u"..") {
        return QStringLiteral("bilde");
    }
    if (isReservedDeviceName(safe)) {
        safe.prepend(u'_');
    }
    if (safe.size() > maxDownloadNameLength) {
        const auto [stem, extension] = splitExtension(safe);
        const auto keep = extension.size() < 20 ? extension : QString();
        safe = stem.left(maxDownloadNameLength - keep.size()) + keep;
    }
    return safe;
}

Downloader::Downloader(QNetworkAccessManager& network, FileDialogs& dialogs)
    : m_network(network)
    , m_dialogs(dialogs)
{
}

std::optional<ContentRange> parseContentRange(const QByteArray& header)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes ")) {
        return std::nullopt;
    }
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash + 1 || slash == spec.size() - 1) {
        return std::nullopt;
    }
    const auto number = [](const QByteArray& digits) -> std::optional<qint64> {
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
            return std::nullopt;
        }
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        return ok ? std::optional(n) : std::nullopt;
    };
    const auto first = number(spec.left(dash));
    const auto last = number(spec.mid(dash + 1, slash - dash - 1));
    const QByteArray totalText = spec.mid(slash + 1);
    const auto total = totalText == "*" ? std::optional<qint64>(-1) : number(totalText);
    if (!first || !last || !total || *last < *first || (*total >= 0 && *last >= *total)) {
        return std::nullopt;
    }
    return ContentRange{*first, *last, *total};
}

QCoro::Task<bool> Downloader::fetchToFile(QUrl url, QString path)
{
    if (!url.isValid() || url.isEmpty()) {
        co_return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcDownloads) << "cannot write" << path << file.errorString();
        co_return false;
    }
    const Fetched fetched = co_await fetchInto(url, &file, {});
    if (fetched != Fetched::complete) {
        file.cancelWriting();
        co_return false;
    }
    co_return file.commit();
}

QCoro::Task<Downloader::Fetched> Downloader::fetchInto(QUrl url, QFileDevice* file,
                                                      std::function<bool()> isCancelled)
{
    if (!url.isValid() || url.isEmpty()) {
        co_return Fetched::failed;
    }
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    // What one request gave: the whole body, a refusal or failed write (no point in asking
    // again), or a body cut off (asked for again from where it broke).
    enum class Attempt { complete, refused, cut, cancelled };
    qint64 written = 0;
    // The body's whole length, once an answer gave it.
    qint64 total = -1;
    bool resumable = true;
    int pauses = 0;
    qint64 pauseMs = m_firstPauseMs;
    for (;;) {
        QNetworkRequest request(url);
        request.setTransferTimeout(stallTimeoutMs);
        if (written > 0) {
            request.setRawHeader("Range", "bytes=" + QByteArray::number(written) + '-');
        }
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_network.get(request),
                                                                             [](QNetworkReply* r) {
                                                                                 if (!r->isFinished()) {
                                                                                     r->abort();
                                                                                 }
                                                                                 r->deleteLater();
                                                                             });
        reply->setReadBufferSize(readBufferBytes);
        bool accepted = false;
        Attempt attempt = Attempt::cut;
        for (;;) {
            if (reply->bytesAvailable() == 0 && !reply->isFinished()) {
                co_await qCoro(reply.get()).waitForReadyRead(std::chrono::milliseconds(cancelPollMs));
            }
            if (cancelled()) {
                attempt = Attempt::cancelled;
                break;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!accepted && status.isValid()) {
                const int code = status.toInt();
                if (code == 206 && written > 0) {
                    // Only the rest of the same body will do.
                    const auto range = parseContentRange(reply->rawHeader("Content-Range"));
                    const bool otherTotal = total >= 0 && range && range->total >= 0 && range->total != total;
                    if (!range || range->first != written || otherTotal) {
                        qCInfo(lcDownloads) << "resumed download answered with another range";
                        attempt = Attempt::refused;
                        break;
                    }
                    total = range->total;
                } else if (code == 200) {
                    if (written > 0) {
                        // The server sends the whole body again: start over.
                        if (!file->resize(0) || !file->seek(0)) {
                            attempt = Attempt::refused;
                            break;
                        }
                        if (m_onBytesWritten) {
                            m_onBytesWritten(-written);
                        }
                        written = 0;
                    }
                    // A body the network layer unpacks cannot be measured or resumed.
                    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
                    resumable = encoding.isEmpty() || encoding == "identity";
                    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                    total = resumable && length.isValid() ? length.toLongLong() : -1;
                } else {
                    attempt = Attempt::refused;
                    break;
                }
                accepted = true;
            }
            const QByteArray chunk = reply->readAll();
            if (!chunk.isEmpty()) {
                if (!accepted || file->write(chunk) != chunk.size()) {
                    attempt = Attempt::refused;
                    break;
                }
                written += chunk.size();
                if (m_onBytesWritten) {
                    m_onBytesWritten(chunk.size());
                }
            }
            if (reply->isFinished() && reply->bytesAvailable() == 0) {
                if (!accepted && status.isValid()) {
                    attempt = Attempt::refused;
                } else if (accepted && reply->error() == QNetworkReply::NoError &&
                           (total < 0 || written == total)) {
                    attempt = Attempt::complete;
                } else {
                    attempt = Attempt::cut;
                }
                break;
            }
        }
        if (attempt == Attempt::complete) {
            co_return Fetched::complete;
        }
        if (attempt == Attempt::cancelled) {
            co_return Fetched::cancelled;
        }
        if (attempt == Attempt::refused || !resumable || pauses >= m_resumeAttempts) {
            qCInfo(lcDownloads) << "download failed after" << written << "bytes:" << reply->errorString();
            co_return Fetched::failed;
        }
        qCInfo(lcDownloads) << "download cut after" << written << "bytes, asking again in" << pauseMs << "ms:"
                            << reply->errorString();
        ++pauses;
        for (qint64 waited = 0; waited < pauseMs; waited += cancelPollMs) {
            if (cancelled()) {
                co_return Fetched::cancelled;
            }
            const auto slice = std::chrono::milliseconds(std::min<qint64>(cancelPollMs, pauseMs - waited));
            co_await QCoro::sleepFor(slice);
        }
        pauseMs *= 2;
    }
}

QCoro::Task<bool> Downloader::downloadOriginal(GroupPhoto photo)
{
    const QString suggestedName = safeDownloadName(photo.filename());
    const auto path = co_await m_dialogs.saveFile(QStringLiteral("Lagre fil"), suggestedName);
    if (!path) {
        co_return false;
    }
    const QUrl url(photo.url);
    co_return co_await fetchToFile(url, *path);
}

// One download-all run: the items, where each goes, and what became of each. Items are
// started in order by a few lanes; each ends as fetched into a temporary file in the chosen
// folder, failed, or stopped, and the run then moves them to their folders and names them
// strictly in order.
struct Downloader::AllRun {
    enum class State { pending, fetched, failed, stopped };
    struct Item {
        State state = State::pending;
        QString folder;
        std::unique_ptr<QTemporaryFile> body;
    };

    std::function<bool()> isCancelled;
    std::function<void(int, int)> onProgress;
    QList<GroupPhoto> photos;
    QHash<QString, QString> titlesByRequest;
    QString root;
    std::vector<Item> items;
    TakenNamesByFolder takenByFolder;
    DownloadCounts counts;
    // The first item not named yet.
    int nextToName = 0;
    // Signed addresses by page, and the pages being signed.
    QHash<int, QHash<QString, QString>> pages;
    QSet<int> signing;

    [[nodiscard]] int total() const { return int(photos.size()); }

    // Names every item from nextToName on whose fetch has ended, in order.
    void nameReady()
    {
        while (nextToName < total() && items[std::size_t(nextToName)].state != State::pending) {
            Item& item = items[std::size_t(nextToName)];
            if (item.state == State::fetched) {
                if (commit(item, photos[nextToName])) {
                    ++counts.ok;
                } else {
                    ++counts.failed;
                }
            } else if (item.state == State::failed) {
                ++counts.failed;
            }
            item.body.reset();
            ++nextToName;
            if (item.state != State::stopped) {
                onProgress(nextToName, total());
            }
        }
    }

    // Gives the fetched body its name: the first free one, never replacing a file (one that
    // appeared meanwhile only moves the name on).
    bool commit(Item& item, const GroupPhoto& photo)
    {
        if (!QDir().mkpath(item.folder)) {
            qCWarning(lcDownloads) << "cannot make" << item.folder;
            return false;
        }
        FileNameSet& taken = takenByFolder.namesIn(item.folder);
        const QString wanted = safeDownloadName(photo.filename());
        for (int tries = 0; tries < 20; ++tries) {
            const QString name = uniqueFilename(wanted, taken);
            if (item.body->rename(QDir(item.folder).filePath(name))) {
                item.body->setAutoRemove(false);
                taken.insert(name);
                return true;
            }
            if (!QFileInfo::exists(QDir(item.folder).filePath(name))) {
                qCWarning(lcDownloads) << "cannot name" << name << item.body->errorString();
                return false;
            }
            taken.insert(name);
        }
        return false;
    }
};

QCoro::Task<QString> Downloader::addressFor(std::shared_ptr<AllRun> run, int index)
{
    const GroupPhoto& photo = run->photos[index];
    if (!m_addresses) {
        co_return photo.url;
    }
    const int page = index / addressPageSize;
    // Another lane may be signing this page already: wait for it rather than sign twice.
    while (run->signing.contains(page)) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
    if (!run->pages.contains(page)) {
        run->signing.insert(page);
        QStringList paths;
        for (int i = page * addressPageSize; i < std::min(run->total(), (page + 1) * addressPageSize); ++i) {
            paths.append(run->photos[i].storagePath);
        }
        QHash<QString, QString> signedPage;
        try {
            signedPage = co_await m_addresses(std::move(paths));
        } catch (const std::exception& error) {
            qCInfo(lcDownloads) << "a page of addresses not signed:" << error.what();
        }
        run->pages.insert(page, std::move(signedPage));
        run->pages.remove(page - 2); // pages behind every lane are not needed again
        run->signing.remove(page);
    }
    co_return run->pages.value(page).value(photo.storagePath);
}

QCoro::Task<> Downloader::downloadItem(std::shared_ptr<AllRun> run, int index)
{
    AllRun::Item& item = run->items[std::size_t(index)];
    const GroupPhoto& photo = run->photos[index];
    const QString address = co_await addressFor(run, index);
    const QString title = run->titlesByRequest.value(photo.requestId, photo.requestId);
    item.folder = QDir(run->root).filePath(sanitizeFolderName(title));
    // The body waits in the chosen folder itself; its own folder is made only when it is
    // named, so a run stopped early leaves no empty folders behind.
    const QString pattern = QDir(run->root).filePath(QStringLiteral(".pictally-XXXXXX.part"));
    item.body = std::make_unique<QTemporaryFile>(pattern);
    if (!item.body->open()) {
        qCWarning(lcDownloads) << "cannot write in" << run->root << item.body->errorString();
        item.state = AllRun::State::failed;
        run->nameReady();
        co_return;
    }
    const QUrl url(address);
    QFileDevice* body = item.body.get();
    const Fetched fetched = co_await fetchInto(url, body, run->isCancelled);
    // The run's items do not move: `item` is still this item.
    AllRun::Item& done = run->items[std::size_t(index)];
    done.state = fetched == Fetched::complete    ? AllRun::State::fetched
                 : fetched == Fetched::cancelled ? AllRun::State::stopped
                                                 : AllRun::State::failed;
    if (done.state != AllRun::State::fetched) {
        done.body.reset();
    } else {
        done.body->close();
    }
    run->nameReady();
}

QCoro::Task<DownloadCounts> Downloader::downloadAll(std::function<bool()> isCancelled,
                                                    std::function<void(int, int)> onProgress,
                                                    QList<GroupPhoto> items,
                                                    QHash<QString, QString> titlesByRequest)
{
    const auto root = co_await m_dialogs.chooseFolder(QStringLiteral("Velg mappe for nedlasting"));
    if (!root) {
        co_return DownloadCounts{};
    }
    auto run = std::make_shared<AllRun>();
    run->isCancelled = std::move(isCancelled);
    run->onProgress = std::move(onProgress);
    run->photos = std::move(items);
    run->titlesByRequest = std::move(titlesByRequest);
    run->root = *root;
    run->items.resize(std::size_t(run->photos.size()));
    IndexedWork work = [this, run](int index) { return downloadItem(run, index); };
    std::function<bool()> keepStarting = [run] { return !run->isCancelled(); };
    const int count = run->total();
    const int limit = m_inFlight;
    co_await runBounded(count, limit, std::move(work), std::move(keepStarting));
    // Items never started end the naming; everything before them is named by now.
    for (auto& item : run->items) {
        item.body.reset();
    }
    co_return run->counts;
}
