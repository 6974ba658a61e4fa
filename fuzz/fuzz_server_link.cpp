// What a link or a server hands the app about a server: any bytes as the document at
// <webAppBaseUrl>/config.json and as a link handed to the window. A document the app accepts
// names only addresses it talks to, a key a header can carry and a short plain name; a link's
// server is an address the app accepts again as it is, and the link keeps no server of its own.

#include "services/servers/server_document.h"

#include <QUrlQuery>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const QUrl web(QStringLiteral("https://bilder.example.org/web"));

void readDocument(const QByteArray& bytes) {
    const auto parsed = parseServerDocument(bytes, web);
    const auto* document = std::get_if<ServerDocument>(&parsed);
    if (!document) {
        return;
    }
    check(bytes.size() <= maxServerDocumentBytes);
    check(document->webAppBaseUrl == web);
    check(serverAddress(document->backendUrl.toString(QUrl::FullyEncoded)) == document->backendUrl);
    check(!document->publishableKey.isEmpty() && !document->publishableKey.contains(u'\n'));
    check(!document->name.isEmpty() && document->name.size() <= 100);
}

void readLink(const QString& text) {
    const auto link = readServerLink(text, QStringLiteral("pictally"));
    if (!link) {
        return;
    }
    check(link->link.scheme() == u"pictally");
    check(!QUrlQuery(link->link).hasQueryItem(QStringLiteral("server")));
    if (link->server) {
        check(!link->badServer);
        check(serverAddress(link->server->toString(QUrl::FullyEncoded)) == *link->server);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readDocument(bytes);
    readLink(QString::fromUtf8(bytes));
    return 0;
}
