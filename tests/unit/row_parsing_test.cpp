#include "data/supabase/row_parsing.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Snapshot rows as the backend sends them, read from their text into records; and the rows
// and texts that must fail the whole load.
class RowParsingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void groupsCarryTheirSlotsInRowOrder();
    void eachSlotTakesItsEarliestSentInvitation();
    void requestFieldsAndPartialLocation();
    void responsesDefaultTheirLists();
    void photoMetaLaterRowReplaces();
    void badRowFailsTheWholeSnapshot_data();
    void badRowFailsTheWholeSnapshot();
    void textIsReadAsJsonWhateverItsSpacingAndEscapes();
    void malformedTextFailsTheWholeSnapshot_data();
    void malformedTextFailsTheWholeSnapshot();

private:
    [[nodiscard]] static SnapshotText text(const QJsonObject& fixture);

    QJsonObject m_fixture;
    AppData m_data;
};

void RowParsingTest::initTestCase()
{
    QFile file(QFINDTESTDATA("fixtures/snapshot_rows.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_fixture = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(!m_fixture.isEmpty());
    m_data = parseSnapshotText(text(m_fixture));
}

namespace {

QByteArray textOf(const QJsonValue& rows)
{
    return QJsonDocument(rows.toArray()).toJson(QJsonDocument::Indented);
}

} // namespace

SnapshotText RowParsingTest::text(const QJsonObject& fixture)
{
    return SnapshotText{
        .groups = textOf(fixture["groups"]),
        .members = textOf(fixture["members"]),
        .requests = textOf(fixture["requests"]),
        .responses = textOf(fixture["responses"]),
        .invitations = textOf(fixture["invitations"]),
    };
}

void RowParsingTest::groupsCarryTheirSlotsInRowOrder()
{
    QCOMPARE(m_data.groups.size(), 2);
    const Group& first = m_data.groups[0];
    QCOMPARE(first.name, "Hyttetur");
    QCOMPARE(first.ownerId, "u-owner");
    QVERIFY(!first.iconPath);
    QCOMPARE(first.members.size(), 2);
    QCOMPARE(first.members[0].claimedByUserId, "u-owner");
    QCOMPARE(first.members[1].inviteEmail, "ola@example.com");
    QCOMPARE(m_data.groups[1].iconPath, "g2/r9/m9/1-0-thumb.jpg");
    // The slot of a group that was not received is dropped.
    QCOMPARE(m_data.groups[1].members.size(), 1);
}

void RowParsingTest::eachSlotTakesItsEarliestSentInvitation()
{
    const Member& ola = m_data.groups[0].members[1];
    QCOMPARE(ola.inviteId, "inv-early");
    QCOMPARE(ola.inviteStatus, "pending");
    QCOMPARE(m_data.groups[1].members[0].inviteId, "inv-unsent");
    QVERIFY(!m_data.groups[0].members[0].inviteStatus);
    QVERIFY(!m_data.groups[0].members[0].inviteId);
}

void RowParsingTest::requestFieldsAndPartialLocation()
{
    const PhotoRequest& first = m_data.requests[0];
    // Tests run in Europe/Oslo: UTC 06:00 on 1 May is 08:00 local.
    QCOMPARE(first.createdAt, QDateTime(QDate(2026, 5, 1), QTime(8, 0)));
    QCOMPARE(first.timeStart, QDateTime(QDate(2026, 5, 2), QTime(0, 0)));
    QCOMPARE(first.timeEnd, QDateTime(QDate(2026, 5, 2), QTime(23, 59, 59)));
    QVERIFY(first.location);
    QCOMPARE(first.location->lat, 61.0);
    QCOMPARE(first.location->radiusKm, 2.5);
    QCOMPARE(first.targetMemberIds, QStringList{"m2"});
    QVERIFY(!first.closed);

    const PhotoRequest& second = m_data.requests[1];
    QVERIFY(!second.location);
    QVERIFY(!second.targetMemberIds);
    QVERIFY(second.closed);
    QVERIFY(!second.isShare);
    QVERIFY(!second.timeStart);
}

void RowParsingTest::responsesDefaultTheirLists()
{
    const RequestResponse& photos = m_data.responses[0];
    QCOMPARE(photos.type, ResponseType::photos);
    QCOMPARE(photos.thumbPaths, QStringList{"g1/r1/m2/1-0-thumb.jpg"});
    QCOMPARE(photos.respondedAt, QDateTime(QDate(2026, 5, 2), QTime(10, 15, 0, 250)));

    const RequestResponse& none = m_data.responses[1];
    QCOMPARE(none.type, ResponseType::noPhotos);
    QVERIFY(none.assetIds.isEmpty() && none.storagePaths.isEmpty() && none.thumbPaths.isEmpty());
    QCOMPARE(none.photoCount(), 0);
    QVERIFY(!none.respondedAt);
}

void RowParsingTest::photoMetaLaterRowReplaces()
{
    const auto meta = parsePhotoMetaText(textOf(m_fixture["photo_meta"]));
    QCOMPARE(meta.size(), 2);
    QCOMPARE(meta["g1/r1/m2/1-0-a.jpg"].takenAt, QDateTime(QDate(2026, 5, 2), QTime(10, 30)));
    QCOMPARE(meta["g1/r1/m2/1-0-b.jpg"].place, "Hunderfossen");
    QCOMPARE(meta["g1/r1/m2/1-0-b.jpg"].lat, 1.0);
}

void RowParsingTest::badRowFailsTheWholeSnapshot_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QJsonValue>("value");
    QTest::addRow("unknown response type") << "responses" << "type" << QJsonValue("no_photos");
    QTest::addRow("missing group name") << "groups" << "name" << QJsonValue(QJsonValue::Undefined);
    QTest::addRow("null owner") << "groups" << "owner_user_id" << QJsonValue(QJsonValue::Null);
    QTest::addRow("icon path a number") << "groups" << "icon_path" << QJsonValue(3);
    QTest::addRow("slot without group") << "members" << "group_id" << QJsonValue(QJsonValue::Null);
    QTest::addRow("unreadable creation time") << "requests" << "created_at" << QJsonValue("1. mai");
    QTest::addRow("closed as text") << "requests" << "closed" << QJsonValue("false");
    QTest::addRow("target id a number") << "requests" << "target_member_ids" << QJsonValue(QJsonArray{1});
    QTest::addRow("latitude as text") << "requests" << "location_lat" << QJsonValue("61");
    QTest::addRow("fractional photo count") << "responses" << "photo_count" << QJsonValue(2.5);
    QTest::addRow("invitation without slot") << "invitations" << "member_id" << QJsonValue(QJsonValue::Undefined);
}

void RowParsingTest::badRowFailsTheWholeSnapshot()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QJsonValue, value);
    QJsonObject fixture = m_fixture;
    QJsonArray tableRows = fixture[table].toArray();
    QJsonObject row = tableRows[0].toObject();
    if (value.isUndefined()) {
        row.remove(column);
    } else {
        row[column] = value;
    }
    tableRows[0] = row;
    fixture[table] = tableRows;
    QVERIFY_THROWS_EXCEPTION(RowError, (void)parseSnapshotText(text(fixture)));
}

void RowParsingTest::textIsReadAsJsonWhateverItsSpacingAndEscapes()
{
    // Compact and spaced text give the same records.
    SnapshotText compact = text(m_fixture);
    for (QByteArray* table : {&compact.groups, &compact.members, &compact.requests, &compact.responses,
                              &compact.invitations}) {
        *table = QJsonDocument::fromJson(*table).toJson(QJsonDocument::Compact);
    }
    QCOMPARE(parseSnapshotText(compact).toJson(), m_data.toJson());

    // Escapes in texts, unknown columns of any shape skipped, numbers in every notation.
    SnapshotText escaped;
    escaped.groups = R"( [ {"id":"g1","extra":{"a":[1,{"b":"]}"}],"c":null},"name":"Hytta \"oppe\"\n\u00e6\u00f8\u00e5 \ud83d\ude00 \\ \/",)"
                     R"("owner_user_id":"u1","icon_path":null,"n":-1.5e3,"t":true} ] )";
    escaped.members = "[]";
    escaped.requests = R"([{"id":"r1","group_id":"g1","title":"Tur","created_by_member_id":"m1",)"
                       R"("created_at":"2026-05-01T10:00:00+00:00","closed":false,"location_name":"Besseggen",)"
                       R"("location_lat":61.5,"location_lng":8,"location_radius_km":2.5E0,"target_member_ids":["m1","m2"]}])";
    escaped.responses = "[]";
    escaped.invitations = "[]";
    const AppData data = parseSnapshotText(escaped);
    QCOMPARE(data.groups.size(), 1);
    QCOMPARE(data.groups[0].name, QString::fromUtf8("Hytta \"oppe\"\næøå \xF0\x9F\x98\x80 \\ /"));
    QVERIFY(!data.groups[0].iconPath);
    QCOMPARE(data.requests[0].location->lng, 8.0);
    QCOMPARE(data.requests[0].location->radiusKm, 2.5);
    QCOMPARE(data.requests[0].targetMemberIds, (QStringList{"m1", "m2"}));
    QVERIFY(!data.requests[0].isShare);
}

void RowParsingTest::malformedTextFailsTheWholeSnapshot_data()
{
    QTest::addColumn<QByteArray>("groups");
    QTest::addRow("not a list") << QByteArray(R"({"id":"g1"})");
    QTest::addRow("cut short") << QByteArray(R"([{"id":"g1","name":"Hytta","owner_user_id":"u1"})");
    QTest::addRow("cut inside a text") << QByteArray(R"([{"id":"g1","name":"Hyt)");
    QTest::addRow("text after the list") << QByteArray(R"([{"id":"g1","name":"H","owner_user_id":"u1"}] x)");
    QTest::addRow("row not an object") << QByteArray(R"(["g1"])");
    QTest::addRow("missing comma") << QByteArray(R"([{"id":"g1" "name":"H","owner_user_id":"u1"}])");
    QTest::addRow("bad escape") << QByteArray(R"([{"id":"g1","name":"\q","owner_user_id":"u1"}])");
    QTest::addRow("bad literal") << QByteArray(R"([{"id":"g1","name":"H","owner_user_id":"u1","icon_path":nul}])");
    QTest::addRow("empty") << QByteArray();
}

void RowParsingTest::malformedTextFailsTheWholeSnapshot()
{
    QFETCH(QByteArray, groups);
    SnapshotText broken = text(m_fixture);
    broken.groups = groups;
    QVERIFY_THROWS_EXCEPTION(RowError, (void)parseSnapshotText(broken));
}

QTEST_GUILESS_MAIN(RowParsingTest)
#include "row_parsing_test.moc"
