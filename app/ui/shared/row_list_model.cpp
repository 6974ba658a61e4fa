#include "row_list_model.h"

#include <algorithm>

RowListModel::RowListModel(QString keyName, QObject* parent)
    : QAbstractListModel(parent)
    , m_keyName(std::move(keyName))
{
}

int RowListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RowListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != RowRole) {
        return {};
    }
    return m_rows.at(index.row());
}

QHash<int, QByteArray> RowListModel::roleNames() const
{
    return {{RowRole, "row"}};
}

bool RowListModel::sameRow(const QVariant& a, const QVariant& b) const
{
    return a.toMap().value(m_keyName) == b.toMap().value(m_keyName);
}

void RowListModel::setRows(const QVariantList& rows)
{
    const qsizetype oldSize = m_rows.size();
    const qsizetype newSize = rows.size();
    qsizetype head = 0;
    while (head < oldSize && head < newSize && sameRow(m_rows[head], rows[head])) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < oldSize - head && tail < newSize - head
           && sameRow(m_rows[oldSize - 1 - tail], rows[newSize - 1 - tail])) {
        ++tail;
    }
    if (const qsizetype gone = oldSize - head - tail; gone > 0) {
        beginRemoveRows({}, int(head), int(head + gone - 1));
        m_rows.remove(head, gone);
        endRemoveRows();
    }
    if (const qsizetype added = newSize - head - tail; added > 0) {
        beginInsertRows({}, int(head), int(head + added - 1));
        m_rows.insert(head, added, QVariant());
        std::copy(rows.cbegin() + head, rows.cbegin() + head + added, m_rows.begin() + head);
        endInsertRows();
    }
    for (qsizetype i = 0; i < newSize; ++i) {
        if (m_rows[i] != rows[i]) {
            m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {RowRole});
        }
    }
}
