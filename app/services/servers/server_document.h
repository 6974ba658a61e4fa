#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

// The pure rules of servers other than the built-in one: the document a server describes
// itself with (<webAppBaseUrl>/config.json), the web addresses the app accepts, the server a
// link names, and which window a link of a server belongs in.

// What a server says about itself. Public: nothing in it is secret.
struct ServerDocument {
    QUrl backendUrl;
    QString publishableKey;
    QUrl webAppBaseUrl;
    QString name;

    // The host as the user sees it in questions and on the account screen: as it is, in its
    // ASCII form (a name that looks like another shows as what it is), with its port if any.
    [[nodiscard]] QString host() const;
    // Whether a session of one may go to the other: the same backend with the same key
    // behind the same web address.
    [[nodiscard]] bool sameConnection(const ServerDocument& other) const;
    bool operator==(const ServerDocument&) const = default;
};

// The largest document the app reads; a server's description is a few hundred bytes.
inline constexpr qsizetype maxServerDocumentBytes = 16 * 1024;
// The longest web or backend address the app takes from outside.
inline constexpr qsizetype maxServerAddressLength = 2000;

// A web address the app may read a document from or send a session to: https, or plain http
// to a loopback host (a server on this machine); a host; no user name or password, query or
// fragment; at most maxServerAddressLength characters. Given with scheme and host in lower
// case and without a trailing "/". None for anything else.
[[nodiscard]] std::optional<QUrl> serverAddress(const QString& text);

// The same for what a person types: "bilder.example.org" means https://bilder.example.org.
[[nodiscard]] std::optional<QUrl> typedServerAddress(const QString& text);

// Reads a server's document fetched from `webAppBaseUrl` + "/config.json". The document must
// name the address it was fetched from as its web address; its backend address must be one
// serverAddress() accepts; its key must be a public one that fits in an HTTP header (never a
// secret key, and, for a key that names its project, that project's backend); its name plain
// text of 1 to 100 characters. Otherwise a reason, for the log.
[[nodiscard]] std::variant<ServerDocument, QString> parseServerDocument(const QByteArray& body,
                                                                        const QUrl& webAppBaseUrl);

// A link handed to the app, read for the server it names: "<scheme>://join/<code>?…&server=<web
// address>", or the web page's own address "https://…/join/<code>?…" (likewise "invitasjon"),
// which names the server it is served from.
struct ServerLink {
    // The app's own link, without the server parameter.
    QUrl link;
    // The web address of the server the link names; none for a link that names none.
    std::optional<QUrl> server;
    // The link names a server by an address the app does not accept: it is refused whole.
    bool badServer = false;
};

// None for text that is no link for the app at all.
[[nodiscard]] std::optional<ServerLink> readServerLink(const QString& text, const QString& scheme);

// A server the app remembers, with the profile bound to it.
struct ServerBinding {
    QString profile;
    ServerDocument document;
    bool operator==(const ServerBinding&) const = default;
};

// The server the app is built for.
struct BuiltInServer {
    QUrl webAppBaseUrl;
    QUrl backendUrl;
    QString publishableKey;
};

// Where a link of a server goes.
enum class ServerRoute {
    here,           // this window's server: open it here
    builtInProfile, // the built-in server, from another server's window: the default profile
    knownProfile,   // a server remembered with its profile: that profile's window
    ask,            // a server not seen before, or one whose key or backend changed: ask first
    unreachable,    // the document could not be read or is not valid: say so, change nothing
};

struct ServerDecision {
    ServerRoute route = ServerRoute::here;
    // The profile of knownProfile.
    QString profile;
    bool operator==(const ServerDecision&) const = default;
};

// Whether the link's server must be read before deciding: not for a link that names no server
// or the built-in one.
[[nodiscard]] bool needsServerDocument(const std::optional<QUrl>& server, const BuiltInServer& builtIn);

// Decides for a link naming `server`, in a window of the server `current` (none: the built-in
// one), with the servers `known` remembered, and the server's `document` as just read (none:
// unreadable or invalid; unused when needsServerDocument() is false).
[[nodiscard]] ServerDecision decideServer(const std::optional<QUrl>& server, const BuiltInServer& builtIn,
                                          const std::optional<ServerBinding>& current,
                                          const QList<ServerBinding>& known,
                                          const std::optional<ServerDocument>& document);

// The link to open at once, without reading a document or asking: for a link that names no
// server, or the built-in one in a window of the built-in server. None otherwise, and for text
// that is no link for the app.
[[nodiscard]] std::optional<QUrl> linkOpenableAtOnce(const QString& link, const QString& scheme,
                                                     const BuiltInServer& builtIn,
                                                     const std::optional<ServerBinding>& current);

// A name for a new profile bound to `document`: from its host, 1 to 32 letters, digits and "-",
// different from every name in `taken`.
[[nodiscard]] QString profileNameFor(const ServerDocument& document, const QStringList& taken);
