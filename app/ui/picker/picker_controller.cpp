#include "picker_controller.h"

#include "data/thumbnail.h"
#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"
#include "picker_files.h"
#include "ui/shared/display_text.h"
#include "ui/shared/download_flow.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>
#include <array>

namespace {

// Thumbnails are made at most as many at a time as the machine has cores, so a drop of
// hundreds of photos neither freezes the window nor starves the rest of the app.
QThreadPool& thumbnailPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

void showMessage(const QString& text)
{
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

QStringList localPaths(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

} // namespace

PickerController::PickerController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_router(Provided<Router>::instance)
{
    connect(m_state, &AppState::changed, this, &PickerController::changed);
    connect(&m_files, &QAbstractItemModel::rowsInserted, this, &PickerController::filesChanged);
    connect(&m_files, &QAbstractItemModel::rowsRemoved, this, &PickerController::filesChanged);
    connect(this, &PickerController::filesChanged, this, &PickerController::markSuggestionsAdded);
}

PickerController::~PickerController()
{
    if (m_scan) {
        m_scan->cancel();
    }
    // Workers that have not started on a file yet skip it.
    for (const auto& file : m_files.files()) {
        file.removed->store(true);
    }
}

void PickerController::setRequestId(const QString& requestId)
{
    if (requestId != m_requestId) {
        m_requestId = requestId;
        Q_EMIT changed();
    }
}

bool PickerController::exists() const
{
    return m_state->loaded() && std::ranges::any_of(m_state->data().requests, [&](const PhotoRequest& request) {
               return request.id == m_requestId;
           });
}

QVariantList PickerController::chips() const
{
    QVariantList list;
    if (!exists()) {
        return list;
    }
    for (const auto& chip : criteriaChips(m_state->requestById(m_requestId), std::nullopt)) {
        list.append(QVariantMap{{QStringLiteral("icon"), chip.icon}, {QStringLiteral("text"), chip.text}});
    }
    return list;
}

bool PickerController::hasCriteria() const
{
    if (!exists()) {
        return false;
    }
    const PhotoRequest request = m_state->requestById(m_requestId);
    return request.timeStart || request.timeEnd || request.location;
}

QStringList PickerController::nameFilters()
{
    return pickerNameFilters();
}

QString PickerController::uploadLabel() const
{
    return QStringLiteral("Last opp (%1)").arg(fileCount());
}

void PickerController::setDragging(bool dragging)
{
    if (dragging != m_dragging) {
        m_dragging = dragging;
        Q_EMIT draggingChanged();
    }
}

QString PickerController::progressText() const
{
    return QStringLiteral("Laster opp %1 av %2 …").arg(m_done).arg(m_uploadTotal);
}

QString PickerController::bytesText() const
{
    const TransferProgress& progress = m_meter.progress();
    if (progress.bytesTotal <= 0) {
        return {};
    }
    return formatSize(progress.bytesDone) + QStringLiteral(" av ") + formatSize(progress.bytesTotal);
}

double PickerController::uploadShare() const
{
    const TransferProgress& progress = m_meter.progress();
    if (!m_uploading || progress.bytesTotal <= 0 || progress.bytesDone <= 0) {
        return -1;
    }
    return std::min(1.0, double(progress.bytesDone) / double(progress.bytesTotal));
}

QVariantList PickerController::uploadFiles() const
{
    if (!m_uploading) {
        return {};
    }
    const QList<FileTransfer>& states = m_meter.progress().files;
    QVariantList rows;
    for (qsizetype i = 0; i < m_uploadNames.size(); ++i) {
        const FileTransfer state = states.value(i);
        static constexpr std::array names{"waiting", "sending", "done", "failed"};
        rows.append(QVariantMap{{u"name"_qs, m_uploadNames[i]},
                                {u"state"_qs, QString::fromLatin1(names.at(std::size_t(state.state)))},
                                {u"text"_qs, fileTransferText(state)}});
    }
    return rows;
}

void PickerController::setProgress(bool uploading, int done, int total)
{
    m_uploading = uploading;
    m_done = done;
    m_uploadTotal = total;
    Q_EMIT progressChanged();
}

void PickerController::addDropped(const QList<QUrl>& urls)
{
    setDragging(false);
    QStringList images = localPaths(urls);
    images.removeIf([](const QString& path) { return !looksLikeImage(path); });
    addPaths(images);
}

void PickerController::addChosen(const QList<QUrl>& urls)
{
    addPaths(localPaths(urls));
}

void PickerController::removeAt(int row)
{
    if (!m_uploading) {
        m_files.removeAt(row);
    }
}

void PickerController::addPaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        // A file already chosen, also earlier in this same drop, is not added twice.
        if (m_files.containsPath(path)) {
            continue;
        }
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) {
            continue;
        }
        PickerFile file;
        file.key = ++m_nextKey;
        file.path = path;
        file.name = fileNameOfPath(path);
        file.size = info.size();
        startThumbnail(file.key, file.path, file.removed);
        m_files.append(std::move(file));
    }
}

void PickerController::startThumbnail(quint64 key, const QString& path, const std::shared_ptr<std::atomic_bool>& removed)
{
    using Result = std::optional<QByteArray>;
    // Owned by this screen: when it closes, the answer of a running worker goes nowhere.
    auto* watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key] {
        m_files.setThumbnail(key, watcher->result());
        watcher->deleteLater();
        if (--m_pendingThumbnails == 0) {
            Q_EMIT thumbnailsSettled();
        }
    });
    ++m_pendingThumbnails;
    watcher->setFuture(QtConcurrent::run(&thumbnailPool(), [path, removed]() -> Result {
        if (removed->load()) {
            return std::nullopt;
        }
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        const QByteArray bytes = source.readAll();
        if (removed->load()) {
            return std::nullopt;
        }
        return makeThumb(bytes);
    }));
}

void PickerController::upload()
{
    launch(uploadSelection());
}

void PickerController::answerNothing()
{
    launch(storeNothingToShare());
}

QCoro::Task<> PickerController::uploadSelection()
{
    if (m_uploading || m_answeringNothing || m_files.files().isEmpty() || !exists()) {
        co_return;
    }
    const PhotoRequest request = m_state->requestById(m_requestId);
    // The store keeps nothing for a closed request; say so rather than report an upload.
    if (request.closed) {
        showMessage(closedRequestText());
        co_return;
    }
    // The upload works on the selection as it is now; files still being added join the
    // selection but not this upload.
    const QList<PickerFile> selection = m_files.files();
    QList<SelectedPhoto> photos;
    for (qsizetype i = 0; i < selection.size(); ++i) {
        const PickerFile& file = selection[i];
        photos.append(SelectedPhoto::fromFile(QStringLiteral("desktop-%1-%2").arg(i).arg(file.name), file.path,
                                              file.thumbnail));
    }
    const int total = int(photos.size());
    qint64 bytesTotal = 0;
    for (const auto& photo : std::as_const(photos)) {
        bytesTotal += std::max<qint64>(photo.size, 0) + (photo.thumbnail ? photo.thumbnail->size() : 0);
    }
    m_uploadNames.clear();
    for (const auto& file : selection) {
        m_uploadNames.append(file.name);
    }
    m_meter.start(total, bytesTotal);
    setProgress(true, 0, total);
    // The screen stays until the upload has ended: leaving it would lose track of the
    // answer while its files are still on the way.
    ScreenHold hold = m_router ? m_router->holdTop() : ScreenHold();

    QPointer self(this);
    // Named, not a temporary of the awaited call: g++ 12 destroys such temporaries twice.
    UploadProgress onProgress = [self](const TransferProgress& progress) {
        if (self) {
            self->m_meter.update(progress);
            if (self->m_meter.redrawDue()) {
                self->setProgress(true, progress.filesDone, progress.filesTotal);
            }
        }
    };
    try {
        co_await m_state->submitPhotos(request, photos, std::move(onProgress));
    } catch (const std::exception&) {
        if (self) {
            self->setProgress(false, 0, 0);
            showMessage(QStringLiteral("Opplastingen feilet – prøv igjen"));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // Leaving ends this screen; the message is the app's from here on.
    const QPointer<Router> router = m_router;
    if (router) {
        router->releaseAndLeave(hold);
    }
    showMessage(uploadSuccessText(total));
}

QCoro::Task<> PickerController::storeNothingToShare()
{
    if (m_uploading || m_answeringNothing || !exists()) {
        co_return;
    }
    const PhotoRequest request = m_state->requestById(m_requestId);
    if (request.closed) {
        showMessage(closedRequestText());
        co_return;
    }
    m_answeringNothing = true;
    Q_EMIT progressChanged();
    QPointer self(this);
    try {
        co_await m_state->submitNoPhotos(request);
    } catch (const std::exception&) {
        if (self) {
            m_answeringNothing = false;
            Q_EMIT progressChanged();
            showMessage(QStringLiteral("Kunne ikke lagre svaret – prøv igjen"));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_answeringNothing = false;
    Q_EMIT progressChanged();
    if (m_router) {
        m_router->pop();
    }
}

QString PickerController::suggestLabel() const
{
    if (!exists()) {
        return {};
    }
    const PhotoRequest request = m_state->requestById(m_requestId);
    return request.timeStart || request.timeEnd ? QStringLiteral("Finn bilder fra tidsrommet")
                                                : QStringLiteral("Finn bilder fra stedet");
}

QString PickerController::suggestionFolder() const
{
    auto* profile = Provided<ProfileController>::instance.data();
    return profile ? profile->suggestionFolder() : QString();
}

QUrl PickerController::suggestionStartFolder() const
{
    const QString folder = DownloadFlow::startFolderFrom(
        suggestionFolder(),
        {QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath()});
    return folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder);
}

QString PickerController::scanText() const
{
    if (m_scan) {
        return QStringLiteral("Ser gjennom bildene … %1 sjekket").arg(m_scanChecked);
    }
    if (m_scanned && m_suggestions.rowCount() == 0) {
        return QStringLiteral("Fant ingen bilder som passer i %1").arg(QDir(m_scanFolder).dirName());
    }
    return {};
}

void PickerController::findSuggestions(const QUrl& folder)
{
    if (!exists() || m_uploading) {
        return;
    }
    QString path = folder.isLocalFile() ? folder.toLocalFile() : suggestionFolder();
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        return;
    }
    if (auto* profile = Provided<ProfileController>::instance.data(); profile && folder.isLocalFile()) {
        profile->rememberSuggestionFolder(path);
    }
    cancelScan();
    m_suggestions.clear();
    m_scanFolder = path;
    m_scanChecked = 0;
    m_scanned = false;

    // Owned by this screen: closing it cancels the walk at the next file.
    auto* watcher = new QFutureWatcher<PhotoSuggestion>(this);
    m_scan = watcher;
    connect(watcher, &QFutureWatcherBase::resultsReadyAt, this, [this, watcher](int begin, int end) {
        const QSet<QString> selected = [&] {
            QSet<QString> paths;
            for (const auto& file : m_files.files()) {
                paths.insert(file.path);
            }
            return paths;
        }();
        for (int i = begin; i < end; ++i) {
            const PhotoSuggestion found = watcher->resultAt(i);
            m_suggestions.insert({.path = found.path, .takenAt = found.takenAt, .added = selected.contains(found.path)});
        }
        Q_EMIT suggestionsChanged();
    });
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, [this, watcher](int checked) {
        if (m_scan == watcher) {
            m_scanChecked = checked;
            Q_EMIT suggestionsChanged();
        }
    });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        if (m_scan == watcher) {
            m_scanned = !watcher->isCanceled();
            m_scan = nullptr;
            Q_EMIT suggestionsChanged();
        }
        watcher->deleteLater();
    });
    const PhotoRequest request = m_state->requestById(m_requestId);
    watcher->setFuture(QtConcurrent::run(&thumbnailPool(), [path, request](QPromise<PhotoSuggestion>& promise) {
        scanForSuggestions(promise, path, request);
    }));
    Q_EMIT suggestionsChanged();
}

void PickerController::cancelScan()
{
    if (!m_scan) {
        return;
    }
    auto* watcher = m_scan;
    m_scan = nullptr;
    watcher->cancel();
    // What was found so far stays; the walk's own end deletes the watcher.
    Q_EMIT suggestionsChanged();
}

void PickerController::addSuggestion(int row)
{
    if (row >= 0 && row < m_suggestions.rowCount() && !m_uploading) {
        addPaths({m_suggestions.rows()[row].path});
    }
}

void PickerController::addAllSuggestions()
{
    if (m_uploading) {
        return;
    }
    QStringList paths;
    for (const auto& row : m_suggestions.rows()) {
        paths.append(row.path);
    }
    addPaths(paths);
}

void PickerController::markSuggestionsAdded()
{
    QSet<QString> selected;
    for (const auto& file : m_files.files()) {
        selected.insert(file.path);
    }
    m_suggestions.markAdded(selected);
}
