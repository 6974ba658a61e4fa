/*
 * Builds the request cards of one group and decides whether the highlight card shows. A state
 * change or a new group id runs update(), which rebuilds the cards and swaps them in only if their
 * content differs. The highlight title is worked out on each read instead, and its being empty is
 * also what blocks the highlight's button. Navigation goes through the provided router and does
 * nothing without one.
 */
#include "requests_tab_controller.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"
#include "request_texts.h"

#include <algorithm>

RequestsTabController::RequestsTabController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
{
    connect(m_state, &AppState::changed, this, &RequestsTabController::update);
}

void RequestsTabController::update()
{
    QVariantList cards = buildCards();
    if (cards != m_cards) {
        m_cards = std::move(cards);
        Q_EMIT cardsChanged();
    }
    // Sent regardless of the cards, because highlightTitle and canShare are computed from the
    // state on read.
    Q_EMIT changed();
}

void RequestsTabController::setGroupId(const QString& groupId)
{
    if (groupId != m_groupId) {
        m_groupId = groupId;
        update();
    }
}

void RequestsTabController::setHighlightRequestId(const QString& requestId)
{
    if (requestId != m_highlightId) {
        m_highlightId = requestId;
        // The cards do not depend on the highlight, so signalling is enough and no rebuild is
        // needed.
        Q_EMIT changed();
    }
}

bool RequestsTabController::groupExists() const
{
    return m_state->loaded()
           && std::ranges::any_of(m_state->data().groups, [&](const Group& g) { return g.id == m_groupId; });
}

QVariantList RequestsTabController::buildCards() const
{
    // Checked first, so the group lookup below only runs for a group in the loaded snapshot.
    if (!groupExists()) {
        return {};
    }
    const Group group = m_state->groupById(m_groupId);
    QList<PhotoRequest> requests = m_state->requestsForGroup(m_groupId);
    // Shares must go before the counts are taken: counts are matched to requests by index in the
    // loop, so both have to cover the same list.
    requests.removeIf([](const PhotoRequest& request) { return request.isShare; });
    const QList<ResponseCounts> counts = m_state->responseCounts(requests);
    QVariantList list;
    list.reserve(requests.size());
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const PhotoRequest& request = requests[i];
        list.append(QVariantMap{{QStringLiteral("id"), request.id},
                                {QStringLiteral("title"), request.title},
                                {QStringLiteral("subtitle"), requestCardSubtitle(group, request)},
                                {QStringLiteral("answered"), counts[i].answered},
                                {QStringLiteral("asked"), counts[i].asked}});
    }
    return list;
}

QString RequestsTabController::highlightTitle() const
{
    if (m_highlightId.isEmpty() || !groupExists()) {
        return {};
    }
    const auto requests = m_state->requestsForGroup(m_groupId);
    // A share is never highlighted, even when its id matches, just as it gets no card.
    const auto found = std::ranges::find_if(
        requests, [&](const PhotoRequest& r) { return r.id == m_highlightId && !r.isShare; });
    // A closed request takes no answer, so its highlight disappears.
    if (found == requests.end() || found->closed) {
        return {};
    }
    const auto own = m_state->myMemberIdIn(m_groupId);
    // The id is tested before it is dereferenced. The highlight stays only while the viewer is
    // asked and still pending; any answer, noPhotos included, removes it.
    if (!own || !found->targets(*own) || m_state->statusFor(found->id, *own) != ResponseType::pending) {
        return {};
    }
    return found->title;
}

bool RequestsTabController::canShare() const
{
    return groupExists() && m_state->myMemberIdIn(m_groupId).has_value();
}

void RequestsTabController::openRequest(const QString& requestId)
{
    if (auto* router = Provided<Router>::instance.data()) {
        router->push(QStringLiteral("/r/") + requestId);
    }
}

void RequestsTabController::answerHighlighted()
{
    auto* router = Provided<Router>::instance.data();
    // Uses the same rule as the card's visibility, so a tap that arrives after the request was
    // closed or answered opens nothing.
    if (router && !highlightTitle().isEmpty()) {
        router->push(QStringLiteral("/r/") + m_highlightId + QStringLiteral("/svar"));
    }
}

void RequestsTabController::refresh()
{
    // Ignores a second pull while one refresh runs, and any before the state has loaded.
    if (m_refreshing || !m_state->loaded()) {
        return;
    }
    m_refreshing = true;
    Q_EMIT busyChanged();
    // Parameters live in the coroutine frame, whereas captures would end with this temporary
    // lambda. self is null if the tab is destroyed during the wait, so it is tested before the
    // flag is reset.
    launch([](QPointer<RequestsTabController> self, QPointer<AppState> state) -> QCoro::Task<> {
        co_await state->refresh();
        if (self) {
            self->m_refreshing = false;
            Q_EMIT self->busyChanged();
        }
    }(this, m_state));
}
