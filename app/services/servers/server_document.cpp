#include "server_document.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>

namespace {

const QString serverParameter = QStringLiteral("server");

bool isLoopback(const QString& host) {
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Addresses compared as the app keeps them (see serverAddress()).
bool sameAddress(const QUrl& a, const QUrl& b) {
    return a.adjusted(QUrl::StripTrailingSlash) == b.adjusted(QUrl::StripTrailingSlash);
}

// The claims of a key that is a JWT (the older form of hosted keys), or none.
std::optional<QJsonObject> jwtClaims(const QString& key) {
    const auto parts = key.split(u'.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto payload = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload) {
        return std::nullopt;
    }
    const auto document = QJsonDocument::fromJson(*payload);
    return document.isObject() ? std::optional(document.object()) : std::nullopt;
}

std::optional<QString> keyProblem(const QString& key, const QUrl& backendUrl) {
    if (key.isEmpty() || key.size() > 1000) {
        return QStringLiteral("the key is empty or too long");
    }
    // It goes into a header of every request.
    if (!std::ranges::all_of(key, [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; })) {
        return QStringLiteral("the key holds characters a header cannot carry");
    }
    if (key.startsWith(u"sb_secret_")) {
        return QStringLiteral("the key is a secret key");
    }
    if (const auto claims = jwtClaims(key)) {
        const QString role = claims->value(u"role").toString();
        if (!role.isEmpty() && role != u"anon") {
            return QStringLiteral("the key is not a public key");
        }
        const QString project = claims->value(u"ref").toString();
        if (!project.isEmpty() && !backendUrl.host().startsWith(project.toLower() + u'.')) {
            return QStringLiteral("the key is for another backend");
        }
    }
    return std::nullopt;
}

std::optional<QString> nameProblem(const QString& name) {
    if (name.isEmpty() || name.size() > 100) {
        return QStringLiteral("the name is empty or too long");
    }
    // Control and direction characters could make the question say something else.
    const bool plain = std::ranges::none_of(name, [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
    return plain ? std::nullopt : std::optional(QStringLiteral("the name holds control characters"));
}

// "join" or "invitasjon" and its code, the two kinds of links the app opens.
bool isOpenableKind(const QString& kind) {
    return kind == u"join" || kind == u"invitasjon";
}

} // namespace

QString ServerDocument::host() const {
    const QString name = webAppBaseUrl.host(QUrl::EncodeUnicode);
    const QString shown = name.contains(u':') ? u'[' + name + u']' : name;
    return webAppBaseUrl.port() < 0 ? shown : shown + u':' + QString::number(webAppBaseUrl.port());
}

bool ServerDocument::sameConnection(const ServerDocument& other) const {
    return sameAddress(webAppBaseUrl, other.webAppBaseUrl) && sameAddress(backendUrl, other.backendUrl) &&
           publishableKey == other.publishableKey;
}

std::optional<QUrl> serverAddress(const QString& text) {
    if (text.isEmpty() || text.size() > maxServerAddressLength) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && !(scheme == u"http" && isLoopback(url.host()))) {
        return std::nullopt;
    }
    // Dot segments could make one address look like another.
    if (url.path().split(u'/').contains(u"..") || url.path().split(u'/').contains(u".")) {
        return std::nullopt;
    }
    QUrl normal = url.adjusted(QUrl::StripTrailingSlash);
    normal.setScheme(scheme);
    // The limit holds for the address as it is sent and kept, where every character outside
    // ASCII takes up to nine.
    if (normal.toString(QUrl::FullyEncoded).size() > maxServerAddressLength) {
        return std::nullopt;
    }
    return normal;
}

std::optional<QUrl> typedServerAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.contains(u"://")) {
        return serverAddress(trimmed);
    }
    return serverAddress(u"https://"_qs + trimmed);
}

std::variant<ServerDocument, QString> parseServerDocument(const QByteArray& body, const QUrl& webAppBaseUrl) {
    if (body.size() > maxServerDocumentBytes) {
        return QStringLiteral("the document is too large");
    }
    QJsonParseError error{};
    const auto json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
        return QStringLiteral("the document is not a JSON object");
    }
    const QJsonObject object = json.object();
    const auto text = [&](QStringView key) -> std::optional<QString> {
        const auto value = object.value(key);
        return value.isString() ? std::optional(value.toString()) : std::nullopt;
    };
    const auto backend = text(u"backendUrl");
    const auto key = text(u"publishableKey");
    const auto web = text(u"webAppBaseUrl");
    const auto name = text(u"name");
    if (!backend || !key || !web || !name) {
        return QStringLiteral("the document lacks backendUrl, publishableKey, webAppBaseUrl or name");
    }
    const auto webAddress = serverAddress(*web);
    if (!webAddress || !sameAddress(*webAddress, webAppBaseUrl)) {
        return QStringLiteral("the document names another web address");
    }
    const auto backendAddress = serverAddress(*backend);
    if (!backendAddress) {
        return QStringLiteral("the backend address is not one the app talks to");
    }
    if (const auto problem = keyProblem(*key, *backendAddress)) {
        return *problem;
    }
    const QString shownName = name->trimmed();
    if (const auto problem = nameProblem(shownName)) {
        return *problem;
    }
    return ServerDocument{.backendUrl = *backendAddress,
                          .publishableKey = *key,
                          .webAppBaseUrl = *webAddress,
                          .name = shownName};
}

std::optional<ServerLink> readServerLink(const QString& text, const QString& scheme) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || text.size() > 4 * maxServerAddressLength) {
        return std::nullopt;
    }
    const QString urlScheme = url.scheme().toLower();
    if (!scheme.isEmpty() && urlScheme == scheme.toLower()) {
        QUrlQuery query(url);
        if (!query.hasQueryItem(serverParameter)) {
            return ServerLink{.link = url};
        }
        const QString named = query.queryItemValue(serverParameter, QUrl::FullyDecoded);
        query.removeAllQueryItems(serverParameter);
        QUrl link = url;
        link.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded), QUrl::StrictMode);
        const auto server = serverAddress(named);
        return ServerLink{.link = link, .server = server, .badServer = !server};
    }
    if (urlScheme != u"https" && urlScheme != u"http") {
        return std::nullopt;
    }
    // The page's address: the server's web address, then "/join/<code>" or "/invitasjon/<token>".
    static const QRegularExpression tail(QStringLiteral("^(.*)/([^/]+)/([^/]+)/?$"));
    const auto match = tail.match(url.path(QUrl::FullyEncoded));
    if (!match.hasMatch() || !isOpenableKind(match.captured(2)) || scheme.isEmpty()) {
        return std::nullopt;
    }
    QUrl base = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    base.setPath(match.captured(1), QUrl::StrictMode);
    QUrl link;
    link.setScheme(scheme);
    link.setHost(match.captured(2));
    link.setPath(u'/' + match.captured(3), QUrl::StrictMode);
    QUrlQuery query(url);
    query.removeAllQueryItems(serverParameter);
    if (!query.isEmpty()) {
        link.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    const auto server = serverAddress(base.toString(QUrl::FullyEncoded));
    return ServerLink{.link = link, .server = server, .badServer = !server};
}

bool needsServerDocument(const std::optional<QUrl>& server, const BuiltInServer& builtIn) {
    return server && !sameAddress(*server, builtIn.webAppBaseUrl);
}

ServerDecision decideServer(const std::optional<QUrl>& server, const BuiltInServer& builtIn,
                            const std::optional<ServerBinding>& current, const QList<ServerBinding>& known,
                            const std::optional<ServerDocument>& document) {
    const auto builtInHere = [&] {
        return current ? ServerDecision{ServerRoute::builtInProfile, {}}
                       : ServerDecision{ServerRoute::here, {}};
    };
    if (!needsServerDocument(server, builtIn)) {
        // A link without a server stays where it was opened, as before there were servers.
        return server ? builtInHere() : ServerDecision{ServerRoute::here, {}};
    }
    if (!document) {
        return {ServerRoute::unreachable, {}};
    }
    // The built-in backend behind another web address is still the built-in server.
    if (sameAddress(document->backendUrl, builtIn.backendUrl) &&
        document->publishableKey == builtIn.publishableKey) {
        return builtInHere();
    }
    if (current && current->document.sameConnection(*document)) {
        return {ServerRoute::here, {}};
    }
    const auto found = std::ranges::find_if(
        known, [&](const ServerBinding& binding) { return binding.document.sameConnection(*document); });
    if (found != known.end()) {
        return {ServerRoute::knownProfile, found->profile};
    }
    return {ServerRoute::ask, {}};
}

std::optional<QUrl> linkOpenableAtOnce(const QString& link, const QString& scheme,
                                       const BuiltInServer& builtIn,
                                       const std::optional<ServerBinding>& current) {
    const auto parsed = readServerLink(link, scheme);
    if (!parsed || parsed->badServer || needsServerDocument(parsed->server, builtIn)) {
        return std::nullopt;
    }
    const auto decision = decideServer(parsed->server, builtIn, current, {}, std::nullopt);
    return decision.route == ServerRoute::here ? std::optional(parsed->link) : std::nullopt;
}

QString profileNameFor(const ServerDocument& document, const QStringList& taken) {
    QString base;
    for (const QChar c : document.webAppBaseUrl.host(QUrl::EncodeUnicode).toLower()) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (plain) {
            base += c;
        } else if (!base.isEmpty() && !base.endsWith(u'-')) {
            base += u'-';
        }
    }
    while (base.endsWith(u'-')) {
        base.chop(1);
    }
    base = (u"server-"_qs + base).left(26);
    while (base.endsWith(u'-')) {
        base.chop(1);
    }
    const auto isTaken = [&](const QString& name) {
        return taken.contains(name, Qt::CaseInsensitive);
    };
    QString name = base;
    for (int n = 2; isTaken(name); ++n) {
        name = base + u'-' + QString::number(n);
    }
    return name;
}
