#include "group_controller.h"

#include "main/providers.h"
#include "models/errors.h"

#include <algorithm>

GroupController::GroupController(QObject* parent)
    : QObject(parent)
    , m_state(Provided<AppState>::instance)
{
    if (!m_state) {
        throw InvalidStateError(QStringLiteral("appStateProvider må overstyres"));
    }
    connect(m_state, &AppState::changed, this, &GroupController::changed);
}

void GroupController::setGroupId(const QString& groupId)
{
    if (groupId != m_groupId) {
        m_groupId = groupId;
        Q_EMIT changed();
    }
}

bool GroupController::exists() const
{
    return m_state->loaded()
           && std::ranges::any_of(m_state->data().groups, [&](const Group& g) { return g.id == m_groupId; });
}

QString GroupController::name() const
{
    return exists() ? m_state->groupById(m_groupId).name : QString();
}
