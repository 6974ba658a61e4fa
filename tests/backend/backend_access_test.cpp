// The access rules of the migrations, exercised through /rest/v1 of pictally-backend with
// several users: who sees which rows, who may write what, and what the server functions allow.
// Each refused attempt must leave the data exactly as it was.

#include "backend_client.h"

#include <QCryptographicHash>
#include <QTest>
#include <map>

using namespace backendtest;

namespace {

// Drives the REST interface as several users and checks which rows they see and which writes are
// refused. initTestCase builds a shared group and stores its ids under short names; table rows
// write them as {G} or {BOB}, which fill replaces just before a call, and who turns a user letter
// into credentials. Refused writes are checked by comparing snapshots read as the service role.
// The slots depend on their order: C is an outsider until it claims Dag's slot by token, D is
// merely invited until it claims Cid's, and the last slot deletes C.
const httplib::Headers objectAccept = {{"Accept", "application/vnd.pgrst.object+json"},
                                       {"Prefer", "return=representation"}};
// Makes a write answer with the affected rows as an array. An update that matches no visible row
// then shows as 200 with an empty array, where the plain form would answer 204.
const httplib::Headers representation = {{"Prefer", "return=representation"}};

} // namespace

// The cast stays the same for most slots. A owns group G and holds Ann, B holds Bob, Cid carries
// D's invite address, and Dag is free. C owns a second group, G2, and holds Cato there. Later
// slots change this, so a new test that counts slots or needs an outsider has to be declared
// before those changes.
class BackendAccessTest : public QObject {
    Q_OBJECT

private:
    Client api;
    // Also holds the invite code under CODE, which is text to fill in like the ids but not an id
    // itself.
    std::map<std::string, std::string> ids; // placeholders used in the tables below
    std::map<std::string, std::string>
        tokens; // access token per user: A owner, B member, C outsider, D invited

    // Replaces every occurrence of every known key. The closing brace is part of the search text,
    // so {G} does not match inside {G2}, and the braces of a JSON body are left alone. With G as
    // "g1" and R1 as "r1", "{G}/{R1}/x.jpg" becomes "g1/r1/x.jpg". A key that is not in ids stays
    // in the text as written. The search starts over after each replacement, so a value must not
    // contain its own placeholder.
    std::string fill(std::string text) const {
        for (const auto& [key, value] : ids) {
            const auto placeholder = "{" + key + "}";
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
                text.replace(at, placeholder.size(), value);
            }
        }
        return text;
    }

    // "anon" is the one name without a token. Any other name must already be in tokens, since at()
    // throws for an unknown one.
    As who(const std::string& name) const {
        if (name == "anon") {
            return As::anon();
        }
        return As::user(tokens.at(name));
    }

    // Inserts as the given user and not as the service role, so the access rules apply to the
    // test's own setup too. objectAccept asks for a single object instead of an array, which lets
    // the id be read straight from the body.
    std::string insertOne(const std::string& user, const std::string& table, const json& row) {
        const auto r =
            api.call("POST", "/rest/v1/" + table + "?select=*", row, As::user(tokens.at(user)), objectAccept);
        if (r.status != 201) {
            // qFail records the failure but does not leave the calling test, which goes on with an
            // empty id.
            QTest::qFail(("insert into " + table + " failed: " + r.raw).c_str(), __FILE__, __LINE__);
            return {};
        }
        return r.body.value("id", std::string());
    }

    // Everything of the shared group as the service role sees it, to prove nothing changed.
    std::string snapshot() {
        std::string out;
        // The ordering matters because the replies are compared as text: without it, the same rows
        // in another order would look like a change. Answers are found through the three request
        // ids, so answers to requests made in other slots do not show up here.
        for (const auto& path :
             {"/rest/v1/groups?id=eq.{G}", "/rest/v1/members?group_id=eq.{G}&order=id",
              "/rest/v1/requests?group_id=eq.{G}&order=id",
              "/rest/v1/responses?request_id=in.({R1},{R2},{R3})&order=request_id,member_id",
              "/rest/v1/group_invitations?group_id=eq.{G}&order=id"}) {
            // Raw text is kept instead of parsed values, so a difference in any returned column
            // counts, also in columns that no test names.
            out += api.call("GET", fill(path), std::nullopt, As::service()).raw + "\n";
        }
        return out;
    }

    // A wrong status is recorded as a failure, but the body is still returned and the caller goes
    // on to its own checks. Functions that answer without a body, such as set_group_icon, need 204
    // passed as the expected status.
    json rpc(const std::string& user, const std::string& name, const json& args, int expected = 200) {
        const auto r = api.call("POST", "/rest/v1/rpc/" + name, args, who(user));
        if (r.status != expected) {
            QTest::qFail(("rpc " + name + " answered " + std::to_string(r.status) + ": " + r.raw).c_str(),
                         __FILE__, __LINE__);
        }
        return r.body;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh");
        // These three play owner, member and outsider. Their roles come from the rows inserted
        // below, not from the sign-up, which is the same for all three.
        for (const char* name : {"A", "B", "C"}) {
            const auto session = api.signUp();
            tokens[name] = session["access_token"];
            ids[name] = session["user"]["id"];
        }
        // D has a confirmed e-mail identity that matches a free slot's invite address.
        QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", "dina@example.com"}}).status, 200);
        const auto code = api.lastMailTo("dina@example.com")["code"];
        // Signing in with the mailed code is what ties D to this address; until a slot is claimed,
        // the address is D's one link to the group.
        const auto d = api.call("POST", "/auth/v1/verify",
                                json{{"email", "dina@example.com"}, {"token", code}, {"type", "email"}});
        QCOMPARE(d.status, 200);
        tokens["D"] = d.body["access_token"];
        ids["D"] = d.body["user"]["id"];

        // Groups come before slots and slots before requests, because each row below carries the
        // id of one made earlier.
        ids["G"] = insertOne("A", "groups", {{"name", "Hyttetur"}, {"owner_user_id", ids["A"]}});
        // The owner may claim a slot for itself while it has none in the group. The table of
        // refused writes repeats this insert once Ann is taken and expects 403.
        ids["ANN"] = insertOne("A", "members",
                               {{"group_id", ids["G"]}, {"name", "Ann"}, {"claimed_by_user_id", ids["A"]}});
        ids["BOB"] = insertOne("A", "members", {{"group_id", ids["G"]}, {"name", "Bob"}});
        ids["CID"] = insertOne(
            "A", "members", {{"group_id", ids["G"]}, {"name", "Cid"}, {"invite_email", "Dina@Example.com"}});
        ids["DAG"] = insertOne("A", "members", {{"group_id", ids["G"]}, {"name", "Dag"}});
        // The insert above did not set an invite code, so it is read back from the row as the
        // owner.
        const auto code1 = api.call("GET", fill("/rest/v1/groups?select=invite_code&id=eq.{G}"), std::nullopt,
                                    who("A"), {{"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(code1.status, 200);
        ids["CODE"] = code1.body["invite_code"];
        // B joins through the function because a direct update of a free slot is refused, as the
        // table below checks. From here on B counts as a member.
        JCOMPARE(rpc("B", "claim_member_with_code", {{"code", ids["CODE"]}, {"p_member_id", ids["BOB"]}}),
                 true);

        // C owns a group of its own, so it holds a slot somewhere.
        ids["G2"] = insertOne("C", "groups", {{"name", "Annen"}, {"owner_user_id", ids["C"]}});
        // Gives C a slot that is really its own but in the wrong group, for the rows that must
        // refuse it as an identity in G.
        ids["CSLOT"] = insertOne(
            "C", "members", {{"group_id", ids["G2"]}, {"name", "Cato"}, {"claimed_by_user_id", ids["C"]}});

        // Null targets leave the request open to the whole group, while an array limits it to the
        // listed slots. That is why B can answer R1 below but is refused on R2.
        auto request = [&](const json& targets) {
            return insertOne("A", "requests",
                             {{"group_id", ids["G"]},
                              {"title", "Bilder"},
                              {"created_by_member_id", ids["ANN"]},
                              {"time_start", nullptr},
                              {"time_end", nullptr},
                              {"location_name", nullptr},
                              {"location_lat", nullptr},
                              {"location_lng", nullptr},
                              {"location_radius_km", nullptr},
                              {"target_member_ids", targets},
                              {"is_share", false}});
        };
        // One request for each case: R1 is open to everyone, R2 is aimed at Ann alone, and R3 is
        // closed right after it is made.
        ids["R1"] = request(nullptr);
        ids["R2"] = request(json::array({ids["ANN"]}));
        ids["R3"] = request(nullptr);
        QCOMPARE(
            api.call("PATCH", fill("/rest/v1/requests?id=eq.{R3}"), json{{"closed", true}}, who("A")).status,
            204);
        // B's answer to R1 gives the rows about rewriting, deleting and reading answers a real row
        // to aim at. Its paths follow the pattern group, request, slot, file, which the refused
        // answers below break in one place at a time.
        const auto answer = api.call("POST", "/rest/v1/responses",
                                     json{{"request_id", ids["R1"]},
                                          {"member_id", ids["BOB"]},
                                          {"type", "photos"},
                                          {"asset_ids", {"a1"}},
                                          {"storage_paths", {fill("{G}/{R1}/{BOB}/a.jpg")}},
                                          {"thumb_paths", {fill("{G}/{R1}/{BOB}/a_thumb.jpg")}},
                                          {"photo_count", 1},
                                          {"responded_at", "2026-05-01T08:00:00.000"}},
                                     who("B"));
        QCOMPARE(answer.status, 201);
        // An invitation to Cid, as the invite function would record it.
        const auto invitation =
            api.call("POST", "/rest/v1/group_invitations?select=id",
                     json{{"group_id", ids["G"]}, {"member_id", ids["CID"]}, {"email", "dina@example.com"}},
                     As::service(), objectAccept);
        QCOMPARE(invitation.status, 201);
        ids["INV"] = invitation.body["id"];
    }

    void readsShowOnlyWhatTheUserMaySee_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("rows");
        QTest::addRow("owner sees its group") << "A"
                                              << "groups?id=eq.{G}" << 1;
        // The four slots are Ann, Bob, Cid and Dag. A later test adds a fifth, so this count is
        // tied to running before it.
        QTest::addRow("owner sees the slots") << "A"
                                              << "members?group_id=eq.{G}" << 4;
        QTest::addRow("member sees the group") << "B"
                                               << "groups?id=eq.{G}" << 1;
        // Three although R2 is aimed at Ann alone: the targets decide who may answer, not who in
        // the group may see the request.
        QTest::addRow("member sees the requests") << "B"
                                                  << "requests?group_id=eq.{G}" << 3;
        QTest::addRow("member sees the answers") << "B"
                                                 << "responses?request_id=eq.{R1}" << 1;
        QTest::addRow("member sees the invitations") << "B"
                                                     << "group_invitations?group_id=eq.{G}" << 1;
        // D holds no slot yet. The invitation opens the group, its slots and its invitations,
        // while requests and answers stay hidden until D claims Cid.
        QTest::addRow("invited sees the group") << "D"
                                                << "groups?id=eq.{G}" << 1;
        QTest::addRow("invited sees the slots") << "D"
                                                << "members?group_id=eq.{G}" << 4;
        QTest::addRow("invited sees the invitations") << "D"
                                                      << "group_invitations?group_id=eq.{G}" << 1;
        QTest::addRow("invited sees no requests") << "D"
                                                  << "requests?group_id=eq.{G}" << 0;
        QTest::addRow("invited sees no answers") << "D"
                                                 << "responses?request_id=eq.{R1}" << 0;
        QTest::addRow("outsider sees no group") << "C"
                                                << "groups?id=eq.{G}" << 0;
        // No filter in the path, so the access rules alone must cut the list down to G2.
        QTest::addRow("outsider sees only its own group") << "C"
                                                          << "groups" << 1;
        QTest::addRow("outsider sees no slots") << "C"
                                                << "members?group_id=eq.{G}" << 0;
        QTest::addRow("outsider sees no requests") << "C"
                                                   << "requests?group_id=eq.{G}" << 0;
        QTest::addRow("outsider sees no answers") << "C"
                                                  << "responses?request_id=eq.{R1}" << 0;
        QTest::addRow("outsider sees no invitations") << "C"
                                                      << "group_invitations?group_id=eq.{G}" << 0;
        QTest::addRow("outsider sees no photo metadata") << "C"
                                                         << "photo_meta" << 0;
        // Without a user the tables answer with an empty list and not with an error; the functions
        // further down answer 401 instead.
        QTest::addRow("no user sees no groups") << "anon"
                                                << "groups" << 0;
        QTest::addRow("no user sees no slots") << "anon"
                                               << "members" << 0;
    }
    void readsShowOnlyWhatTheUserMaySee() {
        QFETCH(QString, user);
        QFETCH(QString, path);
        QFETCH(int, rows);
        const auto r =
            api.call("GET", fill("/rest/v1/" + path.toStdString()), std::nullopt, who(user.toStdString()));
        // Hidden rows do not cause an error, so the status is 200 even where nothing may be seen,
        // and the row count carries the result.
        QCOMPARE(r.status, 200);
        JCOMPARE(r.body.size(), rows);
    }

    // Refusals come in two forms. An insert that breaks a rule is an error, here 403 with rows at
    // -1. An update or delete of a row the user may not change simply matches nothing, so it
    // answers 200 with rows at 0. A new row in this table has to state the right form, because the
    // test checks the reply differently for each.
    void refusedWritesChangeNothing_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("rows"); // rows in a representation reply, -1 when the reply is an error

        // Slots
        QTest::addRow("outsider adds a slot") << "C"
                                              << "POST"
                                              << "members"
                                              << R"({"group_id":"{G}","name":"X"})" << 403 << -1;
        QTest::addRow("outsider adds a slot for itself")
            << "C"
            << "POST"
            << "members"
            << R"({"group_id":"{G}","name":"X","claimed_by_user_id":"{C}"})" << 403 << -1;
        // Owning the group does not allow placing another user in a slot; that user has to claim
        // it.
        QTest::addRow("owner adds a slot claimed by someone else")
            << "A"
            << "POST"
            << "members"
            << R"({"group_id":"{G}","name":"X","claimed_by_user_id":"{C}"})" << 403 << -1;
        // A already holds Ann, and a user may hold one slot per group.
        QTest::addRow("owner adds a second slot for itself")
            << "A"
            << "POST"
            << "members"
            << R"({"group_id":"{G}","name":"X","claimed_by_user_id":"{A}"})" << 403 << -1;
        QTest::addRow("member adds a slot directly") << "B"
                                                     << "POST"
                                                     << "members"
                                                     << R"({"group_id":"{G}","name":"X"})" << 403 << -1;
        // Dag is free, but a claim has to go through the functions that check a code or token. The
        // update therefore finds no row it may change.
        QTest::addRow("member claims a free slot by update") << "B"
                                                             << "PATCH"
                                                             << "members?id=eq.{DAG}"
                                                             << R"({"claimed_by_user_id":"{B}"})" << 200 << 0;
        QTest::addRow("outsider claims a free slot by update")
            << "C"
            << "PATCH"
            << "members?id=eq.{DAG}"
            << R"({"claimed_by_user_id":"{C}"})" << 200 << 0;
        // Neither the new holder nor the group owner can set the claim by hand, so the owner's
        // update matches nothing as well.
        QTest::addRow("owner hands a slot to someone by update")
            << "A"
            << "PATCH"
            << "members?id=eq.{DAG}"
            << R"({"claimed_by_user_id":"{C}"})" << 200 << 0;
        // The empty body means that none is sent.
        QTest::addRow("outsider deletes a slot") << "C"
                                                 << "DELETE"
                                                 << "members?id=eq.{DAG}"
                                                 << "" << 200 << 0;
        // Groups
        QTest::addRow("outsider renames the group") << "C"
                                                    << "PATCH"
                                                    << "groups?id=eq.{G}"
                                                    << R"({"name":"Hacked"})" << 200 << 0;
        QTest::addRow("member renames the group") << "B"
                                                  << "PATCH"
                                                  << "groups?id=eq.{G}"
                                                  << R"({"name":"Hacked"})" << 200 << 0;
        QTest::addRow("outsider deletes the group") << "C"
                                                    << "DELETE"
                                                    << "groups?id=eq.{G}"
                                                    << "" << 200 << 0;
        QTest::addRow("outsider creates a group for someone else")
            << "C"
            << "POST"
            << "groups"
            << R"({"name":"X","owner_user_id":"{A}"})" << 403 << -1;
        // Requests
        QTest::addRow("outsider creates a request")
            << "C"
            << "POST"
            << "requests"
            << R"({"group_id":"{G}","title":"x","created_by_member_id":"{ANN}"})" << 403 << -1;
        // Cato does belong to C, so checking that the slot is the caller's own is not enough; it
        // must also belong to the request's group.
        QTest::addRow("outsider creates a request with its slot of another group")
            << "C"
            << "POST"
            << "requests"
            << R"({"group_id":"{G}","title":"x","created_by_member_id":"{CSLOT}"})" << 403 << -1;
        QTest::addRow("member creates a request as another slot")
            << "B"
            << "POST"
            << "requests"
            << R"({"group_id":"{G}","title":"x","created_by_member_id":"{ANN}"})" << 403 << -1;
        // Cid carries D's invite address but is not claimed, and an invitation alone does not let
        // D act as the slot.
        QTest::addRow("invited creates a request as the free slot")
            << "D"
            << "POST"
            << "requests"
            << R"({"group_id":"{G}","title":"x","created_by_member_id":"{CID}"})" << 403 << -1;
        QTest::addRow("member closes someone else's request") << "B"
                                                              << "PATCH"
                                                              << "requests?id=eq.{R1}"
                                                              << R"({"closed":true})" << 200 << 0;
        // Aims at R3 because it is the closed one; reopening R1 would change nothing and prove
        // nothing.
        QTest::addRow("member reopens someone else's request") << "B"
                                                               << "PATCH"
                                                               << "requests?id=eq.{R3}"
                                                               << R"({"closed":false})" << 200 << 0;
        QTest::addRow("member deletes someone else's request") << "B"
                                                               << "DELETE"
                                                               << "requests?id=eq.{R1}"
                                                               << "" << 200 << 0;
        QTest::addRow("outsider deletes a request") << "C"
                                                    << "DELETE"
                                                    << "requests?id=eq.{R1}"
                                                    << "" << 200 << 0;
        // The one row here that is not refused: the creator may update its request, so one row
        // comes back, but the group id in the body has no effect. With rows at 1 the snapshots are
        // not compared, and requestsCannotMoveBetweenGroups checks the group instead.
        QTest::addRow("creator moves its request to another group") << "A"
                                                                    << "PATCH"
                                                                    << "requests?id=eq.{R1}"
                                                                    << R"({"group_id":"{G2}"})" << 200 << 1;
        // Answers
        QTest::addRow("member answers as another slot")
            << "B"
            << "POST"
            << "responses"
            << R"({"request_id":"{R1}","member_id":"{ANN}","type":"photos","storage_paths":["{G}/{R1}/{ANN}/x.jpg"]})"
            << 403 << -1;
        // R2 lists Ann as its target, so Bob may see it but not answer it.
        QTest::addRow("member answers a request not aimed at it")
            << "B"
            << "POST"
            << "responses"
            << R"({"request_id":"{R2}","member_id":"{BOB}","type":"noPhotos"})" << 403 << -1;
        QTest::addRow("member answers a closed request")
            << "B"
            << "POST"
            << "responses"
            << R"({"request_id":"{R3}","member_id":"{BOB}","type":"noPhotos"})" << 403 << -1;
        // Request and slot are B's to use; the file alone lies in Ann's folder.
        QTest::addRow("member answers with a path of another folder")
            << "B"
            << "POST"
            << "responses?on_conflict=request_id,member_id"
            << R"({"request_id":"{R1}","member_id":"{BOB}","type":"photos","storage_paths":["{G}/{R1}/{ANN}/x.jpg"]})"
            << 403 << -1;
        // The path starts with B's own folder, so a comparison of the beginning would accept it.
        // The ".." parts must be refused as well.
        QTest::addRow("member answers with a path that climbs out")
            << "B"
            << "POST"
            << "responses?on_conflict=request_id,member_id"
            << R"({"request_id":"{R1}","member_id":"{BOB}","type":"photos","storage_paths":["{G}/{R1}/{BOB}/../../x.jpg"]})"
            << 403 << -1;
        // The photo path is in order here, which shows that thumbnails are checked on their own.
        QTest::addRow("member answers with a thumbnail of another folder")
            << "B"
            << "POST"
            << "responses?on_conflict=request_id,member_id"
            << R"({"request_id":"{R1}","member_id":"{BOB}","type":"photos","storage_paths":["{G}/{R1}/{BOB}/a.jpg"],"thumb_paths":["{G2}/t.jpg"]})"
            << 403 << -1;
        QTest::addRow("outsider answers for a free slot")
            << "C"
            << "POST"
            << "responses"
            << R"({"request_id":"{R1}","member_id":"{DAG}","type":"noPhotos"})" << 403 << -1;
        // Owning the group gives no right over the answers of its members, neither to rewrite them
        // nor, in the next row, to delete them.
        QTest::addRow("owner rewrites a member's answer") << "A"
                                                          << "PATCH"
                                                          << "responses?request_id=eq.{R1}&member_id=eq.{BOB}"
                                                          << R"({"type":"noPhotos"})" << 200 << 0;
        QTest::addRow("owner deletes a member's answer") << "A"
                                                         << "DELETE"
                                                         << "responses?request_id=eq.{R1}&member_id=eq.{BOB}"
                                                         << "" << 200 << 0;
        QTest::addRow("outsider deletes an answer") << "C"
                                                    << "DELETE"
                                                    << "responses?request_id=eq.{R1}"
                                                    << "" << 200 << 0;
        // Tables only the functions write
        QTest::addRow("member records an invitation")
            << "B"
            << "POST"
            << "group_invitations"
            << R"({"group_id":"{G}","member_id":"{DAG}","email":"x@example.com"})" << 403 << -1;
        // A can see this invitation, yet the update is an error and not an empty result like the
        // refused updates above.
        QTest::addRow("owner revokes an invitation by update") << "A"
                                                               << "PATCH"
                                                               << "group_invitations?id=eq.{INV}"
                                                               << R"({"status":"revoked"})" << 403 << -1;
        QTest::addRow("member writes photo metadata")
            << "B"
            << "POST"
            << "photo_meta"
            << R"({"storage_path":"{G}/{R1}/{BOB}/a.jpg","group_id":"{G}"})" << 403 << -1;
        // Reading this table is itself refused. The reply is 403, not the empty list that an
        // ordinary table gives for hidden rows.
        QTest::addRow("member reads the outbox") << "B"
                                                 << "GET"
                                                 << "notification_outbox"
                                                 << "" << 403 << -1;
        QTest::addRow("member reads invitation tokens") << "B"
                                                        << "GET"
                                                        << "group_invitation_tokens"
                                                        << "" << 403 << -1;
        // Server functions
        QTest::addRow("outsider adds a slot by function")
            << "C"
            << "POST"
            << "rpc/add_group_member"
            << R"({"p_group_id":"{G}","p_name":"X","p_email":null})" << 403 << -1;
        QTest::addRow("invited adds a slot by function")
            << "D"
            << "POST"
            << "rpc/add_group_member"
            << R"({"p_group_id":"{G}","p_name":"X","p_email":null})" << 403 << -1;
        QTest::addRow("outsider sets the icon") << "C"
                                                << "POST"
                                                << "rpc/set_group_icon"
                                                << R"({"gid":"{G}","path":"{G}/x.jpg"})" << 403 << -1;
        // B may set the icon, so it gets past the check of the caller and fails on the path with
        // 400. C, who may not, gets 403 even with a path inside the group.
        QTest::addRow("member sets an icon outside the group")
            << "B"
            << "POST"
            << "rpc/set_group_icon"
            << R"({"gid":"{G}","path":"{G2}/x.jpg"})" << 400 << -1;
        QTest::addRow("outsider replaces the icon")
            << "C"
            << "POST"
            << "rpc/replace_group_icon"
            << R"({"gid":"{G}","expected_path":null,"path":"{G}/x.jpg"})" << 403 << -1;
        QTest::addRow("member replaces the icon with one outside the group")
            << "B"
            << "POST"
            << "rpc/replace_group_icon"
            << R"({"gid":"{G}","expected_path":null,"path":"{G2}/x.jpg"})" << 400 << -1;
        // Begins with the right group and then climbs into another, the same trick as with the
        // answer paths.
        QTest::addRow("member sets an icon that climbs out")
            << "B"
            << "POST"
            << "rpc/set_group_icon"
            << R"({"gid":"{G}","path":"{G}/../{G2}/x.jpg"})" << 400 << -1;
        // Code and slot are both good here, so the missing user is the sole reason for the 401.
        QTest::addRow("no user claims a slot") << "anon"
                                               << "POST"
                                               << "rpc/claim_member_with_code"
                                               << R"({"code":"{CODE}","p_member_id":"{DAG}"})" << 401 << -1;
        QTest::addRow("no user previews a group") << "anon"
                                                  << "POST"
                                                  << "rpc/group_preview_for_invite_code"
                                                  << R"({"code":"{CODE}"})" << 401 << -1;
    }
    void refusedWritesChangeNothing() {
        QFETCH(QString, user);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(int, rows);
        const auto before = snapshot();
        // The body goes along as ready-made text in the last argument, so the JSON argument stays
        // empty. Placeholders are filled in both path and body: "members?id=eq.{DAG}" ends in
        // Dag's real id.
        const auto r = api.call(method.toStdString(), fill("/rest/v1/" + path.toStdString()), std::nullopt,
                                who(user.toStdString()), representation,
                                body.isEmpty() ? std::string() : fill(body.toStdString()));
        // Puts the raw reply into the failure message, which a plain comparison of the two numbers
        // would not show.
        QVERIFY2(r.status == status, (std::to_string(r.status) + " " + r.raw).c_str());
        if (rows >= 0) {
            JCOMPARE(r.body.size(), rows);
        } else {
            // An error must be JSON with a code and a message, so that a bare error page with the
            // right status does not pass.
            QVERIFY2(r.body.contains("code") && r.body.contains("message"), r.raw.c_str());
        }
        // Covers both forms of refusal, -1 and 0. A row that expects a change would differ from
        // the earlier snapshot by design.
        if (rows <= 0) {
            QCOMPARE(QString::fromStdString(snapshot()), QString::fromStdString(before));
        }
    }

    void requestsCannotMoveBetweenGroups() {
        // The row above answered 1 (the creator may update its request) but the group stayed.
        const auto r = api.call("GET", fill("/rest/v1/requests?select=group_id&id=eq.{R1}"), std::nullopt,
                                As::service());
        JCOMPARE(r.body[0]["group_id"], ids["G"]);
    }

    // Files hang on these ids, and files under a request id that no longer exists may be
    // removed by any member: a request without answers yet, or a group without slots, would
    // otherwise take a new id.
    void requestsAndGroupsKeepTheirIds() {
        const std::string newId = "00000000-0000-4000-8000-0000000000a1";
        // The update is accepted and returns one row, but with its old id: the new id is ignored,
        // not reported as an error. The second query then makes sure that no row exists under the
        // new id. QVERIFY2 in a lambda leaves just the lambda, so the test goes on to its next
        // call after a failure.
        const auto keepsItsId = [&](const std::string& table, const std::string& id) {
            const auto r = api.call("PATCH", "/rest/v1/" + table + "?id=eq." + id, std::nullopt, who("A"),
                                    representation, json{{"id", newId}}.dump());
            QVERIFY2(r.status == 200 && r.body.size() == 1, r.raw.c_str());
            JCOMPARE(r.body[0]["id"], id);
            JCOMPARE(api.call("GET", "/rest/v1/" + table + "?select=id&id=eq." + newId, std::nullopt,
                              As::service())
                         .body.size(),
                     0);
        };
        // A group of its own, so that the others' counts stay as they are.
        const auto group = insertOne("A", "groups", {{"name", "Tom"}, {"owner_user_id", ids["A"]}});
        // Has to come before the slot is inserted, since the case to cover is a group that nothing
        // refers to yet.
        keepsItsId("groups", group);
        const auto slot = insertOne("A", "members",
                                    {{"group_id", group}, {"name", "Ann"}, {"claimed_by_user_id", ids["A"]}});
        // The request is new and has no answers, the state in which its id would be easiest to
        // change.
        keepsItsId("requests", insertOne("A", "requests",
                                         {{"group_id", group},
                                          {"title", "Uten svar"},
                                          {"created_by_member_id", slot},
                                          {"target_member_ids", nullptr}}));
    }

    // Every row breaks exactly one condition or names a slot the code does not cover, while the
    // rest of the call is as a successful claim would have it. Dag is still free at this point and
    // must stay so for the token test.
    void claimsByCodeRefuseWrongCodesTakenSlotsAndSecondSlots_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("args");
        QTest::addRow("wrong code") << "C"
                                    << R"({"code":"{CODE}x","p_member_id":"{DAG}"})";
        QTest::addRow("empty code") << "C"
                                    << R"({"code":"","p_member_id":"{DAG}"})";
        QTest::addRow("taken slot") << "C"
                                    << R"({"code":"{CODE}","p_member_id":"{BOB}"})";
        // The code belongs to G and Cato to G2, so a valid code must not reach slots outside its
        // own group.
        QTest::addRow("slot of another group") << "B"
                                               << R"({"code":"{CODE}","p_member_id":"{CSLOT}"})";
        // Code and slot are both good, but B already holds Bob in this group.
        QTest::addRow("second slot in the group") << "B"
                                                  << R"({"code":"{CODE}","p_member_id":"{DAG}"})";
        QTest::addRow("owner takes a second slot") << "A"
                                                   << R"({"code":"{CODE}","p_member_id":"{DAG}"})";
    }
    void claimsByCodeRefuseWrongCodesTakenSlotsAndSecondSlots() {
        QFETCH(QString, user);
        QFETCH(QString, args);
        const auto before = snapshot();
        // Every refusal gives the same plain false with status 200, so the caller learns nothing
        // about which condition failed.
        JCOMPARE(rpc(user.toStdString(), "claim_member_with_code", json::parse(fill(args.toStdString()))),
                 false);
        QCOMPARE(QString::fromStdString(snapshot()), QString::fromStdString(before));
    }

    void previewsRevealOnlySlotNames() {
        // C is still an outsider here: the code alone is enough for a preview, though C cannot
        // read the group itself.
        const auto preview = rpc("C", "group_preview_for_invite_code", {{"code", ids["CODE"]}});
        JCOMPARE(preview["group_id"], ids["G"]);
        JCOMPARE(preview["group_name"], "Hyttetur");
        JCOMPARE(preview["owner_user_id"], ids["A"]);
        QCOMPARE(preview["members"].size(), std::size_t(4));
        for (const auto& member : preview["members"]) {
            QCOMPARE(member.size(), std::size_t(3)); // id, name, claimed_by_user_id: no e-mail
        }
        // Index 1 is Bob whether the slots come in the order they were made or by name, since both
        // give Ann, Bob, Cid, Dag.
        JCOMPARE(preview["members"][1]["claimed_by_user_id"], ids["B"]);
        // An unknown code gives null with status 200, not an error.
        JCOMPARE(rpc("C", "group_preview_for_invite_code", {{"code", "nope"}}), nullptr);
    }

    void invitationTokensPreviewOpenAndClaimOnce() {
        const std::string token = "invitation-token-for-dag-0123456789abcdef";
        // The table stores the lowercase hex SHA-256 of the token and not the token itself, so the
        // test has to compute the same form for the functions to find it.
        const auto hash =
            QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        const auto invitation =
            api.call("POST", "/rest/v1/group_invitations?select=id",
                     json{{"group_id", ids["G"]}, {"member_id", ids["DAG"]}, {"email", "dag@example.com"}},
                     As::service(), objectAccept);
        QCOMPARE(invitation.status, 201);
        // The hash lives in a table of its own that members may not read, while the invitation it
        // belongs to is visible to them.
        QCOMPARE(api.call("POST", "/rest/v1/group_invitation_tokens",
                          json{{"invitation_id", invitation.body["id"]}, {"token_hash", hash}}, As::service())
                     .status,
                 201);
        // Asks the server again on each call, which lets the test follow the invitation from
        // pending through opened to claimed.
        const auto status = [&] {
            return api
                .call("GET",
                      "/rest/v1/group_invitations?select=status&id=eq." +
                          invitation.body["id"].get<std::string>(),
                      std::nullopt, As::service())
                .body[0]["status"];
        };
        JCOMPARE(status(), "pending");

        // Previewing has a side effect: it moves the invitation from pending to opened, as the
        // status check below shows.
        const auto preview = rpc("C", "group_preview_for_invite_token", {{"p_token", token}});
        JCOMPARE(preview["target_member_id"], ids["DAG"]);
        JCOMPARE(preview["group_id"], ids["G"]);
        JCOMPARE(status(), "opened");
        // One extra character is enough to turn the preview into null.
        JCOMPARE(rpc("C", "group_preview_for_invite_token", {{"p_token", token + "x"}}), nullptr);

        JCOMPARE(rpc("C", "claim_member_with_token", {{"p_token", "wrong"}}),
                 json({{"result", "invalid"}, {"group_id", nullptr}}));
        // The order of these claims matters. B is turned away while Dag is still free, because it
        // already holds a slot, and that attempt must not use up the token. C then succeeds with
        // the same token, and D, coming after, finds the slot taken.
        JCOMPARE(rpc("B", "claim_member_with_token", {{"p_token", token}}),
                 json({{"result", "already_member"}, {"group_id", ids["G"]}}));
        JCOMPARE(rpc("C", "claim_member_with_token", {{"p_token", token}}),
                 json({{"result", "claimed"}, {"group_id", ids["G"]}}));
        JCOMPARE(status(), "claimed");
        JCOMPARE(rpc("D", "claim_member_with_token", {{"p_token", token}}),
                 json({{"result", "already_claimed"}, {"group_id", ids["G"]}}));
        // C now belongs to the group and sees its requests.
        JCOMPARE(
            api.call("GET", fill("/rest/v1/requests?group_id=eq.{G}"), std::nullopt, who("C")).body.size(),
            3);
        ids["CSLOT_G"] = ids["DAG"];
    }

    void invitedUserClaimsItsSlotWithTheCode() {
        // D gets past the same function that refused B and A, since it holds no slot in the group
        // yet and Cid is free.
        JCOMPARE(rpc("D", "claim_member_with_code", {{"code", ids["CODE"]}, {"p_member_id", ids["CID"]}}),
                 true);
        // The slot's open invitation is settled by the claim.
        JCOMPARE(api.call("GET", fill("/rest/v1/group_invitations?select=status&id=eq.{INV}"), std::nullopt,
                          As::service())
                     .body[0]["status"],
                 "claimed");
        // Claiming again is harmless; the group is now the user's.
        JCOMPARE(rpc("D", "claim_member_with_code", {{"code", ids["CODE"]}, {"p_member_id", ids["CID"]}}),
                 true);
        // D saw none of these as an invited user; the claim is what opened them.
        JCOMPARE(
            api.call("GET", fill("/rest/v1/requests?group_id=eq.{G}"), std::nullopt, who("D")).body.size(),
            3);
    }

    void membersAddSlotsAndSetTheIconInsideTheGroup() {
        // The name is trimmed and an address of blanks is stored as null, so "  Eli " becomes
        // "Eli" with no invitation address. This makes a fifth slot in G, which is why the tests
        // that expect four come earlier.
        const auto slot =
            rpc("B", "add_group_member", {{"p_group_id", ids["G"]}, {"p_name", "  Eli "}, {"p_email", "  "}});
        JCOMPARE(slot["name"], "Eli");
        QVERIFY(slot["id"].is_string());
        const auto row = api.call("GET",
                                  "/rest/v1/members?select=invite_email,claimed_by_user_id&id=eq." +
                                      slot["id"].get<std::string>(),
                                  std::nullopt, who("A"));
        JCOMPARE(row.body, json::array({{{"invite_email", nullptr}, {"claimed_by_user_id", nullptr}}}));

        // A plain member may set the icon through the function, although its direct update of the
        // group row matched nothing in the table above.
        QCOMPARE(api.call("POST", "/rest/v1/rpc/set_group_icon",
                          json{{"gid", ids["G"]}, {"path", fill("{G}/{R1}/{BOB}/a_thumb.jpg")}}, who("B"))
                     .status,
                 204);
        JCOMPARE(api.call("GET", fill("/rest/v1/groups?select=icon_path&id=eq.{G}"), std::nullopt, who("A"))
                     .body[0]["icon_path"],
                 fill("{G}/{R1}/{BOB}/a_thumb.jpg"));
        // Null passes the path check and clears the icon.
        QCOMPARE(api.call("POST", "/rest/v1/rpc/set_group_icon", json{{"gid", ids["G"]}, {"path", nullptr}},
                          who("A"))
                     .status,
                 204);
        JCOMPARE(api.call("GET", fill("/rest/v1/groups?select=icon_path&id=eq.{G}"), std::nullopt, who("A"))
                     .body[0]["icon_path"],
                 nullptr);
    }

    // Two computers decide from what each last saw; the server changes the icon only while it is
    // still what the caller saw, so a late clean-up or first photo never undoes a newer choice.
    void automaticIconChangesApplyOnlyWhileTheIconIsTheExpectedOne() {
        // Reads the stored value anew each time. The checks below look at both the function's
        // answer and this value, because a false reply should also mean that nothing was written.
        const auto icon = [&] {
            return api.call("GET", fill("/rest/v1/groups?select=icon_path&id=eq.{G}"), std::nullopt, who("A"))
                .body[0]["icon_path"];
        };
        const auto first = fill("{G}/{R1}/{BOB}/a_thumb.jpg");
        const auto chosen = fill("{G}/{R1}/{BOB}/b_thumb.jpg");
        // Replaces the icon if it still equals the expected value and returns whether it did. A
        // mismatch is a normal false with status 200, not an error.
        const auto replace = [&](const char* user, const json& expected, const json& path) {
            return rpc(user, "replace_group_icon",
                       {{"gid", ids["G"]}, {"expected_path", expected}, {"path", path}});
        };
        // Starts from no icon whatever the earlier tests left behind, since the first replacement
        // expects null.
        rpc("A", "set_group_icon", {{"gid", ids["G"]}, {"path", nullptr}}, 204);

        // A first photo sets the icon only where the group has none.
        JCOMPARE(replace("B", nullptr, first), true);
        JCOMPARE(icon(), first);
        // A also expects no icon, but B's first photo is already there, so the late call loses and
        // the icon stays.
        JCOMPARE(replace("A", nullptr, chosen), false);
        JCOMPARE(icon(), first);

        // A member chooses another icon; the clean-up of the first one's answer leaves it.
        rpc("A", "set_group_icon", {{"gid", ids["G"]}, {"path", chosen}}, 204);
        // B still expects the first icon while the group now has the chosen one, so its clean-up
        // does nothing.
        JCOMPARE(replace("B", first, nullptr), false);
        JCOMPARE(icon(), chosen);

        // The clean-up of the chosen one's answer clears it.
        JCOMPARE(replace("B", chosen, nullptr), true);
        JCOMPARE(icon(), nullptr);
        // Repeating the clean-up finds null where it expects the chosen icon and answers false, so
        // a second run has no effect.
        JCOMPARE(replace("B", chosen, nullptr), false);
        JCOMPARE(icon(), nullptr);
    }

    void membersWriteTheirOwnRequestsAndAnswers() {
        // B asks, closes, reopens and deletes its own request.
        const auto created = api.call("POST", "/rest/v1/requests?select=id,created_at,closed",
                                      json{{"group_id", ids["G"]},
                                           {"title", "Fra Bob"},
                                           {"created_by_member_id", ids["BOB"]},
                                           {"created_at", "2000-01-01T00:00:00Z"},
                                           {"target_member_ids", {ids["BOB"], ids["ANN"]}}},
                                      who("B"), objectAccept);
        QCOMPARE(created.status, 201);
        QVERIFY(created.body["created_at"].get<std::string>().rfind("2000", 0) != 0); // set by the database
        const auto id = created.body["id"].get<std::string>();
        // Closes first and reopens second, which leaves the request open for the answer that
        // follows.
        for (const bool closed : {true, false}) {
            const auto r = api.call("PATCH", "/rest/v1/requests?id=eq." + id, json{{"closed", closed}},
                                    who("B"), representation);
            QCOMPARE(r.status, 200);
            JCOMPARE(r.body[0]["closed"], closed);
        }
        // A answers B's request (it targets Ann), then replaces the answer in place.
        const json answer = {{"request_id", id},
                             {"member_id", ids["ANN"]},
                             {"type", "noPhotos"},
                             {"asset_ids", json::array()},
                             {"storage_paths", json::array()},
                             {"thumb_paths", json::array()},
                             {"photo_count", 0},
                             {"responded_at", "2026-05-02T10:00:00.000"}};
        // A second answer with the same request and slot then replaces the first instead of
        // failing as a duplicate. The status tells the two apart: 201 for the new row, 200 for the
        // replaced one.
        const httplib::Headers upsert = {{"Prefer", "resolution=merge-duplicates"}};
        QCOMPARE(api.call("POST", "/rest/v1/responses", answer, who("A"), upsert).status, 201);
        auto photos = answer;
        photos["type"] = "photos";
        // The braces make an array of one path, in the folder of the group, this request and Ann's
        // slot that the access rules ask for.
        photos["storage_paths"] = {id.empty() ? "" : fill("{G}/") + id + "/" + ids["ANN"] + "/p.jpg"};
        photos["thumb_paths"] = {""};
        QCOMPARE(api.call("POST", "/rest/v1/responses", photos, who("A"), upsert).status, 200);
        // Once closed, an answer may lose files but not gain any.
        QCOMPARE(api.call("PATCH", "/rest/v1/requests?id=eq." + id, json{{"closed", true}}, who("B")).status,
                 204);
        auto more = photos;
        // Adds a second file next to p.jpg, in the right folder, so the closed request is the one
        // reason left for the 403.
        more["storage_paths"].push_back(fill("{G}/") + id + "/" + ids["ANN"] + "/q.jpg");
        QCOMPARE(api.call("POST", "/rest/v1/responses", more, who("A"), upsert).status, 403);
        auto fewer = photos;
        // Taking files away is still accepted after closing, so a user can remove photos from a
        // request that no longer takes new ones.
        fewer["storage_paths"] = json::array();
        fewer["thumb_paths"] = json::array();
        QCOMPARE(api.call("POST", "/rest/v1/responses", fewer, who("A"), upsert).status, 200);
        // Withdrawing stays possible; deleting the request takes its answers with it.
        QCOMPARE(api.call("DELETE", "/rest/v1/responses?request_id=eq." + id + "&member_id=eq." + ids["ANN"],
                          std::nullopt, who("A"), representation)
                     .body.size(),
                 std::size_t(1));
        QCOMPARE(api.call("POST", "/rest/v1/responses", answer, who("A"), upsert).status,
                 403); // closed: no new answer
        const auto deleted =
            api.call("DELETE", "/rest/v1/requests?id=eq." + id, std::nullopt, who("B"), representation);
        QCOMPARE(deleted.status, 200);
        QCOMPARE(deleted.body.size(), std::size_t(1));
    }

    void deletingAUserFreesItsSlotAndDeletesItsGroups() {
        // Has to stay the last test: it removes C, whose token and group the earlier ones use. The
        // call needs the service role, as it acts on another user's account.
        QCOMPARE(api.call("DELETE", "/auth/v1/admin/users/" + ids["C"], std::nullopt, As::service()).status,
                 200);
        // G2 belonged to C and goes with it, while G belongs to A and stays.
        JCOMPARE(api.call("GET", fill("/rest/v1/groups?id=eq.{G2}"), std::nullopt, As::service()).body.size(),
                 0);
        // The slot C had claimed by token is kept as a row with its claim set back to null, so
        // someone else can take Dag again.
        JCOMPARE(api.call("GET", fill("/rest/v1/members?select=claimed_by_user_id&id=eq.{DAG}"), std::nullopt,
                          As::service())
                     .body,
                 json::array({{{"claimed_by_user_id", nullptr}}}));
    }
};

// Creates no application object, so nothing in these tests may rely on a Qt event loop.
QTEST_APPLESS_MAIN(BackendAccessTest)
#include "backend_access_test.moc"
