#include "invite_controller.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"

namespace {

void showMessage(const QString& text)
{
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

const QString slotTakenText =
    QStringLiteral("Denne plassen er allerede tatt. Be den som inviterte deg om en ny invitasjon.");

} // namespace

InviteController::InviteController(QObject* parent)
    : LinkController(parent)
{
}

void InviteController::setToken(const QString& token)
{
    if (token != m_token) {
        m_token = token;
        Q_EMIT paramsChanged();
    }
}

void InviteController::setTokenHash(const QString& tokenHash)
{
    m_tokenHash = linkscreen::optionalParam(tokenHash);
    Q_EMIT paramsChanged();
}

std::optional<Member> InviteController::target() const
{
    return m_preview ? m_preview->group.memberById(m_preview->targetMemberId) : std::nullopt;
}

QString InviteController::groupName() const
{
    return m_preview ? m_preview->group.name : QString();
}

QString InviteController::targetName() const
{
    const auto member = target();
    return member ? member->name : QString();
}

bool InviteController::targetFree() const
{
    const auto member = target();
    return member && !member->claimedByUserId;
}

void InviteController::join()
{
    if (claiming() || !targetFree()) {
        return;
    }
    launch(claim());
}

QCoro::Task<> InviteController::lookup()
{
    QPointer<InviteController> self(this);
    QPointer<AppState> state = m_state;
    std::optional<InvitePreview> preview;
    try {
        if (m_tokenHash) {
            // A refused hash changes nothing; the lookup goes on as the current user.
            co_await state->applyInviteMagicLink(*m_tokenHash);
            if (!self) {
                co_return;
            }
        }
        const QString token = m_token.trimmed();
        preview = co_await state->previewForInviteToken(token);
    } catch (const std::exception& error) {
        if (self) {
            self->lookupFailed("the invitation", error);
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (preview && enterIfMember(preview->group)) {
        co_return;
    }
    m_preview = std::move(preview);
    lookedUp();
}

QCoro::Task<> InviteController::claim()
{
    if (claiming() || !m_preview) {
        co_return;
    }
    QPointer<InviteController> self(this);
    QPointer<AppState> state = m_state;
    setClaiming(true);
    const QString token = m_token.trimmed();
    const ClaimResult result = co_await state->claimInviteToken(token);
    if (!self) {
        co_return;
    }
    switch (result.outcome) {
    case ClaimTokenOutcome::invalid:
    case ClaimTokenOutcome::error:
        setClaiming(false);
        showMessage(u"Ugyldig eller utløpt lenke – prøv igjen."_qs);
        co_return;
    case ClaimTokenOutcome::alreadyClaimed:
        setClaiming(false);
        showMessage(slotTakenText);
        co_return;
    case ClaimTokenOutcome::claimed:
        break;
    }

    const QString groupId = result.groupId.value_or(m_preview->group.id);
    // The address the invitation went to, for the account screen to offer. A refresh that
    // failed leaves the group out of the snapshot; the group screen then has its say.
    std::optional<QString> inviteEmail;
    try {
        if (const auto slot = state->groupById(groupId).memberById(m_preview->targetMemberId)) {
            inviteEmail = slot->inviteEmail;
        }
    } catch (const NotFoundError&) {
        qCInfo(lcLink) << "the claimed group is not in the snapshot";
    }
    QPointer<Router> router = m_router;
    // This screen goes with the navigation; only locals are used from here on.
    linkscreen::enterGroup(router, groupId, m_requestId);
    const auto email = state->currentEmail();
    if (email && !email->isEmpty()) {
        co_return;
    }
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->showWithAction(
            linkscreen::welcomeText, u"Koble e-post"_qs,
            [router, inviteEmail] {
                if (router) {
                    router->push(QStringLiteral("/konto"), inviteEmail ? QVariant(*inviteEmail) : QVariant());
                }
            },
            linkscreen::welcomeDurationMs, true);
    }
}
