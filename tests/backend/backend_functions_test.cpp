// /functions/v1 of pictally-backend: every result of every function with its cause, the
// invitation e-mail and its link page, the mailbox flow, EXIF extraction from a JPEG whose
// EXIF block the test writes itself, and delete-account leaving nothing of the user behind.

#include "exif_jpeg.h"
#include "group_world.h"

#include <QTest>
#include <regex>

using namespace backendtest;

class BackendFunctionsTest : public QObject {
    Q_OBJECT

private:
    Client api;
    GroupWorld world{api};

    Reply invoke(const std::string& name, const As& as, const std::optional<json>& body = json::object()) {
        return api.call("POST", "/functions/v1/" + name, body, as);
    }

    std::string result(const std::string& name, const std::string& user, const json& body) {
        const auto r = invoke(name, world.who(user), body);
        if (r.status != 200) {
            QTest::qFail((name + " answered " + std::to_string(r.status) + ": " + r.raw).c_str(), __FILE__,
                         __LINE__);
        }
        return r.body.value("result", "");
    }

    json rows(const std::string& path) {
        return api.call("GET", world.fill(path), std::nullopt, As::service()).body;
    }

    Reply upload(const std::string& user, const std::string& path, const std::string& bytes) {
        return api.call("POST", "/storage/v1/object/photos/" + world.fill(path), std::nullopt,
                        world.who(user), {{"Content-Type", "image/jpeg"}}, bytes);
    }

    std::string addSlot(const std::string& name, const json& email = nullptr) {
        const auto r = api.call("POST", "/rest/v1/rpc/add_group_member",
                                json{{"p_group_id", world.ids["G"]}, {"p_name", name}, {"p_email", email}},
                                world.who("A"));
        return r.body.value("id", "");
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh");
        world.build();
    }

    void functionsNeedASignedInUser() {
        const auto none = invoke("send-group-invite", As::anon());
        QCOMPARE(none.status, 401);
        JCOMPARE(none.body, (json{{"code", 401}, {"message", "Missing authorization header"}}));
        const auto forged = invoke("send-group-invite", As::bearer("eyJhbGciOiJIUzI1NiJ9.e30.AAAA"));
        QCOMPARE(forged.status, 401);
        JCOMPARE(forged.body["message"], "Invalid JWT");
        QCOMPARE(invoke("no-such-function", world.who("A")).status, 404);
        QCOMPARE(
            api.call("POST", "/functions/v1/send-group-invite", std::nullopt, world.who("A"), {}, "[1,2]")
                .status,
            400);
    }

    void mailboxCarriesTheSignInCode() {
        QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", "post@example.com"}}).status, 200);
        const auto box = api.call("GET", "/_dev/mail", std::nullopt, As::noKey());
        QCOMPARE(box.status, 200);
        QVERIFY(box.body.is_array() && !box.body.empty());
        const auto mail = box.body.back();
        JCOMPARE(mail["to"], "post@example.com");
        QVERIFY(mail["sent_at"].is_number());
        QVERIFY(mail["subject"].get<std::string>().find("innloggingskode") != std::string::npos);
        std::smatch code;
        const auto text = mail["text"].get<std::string>();
        QVERIFY(std::regex_search(text, code, std::regex(R"(\b(\d{6})\b)")));
        const auto verified =
            api.call("POST", "/auth/v1/verify",
                     json{{"email", "post@example.com"}, {"token", code[1].str()}, {"type", "email"}});
        QCOMPARE(verified.status, 200);
        QVERIFY(verified.body["access_token"].is_string());
    }

    void sendGroupInviteResults() {
        const auto withoutEmail = addSlot("Uten");
        QCOMPARE(result("send-group-invite", "A", {{"memberId", "6f1c0f5e-0000-4000-8000-000000000000"}}),
                 std::string("not_found"));
        QCOMPARE(result("send-group-invite", "A", {{"memberId", "not-a-uuid"}}), std::string("not_found"));
        QCOMPARE(result("send-group-invite", "C", {{"memberId", withoutEmail}, {"email", "x@example.com"}}),
                 std::string("not_authorized"));
        QCOMPARE(
            result("send-group-invite", "A", {{"memberId", world.ids["BOB"]}, {"email", "bob@example.com"}}),
            std::string("not_authorized"));
        QCOMPARE(result("send-group-invite", "A", {{"memberId", withoutEmail}}), std::string("no_email"));
        QCOMPARE(result("send-group-invite", "A", {{"memberId", withoutEmail}, {"email", "ikke en adresse"}}),
                 std::string("invalid_email"));

        // A member (not only the owner) invites; the address is trimmed and stored on the slot.
        QCOMPARE(
            result("send-group-invite", "B", {{"memberId", withoutEmail}, {"email", "  Siri@Example.com "}}),
            std::string("sent"));
        JCOMPARE(rows("/rest/v1/members?select=invite_email&id=eq." + withoutEmail)[0]["invite_email"],
                 "Siri@Example.com");
        const auto mail = api.lastMailTo("Siri@Example.com");
        QVERIFY(mail["subject"].get<std::string>().find("Hyttetur") != std::string::npos);
        const auto link = mail["link"].get<std::string>();
        std::smatch parts;
        QVERIFY2(std::regex_match(
                     link, parts,
                     std::regex(R"(^(http://[^/]+/web)/invitasjon/([0-9a-f]{64})\?otp=([0-9a-f]{56})$)")),
                 link.c_str());
        QVERIFY(mail["text"].get<std::string>().find(link) != std::string::npos);
        const auto token = parts[2].str();
        const auto otp = parts[3].str();

        // Within a minute the same slot gets no second mail, even to the same address.
        QCOMPARE(result("send-group-invite", "A", {{"memberId", withoutEmail}}), std::string("rate_limited"));

        // The otp signs the invited address in; the token then claims the slot.
        const auto session =
            api.call("POST", "/auth/v1/verify", json{{"token_hash", otp}, {"type", "magiclink"}});
        QCOMPARE(session.status, 200);
        JCOMPARE(session.body["user"]["email"], "siri@example.com");
        const auto claimed = api.call("POST", "/rest/v1/rpc/claim_member_with_token",
                                      json{{"p_token", token}}, As::user(session.body["access_token"]));
        JCOMPARE(claimed.body["result"], "claimed");
        // A claimed slot is not invited again.
        QCOMPARE(result("send-group-invite", "A", {{"memberId", withoutEmail}}),
                 std::string("not_authorized"));
    }

    void aNewAddressRevokesEarlierInvitations() {
        const auto slot = addSlot("Tor", "tor@example.com");
        QCOMPARE(result("send-group-invite", "A", {{"memberId", slot}}), std::string("sent"));
        // Changing the address within the minute stores it and revokes the link to the old one.
        QCOMPARE(result("send-group-invite", "A", {{"memberId", slot}, {"email", "tor@example.org"}}),
                 std::string("rate_limited"));
        const auto invitations = rows("/rest/v1/group_invitations?select=email,status&member_id=eq." + slot);
        JCOMPARE(invitations, json::array({{{"email", "tor@example.com"}, {"status", "revoked"}}}));
        JCOMPARE(rows("/rest/v1/members?select=invite_email&id=eq." + slot)[0]["invite_email"],
                 "tor@example.org");
    }

    void fiftyInvitationsADayPerSender() {
        auto invitations = [&](const std::string& by, int count, const json& sentAt) {
            json batch = json::array();
            for (int i = 0; i < count; ++i) {
                json row = {{"group_id", world.ids["G"]},
                            {"member_id", world.ids["FREE"]},
                            {"email", "frida@example.com"},
                            {"invited_by_user_id", world.ids[by]}};
                if (!sentAt.is_null()) {
                    row["sent_at"] = sentAt;
                }
                batch.push_back(row);
            }
            QCOMPARE(api.call("POST", "/rest/v1/group_invitations", batch, As::service()).status, 201);
        };
        // Bob has sent 49 in the last day (and many long ago, which do not count).
        const auto already = rows(world.fill("/rest/v1/group_invitations?invited_by_user_id=eq.{B}")).size();
        invitations("B", 60, "2020-01-01T00:00:00Z");
        invitations("B", 49 - static_cast<int>(already), nullptr);
        QCOMPARE(result("send-group-invite", "B", {{"memberId", addSlot("Femti", "femti@example.com")}}),
                 std::string("sent"));
        const auto next = addSlot("Femtien", "femtien@example.com");
        QCOMPARE(result("send-group-invite", "B", {{"memberId", next}}), std::string("rate_limited"));
        QCOMPARE(result("send-group-invite", "A", {{"memberId", next}}), std::string("sent"));
    }

    void anInvitationKeepsTheInviteesOwnCode() {
        (void)world.confirmedUser("kari@example.com");
        QTest::qWait(1100); // the test server allows one mail a second per address
        QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", "kari@example.com"}}).status, 200);
        const auto code = api.lastMailTo("kari@example.com")["code"];
        QCOMPARE(
            result("send-group-invite", "A", {{"memberId", addSlot("Kari")}, {"email", "kari@example.com"}}),
            std::string("sent"));
        const auto otp = api.lastMailTo("kari@example.com")["link"].get<std::string>();
        const auto byCode = api.call("POST", "/auth/v1/verify",
                                     json{{"email", "kari@example.com"}, {"token", code}, {"type", "email"}});
        QCOMPARE(byCode.status, 200);
        const auto byLink =
            api.call("POST", "/auth/v1/verify",
                     json{{"token_hash", otp.substr(otp.find("otp=") + 4)}, {"type", "magiclink"}});
        QCOMPARE(byLink.status, 200);
        JCOMPARE(byLink.body["user"]["id"], byCode.body["user"]["id"]);
    }

    void invitationLinkPageOpensTheApp() {
        const auto slot = addSlot("Pia", "pia@example.com");
        QCOMPARE(api.call("PATCH", world.fill("/rest/v1/groups?id=eq.{G}"),
                          json{{"name", "Tur <script>alert(\"x\")</script> & co"}}, world.who("A"))
                     .status,
                 204);
        QCOMPARE(result("send-group-invite", "A", {{"memberId", slot}}), std::string("sent"));
        const auto link = api.lastMailTo("pia@example.com")["link"].get<std::string>();
        const auto path = link.substr(link.find("/web/"));
        const auto token = path.substr(16, path.find('?') - 16);
        const auto otp = path.substr(path.find("otp=") + 4);
        const auto r = world.fill("{R}");
        const auto page = api.call("GET", path + "&r=" + r, std::nullopt, As::noKey());
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("Content-Type").rfind("text/html", 0) == 0);
        QVERIFY(page.raw.find("<script>") == std::string::npos);
        QVERIFY(page.raw.find("Tur &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co") !=
                std::string::npos);
        const auto server = "server=" + enc(env("PICTALLY_TEST_BACKEND_URL") + "/web");
        const auto href =
            "href=\"pictally://invitasjon/" + token + "?otp=" + otp + "&amp;r=" + r + "&amp;" + server + "\"";
        QVERIFY2(page.raw.find(href) != std::string::npos, page.raw.c_str());

        // Join links: m and r pass on when they are ids; anything else is dropped.
        const auto join = api.call("GET", world.fill("/web/join/{CODE}?m={FREE}&r=%22%3E%3Cscript%3E"),
                                   std::nullopt, As::noKey());
        QCOMPARE(join.status, 200);
        QVERIFY(join.raw.find(world.fill("href=\"pictally://join/{CODE}?m={FREE}&amp;") + server + "\"") !=
                std::string::npos);
        QVERIFY(join.raw.find("<script>") == std::string::npos);
        QCOMPARE(api.call("GET", "/web/join/unknown-code", std::nullopt, As::noKey()).status, 404);
        QCOMPARE(api.call("GET", "/web/invitasjon/" + std::string(64, 'a'), std::nullopt, As::noKey()).status,
                 404);
        QCOMPARE(api.call("PATCH", world.fill("/rest/v1/groups?id=eq.{G}"), json{{"name", "Hyttetur"}},
                          world.who("A"))
                     .status,
                 204);
    }

    void serverDocumentDescribesThisServerAndNothingSecret() {
        const auto doc = api.call("GET", "/web/config.json", std::nullopt, As::noKey(),
                                  {{"Origin", "https://someone-else.example"}});
        QCOMPARE(doc.status, 200);
        QVERIFY(doc.header("Content-Type").rfind("application/json", 0) == 0);
        // Any page may read it, and a client may keep it a little while.
        QCOMPARE(doc.header("Access-Control-Allow-Origin"), std::string("*"));
        QVERIFY(doc.header("Cache-Control").find("max-age=") != std::string::npos);
        const auto base = env("PICTALLY_TEST_BACKEND_URL");
        JCOMPARE(doc.body, (json{{"backendUrl", base},
                                 {"publishableKey", api.publishableKey()},
                                 {"webAppBaseUrl", base + "/web"},
                                 {"name", "Hyttegjengen"}}));
        QVERIFY(doc.raw.find(api.secretKey()) == std::string::npos);
        QVERIFY(doc.raw.find(api.jwtSecret()) == std::string::npos);
    }

    void notifyQueuesOneRowPerMemberToTell() {
        const auto rid = world.request("B", world.ids["G"], world.ids["BOB"],
                                       json::array({world.ids["ANN"], world.ids["BOB"]}));
        QCOMPARE(result("notify-new-request", "B", {{"requestId", rid}}), std::string("ok"));
        // Everyone asked except the asker.
        auto queued = rows("/rest/v1/notification_outbox?select=kind,recipient_user_id&request_id=eq." + rid);
        JCOMPARE(queued, json::array({{{"kind", "new_request"}, {"recipient_user_id", world.ids["A"]}}}));
        QCOMPARE(result("notify-response", "A", {{"requestId", rid}}), std::string("ok"));
        queued = rows(
            "/rest/v1/notification_outbox?select=kind,recipient_user_id&kind=eq.new_response&request_id=eq." +
            rid);
        JCOMPARE(queued, json::array({{{"kind", "new_response"}, {"recipient_user_id", world.ids["B"]}}}));
        QCOMPARE(result("notify-new-request", "C", {{"requestId", rid}}), std::string("not_authorized"));
        QCOMPARE(rows("/rest/v1/notification_outbox?request_id=eq." + rid).size(), std::size_t(2));
    }

    void reminderResults() {
        // Ann asks Bob (anonymous, no device), who has not answered.
        const auto rid =
            world.request("A", world.ids["G"], world.ids["ANN"], json::array({world.ids["BOB"]}));
        QCOMPARE(result("send-request-reminder", "B", {{"requestId", rid}}), std::string("not_authorized"));
        QCOMPARE(result("send-request-reminder", "C", {{"requestId", rid}}), std::string("not_authorized"));
        QCOMPARE(result("send-request-reminder", "A", {{"requestId", rid}}), std::string("no_devices"));
        world.insert("B", "push_devices", {{"token", "device-token-bob"}, {"platform", "android"}});
        QCOMPARE(result("send-request-reminder", "A", {{"requestId", rid}}), std::string("sent"));
        auto queued = rows(
            "/rest/v1/notification_outbox?select=kind,recipient_user_id&kind=eq.reminder&request_id=eq." +
            rid);
        JCOMPARE(queued, json::array({{{"kind", "reminder"}, {"recipient_user_id", world.ids["B"]}}}));
        QCOMPARE(result("send-request-reminder", "A", {{"requestId", rid}}), std::string("rate_limited"));

        // Asking only Bob, who has answered: nobody is missing.
        const auto answered =
            world.request("A", world.ids["G"], world.ids["ANN"], json::array({world.ids["BOB"]}));
        QCOMPARE(
            api.call("POST", "/rest/v1/responses",
                     json{{"request_id", answered}, {"member_id", world.ids["BOB"]}, {"type", "noPhotos"}},
                     world.who("B"))
                .status,
            201);
        QCOMPARE(result("send-request-reminder", "A", {{"requestId", answered}}),
                 std::string("none_missing"));

        // A closed request is not reminded of.
        const auto closed = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        QCOMPARE(
            api.call("PATCH", "/rest/v1/requests?id=eq." + closed, json{{"closed", true}}, world.who("A"))
                .status,
            204);
        QCOMPARE(result("send-request-reminder", "A", {{"requestId", closed}}),
                 std::string("not_authorized"));

        // A member with a confirmed address gets an e-mail.
        const auto ellen = world.confirmedUser("ellen@example.com");
        const auto slot = addSlot("Ellen");
        QCOMPARE(api.call("POST", "/rest/v1/rpc/claim_member_with_code",
                          json{{"code", world.ids["CODE"]}, {"p_member_id", slot}},
                          As::user(ellen["access_token"]))
                     .raw,
                 std::string("true"));
        const auto toEllen = world.request("A", world.ids["G"], world.ids["ANN"], json::array({slot}));
        QCOMPARE(result("send-request-reminder", "A", {{"requestId", toEllen}}), std::string("sent"));
        const auto mail = api.lastMailTo("ellen@example.com");
        QVERIFY(mail["subject"].get<std::string>().find("Påminnelse") != std::string::npos);
        QVERIFY(mail["text"].get<std::string>().find("Bilder fra turen") != std::string::npos);
    }

    void extractPhotoExif() {
        const auto withOffset = world.fill("{G}/{R}/{BOB}/1700000000000-0-med.jpg");
        const auto withoutOffset = world.fill("{G}/{R}/{BOB}/1700000000000-1-uten.jpg");
        const auto plain = world.fill("{G}/{R}/{BOB}/1700000000000-2-tekst.jpg");
        QCOMPARE(upload("B", withOffset, exifJpeg(true)).status, 200);
        QCOMPARE(upload("B", withoutOffset, exifJpeg(false)).status, 200);
        QCOMPARE(upload("B", plain, "not an image at all").status, 200);
        const json paths = {withOffset, withoutOffset, plain, world.fill("{G}/{R}/{BOB}/missing.jpg")};

        QCOMPARE(result("extract-photo-exif", "C", {{"groupId", world.ids["G"]}, {"paths", paths}}),
                 std::string("not_authorized"));
        QCOMPARE(rows(world.fill("/rest/v1/photo_meta?group_id=eq.{G}")).size(), std::size_t(0));

        const auto r =
            invoke("extract-photo-exif", world.who("A"), json{{"groupId", world.ids["G"]}, {"paths", paths}});
        QCOMPARE(r.status, 200);
        JCOMPARE(r.body, (json{{"result", "ok"}, {"updated", 2}}));
        const auto meta = rows(
            world.fill("/rest/v1/photo_meta?select=storage_path,request_id,member_id,taken_at,lat,lng,place"
                       "&group_id=eq.{G}&order=storage_path"));
        QCOMPARE(meta.size(), std::size_t(2));
        JCOMPARE(meta[0]["storage_path"], withOffset);
        JCOMPARE(meta[0]["taken_at"], "2024-06-01T12:30:05+00:00");
        JCOMPARE(meta[0]["request_id"], world.ids["R"]);
        JCOMPARE(meta[0]["member_id"], world.ids["BOB"]);
        QVERIFY(meta[0]["place"].is_null());
        QVERIFY(std::abs(meta[0]["lat"].get<double>() - 59.9139) < 1e-4);
        QVERIFY(std::abs(meta[0]["lng"].get<double>() - 10.7522) < 1e-4);
        JCOMPARE(meta[1]["storage_path"], withoutOffset);
        JCOMPARE(meta[1]["taken_at"], "2024-06-01T14:30:05+00:00");
    }

    // Last: Bob leaves, with a group of his own, an upload and an answer in Ann's group.
    void deleteAccountLeavesNothingBehind() {
        const auto own =
            world.insert("B", "groups", {{"name", "Bobs egen"}, {"owner_user_id", world.ids["B"]}});
        const auto ownSlot = world.insert(
            "B", "members", {{"group_id", own}, {"name", "Bob"}, {"claimed_by_user_id", world.ids["B"]}});
        const auto ownRequest = world.request("B", own, ownSlot, nullptr);
        const auto ownFile = own + "/" + ownRequest + "/" + ownSlot + "/1-0-egen.jpg";
        QCOMPARE(upload("B", ownFile, "own").status, 200);
        const auto sharedFile = world.fill("{G}/{R}/{BOB}/1-0-delt.jpg");
        QCOMPARE(upload("B", sharedFile, "shared").status, 200);
        QCOMPARE(api.call("POST", "/rest/v1/responses",
                          json{{"request_id", world.ids["R"]},
                               {"member_id", world.ids["BOB"]},
                               {"type", "photos"},
                               {"storage_paths", {sharedFile}},
                               {"thumb_paths", {""}},
                               {"photo_count", 1}},
                          world.who("B"))
                     .status,
                 201);
        const auto annFile = world.fill("{G}/{R}/{ANN}/1-0-ann.jpg");
        QCOMPARE(upload("A", annFile, "ann").status, 200);
        const auto objects = api.dataDir() / "storage" / "objects";
        auto fileCount = [&] {
            return std::distance(std::filesystem::directory_iterator(objects),
                                 std::filesystem::directory_iterator());
        };
        const auto before = fileCount();
        const auto bobFiles =
            rows(world.fill("/rest/v1/photo_meta?select=storage_path&member_id=eq.{BOB}")).size();

        const auto r = invoke("delete-account", world.who("B"), std::nullopt);
        QCOMPARE(r.status, 200);
        JCOMPARE(r.body, (json{{"result", "ok"}}));

        QCOMPARE(rows("/rest/v1/groups?id=eq." + own).size(), std::size_t(0));
        QCOMPARE(rows(world.fill("/rest/v1/responses?member_id=eq.{BOB}")).size(), std::size_t(0));
        QCOMPARE(rows(world.fill("/rest/v1/photo_meta?member_id=eq.{BOB}")).size(), std::size_t(0));
        QVERIFY(bobFiles > 0);
        JCOMPARE(rows(world.fill(
                     "/rest/v1/members?select=claimed_by_user_id&id=eq.{BOB}"))[0]["claimed_by_user_id"],
                 nullptr);
        QCOMPARE(rows(world.fill("/rest/v1/push_devices?user_id=eq.{B}")).size(), std::size_t(0));
        // Every file Bob uploaded is gone (the EXIF test's three, the shared and his own
        // group's), Ann's is kept.
        QCOMPARE(fileCount(), before - 5);
        const auto signedList =
            api.call("POST", "/storage/v1/object/sign/photos",
                     json{{"expiresIn", 60}, {"paths", {ownFile, sharedFile, annFile}}}, As::service());
        QVERIFY(signedList.body[0]["signedURL"].is_null());
        QVERIFY(signedList.body[1]["signedURL"].is_null());
        QVERIFY(signedList.body[2]["signedURL"].is_string());
        const auto user = api.call("GET", "/auth/v1/user", std::nullopt, world.who("B"));
        QCOMPARE(user.status, 403);
        JCOMPARE(user.body["code"], 403);
    }
};

QTEST_GUILESS_MAIN(BackendFunctionsTest)
#include "backend_functions_test.moc"
