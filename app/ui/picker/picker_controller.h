#pragma once

#include "picker_file_model.h"

#include <QCoro/QCoroTask>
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
    Q_PROPERTY(PickerFileModel* files READ files CONSTANT)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY filesChanged)
    Q_PROPERTY(QString uploadLabel READ uploadLabel NOTIFY filesChanged)
    Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY draggingChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY progressChanged)
    Q_PROPERTY(int done READ done NOTIFY progressChanged)
    Q_PROPERTY(int uploadTotal READ uploadTotal NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    // "Ingenting å dele" is being stored.
    Q_PROPERTY(bool answeringNothing READ answeringNothing NOTIFY progressChanged)

public:
    explicit PickerController(QObject* parent = nullptr);
    ~PickerController() override;

    [[nodiscard]] const QString& requestId() const { return m_requestId; }
    void setRequestId(const QString& requestId);
    [[nodiscard]] bool exists() const;
    [[nodiscard]] QVariantList chips() const;
    [[nodiscard]] bool hasCriteria() const;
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
    [[nodiscard]] bool answeringNothing() const { return m_answeringNothing; }

    // Files dropped on the window: only those that look like images are added.
    Q_INVOKABLE void addDropped(const QList<QUrl>& urls);
    // Files chosen in the file dialog: added as they are.
    Q_INVOKABLE void addChosen(const QList<QUrl>& urls);
    Q_INVOKABLE void removeAt(int row);
    // "Last opp (N)".
    Q_INVOKABLE void upload();
    // "Ingenting å dele".
    Q_INVOKABLE void answerNothing();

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

private:
    void startThumbnail(quint64 key, const QString& path, const std::shared_ptr<std::atomic_bool>& removed);
    void setProgress(bool uploading, int done, int total);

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
    int m_pendingThumbnails = 0;
};
