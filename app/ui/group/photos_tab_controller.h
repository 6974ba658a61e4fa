#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppState;
class Router;

// One tile of the photos grid.
struct PhotoTile {
    QString storagePath;
    // The tile's image in the thumbnail cache: keyed by the thumbnail's storage path, or
    // by the item's own path when it has no thumbnail (a video, whose tile is a frame).
    QString thumbSource;
    bool isVideo = false;
    // A photo without a thumbnail (one that could not be decoded when it was chosen) names
    // its format ("HEIC") in case its tile cannot be shown either; "" for the others.
    QString formatName;
    friend bool operator==(const PhotoTile&, const PhotoTile&) = default;
};

// The tiles of the photos grid. Updates only the tiles that changed, so that a refresh
// keeps the grid where it is and a deletion removes one tile.
class PhotoGridModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role {
        StoragePathRole = Qt::UserRole + 1, // text: the item's identity
        ThumbSourceRole,                    // text: "image://thumbs/…"
        IsVideoRole,                        // bool
        FormatNameRole,                     // text: "HEIC", or ""
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<PhotoTile>& tiles() const { return m_tiles; }
    void setTiles(const QList<PhotoTile>& tiles);

private:
    QList<PhotoTile> m_tiles;
};

// The photos tab of the group screen: the group's items as tiles, the download-all label,
// whether the user may share, opening the viewer on a tile, and pull-to-refresh. Keeps no
// state of its own beyond the refresh flag; everything is derived from the store again on
// every change.
class PhotosTabController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
    Q_PROPERTY(PhotoGridModel* model READ model CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // "Last ned alle bilder og video (N)"
    Q_PROPERTY(QString downloadAllLabel READ downloadAllLabel NOTIFY changed)
    // The user holds a slot in the group and may share.
    Q_PROPERTY(bool canShare READ canShare NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)

public:
    explicit PhotosTabController(QObject* parent = nullptr);

    [[nodiscard]] const QString& groupId() const { return m_groupId; }
    void setGroupId(const QString& groupId);
    [[nodiscard]] PhotoGridModel* model() { return &m_model; }
    [[nodiscard]] int count() const { return int(m_model.tiles().size()); }
    [[nodiscard]] QString downloadAllLabel() const;
    [[nodiscard]] bool canShare() const { return m_canShare; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }

    // Opens the viewer on the tile at `index`.
    Q_INVOKABLE void open(int index);
    // Reads the snapshot again (pull-to-refresh, F5); a failure keeps what is shown.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();
    void groupIdChanged();

private:
    void rebuild();

    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    QString m_groupId;
    PhotoGridModel m_model;
    // The thumbnail key behind each tile of the model, in its order.
    QStringList m_thumbKeys;
    bool m_canShare = false;
    bool m_refreshing = false;
};
