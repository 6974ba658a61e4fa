#include "home_controller.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"
#include "services/notifications/push_hooks.h"
#include "ui/shared/display_text.h"

#include <QTimer>

#include <algorithm>

HomeController::HomeController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_router(Provided<Router>::instance)
{
    connect(m_state, &AppState::changed, this, &HomeController::rebuild);
    rebuild();
}

HomeController::Status HomeController::status() const
{
    if (m_state->loaded()) {
        return Status::loaded;
    }
    // A retry clears the store's error without notifying; the error view stays, with its
    // button busy, until the new load ends.
    return m_state->hasLoadError() || m_retrying ? Status::failed : Status::loading;
}

void HomeController::setWindowWidth(double width)
{
    if (width == m_windowWidth) {
        return;
    }
    const bool wasWide = wide();
    m_windowWidth = width;
    // The narrow list never highlights; the chosen group is kept for the next wide layout.
    if (wide() != wasWide && m_state->loaded()) {
        m_rows.setRows(::homeRows(*m_state, highlighted()));
    }
    Q_EMIT layoutChanged();
}

std::optional<QString> HomeController::highlighted() const
{
    return wide() ? m_selectedId : std::nullopt;
}

bool HomeController::wide() const
{
    return isWideLayout(m_windowWidth);
}

void HomeController::rebuild()
{
    if (!m_state->loaded()) {
        m_rows.setRows({});
        Q_EMIT changed();
        Q_EMIT rowsChanged();
        return;
    }
    // A chosen group that the user no longer owns or takes part in leaves the right pane.
    if (m_selectedId) {
        const auto holds = [&](const QList<Group>& groups) {
            return std::ranges::any_of(groups, [&](const Group& g) { return g.id == *m_selectedId; });
        };
        if (!holds(m_state->ownedGroups()) && !holds(m_state->memberGroups())) {
            m_selectedId.reset();
        }
    }
    m_rows.setRows(::homeRows(*m_state, highlighted()));
    maybeAskForPush();
    Q_EMIT changed();
    Q_EMIT rowsChanged();
}

void HomeController::maybeAskForPush()
{
    if (m_pushPromptAsked || (m_state->ownedGroups().isEmpty() && m_state->memberGroups().isEmpty())) {
        return;
    }
    m_pushPromptAsked = true;
    QTimer::singleShot(0, this, [] { launch(maybePromptForPush()); });
}

void HomeController::retry()
{
    if (m_retrying) {
        return;
    }
    m_retrying = true;
    Q_EMIT changed();
    launch([](QPointer<HomeController> self, QPointer<AppState> state) -> QCoro::Task<> {
        co_await state->load();
        if (self) {
            self->m_retrying = false;
            Q_EMIT self->changed();
        }
    }(this, m_state));
}

void HomeController::refresh()
{
    if (m_refreshing || !m_state->loaded()) {
        return;
    }
    m_refreshing = true;
    Q_EMIT changed();
    launch([](QPointer<HomeController> self, QPointer<AppState> state) -> QCoro::Task<> {
        co_await state->refresh();
        if (self) {
            self->m_refreshing = false;
            Q_EMIT self->changed();
        }
    }(this, m_state));
}

void HomeController::openCard(const QString& groupId, bool invited)
{
    if (!invited) {
        openGroup(groupId);
        return;
    }
    // A refresh may have taken the invitation away between the list's drawing and the tap.
    if (!m_state->loaded()
        || std::ranges::none_of(m_state->data().groups, [&](const Group& g) { return g.id == groupId; })) {
        return;
    }
    const Group group = m_state->groupById(groupId);
    QVariantList freeSlots;
    for (const auto& member : group.members) {
        if (!member.claimedByUserId) {
            freeSlots.append(QVariantMap{{u"id"_qs, member.id},
                                         {u"name"_qs, member.name},
                                         {u"letter"_qs, member.name.left(1)}});
        }
    }
    Q_EMIT claimRequested(group.id, group.name, freeSlots);
}

void HomeController::openGroup(const QString& groupId)
{
    if (wide()) {
        m_selectedId = groupId;
        m_rows.setRows(::homeRows(*m_state, highlighted()));
        Q_EMIT rowsChanged();
    } else if (m_router) {
        m_router->push(u"/g/"_qs + groupId);
    }
}

namespace {

void showMessage(const QString& text)
{
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

} // namespace

void HomeController::claim(const QString& groupId, const QString& memberId)
{
    launch(claimSlot(groupId, memberId));
}

void HomeController::createGroup(const QString& name, const QString& myName, const QStringList& others)
{
    launch(createAndOpenGroup(name, myName, others));
}

QCoro::Task<> HomeController::claimSlot(QString groupId, QString memberId)
{
    if (m_busy) {
        co_return;
    }
    QPointer<HomeController> self(this);
    QPointer<AppState> state = m_state;
    const auto member = state->groupById(groupId).memberById(memberId);
    const QString name = member ? member->name : QString();
    m_busy = true;
    Q_EMIT changed();
    bool claimed = false;
    try {
        claimed = co_await state->claimMember(groupId, memberId);
        if (claimed) {
            if (auto* profile = Provided<ProfileController>::instance.data()) {
                profile->remember(name);
            }
            co_await state->setDisplayName(name);
        }
    } catch (const std::exception&) {
        if (self) {
            self->m_busy = false;
            Q_EMIT self->changed();
            showMessage(u"Noe gikk galt – prøv igjen"_qs);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    self->m_busy = false;
    Q_EMIT self->changed();
    if (claimed) {
        self->openGroup(groupId);
    } else {
        showMessage(u"Plassen er allerede tatt av noen andre – prøv igjen"_qs);
    }
}

QCoro::Task<> HomeController::createAndOpenGroup(QString name, QString myName, QStringList others)
{
    if (m_busy) {
        co_return;
    }
    QPointer<HomeController> self(this);
    QPointer<AppState> state = m_state;
    m_busy = true;
    Q_EMIT changed();
    QList<Participant> participants;
    for (const auto& other : others) {
        participants.append(Participant{.name = other, .email = std::nullopt});
    }
    std::optional<Group> group;
    try {
        if (auto* profile = Provided<ProfileController>::instance.data()) {
            profile->remember(myName);
        }
        co_await state->setDisplayName(myName);
        group = co_await state->createGroup(name, myName, participants);
    } catch (const std::exception&) {
        if (self) {
            self->m_busy = false;
            Q_EMIT self->changed();
            showMessage(u"Kunne ikke opprette gruppen – prøv igjen"_qs);
        }
        throw;
    }
    if (self) {
        self->m_busy = false;
        Q_EMIT self->changed();
        self->openGroup(group->id);
    }
}
