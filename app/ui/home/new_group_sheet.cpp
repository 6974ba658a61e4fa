#include "new_group_sheet.h"

#include "main/providers.h"

std::optional<NewGroupResult> newGroupResult(const QString& groupName, const QString& myName,
                                             const QStringList& rows)
{
    NewGroupResult result{.name = groupName.trimmed(), .myName = myName.trimmed()};
    if (result.name.isEmpty() || result.myName.isEmpty()) {
        return std::nullopt;
    }
    for (const auto& row : rows) {
        const QString name = row.trimmed();
        if (!name.isEmpty() && name != result.myName && !result.others.contains(name)) {
            result.others.append(name);
        }
    }
    return result;
}

NewGroupSheet::NewGroupSheet(QObject* parent)
    : QObject(parent)
{
    if (const auto* profile = Provided<ProfileController>::instance.data()) {
        m_myName = profile->firstNameText();
    }
}

void NewGroupSheet::addRow()
{
    m_rows.append(QString());
    Q_EMIT rowsChanged();
}

void NewGroupSheet::removeRow(int position)
{
    if (position < 0 || position >= m_rows.size()) {
        return;
    }
    m_rows.removeAt(position);
    if (m_rows.isEmpty()) {
        m_rows.append(QString());
    }
    Q_EMIT rowsChanged();
}

void NewGroupSheet::setRow(int position, const QString& name)
{
    // The text field keeps its own text; no rebuild is needed while typing.
    if (position >= 0 && position < m_rows.size()) {
        m_rows[position] = name;
    }
}

void NewGroupSheet::submit()
{
    const auto result = newGroupResult(m_groupName, m_myName, m_rows);
    if (!result) {
        if (!m_showMissing) {
            m_showMissing = true;
            Q_EMIT showMissingChanged();
        }
        if (auto* messenger = Provided<Messenger>::instance.data()) {
            messenger->show(u"Gruppenavn og ditt navn må fylles ut"_qs);
        }
        return;
    }
    Q_EMIT submitted(result->name, result->myName, result->others);
}
