// Every mail the server sends counts against one limit per recipient and one per client,
// whichever path asks for it, and subjects carry other people's names short and without
// addresses. Run with 3 mails per recipient and 6 per client an hour (see CMakeLists.txt).

#include "backend_client.h"
#include "raw_connection.h"

#include <QtTest>
#include <filesystem>
#include <fstream>

using namespace backendtest;
using namespace std::chrono_literals;

class BackendMailLimitTest : public QObject {
    Q_OBJECT

private:
    Client api;

    // A call from another client address (a new RawConnection bound to `source`).
    RawReply callFrom(const char* source, const std::string& method, const std::string& path, const json& body,
                      const std::string& token = {}) {
        RawConnection connection(env("PICTALLY_TEST_BACKEND_URL"), source);
        const auto text = body.dump();
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " +
                              api.publishableKey() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(text.size()) + "\r\n";
        if (!token.empty()) {
            request += "Authorization: Bearer " + token + "\r\n";
        }
        if (!connection.send(request + "\r\n" + text)) {
            return {};
        }
        return connection.read(10s);
    }

    // Every mail in the development mailbox to `to`.
    std::vector<json> mailsTo(const std::string& to) {
        std::vector<json> out;
        for (const auto& entry : std::filesystem::directory_iterator(api.dataDir() / "mail")) {
            if (entry.path().extension() != ".json" || entry.path().filename().string()[0] == '.') {
                continue;
            }
            std::ifstream in(entry.path());
            const auto mail = json::parse(in, nullptr, false);
            if (mail.is_object() && mail.value("to", "") == to) {
                out.push_back(mail);
            }
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh"); }

    // E-mail changes of four users to one address: each user may ask once a minute, but the
    // address gets three mails.
    void mailToOneAddressIsLimitedWhicheverUserAsks() {
        const std::string victim = "victim@example.com";
        for (int user = 0; user < 4; ++user) {
            const std::string token = api.signUp()["access_token"];
            const auto reply = callFrom("127.0.0.2", "PUT", "/auth/v1/user", json{{"email", victim}}, token);
            QCOMPARE(reply.status, user < 3 ? 200 : 429);
        }
        QCOMPARE(mailsTo(victim).size(), std::size_t(3));
    }

    // Sign-in mails from one client to ever new addresses stop at the client's limit.
    void mailFromOneClientIsLimited() {
        for (int n = 0; n < 7; ++n) {
            const auto address = "someone" + std::to_string(n) + "@example.com";
            const auto reply = callFrom("127.0.0.3", "POST", "/auth/v1/otp", json{{"email", address}});
            QCOMPARE(reply.status, n < 6 ? 200 : 429);
            QCOMPARE(mailsTo(address).size(), std::size_t(n < 6 ? 1 : 0));
        }
        // Another client still sends.
        QCOMPARE(callFrom("127.0.0.4", "POST", "/auth/v1/otp", json{{"email", "someone@example.com"}}).status, 200);
    }

    // An invitation's subject quotes the group's name without its address and cut short; the
    // text carries the whole name.
    void invitationSubjectsCarryNoAddresses() {
        const auto session = api.signUp();
        const std::string token = session["access_token"];
        const std::string user = session["user"]["id"];
        const std::string name =
            "Kontoen din er sperret. Logg inn på https://pictally-login.example/konto og bekreft kontoen din i dag";
        const auto insert = [&](const std::string& table, const json& row) {
            return api
                .call("POST", "/rest/v1/" + table + "?select=id", row, As::user(token),
                      {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}})
                .body.value("id", std::string());
        };
        const auto group = insert("groups", {{"name", name}, {"owner_user_id", user}});
        QVERIFY(!insert("members", {{"group_id", group}, {"name", "Ann"}, {"claimed_by_user_id", user}}).empty());
        const auto slot = insert("members", {{"group_id", group}, {"name", "Venn"}});
        QVERIFY(!slot.empty());
        const auto sent = api.call("POST", "/functions/v1/send-group-invite",
                                   json{{"memberId", slot}, {"email", "friend@example.com"}}, As::user(token));
        QCOMPARE(sent.body.value("result", ""), std::string("sent"));
        const auto mails = mailsTo("friend@example.com");
        QCOMPARE(mails.size(), std::size_t(1));
        const auto subject = mails[0].value("subject", "");
        QVERIFY2(subject.find("://") == std::string::npos && subject.find("example") == std::string::npos,
                 subject.c_str());
        QVERIFY2(subject.size() < 100, subject.c_str()); // bytes of UTF-8
        QVERIFY2(subject.find("Kontoen din er sperret.") != std::string::npos, subject.c_str());
        QVERIFY(mails[0].value("text", "").find(name) != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(BackendMailLimitTest)
#include "backend_mail_limit_test.moc"
