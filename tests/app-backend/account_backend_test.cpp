#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "main/providers.h"
#include "ui/account/account_controller.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>

using apptest::Device;
using testsupport::wait;

// The account screen over the real store and a local backend, as three devices of one
// person: the first links an address and opens the confirmation link from the mailbox, the
// second signs in with the mailed code and the third with the mailed link, both find the
// same group, and the second deletes the account.
class AccountBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkedOnOneDeviceSignedInByCodeAndLinkOnOthersThenDeleted();
};

namespace {

// One device of the app: client with its own session store, gateway, store and the
// remembered name.
struct App {
    Device device;
    SupabaseRepository repository{*device.client};
    AppState state{repository};
    QTemporaryDir dir;
    QSettings preferences{dir.filePath("prefs.ini"), QSettings::IniFormat};
    ProfileController profile{&preferences};

    App()
    {
        wait(device.client->start());
        wait(state.load());
        if (!state.loaded()) {
            throw std::runtime_error("the first load failed");
        }
    }

    // The screen as this device's view would make it, on top of the home screen.
    std::unique_ptr<AccountController> openAccount(Router& router, bool startWithCode)
    {
        provide(&state);
        provide(&profile);
        provide(&router);
        router.go("/");
        router.push(startWithCode ? "/konto?kode=1" : "/konto");
        auto account = std::make_unique<AccountController>();
        account->setStartWithCode(startWithCode);
        account->componentComplete();
        return account;
    }
};

QUrl backendUrl(const QString& path)
{
    return QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL") + path);
}

// A GET that does not follow redirects, with the secret key when asked: status, body and
// where it redirects to.
QCoro::Task<std::tuple<int, QByteArray, QByteArray>> get(QUrl url, bool withSecretKey = false)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (withSecretKey) {
        const QByteArray secret = apptest::fixtureSetting("PICTALLY_TEST_SECRET_KEY").toUtf8();
        request.setRawHeader("apikey", secret);
        request.setRawHeader("Authorization", "Bearer " + secret);
    }
    std::unique_ptr<QNetworkReply> reply(co_await network.get(request));
    co_return std::tuple(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                         reply->rawHeader("Location"));
}

// The newest mail to `to` in the local mailbox that is not `skip` (the earlier one).
QJsonObject newestMailTo(const QString& to, const QJsonObject& skip = {})
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto [status, body, location] = wait(get(backendUrl("/_dev/mail")));
        if (status != 200) {
            throw std::runtime_error("mailbox listing refused");
        }
        const QJsonArray mails = QJsonDocument::fromJson(body).array();
        for (qsizetype i = mails.size() - 1; i >= 0; --i) {
            const QJsonObject mail = mails[i].toObject();
            if (mail.value("to").toString() == to) {
                if (mail != skip) {
                    return mail;
                }
                break;
            }
        }
        QThread::msleep(50);
    }
    return {};
}

QStringList groupNames(const AppState& state)
{
    QStringList names;
    for (const auto& group : state.data().groups) {
        names.append(group.name);
    }
    return names;
}

} // namespace

void AccountBackendTest::linkedOnOneDeviceSignedInByCodeAndLinkOnOthersThenDeleted()
{
    Router router;
    Messenger messenger;
    provide(&messenger);
    QSignalSpy messages(&messenger, &Messenger::messageRequested);
    const QString email = u"kari-"_qs + QUuid::createUuid().toString(QUuid::Id128).left(8) + u"@example.com"_qs;

    // The first device: anonymous, with a group of its own, links the address.
    App laptop;
    const Group group = wait(laptop.state.createGroup("Hyttetur", "Kari", {{.name = "Ola", .email = std::nullopt}}));
    const QString userId = laptop.state.userId();
    auto laptopAccount = laptop.openAccount(router, false);
    QCOMPARE(laptopAccount->titleText(), "Kari");
    laptopAccount->setEmail(email);
    wait(laptopAccount->linkAddress());
    QCOMPARE(laptopAccount->mode(), AccountController::Mode::linkSent);
    QVERIFY(!laptopAccount->hasEmail());
    QVERIFY(messages.isEmpty());

    // The confirmation link leads back to the app with a code that only this device can
    // complete; the running app completes it and loads again, and the screen shows the address.
    const QJsonObject confirmation = newestMailTo(email);
    const auto [status, body, location] = wait(get(QUrl(confirmation.value("link").toString())));
    QVERIFY2(status >= 300 && status < 400, body.constData());
    const QUrl callback(QString::fromUtf8(location));
    QCOMPARE(callback.toString(QUrl::RemoveQuery), laptop.state.authCallbackUrl());
    QVERIFY(QUrlQuery(callback).hasQueryItem("code"));
    QSignalSpy changed(laptopAccount.get(), &AccountController::changed);
    QVERIFY(wait(laptop.device.client->handleLink(callback)));
    wait(laptop.state.load());
    QVERIFY(!changed.isEmpty());
    QCOMPARE(laptop.state.userId(), userId);
    QVERIFY(laptopAccount->hasEmail());
    QCOMPARE(laptopAccount->titleText(), "Kari");
    QCOMPARE(laptopAccount->emailLine(), email);
    QCOMPARE(groupNames(laptop.state), QStringList{"Hyttetur"});

    // The second device, anonymous at first, signs in with the six-digit code.
    App desktop;
    QVERIFY(desktop.state.userId() != userId);
    auto desktopAccount = desktop.openAccount(router, true);
    QCOMPARE(desktopAccount->mode(), AccountController::Mode::codeEmail);
    desktopAccount->setEmail(u" "_qs + email + u" "_qs);
    wait(desktopAccount->sendCode());
    QCOMPARE(desktopAccount->mode(), AccountController::Mode::codeEntry);
    const QJsonObject codeMail = newestMailTo(email, confirmation);
    const QString code = codeMail.value("code").toString();
    QVERIFY2(code.size() == 6, qPrintable(code));

    // A wrong code first, then the mailed one pasted with a space in it.
    desktopAccount->setCode(code == "000000" ? "111111" : "000000");
    wait(desktopAccount->signInWithCode());
    QCOMPARE(messages.takeLast().at(0).toString(), "Feil kode – prøv igjen");
    QCOMPARE(router.depth(), 2);
    desktopAccount->setCode(code.left(3) + u" "_qs + code.mid(3));
    wait(desktopAccount->signInWithCode());
    QCOMPARE(messages.takeLast().at(0).toString(), u"Innlogget som "_qs + email);
    QCOMPARE(router.depth(), 1);
    QCOMPARE(desktop.state.userId(), userId);
    QCOMPARE(desktop.state.currentEmail(), std::optional(email));
    QCOMPARE(groupNames(desktop.state), QStringList{"Hyttetur"});
    QCOMPARE(desktop.state.myMemberIdIn(group.id), std::optional(group.members[0].id));

    // A third device takes the link in the sign-in mail instead of the code: once the
    // running app completes it and loads, it is the same user with the same group.
    App tablet;
    auto tabletAccount = tablet.openAccount(router, true);
    tabletAccount->setEmail(email);
    wait(tabletAccount->sendCode());
    const QJsonObject signInMail = newestMailTo(email, codeMail);
    const auto [signInStatus, signInBody, signInLocation] = wait(get(QUrl(signInMail.value("link").toString())));
    QVERIFY2(signInStatus >= 300 && signInStatus < 400, signInBody.constData());
    QVERIFY(wait(tablet.device.client->handleLink(QUrl(QString::fromUtf8(signInLocation)))));
    wait(tablet.state.load());
    QCOMPARE(tablet.state.userId(), userId);
    QVERIFY(tabletAccount->hasEmail());
    QCOMPARE(tabletAccount->titleText(), "Kari");
    QCOMPARE(groupNames(tablet.state), QStringList{"Hyttetur"});

    // Deleting the account from the second device: a fresh anonymous identity, and the
    // group is gone.
    desktopAccount = desktop.openAccount(router, false);
    QVERIFY(desktopAccount->hasEmail());
    wait(desktopAccount->deleteAndGoHome());
    QCOMPARE(messages.takeLast().at(0).toString(), "Kontoen er slettet");
    QCOMPARE(router.depth(), 1);
    QVERIFY(desktop.state.userId() != userId);
    QVERIFY(!desktop.state.currentEmail());
    QVERIFY(desktop.state.data().groups.isEmpty());
    const auto [groupsStatus, groupsBody, unused] =
        wait(get(backendUrl("/rest/v1/groups?select=id&id=eq." + group.id), true));
    QCOMPARE(groupsStatus, 200);
    QCOMPARE(QJsonDocument::fromJson(groupsBody).array().size(), 0);

    provide<AppState>(nullptr);
    provide<ProfileController>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

QTEST_GUILESS_MAIN(AccountBackendTest)
#include "account_backend_test.moc"
