#include "download_support.h"

#include "filename_collisions.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

#include <memory>

Q_LOGGING_CATEGORY(lcDownloads, "pictally.downloads")

namespace {

// No byte from the network for this long ends the download.
constexpr int stallTimeoutMs = 60'000;
// Bytes held from the network before they are written out.
constexpr qint64 readBufferBytes = 1024 * 1024;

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
    QNetworkRequest request(url);
    request.setTransferTimeout(stallTimeoutMs);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    reply->setReadBufferSize(readBufferBytes);

    bool written = true;
    while (written && !(reply->isFinished() && reply->bytesAvailable() == 0)) {
        if (reply->bytesAvailable() == 0) {
            co_await qCoro(reply.get()).waitForReadyRead(std::chrono::milliseconds(stallTimeoutMs));
        }
        const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200) {
            break;
        }
        const QByteArray chunk = reply->readAll();
        written = chunk.isEmpty() || file.write(chunk) == chunk.size();
        if (written && !chunk.isEmpty() && m_onBytesWritten) {
            m_onBytesWritten(chunk.size());
        }
    }
    const bool complete = written && reply->isFinished() && reply->error() == QNetworkReply::NoError
                          && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    if (!complete) {
        reply->abort();
        file.cancelWriting();
        co_return false;
    }
    co_return file.commit();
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

QCoro::Task<DownloadCounts> Downloader::downloadAll(std::function<bool()> isCancelled,
                                                    std::function<void(int, int)> onProgress,
                                                    QList<GroupPhoto> items,
                                                    QHash<QString, QString> titlesByRequest)
{
    DownloadCounts counts;
    const auto root = co_await m_dialogs.chooseFolder(QStringLiteral("Velg mappe for nedlasting"));
    if (!root) {
        co_return counts;
    }
    TakenNamesByFolder takenByFolder;
    const int total = int(items.size());
    QHash<QString, QString> page;
    for (int position = 1; position <= total; ++position) {
        if (isCancelled()) {
            break;
        }
        const GroupPhoto& item = items[position - 1];
        if (m_addresses && (position - 1) % addressPageSize == 0) {
            QStringList paths;
            for (int i = position - 1; i < std::min(total, position - 1 + addressPageSize); ++i) {
                paths.append(items[i].storagePath);
            }
            page = co_await m_addresses(std::move(paths));
        }
        const QString title = titlesByRequest.value(item.requestId, item.requestId);
        const QString folder = QDir(*root).filePath(sanitizeFolderName(title));
        if (!QDir().mkpath(folder)) {
            ++counts.failed;
            onProgress(position, total);
            continue;
        }
        FileNameSet& taken = takenByFolder.namesIn(folder);
        const QString name = uniqueFilename(safeDownloadName(item.filename()), taken);
        const QUrl url(m_addresses ? page.value(item.storagePath) : item.url);
        const QString path = QDir(folder).filePath(name);
        if (co_await fetchToFile(url, path)) {
            taken.insert(name);
            ++counts.ok;
        } else {
            ++counts.failed;
        }
        onProgress(position, total);
    }
    co_return counts;
}
