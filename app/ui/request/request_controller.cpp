/*
 * Turns the app state's snapshot into what the request screen shows. A state change or a new
 * request id runs update(), which rebuilds the three lists, compares them with the cached ones and
 * signals. The other getters cache nothing from the request: they look it up again through
 * request() on each read, so an id outside the snapshot gives empty lists and fallback values.
 * Actions run the other way: an invokable launches a coroutine that awaits the app state, and the
 * screen follows once the store signals its change.
 */
#include "request_controller.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"
#include "request_texts.h"
#include "ui/shared/display_text.h"
#include "ui/shared/photo_viewer_controller.h"
#include "ui/shared/thumbnail_cache.h"

#include <algorithm>

namespace {

void showMessage(const QString& text)
{
    // The messenger is fetched on each call; with none provided the text is dropped silently.
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

} // namespace

QString reminderMessage(ReminderResult result)
{
    // There is no default label, so a compiler can warn when a new result lacks a text. The error
    // case breaks out to the general message below.
    switch (result) {
    case ReminderResult::sent: return QStringLiteral("Påminnelse sendt");
    case ReminderResult::noneMissing: return QStringLiteral("Alle har svart");
    case ReminderResult::rateLimited: return QStringLiteral("Du kan sende ny påminnelse i morgen");
    case ReminderResult::noDevices:
        return QStringLiteral("Ingen av dem har varsler på – de ser forespørselen når de åpner appen");
    case ReminderResult::notAuthorized: return QStringLiteral("Kan ikke sende påminnelse for denne forespørselen");
    case ReminderResult::error: break;
    }
    return QStringLiteral("Kunne ikke sende påminnelse – prøv igjen");
}

QVariantMap photoEntry(const GroupPhoto& photo)
{
    // The entry holds plain values only, so update() can tell old and new photo lists apart by
    // content.
    return {{QStringLiteral("storagePath"), photo.storagePath},
            {QStringLiteral("thumbSource"), ThumbnailCache::sourceFor(ThumbnailCache::tileKey(photo))},
            {QStringLiteral("requestId"), photo.requestId},
            {QStringLiteral("memberId"), photo.memberId},
            {QStringLiteral("isVideo"), photo.isVideo()},
            {QStringLiteral("filename"), photo.filename()}};
}

RequestController::RequestController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
{
    // No update() is needed here: the id is still empty and the lists start empty. Setting the id
    // fills them.
    connect(m_state, &AppState::changed, this, &RequestController::update);
}

void RequestController::update()
{
    // Built into locals first, because the old lists are still needed for the comparison.
    QVariantList chips = buildChips();
    QVariantList rows = buildStatusRows();
    QVariantList photos = buildPhotos();
    // QVariantList compares by content, so a change elsewhere in the store leaves the lists alone.
    // One difference replaces all three, since they share one signal.
    if (chips != m_chips || rows != m_statusRows || photos != m_photos) {
        m_chips = std::move(chips);
        m_statusRows = std::move(rows);
        m_photos = std::move(photos);
        Q_EMIT listsChanged();
    }
    // Sent even when the lists are equal: title, closed state and role are computed on read, so
    // nothing here knows whether they changed.
    Q_EMIT changed();
}

RequestController::~RequestController() = default;

void RequestController::setRequestId(const QString& requestId)
{
    // Setting the same id again neither rebuilds nor signals. For a new id, update() also sends
    // the changed() that announces requestId itself.
    if (requestId != m_requestId) {
        m_requestId = requestId;
        update();
    }
}

std::optional<PhotoRequest> RequestController::request() const
{
    // The snapshot is not searched before the state has loaded; until then the request counts as
    // not existing.
    if (!m_state->loaded()) {
        return std::nullopt;
    }
    const auto& data = m_state->data();
    const auto found = std::ranges::find_if(data.requests, [&](const PhotoRequest& r) { return r.id == m_requestId; });
    // A request whose group left the snapshot cannot be shown either.
    if (found == data.requests.end()
        || std::ranges::none_of(data.groups, [&](const Group& g) { return g.id == found->groupId; })) {
        return std::nullopt;
    }
    // Hands out a copy, so a flow can hold the request across a co_await while the snapshot is
    // replaced.
    return *found;
}

bool RequestController::exists() const
{
    return request().has_value();
}

QString RequestController::title() const
{
    const auto r = request();
    return r ? r->title : QString();
}

QString RequestController::groupId() const
{
    const auto r = request();
    return r ? r->groupId : QString();
}

QString RequestController::groupName() const
{
    const auto r = request();
    // The lookup needs no check of its own, because request() gives a value only when the group is
    // in the snapshot too.
    return r ? m_state->groupById(r->groupId).name : QString();
}

bool RequestController::closed() const
{
    const auto r = request();
    return r && r->closed;
}

std::optional<QString> RequestController::ownMemberId() const
{
    const auto r = request();
    if (!r) {
        return std::nullopt;
    }
    const auto own = m_state->groupById(r->groupId).memberForUser(m_state->userId());
    // None has two meanings: no request, or a viewer without a slot in its group. readOnlyText()
    // tells them apart by testing exists() first.
    return own ? std::optional(own->id) : std::nullopt;
}

bool RequestController::isCreator() const
{
    const auto own = ownMemberId();
    // Dereferencing request() unchecked relies on ownMemberId() giving an id only when the request
    // exists, with nothing changing the snapshot in between.
    return own && *own == request()->createdByMemberId;
}

bool RequestController::isTargeted() const
{
    const auto own = ownMemberId();
    return own && request()->targets(*own);
}

bool RequestController::showWithdraw() const
{
    // isTargeted() must stay first: it guarantees the id that *ownMemberId() dereferences. An
    // answer of noPhotos can be withdrawn too, and a closed request does not hide the action.
    return isTargeted() && m_state->statusFor(m_requestId, *ownMemberId()) != ResponseType::pending;
}

QString RequestController::readOnlyText() const
{
    // A creator who is not asked still manages the request, so the creator gets no read-only text
    // either.
    if (!exists() || isCreator() || isTargeted()) {
        return {};
    }
    if (!ownMemberId()) {
        return QStringLiteral("Du har ingen plass i denne gruppa, så du kan bare lese forespørselen.");
    }
    return QStringLiteral("Du er ikke spurt i denne forespørselen, så du har ingenting å svare på.");
}

QString RequestController::answerLabel() const
{
    const auto own = ownMemberId();
    // Without a slot the viewer counts as pending, which gives the first-answer wording. Both
    // photos and noPhotos count as an answer that can be changed.
    const bool pending = !own || m_state->statusFor(m_requestId, *own) == ResponseType::pending;
    return pending ? QStringLiteral("Svar på forespørselen") : QStringLiteral("Endre svar");
}

QString RequestController::closeMenuLabel() const
{
    return closed() ? QStringLiteral("Gjenåpne forespørselen") : QStringLiteral("Lukk forespørselen");
}

QVariantList RequestController::buildChips() const
{
    const auto r = request();
    if (!r) {
        return {};
    }
    // Unset and empty differ here: unset means the request names no targets, while an empty list
    // means it names some but none of them is in the group any longer.
    std::optional<QStringList> targetNames;
    if (r->targetMemberIds) {
        QStringList names;
        // Walking the members rather than the target ids gives the names in group order and skips
        // ids without a member.
        for (const auto& member : m_state->groupById(r->groupId).members) {
            if (r->targets(member.id)) {
                names.append(member.name);
            }
        }
        targetNames = names;
    }
    QVariantList list;
    for (const auto& chip : criteriaChips(*r, targetNames)) {
        list.append(QVariantMap{{QStringLiteral("icon"), chip.icon}, {QStringLiteral("text"), chip.text}});
    }
    return list;
}

QVariantList RequestController::buildStatusRows() const
{
    const auto r = request();
    if (!r) {
        return {};
    }
    const auto own = ownMemberId();
    QVariantList rows;
    for (const auto& member : m_state->groupById(r->groupId).members) {
        if (!r->targets(member.id)) {
            continue;
        }
        const auto answer = m_state->responseFor(r->id, member.id);
        // A member without a stored response is shown as pending, with a photo count of 0.
        const ResponseType status = answer ? answer->type : ResponseType::pending;
        const bool mine = own && *own == member.id;
        // Only the displayed name gets the " (deg)" suffix; initialsName stays the bare name.
        rows.append(QVariantMap{
            {QStringLiteral("memberId"), member.id},
            {QStringLiteral("name"), mine ? member.name + QStringLiteral(" (deg)") : member.name},
            {QStringLiteral("initialsName"), member.name},
            {QStringLiteral("claimed"), member.claimedByUserId.has_value()},
            {QStringLiteral("subtitle"), statusSubtitle(status, answer ? answer->photoCount() : 0)},
            {QStringLiteral("status"), enumName(status)}});
    }
    return rows;
}

QVariantList RequestController::buildPhotos() const
{
    if (!exists()) {
        return {};
    }
    QVariantList list;
    // The order is kept as it comes, since openPhoto() takes an index into the same sequence.
    for (const auto& photo : m_state->photosForRequest(m_requestId)) {
        list.append(photoEntry(photo));
    }
    return list;
}

void RequestController::toggleClosed()
{
    if (const auto r = request()) {
        // The wanted state is taken from the store, not flipped locally, so two quick taps on an
        // open request both ask to close it.
        launch(setClosed(!r->closed));
    }
}

void RequestController::withdraw()
{
    launch(withdrawAnswer());
}

void RequestController::remind()
{
    launch(sendReminder());
}

void RequestController::answer()
{
    if (auto* router = Provided<Router>::instance.data(); router && exists()) {
        router->push(QStringLiteral("/r/") + m_requestId + QStringLiteral("/svar"));
    }
}

void RequestController::openPhoto(int index)
{
    const auto r = request();
    auto* router = Provided<Router>::instance.data();
    if (!r || !router) {
        return;
    }
    const auto list = m_state->photosForRequest(m_requestId);
    // With three photos, 0 to 2 pass, while -1 and 3 do nothing. The photos may have changed since
    // the view was drawn.
    if (index < 0 || index >= list.size()) {
        return;
    }
    router->push(QStringLiteral("/foto"), viewerExtra(list[index].storagePath, groupName(), r->groupId));
}

void RequestController::refresh()
{
    // One refresh runs at a time, and none starts before the state has loaded.
    if (m_refreshing || !m_state->loaded()) {
        return;
    }
    m_refreshing = true;
    Q_EMIT busyChanged();
    // The pointers are passed as parameters because a coroutine copies those into its frame;
    // captures would die with the temporary lambda at the end of this statement. If the screen
    // closes during the wait, self turns null and the flag is left alone.
    launch([](QPointer<RequestController> self, QPointer<AppState> state) -> QCoro::Task<> {
        co_await state->refresh();
        if (self) {
            self->m_refreshing = false;
            Q_EMIT self->busyChanged();
        }
    }(this, m_state));
}

// Closing, reopening and withdrawing are not guarded against a second tap: each asks the
// backend first, so the screen shows the old state until the store has the new one.
QCoro::Task<> RequestController::setClosed(bool closed)
{
    const auto r = request();
    if (!r) {
        co_return;
    }
    // Taken before the wait, as the controller may be destroyed during it. After the co_await only
    // self may be consulted, not members.
    QPointer<RequestController> self(this);
    try {
        co_await m_state->setRequestClosed(*r, closed);
    } catch (const std::exception&) {
        // Success needs no step here. A failure is told only while the screen still exists.
        if (self) {
            showMessage(closed ? QStringLiteral("Kunne ikke lukke forespørselen – sjekk nettet")
                               : QStringLiteral("Kunne ikke gjenåpne forespørselen – sjekk nettet"));
        }
    }
}

QCoro::Task<> RequestController::withdrawAnswer()
{
    const auto r = request();
    if (!r) {
        co_return;
    }
    // Same guard as in setClosed(): the request copy lives in the coroutine frame, the controller
    // may not outlive the wait.
    QPointer<RequestController> self(this);
    try {
        co_await m_state->withdrawResponse(*r);
    } catch (const std::exception&) {
        if (self) {
            showMessage(QStringLiteral("Kunne ikke trekke tilbake svaret – sjekk nettet"));
        }
    }
}

QCoro::Task<> RequestController::sendReminder()
{
    const auto r = request();
    // The busy test sits in the task rather than in remind(), so it also covers callers that await
    // the task directly.
    if (!r || m_reminding) {
        co_return;
    }
    QPointer<RequestController> self(this);
    // Set before the first suspension, so a second tap during the wait already finds it true and
    // ends without a message.
    m_reminding = true;
    Q_EMIT busyChanged();
    const ReminderResult result = co_await m_state->remindMissing(*r);
    if (self) {
        self->m_reminding = false;
        Q_EMIT self->busyChanged();
        showMessage(reminderMessage(result));
    }
}
