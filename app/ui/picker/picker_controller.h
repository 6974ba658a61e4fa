#pragma once

#include "picker_file_model.h"
#include "services/photo_scan/photo_scanner.h"
#include "services/transfers/transfer_progress.h"

#include <QCoro/QCoroTask>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppState;
class Router;

// The response picker's state and rules: the selection of files (added by drop or by the
// file dialog, each with a thumbnail made on a worker), the upload with its progress, and
// the answer "Ingenting å dele". The view lays this out and forwards drops and taps.
class PickerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString requestId READ requestId WRITE setRequestId NOTIFY changed)
    // The request is in the snapshot.
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    // The request's criteria as { icon, text } chips, without the asked members.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    // The request has a time window or a place (the hint card shows).
    Q_PROPERTY(bool hasCriteria READ hasCriteria NOTIFY changed)
    // The open-file dialog's filters (images, videos).
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(PickerFileModel* files READ files CONSTANT)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY filesChanged)
    Q_PROPERTY(QString uploadLabel READ uploadLabel NOTIFY filesChanged)
    Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY draggingChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY progressChanged)
    Q_PROPERTY(int done READ done NOTIFY progressChanged)
    Q_PROPERTY(int uploadTotal READ uploadTotal NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    // "12.4 MB av 80.0 MB" of the running upload, and its time left ("" while unknown).
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY progressChanged)
    Q_PROPERTY(QString timeLeftText READ timeLeftText NOTIFY progressChanged)
    // How much of the running upload's bytes are through (0–1), or -1 while no byte count
    // is known and the bar cannot say.
    Q_PROPERTY(double uploadShare READ uploadShare NOTIFY progressChanged)
    // The running upload's files in order: { name, state ("waiting", "sending", "done",
    // "failed"), text } maps.
    Q_PROPERTY(QVariantList uploadFiles READ uploadFiles NOTIFY progressChanged)
    // "Ingenting å dele" is being stored.
    Q_PROPERTY(bool answeringNothing READ answeringNothing NOTIFY progressChanged)
    // Suggestions from a folder on disk, for requests with a time window or a place.
    Q_PROPERTY(QString suggestLabel READ suggestLabel NOTIFY changed)
    // The folder looked in last on this device, or "".
    Q_PROPERTY(QString suggestionFolder READ suggestionFolder NOTIFY suggestionsChanged)
    // Where the folder dialog opens: that folder while it exists, else Pictures, else home,
    // never the program's working folder.
    Q_PROPERTY(QUrl suggestionStartFolder READ suggestionStartFolder NOTIFY suggestionsChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY suggestionsChanged)
    // A look through a folder has finished (not cancelled) since the screen opened.
    Q_PROPERTY(bool scanned READ scanned NOTIFY suggestionsChanged)
    Q_PROPERTY(QString scanText READ scanText NOTIFY suggestionsChanged)
    Q_PROPERTY(SuggestionModel* suggestions READ suggestions CONSTANT)
    Q_PROPERTY(int suggestionCount READ suggestionCount NOTIFY suggestionsChanged)

public:
    explicit PickerController(QObject* parent = nullptr);
    ~PickerController() override;

    [[nodiscard]] const QString& requestId() const { return m_requestId; }
    void setRequestId(const QString& requestId);
    [[nodiscard]] bool exists() const;
    [[nodiscard]] QVariantList chips() const;
    [[nodiscard]] bool hasCriteria() const;
    [[nodiscard]] static QStringList nameFilters();
    [[nodiscard]] PickerFileModel* files() { return &m_files; }
    [[nodiscard]] const QList<PickerFile>& selection() const { return m_files.files(); }
    [[nodiscard]] int fileCount() const { return m_files.rowCount(); }
    [[nodiscard]] QString uploadLabel() const;
    [[nodiscard]] bool dragging() const { return m_dragging; }
    void setDragging(bool dragging);
    [[nodiscard]] bool uploading() const { return m_uploading; }
    [[nodiscard]] int done() const { return m_done; }
    [[nodiscard]] int uploadTotal() const { return m_uploadTotal; }
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] QString bytesText() const;
    [[nodiscard]] double uploadShare() const;
    [[nodiscard]] QVariantList uploadFiles() const;
    [[nodiscard]] QString timeLeftText() const { return m_meter.timeLeftText(); }
    [[nodiscard]] bool answeringNothing() const { return m_answeringNothing; }
    [[nodiscard]] QString suggestLabel() const;
    [[nodiscard]] QString suggestionFolder() const;
    [[nodiscard]] QUrl suggestionStartFolder() const;
    [[nodiscard]] bool scanning() const { return m_scan != nullptr; }
    [[nodiscard]] bool scanned() const { return m_scanned; }
    [[nodiscard]] QString scanText() const;
    [[nodiscard]] SuggestionModel* suggestions() { return &m_suggestions; }
    [[nodiscard]] int suggestionCount() const { return m_suggestions.rowCount(); }

    // Files dropped on the window: only those that look like images are added.
    Q_INVOKABLE void addDropped(const QList<QUrl>& urls);
    // Files chosen in the file dialog: added as they are.
    Q_INVOKABLE void addChosen(const QList<QUrl>& urls);
    Q_INVOKABLE void removeAt(int row);
    // "Last opp (N)".
    Q_INVOKABLE void upload();
    // "Ingenting å dele".
    Q_INVOKABLE void answerNothing();
    // Looks through `folder` (remembered for next time) for photos that fit the request;
    // an empty URL looks in the remembered folder.
    Q_INVOKABLE void findSuggestions(const QUrl& folder = {});
    Q_INVOKABLE void cancelScan();
    Q_INVOKABLE void addSuggestion(int row);
    // "Legg til alle".
    Q_INVOKABLE void addAllSuggestions();

    // Adds the paths not yet selected, each shown at once with its thumbnail to follow
    // from a worker.
    void addPaths(const QStringList& paths);
    // Thumbnails still being made.
    [[nodiscard]] int pendingThumbnails() const { return m_pendingThumbnails; }
    // The two answers, awaitable (the invokables above start them).
    QCoro::Task<> uploadSelection();
    QCoro::Task<> storeNothingToShare();

Q_SIGNALS:
    void changed();
    void filesChanged();
    void draggingChanged();
    void progressChanged();
    // The last pending thumbnail arrived.
    void thumbnailsSettled();
    void suggestionsChanged();

private:
    void startThumbnail(quint64 key, const QString& path, const std::shared_ptr<std::atomic_bool>& removed);
    void setProgress(bool uploading, int done, int total);
    void markSuggestionsAdded();

    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    QString m_requestId;
    PickerFileModel m_files;
    quint64 m_nextKey = 0;
    bool m_dragging = false;
    bool m_uploading = false;
    bool m_answeringNothing = false;
    int m_done = 0;
    int m_uploadTotal = 0;
    TransferMeter m_meter;
    // The names of the files the running upload sends, in its order.
    QStringList m_uploadNames;
    int m_pendingThumbnails = 0;
    SuggestionModel m_suggestions;
    QFutureWatcher<PhotoSuggestion>* m_scan = nullptr;
    QString m_scanFolder;
    int m_scanChecked = 0;
    bool m_scanned = false;
};
