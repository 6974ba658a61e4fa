// The Realtime stream against the server: the protocol's replies, live changes of a shared
// group reaching its members as they may read them, nothing reaching strangers, former readers
// getting only keys, filters, tokens and the bounds on connections.

#include "backend_client.h"
#include "exif_jpeg.h"
#include "group_world.h"
#include "raw_connection.h"
#include "realtime_client.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QObject>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

using namespace backendtest;

namespace {

std::string b64url(const std::string& bytes) {
    return QByteArray::fromStdString(bytes)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string signJwt(const json& claims, const std::string& secret) {
    const auto input = b64url(json{{"alg", "HS256"}, {"typ", "JWT"}}.dump()) + "." + b64url(claims.dump());
    const auto mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString(input),
                                                      QByteArray::fromStdString(secret), QCryptographicHash::Sha256);
    return input + "." + b64url(mac.toStdString());
}

// Every table the app follows, in one channel.
const json allTables = json::array({
    {{"event", "*"}, {"schema", "public"}, {"table", "groups"}},
    {{"event", "*"}, {"schema", "public"}, {"table", "members"}},
    {{"event", "*"}, {"schema", "public"}, {"table", "requests"}},
    {{"event", "*"}, {"schema", "public"}, {"table", "responses"}},
    {{"event", "*"}, {"schema", "public"}, {"table", "photo_meta"}},
});

// Matches the message with this ref.
std::function<bool(const json&)> hasRef(const std::string& ref) {
    return [ref](const json& m) {
        return m.is_object() && m.contains("ref") && m.at("ref") == ref;
    };
}

bool isChange(const json& m, const std::string& table, const std::string& type) {
    return m.value("event", "") == "postgres_changes" && m["payload"]["data"].value("table", "") == table &&
           m["payload"]["data"].value("eventType", "") == type;
}

} // namespace

class BackendRealtimeTest : public QObject {
    Q_OBJECT

private:
    Client api;
    GroupWorld world{api};
    std::string host;
    std::string port;

    std::string target(const std::string& key, const std::string& vsn = "1.0.0") const {
        return "/realtime/v1/websocket?apikey=" + enc(key) + "&vsn=" + vsn;
    }

    std::unique_ptr<RealtimeClient> connected() {
        auto client = std::make_unique<RealtimeClient>();
        const auto status = client->connect(host, port, target(api.publishableKey()));
        if (status != 101) {
            QTest::qFail(("upgrade answered " + std::to_string(status)).c_str(), __FILE__, __LINE__);
        }
        return client;
    }

    // A client subscribed to every table as `user`.
    std::unique_ptr<RealtimeClient> subscribed(const std::string& user) {
        auto client = connected();
        const auto reply = client->join("realtime:live-" + user, allTables, world.tokens.at(user));
        if (reply["payload"].value("status", "") != "ok") {
            QTest::qFail(("join failed: " + reply.dump()).c_str(), __FILE__, __LINE__);
        }
        return client;
    }

    // The change of `table`/`type` whose `new` (or `old`) has `key` = `value`, within a second
    // of now.
    json expectChange(RealtimeClient& client, const std::string& table, const std::string& type,
                      const std::string& key, const std::string& value) {
        const auto found = client.waitFor(
            [&](const json& m) {
                if (!isChange(m, table, type)) {
                    return false;
                }
                const auto& data = m["payload"]["data"];
                const auto& row = type == "DELETE" ? data["old"] : data["new"];
                return row.value(key, "") == value;
            },
            std::chrono::milliseconds(1000));
        if (!found) {
            QTest::qFail((type + " of " + table + " " + value + " did not arrive within a second").c_str(), __FILE__,
                         __LINE__);
            return {};
        }
        return *found;
    }

    json readAs(const std::string& user, const std::string& path) {
        const auto r = api.call("GET", world.fill(path), std::nullopt, world.who(user),
                                {{"Accept", "application/vnd.pgrst.object+json"}});
        return r.body;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(api.configured());
        const auto url = env("PICTALLY_TEST_BACKEND_URL");
        const auto hostStart = url.find("://") + 3;
        const auto colon = url.rfind(':');
        host = url.substr(hostStart, colon - hostStart);
        port = url.substr(colon + 1);
        world.build();
    }

    void upgradeIsChecked_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("vsn");
        QTest::addColumn<int>("status");
        QTest::newRow("publishable key") << "publishable"
                                         << "1.0.0" << 101;
        QTest::newRow("secret key") << "secret"
                                    << "1.0.0" << 101;
        QTest::newRow("wrong key") << "sb_publishable_wrong"
                                   << "1.0.0" << 401;
        QTest::newRow("protocol 2") << "publishable"
                                    << "2.0.0" << 101;
        QTest::newRow("other version") << "publishable"
                                       << "3.0.0" << 400;
    }

    void upgradeIsChecked() {
        QFETCH(QString, key);
        QFETCH(QString, vsn);
        QFETCH(int, status);
        const auto apikey = key == "publishable" ? api.publishableKey()
                            : key == "secret"    ? api.secretKey()
                                                 : key.toStdString();
        RealtimeClient client;
        QCOMPARE(client.connect(host, port, target(apikey, vsn.toStdString())), status);
        // A plain GET of the address is no upgrade.
        QCOMPARE(api.call("GET", target(api.publishableKey())).status, 426);
    }

    void protocolReplies() {
        auto client = connected();
        // Heartbeat.
        client->send(json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "h1"}});
        const auto beat = client->waitFor([](const json& m) { return m.value("ref", "") == "h1"; },
                                          std::chrono::seconds(2));
        QVERIFY(beat);
        JCOMPARE((*beat)["event"], "phx_reply");
        JCOMPARE((*beat)["topic"], "phoenix");
        JCOMPARE((*beat)["payload"], (json{{"status", "ok"}, {"response", json::object()}}));

        // Join: one id per entry, the entry echoed, then the system message.
        const json changes = json::array({{{"event", "INSERT"}, {"schema", "public"}, {"table", "requests"},
                                           {"filter", "group_id=eq." + world.ids["G"]}},
                                          {{"event", "*"}, {"schema", "public"}, {"table", "members"}}});
        const auto reply = client->join("realtime:room", changes, world.tokens["A"]);
        JCOMPARE(reply["payload"]["status"], "ok");
        const auto& entries = reply["payload"]["response"]["postgres_changes"];
        QCOMPARE(entries.size(), std::size_t(2));
        QVERIFY(entries[0]["id"].get<long long>() > 0);
        QVERIFY(entries[0]["id"] != entries[1]["id"]);
        JCOMPARE(entries[0]["filter"], changes[0]["filter"]);
        JCOMPARE(entries[1]["table"], "members");
        const auto system = client->waitFor([](const json& m) { return m.value("event", "") == "system"; },
                                            std::chrono::seconds(2));
        QVERIFY(system);
        JCOMPARE((*system)["payload"]["status"], "ok");
        JCOMPARE((*system)["payload"]["channel"], "room");

        // Refused joins keep their reason.
        struct Refused {
            std::string topic;
            json changes;
            std::string reason;
        };
        const std::vector<Refused> refused = {
            {"room2", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "requests"}, {"filter", "title=like.x"}}}),
             "Unsupported filter"},
            {"room2", json::array({{{"event", "*"}, {"schema", "auth"}, {"table", "users"}}}), "Unknown schema"},
            {"room2", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "notification_outbox"}}}),
             "not enabled"},
            {"room2", json::array({{{"event", "TRUNCATE"}, {"schema", "public"}, {"table", "requests"}}}),
             "Invalid event"},
        };
        for (const auto& r : refused) {
            const auto answer = client->join("realtime:" + r.topic, r.changes, world.tokens["A"]);
            JCOMPARE(answer["payload"]["status"], "error");
            QVERIFY2(answer["payload"]["response"].value("reason", "").find(r.reason) != std::string::npos,
                     answer.dump().c_str());
        }
        const auto notRealtime = client->join("room", json::array(), world.tokens["A"]);
        JCOMPARE(notRealtime["payload"]["status"], "error");

        // Unknown topics, unsupported events, leave.
        client->send(json{{"topic", "realtime:nowhere"}, {"event", "broadcast"}, {"payload", json::object()},
                          {"ref", "u1"}});
        const auto unmatched = client->waitFor([](const json& m) { return m.value("ref", "") == "u1"; },
                                               std::chrono::seconds(2));
        QVERIFY(unmatched);
        JCOMPARE((*unmatched)["payload"]["status"], "error");
        client->send(json{{"topic", "realtime:room"}, {"event", "phx_leave"}, {"payload", json::object()},
                          {"ref", "l1"}});
        const auto left = client->waitFor([](const json& m) { return m.value("ref", "") == "l1"; },
                                          std::chrono::seconds(2));
        QVERIFY(left);
        JCOMPARE((*left)["payload"]["status"], "ok");
        QVERIFY(client->waitFor([](const json& m) { return m.value("event", "") == "phx_close"; },
                                std::chrono::seconds(2)));
        // Nothing arrives on the left channel.
        world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        client->drain(std::chrono::milliseconds(500));
        QCOMPARE(client->takeChanges().size(), std::size_t(0));
    }

    // Protocol 2.0.0: the same messages as arrays both ways; a broadcast pushed as a binary frame
    // is answered like one in text; frames of another form are ignored.
    void protocolTwoSpeaksArrays() {
        RealtimeClient client;
        client.setArrays(true);
        QCOMPARE(client.connect(host, port, target(api.publishableKey(), "2.0.0")), 101);
        client.sendText(R"([null,"h1","phoenix","heartbeat",{}])");
        const auto beat = client.waitFor(hasRef("h1"), std::chrono::seconds(2));
        QVERIFY(beat);
        JCOMPARE((*beat)["event"], "phx_reply");
        JCOMPARE((*beat)["join_ref"], nullptr);
        JCOMPARE((*beat)["payload"], (json{{"status", "ok"}, {"response", json::object()}}));

        const auto reply = client.join("realtime:two", allTables, world.tokens["A"]);
        JCOMPARE(reply["payload"]["status"], "ok");
        JCOMPARE(reply["join_ref"], reply["ref"]);
        QCOMPARE(reply["payload"]["response"]["postgres_changes"].size(), allTables.size());
        const auto request = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        const auto change = expectChange(client, "requests", "INSERT", "id", request);
        JCOMPARE(change["topic"], "realtime:two");
        JCOMPARE(change["join_ref"], reply["ref"]);

        // kind 3, the lengths of join_ref, ref, topic, event and metadata, JSON encoding, the
        // texts, the payload.
        const auto push = [](const std::string& ref, const std::string& topic) {
            const std::string joinRef = "1", event = "cursor", payload = R"({"x":1})";
            std::string bytes = {3,
                                 static_cast<char>(joinRef.size()),
                                 static_cast<char>(ref.size()),
                                 static_cast<char>(topic.size()),
                                 static_cast<char>(event.size()),
                                 0,
                                 1};
            return bytes + joinRef + ref + topic + event + payload;
        };
        client.sendBinary(push("b1", "realtime:two"));
        client.sendBinary(push("b2", "realtime:elsewhere"));
        const auto joined = client.waitFor(hasRef("b1"), std::chrono::seconds(2));
        const auto unmatched = client.waitFor(hasRef("b2"), std::chrono::seconds(2));
        QVERIFY(joined && unmatched);
        JCOMPARE((*joined)["payload"]["status"], "error");
        JCOMPARE((*joined)["payload"]["response"]["reason"], "not supported");
        JCOMPARE((*unmatched)["payload"]["response"]["reason"], "unmatched topic");

        // Cut binary frames, unknown kinds and 1.0.0 objects are not messages here.
        client.sendBinary(push("b3", "realtime:two").substr(0, 9));
        client.sendBinary(std::string("\x04\x01\x01\x01\x01\x00\x01xxxx", 11));
        client.sendText(
            json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", "o1"}}
                .dump());
        client.sendText(R"([null,"h2","phoenix","heartbeat",{}])");
        QVERIFY(client.waitFor(hasRef("h2"), std::chrono::seconds(2)));
        client.drain(std::chrono::milliseconds(200));
        for (const auto& m : client.inbox()) {
            QVERIFY2(!hasRef("b3")(m) && !hasRef("o1")(m), m.dump().c_str());
        }
        QCOMPARE(client.objectsReceived(), 0);
    }

    // A member follows what another does; a stranger sees nothing of it.
    void changesReachMembersOnly() {
        auto ann = subscribed("A");
        auto stranger = subscribed("C");

        // A new person claims the free slot.
        const auto eve = api.signUp();
        const auto eveToken = eve["access_token"].get<std::string>();
        QCOMPARE(api.call("POST", "/rest/v1/rpc/claim_member_with_code",
                          json{{"code", world.ids["CODE"]}, {"p_member_id", world.ids["FREE"]}}, As::user(eveToken))
                     .raw,
                 std::string("true"));
        auto claim = expectChange(*ann, "members", "UPDATE", "id", world.ids["FREE"]);
        JCOMPARE(claim["payload"]["data"]["new"], readAs("A", "/rest/v1/members?id=eq.{FREE}"));
        JCOMPARE(claim["payload"]["data"]["old"], (json{{"id", world.ids["FREE"]}}));
        JCOMPARE(claim["payload"]["data"]["schema"], "public");
        QVERIFY(claim["payload"]["data"]["errors"].is_null());
        QVERIFY(claim["payload"]["data"]["commit_timestamp"].get<std::string>().size() >= 20);
        QCOMPARE(claim["payload"]["ids"].size(), std::size_t(1));
        JCOMPARE(claim["topic"], "realtime:live-A");

        // Bob asks for photos.
        const auto request = world.request("B", world.ids["G"], world.ids["BOB"], nullptr);
        world.ids["BOBS_R"] = request;
        auto asked = expectChange(*ann, "requests", "INSERT", "id", request);
        JCOMPARE(asked["payload"]["data"]["new"], readAs("A", "/rest/v1/requests?id=eq.{BOBS_R}"));
        JCOMPARE(asked["payload"]["data"]["old"], json::object());

        // Bob shares a photo in Ann's request, and its details are extracted.
        const auto photo = world.fill("{G}/{R}/{BOB}/1700000000000-0-live.jpg");
        QCOMPARE(api.call("POST", "/storage/v1/object/photos/" + photo, std::nullopt, world.who("B"),
                          {{"Content-Type", "image/jpeg"}}, exifJpeg(true))
                     .status,
                 200);
        QCOMPARE(api.call("POST", "/rest/v1/responses",
                          json{{"request_id", world.ids["R"]},
                               {"member_id", world.ids["BOB"]},
                               {"type", "photos"},
                               {"storage_paths", {photo}},
                               {"photo_count", 1}},
                          world.who("B"))
                     .status,
                 201);
        auto answer = expectChange(*ann, "responses", "INSERT", "member_id", world.ids["BOB"]);
        JCOMPARE(answer["payload"]["data"]["new"],
                 readAs("A", "/rest/v1/responses?request_id=eq.{R}&member_id=eq.{BOB}"));
        QCOMPARE(api.call("POST", "/functions/v1/extract-photo-exif",
                          json{{"groupId", world.ids["G"]}, {"paths", {photo}}}, world.who("B"))
                     .status,
                 200);
        auto detail = expectChange(*ann, "photo_meta", "INSERT", "storage_path", photo);
        JCOMPARE(detail["payload"]["data"]["new"]["taken_at"], "2024-06-01T12:30:05+00:00");
        JCOMPARE(detail["payload"]["data"]["new"]["request_id"], world.ids["R"]);

        // Bob closes his request, then deletes it: the deletion carries only the key.
        QCOMPARE(api.call("PATCH", "/rest/v1/requests?id=eq." + request, json{{"closed", true}}, world.who("B")).status,
                 204);
        auto closed = expectChange(*ann, "requests", "UPDATE", "id", request);
        JCOMPARE(closed["payload"]["data"]["new"]["closed"], true);
        QCOMPARE(api.call("DELETE", "/rest/v1/requests?id=eq." + request, std::nullopt, world.who("B")).status, 204);
        auto deleted = expectChange(*ann, "requests", "DELETE", "id", request);
        JCOMPARE(deleted["payload"]["data"]["old"], (json{{"id", request}}));
        JCOMPARE(deleted["payload"]["data"]["new"], json::object());

        // The stranger, subscribed to the same tables the whole time, got none of it.
        stranger->drain(std::chrono::milliseconds(300));
        QCOMPARE(stranger->takeChanges().size(), std::size_t(0));
        // But its own group reaches it.
        world.insert("C", "groups", {{"name", "Egen"}, {"owner_user_id", world.ids["C"]}});
        QVERIFY(stranger->waitFor([](const json& m) { return isChange(m, "groups", "INSERT"); },
                                  std::chrono::seconds(1)));
    }

    // The official client's field names come along with the documented ones.
    void messageCarriesBothNamings() {
        auto ann = subscribed("A");
        const auto request = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        const auto change = expectChange(*ann, "requests", "INSERT", "id", request);
        const auto& data = change["payload"]["data"];
        JCOMPARE(data["type"], "INSERT");
        JCOMPARE(data["record"], data["new"]);
        JCOMPARE(data["old_record"], data["old"]);
        QVERIFY(data["columns"].is_array() && data["columns"].size() > 5);
        JCOMPARE(data["columns"][0], (json{{"name", "id"}, {"type", "uuid"}}));
    }

    void filtersSelectRows() {
        auto ann = connected();
        const auto other = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        const auto reply = ann->join(
            "realtime:filtered",
            json::array({{{"event", "UPDATE"}, {"schema", "public"}, {"table", "requests"}, {"filter", "id=eq." + world.ids["R"]}},
                         {{"event", "*"}, {"schema", "public"}, {"table", "requests"},
                          {"filter", "id=in.(" + world.ids["R"] + ",\"" + other + "\")"}},
                         {{"event", "DELETE"}, {"schema", "public"}, {"table", "requests"},
                          {"filter", "group_id=eq.00000000-0000-4000-8000-000000000000"}}}),
            world.tokens["A"]);
        JCOMPARE(reply["payload"]["status"], "ok");
        const auto ids = reply["payload"]["response"]["postgres_changes"];
        const auto third = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        QCOMPARE(api.call("PATCH", "/rest/v1/requests?id=eq." + world.ids["R"], json{{"title", "Nytt navn"}},
                          world.who("A"))
                     .status,
                 204);
        const auto first = expectChange(*ann, "requests", "UPDATE", "id", world.ids["R"]);
        JCOMPARE(first["payload"]["ids"], (json::array({ids[0]["id"], ids[1]["id"]})));
        QCOMPARE(api.call("DELETE", "/rest/v1/requests?id=eq." + other, std::nullopt, world.who("A")).status, 204);
        const auto second = expectChange(*ann, "requests", "DELETE", "id", other);
        JCOMPARE(second["payload"]["ids"], (json::array({ids[1]["id"]})));
        // The request outside both filters never came, nor did a deletion in another group.
        ann->drain(std::chrono::milliseconds(300));
        for (const auto& m : ann->takeChanges()) {
            QVERIFY2(m["payload"]["data"]["new"].value("id", "") != third, m.dump().c_str());
        }
    }

    // Someone who stops seeing a group gets only the keys of what goes away, then nothing.
    void formerReadersGetOnlyKeys() {
        // Dag joins with the free slot he gets from Ann, then is taken out of it.
        const auto dag = api.signUp();
        world.tokens["D"] = dag["access_token"];
        world.ids["D"] = dag["user"]["id"];
        const auto slot = api.call("POST", "/rest/v1/rpc/add_group_member",
                                   json{{"p_group_id", world.ids["G"]}, {"p_name", "Dag"}, {"p_email", nullptr}},
                                   world.who("A"))
                              .body.value("id", "");
        QCOMPARE(api.call("POST", "/rest/v1/rpc/claim_member_with_code",
                          json{{"code", world.ids["CODE"]}, {"p_member_id", slot}}, world.who("D"))
                     .raw,
                 std::string("true"));
        auto former = subscribed("D");
        QCOMPARE(api.call("PATCH", "/rest/v1/members?id=eq." + slot, json{{"claimed_by_user_id", nullptr}},
                          As::service())
                     .status,
                 204);
        const auto slotGone = expectChange(*former, "members", "DELETE", "id", slot);
        JCOMPARE(slotGone["payload"]["data"]["old"], (json{{"id", slot}}));
        const auto groupGone = expectChange(*former, "groups", "DELETE", "id", world.ids["G"]);
        JCOMPARE(groupGone["payload"]["data"]["old"], (json{{"id", world.ids["G"]}}));
        // After that, nothing of the group.
        world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        former->drain(std::chrono::milliseconds(300));
        const auto after = former->takeChanges();
        QVERIFY2(after.empty(), json(after).dump().c_str());

        // A whole group deleted: its members get keys only, of every row that went.
        const auto group = world.insert("A", "groups", {{"name", "Kortvarig"}, {"owner_user_id", world.ids["A"]}});
        const auto ann = world.insert("A", "members", {{"group_id", group}, {"name", "Ann"}, {"claimed_by_user_id", world.ids["A"]}});
        const auto bob = world.insert("A", "members", {{"group_id", group}, {"name", "Bob"}});
        const auto code = api.call("GET", "/rest/v1/groups?select=invite_code&id=eq." + group, std::nullopt,
                                   world.who("A"), {{"Accept", "application/vnd.pgrst.object+json"}})
                              .body.value("invite_code", "");
        QCOMPARE(api.call("POST", "/rest/v1/rpc/claim_member_with_code",
                          json{{"code", code}, {"p_member_id", bob}}, world.who("B"))
                     .raw,
                 std::string("true"));
        const auto request = world.request("A", group, ann, nullptr);
        QCOMPARE(api.call("POST", "/rest/v1/responses",
                          json{{"request_id", request}, {"member_id", bob}, {"type", "noPhotos"}}, world.who("B"))
                     .status,
                 201);
        auto member = subscribed("B");
        member->drain(std::chrono::milliseconds(300)); // the answer above may still come
        member->takeChanges();
        QCOMPARE(api.call("DELETE", "/rest/v1/groups?id=eq." + group, std::nullopt, world.who("A")).status, 204);
        expectChange(*member, "groups", "DELETE", "id", group);
        expectChange(*member, "members", "DELETE", "id", ann);
        expectChange(*member, "members", "DELETE", "id", bob);
        expectChange(*member, "requests", "DELETE", "id", request);
        const auto answer = expectChange(*member, "responses", "DELETE", "member_id", bob);
        JCOMPARE(answer["payload"]["data"]["old"], (json{{"request_id", request}, {"member_id", bob}}));
        member->drain(std::chrono::milliseconds(300));
        for (const auto& m : member->takeChanges()) {
            JCOMPARE(m["payload"]["data"]["eventType"], "DELETE"); // no second copy with content
            QVERIFY2(m["payload"]["data"]["old"].size() <= 2, m.dump().c_str());
        }
    }

    void tokensAreChecked() {
        auto client = connected();
        const auto claims = jwtClaims(world.tokens["A"]);
        const auto now = QDateTime::currentSecsSinceEpoch();

        auto forgedClaims = claims;
        const auto forged = client->join("realtime:forged", allTables, signJwt(forgedClaims, "not-the-secret"));
        JCOMPARE(forged["payload"]["status"], "error");
        JCOMPARE(forged["payload"]["response"]["reason"], "Invalid token");
        auto expiredClaims = claims;
        expiredClaims["exp"] = now - 3600;
        const auto expired = client->join("realtime:expired", allTables, signJwt(expiredClaims, api.jwtSecret()));
        JCOMPARE(expired["payload"]["response"]["reason"], "Token has expired");

        // A token that runs out while the channel is open closes it with the reason.
        auto shortClaims = claims;
        shortClaims["exp"] = now + 2;
        JCOMPARE(client->join("realtime:short", allTables, signJwt(shortClaims, api.jwtSecret()))["payload"]["status"],
                 "ok");
        const auto ended = client->waitFor(
            [](const json& m) { return m.value("event", "") == "system" && m["payload"].value("status", "") == "error"; },
            std::chrono::seconds(6));
        QVERIFY(ended);
        JCOMPARE((*ended)["payload"]["message"], "Token has expired");
        JCOMPARE((*ended)["topic"], "realtime:short");
        QVERIFY(client->waitFor([](const json& m) { return m.value("event", "") == "phx_close"; },
                                std::chrono::seconds(2)));

        // A fresh token keeps a channel; a forged one, or another user's, ends it.
        JCOMPARE(client->join("realtime:kept", allTables, world.tokens["A"])["payload"]["status"], "ok");
        client->send(json{{"topic", "realtime:kept"}, {"event", "access_token"},
                          {"payload", {{"access_token", world.tokens["A"]}}}, {"ref", client->nextRef()}});
        const auto request = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        expectChange(*client, "requests", "INSERT", "id", request);
        client->send(json{{"topic", "realtime:kept"}, {"event", "access_token"},
                          {"payload", {{"access_token", world.tokens["B"]}}}, {"ref", client->nextRef()}});
        QVERIFY(client->waitFor([](const json& m) { return m.value("event", "") == "phx_close"; },
                                std::chrono::seconds(2)));
        JCOMPARE(client->join("realtime:kept", allTables, world.tokens["A"])["payload"]["status"], "ok");
        client->send(json{{"topic", "realtime:kept"}, {"event", "access_token"},
                          {"payload", {{"access_token", signJwt(claims, "not-the-secret")}}}, {"ref", client->nextRef()}});
        const auto refused = client->waitFor(
            [](const json& m) { return m.value("event", "") == "system" && m["payload"].value("status", "") == "error"; },
            std::chrono::seconds(2));
        QVERIFY(refused);
        JCOMPARE((*refused)["payload"]["message"], "Invalid token");
        world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        client->drain(std::chrono::milliseconds(300));
        QCOMPARE(client->takeChanges().size(), std::size_t(0));
    }

    // The server runs with 3 channels per connection, 8 connections per address, a 4-second
    // heartbeat timeout and a 64 KiB send queue (CMakeLists.txt).
    void boundsHold() {
        QTest::qWait(300); // the connections of the tests before are counted off
        auto client = connected();
        for (int i = 0; i < 3; ++i) {
            JCOMPARE(client->join("realtime:c" + std::to_string(i), allTables, world.tokens["A"])["payload"]["status"],
                     "ok");
        }
        const auto fourth = client->join("realtime:c3", allTables, world.tokens["A"]);
        JCOMPARE(fourth["payload"]["status"], "error");
        JCOMPARE(fourth["payload"]["response"]["reason"], "Too many channels on this connection");

        std::vector<std::unique_ptr<RealtimeClient>> more;
        int refusedStatus = 0;
        for (int i = 0; i < 10 && refusedStatus == 0; ++i) {
            more.push_back(std::make_unique<RealtimeClient>());
            const auto status = more.back()->connect(host, port, target(api.publishableKey()));
            if (status != 101) {
                refusedStatus = status;
            }
        }
        QCOMPARE(refusedStatus, 429);
        QCOMPARE(more.size(), std::size_t(8)); // this client plus 7 more
        more.clear();
        client.reset();

        // Without heartbeats a connection is dropped.
        RealtimeClient silent;
        silent.setHeartbeats(false);
        for (int attempt = 0; attempt < 20 && silent.connect(host, port, target(api.publishableKey())) != 101;
             ++attempt) {
            QTest::qWait(100); // the closed connections above are still being counted off
        }
        QVERIFY(silent.open());
        silent.drain(std::chrono::seconds(7));
        QVERIFY(!silent.open());
    }

    // A client that stops reading is dropped once its queue is full, while a client that reads
    // the same changes gets every one of them.
    void nonReadingClientIsDropped() {
        RealtimeClient reader;
        // A small fixed receive buffer: the kernel would otherwise take megabytes for it.
        QCOMPARE(reader.connect(host, port, target(api.publishableKey()), 8192), 101);
        JCOMPARE(reader.join("realtime:flood", allTables, world.tokens["A"])["payload"]["status"], "ok");
        auto watcher = subscribed("A");
        const int rows = 5;
        std::string ids;
        for (int i = 0; i < rows; ++i) {
            ids += (ids.empty() ? "" : ",") + world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        }
        // Many large changes (five rows, 100 times: about 750 KB, far beyond the queue and the
        // socket's buffers), sent from another thread while this one reads only the watcher's
        // connection; the reader only sends its heartbeats. A short pause between the changes
        // keeps each burst well below the queue, so that a client that reads keeps up.
        const int rounds = 100;
        const std::string padding(480, 'x');
        const auto titleOf = [&](int round) { return padding + std::to_string(round); };
        std::thread flood([&] {
            for (int round = 0; round < rounds; ++round) {
                api.call("PATCH", "/rest/v1/requests?id=in.(" + ids + ")", json{{"title", titleOf(round)}},
                         world.who("A"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto last = titleOf(rounds - 1);
        const auto isLast = [&](const json& m) {
            return isChange(m, "requests", "UPDATE") && m["payload"]["data"]["new"].value("title", "") == last;
        };
        bool watcherHasAll = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!watcherHasAll && watcher->open() && std::chrono::steady_clock::now() < deadline) {
            watcherHasAll = watcher->waitFor(isLast, std::chrono::milliseconds(500)).has_value();
            watcher->inbox().clear();
            reader.send(json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()},
                             {"ref", reader.nextRef()}});
        }
        flood.join();
        QVERIFY2(watcherHasAll, "a client that reads did not get every change");
        // What the reader's buffers still hold, then the end of the connection.
        const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reader.open() && std::chrono::steady_clock::now() < readUntil) {
            reader.drain(std::chrono::milliseconds(200));
        }
        QVERIFY2(!reader.open(), "the server kept a client that does not read");
        const int changes = static_cast<int>(reader.takeChanges().size());
        QVERIFY2(changes < rounds * rows, std::to_string(changes).c_str());
    }

    // What subscriptions may hold (the defaults: 200 entries, 2,000 filter values and 128 KiB of
    // entries per connection; 1,000 entries per user): a join past a budget is refused with the
    // reason and holds nothing, and what a channel held comes back when it ends.
    void subscriptionBudgetsHold() {
        QTest::qWait(300); // the connections of the tests before are counted off
        const auto entries = [](int count, const std::string& filter) {
            json list = json::array();
            for (int i = 0; i < count; ++i) {
                json entry = {{"event", "*"}, {"schema", "public"}, {"table", "requests"}};
                if (!filter.empty()) {
                    entry["filter"] = filter;
                }
                list.push_back(entry);
            }
            return list;
        };
        std::string values;
        for (int i = 0; i < 100; ++i) {
            values += (values.empty() ? "" : ",") + std::to_string(i);
        }
        const auto hundredValues = "title=in.(" + values + ")";
        const auto longValue = "title=eq." + std::string(60000, 'x');
        const std::string connectionReason = "Too many subscriptions on this connection";
        struct Case {
            const char* name;
            std::vector<json> joins; // each as its own channel; only the last is refused
        };
        const std::vector<Case> cases = {
            {"entries", {entries(100, ""), entries(100, ""), entries(1, "")}},
            {"filter values", {entries(21, hundredValues)}},
            {"bytes", {entries(1, longValue), entries(1, longValue), entries(1, longValue)}},
        };
        for (const auto& c : cases) {
            auto client = connected();
            for (std::size_t i = 0; i < c.joins.size(); ++i) {
                const auto topic = "realtime:budget" + std::to_string(i);
                auto answer = client->join(topic, c.joins[i], world.tokens["C"]);
                if (i + 1 < c.joins.size()) {
                    QVERIFY2(answer["payload"]["status"] == "ok", c.name);
                    continue;
                }
                QVERIFY2(answer["payload"]["status"] == "error", c.name);
                QCOMPARE(answer["payload"]["response"].value("reason", ""), connectionReason);
            }
            if (c.joins.size() > 1) {
                // The first channel ends: the refused one fits now.
                client->send(json{{"topic", "realtime:budget0"},
                                  {"event", "phx_leave"},
                                  {"payload", json::object()},
                                  {"ref", "leave"}});
                QVERIFY(client->waitFor(hasRef("leave"), std::chrono::seconds(2)));
                auto again = client->join("realtime:budget9", c.joins.back(), world.tokens["C"]);
                QVERIFY2(again["payload"]["status"] == "ok", c.name);
            } else {
                QVERIFY2(client->join("realtime:budget9", entries(1, ""),
                                      world.tokens["C"])["payload"]["status"] == "ok",
                         c.name);
            }
        }

        // One user over five connections holds 1,000 entries; a sixth connection's join is
        // refused until one of them closes.
        const auto token = api.signUp()["access_token"].get<std::string>();
        std::vector<std::unique_ptr<RealtimeClient>> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(connected());
            for (int channel = 0; channel < 2; ++channel) {
                JCOMPARE(held.back()->join("realtime:u" + std::to_string(channel), entries(100, ""),
                                           token)["payload"]["status"],
                         "ok");
            }
        }
        auto sixth = connected();
        auto refused = sixth->join("realtime:u0", entries(1, ""), token);
        JCOMPARE(refused["payload"]["response"]["reason"], "Too many subscriptions for this user");
        held.front().reset();
        bool joined = false;
        for (int attempt = 0; attempt < 20 && !joined; ++attempt) {
            QTest::qWait(100);
            joined = sixth->join("realtime:u0", entries(100, ""), token)["payload"]["status"] == "ok";
        }
        QVERIFY2(joined, "a closed connection did not give back what its channels held");
    }

    // Joins are limited over time (10 a second, bursts of 20, per connection); every join is
    // answered, refused ones with the reason.
    void joinsAreRateLimited() {
        auto client = connected();
        const auto token = api.signUp()["access_token"].get<std::string>();
        const int joins = 60;
        for (int i = 0; i < joins; ++i) {
            const auto ref = "j" + std::to_string(i);
            client->send(
                json{{"topic", "realtime:again"},
                     {"event", "phx_join"},
                     {"payload", {{"config", {{"postgres_changes", allTables}}}, {"access_token", token}}},
                     {"ref", ref},
                     {"join_ref", ref}});
        }
        int ok = 0;
        int limited = 0;
        for (int i = 0; i < joins; ++i) {
            const auto answer = client->waitFor(hasRef("j" + std::to_string(i)), std::chrono::seconds(5));
            QVERIFY2(answer, ("no answer to join " + std::to_string(i)).c_str());
            if ((*answer)["payload"]["status"] == "ok") {
                ++ok;
            } else {
                JCOMPARE((*answer)["payload"]["response"]["reason"],
                         "Too many joins on this connection: try again later");
                ++limited;
            }
        }
        QVERIFY2(ok >= 20 && ok < joins, std::to_string(ok).c_str());
        QCOMPARE(ok + limited, joins);
        QTest::qWait(1100);
        JCOMPARE(client->join("realtime:later", allTables, token)["payload"]["status"], "ok");
    }

    // One socket floods the server with re-joins while another user follows changes: each
    // change reaches that user in time, and the flood holds no memory afterwards.
    void joinFloodLeavesOthersOnTime() {
        auto bob = subscribed("B");
        std::atomic<bool> flooding{true};
        std::atomic<int> sent{0};
        std::atomic<bool> dropped{false};
        std::thread flood([&] {
            RealtimeClient flooder;
            if (flooder.connect(host, port, target(api.publishableKey())) != 101) {
                return;
            }
            const json payload = {{"config", {{"postgres_changes", allTables}}},
                                  {"access_token", world.tokens["C"]}};
            while (flooding && flooder.open()) {
                for (int i = 0; i < 100; ++i) {
                    const auto ref = flooder.nextRef();
                    flooder.send(json{{"topic", "realtime:flood"},
                                      {"event", "phx_join"},
                                      {"payload", payload},
                                      {"ref", ref},
                                      {"join_ref", ref}});
                    ++sent;
                }
                flooder.drain(std::chrono::milliseconds(10)); // the refusals
                flooder.inbox().clear();
            }
            dropped = !flooder.open();
        });
        std::vector<double> delays;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < 30 || std::chrono::steady_clock::now() - started < std::chrono::seconds(3); ++i) {
            const auto request = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
            const auto written = std::chrono::steady_clock::now();
            expectChange(*bob, "requests", "INSERT", "id", request);
            delays.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written)
                    .count());
            bob->inbox().clear();
        }
        flooding = false;
        flood.join();
        QVERIFY2(!dropped, "the flooding client was dropped: it reads its answers");
        QVERIFY2(sent > 5000, std::to_string(sent).c_str());
        qInfo("%d joins flooded; deliveries to another user: median %.1f ms", sent.load(),
              delays[delays.size() / 2]);
        std::sort(delays.begin(), delays.end());
        const auto p99 = delays[static_cast<std::size_t>(0.99 * static_cast<double>(delays.size() - 1))];
        QVERIFY2(p99 < 100, ("p99 " + std::to_string(p99) + " ms").c_str());
    }

    // A session that ends (sign-out, account deletion) ends its channels, and its token joins
    // no more; a refused join holds nothing (the connection still has all its channels).
    void endedSessionsEndChannels() {
        const auto isEnd = [](const json& m) {
            return m.value("event", "") == "system" && m["payload"].value("status", "") == "error";
        };
        const auto ann = api.signUp()["access_token"].get<std::string>();
        auto client = connected();
        JCOMPARE(client->join("realtime:mine", allTables, ann)["payload"]["status"], "ok");
        QCOMPARE(api.call("POST", "/auth/v1/logout?scope=global", std::nullopt, As::user(ann)).status, 204);
        const auto ended = client->waitFor(isEnd, std::chrono::seconds(2));
        QVERIFY(ended);
        JCOMPARE((*ended)["payload"]["message"], "The session of this JWT has ended");
        JCOMPARE((*ended)["topic"], "realtime:mine");
        auto refused = client->join("realtime:again", allTables, ann);
        JCOMPARE(refused["payload"]["status"], "error");
        JCOMPARE(refused["payload"]["response"]["reason"], "The session of this JWT has ended");
        for (int i = 0; i < 3; ++i) {
            JCOMPARE(client->join("realtime:c" + std::to_string(i), allTables,
                                  world.tokens["C"])["payload"]["status"],
                     "ok");
        }

        // Two sessions of one user: ending one leaves the other's channel, and the ended one's
        // token is refused as access_token, which ends the channel.
        const auto first = world.confirmedUser("sanntid@example.com")["access_token"].get<std::string>();
        const auto second = world.confirmedUser("sanntid@example.com")["access_token"].get<std::string>();
        auto two = connected();
        JCOMPARE(two->join("realtime:first", allTables, first)["payload"]["status"], "ok");
        QCOMPARE(api.call("POST", "/auth/v1/logout?scope=local", std::nullopt, As::user(second)).status, 204);
        QVERIFY(!two->waitFor(isEnd, std::chrono::milliseconds(500)));
        two->send(json{{"topic", "realtime:first"},
                       {"event", "access_token"},
                       {"payload", {{"access_token", second}}},
                       {"ref", two->nextRef()}});
        const auto refusedToken = two->waitFor(isEnd, std::chrono::seconds(2));
        QVERIFY(refusedToken);
        JCOMPARE((*refusedToken)["payload"]["message"], "The session of this JWT has ended");

        const auto gone = api.signUp();
        auto other = connected();
        JCOMPARE(other->join("realtime:gone", allTables, gone["access_token"])["payload"]["status"], "ok");
        QCOMPARE(api.call("DELETE", "/auth/v1/admin/users/" + gone["user"]["id"].get<std::string>(),
                          std::nullopt, As::service())
                     .status,
                 200);
        const auto deleted = other->waitFor(isEnd, std::chrono::seconds(2));
        QVERIFY(deleted);
        JCOMPARE((*deleted)["payload"]["message"], "The session of this JWT has ended");
    }

    // Joins with the key alone: each is answered, and as anon, which may read no groups: a
    // change of who sees a group still reaches the members beside such a channel.
    void keyOnlyJoinsAreAnswered() {
        auto bob = subscribed("B");
        auto client = connected();
        for (int i = 0; i < 8; ++i) {
            const auto topic = "realtime:key" + std::to_string(i % 2);
            auto answer = client->join(topic, allTables, std::nullopt);
            QVERIFY2(answer["payload"]["status"] == "ok", answer.dump().c_str());
        }
        const auto slot = world.insert("A", "members", {{"group_id", world.ids["G"]}, {"name", "Kari"}});
        expectChange(*bob, "members", "INSERT", "id", slot);
    }

    // A connection that asks for more than the server gets through is dropped: joins whose
    // session check each needs the database (sessions that do not exist), sent faster than they
    // are checked, past a bound of 2 (CMakeLists.txt). Other connections go on.
    void waitingWorkIsBounded() {
        if (qEnvironmentVariableIsEmpty("PICTALLY_TEST_UNLIMITED_JOINS")) {
            QSKIP("needs a server without join limits: backend_realtime_work_test");
        }
        auto client = connected();
        auto claims = jwtClaims(world.tokens["C"]);
        for (int i = 0; i < 3000 && client->open(); ++i) {
            claims["session_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            const auto ref = "w" + std::to_string(i);
            client->send(json{
                {"topic", "realtime:work" + std::to_string(i % 3)},
                {"event", "phx_join"},
                {"payload", {{"config", json::object()}, {"access_token", signJwt(claims, api.jwtSecret())}}},
                {"ref", ref},
                {"join_ref", ref}});
        }
        client->drain(std::chrono::seconds(5));
        int answered = 0;
        for (const auto& m : client->inbox()) {
            answered += m.value("topic", "").rfind("realtime:work", 0) == 0 ? 1 : 0;
        }
        QVERIFY2(!client->open(), "a connection kept more waiting work than its bound");
        QVERIFY2(answered < 3000, std::to_string(answered).c_str());
        auto other = subscribed("A");
        const auto request = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        expectChange(*other, "requests", "INSERT", "id", request);
    }

    // Bytes a client sends in the same write as the upgrade request are its first frame.
    void framesWithTheUpgradeArrive() {
        const auto key = env("PICTALLY_TEST_BACKEND_URL");
        RawConnection raw(key);
        const std::string text = R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"early"})";
        const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
        std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | text.size())};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < text.size(); ++i) {
            frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        }
        const auto request =
            "GET " + target(api.publishableKey()) + " HTTP/1.1\r\nHost: " + host + ":" + port +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        QVERIFY(raw.send(request + frame));
        const auto received = raw.receivedWithin(std::chrono::seconds(2));
        QVERIFY2(received.rfind("HTTP/1.1 101", 0) == 0, received.c_str());
        QVERIFY2(received.find(R"("ref":"early")") != std::string::npos, received.c_str());
    }

    // Twenty connections at their budgets (four users, from three addresses) keep the server
    // small, and their memory comes back after they close.
    void maximalConnectionsStaySmall() {
        const auto pid = env("PICTALLY_TEST_SERVER_PID");
        const auto rssMb = [&pid] {
            std::ifstream status("/proc/" + pid + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("VmRSS:", 0) == 0) {
                    return std::stod(line.substr(6)) / 1024.0;
                }
            }
            return -1.0;
        };
        QTest::qWait(500);
        const auto idle = rssMb();
        QVERIFY(idle > 0);
        // 20 entries of 100 values of 60 bytes: the connection's bytes and values, over its three
        // channels (one frame stays under 64 KiB).
        std::string values;
        for (int i = 0; i < 100; ++i) {
            values += (values.empty() ? "" : ",") + std::string(57, 'a' + static_cast<char>(i % 26)) +
                      std::to_string(100 + i);
        }
        const json entry = {{"event", "*"},
                            {"schema", "public"},
                            {"table", "requests"},
                            {"filter", "title=in.(" + values + ")"}};
        std::vector<std::string> tokens;
        for (int u = 0; u < 4; ++u) {
            tokens.push_back(api.signUp()["access_token"].get<std::string>());
        }
        const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        std::vector<std::unique_ptr<RealtimeClient>> clients;
        double peak = 0;
        for (int c = 0; c < 20; ++c) {
            clients.push_back(std::make_unique<RealtimeClient>());
            QCOMPARE(clients.back()->connect(host, port, target(api.publishableKey()), 0, sources[c % 3]),
                     101);
            int joinedEntries = 0;
            for (int channel = 0; channel < 3; ++channel) {
                const int count = channel < 2 ? 7 : 6;
                const auto answer =
                    clients.back()->join("realtime:max" + std::to_string(channel),
                                         json::array_t(static_cast<std::size_t>(count), entry),
                                         tokens[static_cast<std::size_t>(c % 4)]);
                QVERIFY2(answer["payload"]["status"] == "ok", answer.dump().substr(0, 300).c_str());
                joinedEntries += count;
            }
            QCOMPARE(joinedEntries, 20);
            // Past the budget: one more entry is refused.
            auto more = clients.back()->join("realtime:max2", json::array_t(7, entry),
                                             tokens[static_cast<std::size_t>(c % 4)]);
            JCOMPARE(more["payload"]["status"], "error");
            peak = std::max(peak, rssMb());
            for (auto& client : clients) {
                client->drain(std::chrono::milliseconds(1)); // their heartbeats
            }
        }
        for (auto& client : clients) {
            client->drain(std::chrono::milliseconds(10));
            QVERIFY(client->open());
        }
        peak = std::max(peak, rssMb());
        qInfo("idle %.1f MB, with 20 connections %.1f MB", idle, peak);
        QVERIFY2(peak < 100, std::to_string(peak).c_str());
        clients.clear();
        double after = rssMb();
        for (int attempt = 0; attempt < 30 && after > idle + 10; ++attempt) {
            QTest::qWait(200);
            after = rssMb();
        }
        qInfo("after they closed %.1f MB", after);
        QVERIFY2(after <= idle + 10, std::to_string(after).c_str());
    }
};

QTEST_GUILESS_MAIN(BackendRealtimeTest)
#include "backend_realtime_test.moc"
