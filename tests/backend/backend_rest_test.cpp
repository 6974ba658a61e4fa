// /rest/v1 of pictally-backend: the query dialect (select, filters, order, paging, single
// objects), writes with their statuses and Prefer options, rpc reply shapes, error
// bodies, and bad input of every kind — each refused with a clear 4xx while nothing is written.

#include "backend_client.h"

#include <QMessageAuthenticationCode>
#include <QTest>

using namespace backendtest;

namespace {

// Token segments use the URL alphabet without '=' padding. fromStdString copies by length rather
// than up to a zero byte, so the raw bytes of a MAC pass through whole.
std::string b64url(const std::string& data) {
    return QByteArray::fromStdString(data)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// Builds header.claims.signature, where the HMAC covers the encoded text of the first two parts
// including the dot between them. SHA-256 is used whatever header says, and its 32 bytes become 43
// characters once encoded. QMessageAuthenticationCode::hash takes the message first and the key
// second; swapped, the tokens would not verify.
std::string signJwt(const json& header, const json& claims, const std::string& secret) {
    const auto input = b64url(header.dump()) + "." + b64url(claims.dump());
    const auto mac = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(input), QByteArray::fromStdString(secret), QCryptographicHash::Sha256);
    return input + "." + b64url(mac.toStdString());
}

// Each of these sets one header. Calls that need both an object reply and a representation spell
// out their own list.
const httplib::Headers objectAccept = {{"Accept", "application/vnd.pgrst.object+json"}};
const httplib::Headers representation = {{"Prefer", "return=representation"}};

} // namespace

// The slots share one user, one group and one database, and Qt Test runs them in the order they
// are declared. Later slots rely on rows left by earlier ones, and the last one relies on the
// group still being called "Sommer", so moving or adding a slot can change what others find.
class BackendRestTest : public QObject {
    Q_OBJECT

private:
    Client api;
    // Filled once by signUp; the tests read access_token and user.id from it.
    json owner; // session of the user who owns the test group
    // Set by initTestCase and put in place of {G} in the bad input table.
    std::string groupId;
    // The member row claimed by the owner. Requests name it as their creator and answers name it
    // as their member.
    std::string slotId;

    // The method is const, and reading a missing key from a const json object is undefined, so
    // owner must hold a session before the first call.
    As me() const { return As::user(owner["access_token"]); }

    // A snapshot for before and after comparisons: the raw replies of four tables joined together.
    // A fixed order is needed because SQL promises none without it, and a mere reshuffle would
    // look like a write. responses is sorted by request_id, which is enough while the tests store
    // at most one answer per request.
    std::string tableDump() {
        std::string out;
        for (const char* table : {"groups", "members", "requests", "responses"}) {
            out += api.call("GET",
                            std::string("/rest/v1/") + table +
                                "?order=" + (std::string(table) == "responses" ? "request_id" : "id"),
                            std::nullopt, As::service())
                       .raw;
        }
        return out;
    }

    // Adds a request to the shared group and returns its id. update lets fields replace the
    // defaults, so {"title", "a"} overrides "r". The rows stay in the group for the slots that
    // follow unless the caller deletes them.
    std::string newRequest(const json& fields) {
        json row = {{"group_id", groupId}, {"title", "r"}, {"created_by_member_id", slotId}};
        row.update(fields);
        const auto r =
            api.call("POST", "/rest/v1/requests?select=id", row, me(),
                     {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
        // qFail is called directly because the QFAIL macro contains a bare return, which does not
        // compile in a function that returns a string. It records the failure but does not leave,
        // so the caller carries on with whatever id comes back.
        if (r.status != 201) {
            QTest::qFail(r.raw.c_str(), __FILE__, __LINE__);
        }
        return r.body.value("id", std::string());
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them all if it fails, so they can take
    // owner, groupId and slotId as set.
    void initTestCase() {
        QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh");
        // Has to come before the first me(), which reads the token from owner.
        owner = api.signUp();
        const auto group = api.call(
            "POST", "/rest/v1/groups?select=*",
            json{{"name", "Sommer"}, {"owner_user_id", owner["user"]["id"]}, {"invite_code", "mine"}}, me(),
            {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
        QCOMPARE(group.status, 201);
        QVERIFY(group.body.is_object());
        groupId = group.body["id"];
        // The invite code is always the database's own long random value.
        const auto code = group.body["invite_code"].get<std::string>();
        // The insert sent "mine", which would fail both checks: it has 4 characters, and m, i and
        // n are not hexadecimal digits.
        QCOMPARE(code.size(), std::size_t(64));
        QVERIFY(code.find_first_not_of("0123456789abcdef") == std::string::npos);
        // Claiming the slot for the owner lets the same user later create requests and answers in
        // its name.
        const auto slot = api.call(
            "POST", "/rest/v1/members?select=id",
            json{{"group_id", groupId}, {"name", "Siri"}, {"claimed_by_user_id", owner["user"]["id"]}}, me(),
            {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
        QCOMPARE(slot.status, 201);
        slotId = slot.body["id"];
    }

    // The members added here also give singleObjectNeedsExactlyOneRow the several rows it needs.
    void insertAnswersAsPreferred() {
        // Array insert with representation gives the rows; minimal gives 201 with no body.
        const auto rows = api.call(
            "POST", "/rest/v1/members?select=name,group_id",
            json::array({{{"group_id", groupId}, {"name", "To"}}, {{"group_id", groupId}, {"name", "Tre"}}}),
            me(), representation);
        QCOMPARE(rows.status, 201);
        JCOMPARE(rows.body, json::array({{{"name", "To"}, {"group_id", groupId}},
                                         {{"name", "Tre"}, {"group_id", groupId}}}));
        // No Prefer header is sent, so this pins minimal as the default for inserts.
        const auto minimal =
            api.call("POST", "/rest/v1/members", json{{"group_id", groupId}, {"name", "Fire"}}, me());
        QCOMPARE(minimal.status, 201);
        QCOMPARE(minimal.raw, std::string());
    }

    // Three requests cover the cases: a starts in May, b has no start, c starts in April. The
    // queries filter by group alone, so this slot has to run before others add requests to the
    // group; an extra row would change the strings and the total of 3.
    void readsFilterOrderAndPage() {
        const auto a = newRequest({{"title", "a"}, {"time_start", "2026-05-01T08:00:00.000"}});
        const auto b = newRequest({{"title", "b"}});
        const auto c = newRequest({{"title", "c"}, {"time_start", "2026-04-01T08:00:00.000"}});
        const auto base = "/rest/v1/requests?select=title&group_id=eq." + groupId;
        // Joins the titles in reply order, so one short string checks both which rows came back
        // and their sequence.
        auto titles = [&](const std::string& query) {
            const auto r = api.call("GET", base + query, std::nullopt, me());
            std::string out;
            for (const auto& row : r.body) {
                out += row["title"].get<std::string>();
            }
            return out;
        };
        // Descending puts May (a) before April (c), and the row without a start goes where the
        // suffix says: last gives "acb", first gives "bac".
        QCOMPARE(titles("&order=time_start.desc.nullslast"), "acb");
        QCOMPARE(titles("&order=time_start.desc.nullsfirst"), "bac");
        // With no nulls suffix an ascending order puts nulls last, as PostgreSQL does by default:
        // c, a, then b. The second key must parse but decides nothing, since no two start values
        // are equal.
        QCOMPARE(titles("&order=time_start.asc,title.desc"), "cab");
        // Sorted by title the rows are a, b, c; the offset skips a and the limit takes the next
        // two.
        QCOMPARE(titles("&order=title&limit=2&offset=1"), "bc");
        QCOMPARE(titles("&time_start=is.null"), "b");
        QCOMPARE(titles("&time_start=not.is.null&order=title"), "ac");
        QCOMPARE(titles("&title=neq.a&order=title"), "bc");
        QCOMPARE(titles("&id=in.(" + a + "," + c + ")&order=title"), "ac");
        // %22 is a double quote. Inside quotes the comma belongs to the value, so the list holds
        // two entries, a and "x,y", and only the first matches a title.
        QCOMPARE(titles("&title=in.(%22a%22,%22x,y%22)"), "a");
        // The request was created without closed, so this also shows that the column defaults to
        // false and not to null, which is.false would not match.
        QCOMPARE(titles("&closed=is.false&title=eq.b"), "b");

        const auto page =
            api.call("GET", base + "&order=title&limit=2", std::nullopt, me(), {{"Prefer", "count=exact"}});
        // The range is zero-based and inclusive, so 0-1 means two rows. The 3 after the slash
        // counts all matching rows regardless of the limit.
        QCOMPARE(page.header("Content-Range"), "0-1/3");
        const auto selected = api.call(
            "GET", "/rest/v1/requests?select=id,title,target_member_ids&id=eq." + b, std::nullopt, me());
        // A column without a value has to be present as null, not left out of the object.
        JCOMPARE(selected.body, json::array({{{"id", b}, {"title", "b"}, {"target_member_ids", nullptr}}}));
    }

    void singleObjectNeedsExactlyOneRow() {
        const auto one =
            api.call("GET", "/rest/v1/groups?select=name&id=eq." + groupId, std::nullopt, me(), objectAccept);
        QCOMPARE(one.status, 200);
        JCOMPARE(one.body, json({{"name", "Sommer"}}));
        // rfind with position 0 is a prefix test, so parameters such as a charset may follow the
        // media type.
        QVERIFY(one.header("Content-Type").rfind("application/vnd.pgrst.object+json", 0) == 0);

        // The id is well formed but matches no group, so what is refused is the empty result and
        // not the value.
        const auto none = api.call("GET", "/rest/v1/groups?id=eq.00000000-0000-0000-0000-000000000000",
                                   std::nullopt, me(), objectAccept);
        QCOMPARE(none.status, 406);
        JCOMPARE(none.body, json({{"code", "PGRST116"},
                                  {"details", "The result contains 0 rows"},
                                  {"hint", nullptr},
                                  {"message", "Cannot coerce the result to a single JSON object"}}));
        // The group has several members by now: Siri from initTestCase, and To, Tre and Fire from
        // insertAnswersAsPreferred.
        const auto many =
            api.call("GET", "/rest/v1/members?group_id=eq." + groupId, std::nullopt, me(), objectAccept);
        QCOMPARE(many.status, 406);
        // A write asked for as one object is undone when it touches more than one row.
        const auto before = tableDump();
        // The status alone would not show whether the rows had been changed before the refusal,
        // hence the dump taken just before.
        const auto patched =
            api.call("PATCH", "/rest/v1/members?group_id=eq." + groupId, json{{"name", "Samme"}}, me(),
                     {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
        QCOMPARE(patched.status, 406);
        QCOMPARE(tableDump(), before);
    }

    // One request goes through the whole sequence, and each step builds on the one before: the
    // title set by the minimal PATCH, which returns no row, is confirmed by the representation of
    // the next PATCH.
    void updatesAndDeletesAnswerAsPreferred() {
        const auto id = newRequest({{"title", "endres"}});
        const auto minimal =
            api.call("PATCH", "/rest/v1/requests?id=eq." + id, json{{"title", "endret"}}, me());
        QCOMPARE(minimal.status, 204);
        const auto repr = api.call("PATCH", "/rest/v1/requests?select=title,closed&id=eq." + id,
                                   json{{"closed", true}}, me(), representation);
        QCOMPARE(repr.status, 200);
        JCOMPARE(repr.body, json::array({{{"title", "endret"}, {"closed", true}}}));
        // An update that matches no row is a success with an empty array, not a 404. Callers have
        // to look at the body to learn that nothing changed.
        const auto nothing = api.call("PATCH", "/rest/v1/requests?id=eq.00000000-0000-0000-0000-000000000000",
                                      json{{"closed", true}}, me(), representation);
        QCOMPARE(nothing.status, 200);
        JCOMPARE(nothing.body, json::array());
        // The representation of a delete is the row as it was before removal, cut down to the
        // selected columns.
        const auto deleted =
            api.call("DELETE", "/rest/v1/requests?select=id&id=eq." + id, std::nullopt, me(), representation);
        QCOMPARE(deleted.status, 200);
        JCOMPARE(deleted.body, json::array({{{"id", id}}}));
        // The row is already gone, so this shows both the minimal status for deletes and that
        // deleting nothing is no error.
        QCOMPARE(api.call("DELETE", "/rest/v1/requests?id=eq." + id, std::nullopt, me()).status, 204);
    }

    // The same answer object is edited and sent four times with an unchanged request_id and
    // member_id. The first call inserts, the second merges, the third is ignored and the last
    // conflicts.
    void upsertMergesOrIgnoresDuplicates() {
        const auto request = newRequest({{"title", "svar"}});
        json answer = {
            {"request_id", request}, {"member_id", slotId}, {"type", "noPhotos"}, {"photo_count", 0}};
        const httplib::Headers merge = {{"Prefer", "resolution=merge-duplicates, return=representation"}};
        // No on_conflict is given here, and the insert still has to be accepted with the merge
        // preference.
        const auto first = api.call("POST", "/rest/v1/responses?select=type", answer, me(), merge);
        QCOMPARE(first.status, 201);
        answer["type"] = "photos";
        answer["storage_paths"] = {groupId + "/" + request + "/" + slotId + "/x.jpg"};
        const auto second =
            api.call("POST", "/rest/v1/responses?select=type,storage_paths&on_conflict=request_id,member_id",
                     answer, me(), merge);
        // 200 rather than 201 tells the caller that the row already existed and was merged.
        QCOMPARE(second.status, 200);
        JCOMPARE(second.body[0]["type"], "photos");
        answer["type"] = "noPhotos";
        // The type now differs from the stored one, so a merge by mistake would be visible. Either
        // success status is accepted, because the proof is the read that follows: it has to show
        // "photos" still.
        const auto ignored = api.call("POST", "/rest/v1/responses", answer, me(),
                                      {{"Prefer", "resolution=ignore-duplicates"}});
        QVERIFY(ignored.status == 200 || ignored.status == 201);
        const auto stored =
            api.call("GET", "/rest/v1/responses?select=type&request_id=eq." + request, std::nullopt, me());
        JCOMPARE(stored.body, json::array({{{"type", "photos"}}}));
        // Without an upsert preference the same key is a conflict.
        const auto duplicate = api.call("POST", "/rest/v1/responses", answer, me());
        QCOMPARE(duplicate.status, 409);
        JCOMPARE(duplicate.body["code"], "23505");
        // Only part of the message is checked, so the constraint name in the rest of the text may
        // change.
        QVERIFY(duplicate.body["message"].get<std::string>().find("duplicate key") != std::string::npos);
        QVERIFY(duplicate.body.contains("details") && duplicate.body.contains("hint"));
    }

    void rpcRepliesFollowTheReturnType() {
        // The code is generated by the database, so it has to be read back before it can be used
        // in a call.
        const auto code = api.call("GET", "/rest/v1/groups?select=invite_code&id=eq." + groupId, std::nullopt,
                                   me(), objectAccept)
                              .body["invite_code"]
                              .get<std::string>();
        const auto preview =
            api.call("POST", "/rest/v1/rpc/group_preview_for_invite_code", json{{"code", code}}, me());
        QCOMPARE(preview.status, 200);
        JCOMPARE(preview.body["group_id"], groupId);
        // An unknown code is not an error. The raw text is compared because a function that
        // returns null must send the four characters null, which differs from the empty body of a
        // void function.
        const auto none =
            api.call("POST", "/rest/v1/rpc/group_preview_for_invite_code", json{{"code", "x"}}, me());
        QCOMPARE(none.status, 200);
        QCOMPARE(none.raw, "null");
        const auto boolean = api.call("POST", "/rest/v1/rpc/claim_member_with_code",
                                      json{{"code", "x"}, {"p_member_id", slotId}}, me());
        // A scalar result is sent bare, without an array or an object around it.
        QCOMPARE(boolean.raw, "false");
        const auto voidReply =
            api.call("POST", "/rest/v1/rpc/set_group_icon", json{{"gid", groupId}, {"path", nullptr}}, me());
        QCOMPARE(voidReply.status, 204);
        QCOMPARE(voidReply.raw, std::string());
        // Optional parameters may be left out.
        const auto added = api.call("POST", "/rest/v1/rpc/add_group_member",
                                    json{{"p_group_id", groupId}, {"p_name", "Uten"}}, me());
        QCOMPARE(added.status, 200);
        JCOMPARE(added.body["name"], "Uten");
        // A name of one space gets past a plain check for emptiness. The error raised in the
        // database reaches the client as a 400 with its own message text.
        const auto raised = api.call("POST", "/rest/v1/rpc/add_group_member",
                                     json{{"p_group_id", groupId}, {"p_name", " "}}, me());
        QCOMPARE(raised.status, 400);
        JCOMPARE(raised.body["message"], "a slot needs a name");
    }

    // The path column is what follows /rest/v1/, and {G} in a path or body stands for the group's
    // id, which is not known until the tests run. A body starting with "profile:" is sent as a
    // schema header instead. An empty code marks a request that is accepted but must find no rows.
    void badInputIsRefusedAndWritesNothing_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        QTest::addRow("malformed json") << "POST"
                                        << "groups"
                                        << "{\"name\": \"x\"," << 400 << "PGRST102";
        // 42 is valid JSON, so this row passes the parser and tests the check on the shape of the
        // body.
        QTest::addRow("json that is not an object") << "POST"
                                                    << "groups"
                                                    << "42" << 400 << "PGRST102";
        QTest::addRow("array of non-objects") << "POST"
                                              << "groups"
                                              << "[1,2]" << 400 << "PGRST102";
        QTest::addRow("patch with an array") << "PATCH"
                                             << "groups?id=eq.{G}"
                                             << "[]" << 400 << "PGRST102";
        QTest::addRow("unknown table") << "GET"
                                       << "secrets"
                                       << "" << 404 << "PGRST205";
        QTest::addRow("schema table by name") << "GET"
                                              << "pg_authid"
                                              << "" << 404 << "PGRST205";
        // An unknown column in a query string gives 42703, while an unknown key in a written body
        // gives PGRST204. The rows below keep the two apart.
        QTest::addRow("unknown column in select") << "GET"
                                                  << "groups?select=id,password"
                                                  << "" << 400 << "42703";
        QTest::addRow("unknown column in filter") << "GET"
                                                  << "groups?password=eq.x"
                                                  << "" << 400 << "42703";
        QTest::addRow("unknown column in order") << "GET"
                                                 << "groups?order=password.desc"
                                                 << "" << 400 << "42703";
        QTest::addRow("unknown column in insert") << "POST"
                                                  << "groups"
                                                  << R"({"name":"x","password":"y"})" << 400 << "PGRST204";
        QTest::addRow("unknown column in update") << "PATCH"
                                                  << "groups?id=eq.{G}"
                                                  << R"({"admin":true})" << 400 << "PGRST204";
        // From here to "or filter" the column names are not the point: the query text itself
        // cannot be parsed, and all of these rows share PGRST100.
        QTest::addRow("unknown operator") << "GET"
                                          << "groups?name=regex.x"
                                          << "" << 400 << "PGRST100";
        QTest::addRow("filter without operator") << "GET"
                                                 << "groups?name=x"
                                                 << "" << 400 << "PGRST100";
        QTest::addRow("bad is value") << "GET"
                                      << "groups?name=is.maybe"
                                      << "" << 400 << "PGRST100";
        QTest::addRow("in without parentheses") << "GET"
                                                << "groups?id=in.1,2"
                                                << "" << 400 << "PGRST100";
        QTest::addRow("bad order direction") << "GET"
                                             << "groups?order=name.sideways"
                                             << "" << 400 << "PGRST100";
        QTest::addRow("negative limit") << "GET"
                                        << "groups?limit=-1"
                                        << "" << 400 << "PGRST100";
        QTest::addRow("text limit") << "GET"
                                    << "groups?limit=all"
                                    << "" << 400 << "PGRST100";
        // The logical "or" is not part of the dialect. It is refused as bad syntax and not looked
        // up as a column named or, which would give 42703.
        QTest::addRow("or filter") << "GET"
                                   << "groups?or=(id.eq.1)"
                                   << "" << 400 << "PGRST100";
        // The column and the operator are fine here; it is the value that does not convert to the
        // column's type.
        QTest::addRow("uuid that is not one") << "GET"
                                              << "groups?id=eq.abc"
                                              << "" << 400 << "22P02";
        QTest::addRow("boolean that is not one") << "PATCH"
                                                 << "requests?group_id=eq.{G}"
                                                 << R"({"closed":"maybe"})" << 400 << "22P02";
        // Without a filter the statement would reach every group the user may change, so updates
        // and deletes must name their rows. The DELETE below follows the same rule.
        QTest::addRow("update without filter") << "PATCH"
                                               << "groups"
                                               << R"({"name":"x"})" << 400 << "21000";
        QTest::addRow("delete without filter") << "DELETE"
                                               << "groups"
                                               << "" << 400 << "21000";
        QTest::addRow("constraint violation") << "PATCH"
                                              << "groups?id=eq.{G}"
                                              << R"({"name":"  "})" << 400 << "23514";
        QTest::addRow("unknown function") << "POST"
                                          << "rpc/drop_everything"
                                          << "{}" << 404 << "PGRST202";
        // Functions are matched by name and argument names together. This one takes gid and path,
        // so sending file gives the same code as a function that does not exist.
        QTest::addRow("wrong argument name") << "POST"
                                             << "rpc/set_group_icon"
                                             << R"({"gid":"{G}","file":"x"})" << 404 << "PGRST202";
        QTest::addRow("private helper is not exposed") << "POST"
                                                       << "rpc/is_owner"
                                                       << R"({"gid":"{G}"})" << 404 << "PGRST202";
        QTest::addRow("other schema") << "GET"
                                      << "groups"
                                      << "profile:private" << 406 << "PGRST106";
        // Injection attempts: values are bound, names must be in the catalogue.
        QTest::addRow("quote in a filter value") << "GET"
                                                 << "groups?name=eq.x%27%20or%20%271%27%3D%271"
                                                 << "" << 200 << "";
        QTest::addRow("statement in a filter value") << "GET"
                                                     << "groups?name=eq.x%27%3B%20delete%20from%20groups%3B--"
                                                     << "" << 200 << "";
        QTest::addRow("quote in an in-list") << "GET"
                                             << "groups?name=in.(%22x%22)%3B%20delete%20from%20groups%3B--)"
                                             << "" << 200 << "";
        // A quote or semicolon in select already fails the parser with PGRST100. In a filter
        // column, two rows further down, similar text gets as far as the lookup and fails there
        // with 42703.
        QTest::addRow("statement in a column name")
            << "GET"
            << "groups?select=id,name%22%3Bdelete%20from%20groups%3B--"
            << "" << 400 << "PGRST100";
        QTest::addRow("statement in order") << "GET"
                                            << "groups?order=name%3Bdelete%20from%20groups"
                                            << "" << 400 << "PGRST100";
        QTest::addRow("statement in a filter column") << "GET"
                                                      << "groups?id%3Bdelete%20from%20groups=eq.1"
                                                      << "" << 400 << "42703";
        QTest::addRow("statement in a table name") << "GET"
                                                   << "groups%3Bdelete%20from%20groups"
                                                   << "" << 404 << "PGRST205";
        QTest::addRow("statement in a function name")
            << "POST"
            << "rpc/set_group_icon(null,null)%3Bdelete%20from%20groups"
            << "{}" << 404 << "PGRST202";
        // After the C++ and JSON escapes the key reads name"); delete from groups; --. The body is
        // valid JSON, so it reaches the column check instead of failing as malformed.
        QTest::addRow("statement in a json key")
            << "POST"
            << "groups"
            << "{\"name\\\"); delete from groups; --\":\"x\"}" << 400 << "PGRST204";
        // on_conflict takes part only in upserts, which is why the test function sends a merge
        // preference with each row.
        QTest::addRow("statement in on_conflict") << "POST"
                                                  << "responses?on_conflict=request_id)%20do%20nothing%3B--"
                                                  << R"({"type":"photos"})" << 400 << "PGRST100";
    }
    void badInputIsRefusedAndWritesNothing() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        auto fullPath = "/rest/v1/" + path.toStdString();
        // The search starts from the beginning after each replacement. It ends because an id
        // contains no {G}.
        for (auto at = fullPath.find("{G}"); at != std::string::npos; at = fullPath.find("{G}")) {
            fullPath.replace(at, 3, groupId);
        }
        httplib::Headers headers;
        std::string payload = body.toStdString();
        // 8 is the length of "profile:"; the rest is the schema name. The payload is then cleared
        // so that the GET goes out without a body.
        if (payload.rfind("profile:", 0) == 0) {
            headers.emplace("Accept-Profile", payload.substr(8));
            payload.clear();
        }
        for (auto at = payload.find("{G}"); at != std::string::npos; at = payload.find("{G}")) {
            payload.replace(at, 3, groupId);
        }
        headers.emplace("Prefer", "resolution=merge-duplicates");
        const auto before = tableDump();
        // The body goes in as raw text because several rows hold text that a json value could not
        // represent. The json argument therefore stays empty.
        const auto r = api.call(method.toStdString(), fullPath, std::nullopt, me(), headers, payload);
        QVERIFY2(r.status == status, (std::to_string(r.status) + " " + r.raw).c_str());
        if (!code.isEmpty()) {
            JCOMPARE(r.body["code"], code.toStdString());
            QVERIFY(r.body.contains("message") && r.body.contains("details") && r.body.contains("hint"));
        } else {
            // Accepted rows carry hostile text as a plain value, so anything but an empty array
            // would mean that it changed the condition.
            JCOMPARE(r.body, json::array());
        }
        // Checked for accepted and refused rows alike, since a reply with the expected status does
        // not prove that nothing was written.
        QCOMPARE(tableDump(), before);
    }

    void oversizedBodiesAreRefused() {
        const auto before = tableDump();
        // The name alone is 2 MiB. The JSON is well formed and names the real owner, so that the
        // size is what stands out about the request.
        const std::string huge = "{\"name\":\"" + std::string(2 * 1024 * 1024, 'x') +
                                 "\",\"owner_user_id\":\"" + owner["user"]["id"].get<std::string>() + "\"}";
        const auto r = api.call("POST", "/rest/v1/groups", std::nullopt, me(), {}, huge);
        QCOMPARE(r.status, 413);
        QCOMPARE(tableDump(), before);
    }

    // kind selects the case in the switch below. Only the expired token has a code of its own; a
    // client can tell from it that a new session may help.
    void tokensThatAreNotOursAreRefused_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::addRow("signed with another secret") << 0 << "PGRST301";
        QTest::addRow("expired") << 1 << "PGRST303";
        QTest::addRow("unsigned (alg none)") << 2 << "PGRST301";
        QTest::addRow("not a jwt") << 3 << "PGRST301";
        QTest::addRow("tampered claims") << 4 << "PGRST301";
        QTest::addRow("role that is not an api role") << 5 << "PGRST301";
        QTest::addRow("signature with other padding bits") << 6 << "PGRST301";
    }
    void tokensThatAreNotOursAreRefused() {
        QFETCH(int, kind);
        QFETCH(QString, code);
        const auto now = QDateTime::currentSecsSinceEpoch();
        // Starting from the claims of a real session keeps every other field valid, so most
        // variants differ from a good token in a single respect.
        json claims = jwtClaims(owner["access_token"]);
        const json header = {{"alg", "HS256"}, {"typ", "JWT"}};
        std::string token;
        switch (kind) {
        case 0:
            token = signJwt(header, claims, "not-the-secret");
            break;
        case 1:
            // Both times move back together, so the token was issued two hours ago and ran out one
            // hour ago. It is signed with the right secret, which leaves the expiry as the reason
            // for refusal.
            claims["exp"] = now - 3600;
            claims["iat"] = now - 7200;
            token = signJwt(header, claims, api.jwtSecret());
            break;
        case 2:
            // The final dot keeps the three-part form with an empty signature.
            token = b64url(json{{"alg", "none"}, {"typ", "JWT"}}.dump()) + "." + b64url(claims.dump()) + ".";
            break;
        case 3:
            token = "definitely-not-a-token";
            break;
        case 4: {
            const auto real = owner["access_token"].get<std::string>();
            claims["role"] = "service_role";
            // The header and signature are the real ones, taken up to the first dot and from the
            // last dot on. The signature was made over the old claims, so it no longer fits the
            // raised role.
            token =
                real.substr(0, real.find('.')) + "." + b64url(claims.dump()) + real.substr(real.rfind('.'));
            break;
        }
        case 5:
            // The signature is right here, so the refusal has to come from the role itself.
            claims["role"] = "postgres";
            token = signJwt(header, claims, api.jwtSecret());
            break;
        case 6: {
            // The last of 43 signature characters carries two unused bits; a variant that only
            // differs there is not the signature's canonical text.
            static const std::string alphabet =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
            token = owner["access_token"].get<std::string>();
            // The alphabet is in order of value, so the index is the character's six bits, and XOR
            // 1 flips the lowest of them. A final E (4) becomes F (5), and both decode to the same
            // 32 bytes. A check that compares only decoded bytes would accept the variant.
            token.back() = alphabet[alphabet.find(token.back()) ^ 1U];
            break;
        }
        }
        const auto before = tableDump();
        // The DELETE has a filter and would match requests left by earlier slots, so an accepted
        // token would show up in the dump as well as in the status.
        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/rest/v1/groups"}, {"DELETE", "/rest/v1/requests?group_id=eq." + groupId}}) {
            const auto r = api.call(method, path, std::nullopt, As::bearer(token));
            QCOMPARE(r.status, 401);
            JCOMPARE(r.body["code"], code.toStdString());
            QVERIFY(r.header("WWW-Authenticate").rfind("Bearer error=\"invalid_token\"", 0) == 0);
        }
        QCOMPARE(tableDump(), before);
    }

    void secretKeyActsAsServiceRole() {
        const auto all = api.call("GET", "/rest/v1/groups?select=id", std::nullopt, As::service());
        QCOMPARE(all.status, 200);
        // The group from initTestCase exists by now, so an empty list would mean that the service
        // role cannot see other users' rows.
        QVERIFY(!all.body.empty());
        // A publishable key may not pose as the secret key in Authorization.
        httplib::Headers headers = {{"apikey", api.publishableKey()},
                                    {"Authorization", "Bearer " + api.secretKey()}};
        const auto mixed = api.call("GET", "/rest/v1/groups", std::nullopt, As::noKey(), headers);
        QCOMPARE(mixed.status, 401);
    }

    // Declared last so that it runs after all the refused requests. The unchanged name also shows
    // that none of the attempted renames took hold.
    void serverKeepsAnsweringAfterBadInput() {
        const auto r = api.call("GET", "/rest/v1/groups?select=name&id=eq." + groupId, std::nullopt, me());
        QCOMPARE(r.status, 200);
        JCOMPARE(r.body, json::array({{{"name", "Sommer"}}}));
    }
};

// The tests need no application object or event loop from Qt. The .moc include below is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(BackendRestTest)
#include "backend_rest_test.moc"
