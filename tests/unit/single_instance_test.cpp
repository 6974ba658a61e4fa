#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "main/messenger.h"
#include "main/start_options.h"
#include "router/router.h"
#include "services/desktop/link_handler.h"
#include "state/app_state.h"
#include "services/desktop/single_instance.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// One running app per user and profile: the start options that choose the profile, the
// instance's names, the message a later start sends, the hand-over itself, and what the
// running app does with the links it is handed.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startOptions_data();
    void startOptions();
    void versionOptionIsNoLink();
    void profilesKeepApartWhatTheyStore();
    void instanceKeyDiffersByUserAndProfile();
    void handOverMessageIsReadStrictly_data();
    void handOverMessageIsReadStrictly();
    void laterStartHandsItsLinksToTheRunningOne();
    void crashedRunDoesNotBlockTheStart();
    void handedLinksSignInOrOpenTheirScreen();
};

void SingleInstanceTest::startOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("rest");
    QTest::addColumn<bool>("accepted");
    const QString link = "pictally://join/K0DE";
    QTest::addRow("nothing") << QStringList{link} << "" << "" << QStringList{link} << true;
    QTest::addRow("option") << QStringList{"--profile", "b", link} << "" << "b" << QStringList{link} << true;
    QTest::addRow("option with equals") << QStringList{link, "--profile=Kari_2"} << "" << "Kari_2" << QStringList{link}
                                        << true;
    QTest::addRow("environment") << QStringList{} << " b " << "b" << QStringList{} << true;
    QTest::addRow("option wins") << QStringList{"--profile", "a"} << "b" << "a" << QStringList{} << true;
    QTest::addRow("name missing") << QStringList{"--profile"} << "" << "" << QStringList{} << false;
    QTest::addRow("empty name") << QStringList{"--profile="} << "b" << "" << QStringList{} << false;
    QTest::addRow("path in name") << QStringList{"--profile", "../x"} << "" << "" << QStringList{} << false;
    QTest::addRow("bad environment") << QStringList{} << "a b" << "" << QStringList{} << false;
    QTest::addRow("too long") << QStringList{"--profile", QString(33, u'a')} << "" << "" << QStringList{} << false;
    // A sign-in link asked for in a profile names it: the system starts the program with the
    // link alone, and the link must reach that profile's instance and its stored verifier.
    const QString callback = "pictally://auth-callback?profile=b&code=c0de";
    QTest::addRow("profile of a link") << QStringList{callback} << "" << "b" << QStringList{callback} << true;
    QTest::addRow("link wins over environment") << QStringList{callback} << "a" << "b" << QStringList{callback}
                                                << true;
    QTest::addRow("option wins over link") << QStringList{"--profile", "a", callback} << "" << "a"
                                           << QStringList{callback} << true;
    const QString crafted = "pictally://auth-callback?profile=../x&code=c0de";
    QTest::addRow("malformed profile of a link is ignored") << QStringList{crafted} << "" << "" << QStringList{crafted}
                                                            << true;
    const QString foreign = "https://example.com/?profile=b";
    QTest::addRow("other scheme names no profile") << QStringList{foreign} << "" << "" << QStringList{foreign} << true;
}

void SingleInstanceTest::startOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(QString, profile);
    QFETCH(QStringList, rest);
    QFETCH(bool, accepted);
    const auto parsed = parseStartOptions(arguments, environment, "pictally");
    QCOMPARE(std::holds_alternative<StartOptions>(parsed), accepted);
    if (accepted) {
        QCOMPARE(std::get<StartOptions>(parsed).profile, profile);
        QCOMPARE(std::get<StartOptions>(parsed).arguments, rest);
    }
}

void SingleInstanceTest::versionOptionIsNoLink()
{
    const auto parsed = parseStartOptions({"--version", "--profile", "b"}, "");
    QVERIFY(std::holds_alternative<StartOptions>(parsed));
    QVERIFY(std::get<StartOptions>(parsed).showVersion);
    QCOMPARE(std::get<StartOptions>(parsed).arguments, QStringList{});
    const auto plain = parseStartOptions({"pictally://join/K0DE"}, "");
    QVERIFY(!std::get<StartOptions>(plain).showVersion);
}

void SingleInstanceTest::profilesKeepApartWhatTheyStore()
{
    const ProfileStorage standard = profileStorage("", "/data");
    QCOMPARE(standard.keychainService, "Pictally");
    QCOMPARE(standard.sessionFolder, "/data/session");
    QCOMPARE(standard.preferencesName, "pictally");
    const ProfileStorage b = profileStorage("b", "/data", "/cache");
    QCOMPARE(b.keychainService, "Pictally-b");
    QCOMPARE(b.sessionFolder, "/data/profiles/b/session");
    QCOMPARE(b.preferencesName, "pictally-b");
    // Gallery tiles are the profile's own too.
    QCOMPARE(b.thumbnailFolder, "/cache/profiles/b/thumbs");
    QCOMPARE(profileStorage("", "/data", "/cache").thumbnailFolder, "/cache/thumbs");
}

void SingleInstanceTest::instanceKeyDiffersByUserAndProfile()
{
    const QString key = instanceKey("kari:1000", "");
    QCOMPARE(instanceKey("kari:1000", ""), key);
    QVERIFY(instanceKey("ola:1001", "") != key);
    QVERIFY(instanceKey("kari:1000", "b") != key);
    // No way to make two users' keys meet by moving text between the parts.
    QVERIFY(instanceKey("kari:1000b", "") != instanceKey("kari:1000", "b"));
    QVERIFY(QRegularExpression("^pictally-[0-9a-f]{24}$").match(key).hasMatch());
}

void SingleInstanceTest::handOverMessageIsReadStrictly_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("as sent") << encodeHandOver({"pictally://join/K0DE?m=1", "x"}) << true;
    QTest::addRow("no links") << encodeHandOver({}) << true;
    QTest::addRow("unfinished") << encodeHandOver({"pictally://join/K0DE"}).chopped(1) << false;
    QTest::addRow("not json") << QByteArray("pictally://join/K0DE\n") << false;
    QTest::addRow("other kind") << QByteArray(R"({"kind":"x","links":[]})" "\n") << false;
    QTest::addRow("link not text") << QByteArray(R"({"kind":"pictally-links","links":[1]})" "\n") << false;
    QTest::addRow("too many links") << encodeHandOver(QStringList(9, "pictally://join/a")) << false;
    QTest::addRow("too long") << encodeHandOver({QString(maxHandOverBytes, u'a')}) << false;
}

void SingleInstanceTest::handOverMessageIsReadStrictly()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, accepted);
    const auto links = decodeHandOver(message);
    QCOMPARE(links.has_value(), accepted);
    if (accepted) {
        QCOMPARE(encodeHandOver(*links), message);
    }
}

void SingleInstanceTest::laterStartHandsItsLinksToTheRunningOne()
{
    QTemporaryDir folder;
    SingleInstance running("pictally-test", folder.path());
    QCOMPARE(testsupport::wait(running.start({})), SingleInstance::Role::primary);
    QSignalSpy received(&running, &SingleInstance::linksReceived);

    SingleInstance later("pictally-test", folder.path());
    QCOMPARE(testsupport::wait(later.start({"pictally://join/K0DE?m=m1"})), SingleInstance::Role::handedOver);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received[0][0].toStringList(), QStringList{"pictally://join/K0DE?m=m1"});

    // A start without a link asks only to come forward; another profile runs on its own.
    SingleInstance plain("pictally-test", folder.path());
    QCOMPARE(testsupport::wait(plain.start({})), SingleInstance::Role::handedOver);
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received[1][0].toStringList(), QStringList{});
    SingleInstance other("pictally-other", folder.path());
    QCOMPARE(testsupport::wait(other.start({"pictally://join/X"})), SingleInstance::Role::primary);
    QCOMPARE(received.count(), 2);
}

void SingleInstanceTest::crashedRunDoesNotBlockTheStart()
{
    QTemporaryDir folder;
    // What a run that crashed leaves: its socket, and a lock naming a process that is gone.
    QProcess gone;
    gone.start("true");
    QVERIFY(gone.waitForFinished());
    const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
    SingleInstance probe("pictally-test", folder.path());
    QFile lock(folder.filePath("pictally-test.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(deadPid) + "\npictally\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
#ifndef Q_OS_WIN
    QFile socket(probe.serverName());
    QVERIFY(socket.open(QIODevice::WriteOnly));
    socket.close();
#endif

    SingleInstance running("pictally-test", folder.path());
    QCOMPARE(testsupport::wait(running.start({})), SingleInstance::Role::primary);
    QSignalSpy received(&running, &SingleInstance::linksReceived);
    SingleInstance later("pictally-test", folder.path());
    QCOMPARE(testsupport::wait(later.start({"pictally://join/K0DE"})), SingleInstance::Role::handedOver);
    QTRY_COMPARE(received.count(), 1);
}

void SingleInstanceTest::handedLinksSignInOrOpenTheirScreen()
{
    FakeRepository repository;
    AppState state(repository);
    Router router;
    Messenger messenger;
    testsupport::wait(state.load());
    QList<QUrl> completed;
    bool refuse = false;
    LinkHandler handler(
        "pictally",
        [&](QUrl link) -> QCoro::Task<> {
            completed.append(link);
            if (refuse) {
                throw std::runtime_error("code expired");
            }
            co_return;
        },
        state, router, messenger);
    QSignalSpy messages(&messenger, &Messenger::messageRequested);

    // Not ours, or ours but leading nowhere: nothing happens.
    for (const QString link : {"https://example.com/join/K0DE", "pictally://other/K0DE", "pictally://join/a/b"}) {
        testsupport::wait(handler.open(QUrl(link)));
    }
    QVERIFY(completed.isEmpty());
    QCOMPARE(router.depth(), 1);
    QCOMPARE(repository.loadAllCalls, 1);

    testsupport::wait(handler.open(QUrl("pictally://join/K0DE?m=m1&r=r1")));
    QCOMPARE(router.stack().last().location, "/join/K0DE?m=m1&r=r1");
    testsupport::wait(handler.open(QUrl("pictally://invitasjon/tok?otp=h")));
    QCOMPARE(router.stack().last().location, "/invitasjon/tok?otp=h");
    QCOMPARE(router.depth(), 3);

    // A sign-in callback completes the session, then the snapshot is loaded again.
    repository.userId = "signed-in";
    testsupport::wait(handler.open(QUrl("pictally://auth-callback?code=abc")));
    QCOMPARE(completed, QList<QUrl>{QUrl("pictally://auth-callback?code=abc")});
    QCOMPARE(repository.loadAllCalls, 2);
    QCOMPARE(state.userId(), "signed-in");
    QCOMPARE(router.depth(), 3);
    QCOMPARE(messages.count(), 0);

    refuse = true;
    testsupport::wait(handler.open(QUrl("pictally://auth-callback#error_code=otp_expired")));
    QCOMPARE(completed.size(), 2);
    QCOMPARE(repository.loadAllCalls, 2);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages[0][0].toString(), u"Innloggingslenken virket ikke – be om en ny."_qs);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
