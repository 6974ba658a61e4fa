#include "client_fixture.h"
#include "data/supabase/supabase_repository.h"
#include "data/supabase/row_parsing.h"
#include "models/errors.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// The gateway's exchanges as the backend sees them (bodies byte for byte where the key
// order is part of the contract), and the mapping of every reply the app reads.
using namespace testing;

Q_DECLARE_METATYPE(ScriptedReply)

class SupabaseRepositoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createGroupInsertsGroupThenSlotsInOrder();
    void createGroupStopsAtAFailedSlot();
    void createGroupRemovesTheGroupWhenTheOwnSlotFails_data();
    void createGroupRemovesTheGroupWhenTheOwnSlotFails();
    void addMemberSendsTheAddressAsGivenAndKeepsItTrimmed();
    void previewsReadNullAsNoneAndRefuseIncompleteReplies();
    void claimsReadTheirReplies_data();
    void claimsReadTheirReplies();
    void directClaimGoesThroughTheGroupsCode();
    void createRequestWritesElevenKeysInOrder_data();
    void createRequestWritesElevenKeysInOrder();
    void submitResponseMergesTheRowInOrder();
    void rowWritesAndDeletesFilterByKey();
    void writesThatChangeNoRowAreRefused();
    void functionResultsMapToOutcomes_data();
    void functionResultsMapToOutcomes();
    void notificationsSwallowFailures();
    void uploadsGoOneAfterAnotherWithThumbnails();
    void uploadFailureStopsTheBatch();
    void storageCleanUpAndIcon();
    void signingGoesInPagesAndAFailedPageLosesOnlyItsOwn();
    void signingKeepsAFewPagesUnderWay();
    void signInLinksAndCodes_data();
    void signInLinksAndCodes();
    void linkEmailMapsRefusals_data();
    void linkEmailMapsRefusals();
    void displayNameIsTrimmedAndSkippedWhenEmpty();
};

namespace {

qint64 inAnHour()
{
    return QDateTime::currentSecsSinceEpoch() + 3600;
}

// A signed-in client against a fake server, with the repository over it.
struct Gateway {
    ClientFixture f;
    SupabaseRepository repository{*f.client};

    Gateway() { f.startWithSession("user-token", "r", inAnHour()); }

    void answer(std::function<ScriptedReply(const RecordedRequest&)> handler) { f.server.setHandler(std::move(handler)); }
    [[nodiscard]] QList<RecordedRequest> requests() const { return f.server.requests(); }
};

QByteArray body(const char* text)
{
    return QByteArray(text);
}

QStringList photoPaths(int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths.append(QStringLiteral("g1/r1/m1/%1.jpg").arg(i));
    }
    return paths;
}

// The storage service's answer to a signing request: every path signed except `refused`.
ScriptedReply signEach(const RecordedRequest& request, const QString& refused = {})
{
    QJsonArray out;
    for (const auto& path : request.json().toObject().value("paths").toArray()) {
        const bool no = path.toString() == refused;
        out.append(QJsonObject{
            {"path", path},
            {"error", no ? QJsonValue("Either the object does not exist or you do not have access to it") : QJsonValue()},
            {"signedURL", no ? QJsonValue() : QJsonValue("/object/sign/photos/" + path.toString() + "?token=t")}});
    }
    return ScriptedReply::json(200, QJsonDocument(out).toJson(QJsonDocument::Compact));
}

QString firstPathOf(const RecordedRequest& request)
{
    return request.json().toObject().value("paths").toArray().at(0).toString();
}

} // namespace

void SupabaseRepositoryTest::createGroupInsertsGroupThenSlotsInOrder()
{
    Gateway g;
    int next = 0;
    g.answer([&](const RecordedRequest&) { return ScriptedReply::json(201, R"({"id":"id-)" + QByteArray::number(next++) + R"(","x":1})"); });
    const auto outcome = run(g.repository.createGroup(
        "Tur", "me", "Kari", {{.name = "Ola", .email = "ola@example.com"}, {.name = "Per", .email = std::nullopt}}));
    QVERIFY(outcome.value);

    const auto requests = g.requests();
    QCOMPARE(requests.size(), 4);
    for (const auto& request : requests) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.query(), QByteArray("select=%2A"));
        QCOMPARE(request.header("prefer"), QByteArray("return=representation"));
        QCOMPARE(request.header("accept"), QByteArray("application/vnd.pgrst.object+json"));
    }
    QCOMPARE(requests[0].path(), QByteArray("/rest/v1/groups"));
    QCOMPARE(requests[0].body, body(R"({"name":"Tur","owner_user_id":"me"})"));
    QCOMPARE(requests[1].path(), QByteArray("/rest/v1/members"));
    QCOMPARE(requests[1].body, body(R"({"group_id":"id-0","name":"Kari","claimed_by_user_id":"me"})"));
    QCOMPARE(requests[2].body, body(R"({"group_id":"id-0","name":"Ola","invite_email":"ola@example.com"})"));
    QCOMPARE(requests[3].body, body(R"({"group_id":"id-0","name":"Per"})"));

    const Group& group = *outcome.value;
    QCOMPARE(group.id, QString("id-0"));
    QCOMPARE(group.ownerId, QString("me"));
    QVERIFY(!group.iconPath);
    QCOMPARE(group.members.size(), 3);
    QCOMPARE(group.members[0].id, QString("id-1"));
    QCOMPARE(group.members[0].claimedByUserId, std::optional<QString>("me"));
    QCOMPARE(group.members[1].inviteEmail, std::optional<QString>("ola@example.com"));
    QVERIFY(!group.members[1].claimedByUserId && !group.members[2].inviteEmail);
}

void SupabaseRepositoryTest::createGroupStopsAtAFailedSlot()
{
    Gateway g;
    g.answer([&](const RecordedRequest& request) {
        if (request.body.contains("Ola")) {
            return ScriptedReply::json(403, R"({"code":"42501","message":"denied"})");
        }
        return ScriptedReply::json(201, R"({"id":"g9"})");
    });
    const auto outcome = run(g.repository.createGroup("Tur", "me", "Kari",
                                                      {{.name = "Ola", .email = {}}, {.name = "Per", .email = {}}}));
    QCOMPARE(outcome.backendError()->httpStatus(), 403);
    QCOMPARE(g.requests().size(), 3); // group, own slot, the refused slot; never the next
}

void SupabaseRepositoryTest::createGroupRemovesTheGroupWhenTheOwnSlotFails_data()
{
    QTest::addColumn<int>("removalStatus");
    QTest::addRow("removed") << 204;
    // The slot's failure is what the caller hears, also when the group cannot be removed.
    QTest::addRow("removal refused too") << 500;
}

void SupabaseRepositoryTest::createGroupRemovesTheGroupWhenTheOwnSlotFails()
{
    QFETCH(int, removalStatus);
    Gateway g;
    g.answer([&](const RecordedRequest& request) {
        if (request.method == "DELETE") {
            return ScriptedReply::json(removalStatus, removalStatus == 204 ? "" : R"({"message":"down"})");
        }
        if (request.path() == "/rest/v1/members") {
            return ScriptedReply::json(400, R"({"code":"23514","message":"check violation"})");
        }
        return ScriptedReply::json(201, R"({"id":"g9"})");
    });
    const auto outcome = run(g.repository.createGroup("Tur", "me", QString(201, u'K'), {{.name = "Ola", .email = {}}}));
    QCOMPARE(outcome.backendError()->httpStatus(), 400);
    QCOMPARE(outcome.backendError()->code(), "23514");
    const auto requests = g.requests();
    QCOMPARE(requests.size(), 3); // group, own slot, removal; never the other slot
    QCOMPARE(requests[2].method, QByteArray("DELETE"));
    QCOMPARE(requests[2].target, QByteArray("/rest/v1/groups?id=eq.g9"));
}

void SupabaseRepositoryTest::addMemberSendsTheAddressAsGivenAndKeepsItTrimmed()
{
    Gateway g;
    g.answer([](const RecordedRequest&) { return ScriptedReply::json(200, R"({"id":"m9","name":"Liv"})"); });
    auto member = run(g.repository.addMember("g1", "Liv", QString("   "))).value;
    QCOMPARE(g.requests().last().path(), QByteArray("/rest/v1/rpc/add_group_member"));
    QCOMPARE(g.requests().last().json().toObject().value("p_email"), QJsonValue("   "));
    QVERIFY(member && !member->inviteEmail);

    member = run(g.repository.addMember("g1", "Liv", QString(" liv@example.com "))).value;
    QCOMPARE(member->inviteEmail, std::optional<QString>("liv@example.com"));
    member = run(g.repository.addMember("g1", "Liv", std::nullopt)).value;
    QCOMPARE(g.requests().last().json().toObject(),
             (QJsonObject{{"p_group_id", "g1"}, {"p_name", "Liv"}, {"p_email", QJsonValue::Null}}));
    QVERIFY(!member->inviteEmail && !member->claimedByUserId);
}

void SupabaseRepositoryTest::previewsReadNullAsNoneAndRefuseIncompleteReplies()
{
    Gateway g;
    QByteArray reply = "null";
    g.answer([&](const RecordedRequest&) { return ScriptedReply::json(200, reply); });
    const auto none = run(g.repository.previewForInviteCode("code"));
    QVERIFY(none.value && !*none.value);
    QCOMPARE(g.requests().last().json().toObject(), (QJsonObject{{"code", "code"}}));
    QVERIFY(!*run(g.repository.previewForInviteToken("token")).value);
    QCOMPARE(g.requests().last().json().toObject(), (QJsonObject{{"p_token", "token"}}));

    reply = R"({"group_id":"g1","group_name":"Hytta","owner_user_id":"u2","target_member_id":"m3",
                "members":[{"id":"m1","name":"Kari","claimed_by_user_id":"u1"},{"id":"m3","name":"Per","claimed_by_user_id":null}]})";
    const auto preview = *run(g.repository.previewForInviteToken("token")).value;
    QCOMPARE(preview->targetMemberId, QString("m3"));
    QCOMPARE(preview->group.name, QString("Hytta"));
    QCOMPARE(preview->group.members[0].claimedByUserId, std::optional<QString>("u1"));
    QVERIFY(!preview->group.members[1].claimedByUserId);

    reply = R"({"group_id":"g1","owner_user_id":"u2","members":[]})";
    QVERIFY(run(g.repository.previewForInviteCode("code")).error);
}

void SupabaseRepositoryTest::claimsReadTheirReplies_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<ClaimTokenOutcome>("outcome");
    QTest::addColumn<std::optional<QString>>("groupId");
    QTest::addRow("claimed") << ScriptedReply::json(200, R"({"result":"claimed","group_id":"g1"})")
                             << ClaimTokenOutcome::claimed << std::optional<QString>("g1");
    QTest::addRow("already claimed") << ScriptedReply::json(200, R"({"result":"already_claimed","group_id":"g1"})")
                                     << ClaimTokenOutcome::alreadyClaimed << std::optional<QString>("g1");
    QTest::addRow("other text") << ScriptedReply::json(200, R"({"result":"expired","group_id":"g1"})")
                                << ClaimTokenOutcome::invalid << std::optional<QString>();
    QTest::addRow("no result") << ScriptedReply::json(200, R"({})") << ClaimTokenOutcome::invalid
                               << std::optional<QString>();
    QTest::addRow("not an object") << ScriptedReply::json(200, R"("claimed")") << ClaimTokenOutcome::error
                                   << std::optional<QString>();
    QTest::addRow("refused") << ScriptedReply::json(500, R"({"message":"boom"})") << ClaimTokenOutcome::error
                             << std::optional<QString>();
}

void SupabaseRepositoryTest::claimsReadTheirReplies()
{
    QFETCH(ScriptedReply, reply);
    Gateway g;
    g.answer([&](const RecordedRequest&) { return reply; });
    const auto result = run(g.repository.claimMemberWithToken("tok"));
    QVERIFY(result.value);
    QTEST(result.value->outcome, "outcome");
    QTEST(result.value->groupId, "groupId");
    QCOMPARE(g.requests().last().path(), QByteArray("/rest/v1/rpc/claim_member_with_token"));
    QCOMPARE(g.requests().last().json().toObject(), (QJsonObject{{"p_token", "tok"}}));
}

void SupabaseRepositoryTest::directClaimGoesThroughTheGroupsCode()
{
    Gateway g;
    QByteArray claimReply = "true";
    g.answer([&](const RecordedRequest& request) {
        if (request.path().endsWith("/groups")) {
            return ScriptedReply::json(200, R"({"invite_code":"abc123"})");
        }
        return ScriptedReply::json(200, claimReply);
    });
    QCOMPARE(run(g.repository.claimMember("g1", "m3")).value, std::optional<bool>(true));
    const auto read = g.requests()[0];
    QCOMPARE(read.method, QByteArray("GET"));
    QCOMPARE(read.query(), QByteArray("select=invite_code&id=eq.g1"));
    QCOMPARE(read.header("accept"), QByteArray("application/vnd.pgrst.object+json"));
    QCOMPARE(g.requests()[1].path(), QByteArray("/rest/v1/rpc/claim_member_with_code"));
    QCOMPARE(g.requests()[1].json().toObject(), (QJsonObject{{"code", "abc123"}, {"p_member_id", "m3"}}));

    claimReply = "false";
    QCOMPARE(run(g.repository.claimMember("g1", "m3")).value, std::optional<bool>(false));
    claimReply = R"({"ok":true})"; // not a boolean
    QVERIFY(run(g.repository.claimMemberWithCode("abc123", "m3")).error);
}

void SupabaseRepositoryTest::createRequestWritesElevenKeysInOrder_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("everyone, any time, anywhere")
        << false
        << QByteArray(R"({"group_id":"g1","title":"Tur","created_by_member_id":"m1","time_start":null,"time_end":null,)"
                      R"("location_name":null,"location_lat":null,"location_lng":null,"location_radius_km":null,)"
                      R"("target_member_ids":null,"is_share":false})");
    QTest::addRow("window, place and targets")
        << true
        << QByteArray(R"({"group_id":"g1","title":"Tur","created_by_member_id":"m1",)"
                      R"("time_start":"2026-05-01T08:00:00.000","time_end":"2026-05-03T20:30:00.250",)"
                      R"("location_name":"Lillehammer","location_lat":61.115,"location_lng":10.466,)"
                      R"("location_radius_km":5,"target_member_ids":["m2","m3"],"is_share":true})");
}

void SupabaseRepositoryTest::createRequestWritesElevenKeysInOrder()
{
    QFETCH(bool, full);
    Gateway g;
    g.answer([](const RecordedRequest&) {
        return ScriptedReply::json(201, R"({"id":"r9","created_at":"2026-05-01T06:00:00.123456+00:00","title":"x"})");
    });
    const QDateTime start(QDate(2026, 5, 1), QTime(8, 0));
    const QDateTime end(QDate(2026, 5, 3), QTime(20, 30, 0, 250));
    const auto place = GeoCriterion{.name = "Lillehammer", .lat = 61.115, .lng = 10.466, .radiusKm = 5};
    const auto outcome = run(g.repository.createRequest(
        "m1", "g1", full, full ? std::optional(place) : std::nullopt,
        full ? std::optional(QStringList{"m2", "m3"}) : std::nullopt, full ? std::optional(end) : std::nullopt,
        full ? std::optional(start) : std::nullopt, "Tur"));
    QVERIFY(outcome.value);
    const auto request = g.requests().last();
    QCOMPARE(request.path(), QByteArray("/rest/v1/requests"));
    QCOMPARE(request.header("prefer"), QByteArray("return=representation"));
    QTEST(request.body, "expected");

    const PhotoRequest& created = *outcome.value;
    QCOMPARE(created.id, QString("r9"));
    // UTC from the server, local (Europe/Oslo, summer) in the record.
    QCOMPARE(created.createdAt, QDateTime(QDate(2026, 5, 1), QTime(8, 0, 0, 123)));
    QCOMPARE(created.createdAt.timeSpec(), Qt::LocalTime);
    QCOMPARE(created.timeEnd, full ? std::optional(end) : std::nullopt);
    QCOMPARE(created.isShare, full);
    QVERIFY(!created.closed);
}

void SupabaseRepositoryTest::submitResponseMergesTheRowInOrder()
{
    Gateway g;
    g.answer([](const RecordedRequest&) { return ScriptedReply::json(201, ""); });
    const RequestResponse answer("r1", "m1", ResponseType::photos, {"a", "b"}, {"p/0.jpg", "p/1.mov"},
                                 {"p/0-thumb.jpg", ""}, std::nullopt, QDateTime(QDate(2026, 5, 2), QTime(9, 5)));
    QVERIFY(run(g.repository.submitResponse(answer)).value);
    const auto request = g.requests().last();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), QByteArray("/rest/v1/responses"));
    QCOMPARE(request.query(), QByteArray());
    QCOMPARE(request.header("prefer"), QByteArray("resolution=merge-duplicates"));
    QCOMPARE(request.body, body(R"({"request_id":"r1","member_id":"m1","type":"photos","asset_ids":["a","b"],)"
                                R"("storage_paths":["p/0.jpg","p/1.mov"],"thumb_paths":["p/0-thumb.jpg",""],)"
                                R"("photo_count":2,"responded_at":"2026-05-02T09:05:00.000"})"));

    // Without an answer time the current one is written.
    const RequestResponse none("r1", "m1", ResponseType::noPhotos);
    QVERIFY(run(g.repository.submitResponse(none)).value);
    const QJsonObject row = g.requests().last().json().toObject();
    QCOMPARE(row.value("type"), QJsonValue("noPhotos"));
    QCOMPARE(row.value("photo_count"), QJsonValue(0));
    QVERIFY(row.value("responded_at").toString().startsWith(QDate::currentDate().toString(Qt::ISODate)));
}

void SupabaseRepositoryTest::rowWritesAndDeletesFilterByKey()
{
    Gateway g;
    g.answer([](const RecordedRequest&) { return ScriptedReply::json(200, R"([{"id":"r1","request_id":"r1"}])"); });
    QVERIFY(run(g.repository.withdrawResponse("r1", "m1")).value);
    QVERIFY(run(g.repository.setRequestClosed("r1", true)).value);
    QVERIFY(run(g.repository.deleteRequest("r1")).value);
    const auto requests = g.requests();
    QCOMPARE(requests[0].method, QByteArray("DELETE"));
    QCOMPARE(requests[0].target, QByteArray("/rest/v1/responses?select=request_id&request_id=eq.r1&member_id=eq.m1"));
    QCOMPARE(requests[1].method, QByteArray("PATCH"));
    QCOMPARE(requests[1].target, QByteArray("/rest/v1/requests?select=id&id=eq.r1"));
    QCOMPARE(requests[1].body, body(R"({"closed":true})"));
    QCOMPARE(requests[2].method, QByteArray("DELETE"));
    QCOMPARE(requests[2].target, QByteArray("/rest/v1/requests?select=id&id=eq.r1"));
    for (const auto& request : requests) {
        QCOMPARE(request.header("prefer"), QByteArray("return=representation"));
    }

    g.answer([](const RecordedRequest&) { return ScriptedReply::json(403, R"({"code":"42501","message":"no"})"); });
    QCOMPARE(run(g.repository.setRequestClosed("r1", false)).backendError()->httpStatus(), 403);
}

void SupabaseRepositoryTest::writesThatChangeNoRowAreRefused()
{
    // What the backend answers when its access rules leave no row to change: success, no rows.
    Gateway g;
    g.answer([](const RecordedRequest&) { return ScriptedReply::json(200, "[]"); });
    const auto refused = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const RefusedError&) {
            return true;
        } catch (...) {
            return false;
        }
    };
    const auto withdraw = run(g.repository.withdrawResponse("r1", "m1"));
    QVERIFY(!withdraw.value && refused(withdraw.error));
    const auto close = run(g.repository.setRequestClosed("r1", true));
    QVERIFY(!close.value && refused(close.error));
    const auto remove = run(g.repository.deleteRequest("r1"));
    QVERIFY(!remove.value && refused(remove.error));
}

void SupabaseRepositoryTest::functionResultsMapToOutcomes_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("outcome");
    const auto ok = [](const QByteArray& result) { return ScriptedReply::json(200, R"({"result":")" + result + "\"}"); };
    const auto notObject = ScriptedReply::json(200, R"(["sent"])");
    const auto failed = ScriptedReply::json(500, R"({"result":"sent"})");
    const auto text = ScriptedReply{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "sent"};

    for (const auto& [result, outcome] : std::initializer_list<std::pair<const char*, const char*>>{
             {"sent", "sent"}, {"no_email", "noEmail"}, {"rate_limited", "rateLimited"},
             {"not_authorized", "notAuthorized"}, {"not_found", "notAuthorized"}, {"later", "error"}}) {
        QTest::addRow("invite %s", result) << "send-group-invite" << ok(result) << outcome;
    }
    QTest::addRow("invite not an object") << "send-group-invite" << notObject << "error";
    QTest::addRow("invite text") << "send-group-invite" << text << "error";
    QTest::addRow("invite refused") << "send-group-invite" << failed << "error";

    for (const auto& [result, outcome] : std::initializer_list<std::pair<const char*, const char*>>{
             {"sent", "sent"}, {"none_missing", "noneMissing"}, {"rate_limited", "rateLimited"},
             {"no_devices", "noDevices"}, {"not_authorized", "notAuthorized"}, {"not_found", "error"}}) {
        QTest::addRow("reminder %s", result) << "send-request-reminder" << ok(result) << outcome;
    }
    QTest::addRow("reminder not an object") << "send-request-reminder" << notObject << "error";
    QTest::addRow("reminder refused") << "send-request-reminder" << failed << "error";

    QTest::addRow("delete ok") << "delete-account" << ok("ok") << "true";
    QTest::addRow("delete other result") << "delete-account" << ok("pending") << "false";
    QTest::addRow("delete not an object") << "delete-account" << ScriptedReply::json(200, "\"ok\"") << "false";
    QTest::addRow("delete refused") << "delete-account" << ScriptedReply::json(401, R"({"result":"ok"})") << "false";
    QTest::addRow("delete cut short")
        << "delete-account" << ScriptedReply{.status = 200, .body = R"({"result":"ok"})", .mode = ScriptedReply::Mode::CutShort}
        << "false";
}

void SupabaseRepositoryTest::functionResultsMapToOutcomes()
{
    QFETCH(QString, function);
    QFETCH(ScriptedReply, reply);
    Gateway g;
    g.answer([&](const RecordedRequest&) { return reply; });
    QString outcome;
    QJsonValue expectedBody;
    if (function == "send-group-invite") {
        outcome = enumName(*run(g.repository.sendInvite("m3", QString("per@example.com"))).value);
        expectedBody = QJsonObject{{"memberId", "m3"}, {"email", "per@example.com"}};
    } else if (function == "send-request-reminder") {
        outcome = enumName(*run(g.repository.remindMissing("r1")).value);
        expectedBody = QJsonObject{{"requestId", "r1"}};
    } else {
        outcome = *run(g.repository.deleteAccount()).value ? "true" : "false";
    }
    QTEST(outcome, "outcome");
    const auto request = g.requests().last();
    QCOMPARE(request.path(), "/functions/v1/" + function.toLatin1());
    if (expectedBody.isUndefined()) {
        QVERIFY(request.body.isEmpty()); // called with no body at all
    } else {
        QCOMPARE(request.json(), expectedBody);
    }
}

void SupabaseRepositoryTest::notificationsSwallowFailures()
{
    Gateway g;
    g.answer([](const RecordedRequest&) { return ScriptedReply::json(500, R"({"message":"down"})"); });
    QVERIFY(run(g.repository.notifyNewRequest("r1")).value);
    QVERIFY(run(g.repository.notifyResponse("r1")).value);
    QVERIFY(run(g.repository.extractPhotoMeta("g1", {"a.jpg", "b.jpg"})).value);
    QVERIFY(run(g.repository.sendInvite("m3", std::nullopt)).value);
    QVERIFY(run(g.repository.extractPhotoMeta("g1", {})).value); // sends nothing
    const auto requests = g.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests[0].path(), QByteArray("/functions/v1/notify-new-request"));
    QCOMPARE(requests[0].json(), QJsonValue(QJsonObject{{"requestId", "r1"}}));
    QCOMPARE(requests[1].path(), QByteArray("/functions/v1/notify-response"));
    QCOMPARE(requests[2].path(), QByteArray("/functions/v1/extract-photo-exif"));
    // With the computer's time zone, which reads capture times written without an offset.
    const QString zone = QString::fromLatin1(QTimeZone::systemTimeZoneId());
    QVERIFY(!zone.isEmpty());
    QCOMPARE(requests[2].json(),
             QJsonValue(QJsonObject{{"groupId", "g1"}, {"paths", QJsonArray{"a.jpg", "b.jpg"}}, {"timeZone", zone}}));
    // Without an address the invitation names only the slot.
    QCOMPARE(requests[3].json(), QJsonValue(QJsonObject{{"memberId", "m3"}}));
}

void SupabaseRepositoryTest::uploadsGoOneAfterAnotherWithThumbnails()
{
    Gateway g;
    g.answer([](const RecordedRequest&) { return ScriptedReply::json(200, R"({"Id":"1","Key":"photos/x"})"); });
    QTemporaryDir dir;
    const QByteArray first(300 * 1024, 'a');
    const QByteArray second(10, 'b');
    for (const auto& [name, content] : {std::pair{"Ferie på Ålesund (2).jpg", first}, std::pair{"film.mov", second}}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QList<std::pair<int, int>> progress;
    QList<qsizetype> requestsAtProgress;
    QList<qsizetype> requestsAtOpen;
    QList<SelectedPhoto> photos{
        SelectedPhoto::fromFile("desktop-0-a", dir.filePath("Ferie på Ålesund (2).jpg"), QByteArray("thumb")),
        SelectedPhoto::fromFile("desktop-1-b", dir.filePath("film.mov"), std::nullopt),
    };
    // Each file is opened only when its own upload starts.
    for (auto& photo : photos) {
        photo.loader = [&g, &requestsAtOpen, open = photo.loader] {
            requestsAtOpen.append(g.requests().size());
            return open();
        };
    }
    // One file at a time, so the order of the requests is fixed.
    g.repository.setUploadsInFlight(1);
    TransferProgress last;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const auto outcome = run(g.repository.uploadPhotos("g1", "r1", "m1", photos, [&](const TransferProgress& now) {
        if (now.filesDone != last.filesDone) {
            progress.append({now.filesDone, now.filesTotal});
            requestsAtProgress.append(g.requests().size());
        }
        QVERIFY(now.bytesDone >= last.bytesDone && now.bytesDone <= now.bytesTotal);
        last = now;
    }));
    QVERIFY(outcome.value);

    const UploadResult& result = *outcome.value;
    QCOMPARE(result.storagePaths.size(), 2);
    const QString stamp = result.storagePaths[0].section('/', 3).section('-', 0, 0);
    QVERIFY(stamp.toLongLong() >= before && stamp.toLongLong() <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(result.storagePaths,
             (QStringList{"g1/r1/m1/" + stamp + "-0-Ferie_p___lesund__2_.jpg", "g1/r1/m1/" + stamp + "-1-film.mov"}));
    QCOMPARE(result.thumbPaths, (QStringList{"g1/r1/m1/" + stamp + "-0-thumb.jpg", ""}));

    // Original, its thumbnail, then the next original: progress after each file's last upload.
    const auto requests = g.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].path(), "/storage/v1/object/photos/" + result.storagePaths[0].toLatin1());
    QVERIFY(requests[0].body == first);
    QCOMPARE(requests[1].path(), "/storage/v1/object/photos/" + result.thumbPaths[0].toLatin1());
    QCOMPARE(requests[1].body, QByteArray("thumb"));
    QCOMPARE(requests[2].body, second);
    for (const auto& request : requests) {
        QCOMPARE(request.header("content-type"), QByteArray("image/jpeg"));
        QCOMPARE(request.header("cache-control"), QByteArray("max-age=3600"));
        QCOMPARE(request.header("x-upsert"), QByteArray("false"));
    }
    QCOMPARE(progress, (QList<std::pair<int, int>>{{1, 2}, {2, 2}}));
    QCOMPARE(requestsAtProgress, (QList<qsizetype>{2, 3}));
    QCOMPARE(requestsAtOpen, (QList<qsizetype>{0, 2}));
    // The bytes count every byte of both files and the thumbnail, and each file its own.
    QCOMPARE(last.bytesTotal, first.size() + 5 + second.size());
    QCOMPARE(last.bytesDone, last.bytesTotal);
    using State = FileTransfer::State;
    QCOMPARE(last.files, (QList<FileTransfer>{{State::done, first.size() + 5, first.size() + 5},
                                              {State::done, second.size(), second.size()}}));
}

void SupabaseRepositoryTest::uploadFailureStopsTheBatch()
{
    Gateway g;
    g.answer([](const RecordedRequest& request) {
        return request.path().contains("-1-")
                   ? ScriptedReply::json(400, R"({"statusCode":"409","error":"Duplicate","message":"exists"})")
                   : ScriptedReply::json(200, R"({"Id":"1","Key":"photos/x"})");
    });
    QTemporaryDir dir;
    QFile file(dir.filePath("a.jpg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("aaaa");
    file.close();
    QList<int> done;
    TransferProgress last;
    const QList<SelectedPhoto> photos{
        SelectedPhoto::fromFile("0", dir.filePath("a.jpg"), std::nullopt),
        SelectedPhoto::fromFile("1", dir.filePath("a.jpg"), std::nullopt),
        SelectedPhoto::fromFile("2", dir.filePath("a.jpg"), std::nullopt),
    };
    g.repository.setUploadsInFlight(1);
    auto outcome = run(g.repository.uploadPhotos("g1", "r1", "m1", photos, [&](const TransferProgress& now) {
        if (done.value(done.size() - 1, 0) != now.filesDone) {
            done.append(now.filesDone);
        }
        last = now;
    }));
    QCOMPARE(outcome.backendError()->effectiveStatus(), 409);
    QCOMPARE(done, QList<int>{1});
    // The refused file is marked, the one after it never started.
    using State = FileTransfer::State;
    QCOMPARE(last.files.size(), 3);
    QCOMPARE(last.files[0].state, State::done);
    QCOMPARE(last.files[1].state, State::failed);
    QCOMPARE(last.files[2].state, State::waiting);
    QCOMPARE(g.requests().size(), 2);

    // A file that can no longer be read stops the batch before anything is sent for it.
    const QList<SelectedPhoto> gone{SelectedPhoto::fromFile("0", dir.filePath("missing.jpg"), QByteArray("t"))};
    outcome = run(g.repository.uploadPhotos("g1", "r1", "m1", gone, {}));
    QVERIFY(outcome.error);
    QCOMPARE(g.requests().size(), 2);
}

void SupabaseRepositoryTest::storageCleanUpAndIcon()
{
    Gateway g;
    g.answer([](const RecordedRequest&) { return ScriptedReply::json(200, "[]"); });
    QVERIFY(run(g.repository.deletePhotos({})).value);
    QVERIFY(g.requests().isEmpty());
    QVERIFY(run(g.repository.deletePhotos({"g1/a.jpg", "g1/a-thumb.jpg"})).value);
    QCOMPARE(g.requests().last().method, QByteArray("DELETE"));
    QCOMPARE(g.requests().last().path(), QByteArray("/storage/v1/object/photos"));
    QCOMPARE(g.requests().last().json().toObject().value("prefixes"), QJsonValue(QJsonArray{"g1/a.jpg", "g1/a-thumb.jpg"}));

    QVERIFY(run(g.repository.setGroupIcon("g1", std::nullopt)).value);
    QCOMPARE(g.requests().last().path(), QByteArray("/rest/v1/rpc/set_group_icon"));
    QCOMPARE(g.requests().last().json().toObject(), (QJsonObject{{"gid", "g1"}, {"path", QJsonValue::Null}}));
    QVERIFY(run(g.repository.setGroupIcon("g1", QString("g1/t.jpg"))).value);
    QCOMPARE(g.requests().last().json().toObject(), (QJsonObject{{"gid", "g1"}, {"path", "g1/t.jpg"}}));

    g.answer([](const RecordedRequest&) { return ScriptedReply::json(403, R"({"code":"42501","message":"no"})"); });
    QVERIFY(run(g.repository.setGroupIcon("g1", std::nullopt)).backendError());
    QVERIFY(run(g.repository.deletePhotos({"g1/a.jpg"})).error);
}

void SupabaseRepositoryTest::signingGoesInPagesAndAFailedPageLosesOnlyItsOwn()
{
    Gateway g;
    const QStringList paths = photoPaths(2500);
    g.answer([](const RecordedRequest& request) {
        if (firstPathOf(request) == "g1/r1/m1/1000.jpg") {
            return ScriptedReply::json(500, R"({"statusCode":"500","error":"internal","message":"down"})");
        }
        return signEach(request, "g1/r1/m1/7.jpg");
    });
    const auto urls = run(g.repository.signedPhotoUrls(paths)).value.value();

    // Every path is asked for exactly once, in pages of at most a thousand.
    const auto sent = g.f.server.requestsTo("/storage/v1/object/sign/photos");
    QCOMPARE(sent.size(), 3);
    QStringList asked;
    for (const auto& request : sent) {
        const auto page = request.json().toObject().value("paths").toArray();
        QVERIFY(page.size() <= 1000);
        QCOMPARE(request.json().toObject().value("expiresIn"), QJsonValue(604800));
        for (const auto& path : page) {
            asked.append(path.toString());
        }
    }
    asked.sort();
    QStringList expected = paths;
    expected.sort();
    QCOMPARE(asked, expected);

    // The failed page (paths 1000-1999) and the one refused path have no address.
    QCOMPARE(urls.size(), 2500 - 1000 - 1);
    QCOMPARE(urls.value("g1/r1/m1/0.jpg"), g.f.server.url().toString() + "/storage/v1/object/sign/photos/g1/r1/m1/0.jpg?token=t");
    QVERIFY(urls.contains("g1/r1/m1/999.jpg"));
    QVERIFY(urls.contains("g1/r1/m1/2000.jpg"));
    QVERIFY(urls.contains("g1/r1/m1/2499.jpg"));
    QVERIFY(!urls.contains("g1/r1/m1/1000.jpg"));
    QVERIFY(!urls.contains("g1/r1/m1/1999.jpg"));
    QVERIFY(!urls.contains("g1/r1/m1/7.jpg"));
}

void SupabaseRepositoryTest::signingKeepsAFewPagesUnderWay()
{
    Gateway g;
    // The first page answers only after a second; the others at once.
    constexpr int slowMs = 1000;
    QElapsedTimer clock;
    QHash<QString, qint64> arrivedAt; // by a page's first path
    g.answer([&](const RecordedRequest& request) {
        arrivedAt.insert(firstPathOf(request), clock.elapsed());
        auto reply = signEach(request);
        if (firstPathOf(request) == "g1/r1/m1/0.jpg") {
            reply.delayMs = slowMs;
        }
        return reply;
    });
    clock.start();
    const auto urls = run(g.repository.signedPhotoUrls(photoPaths(4500))).value.value();
    QCOMPARE(urls.size(), 4500);
    QCOMPARE(arrivedAt.size(), 5);

    // Pages two to four go out while the first waits; the fifth only once the first is in.
    const qint64 first = arrivedAt.value("g1/r1/m1/0.jpg");
    for (const char* page : {"g1/r1/m1/1000.jpg", "g1/r1/m1/2000.jpg", "g1/r1/m1/3000.jpg"}) {
        QVERIFY2(arrivedAt.value(page) - first < slowMs, page);
    }
    QVERIFY(arrivedAt.value("g1/r1/m1/4000.jpg") - first >= slowMs);
}

void SupabaseRepositoryTest::signInLinksAndCodes_data()
{
    QTest::addColumn<bool>("magicLink");
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("result"); // user id, "none" or "throws"
    const auto session = ScriptedReply::json(200, ClientFixture::sessionReply("a2", "r2", inAnHour()));
    const auto expired = ScriptedReply::json(403, R"({"code":"otp_expired","message":"Token has expired or is invalid"})");
    const auto cut = ScriptedReply{.status = 200, .body = "{\"access_token\":", .mode = ScriptedReply::Mode::CutShort};
    for (const bool link : {true, false}) {
        const char* kind = link ? "link" : "code";
        QTest::addRow("%s verified", kind) << link << session << "6c2af544-0b45-4ed4-9b37-aa894bbf5fd1";
        QTest::addRow("%s expired", kind) << link << expired << "none";
        QTest::addRow("%s cut short", kind) << link << cut << "throws";
    }
}

void SupabaseRepositoryTest::signInLinksAndCodes()
{
    QFETCH(bool, magicLink);
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, result);
    Gateway g;
    g.answer([&](const RecordedRequest&) { return reply; });
    const auto outcome = magicLink ? run(g.repository.verifyMagicLink("hash-1"))
                                   : run(g.repository.verifyEmailOtp("kari@example.com", "123456"));
    if (result == "throws") {
        QVERIFY(outcome.backendError());
    } else {
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->value_or("none"), result);
    }
    const QJsonObject sent = g.requests().last().json().toObject();
    QCOMPARE(g.requests().last().path(), QByteArray("/auth/v1/verify"));
    QCOMPARE(sent.value("type"), QJsonValue("email"));
    if (magicLink) {
        QCOMPARE(sent.value("token_hash"), QJsonValue("hash-1"));
    } else {
        QCOMPARE(sent.value("token"), QJsonValue("123456"));
        QCOMPARE(sent.value("email"), QJsonValue("kari@example.com"));
    }
}

void SupabaseRepositoryTest::linkEmailMapsRefusals_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<EmailAuthResult>("result");
    QTest::addRow("accepted") << ScriptedReply::json(200, R"({"id":"6c2af544-0b45-4ed4-9b37-aa894bbf5fd1"})")
                              << EmailAuthResult::ok;
    QTest::addRow("422") << ScriptedReply::json(422, R"({"code":"validation_failed","message":"Unable to validate"})")
                         << EmailAuthResult::emailTaken;
    QTest::addRow("email_exists") << ScriptedReply::json(400, R"({"code":"email_exists","message":"taken"})")
                                  << EmailAuthResult::emailTaken;
    QTest::addRow("message says already")
        << ScriptedReply::json(400, R"({"code":"x","message":"A user with this email address has ALREADY been registered"})")
        << EmailAuthResult::emailTaken;
    QTest::addRow("other refusal") << ScriptedReply::json(429, R"({"code":"over_email_send_rate_limit","message":"slow"})")
                                   << EmailAuthResult::error;
    QTest::addRow("cut short") << ScriptedReply{.status = 200, .body = "{", .mode = ScriptedReply::Mode::CutShort}
                               << EmailAuthResult::error;
}

void SupabaseRepositoryTest::linkEmailMapsRefusals()
{
    QFETCH(ScriptedReply, reply);
    Gateway g;
    g.answer([&](const RecordedRequest&) { return reply; });
    const auto outcome = run(g.repository.linkEmail("kari@example.com", "pictally://auth-callback"));
    QVERIFY(outcome.value);
    QTEST(*outcome.value, "result");
    const auto request = g.requests().first();
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.path(), QByteArray("/auth/v1/user"));
    QCOMPARE(request.json().toObject().value("email"), QJsonValue("kari@example.com"));
    QVERIFY(request.target.contains("redirect_to=pictally%3A%2F%2Fauth-callback"));
}

void SupabaseRepositoryTest::displayNameIsTrimmedAndSkippedWhenEmpty()
{
    Gateway g;
    g.answer([](const RecordedRequest&) {
        return ScriptedReply::json(200, R"({"id":"6c2af544-0b45-4ed4-9b37-aa894bbf5fd1","user_metadata":{"name":"Kari"}})");
    });
    QVERIFY(run(g.repository.setDisplayName("   ")).value);
    QVERIFY(g.requests().isEmpty());
    QVERIFY(run(g.repository.setDisplayName("  Kari ")).value);
    QCOMPARE(g.requests().last().json().toObject().value("data"), QJsonValue(QJsonObject{{"name", "Kari"}}));
    QCOMPARE(g.repository.displayName(), std::optional<QString>("Kari"));

    ClientFixture signedOut;
    SupabaseRepository withoutSession(*signedOut.client);
    QVERIFY(run(withoutSession.setDisplayName("Kari")).value);
    QVERIFY(signedOut.server.requests().isEmpty());
}

QTEST_GUILESS_MAIN(SupabaseRepositoryTest)
#include "supabase_repository_test.moc"
