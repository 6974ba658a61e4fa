#include "link_screen.h"

#include "router/router.h"

#include <QUrl>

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
