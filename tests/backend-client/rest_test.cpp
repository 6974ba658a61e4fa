/*
 * Checks the REST query builder of the backend client from both ends: the URLs and requests it
 * produces, and the values or errors it makes of the replies. The table of query strings is
 * compared without sending anything. The other tests build their own ClientFixture, script the
 * server's reply through a handler, run the query to its end and then inspect the recorded request
 * or the outcome. Most cases are Qt Test data tables, where a _data slot fills named columns and
 * the slot of the same name runs once per row.
 */
#include "client_fixture.h"

#include <QJsonArray>
#include <QTest>

using namespace testing;
using backend::BackendError;
using backend::QueryBuilder;

// Lets the type travel through QVariant, which is how addColumn stores table cells and QFETCH
// reads them back.
Q_DECLARE_METATYPE(ScriptedReply)
Q_DECLARE_METATYPE(BackendError::Kind)

class RestTest : public QObject {
    Q_OBJECT

    // Builders for the query-string table need a client; none of them is sent.
    std::unique_ptr<ClientFixture> m_builders;

private Q_SLOTS:
    // Qt Test calls this slot before the data functions and tests, so queryStrings_data can
    // dereference m_builders without a check. Moving the setup into a test slot would leave the
    // pointer null there.
    void initTestCase() { m_builders = std::make_unique<ClientFixture>(); }

    // Each row stores a finished URL and the exact encoded query it must carry. The order of
    // parameters is part of the expectation, so a change in how the builder arranges them fails
    // here even if the server would treat both forms alike.
    void queryStrings_data() {
        const backend::Client& c = *m_builders->client;
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("query");

        // A select without columns asks for all of them explicitly: the star is sent,
        // percent-encoded as %2A, rather than the parameter being left out.
        QTest::addRow("select all") << c.from("groups").select().url() << QByteArray("select=%2A");
        // Blanks after the commas are dropped before encoding, so "storage_path, taken_at" becomes
        // storage_path%2Ctaken_at with no %20 in between.
        QTest::addRow("column list loses blanks")
            << c.from("photo_meta").select("storage_path, taken_at, lat, lng, place").url()
            << QByteArray("select=storage_path%2Ctaken_at%2Clat%2Clng%2Cplace");
        // The two flags of order pick the direction and the place of nulls: true, true gives
        // desc.nullslast, while true, false gives desc.nullsfirst in a later row. With the column
        // name alone the result is plain asc with no nulls suffix.
        QTest::addRow("neq and ordering with nulls last")
            << c.from("group_invitations")
                   .select("id, member_id, status, sent_at")
                   .neq("status", "revoked")
                   .order("sent_at", true, true)
                   .url()
            << QByteArray("select=id%2Cmember_id%2Cstatus%2Csent_at&status=neq.revoked&order=sent_at.desc."
                          "nullslast");
        // A bare plus in a query is read as a space by form-style decoders, so it has to go out as
        // %2B, and the space as %20 instead of a plus.
        QTest::addRow("plus and space stay literal")
            << c.from("members").select().eq("name", "Ola + Kari Nordmann").url()
            << QByteArray("select=%2A&name=eq.Ola%20%2B%20Kari%20Nordmann");
        // An empty optional turns into is.null and a bool into is.true or is.false style text,
        // here is.false.
        QTest::addRow("is null, is false")
            << c.from("groups").select().is("icon_path", std::nullopt).is("closed", false).url()
            << QByteArray("select=%2A&icon_path=is.null&closed=is.false");
        // The second "Ann" disappears and the first keeps its place. "Ann" stays bare, but a
        // comma, parentheses or a quote force surrounding quotes, since commas and parentheses
        // also delimit the list itself. An inner quote gets a backslash, so a"b is sent as "a\"b",
        // encoded %22a%5C%22b%22.
        QTest::addRow("in drops duplicates and quotes reserved characters")
            << c.from("members").select("id").in("name", {"Ann", "Berg, Per", "Ann", "(x)", "a\"b"}).url()
            << QByteArray(
                   "select=id&name=in.%28Ann%2C%22Berg%2C%20Per%22%2C%22%28x%29%22%2C%22a%5C%22b%22%29");
        // Both order calls merge into one comma-separated parameter in call order, so created_at
        // ranks before id. That parameter comes after limit although limit was called last.
        QTest::addRow("several orders, nulls first, limit")
            << c.from("requests").select().order("created_at", true, false).order("id").limit(5).url()
            << QByteArray("select=%2A&limit=5&order=created_at.desc.nullsfirst%2Cid.asc");
        // Only the conflict column reaches the URL. The choice between merging and ignoring
        // duplicates travels in the Prefer header, which the request table below covers.
        QTest::addRow("upsert on conflict")
            << c.from("photo_meta").upsert(QJsonObject{{"storage_path", "a"}}, true, "storage_path").url()
            << QByteArray("on_conflict=storage_path");
        // The new values belong to the body, so the filter is all that is left in the query.
        QTest::addRow("update with filter")
            << c.from("requests").update(QJsonObject{{"closed", true}}).eq("id", "r-1").url()
            << QByteArray("id=eq.r-1");
        // Objects in one array may have different keys, so the columns are collected across them
        // in order of first appearance: id and name from the first object, then group_id from the
        // second. Each name is quoted.
        QTest::addRow("array insert names the union of columns")
            << c.from("members")
                   .insert(
                       QJsonArray{QJsonObject{{"id", "1"}, {"name", "A"}}, QJsonObject{{"group_id", "g"}}})
                   .url()
            << QByteArray("columns=%22id%22%2C%22name%22%2C%22group_id%22");
    }

    void queryStrings() {
        QFETCH(QUrl, url);
        // FullyEncoded keeps the percent escapes. The default form of QUrl::query can decode some
        // of them, such as %20, and the comparison would no longer see the encoding.
        QTEST(url.query(QUrl::FullyEncoded).toLatin1(), "query");
    }

    // Guards the step that the URL table can't see: the bytes arriving at the server must equal
    // the query the builder reported, without a second round of encoding or decoding on the way.
    // The values mix a space, plus, comma and parentheses for that reason.
    void serverReceivesTheQueryAsBuilt() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "[]"); });
        const auto query =
            f.client->from("members").select().eq("name", "Ola + Kari, (Nordmann)").in("id", {"a,b", "c"});

        // Runs the request to its end first. If it fails, QVERIFY leaves the slot, so first()
        // below isn't called on a list that may be empty.
        QVERIFY(run(query.execute()).value);

        QCOMPARE(f.server.requests().first().path(), QByteArray("/rest/v1/members"));
        QCOMPARE(f.server.requests().first().query(), query.url().query(QUrl::FullyEncoded).toLatin1());
    }

    // The operation number ties a row to a case of the switch in the test slot, so a new row needs
    // both a new number and a matching case. An unmatched number would silently run the default
    // rpc call.
    void requestsCarryMethodPreferencesAndBody_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<QByteArray>("body");

        QTest::addRow("select") << 0 << QByteArray("GET") << QByteArray("/rest/v1/groups") << QByteArray()
                                << QByteArray() << QByteArray();
        // Asking for a single row changes nothing but the Accept header, which tells the server to
        // return one object instead of an array.
        QTest::addRow("single") << 1 << QByteArray("GET") << QByteArray("/rest/v1/groups") << QByteArray()
                                << QByteArray("application/vnd.pgrst.object+json") << QByteArray();
        QTest::addRow("insert") << 2 << QByteArray("POST") << QByteArray("/rest/v1/groups") << QByteArray()
                                << QByteArray() << QByteArray(R"({"name":"Hytta"})");
        // Returning the row adds return=representation to Prefer. Without it, as in the row above,
        // no preference is sent at all.
        QTest::addRow("insert returning the row")
            << 3 << QByteArray("POST") << QByteArray("/rest/v1/groups") << QByteArray("return=representation")
            << QByteArray("application/vnd.pgrst.object+json") << QByteArray(R"({"name":"Hytta"})");
        QTest::addRow("upsert merging") << 4 << QByteArray("POST") << QByteArray("/rest/v1/photo_meta")
                                        << QByteArray("resolution=merge-duplicates") << QByteArray()
                                        << QByteArray(R"({"storage_path":"a"})");
        // Several preferences share one header, joined by a comma and a blank with the resolution
        // first. Here select() after the upsert is what asks for the rows back, and without
        // single() the Accept header stays ordinary.
        QTest::addRow("upsert ignoring, returning")
            << 5 << QByteArray("POST") << QByteArray("/rest/v1/photo_meta")
            << QByteArray("resolution=ignore-duplicates, return=representation") << QByteArray()
            << QByteArray(R"({"storage_path":"a"})");
        QTest::addRow("update") << 6 << QByteArray("PATCH") << QByteArray("/rest/v1/requests") << QByteArray()
                                << QByteArray() << QByteArray(R"({"closed":true})");
        QTest::addRow("delete") << 7 << QByteArray("DELETE") << QByteArray("/rest/v1/requests")
                                << QByteArray() << QByteArray() << QByteArray();
        // QJsonObject keeps its keys sorted, so p_code comes before p_member_id and the body can
        // be compared as plain text.
        QTest::addRow("rpc with named arguments")
            << 8 << QByteArray("POST") << QByteArray("/rest/v1/rpc/claim_member_with_code") << QByteArray()
            << QByteArray() << QByteArray(R"({"p_code":"ABC","p_member_id":"m1"})");
        // A call without arguments still posts an empty JSON object rather than an empty body.
        QTest::addRow("rpc without arguments")
            << 9 << QByteArray("POST") << QByteArray("/rest/v1/rpc/now_utc") << QByteArray() << QByteArray()
            << QByteArray("{}");
    }

    void requestsCarryMethodPreferencesAndBody() {
        QFETCH(int, operation);
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
        const auto& c = *f.client;
        const QJsonObject group{{"name", "Hytta"}};
        const QJsonObject meta{{"storage_path", "a"}};
        // Starts empty because each case below assigns its own builder. The default case covers
        // number 9, so the optional is filled before it is dereferenced.
        std::optional<QueryBuilder> query;
        switch (operation) {
        case 0:
            query = c.from("groups").select();
            break;
        case 1:
            query = c.from("groups").select().eq("id", "g1").single();
            break;
        case 2:
            query = c.from("groups").insert(group);
            break;
        case 3:
            query = c.from("groups").insert(group, true).single();
            break;
        case 4:
            query = c.from("photo_meta").upsert(meta);
            break;
        case 5:
            query = c.from("photo_meta").upsert(meta, false).select();
            break;
        case 6:
            query = c.from("requests").update(QJsonObject{{"closed", true}}).eq("id", "r1");
            break;
        case 7:
            query = c.from("requests").remove().eq("id", "r1");
            break;
        case 8:
            query = c.rpc("claim_member_with_code", {{"p_code", "ABC"}, {"p_member_id", "m1"}});
            break;
        default:
            query = c.rpc("now_utc");
            break;
        }

        QVERIFY(run(query->execute()).value);

        const auto request = f.server.requests().first();
        QTEST(request.method, "method");
        QTEST(request.path(), "path");
        QTEST(request.header("prefer"), "prefer");
        // Only the application/vnd types are compared exactly. Any other Accept value is reduced
        // to empty, so rows with an empty accept column state that no such type was requested, not
        // that the header was absent.
        QTEST(request.header("accept").startsWith("application/vnd") ? request.header("accept")
                                                                     : QByteArray(),
              "accept");
        QTEST(request.body, "body");
        // The schema is named in accept-profile for GET and in content-profile for the other
        // methods, and the opposite header must not be present. DELETE counts as a write here, so
        // it must carry the JSON content type even though its body is empty.
        const bool reads = request.method == "GET";
        QCOMPARE(request.header(reads ? "accept-profile" : "content-profile"), QByteArray("public"));
        QVERIFY(!request.hasHeader(reads ? "content-profile" : "accept-profile"));
        QCOMPARE(request.header("content-type"), reads ? QByteArray() : QByteArray("application/json"));
    }

    void repliesBecomeJsonValues_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QJsonValue>("value");
        ScriptedReply noContent;
        noContent.status = 204;
        // A 204 reply has no body to parse, yet it must count as success with a JSON null, the
        // same value as the literal null in the last row.
        QTest::addRow("204 no content") << noContent << QJsonValue(QJsonValue::Null);
        QTest::addRow("array") << ScriptedReply::json(200, R"([{"id":"g1"}])")
                               << QJsonValue(QJsonArray{QJsonObject{{"id", "g1"}}});
        QTest::addRow("object") << ScriptedReply::json(200, R"({"id":"g1"})")
                                << QJsonValue(QJsonObject{{"id", "g1"}});
        // Functions can return scalars, so a reply whose top level is neither an array nor an
        // object must be accepted too.
        QTest::addRow("bare number") << ScriptedReply::json(200, "42") << QJsonValue(42);
        QTest::addRow("bare boolean") << ScriptedReply::json(200, "true") << QJsonValue(true);
        QTest::addRow("bare string") << ScriptedReply::json(200, R"("ABC123")") << QJsonValue("ABC123");
        QTest::addRow("null result") << ScriptedReply::json(200, "null") << QJsonValue(QJsonValue::Null);
    }

    void repliesBecomeJsonValues() {
        QFETCH(ScriptedReply, reply);
        ClientFixture f;
        // The reply is captured by value, so the handler holds its own copy and doesn't depend on
        // the fetched variable.
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });
        const auto outcome = run(f.client->rpc("f").execute());
        // Tests that a value exists, not what it holds: a JSON null passes here and is compared on
        // the next line.
        QVERIFY(outcome.value);
        QTEST(*outcome.value, "value");
    }

    // Each row pairs a scripted reply with the full error expected from it. The timeout is
    // generous at 3000 ms except where the timeout itself is tested, so that it doesn't hide the
    // failure being checked.
    void failures_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<BackendError::Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("hint");

        // The fields of a JSON error body are copied into the error one by one, and a null hint
        // becomes an empty string.
        QTest::addRow("unique violation")
            << ScriptedReply::json(409, "{\"code\":\"23505\",\"details\":\"Key (invite_code)=(ABC) already "
                                        "exists.\",\"hint\":null,"
                                        "\"message\":\"duplicate key value violates unique constraint "
                                        "\\\"groups_invite_code_key\\\"\"}")
            << 3000 << BackendError::Kind::Http << 409 << "23505"
            << "duplicate key value violates unique constraint \"groups_invite_code_key\""
            << "Key (invite_code)=(ABC) already exists."
            << "";
        QTest::addRow("not exactly one row")
            << ScriptedReply::json(
                   406,
                   R"({"code":"PGRST116","details":"The result contains 0 rows","hint":null,"message":"Cannot coerce the result to a single JSON object"})")
            << 3000 << BackendError::Kind::Http << 406 << "PGRST116"
            << "Cannot coerce the result to a single JSON object"
            << "The result contains 0 rows"
            << "";
        QTest::addRow("unknown function with hint")
            << ScriptedReply::json(
                   404,
                   R"({"code":"PGRST202","details":"Searched for the function public.f with parameter x","hint":"Perhaps you meant to call the function public.g","message":"Could not find the function public.f(x) in the schema cache"})")
            << 3000 << BackendError::Kind::Http << 404 << "PGRST202"
            << "Could not find the function public.f(x) in the schema cache"
            << "Searched for the function public.f with parameter x"
            << "Perhaps you meant to call the function public.g";
        // When an error body isn't JSON, its raw text becomes the message and the code stays
        // empty, while the HTTP status still marks it as an Http error.
        ScriptedReply html;
        html.status = 503;
        html.body = "<html>upstream unavailable</html>";
        QTest::addRow("non-JSON error body") << html << 3000 << BackendError::Kind::Http << 503 << ""
                                             << "<html>upstream unavailable</html>"
                                             << ""
                                             << "";
        // A success status isn't enough: a 200 reply that can't be parsed must end as
        // InvalidReply, with 200 kept as the status.
        ScriptedReply notJson = ScriptedReply::json(200, "<html>captive portal</html>");
        QTest::addRow("non-JSON success body")
            << notJson << 3000 << BackendError::Kind::InvalidReply << 200 << "invalid_reply"
            << "reply is not JSON"
            << ""
            << "";
        // The body is also broken JSON, but the lost connection takes precedence, so the kind is
        // Network and not InvalidReply. The status stays 200 because it had already arrived.
        ScriptedReply cut = ScriptedReply::json(200, R"([{"id":"g1"},{"id")");
        cut.mode = ScriptedReply::Mode::CutShort;
        QTest::addRow("reply cut short")
            << cut << 3000 << BackendError::Kind::Network << 200 << "network_error"
            << "Connection closed"
            << ""
            << "";
        // No response line ever arrives, so the status is 0. The short limit of 300 ms keeps the
        // test quick and reappears in the expected message.
        ScriptedReply silent;
        silent.mode = ScriptedReply::Mode::Silent;
        QTest::addRow("no answer in time") << silent << 300 << BackendError::Kind::Timeout << 0 << "timeout"
                                           << "No progress within 300 ms"
                                           << ""
                                           << "";
    }

    void failures() {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, timeoutMs);
        ClientFixture f(QStringLiteral("sb_publishable_test_key"), timeoutMs);
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });

        const auto error = run(f.client->from("groups").select().execute()).backendError();

        // Stops here if the query succeeded, since the checks below dereference the error.
        QVERIFY(error);
        QCOMPARE(error->service(), backend::Service::Rest);
        QTEST(error->kind(), "kind");
        QTEST(error->httpStatus(), "status");
        QTEST(error->code(), "code");
        QTEST(error->message(), "message");
        QTEST(error->details(), "details");
        QTEST(error->hint(), "hint");
    }

    void refusedConnectionIsANetworkError() {
        ClientFixture f;
        // Works on a copy of the options, so the new address applies to the second client and
        // leaves the fixture's own client alone.
        backend::ClientOptions options = f.client->options();
        options.projectUrl = QUrl("http://127.0.0.1:1");
        // Borrows the manager and store of the fixture by pointer. Being declared after f, this
        // client is destroyed first, before the objects it was given.
        backend::Client offline(options, &f.manager, &f.store);
        const auto error = run(offline.from("groups").select().execute()).backendError();
        QVERIFY(error);
        QCOMPARE(error->kind(), BackendError::Kind::Network);
        QVERIFY(error->isRetryable());
    }
};

// Supplies a main with a QCoreApplication and no GUI, enough for the networking used here. The moc
// include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(RestTest)
#include "rest_test.moc"
