/*
 * Turns the store's groups into what one group screen shows and runs the actions started from it.
 * Name, membership and member rows are worked out from the store on each read, so a store change
 * only has to pick the first tab if that is still open, refill the row model and emit changed.
 * Longer actions are coroutines started through launch; they hold QPointers because the screen,
 * the store or the router may be gone after a co_await. Three busy flags, all announced by
 * busyChanged, tell the view what is running.
 */
#include "group_controller.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"

#include <algorithm>

namespace {

void showMessage(const QString& text)
{
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

} // namespace

QString memberStatusLine(const Member& member, bool viewerCanInvite)
{
    // A claimed slot wins over its inviteStatus: one that is claimed but still says "pending"
    // reads "Med i gruppa".
    if (member.claimedByUserId) {
        return u"Med i gruppa"_qs;
    }
    const QString status = member.inviteStatus.value_or(QString());
    if (status == u"pending") {
        return u"Invitert"_qs;
    }
    if (status == u"opened") {
        return u"Åpnet invitasjon"_qs;
    }
    if (status == u"claimed") {
        return u"Med i gruppa"_qs;
    }
    // Reached when the status is absent or none of the three above; the address then stands in for
    // a status.
    if (member.inviteEmail && !member.inviteEmail->isEmpty()) {
        return *member.inviteEmail;
    }
    // Only a member can tap a slot to invite; a reader is not asked to.
    return viewerCanInvite ? u"Ikke med ennå – trykk for å invitere"_qs : u"Ikke med ennå"_qs;
}

std::optional<Participant> newMemberInput(const QString& name, const QString& email)
{
    // Both values are trimmed before the blank test, so the name " A " with the e-mail "  " gives
    // "A" and no e-mail, while a name of spaces alone gives nothing.
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty()) {
        return std::nullopt;
    }
    const QString trimmedEmail = email.trimmed();
    return Participant{.name = trimmedName,
                       .email = trimmedEmail.isEmpty() ? std::nullopt : std::optional(trimmedEmail)};
}

GroupController::GroupController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_router(Provided<Router>::instance)
{
    connect(m_state, &AppState::changed, this, &GroupController::onStoreChanged);
}

void GroupController::classBegin()
{
    // m_complete starts out true, so a controller built directly in C++ picks its tab as soon as
    // its group exists. The QML engine calls this before it sets properties, which holds the
    // choice back until componentComplete; otherwise groupId could decide the tab before requestId
    // was set.
    m_complete = false;
}

void GroupController::componentComplete()
{
    m_complete = true;
    chooseFirstTab();
}

void GroupController::onStoreChanged()
{
    // When the store loads after the screen was completed, this is the call that picks the first
    // tab.
    chooseFirstTab();
    m_memberModel.setRows(members());
    Q_EMIT changed();
}

void GroupController::setGroupId(const QString& groupId)
{
    if (groupId != m_groupId) {
        m_groupId = groupId;
        chooseFirstTab();
        // The rows are replaced before changed is emitted, so a handler of the signal finds the
        // model already on the new group.
        m_memberModel.setRows(members());
        Q_EMIT changed();
    }
}

void GroupController::setRequestId(const QString& requestId)
{
    if (requestId != m_requestId) {
        m_requestId = requestId;
        chooseFirstTab();
        Q_EMIT changed();
    }
}

// Once per screen: the requests for a given request, else the photos when there are any,
// else the requests. Later changes keep the tab the user is on.
void GroupController::chooseFirstTab()
{
    // The choice is marked as made only once the group exists, so a screen opened before the store
    // has loaded tries again on each store change.
    if (m_tabChosen || !m_complete || !exists()) {
        return;
    }
    // Set before the tab changes, because tabChanged runs its handlers at once and one of them
    // could lead back here.
    m_tabChosen = true;
    if (!m_requestId.isEmpty()) {
        setCurrentTab(Tab::requests);
    } else {
        setCurrentTab(m_state->photosForGroup(m_groupId).isEmpty() ? Tab::requests : Tab::photos);
    }
}

bool GroupController::exists() const
{
    // loaded() is tested first so that data() is read only from a loaded store. The other methods
    // ask exists() before they call groupById, which keeps an unknown or removed id away from it.
    return m_state->loaded()
           && std::ranges::any_of(m_state->data().groups, [&](const Group& g) { return g.id == m_groupId; });
}

QString GroupController::name() const
{
    return exists() ? m_state->groupById(m_groupId).name : QString();
}

bool GroupController::member() const
{
    return exists() && m_state->groupById(m_groupId).memberForUser(m_state->userId()).has_value();
}

void GroupController::setCurrentTab(Tab tab)
{
    if (tab != m_tab) {
        m_tab = tab;
        Q_EMIT tabChanged();
    }
}

void GroupController::setCurrentTabIndex(int index)
{
    // Relies on photos being the first Tab value and requests the last: 0, 1 and 2 are accepted,
    // -1 and 3 are ignored. A tab added outside that span needs this test changed too.
    if (index >= int(Tab::photos) && index <= int(Tab::requests)) {
        setCurrentTab(Tab(index));
    }
}

QString GroupController::fabIcon() const
{
    switch (m_tab) {
    case Tab::photos: return u"add_photo_alternate"_qs;
    case Tab::requests: return u"post_add"_qs;
    // The members tab has no button, so it falls out to the empty string; fabLabel does the same,
    // and fabClicked does nothing there.
    case Tab::members: break;
    }
    return {};
}

QString GroupController::fabLabel() const
{
    switch (m_tab) {
    case Tab::photos: return u"Del bilder og video"_qs;
    case Tab::requests: return u"Be om bilder"_qs;
    case Tab::members: break;
    }
    return {};
}

QVariantList GroupController::members() const
{
    QVariantList rows;
    if (!exists()) {
        return rows;
    }
    // Asked once before the loop, since member() searches the groups again on every call.
    const bool viewerIsMember = member();
    for (const auto& slot : m_state->groupById(m_groupId).members) {
        const bool claimed = slot.claimedByUserId.has_value();
        QString icon;
        // Viewers without a slot get "" for every row; for members, a claimed slot gets the info
        // icon and a free one the QR icon.
        if (viewerIsMember) {
            icon = claimed ? u"info_outline"_qs : u"qr_code_2"_qs;
        }
        rows.append(QVariantMap{{u"id"_qs, slot.id},
                                {u"name"_qs, slot.name},
                                {u"claimed"_qs, claimed},
                                {u"status"_qs, memberStatusLine(slot, viewerIsMember)},
                                {u"icon"_qs, icon}});
    }
    return rows;
}

void GroupController::setSharing(bool sharing)
{
    m_sharing = sharing;
    Q_EMIT busyChanged();
}

void GroupController::setAdding(bool adding)
{
    m_adding = adding;
    Q_EMIT busyChanged();
}

void GroupController::fabClicked()
{
    // Someone who only reads the group can neither share nor ask for photos, whatever the view
    // shows.
    if (!member()) {
        return;
    }
    if (m_tab == Tab::photos) {
        share();
    } else if (m_tab == Tab::requests) {
        openNewRequest();
    }
}

void GroupController::share()
{
    launch(shareWithoutRequest());
}

void GroupController::openInviteQr()
{
    // The router is tested as well because the QPointer is null when there is none or it has been
    // destroyed.
    if (m_router && member()) {
        m_router->push(u"/g/"_qs + m_groupId + u"/inviter"_qs);
    }
}

void GroupController::openNewRequest()
{
    if (m_router && member()) {
        m_router->push(u"/g/"_qs + m_groupId + u"/ny-request"_qs);
    }
}

void GroupController::refresh()
{
    // A second pull while one refresh is running is dropped, so one run's end cannot clear the
    // flag for another.
    if (m_refreshing || !m_state->loaded()) {
        return;
    }
    m_refreshing = true;
    Q_EMIT busyChanged();
    // The lambda captures nothing and takes its pointers as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would stay in the lambda object, which is destroyed
    // at the end of this statement while the coroutine may still be suspended.
    launch([](QPointer<GroupController> self, QPointer<AppState> state) -> QCoro::Task<> {
        co_await state->refresh();
        if (self) {
            self->m_refreshing = false;
            Q_EMIT self->busyChanged();
        }
    }(this, m_state));
}

bool GroupController::submitNewMember(const QString& name, const QString& email)
{
    const auto input = newMemberInput(name, email);
    if (!input) {
        return false;
    }
    // Returns to the dialog without waiting for the store; the outcome comes later as a message
    // from addMember.
    launch(addMember(input->name, input->email));
    return true;
}

QCoro::Task<> GroupController::shareWithoutRequest()
{
    // Tested before the first co_await, so a second press while the request is being created does
    // not make another one.
    if (m_sharing || !exists()) {
        co_return;
    }
    const auto slot = m_state->groupById(m_groupId).memberForUser(m_state->userId());
    if (!slot) {
        co_return;
    }
    // What is needed after a co_await is copied into locals, since this object may be destroyed
    // while the coroutine waits.
    QPointer<GroupController> self(this);
    QPointer<AppState> state = m_state;
    QPointer<Router> router = m_router;
    const QString groupId = m_groupId;
    const QString title = QStringLiteral("Delte bilder fra ") + slot->name;
    // The request goes to the viewer's own slot alone, so the viewer is the one who answers it by
    // picking photos.
    const QStringList targets{slot->id};
    RequestCriteria criteria;
    criteria.isShare = true;
    setSharing(true);

    std::optional<PhotoRequest> request;
    try {
        request = co_await state->createRequest(groupId, targets, title, criteria);
    } catch (const std::exception&) {
        if (self) {
            self->setSharing(false);
            showMessage(QStringLiteral("Kunne ikke starte delingen – prøv igjen"));
        }
        co_return;
    }
    // Left meanwhile: the request stays, unanswered, and no picker opens over another screen.
    if (!self) {
        co_return;
    }
    // Sharing counts as busy only while the request is created, not while the picker is open.
    self->setSharing(false);
    if (!router) {
        co_return;
    }
    const QString pickerLocation = QStringLiteral("/r/") + request->id + QStringLiteral("/svar");
    // From here on only locals are used, not self, so the clean-up below still runs when the group
    // screen is gone by the time the picker closes.
    co_await router->pushAndAwaitClose(pickerLocation);

    // Nothing uploaded: the share leaves no empty request behind. One answered stays as the
    // record of what was shared.
    if (!state || !state->loaded()
        || !std::ranges::any_of(state->data().requests, [&](const PhotoRequest& r) { return r.id == request->id; })) {
        // Without a loaded store holding the request there is nothing left to delete.
        co_return;
    }
    // Decided by what this app did with it, never by the rows on screen, which a refresh
    // read before the answer may have replaced: an answer stored, or an upload still on
    // its way (its row must find the request there), keeps the share.
    if (state->answeredHere(request->id) || state->isSubmitting(request->id)) {
        co_return;
    }
    bool deleted = true;
    try {
        co_await state->deleteRequest(*request);
    } catch (const std::exception&) {
        deleted = false;
    }
    if (!deleted) {
        showMessage(QStringLiteral("Kunne ikke fjerne den tomme delingen – prøv igjen senere"));
    }
}

// Both arguments are taken by value so that the coroutine's frame owns them: submitNewMember's
// input is gone once it returns, and name is read again for the message after the wait.
QCoro::Task<> GroupController::addMember(QString name, std::optional<QString> email)
{
    QPointer<GroupController> self(this);
    QPointer<AppState> state = m_state;
    setAdding(true);
    bool added = true;
    try {
        co_await state->addMember(m_groupId, name, email);
    } catch (const std::exception&) {
        added = false;
    }
    // A screen left meanwhile shows no message, though the store call has run to its end.
    if (!self) {
        co_return;
    }
    self->setAdding(false);
    showMessage(added ? name + QStringLiteral(" lagt til")
                      : QStringLiteral("Kunne ikke legge til ") + name + QStringLiteral(" – prøv igjen"));
}
