// Attacks on sign-in and on the data a group owner controls, tried as a hostile client would.
// The server runs with small per-client limits: 3 anonymous sign-ups, 4 sign-in mails and 6
// failed verifications.

#include "backend_client.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace backendtest;

// Sends hostile requests to a running backend and checks that they are refused, along with a few
// honest ones that must still work. initTestCase signs up one user whose token later slots reuse,
// while mailFor and linkParam turn a captured sign-in mail into the code and link token that the
// verification tests present. Qt Test runs the slots in the order they are declared, and the
// server keeps its counters between them. The three limit tests therefore stand last: they use up
// this client's allowance, and their expected counts include what earlier slots spent.
class BackendAbuseTest : public QObject {
    Q_OBJECT

private:
    Client api;
    json m_owner; // the one signed-up user the tests share

    // Asks for a sign-in mail and returns it.
    json mailFor(const std::string& email, const json& extra = json::object()) {
        // Works on a copy, so the address is set over whatever extra brings. If the server
        // refuses, the reply is logged and a null json comes back instead of a mail.
        auto body = extra;
        body["email"] = email;
        const auto r = api.call("POST", "/auth/v1/otp", body);
        if (r.status != 200) {
            qWarning("otp failed: %s", r.raw.c_str());
            return {};
        }
        return api.lastMailTo(email);
    }

    static std::string linkParam(const std::string& link, const std::string& name) {
        const auto at = link.find(name + "=");
        if (at == std::string::npos) {
            return {};
        }
        const auto start = at + name.size() + 1;
        // Without a following '&', find gives npos and substr clamps the oversized count to the
        // end of the link. For "?token=abc&type=x" and "token" the count is 3, giving "abc". The
        // value is not percent-decoded.
        return link.substr(start, link.find('&', start) - start);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(api.configured(), "run through with-backend.sh");
        m_owner = api.signUp();
        QVERIFY(m_owner.contains("access_token"));
    }

    // The link token must not follow from the address and the six digits of the code.
    void linkTokenCannotBeComputedFromTheCode() {
        const std::string email = "guess@example.org";
        const auto mail = mailFor(email);
        const auto code = mail.value("code", "");
        // A missing or shorter code would make the guess below prove nothing.
        QCOMPARE(code.size(), std::size_t{6});
        // Six digits allow only a million codes, so a token computed from address and code could
        // be found by trying them.
        const auto guessed = QCryptographicHash::hash(QByteArray::fromStdString(email + code),
                                                      QCryptographicHash::Sha224)
                                 .toHex()
                                 .toStdString();
        const auto r = api.call("POST", "/auth/v1/verify", json{{"type", "email"}, {"token_hash", guessed}});
        QCOMPARE(r.status, 403);
        QVERIFY(!r.body.contains("access_token"));
        // The real link still signs in.
        const auto token = linkParam(mail.value("link", ""), "token");
        QVERIFY(!token.empty());
        // Shows that the 403 above came from the wrong hash and not from an endpoint that refuses
        // every token.
        QCOMPARE(api.call("POST", "/auth/v1/verify", json{{"type", "email"}, {"token_hash", token}}).status, 200);
    }

    void pkceLinkNeedsItsVerifier() {
        const std::string email = "pkce@example.org";
        // With the plain method the challenge is the verifier itself, so this test knows the
        // verifier but deliberately never sends it.
        const auto mail = mailFor(email, json{{"code_challenge", std::string(43, 'a')}, {"code_challenge_method", "plain"}});
        const auto token = linkParam(mail.value("link", ""), "token");
        QVERIFY2(token.rfind("pkce_", 0) == 0, token.c_str());
        const auto r = api.call("POST", "/auth/v1/verify", json{{"type", "email"}, {"token_hash", token}});
        QCOMPARE(r.status, 403);
        QVERIFY(!r.body.contains("access_token"));
        // Left unspent: the link still leads to a code for the verifier's holder.
        const auto open = api.call("GET", "/auth/v1/verify?type=signup&token=" + enc(token) +
                                              "&redirect_to=" + enc("pictally://auth"),
                                   std::nullopt, As::noKey());
        QCOMPARE(open.status, 303);
        QVERIFY2(open.header("Location").find("code=") != std::string::npos, open.header("Location").c_str());
    }

    void identityFieldsRefuseControlCharacters_data() {
        QTest::addColumn<QByteArray>("email");
        // The explicit length keeps the bytes after the NUL; a plain C string would end there and
        // leave an ordinary address.
        QTest::addRow("NUL before another domain") << QByteArray("victim@example.org\0.attacker.example", 37);
        QTest::addRow("line break and a header") << QByteArray("a@example.org\r\nBcc: b@example.org");
        QTest::addRow("tab") << QByteArray("a\t@example.org");
        // DEL is 0x7f, so a check for bytes below 0x20 alone would let it through.
        QTest::addRow("DEL") << QByteArray("a\x7f@example.org");
        QTest::addRow("escape") << QByteArray("a@exa\x1bmple.org");
    }
    void identityFieldsRefuseControlCharacters() {
        QFETCH(QByteArray, email);
        const auto address = email.toStdString();
        QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", address}}).status, 400);
        // 400 and not 403: the address is refused for its form, before the code counts as a wrong
        // guess.
        QCOMPARE(api.call("POST", "/auth/v1/verify", json{{"type", "email"}, {"email", address}, {"token", "123456"}})
                     .status,
                 400);
        QCOMPARE(api.call("PUT", "/auth/v1/user", json{{"email", address}}, As::user(m_owner["access_token"])).status,
                 400);
        QVERIFY(api.lastMailTo(address).is_null());
    }

    void groupIconStaysInsideItsGroup() {
        // The owner makes these calls, so a refusal is about the path and not about who asks.
        const auto as = As::user(m_owner["access_token"]);
        const auto mine = api.call("POST", "/rest/v1/groups", json{{"name", "Mine"}}, as,
                                   {{"Prefer", "return=representation"}});
        QCOMPARE(mine.status, 201);
        const auto other = api.call("POST", "/rest/v1/groups", json{{"name", "Other"}}, as,
                                    {{"Prefer", "return=representation"}});
        const std::string id = mine.body[0]["id"];
        const std::string otherId = other.body[0]["id"];
        const auto patch = [&](const json& icon) {
            return api.call("PATCH", "/rest/v1/groups?id=eq." + id, json{{"icon_path", icon}}, as).status;
        };
        QCOMPARE(patch(otherId + "/r/m/photo.jpg"), 400);
        // Begins with the right group id, so comparing the start of the path is not enough.
        QCOMPARE(patch(id + "/../" + otherId + "/photo.jpg"), 400);
        // The bare folder names no file. The empty string on the next line is refused too;
        // clearing the icon takes null.
        QCOMPARE(patch(id + "/"), 400);
        QCOMPARE(patch(""), 400);
        QCOMPARE(patch(id + "/r/m/photo.jpg"), 204);
        QCOMPARE(patch(nullptr), 204);
        QCOMPARE(api.call("POST", "/rest/v1/groups", json{{"name", "Third"}, {"icon_path", otherId + "/x.jpg"}}, as)
                     .status,
                 400);
    }

    // After these: limits per client address for anonymous sign-ups, sign-in mails and
    // failed verifications, shared by codes and links.
    void anonymousSignUpsAreLimitedPerClient() {
        int accepted = 0;
        Reply last;
        // One round more than the limit, so the loop also ends if the server never refuses. The
        // owner's sign-up leaves two, and the third round gets 429.
        for (int i = 0; i < 4; ++i) {
            last = api.call("POST", "/auth/v1/signup", json{{"data", json::object()}});
            if (last.status != 200) {
                break;
            }
            ++accepted;
        }
        QCOMPARE(accepted, 2); // the limit is 3, with the owner's
        QCOMPARE(last.status, 429);
        QCOMPARE(last.body.value("error_code", ""), "over_request_rate_limit");
    }

    void signInMailsAreLimitedPerClient() {
        int accepted = 0;
        Reply last;
        for (int i = 0; i < 5; ++i) {
            // A new address each round, so a limit per address cannot be what stops the loop.
            last = api.call("POST", "/auth/v1/otp", json{{"email", "new" + std::to_string(i) + "@example.org"}});
            if (last.status != 200) {
                break;
            }
            ++accepted;
        }
        QCOMPARE(accepted, 2); // the limit is 4, with the two above
        QCOMPARE(last.status, 429);
    }

    void failedVerificationsAreLimitedPerClientOnEveryPath() {
        int failures = 0;
        Reply last;
        // Even rounds try a code and odd rounds a link token, so separate counters would let
        // through more failures than one shared counter.
        for (int i = 0; i < 10; ++i) {
            const std::string wrong = std::string(56, 'a' + static_cast<char>(i));
            last = i % 2 ? api.call("POST", "/auth/v1/verify", json{{"type", "email"}, {"token_hash", wrong}})
                         : api.call("POST", "/auth/v1/verify",
                                    json{{"type", "email"}, {"email", "x" + std::to_string(i) + "@example.org"},
                                         {"token", "000000"}});
            if (last.status != 403) {
                break;
            }
            ++failures;
        }
        QCOMPARE(last.status, 429);
        // An upper bound, because refused verifications in earlier slots may already have used
        // part of the six.
        QVERIFY2(failures <= 6, qPrintable(QString::number(failures)));
        // The link path is closed to this client too.
        const auto open = api.call("GET", "/auth/v1/verify?type=email&token=" + std::string(56, 'z') +
                                              "&redirect_to=" + enc("pictally://auth"),
                                   std::nullopt, As::noKey());
        // A link opened in a browser gets its error inside the redirect, so the status is 303 here
        // and not 429.
        QCOMPARE(open.status, 303);
        QVERIFY2(open.header("Location").find("over_request_rate_limit") != std::string::npos,
                 open.header("Location").c_str());
    }
};

QTEST_GUILESS_MAIN(BackendAbuseTest)
#include "backend_abuse_test.moc"
