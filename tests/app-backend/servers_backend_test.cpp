#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "main/messenger.h"
#include "main/providers.h"
#include "main/questions.h"
#include "services/desktop/desktop_links.h"
#include "services/servers/server_links.h"
#include "services/servers/server_registry.h"
#include "ui/join/join_controller.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using testsupport::wait;

// One app, built for a first server, and a second server on another port: a link page of the
// second hands the app a link, the user says yes, and a profile bound to the second server
// joins there; the default profile and the first server know nothing of it.
class ServersBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkOfAnotherServerJoinsInAProfileOfItsOwn();

private:
    void joinThroughAnotherServer();
};

namespace {

QString first(const char* what) {
    return apptest::fixtureSetting((std::string("PICTALLY_TEST_") + what).c_str());
}

QString second(const char* what) {
    return apptest::fixtureSetting((std::string("PICTALLY_TEST_SECOND_") + what).c_str());
}

// A device's client of one server, with its own session.
struct Account {
    QNetworkAccessManager network;
    backend::MemorySessionStore sessions;
    std::unique_ptr<backend::Client> client;
    std::unique_ptr<SupabaseRepository> repository;
    std::unique_ptr<AppState> state;
    Router router;
    Messenger messenger;

    Account(const QUrl& backendUrl, const QString& key) {
        network.setProxy(QNetworkProxy::NoProxy);
        client = std::make_unique<backend::Client>(
            backend::ClientOptions{.projectUrl = backendUrl, .publishableKey = key, .autoRefresh = false},
            &network, &sessions);
        wait(client->start());
        repository = std::make_unique<SupabaseRepository>(*client);
        state = std::make_unique<AppState>(*repository);
        wait(state->load());
        if (!state->loaded()) {
            throw std::runtime_error("the first load failed");
        }
    }
};

QCoro::Task<std::pair<int, QByteArray>> get(QUrl url, QByteArray key = {}, QByteArray token = {}) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    if (!key.isEmpty()) {
        request.setRawHeader("apikey", key);
        request.setRawHeader("Authorization", "Bearer " + token);
    }
    std::unique_ptr<QNetworkReply> reply(co_await network.get(request));
    co_return std::pair<int, QByteArray>(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                         reply->readAll());
}

// The app link behind "Åpne i Pictally" on a link page.
QString appLinkOnPage(const QUrl& page) {
    const auto [status, body] = wait(get(page));
    const auto match = QRegularExpression(R"re(href="(pictally://[^"]+)")re").match(QString::fromUtf8(body));
    if (status != 200 || !match.hasMatch()) {
        throw std::runtime_error("no app link on the page");
    }
    return match.captured(1).replace(u"&amp;"_qs, u"&"_qs);
}

// Whether `server` knows the session's user.
bool knowsUser(const QString& server, const QString& key, backend::Client& client) {
    const auto [status, body] = wait(
        get(QUrl(server + u"/auth/v1/user"_qs), key.toUtf8(), client.auth().session()->accessToken.toUtf8()));
    return status == 200;
}

} // namespace

void ServersBackendTest::linkOfAnotherServerJoinsInAProfileOfItsOwn() {
    try {
        joinThroughAnotherServer();
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
}

void ServersBackendTest::joinThroughAnotherServer() {
    const BuiltInServer builtIn{.webAppBaseUrl = QUrl(first("BACKEND_URL") + u"/web"_qs),
                                .backendUrl = QUrl(first("BACKEND_URL")),
                                .publishableKey = first("PUBLISHABLE_KEY")};
    QVERIFY(builtIn.backendUrl.port() != QUrl(second("BACKEND_URL")).port());

    // The app's default profile has a group on the first server.
    Account home(builtIn.backendUrl, builtIn.publishableKey);
    const Group homeGroup = wait(home.state->createGroup(u"Hjemme"_qs, u"Kari"_qs, {{.name = u"Per"_qs}}));

    // Someone on the second server invites by link.
    Account owner(QUrl(second("BACKEND_URL")), second("PUBLISHABLE_KEY"));
    const Group group = wait(owner.state->createGroup(u"Hytta"_qs, u"Ola"_qs, {{.name = u"Kari"_qs}}));
    const QString karisSlot = group.members[1].id;
    const QString code = wait(owner.state->inviteCodeFor(group.id));
    const QString link =
        appLinkOnPage(QUrl(second("BACKEND_URL") + u"/web/join/"_qs + code + u"?m="_qs + karisSlot));

    // The default profile's window gets the link and asks.
    QTemporaryDir appData;
    ServerRegistry registry(ServerRegistry::defaultPath(appData.path()));
    Questions questions;
    QStringList asked;
    connect(&questions, &Questions::questionRequested, &questions, [&](const QString& title) {
        asked.append(title);
        QTimer::singleShot(0, &questions, [&] { questions.answer(true); });
    });
    QList<std::pair<QString, std::optional<QUrl>>> opened;
    QStringList openedHere;
    ServerLinks links(
        {.scheme = u"pictally"_qs,
         .builtIn = builtIn,
         .current = std::nullopt,
         .existingProfiles =
             [] {
                 return QStringList{};
             }},
        registry, [&](QUrl web) { return readServerDocument(home.network, std::move(web)); },
        [&](QUrl here) -> QCoro::Task<> {
            openedHere.append(here.toString());
            co_return;
        },
        [&](const QString& profile, const std::optional<QUrl>& to) {
            opened.append({profile, to});
        },
        questions, home.messenger);
    wait(links.open(link));
    const QString host =
        QUrl(second("BACKEND_URL")).host() + u':' + QString::number(QUrl(second("BACKEND_URL")).port());
    QCOMPARE(asked, QStringList{u"Bli med via Hyttegjengen (%1)?"_qs.arg(host)});
    QVERIFY(openedHere.isEmpty());
    QCOMPARE(opened.size(), 1);
    const auto binding = registry.forProfile(opened[0].first);
    QVERIFY(binding);
    QCOMPARE(binding->document.backendUrl, QUrl(second("BACKEND_URL")));
    QCOMPARE(binding->document.publishableKey, second("PUBLISHABLE_KEY"));

    // The profile's window: a client of the second server only, which joins through the link.
    Account kari(binding->document.backendUrl, binding->document.publishableKey);
    provide(kari.state.get());
    provide(&kari.router);
    provide(&kari.messenger);
    const RouteEntry screen =
        resolveLocation(*initialLocationFor(*opened[0].second, u"pictally"_qs)).constLast();
    QCOMPARE(screen.screenName(), "JoinPage");
    QSignalSpy messages(&kari.messenger, &Messenger::messageRequested);
    JoinController join;
    join.setCode(screen.params.value("code").toString());
    join.setMemberId(screen.params.value("m").toString());
    wait(join.lookup());
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), u"Du er med! Koble til e-post så mister du ikke plassen din."_qs);
    QCOMPARE(opened[0].second->toString(), u"pictally://join/"_qs + code + u"?m="_qs + karisSlot);
    QCOMPARE(kari.state->myMemberIdIn(group.id), std::optional(karisSlot));
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
    // Its session exists on the second server only.
    QVERIFY(knowsUser(second("BACKEND_URL"), second("PUBLISHABLE_KEY"), *kari.client));
    QVERIFY(!knowsUser(first("BACKEND_URL"), first("PUBLISHABLE_KEY"), *kari.client));

    // A second link of that server goes straight to the same profile.
    const QString again = appLinkOnPage(QUrl(second("BACKEND_URL") + u"/web/join/"_qs + code));
    wait(links.open(again));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[1].first, binding->profile);

    // The default profile still has its own server's group, and nothing of the other's.
    wait(home.state->refresh());
    QCOMPARE(home.state->data().groups.size(), 1);
    QCOMPARE(home.state->data().groups.first().id, homeGroup.id);
}

QTEST_GUILESS_MAIN(ServersBackendTest)
#include "servers_backend_test.moc"
