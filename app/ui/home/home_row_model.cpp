#include "home_row_model.h"

#include <algorithm>

namespace {

// What a row stands for: the same key before and after means the same line of the list.
bool sameLine(const HomeRow& a, const HomeRow& b)
{
    return a.kind == b.kind && a.title == b.title && a.groupId == b.groupId && a.invited == b.invited;
}

} // namespace

int HomeRowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HomeRowModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != RowRole) {
        return {};
    }
    return m_rows.at(index.row()).toVariant();
}

QHash<int, QByteArray> HomeRowModel::roleNames() const
{
    return {{RowRole, "row"}};
}

void HomeRowModel::setRows(const QList<HomeRow>& rows)
{
    const qsizetype oldSize = m_rows.size();
    const qsizetype newSize = rows.size();
    qsizetype head = 0;
    while (head < oldSize && head < newSize && sameLine(m_rows[head], rows[head])) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < oldSize - head && tail < newSize - head
           && sameLine(m_rows[oldSize - 1 - tail], rows[newSize - 1 - tail])) {
        ++tail;
    }
    if (const qsizetype gone = oldSize - head - tail; gone > 0) {
        beginRemoveRows({}, int(head), int(head + gone - 1));
        m_rows.remove(head, gone);
        endRemoveRows();
    }
    if (const qsizetype added = newSize - head - tail; added > 0) {
        beginInsertRows({}, int(head), int(head + added - 1));
        m_rows.insert(head, added, HomeRow{});
        std::copy(rows.cbegin() + head, rows.cbegin() + head + added, m_rows.begin() + head);
        endInsertRows();
    }
    for (qsizetype i = 0; i < newSize; ++i) {
        if (!(m_rows[i] == rows[i])) {
            m_rows[i] = rows[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {RowRole});
        }
    }
}
