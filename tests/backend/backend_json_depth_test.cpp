// JSON from outside nested far deeper than any real request: every service that reads a JSON
// body, and the Realtime socket, refuse it while parsing, and the server keeps answering.

#include "backend_client.h"
#include "realtime_client.h"

#include <QtTest>

using namespace backendtest;
using namespace std::chrono_literals;

namespace {

// `before` + `levels` nested arrays + `after`: valid JSON as deep as the caller counts.
std::string nested(const std::string& before, int levels, const std::string& after) {
    return before + std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + after;
}

} // namespace

class BackendJsonDepthTest : public QObject {
    Q_OBJECT

private:
    Client m_client;
    std::string m_token;

    [[nodiscard]] int health() { return m_client.call("GET", "/auth/v1/health").status; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_client.configured(), "run through with-backend.sh");
        m_token = m_client.signUp()["access_token"];
        QVERIFY(!m_token.empty());
    }

    // `levels` counts the arrays alone; the wrapper of each input adds its own objects.
    void deepBodiesAreRefused_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("anon"); // the publishable key alone, as an attacker needs no more
        const struct Input {
            const char* name;
            const char* method;
            const char* path;
            const char* before;
            const char* after;
            bool anon;
        } inputs[] = {
            {"sign-up", "POST", "/auth/v1/signup", R"({"data":{"x":)", "}}", true},
            {"user update", "PUT", "/auth/v1/user", R"({"data":{"x":)", "}}", false},
            {"rest insert", "POST", "/rest/v1/groups", R"({"name":)", "}", false},
            {"rest update", "PATCH", "/rest/v1/groups?id=eq.00000000-0000-0000-0000-000000000000",
             R"({"name":)", "}", false},
            {"rpc", "POST", "/rest/v1/rpc/set_group_icon", R"({"gid":)", "}", false},
            {"function", "POST", "/functions/v1/send-group-invite", R"({"memberId":)", "}", false},
            {"storage signing", "POST", "/storage/v1/object/sign/photos", R"({"expiresIn":60,"paths":)", "}",
             false},
            {"storage removal", "DELETE", "/storage/v1/object/photos", R"({"prefixes":)", "}", false},
        };
        for (const auto& input : inputs) {
            for (const int levels : {30000, 60000}) {
                QTest::addRow("%s, %d levels", input.name, levels)
                    << input.method << input.path
                    << QString::fromStdString(nested(input.before, levels, input.after)) << QString()
                    << input.anon;
            }
        }
        // Where any value is taken (user metadata), a value one level past the limit would
        // be stored if the limit did not hold; elsewhere such a value is refused for its type.
        for (const auto& input : {inputs[0], inputs[1]}) {
            QTest::addRow("%s, one level past the limit", input.name)
                << input.method << input.path << input.before << input.after << input.anon;
        }
    }
    void deepBodiesAreRefused() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, anon);
        std::string body = before.toStdString();
        if (!after.isEmpty()) {
            // The wrapper's objects plus the arrays reach 129: one past the limit of 128.
            const auto wrapperDepth = static_cast<int>(std::count(body.begin(), body.end(), '{'));
            body = nested(body, 129 - wrapperDepth, after.toStdString());
        }
        const auto reply = m_client.call(method.toStdString(), path.toStdString(), std::nullopt,
                                         anon ? As::anon() : As::user(m_token), {}, body);
        QVERIFY2(reply.status == 400, qPrintable(QString::number(reply.status) + " " +
                                                 QString::fromStdString(reply.raw.substr(0, 300))));
        QVERIFY2(reply.body.is_object(), reply.raw.c_str());
        QCOMPARE(health(), 200);
    }

    // The limit leaves room for any real request: a value nested to the limit still goes in.
    void bodiesAtTheLimitAreRead() {
        const auto body = nested(R"({"data":{"x":)", 126, "}}");
        const auto reply = m_client.call("POST", "/auth/v1/signup", std::nullopt, As::anon(), {}, body);
        QVERIFY2(reply.status == 200, reply.raw.c_str());
        QCOMPARE(reply.body["user"]["user_metadata"]["x"].dump(), nested("", 126, ""));
    }

    // A deep frame is dropped unread, in either protocol; the connection goes on as before.
    void deepRealtimeFramesAreDropped_data() {
        QTest::addColumn<QString>("vsn");
        QTest::addRow("1.0.0, objects") << "1.0.0";
        QTest::addRow("2.0.0, arrays") << "2.0.0";
    }
    void deepRealtimeFramesAreDropped() {
        QFETCH(QString, vsn);
        const bool arrays = vsn == "2.0.0";
        const auto url = env("PICTALLY_TEST_BACKEND_URL");
        const auto hostStart = url.find("://") + 3;
        const auto colon = url.rfind(':');
        RealtimeClient client;
        client.setArrays(arrays);
        QCOMPARE(client.connect(url.substr(hostStart, colon - hostStart), url.substr(colon + 1),
                                "/realtime/v1/websocket?apikey=" + enc(m_client.publishableKey()) +
                                    "&vsn=" + vsn.toStdString()),
                 101);
        // Three levels of the message itself before the arrays begin, in both forms.
        const std::string before =
            arrays ? R"(["9","9","realtime:deep","phx_join",{"config":{"postgres_changes":)"
                   : R"({"topic":"realtime:deep","event":"phx_join","ref":"9","join_ref":"9",)"
                     R"("payload":{"config":{"postgres_changes":)";
        const std::string after = arrays ? "}}]" : "}}}";
        for (const int levels : {20000, 129}) {
            client.sendText(nested(before, levels - 3, after));
        }
        const auto ref = client.nextRef();
        client.send(
            json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", ref}});
        const auto reply = client.waitFor(
            [&](const json& m) { return m.value("ref", "") == ref || m.value("ref", "") == "9"; }, 5s);
        QVERIFY(reply.has_value());
        QCOMPARE(reply->value("ref", ""), ref); // nothing came of the deep joins
        QCOMPARE((*reply)["payload"].value("status", ""), std::string("ok"));
        QCOMPARE(health(), 200);
    }
};

QTEST_GUILESS_MAIN(BackendJsonDepthTest)
#include "backend_json_depth_test.moc"
