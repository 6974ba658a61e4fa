#include "download_flow.h"

#include "format.h"
#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStandardPaths>

#include <functional>

namespace {

QCoro::Task<QHash<QString, QString>> noAddresses()
{
    co_return QHash<QString, QString>{};
}

// The store's signing for a download's pages. Not a coroutine itself: g++ 12 mishandles a
// coroutine lambda's captures.
Downloader::AddressSource addressesFrom(QPointer<AppState> state)
{
    return [state](QStringList paths) -> QCoro::Task<QHash<QString, QString>> {
        return state ? state->signedUrls(std::move(paths)) : noAddresses();
    };
}

} // namespace

DownloadFlow::DownloadFlow(QObject* parent)
    : QObject(parent)
    , m_state(Provided<AppState>::instance)
{
}

DownloadFlow::~DownloadFlow() = default;

QString DownloadFlow::countText() const
{
    return QString::number(m_done) + QStringLiteral(" av ") + QString::number(m_total);
}

QString DownloadFlow::bytesText() const
{
    return Format::formatSize(m_bytes);
}

void DownloadFlow::setNetwork(QNetworkAccessManager* network)
{
    m_network = network;
}

QString DownloadFlow::startFolderFrom(const QString& remembered, const QStringList& standard)
{
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) {
        return remembered;
    }
    for (const auto& folder : standard) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return {};
}

QString DownloadFlow::startFolder()
{
    const ProfileController* profile = Provided<ProfileController>::instance;
    return startFolderFrom(profile ? profile->downloadFolder() : QString(),
                           {QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath()});
}

QNetworkAccessManager& DownloadFlow::network()
{
    if (!m_network) {
        if (!m_ownNetwork) {
            m_ownNetwork = std::make_shared<QNetworkAccessManager>();
        }
        m_network = m_ownNetwork.get();
    }
    return *m_network;
}

void DownloadFlow::downloadGroup(const QString& groupId)
{
    if (!m_state || m_running) {
        return;
    }
    QHash<QString, QString> titles;
    for (const auto& request : m_state->requestsForGroup(groupId)) {
        titles.insert(request.id, request.title);
    }
    launch([](DownloadFlow* self, QList<GroupPhoto> items, QHash<QString, QString> titles) -> QCoro::Task<> {
        co_await self->run(std::move(items), std::move(titles));
    }(this, m_state->photosForGroup(groupId), titles));
}

void DownloadFlow::downloadRequest(const QString& requestId)
{
    if (!m_state || m_running) {
        return;
    }
    const PhotoRequest request = m_state->requestById(requestId);
    launch([](DownloadFlow* self, QList<GroupPhoto> items, QHash<QString, QString> titles) -> QCoro::Task<> {
        co_await self->run(std::move(items), std::move(titles));
    }(this, m_state->photosForRequest(requestId), {{request.id, request.title}}));
}

QCoro::Task<DownloadCounts> DownloadFlow::run(QList<GroupPhoto> items, QHash<QString, QString> titlesByRequest)
{
    if (m_running) {
        co_return DownloadCounts{};
    }
    QPointer<DownloadFlow> self(this);
    m_running = true;
    m_done = 0;
    m_total = int(items.size());
    m_bytes = 0;
    m_meter.start(m_total, 0);
    m_cancelled = false;
    m_dialogOpen = true;
    Q_EMIT changed();
    Q_EMIT progressChanged();

    // The downloader lives in this frame, not in the flow, so that a view closed during
    // the run cannot pull it away from under the loop.
    auto stillRunning = std::make_shared<QPointer<DownloadFlow>>(this);
    Downloader downloader(network(), *this);
    const std::shared_ptr<QNetworkAccessManager> ownNetwork = m_ownNetwork;
    if (m_state) {
        downloader.setAddressSource(addressesFrom(m_state));
    }
    downloader.setOnBytesWritten([stillRunning](qint64 bytes) {
        if (auto* flow = stillRunning->data()) {
            flow->m_bytes += bytes;
            flow->m_meter.addBytes(bytes);
            if (flow->m_meter.redrawDue()) {
                Q_EMIT flow->progressChanged();
            }
        }
    });
    // Named before the wait: g++ 12 destroys the captures of an awaited temporary twice.
    std::function<bool()> isCancelled = [stillRunning] {
        const DownloadFlow* flow = stillRunning->data();
        // A view that went away counts as cancelled: nobody is left to watch the run.
        return !flow || flow->m_cancelled;
    };
    std::function<void(int, int)> onProgress = [stillRunning](int done, int total) {
        if (auto* flow = stillRunning->data()) {
            flow->m_done = done;
            flow->m_total = total;
            flow->m_meter.setFilesDone(done);
            if (done > 0) {
                // The files still to come are taken to be as large as those in so far.
                flow->m_meter.setBytesTotal(flow->m_bytes * total / done);
            }
            Q_EMIT flow->progressChanged();
        }
    };
    const DownloadCounts counts = co_await downloader.downloadAll(
        std::move(isCancelled), std::move(onProgress), std::move(items), std::move(titlesByRequest));
    if (!self) {
        co_return counts;
    }
    m_running = false;
    m_dialogOpen = false;
    Q_EMIT changed();
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(downloadSummary(counts));
    }
    co_return counts;
}

QCoro::Task<DownloadFlow::SaveOutcome> DownloadFlow::saveOriginal(GroupPhoto photo)
{
    QPointer<DownloadFlow> self(this);
    const QString suggestedName = safeDownloadName(photo.filename());
    const auto path = co_await saveFile(QStringLiteral("Lagre fil"), suggestedName);
    if (!self) {
        co_return SaveOutcome::failed;
    }
    if (!path) {
        co_return SaveOutcome::cancelled;
    }
    QString address = photo.url;
    if (m_state) {
        address = co_await m_state->signedUrl(photo.storagePath);
        if (!self) {
            co_return SaveOutcome::failed;
        }
    }
    Downloader downloader(network(), *this);
    const std::shared_ptr<QNetworkAccessManager> ownNetwork = m_ownNetwork;
    const QUrl url(address);
    const bool saved = co_await downloader.fetchToFile(url, *path);
    co_return saved ? SaveOutcome::saved : SaveOutcome::failed;
}

void DownloadFlow::cancel()
{
    m_cancelled = true;
    if (m_dialogOpen) {
        m_dialogOpen = false;
        Q_EMIT changed();
    }
}

QCoro::Task<std::optional<QString>> DownloadFlow::saveFile(QString title, QString suggestedName)
{
    m_asking = true;
    m_answer.reset();
    Q_EMIT saveRequested(title, suggestedName, QUrl::fromLocalFile(startFolder()));
    auto chosen = co_await awaitAnswer();
    co_return chosen;
}

QCoro::Task<std::optional<QString>> DownloadFlow::chooseFolder(QString title)
{
    m_asking = true;
    m_answer.reset();
    Q_EMIT folderRequested(title, QUrl::fromLocalFile(startFolder()));
    auto chosen = co_await awaitAnswer();
    co_return chosen;
}

QCoro::Task<std::optional<QString>> DownloadFlow::awaitAnswer()
{
    // A view may answer before the signal returns (a test does); the answer is kept.
    if (m_asking) {
        co_await qCoro(this, &DownloadFlow::dialogAnswered);
    }
    const QString chosen = m_answer.value_or(QString());
    m_answer.reset();
    co_return chosen.isEmpty() ? std::nullopt : std::optional(chosen);
}

void DownloadFlow::answer(const QUrl& address, bool isFolder)
{
    if (!m_asking) {
        return;
    }
    m_asking = false;
    m_answer = address.isLocalFile() ? address.toLocalFile() : address.toString(QUrl::PreferLocalFile);
    // The next dialog of this profile opens where the user went this time.
    if (!m_answer->isEmpty()) {
        if (ProfileController* profile = Provided<ProfileController>::instance) {
            profile->rememberDownloadFolder(isFolder ? *m_answer : QFileInfo(*m_answer).absolutePath());
        }
    }
    Q_EMIT dialogAnswered();
}

void DownloadFlow::folderChosen(const QUrl& folder)
{
    answer(folder, true);
}

void DownloadFlow::saveChosen(const QUrl& file)
{
    answer(file, false);
}
