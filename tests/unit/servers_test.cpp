#include "fake_server.h"
#include "main/messenger.h"
#include "main/questions.h"
#include "main/start_options.h"
#include "services/servers/server_document.h"
#include "services/servers/server_links.h"
#include "services/servers/server_registry.h"
#include "ui/account/servers_controller.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using testing::FakeServer;
using testing::ScriptedReply;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<ServerDocument>)
Q_DECLARE_METATYPE(ServerDecision)

// Servers other than the built-in one: their documents, the links that name them, which
// window a link goes to, the remembered bindings, and the whole way from a link to a window.
class ServersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serverAddresses_data();
    void serverAddresses();
    void serverDocuments_data();
    void serverDocuments();
    void linksNameTheirServer_data();
    void linksNameTheirServer();
    void decisionTable_data();
    void decisionTable();
    void profileNamesAreValidAndFree();
    void registryKeepsBindingsAndNeverChangesOne();
    void documentIsReadWithoutCredentialsAndSizeLimited();
    void newServerIsAskedOnceThenRemembered();
    void declinedOrUnreachableServerChangesNothing();
    void linkOfBuiltInServerOpensHereWithoutReading();
    void accountSectionNamesThisServerAndListsTheOthers();
};

namespace {

const QString web = QStringLiteral("https://bilder.example.org/web");

QByteArray documentJson(const QJsonObject& changes = {}) {
    QJsonObject object{{"backendUrl", "https://api.example.org"},
                       {"publishableKey", "sb_publishable_abc"},
                       {"webAppBaseUrl", web},
                       {"name", "Hyttegjengen"}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isUndefined() || it.value().isNull()) {
            object.remove(it.key());
        } else {
            object.insert(it.key(), it.value());
        }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A JWT-shaped key with `claims` (the signature is never checked by the app).
QString jwtKey(const QJsonObject& claims) {
    const auto part = [](const QByteArray& json) {
        return QString::fromLatin1(
            json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"HS256","typ":"JWT"})") + u'.' +
           part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + u".c2lnbmF0dXJl"_qs;
}

ServerDocument document(const QString& webAddress = web,
                        const QString& backend = u"https://api.example.org"_qs,
                        const QString& key = u"sb_publishable_abc"_qs) {
    return {.backendUrl = QUrl(backend),
            .publishableKey = key,
            .webAppBaseUrl = QUrl(webAddress),
            .name = u"Hytta"_qs};
}

const BuiltInServer builtIn{.webAppBaseUrl = QUrl(u"https://pictally.example/web"_qs),
                            .backendUrl = QUrl(u"https://backend.pictally.example"_qs),
                            .publishableKey = u"sb_publishable_builtin"_qs};

} // namespace

void ServersTest::serverAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // "" for refused
    QTest::addRow("https") << "https://bilder.example.org/web"
                           << "https://bilder.example.org/web";
    QTest::addRow("trailing slash and case") << "HTTPS://Bilder.Example.ORG/web/"
                                             << "https://bilder.example.org/web";
    QTest::addRow("root") << "https://bilder.example.org"
                          << "https://bilder.example.org";
    QTest::addRow("port") << "https://bilder.example.org:8443/p"
                          << "https://bilder.example.org:8443/p";
    QTest::addRow("http loopback") << "http://127.0.0.1:54321/web"
                                   << "http://127.0.0.1:54321/web";
    QTest::addRow("http localhost") << "http://localhost:8080/web"
                                    << "http://localhost:8080/web";
    QTest::addRow("http ipv6 loopback") << "http://[::1]:8080/web"
                                        << "http://[::1]:8080/web";
    QTest::addRow("http elsewhere") << "http://bilder.example.org/web"
                                    << "";
    QTest::addRow("http look-alike of loopback") << "http://127.0.0.1.example.org/web"
                                                 << "";
    QTest::addRow("ftp") << "ftp://bilder.example.org/web"
                         << "";
    QTest::addRow("javascript") << "javascript:alert(1)"
                                << "";
    QTest::addRow("file") << "file:///etc/passwd"
                          << "";
    QTest::addRow("app scheme") << "pictally://join/abc"
                                << "";
    QTest::addRow("credentials") << "https://kari:hemmelig@bilder.example.org/web"
                                 << "";
    QTest::addRow("user only") << "https://kari@bilder.example.org/web"
                               << "";
    QTest::addRow("query") << "https://bilder.example.org/web?x=1"
                           << "";
    QTest::addRow("fragment") << "https://bilder.example.org/web#x"
                              << "";
    QTest::addRow("dot segments") << "https://bilder.example.org/a/../web"
                                  << "";
    QTest::addRow("no host") << "https:///web"
                             << "";
    QTest::addRow("spaces") << "https://bilder example.org/web"
                            << "";
    QTest::addRow("very long") << "https://bilder.example.org/" + QString(3000, u'a') << "";
    QTest::addRow("long once encoded") << "https://bilder.example.org/" + QString(700, QChar(0x00e6)) << "";
    QTest::addRow("empty") << ""
                           << "";
}

void ServersTest::serverAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    const auto got = serverAddress(text);
    QCOMPARE(got ? got->toString() : QString(), address);
}

void ServersTest::serverDocuments_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addRow("valid") << documentJson() << true;
    QTest::addRow("legacy anon key of its project")
        << documentJson({{"backendUrl", "https://abcd.supabase.co"},
                         {"publishableKey", jwtKey({{"role", "anon"}, {"ref", "abcd"}})}})
        << true;
    QTest::addRow("not JSON") << QByteArray("<html>Not found</html>") << false;
    QTest::addRow("empty") << QByteArray() << false;
    QTest::addRow("array") << QByteArray("[]") << false;
    QTest::addRow("nesting without end") << QByteArray(5000, '[') << false;
    QTest::addRow("no name") << documentJson({{"name", QJsonValue::Null}}) << false;
    QTest::addRow("key a number") << documentJson({{"publishableKey", 42}}) << false;
    QTest::addRow("another web address")
        << documentJson({{"webAppBaseUrl", "https://evil.example/web"}}) << false;
    QTest::addRow("backend over plain http")
        << documentJson({{"backendUrl", "http://api.example.org"}}) << false;
    QTest::addRow("backend with credentials")
        << documentJson({{"backendUrl", "https://u:p@api.example.org"}}) << false;
    QTest::addRow("backend javascript") << documentJson({{"backendUrl", "javascript:alert(1)"}}) << false;
    QTest::addRow("key with a line break") << documentJson({{"publishableKey", "abc\r\nX-Evil: 1"}}) << false;
    QTest::addRow("key very long") << documentJson({{"publishableKey", QString(5000, u'k')}}) << false;
    QTest::addRow("secret key") << documentJson({{"publishableKey", "sb_secret_abc"}}) << false;
    QTest::addRow("service role key")
        << documentJson({{"publishableKey", jwtKey({{"role", "service_role"}})}}) << false;
    QTest::addRow("key for another backend")
        << documentJson({{"backendUrl", "https://abcd.supabase.co"},
                         {"publishableKey", jwtKey({{"role", "anon"}, {"ref", "wxyz"}})}})
        << false;
    QTest::addRow("name empty") << documentJson({{"name", "   "}}) << false;
    QTest::addRow("name very long") << documentJson({{"name", QString(500, u'n')}}) << false;
    QTest::addRow("name turns text around") << documentJson({{"name", u"Hytta\u202Egro.elgoog"_qs}}) << false;
    QTest::addRow("name with a line break") << documentJson({{"name", "Hytta\nKlikk her"}}) << false;
    QTest::addRow("too large") << documentJson({{"padding", QString(maxServerDocumentBytes, u' ')}}) << false;
}

void ServersTest::serverDocuments() {
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    const auto parsed = parseServerDocument(body, QUrl(web));
    QCOMPARE(std::holds_alternative<ServerDocument>(parsed), valid);
    if (valid && QTest::currentDataTag() == QByteArray("valid")) {
        const auto& got = std::get<ServerDocument>(parsed);
        QCOMPARE(got.backendUrl, QUrl("https://api.example.org"));
        QCOMPARE(got.publishableKey, u"sb_publishable_abc"_qs);
        QCOMPARE(got.webAppBaseUrl, QUrl(web));
        QCOMPARE(got.name, u"Hyttegjengen"_qs);
        QCOMPARE(got.host(), u"bilder.example.org"_qs);
    }
}

void ServersTest::linksNameTheirServer_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link");   // "" for no link for the app
    QTest::addColumn<QString>("server"); // "" for none
    QTest::addColumn<bool>("bad");
    QTest::addRow("join without server") << "pictally://join/K0DE?m=m1"
                                         << "pictally://join/K0DE?m=m1"
                                         << "" << false;
    QTest::addRow("join with server")
        << "pictally://join/K0DE?m=m1&server=https%3A%2F%2Fbilder.example.org%2Fweb"
        << "pictally://join/K0DE?m=m1" << web << false;
    QTest::addRow("server first, only parameter")
        << "pictally://invitasjon/T0K?server=https://bilder.example.org/web"
        << "pictally://invitasjon/T0K" << web << false;
    QTest::addRow("server over plain http")
        << "pictally://join/K0DE?server=http%3A%2F%2Fbilder.example.org%2Fweb"
        << "pictally://join/K0DE"
        << "" << true;
    QTest::addRow("server javascript") << "pictally://join/K0DE?server=javascript%3Aalert(1)"
                                       << "pictally://join/K0DE"
                                       << "" << true;
    QTest::addRow("server with credentials")
        << "pictally://join/K0DE?server=https%3A%2F%2Fa%3Ab%40bilder.example.org"
        << "pictally://join/K0DE"
        << "" << true;
    QTest::addRow("server very long")
        << "pictally://join/K0DE?server=https%3A%2F%2Fx.example%2F" + QString(3000, u'a')
        << "pictally://join/K0DE"
        << "" << true;
    QTest::addRow("page address") << "https://bilder.example.org/web/join/K0DE?m=m1"
                                  << "pictally://join/K0DE?m=m1" << web << false;
    QTest::addRow("invitation page address") << "https://bilder.example.org/web/invitasjon/T0K?otp=abc"
                                             << "pictally://invitasjon/T0K?otp=abc" << web << false;
    QTest::addRow("page address at the root") << "https://bilder.example.org/join/K0DE"
                                              << "pictally://join/K0DE"
                                              << "https://bilder.example.org" << false;
    QTest::addRow("page over plain http") << "http://bilder.example.org/web/join/K0DE"
                                          << "pictally://join/K0DE"
                                          << "" << true;
    QTest::addRow("other page") << "https://bilder.example.org/web/om"
                                << ""
                                << "" << false;
    QTest::addRow("other scheme") << "mailto:kari@example.org"
                                  << ""
                                  << "" << false;
    QTest::addRow("sign-in callback") << "pictally://auth-callback?code=abc&profile=p"
                                      << "pictally://auth-callback?code=abc&profile=p"
                                      << "" << false;
}

void ServersTest::linksNameTheirServer() {
    QFETCH(QString, text);
    QFETCH(QString, link);
    QFETCH(QString, server);
    QFETCH(bool, bad);
    const auto got = readServerLink(text, u"pictally"_qs);
    QCOMPARE(got.has_value(), !link.isEmpty());
    if (!got) {
        return;
    }
    QCOMPARE(got->link.toString(QUrl::FullyEncoded), link);
    QCOMPARE(got->server ? got->server->toString() : QString(), server);
    QCOMPARE(got->badServer, bad);
}

void ServersTest::decisionTable_data() {
    QTest::addColumn<std::optional<QString>>("server");
    QTest::addColumn<bool>("inServerWindow"); // this window is bound to the server of `web`
    QTest::addColumn<bool>("known");          // the server of `other` is remembered as "other-p"
    QTest::addColumn<std::optional<ServerDocument>>("read");
    QTest::addColumn<ServerDecision>("decision");
    const QString other = u"https://andre.example.org"_qs;
    const auto none = std::optional<QString>();
    const auto noDocument = std::optional<ServerDocument>();
    const QString builtInWeb = builtIn.webAppBaseUrl.toString();
    QTest::addRow("no server, built-in window")
        << none << false << false << noDocument << ServerDecision{ServerRoute::here, {}};
    QTest::addRow("no server, server window")
        << none << true << false << noDocument << ServerDecision{ServerRoute::here, {}};
    QTest::addRow("built-in, built-in window")
        << std::optional(builtInWeb) << false << false << noDocument << ServerDecision{ServerRoute::here, {}};
    QTest::addRow("built-in, server window") << std::optional(builtInWeb) << true << false << noDocument
                                             << ServerDecision{ServerRoute::builtInProfile, {}};
    QTest::addRow("built-in backend behind another address")
        << std::optional(other) << false << false
        << std::optional(document(other, builtIn.backendUrl.toString(), builtIn.publishableKey))
        << ServerDecision{ServerRoute::here, {}};
    QTest::addRow("unreachable") << std::optional(other) << false << false << noDocument
                                 << ServerDecision{ServerRoute::unreachable, {}};
    QTest::addRow("unreachable, even when known") << std::optional(other) << false << true << noDocument
                                                  << ServerDecision{ServerRoute::unreachable, {}};
    QTest::addRow("this window's server") << std::optional(web) << true << false << std::optional(document())
                                          << ServerDecision{ServerRoute::here, {}};
    QTest::addRow("known") << std::optional(other) << true << true << std::optional(document(other))
                           << ServerDecision{ServerRoute::knownProfile, u"other-p"_qs};
    QTest::addRow("new") << std::optional(other) << false << false << std::optional(document(other))
                         << ServerDecision{ServerRoute::ask, {}};
    QTest::addRow("known, key changed")
        << std::optional(other) << false << true
        << std::optional(document(other, u"https://api.example.org"_qs, u"new"_qs))
        << ServerDecision{ServerRoute::ask, {}};
    QTest::addRow("this window's, backend changed")
        << std::optional(web) << true << false
        << std::optional(document(web, u"https://elsewhere.example"_qs))
        << ServerDecision{ServerRoute::ask, {}};
}

void ServersTest::decisionTable() {
    QFETCH(std::optional<QString>, server);
    QFETCH(bool, inServerWindow);
    QFETCH(bool, known);
    QFETCH(std::optional<ServerDocument>, read);
    QFETCH(ServerDecision, decision);
    const auto current =
        inServerWindow ? std::optional(ServerBinding{u"hytta"_qs, document()}) : std::nullopt;
    QList<ServerBinding> remembered;
    if (current) {
        remembered.append(*current);
    }
    if (known) {
        remembered.append({u"other-p"_qs, document(u"https://andre.example.org"_qs)});
    }
    const auto serverUrl = server ? std::optional(QUrl(*server)) : std::nullopt;
    const auto got = decideServer(serverUrl, builtIn, current, remembered, read);
    QCOMPARE(int(got.route), int(decision.route));
    QCOMPARE(got.profile, decision.profile);
}

void ServersTest::profileNamesAreValidAndFree() {
    const auto first = profileNameFor(document(), {});
    QCOMPARE(first, u"server-bilder-example-org"_qs);
    const auto second = profileNameFor(document(), {first, u"SERVER-BILDER-EXAMPLE-ORG-2"_qs});
    QCOMPARE(second, u"server-bilder-example-org-3"_qs);
    const auto longHost =
        profileNameFor(document(u"https://"_qs + QString(60, u'x') + u".example.org"_qs), {});
    QVERIFY(isValidProfileName(longHost));
    const auto unicode = profileNameFor(document(u"https://bilder.blåbær.no"_qs), {});
    QVERIFY2(isValidProfileName(unicode), qPrintable(unicode));
}

void ServersTest::registryKeepsBindingsAndNeverChangesOne() {
    QTemporaryDir folder;
    ServerRegistry registry(ServerRegistry::defaultPath(folder.path()));
    QVERIFY(registry.servers().isEmpty());
    const auto first = registry.add(document(), {u"server-bilder-example-org"_qs});
    QCOMPARE(first.profile, u"server-bilder-example-org-2"_qs);
    // Another window reads the same file.
    const ServerRegistry again(ServerRegistry::defaultPath(folder.path()));
    QCOMPARE(again.forProfile(first.profile), std::optional(first));
    QCOMPARE(again.forWebAddress(QUrl(web + u'/')), std::optional(first));
    // The same address with a new key becomes a profile of its own; the first is as it was.
    const auto changed =
        registry.add(document(web, u"https://api.example.org"_qs, u"sb_publishable_new"_qs), {});
    QVERIFY(changed.profile != first.profile);
    QCOMPARE(again.forProfile(first.profile), std::optional(first));
    QCOMPARE(again.forWebAddress(QUrl(web)), std::optional(changed));
    QCOMPARE(again.servers().size(), 2);
    QVERIFY(!again.forProfile(QString()));
}

void ServersTest::documentIsReadWithoutCredentialsAndSizeLimited() {
    FakeServer server;
    QByteArray body;
    int status = 200;
    server.setHandler(
        [&](const testing::RecordedRequest&) { return ScriptedReply{.status = status, .body = body}; });
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    const QUrl base(server.url().toString() + u"/web"_qs);
    body = QJsonDocument(QJsonObject{{"backendUrl", server.url().toString()},
                                     {"publishableKey", "sb_publishable_x"},
                                     {"webAppBaseUrl", base.toString()},
                                     {"name", "Lokal"}})
               .toJson();
    auto read = testing::run(readServerDocument(network, base));
    QVERIFY(read.value);
    const auto* problem = std::get_if<QString>(&*read.value);
    QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
    QCOMPARE(std::get<ServerDocument>(*read.value).name, u"Lokal"_qs);
    QCOMPARE(server.requests().last().path(), QByteArray("/web/config.json"));
    QVERIFY(!server.requests().last().hasHeader("authorization"));
    QVERIFY(!server.requests().last().hasHeader("apikey"));
    QVERIFY(!server.requests().last().hasHeader("cookie"));

    body = QByteArray(maxServerDocumentBytes * 8, ' ') + "{}";
    read = testing::run(readServerDocument(network, base));
    QVERIFY(read.value && std::holds_alternative<QString>(*read.value));

    status = 404;
    body = "{}";
    read = testing::run(readServerDocument(network, base));
    QVERIFY(read.value && std::holds_alternative<QString>(*read.value));
}

namespace {

// A window's ServerLinks with a scripted document, the question answered as told, and a
// record of what it opened.
struct Window {
    QTemporaryDir folder;
    ServerRegistry registry{ServerRegistry::defaultPath(folder.path())};
    Questions questions;
    Messenger messenger;
    std::optional<ServerDocument> served = document();
    bool answerYes = true;
    int readCount = 0;
    QStringList asked;
    QStringList openedHere;
    QList<std::pair<QString, QString>> openedProfiles;
    std::unique_ptr<ServerLinks> links;

    explicit Window(std::optional<ServerBinding> current = std::nullopt) {
        QObject::connect(&questions, &Questions::questionRequested, &questions,
                         [this](const QString& title, const QString&, const QString&, bool) {
                             asked.append(title);
                             QTimer::singleShot(0, &questions, [this] { questions.answer(answerYes); });
                         });
        links = std::make_unique<ServerLinks>(
            ServerLinks::Setup{.scheme = u"pictally"_qs,
                               .builtIn = builtIn,
                               .current = std::move(current),
                               .existingProfiles =
                                   [] {
                                       return QStringList{};
                                   }},
            registry,
            [this](QUrl) -> QCoro::Task<std::variant<ServerDocument, QString>> {
                ++readCount;
                // Later on the event loop, as a network reply comes.
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                if (served) {
                    // A copy: g++ 12 moves from what co_return names, even through a pointer.
                    ServerDocument copy = *served;
                    co_return copy;
                }
                co_return QStringLiteral("unreachable");
            },
            [this](QUrl link) -> QCoro::Task<> {
                openedHere.append(link.toString(QUrl::FullyEncoded));
                co_return;
            },
            [this](const QString& profile, const std::optional<QUrl>& link) {
                openedProfiles.append({profile, link ? link->toString(QUrl::FullyEncoded) : QString()});
            },
            questions, messenger);
    }
};

const QString serverLink = u"pictally://join/K0DE?m=m1&server=https%3A%2F%2Fbilder.example.org%2Fweb"_qs;

} // namespace

void ServersTest::newServerIsAskedOnceThenRemembered() {
    Window window;
    QVERIFY(testing::run(window.links->open(serverLink)).finished);
    QCOMPARE(window.asked, QStringList{u"Bli med via Hytta (bilder.example.org)?"_qs});
    QCOMPARE(window.registry.servers().size(), 1);
    const QString profile = window.registry.servers().first().profile;
    QCOMPARE(window.openedProfiles,
             (QList<std::pair<QString, QString>>{{profile, u"pictally://join/K0DE?m=m1"_qs}}));
    QVERIFY(window.openedHere.isEmpty());

    // The next link of that server goes straight to its profile.
    QVERIFY(testing::run(window.links->open(u"https://bilder.example.org/web/join/ANDRE"_qs)).finished);
    QCOMPARE(window.asked.size(), 1);
    QCOMPARE(window.openedProfiles.last(),
             (std::pair<QString, QString>{profile, u"pictally://join/ANDRE"_qs}));

    // A join page's address pasted under "Legg til server" is followed as the link it is.
    QVERIFY(testing::run(window.links->addServer(u" https://bilder.example.org/web/join/LIMT?m=m2 "_qs))
                .finished);
    QCOMPARE(window.asked.size(), 1);
    QCOMPARE(window.openedProfiles.last(),
             (std::pair<QString, QString>{profile, u"pictally://join/LIMT?m=m2"_qs}));

    // A new key behind the same address is asked about again, and gets a new profile.
    window.served->publishableKey = u"sb_publishable_rotated"_qs;
    QVERIFY(testing::run(window.links->open(serverLink)).finished);
    QCOMPARE(window.asked.size(), 2);
    QCOMPARE(window.registry.servers().size(), 2);
    QVERIFY(window.openedProfiles.last().first != profile);
    QCOMPARE(window.registry.forProfile(profile)->document.publishableKey, u"sb_publishable_abc"_qs);
}

void ServersTest::declinedOrUnreachableServerChangesNothing() {
    Window window;
    QSignalSpy messages(&window.messenger, &Messenger::messageRequested);
    window.answerYes = false;
    QVERIFY(testing::run(window.links->open(serverLink)).finished);
    QCOMPARE(window.asked.size(), 1);
    QVERIFY(window.registry.servers().isEmpty());
    QVERIFY(window.openedProfiles.isEmpty());

    window.served.reset();
    QVERIFY(testing::run(window.links->open(serverLink)).finished);
    QCOMPARE(window.asked.size(), 1);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.last().first().toString(),
             u"Fant ingen Pictally-server på bilder.example.org – sjekk adressen og prøv igjen."_qs);

    QVERIFY(testing::run(window.links->open(u"pictally://join/K0DE?server=http%3A%2F%2Fevil.example"_qs))
                .finished);
    QCOMPARE(messages.size(), 2);
    QVERIFY(testing::run(window.links->addServer(u"ftp://bilder.example.org"_qs)).finished);
    QCOMPARE(messages.size(), 3);
    QVERIFY(window.registry.servers().isEmpty());
    QVERIFY(window.openedProfiles.isEmpty());
    QVERIFY(window.openedHere.isEmpty());
}

void ServersTest::linkOfBuiltInServerOpensHereWithoutReading() {
    Window window;
    QVERIFY(testing::run(window.links->open(u"pictally://join/K0DE?m=m1"_qs)).finished);
    QVERIFY(
        testing::run(window.links->open(u"pictally://join/K1?server=https%3A%2F%2Fpictally.example%2Fweb"_qs))
            .finished);
    QCOMPARE(window.openedHere, (QStringList{u"pictally://join/K0DE?m=m1"_qs, u"pictally://join/K1"_qs}));
    QCOMPARE(window.readCount, 0);
    QVERIFY(window.asked.isEmpty());

    // "Legg til server" with an address typed without its scheme.
    QVERIFY(testing::run(window.links->addServer(u" bilder.example.org/web "_qs)).finished);
    QCOMPARE(window.asked.size(), 1);
    QCOMPARE(window.openedProfiles.size(), 1);
    QCOMPARE(window.openedProfiles.first().second, QString());
}

void ServersTest::accountSectionNamesThisServerAndListsTheOthers() {
    const auto listed = [](const ServersController& controller) {
        QStringList out;
        for (const auto& entry : controller.others()) {
            const auto map = entry.toMap();
            out.append(map[u"profile"_qs].toString() + u'|' + map[u"name"_qs].toString() + u'|' +
                       map[u"host"_qs].toString());
        }
        return out;
    };
    Window builtInWindow;
    const ServersController builtInServers(builtInWindow.links.get());
    QCOMPARE(builtInServers.currentName(), u"Pictally"_qs);
    QCOMPARE(builtInServers.currentHost(), u"pictally.example"_qs);
    QVERIFY(listed(builtInServers).isEmpty());

    Window serverWindow(ServerBinding{u"server-bilder-example-org"_qs, document()});
    QCOMPARE(serverWindow.registry.add(document(), {}).profile, u"server-bilder-example-org"_qs);
    serverWindow.registry.add(document(u"https://andre.example.org:8443"_qs), {});
    const ServersController servers(serverWindow.links.get());
    QCOMPARE(servers.currentName(), u"Hytta"_qs);
    QCOMPARE(servers.currentHost(), u"bilder.example.org"_qs);
    // The built-in server first, then the remembered ones but this window's own.
    QCOMPARE(listed(servers), (QStringList{u"|Pictally|pictally.example"_qs,
                                           u"server-andre-example-org|Hytta|andre.example.org:8443"_qs}));
}

QTEST_GUILESS_MAIN(ServersTest)
#include "servers_test.moc"
