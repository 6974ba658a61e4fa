/*
 * Takes a link or a typed server address to the window of the server it names. open() and
 * addServer() reduce their input to a web address with an optional link and pass it to follow(),
 * which reads the server's document if the decision needs it and acts on the route decideServer()
 * picks. Only a yes to the question reaches the registry's add(), the one place here that changes
 * what is remembered. The work runs in coroutines, so anything held across an await may be gone
 * when it resumes.
 */
#include "server_links.h"

#include "main/messenger.h"
#include "main/questions.h"
#include "server_registry.h"
#include "services/desktop/desktop_links.h"

#include <QCoro/QCoroNetworkReply>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

Q_LOGGING_CATEGORY(lcServers, "pictally.servers")

namespace {

constexpr int documentTimeoutMs = 15000;

// The host is given in its ASCII form, so a name with look-alike letters shows as its encoded self
// in the message.
QString unreachableMessage(const QUrl& server) {
    return QStringLiteral("Fant ingen Pictally-server på %1 – sjekk adressen og prøv igjen.")
        .arg(server.host(QUrl::EncodeUnicode));
}

} // namespace

// Both values go into one arg() call, which fills the places in a single pass. With chained calls,
// a server named "Foto %2" would have the host written into its own name.
QString joinServerQuestion(const ServerDocument& document) {
    return QStringLiteral("Bli med via %1 (%2)?").arg(document.name, document.host());
}

// The address is taken by value, since the coroutine still needs it after it has been suspended.
// `network` is only referenced and must outlive the read.
QCoro::Task<std::variant<ServerDocument, QString>> readServerDocument(QNetworkAccessManager& network,
                                                                      QUrl webAppBaseUrl) {
    QUrl address = webAppBaseUrl;
    address.setPath(webAppBaseUrl.path() + QStringLiteral("/config.json"));
    QNetworkRequest request(address);
    // A server's description is public: nothing of a session, a cookie or a login goes with
    // it, and it comes from the address the link named, not from wherever that points on.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Accept", "application/json");
    // The timeout counts time without any bytes moving, not the whole read. When it runs out the
    // reply is aborted and ends in the error branch below.
    request.setTransferTimeout(documentTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QByteArray body;
    bool tooLarge = false;
    QNetworkReply* raw = reply.get();
    // The body is collected as it arrives, so an oversized one is stopped early instead of being
    // buffered whole. Each read takes at most one byte beyond the limit: with 16384 allowed, a
    // body of 16384 passes and byte 16385 sets tooLarge.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &body, &tooLarge] {
        body += raw->read(maxServerDocumentBytes + 1 - body.size());
        if (body.size() > maxServerDocumentBytes) {
            tooLarge = true;
            raw->abort();
        }
    });
    co_await raw;
    // Picks up bytes still unread when the reply finished, under the same limit. After an abort
    // there is nothing more to take.
    if (!tooLarge) {
        body += raw->read(maxServerDocumentBytes + 1 - body.size());
        tooLarge = body.size() > maxServerDocumentBytes;
    }
    // Tested before the reply's error: the abort above also leaves an error on the reply, which
    // would hide the real reason in the log.
    if (tooLarge) {
        co_return QStringLiteral("the document is too large");
    }
    if (raw->error() != QNetworkReply::NoError) {
        co_return QStringLiteral("the document could not be read: ") + raw->errorString();
    }
    // Qt reports 4xx and 5xx answers as errors already; this turns away the other answers that
    // carry no document, such as a 204.
    if (raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        co_return QStringLiteral("the server answered %1")
            .arg(raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    }
    // The address asked for goes along, so that the document can be held against the place it came
    // from.
    co_return parseServerDocument(body, webAppBaseUrl);
}

// The registry is kept by reference and must outlive this object. Questions and messenger are kept
// as QPointers, so they may go first, and each use tests them.
ServerLinks::ServerLinks(Setup setup, ServerRegistry& registry, ReadDocument readDocument, OpenHere openHere,
                         OpenProfile openProfile, Questions& questions, Messenger& messenger, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_registry(registry)
    , m_readDocument(std::move(readDocument))
    , m_openHere(std::move(openHere))
    , m_openProfile(std::move(openProfile))
    , m_questions(&questions)
    , m_messenger(&messenger) {
}

QList<ServerBinding> ServerLinks::remembered() const {
    return m_registry.servers();
}

QCoro::Task<> ServerLinks::open(QString link) {
    const auto parsed = readServerLink(link, m_setup.scheme);
    if (!parsed) {
        co_return;
    }
    // Tested before `server`, so that a refused address is never handled as a link that names no
    // server and opened here.
    if (parsed->badServer) {
        qCInfo(lcServers) << "a link named a server address the app does not use";
        if (m_messenger) {
            m_messenger->show(QStringLiteral("Lenken peker til en server Pictally ikke kan bruke."));
        }
        co_return;
    }
    if (!parsed->server) {
        auto opening = m_openHere(parsed->link);
        co_await std::move(opening);
        co_return;
    }
    auto following = follow(*parsed->server, parsed->link);
    co_await std::move(following);
}

bool ServerLinks::isOpenableLink(const QString& text) const {
    const auto parsed = readServerLink(text, m_setup.scheme);
    return parsed && initialLocationFor(parsed->link, m_setup.scheme).has_value();
}

QCoro::Task<bool> ServerLinks::addServer(QString typed) {
    // A pasted link is tried first, because a join page's own https address could otherwise pass
    // for the web address of a server.
    if (isOpenableLink(typed)) {
        auto opening = open(typed.trimmed());
        co_await std::move(opening);
        co_return true;
    }
    const auto server = typedServerAddress(typed);
    if (!server) {
        if (m_messenger) {
            m_messenger->show(
                QStringLiteral("Skriv serverens nettadresse, for eksempel https://bilder.example.org."));
        }
        co_return false;
    }
    auto following = follow(*server, std::nullopt);
    co_return co_await std::move(following);
}

void ServerLinks::openServerWindow(const QString& profile) {
    m_openProfile(profile, std::nullopt);
}

// True means that a window has the server, this one included; false covers an unreachable server,
// a no, and this object being gone.
QCoro::Task<bool> ServerLinks::follow(QUrl server, std::optional<QUrl> link) {
    // The object can be destroyed while the read or the question is pending. Every resume that
    // goes on to use members must test this first.
    QPointer<ServerLinks> self(this);
    std::optional<ServerDocument> document;
    if (needsServerDocument(server, m_setup.builtIn)) {
        // Awaited by name: g++ 12 destroys the temporaries of an awaited call twice.
        auto reading = m_readDocument(server);
        const auto read = co_await std::move(reading);
        if (!self) {
            co_return false;
        }
        if (const auto* found = std::get_if<ServerDocument>(&read)) {
            document = *found;
        } else {
            qCInfo(lcServers).noquote()
                << "no server document at" << server.host() << "-" << std::get<QString>(read);
        }
    }
    // `document` is empty both when the read failed and when none was needed; decideServer() tells
    // the two apart by the rule of needsServerDocument(). The registry is read after the await, so
    // a server added meanwhile by another window counts.
    const auto decision =
        decideServer(server, m_setup.builtIn, m_setup.current, m_registry.servers(), document);
    switch (decision.route) {
    case ServerRoute::here:
        if (link) {
            auto opening = m_openHere(*link);
            co_await std::move(opening);
        } else if (m_messenger) {
            m_messenger->show(QStringLiteral("Dette vinduet er allerede koblet til den serveren."));
        }
        co_return true;
    case ServerRoute::builtInProfile:
        m_openProfile(QString(), link);
        co_return true;
    case ServerRoute::knownProfile:
        m_openProfile(decision.profile, link);
        co_return true;
    case ServerRoute::unreachable:
        if (m_messenger) {
            m_messenger->show(unreachableMessage(server));
        }
        co_return false;
    // The code below dereferences `document` without a test. It relies on decideServer() answering
    // `unreachable`, not `ask`, when a needed document is absent.
    case ServerRoute::ask:
        break;
    }
    // A server seen before under this address whose backend or key is another now is asked
    // about again, and gets a profile of its own: the old session stays with the old backend.
    const bool changed = m_registry.forWebAddress(document->webAppBaseUrl).has_value();
    const QString body =
        changed
            ? QStringLiteral("Serveren på %1 har fått ny adresse eller nøkkel siden sist. Svarer du ja, "
                             "åpnes den i et nytt vindu med en ny bruker; det gamle vinduet er som før.")
                  .arg(document->host())
            : QStringLiteral("Gruppa ligger på en annen server enn den du bruker nå. Pictally åpner den i et "
                             "eget vindu, med en egen bruker for den serveren.");
    // With nobody left to ask, the answer counts as a no.
    if (!m_questions) {
        co_return false;
    }
    auto asking = m_questions->ask(joinServerQuestion(*document), body, QStringLiteral("Bli med"));
    const bool yes = co_await std::move(asking);
    if (!self || !yes) {
        co_return false;
    }
    // Listed after the yes, so profiles made while the question stood open are included. add()
    // itself adds the names that the registry holds.
    const QStringList taken = m_setup.existingProfiles ? m_setup.existingProfiles() : QStringList{};
    // Bound before the window is opened, so that a window looking up its profile in the registry
    // finds its server there.
    const ServerBinding binding = m_registry.add(*document, taken);
    qCInfo(lcServers).noquote() << "bound profile" << binding.profile << "to" << document->host();
    m_openProfile(binding.profile, link);
    co_return true;
}
