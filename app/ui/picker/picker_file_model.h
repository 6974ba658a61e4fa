#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// One file chosen in the response picker. The thumbnail arrives later from a worker; the
// flag tells a worker that has not started yet that the file was removed meanwhile.
struct PickerFile {
    // Unique within one picker, so a finished thumbnail finds its file after removals.
    quint64 key = 0;
    QString path;
    QString name;
    qint64 size = 0;
    std::optional<QByteArray> thumbnail;
    bool thumbnailPending = true;
    std::shared_ptr<std::atomic_bool> removed = std::make_shared<std::atomic_bool>(false);
};

// The picker's selection in the order added, as the file grid shows it. Owned by the
// picker's controller.
class PickerFileModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1, // the file's name
        SizeTextRole,                // its size for people ("2.5 MB")
        ThumbnailRole,               // a data: URL of the thumbnail, or "" while there is none
        PendingRole,                 // the thumbnail is still being made
        PathRole,                    // the full path
        FormatRole,                  // "HEIC" once it is known that no thumbnail comes, else ""
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<PickerFile>& files() const { return m_files; }
    [[nodiscard]] bool containsPath(const QString& path) const;

    void append(PickerFile file);
    // Sets the thumbnail of the file with `key` (none when it could not be made); false
    // when the file is gone.
    bool setThumbnail(quint64 key, std::optional<QByteArray> thumbnail);
    void removeAt(int row);

private:
    QList<PickerFile> m_files;
};

// Photos found on disk that fit the request, oldest first, each marked when it is in the
// selection already. Owned by the picker's controller.
class SuggestionModel : public QAbstractListModel {
    Q_OBJECT

public:
    struct Row {
        QString path;
        QDateTime takenAt;
        bool added = false;
    };

    enum Role {
        NameRole = Qt::UserRole + 1, // the file's name
        UrlRole,                     // a file: URL for the preview
        TakenRole,                   // when it was taken ("13. jun. 14:05", "22. okt. 2008, 16:28")
        AddedRole,                   // already in the selection
        PathRole,                    // the full path
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<Row>& rows() const { return m_rows; }
    void clear();
    // Inserts in order of capture time.
    void insert(Row row);
    // Marks the rows whose path is in `selected`.
    void markAdded(const QSet<QString>& selected);

private:
    QList<Row> m_rows;
};
