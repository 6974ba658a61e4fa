#pragma once

#include "download_flow.h"
#include "models/group_photo.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AppState;
class Router;

// The photo viewer's state and actions for one item of a group: what to show, the
// metadata rows, the overflow menu for this viewer, stepping to the previous and next item
// in the photos tab's order, saving the original, making it the group's icon and deleting
// it. The item is looked up in the store again on every change; an item that went away
// stays on screen as it was last seen.
class PhotoViewerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The route's extra value: (storage path, group name, group id).
    Q_PROPERTY(QVariant extra READ extra WRITE setExtra NOTIFY extraChanged)
    // The flow that saves originals; set by the view.
    Q_PROPERTY(DownloadFlow* downloadFlow READ downloadFlow WRITE setDownloadFlow NOTIFY extraChanged)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString storagePath READ storagePath NOTIFY changed)
    // Address of the full-size file.
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY changed)
    // A video's still frame from the thumbnail cache, shown until the first frame plays; ""
    // for a photo.
    Q_PROPERTY(QString posterSource READ posterSource NOTIFY changed)
    // A single download runs.
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    // Setting the icon or deleting runs.
    Q_PROPERTY(bool acting READ acting NOTIFY changed)
    // The overflow menu: { value, text } maps in order.
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY changed)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY changed)
    Q_PROPERTY(QString deleteText READ deleteText NOTIFY changed)
    // The metadata sheet: { icon, label, value } maps in order.
    Q_PROPERTY(QVariantList metaRows READ metaRows NOTIFY changed)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY changed)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)

public:
    explicit PhotoViewerController(QObject* parent = nullptr);

    [[nodiscard]] QVariant extra() const { return m_extra; }
    void setExtra(const QVariant& extra);
    [[nodiscard]] DownloadFlow* downloadFlow() const { return m_downloadFlow; }
    void setDownloadFlow(DownloadFlow* flow);

    [[nodiscard]] bool exists() const { return m_photo.has_value(); }
    [[nodiscard]] const std::optional<GroupPhoto>& photo() const { return m_photo; }
    [[nodiscard]] QString storagePath() const { return m_photo ? m_photo->storagePath : QString(); }
    [[nodiscard]] QString url() const { return m_url; }
    [[nodiscard]] bool isVideo() const { return m_photo && m_photo->isVideo(); }
    [[nodiscard]] QString posterSource() const;
    [[nodiscard]] bool downloading() const { return m_downloading; }
    [[nodiscard]] bool acting() const { return m_acting; }
    [[nodiscard]] QVariantList menuItems() const;
    [[nodiscard]] QString deleteTitle() const;
    [[nodiscard]] QString deleteText() const;
    [[nodiscard]] QVariantList metaRows() const;
    [[nodiscard]] bool hasPrevious() const { return position() > 0; }
    [[nodiscard]] bool hasNext() const;

    // Steps to the previous or next item of the group in the photos tab's order.
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    // "Last ned original".
    Q_INVOKABLE void download();
    // "Bruk som gruppeikon".
    Q_INVOKABLE void useAsGroupIcon();
    // "Slett", once the user confirmed: deletes the item and closes the viewer.
    Q_INVOKABLE void deletePhoto();
    // The player gave up on the shown video: writes why to the log, with the codec when the
    // player learned it, since a codec the system cannot decode is the usual cause.
    Q_INVOKABLE void reportPlaybackFailure(const QString& error, const QString& codec) const;

    // The same three actions, awaitable.
    QCoro::Task<> runDownload();
    QCoro::Task<> runUseAsGroupIcon();
    QCoro::Task<> runDelete();

Q_SIGNALS:
    void changed();
    void extraChanged();

private:
    void rebuild();
    // Signs the shown item's original and its neighbours'.
    void signShown();
    void step(int by);
    [[nodiscard]] int position() const;
    [[nodiscard]] bool isOwn() const;

    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    QPointer<DownloadFlow> m_downloadFlow;
    QVariant m_extra;
    QString m_groupId;
    QString m_groupName;
    QString m_storagePath;
    std::optional<GroupPhoto> m_photo;
    // The item's address as first signed: a video that is playing must not start again
    // because the store signed it anew.
    QString m_url;
    // The items of the group in the tab's order, by storage path.
    QStringList m_order;
    bool m_downloading = false;
    bool m_acting = false;
};

// The extra value the viewer's route gets for an item: (storage path, group name, group id).
// Every screen that opens the viewer builds it here.
[[nodiscard]] QVariantList viewerExtra(const QString& storagePath, const QString& groupName,
                                       const QString& groupId);
