// Reading the storage service's answers, kept apart from the transport so they can be fuzzed.

#include "backend/backend_error.h"
#include "backend/storage_client.h"

#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace backend {

using namespace Qt::StringLiterals;

namespace {

// Characters that a fully encoded address carries as they are.
bool plainInAddress(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           QStringView(u"-._~/?=&:").contains(c);
}

// The service's relative answer made absolute and fully encoded. A busy account signs tens of
// thousands of addresses, and one made of plain characters only is already in its encoded form,
// so only the others go through QUrl's parser.
QString absoluteAddress(const QString& base, bool basePlain, const QString& relative) {
    if (basePlain && std::all_of(relative.cbegin(), relative.cend(), plainInAddress)) {
        return base + relative;
    }
    return QUrl(base + relative, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
}

} // namespace

QList<SignedUrl> SignedUrl::fromReply(const QJsonValue& reply, const QStringList& paths, const QString& base) {
    const bool basePlain = QUrl(base).toString(QUrl::FullyEncoded) == base &&
                           std::all_of(base.cbegin(), base.cend(), plainInAddress);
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
        const auto path = item.value(QLatin1String("path"));
        signedUrl.path = path.isString() ? path.toString() : paths.at(i);
        const auto relative = item.value(QLatin1String("signedURL")).toString();
        const auto error = item.value(QLatin1String("error"));
        if (error.isString()) {
            signedUrl.error = error.toString();
        } else if (!relative.startsWith(QLatin1Char('/'))) {
            signedUrl.error = u"No signed address in the reply"_s;
        } else {
            // The service answers relative to its base and leaves the path unencoded.
            signedUrl.url = absoluteAddress(base, basePlain, relative);
        }
        result.append(signedUrl);
    }
    return result;
}

} // namespace backend
