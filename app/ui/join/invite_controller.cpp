#include "invite_controller.h"

#include "link_screen.h"
#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcInvite, "pictally.join")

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
    : QObject(parent)
    , m_state(Provided<AppState>::instance)
    , m_router(Provided<Router>::instance)
{
    if (!m_state) {
        throw InvalidStateError(QStringLiteral("appStateProvider må overstyres"));
    }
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

void InviteController::setRequestId(const QString& requestId)
{
    m_requestId = linkscreen::optionalParam(requestId);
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

void InviteController::componentComplete()
{
    launch(lookup());
}

void InviteController::join()
{
    if (m_claiming || !targetFree()) {
        return;
    }
    launch(claim());
}

void InviteController::retry()
{
    if (!m_failed) {
        return;
    }
    m_failed = false;
    m_loading = true;
    Q_EMIT changed();
    launch(lookup());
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
        // Left as it was, the screen would spin for ever; say so and offer to try again.
        qCInfo(lcInvite) << "the invitation was not looked up:" << error.what();
        if (self) {
            self->m_loading = false;
            self->m_failed = true;
            Q_EMIT self->changed();
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (preview && preview->group.memberForUser(state->userId())) {
        linkscreen::enterGroup(m_router, preview->group.id, m_requestId);
        co_return;
    }
    m_preview = std::move(preview);
    m_loading = false;
    m_failed = false;
    Q_EMIT changed();
}

QCoro::Task<> InviteController::claim()
{
    if (m_claiming || !m_preview) {
        co_return;
    }
    QPointer<InviteController> self(this);
    QPointer<AppState> state = m_state;
    m_claiming = true;
    Q_EMIT changed();
    const QString token = m_token.trimmed();
    const ClaimResult result = co_await state->claimInviteToken(token);
    if (!self) {
        co_return;
    }
    switch (result.outcome) {
    case ClaimTokenOutcome::invalid:
    case ClaimTokenOutcome::error:
        m_claiming = false;
        Q_EMIT changed();
        showMessage(u"Ugyldig eller utløpt lenke – prøv igjen."_qs);
        co_return;
    case ClaimTokenOutcome::alreadyClaimed:
        m_claiming = false;
        Q_EMIT changed();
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
        qCInfo(lcInvite) << "the claimed group is not in the snapshot";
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
