/*
 * Backs two lists with Qt item models: the files chosen for an upload and the photos suggested
 * from disk. Each model keeps its rows in a QList, answers views by role in data(), and announces
 * its changes so that attached views stay in step. A thumbnail arrives later than its file and is
 * matched to it by key, while a flag shared through the file tells other holders that it was
 * removed.
 */
#include "picker_file_model.h"

#include "picker_files.h"
#include "ui/shared/display_text.h"

#include <QUrl>

int PickerFileModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant PickerFileModel::data(const QModelIndex& index, int role) const
{
    // Past this check the row is within the list, so indexing m_files below needs no test of its
    // own.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const PickerFile& file = m_files[index.row()];
    switch (role) {
    case NameRole: return file.name;
    case SizeTextRole: return formatSize(file.size);
    case ThumbnailRole:
        // Thumbnails are small JPEGs held in memory only; a data: URL lets the tile show
        // one without an image provider or a temporary file.
        return file.thumbnail ? QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(file.thumbnail->toBase64())
                              : QString();
    case PendingRole: return file.thumbnailPending;
    case PathRole: return file.path;
    // Stays empty while a thumbnail exists or is still pending; "IMG_1.heic" gives "HEIC" only
    // after setThumbnail() has stored nothing.
    case FormatRole: return file.thumbnail || file.thumbnailPending ? QString() : formatNameOf(file.name);
    default: return {};
    }
}

QHash<int, QByteArray> PickerFileModel::roleNames() const
{
    return {{NameRole, "name"},
            {SizeTextRole, "sizeText"},
            {ThumbnailRole, "thumbnail"},
            {PendingRole, "pending"},
            {PathRole, "path"},
            {FormatRole, "formatName"}};
}

bool PickerFileModel::containsPath(const QString& path) const
{
    return std::ranges::any_of(m_files, [&](const PickerFile& file) { return file.path == path; });
}

void PickerFileModel::append(PickerFile file)
{
    const int row = int(m_files.size());
    beginInsertRows({}, row, row);
    m_files.append(std::move(file));
    endInsertRows();
}

bool PickerFileModel::setThumbnail(quint64 key, std::optional<QByteArray> thumbnail)
{
    // Looks up by key because removals shift rows while a thumbnail is being made, so a remembered
    // row could point at another file.
    const auto it = std::ranges::find(m_files, key, &PickerFile::key);
    if (it == m_files.end()) {
        return false;
    }
    it->thumbnail = std::move(thumbnail);
    it->thumbnailPending = false;
    const QModelIndex changed = index(int(it - m_files.begin()));
    // FormatRole is announced too, as its text depends on both fields set above.
    Q_EMIT dataChanged(changed, changed, {ThumbnailRole, PendingRole, FormatRole});
    return true;
}

void PickerFileModel::removeAt(int row)
{
    if (row < 0 || row >= m_files.size()) {
        return;
    }
    beginRemoveRows({}, row, row);
    // Must come before the row is dropped, which releases the model's own reference to the flag;
    // others holding the shared pointer still read true.
    m_files[row].removed->store(true);
    m_files.removeAt(row);
    endRemoveRows();
}

int SuggestionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SuggestionModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = m_rows[index.row()];
    switch (role) {
    case NameRole: return fileNameOfPath(row.path);
    case UrlRole: return QUrl::fromLocalFile(row.path);
    case TakenRole: return shortTakenText(row.takenAt, QDate::currentDate());
    case AddedRole: return row.added;
    case PathRole: return row.path;
    default: return {};
    }
}

QHash<int, QByteArray> SuggestionModel::roleNames() const
{
    return {{NameRole, "name"}, {UrlRole, "url"}, {TakenRole, "taken"}, {AddedRole, "added"}, {PathRole, "path"}};
}

void SuggestionModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void SuggestionModel::insert(Row row)
{
    // Binary search relies on the rows being sorted by takenAt, which holds because rows enter
    // only here. Equal times go after those present: with 10:00 and 12:00 listed, another 10:00
    // lands at position 1.
    const auto at = std::ranges::upper_bound(m_rows, row.takenAt, {}, &Row::takenAt);
    const int position = int(at - m_rows.begin());
    beginInsertRows({}, position, position);
    m_rows.insert(position, std::move(row));
    endInsertRows();
}

void SuggestionModel::markAdded(const QSet<QString>& selected)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const bool added = selected.contains(m_rows[i].path);
        // Works in both directions, so a path that has left the selection is unmarked; unchanged
        // rows send no signal.
        if (added != m_rows[i].added) {
            m_rows[i].added = added;
            Q_EMIT dataChanged(index(i), index(i), {AddedRole});
        }
    }
}
