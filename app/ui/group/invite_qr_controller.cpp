/*
 * Builds a group's join link from the base address and an invite code fetched from the store. A
 * new group id and each store change lead to fetch, which starts fetchCode with a raised serial
 * number; only the newest fetch may write m_code, and link and title are put together on each
 * read.
 */
#include "invite_qr_controller.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

InviteQrController::InviteQrController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_webAppBaseUrl(m_state->webAppBaseUrl())
{
    connect(m_state, &AppState::changed, this, [this] {
        fetch();
        Q_EMIT changed();
    });
}

void InviteQrController::setGroupId(const QString& groupId)
{
    if (groupId != m_groupId) {
        m_groupId = groupId;
        // Dropped at once, so the old group's link is not shown under the new group's title while
        // the new code is on its way.
        m_code.clear();
        fetch();
        Q_EMIT changed();
    }
}

void InviteQrController::setWebAppBaseUrl(const QString& url)
{
    if (url != m_webAppBaseUrl) {
        m_webAppBaseUrl = url;
        Q_EMIT changed();
    }
}

bool InviteQrController::exists() const
{
    return m_state->loaded()
           && std::ranges::any_of(m_state->data().groups, [&](const Group& g) { return g.id == m_groupId; });
}

QString InviteQrController::title() const
{
    return exists() ? u"Inviter til "_qs + m_state->groupById(m_groupId).name : QString();
}

QString InviteQrController::link() const
{
    return m_code.isEmpty() ? QString() : m_webAppBaseUrl + u"/join/"_qs + m_code;
}

void InviteQrController::fetch()
{
    if (!m_groupId.isEmpty() && exists()) {
        // With fetches 1 and 2 under way m_serial is 2, so an answer to 1 is dropped even if it
        // arrives last.
        launch(fetchCode(m_groupId, ++m_serial));
    }
}

QCoro::Task<> InviteQrController::fetchCode(QString groupId, int serial)
{
    QPointer<InviteQrController> self(this);
    QString code;
    try {
        code = co_await m_state->inviteCodeFor(groupId);
    } catch (const std::exception&) {
        // Not reported: the screen keeps what it shows (its progress circle at first).
        co_return;
    }
    // self is tested first because the screen may have closed during the wait, and m_serial is
    // read through it.
    if (self && serial == self->m_serial) {
        self->m_code = code;
        Q_EMIT self->changed();
    }
}

void InviteQrController::copyLink()
{
    const QString text = link();
    if (text.isEmpty()) {
        return;
    }
    QPointer<InviteQrController> self(this);
    QGuiApplication::clipboard()->setText(text);
    if (self) {
        if (auto* messenger = Provided<Messenger>::instance.data()) {
            messenger->show(u"Lenke kopiert"_qs, 4000);
        }
    }
}
