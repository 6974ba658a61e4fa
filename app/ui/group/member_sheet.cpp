/*
 * Drives the sheet of one member slot: its personal join link, the request tied to that link, and
 * the invitation by e-mail. The slot and the open requests are looked up in the store on each
 * read, while the invite code, the chosen request and the sending flag are kept here. Both ids
 * must be set before componentComplete, which presets the request and starts the code fetch.
 * Sending begins in sendEmail, which goes straight to send or takes a detour through the view's
 * address prompt and emailPromptClosed.
 */
#include "member_sheet.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace {

void showMessage(const QString& text)
{
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

} // namespace

QString inviteSendMessage(InviteSendResult result)
{
    switch (result) {
    case InviteSendResult::sent: return u"Invitasjon sendt"_qs;
    case InviteSendResult::noEmail: return u"Legg til en e-postadresse først"_qs;
    case InviteSendResult::rateLimited: return u"Vent litt før du sender på nytt"_qs;
    case InviteSendResult::notAuthorized: return u"Kan ikke invitere til denne plassen"_qs;
    // Breaks out to the general failure text, which also serves as the return for a value outside
    // the list.
    case InviteSendResult::error: break;
    }
    return u"Kunne ikke sende invitasjon – prøv igjen"_qs;
}

MemberSheetController::MemberSheetController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_router(Provided<Router>::instance)
    , m_webAppBaseUrl(m_state->webAppBaseUrl())
{
    // The signal is simply passed on: what depends on the store is read afresh by each getter, so
    // nothing has to be updated first.
    connect(m_state, &AppState::changed, this, &MemberSheetController::changed);
}

void MemberSheetController::componentComplete()
{
    if (groupExists()) {
        const auto open = m_state->openRequestsFor(m_groupId);
        // With two or more open requests none is preset, so the link starts as a plain group
        // invitation until chooseRequest picks one.
        if (open.size() == 1) {
            m_requestId = open.first().id;
        }
    }
    launch(fetchCode());
    Q_EMIT changed();
}

QCoro::Task<> MemberSheetController::fetchCode()
{
    QPointer<MemberSheetController> self(this);
    QString code;
    try {
        code = co_await m_state->inviteCodeFor(m_groupId);
    } catch (const std::exception&) {
        // The link's place keeps its progress circle; the e-mail invitation still works.
        co_return;
    }
    if (self) {
        // Until this is set m_code has no value, which is how link() knows to return "".
        self->m_code = code;
        Q_EMIT self->changed();
    }
}

void MemberSheetController::setGroupId(const QString& groupId)
{
    if (groupId != m_groupId) {
        m_groupId = groupId;
        Q_EMIT changed();
    }
}

void MemberSheetController::setMemberId(const QString& memberId)
{
    if (memberId != m_memberId) {
        m_memberId = memberId;
        Q_EMIT changed();
    }
}

void MemberSheetController::setWebAppBaseUrl(const QString& url)
{
    if (url != m_webAppBaseUrl) {
        m_webAppBaseUrl = url;
        Q_EMIT changed();
    }
}

bool MemberSheetController::groupExists() const
{
    return m_state->loaded()
           && std::ranges::any_of(m_state->data().groups, [&](const Group& g) { return g.id == m_groupId; });
}

std::optional<Member> MemberSheetController::slot() const
{
    // A group that is gone and a member id that is not in it both come out as nullopt, so the
    // callers test just the one optional.
    return groupExists() ? m_state->groupById(m_groupId).memberById(m_memberId) : std::nullopt;
}

QList<PhotoRequest> MemberSheetController::currentOpenRequests() const
{
    return groupExists() ? m_state->openRequestsFor(m_groupId) : QList<PhotoRequest>();
}

QString MemberSheetController::name() const
{
    const auto member = slot();
    return member ? member->name : QString();
}

bool MemberSheetController::claimed() const
{
    const auto member = slot();
    return member && member->claimedByUserId;
}

QString MemberSheetController::emailLine() const
{
    const auto member = slot();
    return member && member->inviteEmail && !member->inviteEmail->isEmpty() ? *member->inviteEmail
                                                                           : u"Ingen e-post lagt til"_qs;
}

QString MemberSheetController::link() const
{
    if (!m_code) {
        return {};
    }
    // With code "abc", member "m1" and request "r7" the base address is followed by
    // "/join/abc?m=m1&r=r7"; without a request it ends after "m1".
    QString link = m_webAppBaseUrl + u"/join/"_qs + *m_code + u"?m="_qs + m_memberId;
    if (m_requestId) {
        link += u"&r="_qs + *m_requestId;
    }
    return link;
}

QString MemberSheetController::caption() const
{
    // A chosen request that was closed meanwhile keeps its place in the link, not in the caption.
    if (m_requestId) {
        for (const auto& request : currentOpenRequests()) {
            if (request.id == *m_requestId) {
                return u"Inviterer + ber om «"_qs + request.title + u"»"_qs;
            }
        }
    }
    return u"Inviterer til gruppa"_qs;
}

QVariantList MemberSheetController::openRequests() const
{
    QVariantList list;
    for (const auto& request : currentOpenRequests()) {
        // An unset m_requestId equals no id, so no row is marked as chosen while the link is tied
        // to no request.
        list.append(QVariantMap{{u"id"_qs, request.id},
                                {u"title"_qs, request.title},
                                {u"chosen"_qs, m_requestId == request.id}});
    }
    return list;
}

QString MemberSheetController::requestButtonText() const
{
    // Uses the same test as requestAction, so the button's text matches what pressing it does.
    return currentOpenRequests().isEmpty() ? u"Lag forespørsel"_qs : u"Forespørsel"_qs;
}

QString MemberSheetController::emailButtonText() const
{
    const auto member = slot();
    const QString status = member ? member->inviteStatus.value_or(QString()) : QString();
    // Either status means that an invitation is already out, so the button offers to send it
    // again.
    return status == u"pending" || status == u"opened" ? u"Send e-post på nytt"_qs : u"Inviter på e-post"_qs;
}

void MemberSheetController::setSending(bool sending)
{
    m_sending = sending;
    Q_EMIT changed();
}

void MemberSheetController::copyLink()
{
    const QString text = link();
    if (text.isEmpty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    showMessage(u"Lenke kopiert"_qs);
}

void MemberSheetController::requestAction()
{
    // Leaving for a new request closes the sheet, and the result of a send still under way would
    // then be dropped unseen.
    if (m_sending) {
        return;
    }
    if (!currentOpenRequests().isEmpty()) {
        Q_EMIT requestChoiceRequested();
        return;
    }
    // The location and the router are copied before closeRequested is emitted, because a handler
    // may destroy this object and its members could then no longer be read.
    const QString location = u"/g/"_qs + m_groupId + u"/ny-request"_qs;
    QPointer<Router> router = m_router;
    // The sheet closes first; it may be gone once the signal returns.
    Q_EMIT closeRequested();
    if (router) {
        router->push(location);
    }
}

void MemberSheetController::chooseRequest(const QString& value)
{
    // noRequest is a marker and not an id: it has to clear the choice, or it would end up in the
    // link as the r parameter.
    if (value == QLatin1String(noRequest)) {
        m_requestId.reset();
    } else {
        m_requestId = value;
    }
    Q_EMIT changed();
}

void MemberSheetController::sendEmail()
{
    const auto member = slot();
    // Nothing is sent while an earlier send or its prompt is open, for a slot that is gone, or for
    // one somebody has already claimed.
    if (m_sending || !member || member->claimedByUserId) {
        return;
    }
    // Raised before the prompt as well as before a send, so the sheet counts as busy while the
    // dialog is open. The view must therefore report every close of the dialog, a cancelled one
    // too, or the flag stays up.
    setSending(true);
    if (member->inviteEmail && !member->inviteEmail->isEmpty()) {
        launch(send(std::nullopt));
    } else {
        Q_EMIT emailPromptRequested(member->name);
    }
}

void MemberSheetController::emailPromptClosed(const QVariant& text)
{
    // Without a sendEmail waiting for an address, a closing dialog starts nothing.
    if (!m_sending) {
        return;
    }
    // A cancelled dialog and one with only spaces both become "" and end the attempt without
    // sending.
    const QString address = text.isNull() ? QString() : text.toString().trimmed();
    if (address.isEmpty()) {
        setSending(false);
        return;
    }
    launch(send(address));
}

// email is the address typed into the prompt, or nullopt when the slot already has one. It is
// taken by value so that it outlives the caller while the coroutine waits.
QCoro::Task<> MemberSheetController::send(std::optional<QString> email)
{
    QPointer<MemberSheetController> self(this);
    const InviteSendResult result = co_await m_state->sendInvite(m_memberId, email);
    // A sheet closed meanwhile drops the result.
    if (self) {
        // Lowered whatever the result was, so a failed attempt can be repeated from the same
        // sheet.
        self->setSending(false);
        showMessage(inviteSendMessage(result));
    }
}
