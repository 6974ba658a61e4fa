// /auth/v1 of pictally-backend against a fresh database: sessions, rotation, e-mail codes and
// links with PKCE, user updates, logout, the admin calls, and the gateway's key check.

#include "backend_client.h"

#include <QCryptographicHash>
#include <QTest>

using namespace backendtest;

namespace {

std::string pkceChallenge(const std::string& verifier) {
    return QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string queryValue(const std::string& url, const std::string& name) {
    const auto start = url.find(name + "=");
    if (start == std::string::npos) {
        return {};
    }
    const auto from = start + name.size() + 1;
    return url.substr(from, url.find_first_of("&#", from) - from);
}

} // namespace

class BackendAuthTest : public QObject {
    Q_OBJECT

private:
    Client api;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh"); }

    void gatewayRequiresAKnownApiKey_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::addRow("missing") << 0 << "No API key found in request";
        QTest::addRow("unknown") << 1 << "Invalid API key";
    }
    void gatewayRequiresAKnownApiKey() {
        QFETCH(int, which);
        QFETCH(QString, message);
        httplib::Headers headers;
        if (which == 1) {
            headers.emplace("apikey", "sb_publishable_not_ours");
        }
        for (const char* path : {"/auth/v1/signup", "/rest/v1/groups"}) {
            const auto r = api.call(std::string(path) == "/auth/v1/signup" ? "POST" : "GET", path,
                                    json::object(), As::noKey(), headers);
            JCOMPARE(r.status, 401);
            QCOMPARE(QString::fromStdString(r.body.value("message", "")), message);
        }
    }

    void anonymousSignUpGivesASessionForAnAnonymousUser() {
        const auto session = api.signUp(json{{"name", "Kari"}});
        JCOMPARE(session["token_type"], "bearer");
        QVERIFY(session["expires_in"].get<int>() > 0);
        QVERIFY(session["expires_at"].get<long long>() > 0);
        QVERIFY(!session["refresh_token"].get<std::string>().empty());
        const auto& user = session["user"];
        JCOMPARE(user["is_anonymous"], true);
        JCOMPARE(user["email"], "");
        JCOMPARE(user["user_metadata"]["name"], "Kari");
        JCOMPARE(user["identities"], json::array());
        const auto claims = jwtClaims(session["access_token"]);
        JCOMPARE(claims["role"], "authenticated");
        JCOMPARE(claims["aud"], "authenticated");
        JCOMPARE(claims["sub"], user["id"]);
        JCOMPARE(claims["is_anonymous"], true);
        JCOMPARE(claims["amr"][0]["method"], "anonymous");

        const auto me = api.call("GET", "/auth/v1/user", std::nullopt, As::user(session["access_token"]));
        JCOMPARE(me.status, 200);
        JCOMPARE(me.body["id"], user["id"]);
    }

    void refreshRotatesAndRejectsReuseAfterTheWindow() {
        const auto session = api.signUp();
        const auto old = session["refresh_token"].get<std::string>();
        const auto first =
            api.call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", old}});
        JCOMPARE(first.status, 200);
        const auto rotated = first.body["refresh_token"].get<std::string>();
        QVERIFY(rotated != old);
        JCOMPARE(first.body["user"]["id"], session["user"]["id"]);

        // A concurrent client presenting the old token within the window gets the same successor.
        const auto again =
            api.call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", old}});
        JCOMPARE(again.status, 200);
        JCOMPARE(again.body["refresh_token"].get<std::string>(), rotated);

        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        const auto late =
            api.call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", old}},
                     As::anon(), {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(late.status, 400);
        JCOMPARE(late.body["code"], "refresh_token_already_used");
        // Reuse ends the session: its current token is dead too.
        const auto successor =
            api.call("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", rotated}});
        JCOMPARE(successor.status, 400);
    }

    void refreshErrors_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addRow("unknown token") << R"({"refresh_token":"abcdefghijkl"})"
                                       << "grant_type=refresh_token" << 400 << "refresh_token_not_found";
        QTest::addRow("missing token") << "{}"
                                       << "grant_type=refresh_token" << 400 << "invalid_request";
        QTest::addRow("unknown grant") << "{}"
                                       << "grant_type=password" << 400 << "invalid_credentials";
        QTest::addRow("malformed json") << "{nope"
                                        << "grant_type=refresh_token" << 400 << "bad_json";
    }
    void refreshErrors() {
        QFETCH(QString, body);
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, code);
        const auto r = api.call("POST", "/auth/v1/token?" + query.toStdString(), std::nullopt, As::anon(),
                                {{"X-Supabase-Api-Version", "2024-01-01"}}, body.toStdString());
        JCOMPARE(r.status, status);
        const auto got = r.body.contains("error") ? r.body["error"] : r.body["code"];
        QCOMPARE(QString::fromStdString(got.get<std::string>()), code);
    }

    void errorEnvelopeFollowsTheApiVersionHeader() {
        const auto modern = api.call("GET", "/auth/v1/user", std::nullopt, As::anon(),
                                     {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(modern.status, 401);
        JCOMPARE(modern.body, json({{"code", "no_authorization"},
                                    {"message", "This endpoint requires a valid Bearer token"}}));
        JCOMPARE(modern.header("X-Supabase-Api-Version"), "2024-01-01");
        const auto legacy = api.call("GET", "/auth/v1/user");
        JCOMPARE(legacy.status, 401);
        JCOMPARE(legacy.body["code"], 401);
        JCOMPARE(legacy.body["error_code"], "no_authorization");
        QVERIFY(legacy.body["msg"].is_string());
    }

    void emailCodeSignsInAndIsSingleUse() {
        const std::string email = "kode@example.com";
        JCOMPARE(
            api.call("POST", "/auth/v1/otp", json{{"email", "  Kode@Example.com "}, {"create_user", true}})
                .status,
            200);
        const auto mail = api.lastMailTo(email);
        const auto code = mail.value("code", "");
        JCOMPARE(code.size(), std::size_t(6));
        QVERIFY(mail["text"].get<std::string>().find(code) != std::string::npos);
        QVERIFY(mail["link"].get<std::string>().find("/auth/v1/verify?token=") != std::string::npos);

        const auto wrongCode = code == "000000" ? "111111" : "000000";
        const auto wrong = api.call("POST", "/auth/v1/verify",
                                    json{{"email", email}, {"token", wrongCode}, {"type", "email"}},
                                    As::anon(), {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(wrong.status, 403);
        JCOMPARE(wrong.body["code"], "otp_expired");

        const auto ok =
            api.call("POST", "/auth/v1/verify", json{{"email", email}, {"token", code}, {"type", "email"}});
        JCOMPARE(ok.status, 200);
        JCOMPARE(ok.body["user"]["email"], email);
        JCOMPARE(ok.body["user"]["is_anonymous"], false);
        QVERIFY(ok.body["user"].contains("email_confirmed_at"));
        JCOMPARE(jwtClaims(ok.body["access_token"])["email"], email);

        const auto reused =
            api.call("POST", "/auth/v1/verify", json{{"email", email}, {"token", code}, {"type", "email"}});
        JCOMPARE(reused.status, 403);

        // A confirmed user gets a magic-link code next time; create_user:false is fine for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        JCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", email}, {"create_user", false}}).status,
                 200);
        const auto second = api.lastMailTo(email);
        JCOMPARE(second["type"], "magiclink");
        const auto again = api.call("POST", "/auth/v1/verify",
                                    json{{"email", email}, {"token", second["code"]}, {"type", "email"}});
        JCOMPARE(again.status, 200);
        JCOMPARE(again.body["user"]["id"], ok.body["user"]["id"]);
    }

    void unknownAddressWithoutCreateUserIsRefused() {
        const auto r =
            api.call("POST", "/auth/v1/otp", json{{"email", "ingen@example.com"}, {"create_user", false}},
                     As::anon(), {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(r.status, 422);
        JCOMPARE(r.body["code"], "otp_disabled");
        const auto bad = api.call("POST", "/auth/v1/otp", json{{"email", "not an address"}});
        JCOMPARE(bad.status, 400);
    }

    void wrongCodesAreRateLimitedPerAddress() {
        const std::string email = "gjetter@example.com";
        JCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", email}}).status, 200);
        const auto code = api.lastMailTo(email)["code"].get<std::string>();
        const auto wrongCode = code == "000000" ? "111111" : "000000";
        for (int i = 0; i < 5; ++i) {
            JCOMPARE(api.call("POST", "/auth/v1/verify",
                              json{{"email", email}, {"token", wrongCode}, {"type", "email"}})
                         .status,
                     403);
        }
        const auto blocked =
            api.call("POST", "/auth/v1/verify", json{{"email", email}, {"token", code}, {"type", "email"}},
                     As::anon(), {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(blocked.status, 429);
        JCOMPARE(blocked.body["code"], "over_request_rate_limit");
        // Another address is not affected.
        JCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", "annen@example.com"}}).status, 200);
        const auto other = api.lastMailTo("annen@example.com")["code"];
        JCOMPARE(api.call("POST", "/auth/v1/verify",
                          json{{"email", "annen@example.com"}, {"token", other}, {"type", "email"}})
                     .status,
                 200);
    }

    void pkceLinkRedirectsWithACodeThatIsExchangedOnce() {
        const std::string email = "lenke@example.com";
        const std::string verifier(64, 'v');
        const auto r = api.call("POST", "/auth/v1/otp?redirect_to=" + enc("pictally://auth-callback"),
                                json{{"email", email},
                                     {"code_challenge", pkceChallenge(verifier)},
                                     {"code_challenge_method", "s256"}});
        JCOMPARE(r.status, 200);
        const auto link = api.lastMailTo(email)["link"].get<std::string>();
        const auto path = link.substr(link.find("/auth/v1/verify"));
        QVERIFY(queryValue(path, "token").rfind("pkce_", 0) == 0);

        // The browser opens the link without any key.
        const auto opened = api.call("GET", path, std::nullopt, As::noKey());
        JCOMPARE(opened.status, 303);
        const auto location = opened.header("Location");
        QVERIFY2(location.rfind("pictally://auth-callback?code=", 0) == 0, location.c_str());
        const auto code = queryValue(location, "code");

        const auto badVerifier = api.call("POST", "/auth/v1/token?grant_type=pkce",
                                          json{{"auth_code", code}, {"code_verifier", std::string(64, 'x')}},
                                          As::anon(), {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(badVerifier.status, 400);
        JCOMPARE(badVerifier.body["code"], "bad_code_verifier");

        const auto exchanged = api.call("POST", "/auth/v1/token?grant_type=pkce",
                                        json{{"auth_code", code}, {"code_verifier", verifier}});
        JCOMPARE(exchanged.status, 200);
        JCOMPARE(exchanged.body["user"]["email"], email);
        const auto twice = api.call("POST", "/auth/v1/token?grant_type=pkce",
                                    json{{"auth_code", code}, {"code_verifier", verifier}}, As::anon(),
                                    {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(twice.status, 404);
        JCOMPARE(twice.body["code"], "flow_state_not_found");

        // The same link again is spent: error parameters in both query and fragment.
        const auto spent = api.call("GET", path, std::nullopt, As::noKey());
        JCOMPARE(spent.status, 303);
        const auto errorLocation = spent.header("Location");
        QVERIFY2(errorLocation.rfind("pictally://auth-callback?error=access_denied", 0) == 0,
                 errorLocation.c_str());
        QVERIFY(errorLocation.find("#error=access_denied&error_code=otp_expired") != std::string::npos);
    }

    void redirectOutsideTheAllowListFallsBackToTheSiteUrl() {
        const std::string email = "omvei@example.com";
        JCOMPARE(api.call("POST", "/auth/v1/otp?redirect_to=" + enc("https://evil.example/steal"),
                          json{{"email", email}})
                     .status,
                 200);
        const auto link = api.lastMailTo(email)["link"].get<std::string>();
        const auto opened =
            api.call("GET", link.substr(link.find("/auth/v1/verify")), std::nullopt, As::noKey());
        JCOMPARE(opened.status, 303);
        const auto location = opened.header("Location");
        QVERIFY2(location.rfind(env("PICTALLY_TEST_BACKEND_URL") + "/web#access_token=", 0) == 0,
                 location.c_str());
        QVERIFY(location.find("&type=signup") != std::string::npos);
        // Loopback callbacks may use any port.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        JCOMPARE(api.call("POST", "/auth/v1/otp?redirect_to=" + enc("http://localhost:43123/callback"),
                          json{{"email", email}})
                     .status,
                 200);
        const auto link2 = api.lastMailTo(email)["link"].get<std::string>();
        const auto opened2 =
            api.call("GET", link2.substr(link2.find("/auth/v1/verify")), std::nullopt, As::noKey());
        QVERIFY2(opened2.header("Location").rfind("http://localhost:43123/callback#access_token=", 0) == 0,
                 opened2.header("Location").c_str());
    }

    void anonymousUserLinksAnEmailAndKeepsItsId() {
        const auto session = api.signUp();
        const auto token = session["access_token"].get<std::string>();
        const std::string email = "kobling@example.com";
        const auto put = api.call("PUT", "/auth/v1/user", json{{"email", email}}, As::user(token));
        JCOMPARE(put.status, 200);
        JCOMPARE(put.body["email"], "");
        JCOMPARE(put.body["new_email"], email);
        const auto mail = api.lastMailTo(email);
        JCOMPARE(mail["type"], "email_change");

        // Someone else may not take an address that is in use once confirmed.
        const auto verified =
            api.call("POST", "/auth/v1/verify",
                     json{{"email", email}, {"token", mail["code"]}, {"type", "email_change"}});
        JCOMPARE(verified.status, 200);
        JCOMPARE(verified.body["user"]["id"], session["user"]["id"]);
        JCOMPARE(verified.body["user"]["email"], email);
        JCOMPARE(verified.body["user"]["is_anonymous"], false);
        JCOMPARE(verified.body["user"]["identities"].size(), std::size_t(1));
        JCOMPARE(jwtClaims(verified.body["access_token"])["is_anonymous"], false);

        const auto other = api.signUp();
        const auto taken =
            api.call("PUT", "/auth/v1/user", json{{"email", "Kobling@example.com"}},
                     As::user(other["access_token"]), {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(taken.status, 422);
        JCOMPARE(taken.body["code"], "email_exists");
    }

    void emailChangeByPkceLinkKeepsTheAnonymousUsersId() {
        const auto session = api.signUp();
        const std::string email = "pkce-bytte@example.com";
        const std::string verifier(80, 'w');
        const auto put = api.call("PUT", "/auth/v1/user?redirect_to=" + enc("pictally://auth-callback"),
                                  json{{"email", email},
                                       {"code_challenge", pkceChallenge(verifier)},
                                       {"code_challenge_method", "s256"}},
                                  As::user(session["access_token"]));
        QCOMPARE(put.status, 200);
        const auto link = api.lastMailTo(email)["link"].get<std::string>();
        QVERIFY(link.find("type=email_change") != std::string::npos);
        const auto opened =
            api.call("GET", link.substr(link.find("/auth/v1/verify")), std::nullopt, As::noKey());
        QCOMPARE(opened.status, 303);
        const auto code = queryValue(opened.header("Location"), "code");
        QVERIFY(!code.empty());
        const auto exchanged = api.call("POST", "/auth/v1/token?grant_type=pkce",
                                        json{{"auth_code", code}, {"code_verifier", verifier}});
        QCOMPARE(exchanged.status, 200);
        JCOMPARE(exchanged.body["user"]["id"], session["user"]["id"]);
        JCOMPARE(exchanged.body["user"]["email"], email);
        JCOMPARE(exchanged.body["user"]["is_anonymous"], false);
        QVERIFY(!exchanged.body["user"].contains("new_email"));
    }

    void metadataIsMergedAndNullRemovesAKey() {
        const auto session = api.signUp(json{{"keep", 1}});
        const auto token = session["access_token"].get<std::string>();
        JCOMPARE(api.call("PUT", "/auth/v1/user", json{{"data", {{"name", "Ola"}, {"tmp", true}}}},
                          As::user(token))
                     .status,
                 200);
        const auto r = api.call("PUT", "/auth/v1/user", json{{"data", {{"tmp", nullptr}}}}, As::user(token));
        JCOMPARE(r.status, 200);
        JCOMPARE(r.body["user_metadata"], json({{"keep", 1}, {"name", "Ola"}}));
        const auto admin =
            api.call("PUT", "/auth/v1/user", json{{"app_metadata", {{"role", "x"}}}}, As::user(token));
        JCOMPARE(admin.status, 403);
    }

    void logoutEndsTheSession() {
        const auto session = api.signUp();
        const auto token = session["access_token"].get<std::string>();
        JCOMPARE(api.call("POST", "/auth/v1/logout?scope=global", std::nullopt, As::user(token)).status, 204);
        JCOMPARE(api.call("POST", "/auth/v1/token?grant_type=refresh_token",
                          json{{"refresh_token", session["refresh_token"]}})
                     .status,
                 400);
        const auto me = api.call("GET", "/auth/v1/user", std::nullopt, As::user(token),
                                 {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(me.status, 403);
        JCOMPARE(me.body["code"], "session_not_found");
    }

    // Signing out and deleting the account end the session's tokens on every service at once,
    // not only on /auth/v1/user.
    void endedSessionsTokensAreRefusedEverywhere_data() {
        QTest::addColumn<QString>("end");
        QTest::addRow("sign-out") << "logout";
        QTest::addRow("account deletion") << "delete-account";
    }
    void endedSessionsTokensAreRefusedEverywhere() {
        QFETCH(QString, end);
        const auto token = api.signUp()["access_token"].get<std::string>();
        const auto rest = [&] {
            return api.call("GET", "/rest/v1/groups?select=id", std::nullopt, As::user(token)).status;
        };
        // Storage answers its errors with 400 and the status in the body, as the hosted one does.
        const auto storage = [&] {
            const auto r = api.call("POST", "/storage/v1/object/sign/photos",
                                    json{{"expiresIn", 60}, {"paths", {"x/y"}}}, As::user(token));
            return r.status == 200 ? 200 : std::stoi(r.body.value("statusCode", "0"));
        };
        const auto function = [&] {
            return api
                .call("POST", "/functions/v1/notify-new-request", json{{"requestId", "x"}}, As::user(token))
                .status;
        };
        QCOMPARE(rest(), 200);
        QCOMPARE(storage(), 200);
        QCOMPARE(function(), 200);
        if (end == "logout") {
            QCOMPARE(api.call("POST", "/auth/v1/logout?scope=global", std::nullopt, As::user(token)).status,
                     204);
        } else {
            QCOMPARE(api.call("POST", "/functions/v1/delete-account", json::object(), As::user(token)).status,
                     200);
        }
        QCOMPARE(rest(), 401);
        QCOMPARE(storage(), 403);
        QCOMPARE(function(), 401);
    }

    void logoutScopesEndTheRightSessions_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("ownSessionLives");
        QTest::addColumn<bool>("otherSessionLives");
        QTest::addRow("local") << "local" << false << true;
        QTest::addRow("others") << "others" << true << false;
        QTest::addRow("global") << "global" << false << false;
    }
    void logoutScopesEndTheRightSessions() {
        QFETCH(QString, scope);
        QFETCH(bool, ownSessionLives);
        QFETCH(bool, otherSessionLives);
        // Two devices of one user: two sign-ins with e-mail codes.
        const auto email = "to-enheter-" + scope.toStdString() + "@example.com";
        std::vector<json> sessions;
        for (int device = 0; device < 2; ++device) {
            if (device == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // resend interval
            }
            QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", email}}).status, 200);
            const auto r =
                api.call("POST", "/auth/v1/verify",
                         json{{"email", email}, {"token", api.lastMailTo(email)["code"]}, {"type", "email"}});
            QCOMPARE(r.status, 200);
            sessions.push_back(r.body);
        }
        QCOMPARE(api.call("POST", "/auth/v1/logout?scope=" + scope.toStdString(), std::nullopt,
                          As::user(sessions[0]["access_token"]))
                     .status,
                 204);
        const auto alive = [&](const json& session) {
            return api.call("GET", "/auth/v1/user", std::nullopt, As::user(session["access_token"])).status ==
                   200;
        };
        QCOMPARE(alive(sessions[0]), ownSessionLives);
        QCOMPARE(alive(sessions[1]), otherSessionLives);
    }

    void forgedTokenIsRefusedByUserEndpoints() {
        const auto session = api.signUp();
        auto forged = session["access_token"].get<std::string>();
        auto& c = forged[forged.rfind('.') + 5]; // inside the signature
        c = c == 'A' ? 'B' : 'A';
        const auto r = api.call("GET", "/auth/v1/user", std::nullopt, As::user(forged),
                                {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(r.status, 403);
        JCOMPARE(r.body["code"], "bad_jwt");
    }

    void adminCallsNeedTheSecretKey() {
        const auto denied = api.call("POST", "/auth/v1/admin/generate_link",
                                     json{{"type", "magiclink"}, {"email", "admin@example.com"}}, As::anon(),
                                     {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(denied.status, 403);
        JCOMPARE(denied.body["code"], "not_admin");
        const auto user = api.signUp();
        JCOMPARE(api.call("POST", "/auth/v1/admin/generate_link",
                          json{{"type", "magiclink"}, {"email", "admin@example.com"}},
                          As::user(user["access_token"]))
                     .status,
                 403);

        const auto link =
            api.call("POST", "/auth/v1/admin/generate_link",
                     json{{"type", "magiclink"}, {"email", "admin@example.com"}}, As::service());
        JCOMPARE(link.status, 200);
        JCOMPARE(link.body["verification_type"], "signup"); // a new address becomes a sign-up
        JCOMPARE(link.body["email"], "admin@example.com");
        JCOMPARE(link.body["email_otp"].get<std::string>().size(), std::size_t(6));
        const auto hashed = link.body["hashed_token"].get<std::string>();
        QVERIFY(link.body["action_link"].get<std::string>().find(hashed) != std::string::npos);

        const auto withEmail =
            api.call("POST", "/auth/v1/verify",
                     json{{"token_hash", hashed}, {"type", "email"}, {"email", "admin@example.com"}});
        JCOMPARE(withEmail.status, 400);
        const auto verified =
            api.call("POST", "/auth/v1/verify", json{{"token_hash", hashed}, {"type", "email"}});
        JCOMPARE(verified.status, 200);
        const auto id = verified.body["user"]["id"].get<std::string>();
        JCOMPARE(api.call("POST", "/auth/v1/verify", json{{"token_hash", hashed}, {"type", "email"}}).status,
                 403);

        JCOMPARE(api.call("DELETE", "/auth/v1/admin/users/" + id, std::nullopt, As::anon()).status, 403);
        JCOMPARE(api.call("DELETE", "/auth/v1/admin/users/not-a-uuid", std::nullopt, As::service()).status,
                 404);
        JCOMPARE(api.call("DELETE", "/auth/v1/admin/users/" + id, std::nullopt, As::service()).status, 200);
        JCOMPARE(api.call("DELETE", "/auth/v1/admin/users/" + id, std::nullopt, As::service()).status, 404);
        const auto gone =
            api.call("GET", "/auth/v1/user", std::nullopt, As::user(verified.body["access_token"]),
                     {{"X-Supabase-Api-Version", "2024-01-01"}});
        JCOMPARE(gone.status, 403);
        JCOMPARE(gone.body["code"], "user_not_found");
    }
};

QTEST_APPLESS_MAIN(BackendAuthTest)
#include "backend_auth_test.moc"
