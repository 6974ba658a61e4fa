#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "main/providers.h"
#include "services/desktop/desktop_links.h"
#include "ui/join/invite_controller.h"
#include "ui/join/join_controller.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using apptest::Device;
using testsupport::wait;

// From a link to membership against a local backend: the owner invites, a second device
// follows the link page's app link through the screen's controller and ends in the group.
class JoinBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mailedInvitationClaimsItsSlot();
    void joinLinkWithASlotClaimsIt();
};

namespace {

// One person on one device, with the screens' long-lived objects.
struct User {
    Device device;
    SupabaseRepository repository{*device.client};
    AppState state{repository};
    Router router;
    Messenger messenger;

    User()
    {
        wait(device.client->start());
        wait(state.load());
        if (!state.loaded()) {
            throw std::runtime_error("the first load failed");
        }
    }

    // The screens of this device from now on.
    void provideAll()
    {
        provide(&state);
        provide(&router);
        provide(&messenger);
    }
};

QUrl backendUrl(const QString& path)
{
    return QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL") + path);
}

QCoro::Task<std::pair<int, QByteArray>> get(QUrl url)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(co_await network.get(QNetworkRequest(url)));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    co_return std::pair<int, QByteArray>(status, reply->readAll());
}

// The newest mail to `to` in the local mailbox.
QJsonObject mailTo(const QString& to)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto [status, body] = wait(get(backendUrl("/_dev/mail")));
        if (status != 200) {
            throw std::runtime_error("mailbox listing refused");
        }
        const QJsonArray mails = QJsonDocument::fromJson(body).array();
        for (qsizetype i = mails.size() - 1; i >= 0; --i) {
            if (mails[i].toObject().value("to").toString() == to) {
                return mails[i].toObject();
            }
        }
        QTest::qWait(20);
    }
    return {};
}

// The app link that a link page's "Åpne i Pictally" button opens.
QUrl appLinkOnPage(const QUrl& page)
{
    const auto [status, body] = wait(get(page));
    if (status != 200) {
        throw std::runtime_error("link page refused");
    }
    const auto match = QRegularExpression(R"re(href="(pictally://[^"]+)")re").match(QString::fromUtf8(body));
    return match.hasMatch() ? QUrl(match.captured(1).replace("&amp;", "&")) : QUrl();
}

// The screen the app opens for an app link, as the route gives it.
RouteEntry screenFor(const QUrl& appLink)
{
    const auto location = initialLocationFor(appLink, "pictally");
    if (!location) {
        throw std::runtime_error("not a join or invitation link");
    }
    return resolveLocation(*location).constLast();
}

QStringList locations(const Router& router)
{
    QStringList list;
    for (const auto& entry : router.stack()) {
        list.append(entry.location);
    }
    return list;
}

QString unique(const char* prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

void provideNothing()
{
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

} // namespace

void JoinBackendTest::mailedInvitationClaimsItsSlot()
{
    User owner;
    const QString email = unique("per-") + "@example.com";
    const Group group = wait(owner.state.createGroup("Hytta", "Kari", {{.name = "Per", .email = email}}));
    const QString perSlot = group.members[1].id;
    QCOMPARE(wait(owner.state.sendInvite(perSlot)), InviteSendResult::sent);

    const QJsonObject mail = mailTo(email);
    QVERIFY(!mail.isEmpty());
    const QUrl appLink = appLinkOnPage(QUrl(mail.value("link").toString()));
    const RouteEntry screen = screenFor(appLink);
    QCOMPARE(screen.screenName(), "InvitePage");

    User per;
    per.provideAll();
    InviteController invite;
    invite.setToken(screen.params.value("token").toString());
    invite.setTokenHash(screen.params.value("otp").toString());
    wait(invite.lookup());
    // The link's sign-in made this device the invited address's account.
    QCOMPARE(per.state.currentEmail(), std::optional(email));
    QVERIFY(invite.found());
    QCOMPARE(invite.groupName(), "Hytta");
    QCOMPARE(invite.targetName(), "Per");
    QVERIFY(invite.targetFree());

    QSignalSpy withAction(&per.messenger, &Messenger::actionMessageRequested);
    wait(invite.claim());
    QCOMPARE(locations(per.router), (QStringList{"/", "/g/" + group.id}));
    QCOMPARE(per.state.myMemberIdIn(group.id), std::optional(perSlot));
    // An account with an address is not asked to link one.
    QCOMPARE(withAction.count(), 0);

    // Seen from the owner's side too.
    wait(owner.state.refresh());
    QCOMPARE(owner.state.groupById(group.id).memberById(perSlot)->claimedByUserId, std::optional(per.state.userId()));
    provideNothing();
}

void JoinBackendTest::joinLinkWithASlotClaimsIt()
{
    User owner;
    const Group group = wait(owner.state.createGroup("Fest", "Kari", {{.name = "Ola"}, {.name = "Liv"}}));
    const QString livSlot = group.members[2].id;
    const QString code = wait(owner.state.inviteCodeFor(group.id));
    const QUrl appLink = appLinkOnPage(backendUrl("/web/join/" + code + "?m=" + livSlot));
    const RouteEntry screen = screenFor(appLink);
    QCOMPARE(screen.screenName(), "JoinPage");

    User liv;
    liv.provideAll();
    QSignalSpy messages(&liv.messenger, &Messenger::messageRequested);
    JoinController join;
    join.setCode(screen.params.value("code").toString());
    join.setMemberId(screen.params.value("m").toString());
    wait(join.lookup());
    QCOMPARE(locations(liv.router), (QStringList{"/", "/g/" + group.id}));
    QCOMPARE(liv.state.myMemberIdIn(group.id), std::optional(livSlot));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages[0][0].toString(), u"Du er med! Koble til e-post så mister du ikke plassen din."_qs);

    // The same link on a third device: Liv's slot is taken, so the list is shown.
    User ola;
    ola.provideAll();
    JoinController late;
    late.setCode(code);
    late.setMemberId(livSlot);
    wait(late.lookup());
    QVERIFY(late.found());
    QVERIFY(!late.loading());
    QCOMPARE(locations(ola.router), QStringList{"/"});
    const QVariantList rows = late.memberSlots();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2].toMap().value("claimed").toBool(), true);
    QCOMPARE(rows[1].toMap().value("claimed").toBool(), false);
    provideNothing();
}

QTEST_GUILESS_MAIN(JoinBackendTest)
#include "join_backend_test.moc"
