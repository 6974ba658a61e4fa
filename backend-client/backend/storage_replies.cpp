// Reading the storage service's answers, kept apart from the transport so they can be fuzzed.

#include "backend/backend_error.h"
#include "backend/storage_client.h"

#include <QJsonObject>

namespace backend {

using namespace Qt::StringLiterals;

QList<SignedUrl> SignedUrl::fromReply(const QJsonValue& reply, const QStringList& paths, const QString& base) {
    const auto items = reply.toArray();
    if (!reply.isArray() || items.size() != paths.size()) {
        throw BackendError::invalidReply(Service::Storage, 200,
                                         u"signing reply does not match the paths asked for"_s);
    }
    QList<SignedUrl> result;
    result.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const auto item = items.at(i).toObject();
        SignedUrl signedUrl;
        signedUrl.path = item.value(QLatin1String("path")).isString()
                             ? item.value(QLatin1String("path")).toString()
                             : paths.at(i);
        const auto relative = item.value(QLatin1String("signedURL"));
        if (item.value(QLatin1String("error")).isString()) {
            signedUrl.error = item.value(QLatin1String("error")).toString();
        } else if (!relative.isString() || !relative.toString().startsWith(QLatin1Char('/'))) {
            signedUrl.error = u"No signed address in the reply"_s;
        } else {
            // The service answers relative to its base and leaves the path unencoded.
            signedUrl.url = QUrl(base + relative.toString(), QUrl::TolerantMode);
        }
        result.append(signedUrl);
    }
    return result;
}
} // namespace backend
