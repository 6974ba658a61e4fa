#pragma once

#include "home_sections.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// The home list's rows as a list model that changes only what changed: a new selection or
// new counts update rows in place, a group added or gone inserts or removes its rows, so the
// list keeps its scroll position across snapshots.
class HomeRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by HomeController")

public:
    enum Role { RowRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    // RowRole: the row as a map (HomeRow::toVariant).
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<HomeRow>& rows() const { return m_rows; }
    // Moves to `rows`: rows between the unchanged head and tail are removed and inserted,
    // rows in the head and tail whose content changed are reported changed.
    void setRows(const QList<HomeRow>& rows);

private:
    QList<HomeRow> m_rows;
};
