#include "link_screen.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"
#include "router/router.h"

#include <QUrl>

Q_LOGGING_CATEGORY(lcLink, "pictally.join")

namespace linkscreen {

QString groupLocation(const QString& groupId, const std::optional<QString>& requestId)
{
    QString location = QStringLiteral("/g/") + QString::fromLatin1(QUrl::toPercentEncoding(groupId));
    if (requestId) {
        location += QStringLiteral("?r=") + QString::fromLatin1(QUrl::toPercentEncoding(*requestId));
    }
    return location;
}

void enterGroup(Router* router, QString groupId, std::optional<QString> requestId)
{
    if (!router) {
        return;
    }
    router->go(QStringLiteral("/"));
    router->push(groupLocation(groupId, requestId));
}

std::optional<QString> optionalParam(const QString& value)
{
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

} // namespace linkscreen

LinkController::LinkController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_router(Provided<Router>::instance)
{
}

void LinkController::setRequestId(const QString& requestId)
{
    m_requestId = linkscreen::optionalParam(requestId);
    Q_EMIT paramsChanged();
}

void LinkController::componentComplete()
{
    launch(lookup());
}

void LinkController::retry()
{
    if (!m_failed) {
        return;
    }
    m_failed = false;
    m_loading = true;
    Q_EMIT changed();
    launch(lookup());
}

void LinkController::setClaiming(bool claiming)
{
    m_claiming = claiming;
    Q_EMIT changed();
}

void LinkController::lookedUp()
{
    m_loading = false;
    m_failed = false;
    Q_EMIT changed();
}

void LinkController::lookupFailed(const char* what, const std::exception& error)
{
    qCInfo(lcLink) << what << "was not looked up:" << error.what();
    m_loading = false;
    m_failed = true;
    Q_EMIT changed();
}

bool LinkController::enterIfMember(const Group& group)
{
    if (!group.memberForUser(m_state->userId())) {
        return false;
    }
    // Navigating removes this screen, and with it this object: nothing of it is used after.
    linkscreen::enterGroup(m_router, group.id, m_requestId);
    return true;
}
