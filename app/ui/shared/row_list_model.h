#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// Rows given as maps, for a list view that must keep its place while they change: setting
// the rows again keeps every row whose key stayed (a view keeps its scroll position and its
// focus), updates those whose content changed, and inserts or removes only the rows between
// the unchanged head and tail. Owned by the controller that fills it.
class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a screen's controller")

public:
    // The row as a map, the role "row". A delegate takes it as `required property var row`:
    // modelData, its other name, does not follow a row whose content changes in place.
    enum Role { RowRole = Qt::UserRole + 1 };

    // `keyName` is the map entry that tells one row from another.
    explicit RowListModel(QString keyName, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QVariantList& rows() const { return m_rows; }
    void setRows(const QVariantList& rows);

private:
    [[nodiscard]] bool sameRow(const QVariant& a, const QVariant& b) const;

    QString m_keyName;
    QVariantList m_rows;
};
