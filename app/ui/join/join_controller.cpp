#include "join_controller.h"

#include "main/launch.h"
#include "main/providers.h"

#include <QCoro/QCoroSignal>

namespace {

void showMessage(const QString& text, int durationMs = Messenger::defaultDurationMs)
{
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text, durationMs);
    }
}

} // namespace

JoinController::JoinController(QObject* parent)
    : LinkController(parent)
{
}

void JoinController::setCode(const QString& code)
{
    if (code != m_code) {
        m_code = code;
        Q_EMIT paramsChanged();
    }
}

void JoinController::setMemberId(const QString& memberId)
{
    m_memberId = linkscreen::optionalParam(memberId);
    Q_EMIT paramsChanged();
}

QString JoinController::groupName() const
{
    return m_group ? m_group->name : QString();
}

QVariantList JoinController::memberSlots() const
{
    QVariantList list;
    if (m_group) {
        for (const auto& member : m_group->members) {
            list.append(QVariantMap{{u"id"_qs, member.id},
                                    {u"name"_qs, member.name},
                                    {u"claimed"_qs, member.claimedByUserId.has_value()}});
        }
    }
    return list;
}

void JoinController::chooseSlot(const QString& memberId)
{
    if (claiming()) {
        return;
    }
    launch([](JoinController* self, QString id) -> QCoro::Task<> { co_await self->claim(id); }(this, memberId));
}

void JoinController::signInForSlot()
{
    if (claiming()) {
        return;
    }
    launch(signInAndLookAgain());
}

QCoro::Task<> JoinController::lookup()
{
    QPointer<JoinController> self(this);
    QPointer<AppState> state = m_state;
    std::optional<Group> group;
    try {
        const QString code = m_code.trimmed();
        group = co_await state->previewForInviteCode(code);
    } catch (const std::exception& error) {
        if (self) {
            self->lookupFailed("the group", error);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (group && enterIfMember(*group)) {
        co_return;
    }
    if (group && m_memberId) {
        const auto named = group->memberById(*m_memberId);
        if (named && !named->claimedByUserId) {
            m_group = group;
            const QString memberId = *m_memberId;
            if (co_await claim(memberId) || !self) {
                co_return;
            }
        }
    }
    m_group = std::move(group);
    lookedUp();
}

QCoro::Task<bool> JoinController::claim(QString memberId)
{
    if (claiming() || !m_group) {
        co_return false;
    }
    QPointer<JoinController> self(this);
    QPointer<AppState> state = m_state;
    m_claimingMemberId = memberId;
    setClaiming(true);
    bool claimed = false;
    try {
        const QString code = m_code.trimmed();
        claimed = co_await state->claimInvite(code, memberId);
    } catch (const std::exception& error) {
        // A failed claim would otherwise leave every slot disabled without a word.
        qCInfo(lcLink) << "the slot was not claimed:" << error.what();
        if (self) {
            self->setClaiming(false);
            showMessage(linkscreen::failedText);
        }
        co_return false;
    }
    if (!self) {
        co_return claimed;
    }
    if (claimed) {
        // Navigating removes this screen, and with it this object: nothing of it is used after.
        linkscreen::enterGroup(m_router, m_group->id, m_requestId);
        showMessage(linkscreen::welcomeText, linkscreen::welcomeDurationMs);
        co_return true;
    }
    setClaiming(false);
    showMessage(u"Plassen ble nettopp tatt av noen andre – velg en annen"_qs);
    co_return false;
}

QCoro::Task<> JoinController::signInAndLookAgain()
{
    QPointer<JoinController> self(this);
    QPointer<Router> router = m_router;
    if (!router) {
        co_return;
    }
    const qsizetype depth = router->depth();
    const RouteEntry mine = router->stack().last();
    router->push(QStringLiteral("/konto?kode=1"));
    const RouteEntry account = router->stack().last();
    // Closed once the account screen is no longer above this one.
    while (router && router->depth() > depth && router->stack().at(depth) == account) {
        co_await qCoro(router.data(), &Router::stackChanged);
    }
    if (!self || !router || router->depth() != depth || router->stack().last() != mine) {
        co_return;
    }
    co_await self->lookup();
}
