#pragma once

#include "services/downloads/download_support.h"
#include "services/transfers/transfer_progress.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AppState;

// Saving a screen's media to disk, as one piece the screens share: many items into a
// folder with a progress dialog that can be cancelled and a summary message
// (downloadGroup for everything of a group, downloadRequest for one request's files), or
// one original under a name the user picks (saveOriginal). The view that holds it shows
// the progress dialog while `dialogOpen` and the native folder and save dialogs when asked
// (folderRequested, saveRequested), answering with folderChosen and saveChosen. The dialogs
// open in the folder last chosen with this profile, else the user's Downloads (or Pictures)
// folder. Ends with its view: a run whose view is gone shows no message.
class DownloadFlow : public QObject, private FileDialogs {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    // The progress dialog is shown.
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY changed)
    Q_PROPERTY(int done READ done NOTIFY progressChanged)
    Q_PROPERTY(int total READ total NOTIFY progressChanged)
    // "3 av 10"
    Q_PROPERTY(QString countText READ countText NOTIFY progressChanged)
    // Bytes written so far, as "12.4 MB".
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY progressChanged)
    // The time the run still needs, "Ca. 3 min igjen"; "" while it cannot be told.
    Q_PROPERTY(QString timeLeftText READ timeLeftText NOTIFY progressChanged)

public:
    // What became of a single save.
    enum class SaveOutcome { saved, failed, cancelled };

    explicit DownloadFlow(QObject* parent = nullptr);
    ~DownloadFlow() override;

    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] bool dialogOpen() const { return m_dialogOpen; }
    [[nodiscard]] int done() const { return m_done; }
    [[nodiscard]] int total() const { return m_total; }
    [[nodiscard]] QString countText() const;
    [[nodiscard]] QString bytesText() const;
    [[nodiscard]] QString timeLeftText() const { return m_meter.timeLeftText(); }

    // Every item of the group, one folder per request named after its title.
    Q_INVOKABLE void downloadGroup(const QString& groupId);
    // Every item of one request, into the folder named after its title.
    Q_INVOKABLE void downloadRequest(const QString& requestId);
    // "Avbryt" of the progress dialog: closes it; the run stops, the items under way with it.
    Q_INVOKABLE void cancel();
    // The answers of the view's dialogs; an empty address is a cancelled dialog.
    Q_INVOKABLE void folderChosen(const QUrl& folder);
    Q_INVOKABLE void saveChosen(const QUrl& file);

    // The run behind both buttons: progress dialog, folder dialog, the items one by one,
    // then the summary message. Gives the counts (for tests and callers that want them).
    QCoro::Task<DownloadCounts> run(QList<GroupPhoto> items, QHash<QString, QString> titlesByRequest);
    // Asks where to save `photo`'s original ("Lagre fil", suggesting its file name) and
    // saves it there. Shows no message; the caller reports the outcome.
    QCoro::Task<SaveOutcome> saveOriginal(GroupPhoto photo);

    // The network the downloads use; the flow makes its own when none is given. Not owned.
    void setNetwork(QNetworkAccessManager* network);

    // The folder the dialogs open in: `remembered` while it exists, else the first of
    // `standard` that exists (Downloads, Pictures, home), else "".
    [[nodiscard]] static QString startFolderFrom(const QString& remembered, const QStringList& standard);
    // The same for this profile and this user.
    [[nodiscard]] static QString startFolder();

Q_SIGNALS:
    void changed();
    void progressChanged();
    // The view opens the native folder dialog with this title, in `folder`.
    void folderRequested(const QString& title, const QUrl& folder);
    // The view opens the native save dialog with this title and suggested file name, in
    // `folder`.
    void saveRequested(const QString& title, const QString& suggestedName, const QUrl& folder);
    // A dialog was answered (internal).
    void dialogAnswered();

private:
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override;
    QCoro::Task<std::optional<QString>> awaitAnswer();
    void answer(const QUrl& address, bool isFolder);
    [[nodiscard]] QNetworkAccessManager& network();

    QPointer<AppState> m_state;
    QPointer<QNetworkAccessManager> m_network;
    // Shared with the runs that use it: a view closed mid-download must not take the
    // reply being read with it.
    std::shared_ptr<QNetworkAccessManager> m_ownNetwork;
    bool m_running = false;
    bool m_dialogOpen = false;
    bool m_cancelled = false;
    int m_done = 0;
    int m_total = 0;
    qint64 m_bytes = 0;
    // The sizes are known only as the files come in: the total is guessed from the average.
    TransferMeter m_meter;
    // A native dialog is open and its answer not yet in.
    bool m_asking = false;
    std::optional<QString> m_answer;
};
