// Lifetimes of one-time credentials: with a short e-mail code lifetime (set by CMake for this
// program) an expired code or link is refused and spent, and a fresh one still works.

#include "backend_client.h"

#include <QTest>

using namespace backendtest;

class BackendExpiryTest : public QObject {
    Q_OBJECT

private:
    Client api;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh"); }

    void expiredCodesAndLinksAreRefused() {
        const std::string email = "sein@example.com";
        QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", email}}).status, 200);
        const auto mail = api.lastMailTo(email);
        std::this_thread::sleep_for(std::chrono::milliseconds(3500)); // the lifetime is 2 s

        const auto code = api.call("POST", "/auth/v1/verify",
                                   json{{"email", email}, {"token", mail["code"]}, {"type", "email"}},
                                   As::anon(), {{"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(code.status, 403);
        JCOMPARE(code.body["code"], "otp_expired");
        const auto link = mail["link"].get<std::string>();
        const auto opened =
            api.call("GET", link.substr(link.find("/auth/v1/verify")), std::nullopt, As::noKey());
        QCOMPARE(opened.status, 303);
        QVERIFY(opened.header("Location").find("error_code=otp_expired") != std::string::npos);

        QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", email}}).status, 200);
        const auto fresh = api.lastMailTo(email)["code"];
        QCOMPARE(
            api.call("POST", "/auth/v1/verify", json{{"email", email}, {"token", fresh}, {"type", "email"}})
                .status,
            200);
    }
};

QTEST_APPLESS_MAIN(BackendExpiryTest)
#include "backend_expiry_test.moc"
