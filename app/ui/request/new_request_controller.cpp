/*
 * Holds the form for a new photo request and sends it. Setters store a value and announce it,
 * while each change in the store refreshes the member list and, once the group is loaded, selects
 * its members a single time. Sending checks the form, looks up the place if one is given, creates
 * the request through AppState and then moves the router to it. That path is a coroutine, so the
 * screen may close while it waits.
 */
#include "new_request_controller.h"

#include "config.h"
#include "main/launch.h"
#include "main/providers.h"
#include "main/start_options.h"
#include "models/errors.h"

#include <QNetworkAccessManager>

#include <algorithm>

namespace {

void showMessage(const QString& text)
{
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

} // namespace

NewRequestController::NewRequestController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
{
    // Covers a group that is not loaded yet when setGroupId() runs: its members are picked up on a
    // later store change.
    connect(m_state, &AppState::changed, this, &NewRequestController::onStoreChanged);
}

NewRequestController::~NewRequestController() = default;

void NewRequestController::setGroupId(const QString& groupId)
{
    if (groupId == m_groupId) {
        return;
    }
    m_groupId = groupId;
    m_targets.clear();
    // Has to be reset before takeInitialTargets(), which would otherwise return at once and leave
    // the new group with nobody selected.
    m_targetsTaken = false;
    takeInitialTargets();
    updateMembers();
    Q_EMIT changed();
}

bool NewRequestController::groupExists() const
{
    // The other methods here ask this before they call groupById() for the member list, so that an
    // unknown group gives an empty list.
    return m_state->loaded()
           && std::ranges::any_of(m_state->data().groups, [&](const Group& g) { return g.id == m_groupId; });
}

void NewRequestController::onStoreChanged()
{
    takeInitialTargets();
    updateMembers();
    Q_EMIT changed();
}

// The chips start with every member selected, once; members added later start unselected.
void NewRequestController::takeInitialTargets()
{
    // The flag is set only after the group was found, so a late group still gets its selection,
    // and later store changes do not bring back members the user has deselected.
    if (m_targetsTaken || !groupExists()) {
        return;
    }
    for (const auto& member : m_state->groupById(m_groupId).members) {
        m_targets.insert(member.id);
    }
    m_targetsTaken = true;
}

void NewRequestController::setTitle(const QString& title)
{
    if (title != m_title) {
        m_title = title;
        Q_EMIT changed();
    }
}

void NewRequestController::setPlaceText(const QString& text)
{
    if (text != m_placeText) {
        m_placeText = text;
        Q_EMIT changed();
    }
}

void NewRequestController::setRadiusKm(double km)
{
    if (km != m_radiusKm) {
        m_radiusKm = km;
        Q_EMIT changed();
    }
}

QDate NewRequestController::firstSelectableDate()
{
    return QDate::currentDate().addDays(-selectableDaysBack);
}

QDate NewRequestController::lastSelectableDate()
{
    return QDate::currentDate();
}

void NewRequestController::updateMembers()
{
    QVariantList list;
    if (groupExists()) {
        for (const auto& member : m_state->groupById(m_groupId).members) {
            list.append(QVariantMap{{QStringLiteral("id"), member.id}, {QStringLiteral("name"), member.name}});
        }
    }
    // Store changes that leave the members as they were send no membersChanged.
    if (list != m_members) {
        m_members = list;
        Q_EMIT membersChanged();
    }
}

QStringList NewRequestController::selectedIds() const
{
    // Walks the member list and not m_targets, so the ids come in member order and those of
    // members no longer in the group are left out.
    QStringList ids;
    for (const auto& member : m_members) {
        const QString id = member.toMap().value(QStringLiteral("id")).toString();
        if (m_targets.contains(id)) {
            ids.append(id);
        }
    }
    return ids;
}

void NewRequestController::setRange(QDate start, QDate end)
{
    if (!start.isValid() || !end.isValid()) {
        return;
    }
    // Days picked in reverse are accepted: from the 14th to the 10th is stored as the 10th to the
    // 14th.
    if (end < start) {
        std::swap(start, end);
    }
    // Both ends are stored as the start of their day, so `end` marks when the last day begins, not
    // when it closes. The times of day are kept apart and joined in by requestWindow() on sending.
    m_range = DayRange{.start = start.startOfDay(), .end = end.startOfDay()};
    Q_EMIT changed();
}

void NewRequestController::chooseRange(const QString& start, const QString& end)
{
    // Text that is not an ISO date parses to an invalid QDate, which setRange() ignores, keeping
    // the earlier range.
    setRange(QDate::fromString(start, Qt::ISODate), QDate::fromString(end, Qt::ISODate));
}

void NewRequestController::setFromTime(int hour, int minute)
{
    m_fromTime = QTime(hour, minute);
    Q_EMIT changed();
}

void NewRequestController::setToTime(int hour, int minute)
{
    m_toTime = QTime(hour, minute);
    Q_EMIT changed();
}

void NewRequestController::clearRange()
{
    m_range.reset();
    m_fromTime.reset();
    m_toTime.reset();
    Q_EMIT changed();
}

void NewRequestController::toggleTarget(const QString& memberId)
{
    // remove() returns false when the id was not selected, which is the case where it must be
    // added.
    if (!m_targets.remove(memberId)) {
        m_targets.insert(memberId);
    }
    Q_EMIT changed();
}

void NewRequestController::send()
{
    launch(submit());
}

// Takes the place by value so that the coroutine owns its text for as long as it waits.
QCoro::Task<std::optional<GeocodeResult>> NewRequestController::lookUp(QString place)
{
    // When m_lookup is set it answers in place of the geocoding service, and no network manager is
    // created.
    if (m_lookup) {
        co_return co_await m_lookup(place);
    }
    if (!m_network) {
        // Made at the first lookup, then reused; as a child of the controller it is deleted with
        // it.
        m_network = new QNetworkAccessManager(this);
    }
    // One service per lookup; it holds nothing between lookups.
    const PlaceServiceAddress address =
        placeServiceFor(QString::fromUtf8(config::geocoderScheme), QString::fromUtf8(config::geocoderHost),
                        QUrl(QString::fromUtf8(config::backendUrl)),
                        m_state && !m_state->boundBackendUrl().isEmpty()
                            ? m_state->boundBackendUrl()
                            : QUrl(qEnvironmentVariable(backendUrlEnvironmentVariable)));
    const GeocodingService service(*m_network, address.scheme, address.host,
                                   QString::fromUtf8(config::geocoderUserAgent));
    co_return co_await service.lookup(place);
}

QCoro::Task<> NewRequestController::submit()
{
    // A second send during a running one does nothing. m_sending is set before the first co_await,
    // so no other call can slip in between.
    if (m_sending) {
        co_return;
    }
    const QString title = m_title.trimmed();
    if (title.isEmpty()) {
        showMessage(QStringLiteral("Forespørselen trenger en tittel"));
        co_return;
    }
    if (m_targets.isEmpty()) {
        showMessage(QStringLiteral("Velg minst én deltaker"));
        co_return;
    }
    // The controller or the state can be destroyed during a co_await; these pointers then turn
    // null and are checked after each wait before use. The group id is copied so that a later
    // setGroupId() cannot redirect this request.
    QPointer<NewRequestController> self(this);
    QPointer<AppState> state = m_state;
    const QString groupId = m_groupId;
    m_sending = true;
    Q_EMIT changed();

    // Capturing by reference works because `self` lives in the coroutine's frame as long as the
    // lambda does. If the screen is gone, no message is shown.
    const auto failed = [&self] {
        if (self) {
            self->m_sending = false;
            Q_EMIT self->changed();
            showMessage(QStringLiteral("Kunne ikke sende forespørselen – sjekk nettet"));
        }
    };

    RequestCriteria criteria;
    if (const auto window = requestWindow(m_range, m_fromTime, m_toTime)) {
        criteria.timeStart = window->first;
        criteria.timeEnd = window->second;
    }
    // Place and radius, like the title, are read before the lookup, so edits made while it runs do
    // not reach this request.
    const QString place = m_placeText.trimmed();
    const double radius = m_radiusKm;
    std::optional<QStringList> targets;
    try {
        if (!place.isEmpty()) {
            const auto found = co_await lookUp(place);
            // An unknown place ends the sending instead of creating a request without it; clearing
            // m_sending lets the user correct the name and try again.
            if (!found) {
                if (self) {
                    self->m_sending = false;
                    Q_EMIT self->changed();
                    showMessage(QStringLiteral("Fant ikke «") + place
                                + QStringLiteral("» – fjern stedet eller prøv et annet navn"));
                }
                co_return;
            }
            criteria.location = GeoCriterion{.name = found->name, .lat = found->lat, .lng = found->lng,
                                             .radiusKm = radius};
        }
        // The lookup may have waited, and both pointers are used directly below.
        if (!self || !state) {
            co_return;
        }
        // Everyone selected means everyone, members who join later included. Ids of slots
        // removed since the screen opened are not sent.
        const auto members = state->groupById(groupId).members;
        QStringList ids;
        for (const auto& member : members) {
            if (self->m_targets.contains(member.id)) {
                ids.append(member.id);
            }
        }
        // With four members and three selected, the three ids are sent; with all four selected,
        // `targets` stays unset.
        if (ids.size() != members.size()) {
            targets = ids;
        }
        const PhotoRequest created = co_await state->createRequest(groupId, targets, title, criteria);
        // The request exists by now even if the screen was closed during the wait; only the move
        // to its page depends on the controller.
        if (self) {
            if (auto* router = Provided<Router>::instance.data()) {
                router->replace(QStringLiteral("/r/") + created.id);
            }
        }
    } catch (const std::exception&) {
        // Exceptions from the lookup and from createRequest() both end here, and the form keeps
        // its values for another try.
        failed();
    }
}
