#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "config.h"
#include "main/providers.h"
#include "ui/account/account_controller.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using testsupport::wait;

// The account screen's rules on a fake store: who the user is shown as, the fields at start,
// the four forms and their flows, the code field, sign-out and deletion, and what a screen
// that was closed meanwhile still does.
class AccountControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void identityLines_data();
    void identityLines();
    void linesFollowTheStore();
    void placeCreditNamesTheServiceInUse_data();
    void placeCreditNamesTheServiceInUse();
    void startFillsTheFieldsAndPicksTheForm_data();
    void startFillsTheFieldsAndPicksTheForm();
    void emptyAddressLinksNothingButAsksForTheCodeAddress();
    void linkingStoresTheNameAndShowsTheSentForm();
    void linkingWithoutANameStoresNoName();
    void refusedLinksKeepTheFormAndSayWhy_data();
    void refusedLinksKeepTheFormAndSayWhy();
    void failedNameStopsTheLinkWithAMessage();
    void codeFieldKeepsSixDigits_data();
    void codeFieldKeepsSixDigits();
    void codeSignInFromAddressToSignedIn();
    void wrongCodeKeepsTheFieldForAnotherTry();
    void failuresOfCodeSteps_data();
    void failuresOfCodeSteps();
    void modeSwitchesOnlyFromTheirFormAndNotWhileBusy();
    void logOutQuestionAndSignOut();
    void failedSignOutIsReported();
    void deletionGoesHomeOrSaysItFailed_data();
    void deletionGoesHomeOrSaysItFailed();
    void closedScreenShowsNoMessage();

private:
    // A controller as the view makes it: route values set, then completed.
    std::unique_ptr<AccountController> open(const QString& initialEmail = {}, bool startWithCode = false);
    [[nodiscard]] QStringList messages() const;
    void load();

    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Messenger> m_messenger;
    std::unique_ptr<QSignalSpy> m_messages;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_preferences;
    std::unique_ptr<ProfileController> m_profile;
};

using Mode = AccountController::Mode;

void AccountControllerTest::init()
{
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_state = std::make_unique<AppState>(m_repository);
    m_router = std::make_unique<Router>();
    m_messenger = std::make_unique<Messenger>();
    m_messages = std::make_unique<QSignalSpy>(m_messenger.get(), &Messenger::messageRequested);
    m_dir = std::make_unique<QTemporaryDir>();
    m_preferences = std::make_unique<QSettings>(m_dir->filePath("prefs.ini"), QSettings::IniFormat);
    m_profile = std::make_unique<ProfileController>(m_preferences.get());
    provide(m_state.get());
    provide(m_router.get());
    provide(m_messenger.get());
    provide(m_profile.get());
}

void AccountControllerTest::cleanup()
{
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
    provide<ProfileController>(nullptr);
}

void AccountControllerTest::load()
{
    QCoro::waitFor(m_state->load());
    QVERIFY(m_state->loaded());
}

std::unique_ptr<AccountController> AccountControllerTest::open(const QString& initialEmail, bool startWithCode)
{
    auto account = std::make_unique<AccountController>();
    account->classBegin();
    account->setInitialEmail(initialEmail);
    account->setStartWithCode(startWithCode);
    account->componentComplete();
    return account;
}

QStringList AccountControllerTest::messages() const
{
    QStringList texts;
    for (const auto& arguments : *m_messages) {
        texts.append(arguments.at(0).toString());
    }
    return texts;
}

void AccountControllerTest::identityLines_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QString>("claimedName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("emailLine");

    QTest::addRow("anonymous without a name") << "" << "" << "" << "" << "Anonym bruker" << "";
    QTest::addRow("anonymous, remembered name") << "" << "Kari" << "" << "" << "Kari" << "";
    QTest::addRow("anonymous, claimed slot only") << "" << "" << "Ola" << "" << "Ola" << "";
    QTest::addRow("account name before remembered") << "Kari N" << "Kari" << "Ola" << "" << "Kari N" << "";
    QTest::addRow("linked with a name") << "Kari" << "" << "" << "kari@example.com" << "Kari"
                                        << "kari@example.com";
    QTest::addRow("linked without any name") << "" << "" << "" << "kari@example.com" << "kari@example.com" << "";
}

void AccountControllerTest::identityLines()
{
    QFETCH(QString, displayName);
    QFETCH(QString, remembered);
    QFETCH(QString, claimedName);
    QFETCH(QString, email);
    QFETCH(QString, title);
    QFETCH(QString, emailLine);

    if (!displayName.isEmpty()) {
        m_repository.name = displayName;
    }
    if (!email.isEmpty()) {
        m_repository.email = email;
    }
    if (!remembered.isEmpty()) {
        m_profile->remember(remembered);
    }
    if (!claimedName.isEmpty()) {
        m_repository.snapshot.groups = {Group{.id = "g", .name = "Tur", .ownerId = "u2",
                                              .members = {Member{.id = "m", .name = claimedName,
                                                                 .claimedByUserId = "me"}}}};
    }
    load();
    const auto account = open();

    QCOMPARE(account->titleText(), title);
    QCOMPARE(account->emailLine(), emailLine);
    QCOMPARE(account->hasEmail(), !email.isEmpty());
    QCOMPARE(account->explanation(),
             email.isEmpty()
                 ? u"Identiteten din er bundet til denne enheten. Koble til e-post så mister du ikke gruppene dine."_qs
                 : u"Kontoen din er koblet til e-post og kan brukes på flere enheter."_qs);
    // The name field starts with the same name the title shows.
    QCOMPARE(account->name(), title == "Anonym bruker" || title == email ? QString() : title);
}

void AccountControllerTest::placeCreditNamesTheServiceInUse_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("credit");
    const QString osm = u"Stedsnavn: © OpenStreetMap-bidragsytere (ODbL)"_qs;
    const QString geonames = u"Stedsnavn: GeoNames (CC BY 4.0)"_qs;
    QTest::addRow("public search service") << "nominatim.openstreetmap.org" << osm;
    QTest::addRow("public service with a port") << "Nominatim.OpenStreetMap.org:443" << osm;
    QTest::addRow("the backend's gazetteer") << "127.0.0.1:54321" << geonames;
    QTest::addRow("look-alike host") << "openstreetmap.org.example.com" << geonames;
}

void AccountControllerTest::placeCreditNamesTheServiceInUse()
{
    QFETCH(QString, host);
    QFETCH(QString, credit);
    QCOMPARE(AccountController::placeCreditFor(host), credit);
}

void AccountControllerTest::linesFollowTheStore()
{
    load();
    const auto account = open();
    QSignalSpy changed(account.get(), &AccountController::changed);
    QVERIFY(!account->hasEmail());

    // The mailed link was opened and the store reloaded: the form goes, the address shows.
    m_repository.email = "kari@example.com";
    m_repository.name = "Kari";
    load();
    QVERIFY(!changed.isEmpty());
    QVERIFY(account->hasEmail());
    QCOMPARE(account->titleText(), "Kari");
    QCOMPARE(account->emailLine(), "kari@example.com");

    changed.clear();
    m_profile->remember("Karianne");
    QCOMPARE(changed.size(), 1);
}

void AccountControllerTest::startFillsTheFieldsAndPicksTheForm_data()
{
    QTest::addColumn<QString>("invited");
    QTest::addColumn<bool>("startWithCode");
    QTest::addColumn<Mode>("mode");

    QTest::addRow("plain") << "" << false << Mode::overview;
    QTest::addRow("from an invitation") << " ola@example.com " << false << Mode::overview;
    QTest::addRow("code sign-in") << "" << true << Mode::codeEmail;
}

void AccountControllerTest::startFillsTheFieldsAndPicksTheForm()
{
    QFETCH(QString, invited);
    QFETCH(bool, startWithCode);
    QFETCH(Mode, mode);
    load();
    const auto account = open(invited, startWithCode);

    QCOMPARE(account->mode(), mode);
    QCOMPARE(account->email(), invited);
    QVERIFY(!account->busy());
    QVERIFY(account->code().isEmpty());
    QCOMPARE(account->versionText(), u"v%1 (%2)"_qs.arg(config::version).arg(config::buildNumber));
    // The sent-link and sent-code forms name the address as it is in the field, trimmed.
    QCOMPARE(account->linkSentText(), "Sjekk innboksen til " + invited.trimmed()
                                          + " og trykk på bekreftelseslenken. Kontoen beholder alt du har gjort.");
    QCOMPARE(account->codeSentText(),
             "Vi har sendt en innloggingse-post til " + invited.trimmed()
                 + ". Trykk lenken på denne enheten – eller skriv inn den 6-sifrede koden fra e-posten:");
}

void AccountControllerTest::emptyAddressLinksNothingButAsksForTheCodeAddress()
{
    load();
    const auto account = open();
    account->setName("Kari");
    account->setEmail("   ");

    wait(account->linkAddress());
    QVERIFY(m_repository.calls.isEmpty());
    QVERIFY(messages().isEmpty());
    QVERIFY(!m_profile->firstName());
    QCOMPARE(account->mode(), Mode::overview);

    account->showCodeSignIn();
    wait(account->sendCode());
    QVERIFY(m_repository.calls.isEmpty());
    QCOMPARE(messages(), QStringList{"Skriv inn e-postadressen din"});
    QCOMPARE(account->mode(), Mode::codeEmail);
    QVERIFY(!account->busy());
}

void AccountControllerTest::linkingStoresTheNameAndShowsTheSentForm()
{
    load();
    const auto account = open();
    account->setName(" Kari ");
    account->setEmail(" kari@example.com ");
    QSignalSpy changed(account.get(), &AccountController::changed);

    auto task = account->linkAddress();
    QVERIFY(account->busy());
    wait(std::move(task));

    QCOMPARE(m_repository.calls, (QStringList{"setDisplayName", "linkEmail"}));
    QCOMPARE(m_repository.redirects, QStringList{AppState::authCallbackUrlFor({})});
    QCOMPARE(m_repository.name, std::optional<QString>("Kari"));
    QCOMPARE(m_profile->firstName(), std::optional<QString>("Kari"));
    QCOMPARE(account->mode(), Mode::linkSent);
    QVERIFY(!account->busy());
    QVERIFY(messages().isEmpty());
    // The address stays unconfirmed until the link is opened: the form is still shown.
    QVERIFY(!account->hasEmail());
}

void AccountControllerTest::linkingWithoutANameStoresNoName()
{
    load();
    const auto account = open();
    account->setEmail("kari@example.com");
    wait(account->linkAddress());
    QCOMPARE(m_repository.count("linkEmail"), 1);
    QVERIFY(!m_repository.name);
    QVERIFY(!m_profile->firstName());
    QCOMPARE(account->mode(), Mode::linkSent);
}

void AccountControllerTest::refusedLinksKeepTheFormAndSayWhy_data()
{
    QTest::addColumn<EmailAuthResult>("answer");
    QTest::addColumn<QString>("message");

    QTest::addRow("address taken") << EmailAuthResult::emailTaken
                                   << "E-posten er alt i bruk – logg inn med kode i stedet («Har du konto fra før?»)";
    QTest::addRow("other refusal") << EmailAuthResult::error << "Noe gikk galt – sjekk adressen og prøv igjen";
}

void AccountControllerTest::refusedLinksKeepTheFormAndSayWhy()
{
    QFETCH(EmailAuthResult, answer);
    QFETCH(QString, message);
    m_repository.linkAnswer = answer;
    load();
    const auto account = open();
    account->setEmail("kari@example.com");
    wait(account->linkAddress());
    QCOMPARE(messages(), QStringList{message});
    QCOMPARE(account->mode(), Mode::overview);
    QCOMPARE(account->email(), "kari@example.com");
    QVERIFY(!account->busy());
}

void AccountControllerTest::failedNameStopsTheLinkWithAMessage()
{
    m_repository.failing = {"setDisplayName"};
    load();
    const auto account = open();
    account->setName("Kari");
    account->setEmail("kari@example.com");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(account->linkAddress()));
    QCOMPARE(m_repository.count("linkEmail"), 0);
    QCOMPARE(messages(), QStringList{"Kunne ikke lagre navnet – prøv igjen"});
    QCOMPARE(account->mode(), Mode::overview);
    QVERIFY(!account->busy());
}

void AccountControllerTest::codeFieldKeepsSixDigits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    QTest::addRow("typed") << "123456" << "123456";
    QTest::addRow("pasted with a space") << "123 456" << "123456";
    QTest::addRow("pasted with a line break") << " 123456\n" << "123456";
    QTest::addRow("pasted from a sentence") << "Koden: 123-456." << "123456";
    QTest::addRow("too long") << "1234567" << "123456";
    QTest::addRow("letters") << "12ab" << "12";
    QTest::addRow("other digits") << "١٢٣" << "";
}

void AccountControllerTest::codeFieldKeepsSixDigits()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    load();
    const auto account = open();
    account->setCode(typed);
    QCOMPARE(account->code(), kept);
}

void AccountControllerTest::codeSignInFromAddressToSignedIn()
{
    m_repository.verifiedUser = "kari-account";
    load();
    m_router->push("/konto?kode=1");
    const auto account = open({}, true);
    account->setEmail(" kari@example.com ");

    wait(account->sendCode());
    QCOMPARE(m_repository.calls, QStringList{"requestEmailOtp"});
    QCOMPARE(account->mode(), Mode::codeEntry);
    QVERIFY(!account->busy());

    account->setCode("123 456");
    auto task = account->signInWithCode();
    QVERIFY(account->busy());
    wait(std::move(task));
    // A different user: the store switched to it and read its snapshot again.
    QCOMPARE(m_state->userId(), "kari-account");
    QCOMPARE(m_repository.loadAllCalls, 2);
    QCOMPARE(messages(), QStringList{"Innlogget som kari@example.com"});
    QCOMPARE(m_router->depth(), 1);
    QVERIFY(!account->busy());
}

void AccountControllerTest::wrongCodeKeepsTheFieldForAnotherTry()
{
    m_repository.verifiedUser = std::nullopt;
    load();
    m_router->push("/konto");
    const auto account = open("kari@example.com", true);
    wait(account->sendCode());
    account->setCode("999999");
    wait(account->signInWithCode());
    QCOMPARE(messages(), QStringList{"Feil kode – prøv igjen"});
    QCOMPARE(account->code(), "999999");
    QCOMPARE(account->mode(), Mode::codeEntry);
    QCOMPARE(m_router->depth(), 2);
    QVERIFY(!account->busy());
}

void AccountControllerTest::failuresOfCodeSteps_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("message");

    // The backend refusing to send more codes, and the network failing at the check.
    QTest::addRow("sending the code") << "requestEmailOtp" << Mode::codeEmail
                                      << "Kunne ikke sende koden – vent litt og prøv igjen";
    QTest::addRow("checking the code") << "verifyEmailOtp" << Mode::codeEntry << "Noe gikk galt – prøv igjen";
}

void AccountControllerTest::failuresOfCodeSteps()
{
    QFETCH(QString, failing);
    QFETCH(Mode, mode);
    QFETCH(QString, message);
    load();
    const auto account = open("kari@example.com", true);
    m_repository.failing = {failing};
    if (failing == "verifyEmailOtp") {
        wait(account->sendCode());
        account->setCode("123456");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(account->signInWithCode()));
    } else {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(account->sendCode()));
    }
    QCOMPARE(messages(), QStringList{message});
    QCOMPARE(account->mode(), mode);
    // Not stuck: the user can try again.
    QVERIFY(!account->busy());
}

void AccountControllerTest::modeSwitchesOnlyFromTheirFormAndNotWhileBusy()
{
    load();
    const auto account = open();
    account->showOverview();
    QCOMPARE(account->mode(), Mode::overview);
    account->showCodeSignIn();
    QCOMPARE(account->mode(), Mode::codeEmail);
    account->showOverview();
    QCOMPARE(account->mode(), Mode::overview);

    account->setEmail("kari@example.com");
    auto task = account->linkAddress();
    account->showCodeSignIn();
    QCOMPARE(account->mode(), Mode::overview);
    // A second press while the first link runs does not link again.
    wait(account->linkAddress());
    wait(std::move(task));
    QCOMPARE(m_repository.count("linkEmail"), 1);
    QCOMPARE(account->mode(), Mode::linkSent);
    // The sent form has no way back.
    account->showOverview();
    account->showCodeSignIn();
    QCOMPARE(account->mode(), Mode::linkSent);
}

void AccountControllerTest::logOutQuestionAndSignOut()
{
    load();
    m_router->push("/konto");
    const auto account = open();
    QCOMPARE(account->logOutQuestion(),
             "Denne kontoen er ikke koblet til e-post. Logger du ut nå, mister du tilgangen til gruppene dine. "
             "Koble til e-post først om du vil kunne komme tilbake.");
    m_repository.email = "kari@example.com";
    QCOMPARE(account->logOutQuestion(), "Du kan logge inn igjen med e-posten din når som helst.");

    const QString before = m_state->userId();
    auto task = account->signOutAndGoHome();
    QVERIFY(account->signingOut());
    QVERIFY(!account->busy());
    wait(std::move(task));
    QCOMPARE(m_repository.calls, QStringList{"signOut"});
    QVERIFY(m_state->userId() != before);
    QCOMPARE(m_router->depth(), 1);
    QCOMPARE(m_router->stack().last().location, "/");
    QVERIFY(!account->signingOut());
    QVERIFY(messages().isEmpty());
}

void AccountControllerTest::failedSignOutIsReported()
{
    m_repository.failing = {"signOut"};
    load();
    m_router->push("/konto");
    const auto account = open();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, wait(account->signOutAndGoHome()));
    QCOMPARE(messages(), QStringList{"Kunne ikke logge ut – prøv igjen"});
    QCOMPARE(m_state->userId(), "me");
    QCOMPARE(m_router->depth(), 2);
    QVERIFY(!account->signingOut());
}

void AccountControllerTest::deletionGoesHomeOrSaysItFailed_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("depth");

    QTest::addRow("deleted") << true << "Kontoen er slettet" << 1;
    QTest::addRow("refused") << false << "Kunne ikke slette kontoen – prøv igjen" << 2;
}

void AccountControllerTest::deletionGoesHomeOrSaysItFailed()
{
    QFETCH(bool, deleted);
    QFETCH(QString, message);
    QFETCH(int, depth);
    m_repository.deleteAccountAnswer = deleted;
    load();
    m_router->push("/konto");
    const auto account = open();

    auto task = account->deleteAndGoHome();
    QVERIFY(account->busy());
    wait(std::move(task));
    QVERIFY(!account->busy());
    QCOMPARE(messages(), QStringList{message});
    QCOMPARE(m_router->depth(), depth);
    QCOMPARE(m_state->userId() == "me", !deleted);
}

void AccountControllerTest::closedScreenShowsNoMessage()
{
    m_repository.linkAnswer = EmailAuthResult::error;
    m_repository.deleteAccountAnswer = false;
    load();
    m_router->push("/konto");

    auto account = open();
    account->setEmail("kari@example.com");
    auto link = account->linkAddress();
    account.reset();
    wait(std::move(link));

    account = open("kari@example.com", true);
    auto code = account->sendCode();
    account.reset();
    wait(std::move(code));

    account = open();
    auto deletion = account->deleteAndGoHome();
    account.reset();
    wait(std::move(deletion));

    QCOMPARE(m_repository.calls, (QStringList{"setDisplayName", "linkEmail", "requestEmailOtp", "deleteAccount"}));
    QVERIFY(messages().isEmpty());
    QCOMPARE(m_router->depth(), 2);
}

QTEST_GUILESS_MAIN(AccountControllerTest)
#include "account_controller_test.moc"
