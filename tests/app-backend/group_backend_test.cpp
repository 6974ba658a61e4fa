#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "main/providers.h"
#include "ui/group/group_controller.h"
#include "ui/group/member_sheet.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>

using apptest::Device;
using testsupport::wait;

// The group screen over the real store and a local backend: the owner adds a participant
// with an e-mail address on the members tab, opens that slot's sheet and sends the
// invitation, which lands in the local mailbox for the slot the sheet's link names.
class GroupBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addedParticipantIsInvitedFromTheMemberSheet();
};

namespace {

QCoro::Task<QByteArray> mailboxListing()
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    const QNetworkRequest request(QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL") + "/_dev/mail"));
    std::unique_ptr<QNetworkReply> reply(co_await network.get(request));
    co_return reply->readAll();
}

// The newest invitation mail in the local mailbox to `to`, waiting a little for it.
QJsonObject invitationMailTo(const QString& to)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QJsonArray mails = QJsonDocument::fromJson(wait(mailboxListing())).array();
        for (qsizetype i = mails.size() - 1; i >= 0; --i) {
            const QJsonObject mail = mails[i].toObject();
            if (mail.value("to").toString() == to && mail.value("type").toString() == "invite") {
                return mail;
            }
        }
        QThread::msleep(50);
    }
    return {};
}

} // namespace

void GroupBackendTest::addedParticipantIsInvitedFromTheMemberSheet()
{
    Device device;
    wait(device.client->start());
    SupabaseRepository repository(*device.client);
    AppState state(repository);
    wait(state.load());
    QVERIFY(state.loaded());
    Router router;
    Messenger messenger;
    QSignalSpy messages(&messenger, &Messenger::messageRequested);
    provide(&state);
    provide(&router);
    provide(&messenger);

    const Group created = wait(state.createGroup("Hyttetur", "Kari", {}));
    GroupController screen;
    screen.classBegin();
    screen.setGroupId(created.id);
    screen.componentComplete();
    QVERIFY(screen.member());

    // Add "Ola" with an address, as the add-member dialog yields it.
    const QString email = "ola-" + QUuid::createUuid().toString(QUuid::Id128).left(8) + "@example.com";
    const auto input = newMemberInput(" Ola ", " " + email + " ");
    QVERIFY(input);
    wait(screen.addMember(input->name, input->email));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), "Ola lagt til");
    const QVariantMap row = screen.members().last().toMap();
    QCOMPARE(row["name"].toString(), "Ola");
    QCOMPARE(row["status"].toString(), email);
    const QString memberId = row["id"].toString();

    // The slot's sheet: its personal link carries the group's invite code and the slot.
    const QString webBase = apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL") + "/web";
    MemberSheetController sheet;
    sheet.classBegin();
    sheet.setWebAppBaseUrl(webBase);
    sheet.setGroupId(created.id);
    sheet.setMemberId(memberId);
    sheet.componentComplete();
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.link().isEmpty(), 10000);
    const QUrl link(sheet.link());
    QCOMPARE(link.toString(QUrl::RemoveQuery), webBase + "/join/" + wait(state.inviteCodeFor(created.id)));
    QCOMPARE(QUrlQuery(link).queryItemValue("m"), memberId);
    QCOMPARE(sheet.emailButtonText(), "Inviter på e-post");

    // The slot has an address: the invitation goes without asking.
    QSignalSpy prompts(&sheet, &MemberSheetController::emailPromptRequested);
    sheet.sendEmail();
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.sending(), 10000);
    QCOMPARE(prompts.size(), 0);
    QCOMPARE(messages.last()[0].toString(), "Invitasjon sendt");
    QCOMPARE(sheet.emailButtonText(), "Send e-post på nytt");
    QCOMPARE(screen.members().last().toMap()["status"].toString(), "Invitert");

    // The mail's invitation is for the slot the sheet's link names, in the group its code opens.
    const QJsonObject mail = invitationMailTo(email);
    QVERIFY2(!mail.isEmpty(), "no invitation mail");
    const QUrl invitation(mail.value("link").toString());
    QVERIFY2(invitation.path().contains("/invitasjon/"), qPrintable(invitation.toString()));
    QVERIFY(mail.value("text").toString().contains(invitation.toString(QUrl::FullyEncoded)));
    const auto preview = wait(state.previewForInviteToken(invitation.path().section('/', -1)));
    QVERIFY(preview);
    QCOMPARE(preview->targetMemberId, QUrlQuery(link).queryItemValue("m"));
    QCOMPARE(preview->group.id, created.id);
    const auto byCode = wait(state.previewForInviteCode(link.path().section('/', -1)));
    QVERIFY(byCode);
    QCOMPARE(byCode->id, created.id);

    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

QTEST_MAIN(GroupBackendTest)
#include "group_backend_test.moc"
