#include "photos_tab_controller.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"
#include "ui/picker/picker_files.h"
#include "ui/shared/photo_viewer_controller.h"
#include "ui/shared/thumbnail_cache.h"

int PhotoGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_tiles.size());
}

QVariant PhotoGridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const PhotoTile& tile = m_tiles.at(index.row());
    switch (role) {
    case StoragePathRole:
        return tile.storagePath;
    case ThumbSourceRole:
        return tile.thumbSource;
    case IsVideoRole:
        return tile.isVideo;
    case FormatNameRole:
        return tile.formatName;
    default:
        return {};
    }
}

QHash<int, QByteArray> PhotoGridModel::roleNames() const
{
    return {{StoragePathRole, "storagePath"},
            {ThumbSourceRole, "thumbSource"},
            {IsVideoRole, "isVideo"},
            {FormatNameRole, "formatName"}};
}

void PhotoGridModel::setTiles(const QList<PhotoTile>& tiles)
{
    // The common head and tail stay; only the middle that differs is removed and inserted.
    const qsizetype oldSize = m_tiles.size();
    const qsizetype newSize = tiles.size();
    qsizetype head = 0;
    while (head < oldSize && head < newSize && m_tiles[head] == tiles[head]) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < oldSize - head && tail < newSize - head && m_tiles[oldSize - 1 - tail] == tiles[newSize - 1 - tail]) {
        ++tail;
    }
    if (const qsizetype gone = oldSize - head - tail; gone > 0) {
        beginRemoveRows({}, int(head), int(head + gone - 1));
        m_tiles.remove(head, gone);
        endRemoveRows();
    }
    if (const qsizetype added = newSize - head - tail; added > 0) {
        beginInsertRows({}, int(head), int(head + added - 1));
        m_tiles.insert(head, added, PhotoTile{});
        std::copy(tiles.cbegin() + head, tiles.cbegin() + head + added, m_tiles.begin() + head);
        endInsertRows();
    }
}

PhotosTabController::PhotosTabController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_router(Provided<Router>::instance)
{
    connect(m_state, &AppState::changed, this, &PhotosTabController::rebuild);
}

void PhotosTabController::setGroupId(const QString& groupId)
{
    if (groupId == m_groupId) {
        return;
    }
    m_groupId = groupId;
    Q_EMIT groupIdChanged();
    rebuild();
}

QString PhotosTabController::downloadAllLabel() const
{
    return QStringLiteral("Last ned alle bilder og video (") + QString::number(count()) + u')';
}

void PhotosTabController::rebuild()
{
    QList<PhotoTile> tiles;
    QStringList keys;
    bool canShare = false;
    if (m_state->loaded() && !m_groupId.isEmpty()) {
        try {
            canShare = m_state->groupById(m_groupId).memberForUser(m_state->userId()).has_value();
            const auto photos = m_state->photosForGroup(m_groupId);
            tiles.reserve(photos.size());
            keys.reserve(photos.size());
            const QList<PhotoTile>& shown = m_model.tiles();
            for (const auto& photo : photos) {
                const QString key = ThumbnailCache::tileKey(photo);
                // A store change mostly leaves the tiles as they are: the address of a tile
                // still in its place is taken over instead of being encoded again.
                const qsizetype i = tiles.size();
                const bool same = i < shown.size() && i < m_thumbKeys.size() && m_thumbKeys[i] == key
                                  && shown[i].storagePath == photo.storagePath;
                const bool undecoded = !photo.isVideo() && photo.thumbPath.isEmpty();
                tiles.append(PhotoTile{.storagePath = photo.storagePath,
                                       .thumbSource = same ? shown[i].thumbSource : ThumbnailCache::sourceFor(key),
                                       .isVideo = photo.isVideo(),
                                       .formatName = undecoded ? formatNameOf(photo.filename()) : QString()});
                keys.append(key);
            }
        } catch (const NotFoundError&) {
            // A group that a refresh removed shows nothing.
        }
    }
    m_canShare = canShare;
    m_model.setTiles(tiles);
    m_thumbKeys = std::move(keys);
    Q_EMIT changed();
}

void PhotosTabController::open(int index)
{
    if (index < 0 || index >= count() || !m_router) {
        return;
    }
    m_router->push(QStringLiteral("/foto"),
                   viewerExtra(m_model.tiles().at(index).storagePath, m_state->groupById(m_groupId).name, m_groupId));
}

void PhotosTabController::refresh()
{
    if (m_refreshing || !m_state->loaded()) {
        return;
    }
    m_refreshing = true;
    Q_EMIT changed();
    launch([](QPointer<PhotosTabController> self, QPointer<AppState> state) -> QCoro::Task<> {
        co_await state->refresh();
        if (self) {
            self->m_refreshing = false;
            Q_EMIT self->changed();
        }
    }(this, m_state));
}
