/*
 * Checks the model types and their helpers by comparing literal inputs with exact results: file
 * names and counts derived from photo data, group and request lookups, enumeration names, ISO
 * times and the JSON form of the app data. The tests share no state and need no set-up, so they
 * can run in any order. Table-driven tests get their rows from the function of the same name
 * ending in _data, which Qt Test calls first. The time tests hold only in the Europe/Oslo time
 * zone, because they compare local wall clocks.
 */
#include "models/app_data.h"
#include "models/group_photo.h"
#include "models/iso_time.h"
#include "models/results.h"

#include <QTest>

class ModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filenameDropsUploadPrefixes_data();
    void filenameDropsUploadPrefixes();
    void isVideoByEnding_data();
    void isVideoByEnding();
    void photoCountPrefersAssetsThenPathsThenStoredCount_data();
    void photoCountPrefersAssetsThenPathsThenStoredCount();
    void targetsEveryoneOnlyWithoutList();
    void groupLookupsAndInvitations();
    void enumerationValuesRenderWithTheirType();
    void enumerationNamesReadBackExactly();
    void parseIsoConvertsZonedTimesToLocal_data();
    void parseIsoConvertsZonedTimesToLocal();
    void parseIsoRejectsMalformedText_data();
    void parseIsoRejectsMalformedText();
    void formatLocalIsoWritesWallClockToMilliseconds();
    void jsonKeepsKeyOrderAndNulls();
};

void ModelsTest::filenameDropsUploadPrefixes_data()
{
    QTest::addColumn<QString>("storagePath");
    QTest::addColumn<QString>("filename");
    // After the last slash, the first two dash-separated pieces are dropped:
    // "1714550400000-0-IMG_0001.jpg" gives "IMG_0001.jpg". Later dashes belong to the name.
    QTest::addRow("stamp and position") << "g/r/m/1714550400000-0-IMG_0001.jpg" << "IMG_0001.jpg";
    QTest::addRow("name with its own dash") << "g/r/m/1714550400000-0-my-trip.jpg" << "my-trip.jpg";
    // With only two pieces there is no prefix to remove, so "cover-photo.jpg" must not shrink to
    // "photo.jpg" or to nothing.
    QTest::addRow("two pieces stay whole") << "g/r/m/cover-photo.jpg" << "cover-photo.jpg";
    QTest::addRow("no slash") << "1714550400000-3-a-b-c.png" << "a-b-c.png";
    QTest::addRow("no dash") << "g/photo.jpg" << "photo.jpg";
}

void ModelsTest::filenameDropsUploadPrefixes()
{
    QFETCH(QString, storagePath);
    QFETCH(QString, filename);
    QCOMPARE(GroupPhoto{.storagePath = storagePath}.filename(), filename);
}

void ModelsTest::isVideoByEnding_data()
{
    QTest::addColumn<QString>("storagePath");
    QTest::addColumn<bool>("video");
    // Endings are compared without regard to case.
    QTest::addRow("upper-case MOV") << "g/r/m/1-0-CLIP.MOV" << true;
    QTest::addRow("mp4") << "a.mp4" << true;
    QTest::addRow("3gp") << "a.3gp" << true;
    QTest::addRow("webm") << "a.WebM" << true;
    // Only the last ending counts, so "movie.mp4.jpg" is a picture.
    QTest::addRow("jpg after mp4") << "g/r/m/1-0-movie.mp4.jpg" << false;
    QTest::addRow("heic") << "a.heic" << false;
    // A name without a dot has no ending, even if it spells one.
    QTest::addRow("bare word") << "mp4" << false;
}

void ModelsTest::isVideoByEnding()
{
    QFETCH(QString, storagePath);
    QFETCH(bool, video);
    QCOMPARE(GroupPhoto{.storagePath = storagePath}.isVideo(), video);
}

void ModelsTest::photoCountPrefersAssetsThenPathsThenStoredCount_data()
{
    QTest::addColumn<QStringList>("assetIds");
    QTest::addColumn<QStringList>("storagePaths");
    QTest::addColumn<int>("storedCount");
    QTest::addColumn<int>("expected");
    // The column is a plain int, so -1 stands for a missing count and is turned into nullopt when
    // the response is built.
    const int none = -1;
    // All three sources disagree on purpose (2, 3 and 9), so the result shows which one was used.
    QTest::addRow("assets win over paths") << QStringList{"a", "b"} << QStringList{"1", "2", "3"} << 9 << 2;
    QTest::addRow("paths when no assets") << QStringList{} << QStringList{"1", "2", "3"} << 9 << 3;
    QTest::addRow("stored count when no lists") << QStringList{} << QStringList{} << 5 << 5;
    // With no lists and no stored count the result is 0, not an absent value.
    QTest::addRow("nothing at all") << QStringList{} << QStringList{} << none << 0;
}

void ModelsTest::photoCountPrefersAssetsThenPathsThenStoredCount()
{
    QFETCH(QStringList, assetIds);
    QFETCH(QStringList, storagePaths);
    QFETCH(int, storedCount);
    QFETCH(int, expected);
    const RequestResponse response(u"r"_qs, u"m"_qs, ResponseType::photos, assetIds, storagePaths, {},
                                   storedCount < 0 ? std::nullopt : std::optional(storedCount));
    QCOMPARE(response.photoCount(), expected);
}

void ModelsTest::targetsEveryoneOnlyWithoutList()
{
    // A request without a target list is meant for the whole group, so any id matches, even an
    // unknown one.
    PhotoRequest everyone;
    QVERIFY(everyone.targets(u"m1"_qs));
    QVERIFY(everyone.targets(u"anything"_qs));

    // A list that is present but empty targets nobody. Treating an empty list like a missing one
    // would send the request to everyone.
    PhotoRequest nobody{.targetMemberIds = QStringList{}};
    QVERIFY(!nobody.targets(u"m1"_qs));

    PhotoRequest some{.targetMemberIds = QStringList{u"m1"_qs, u"m3"_qs}};
    QVERIFY(some.targets(u"m3"_qs));
    QVERIFY(!some.targets(u"m2"_qs));
}

void ModelsTest::groupLookupsAndInvitations()
{
    // Two members share the id "m2" and the user "u2" to show that the first match wins. The owner
    // holds no slot, so ownership and membership can be told apart.
    const Group group{
        .id = u"g"_qs,
        .name = u"Hytta"_qs,
        .ownerId = u"owner"_qs,
        .members = {Member{.id = u"m1"_qs, .name = u"Kari"_qs},
                    Member{.id = u"m2"_qs, .name = u"Ola"_qs, .claimedByUserId = u"u2"_qs},
                    Member{.id = u"m2"_qs, .name = u"Duplicate"_qs, .claimedByUserId = u"u2"_qs}},
    };
    QCOMPARE(group.memberById(u"m2")->name, u"Ola"_qs);
    QVERIFY(!group.memberById(u"nope"));
    QCOMPARE(group.memberForUser(u"u2")->id, u"m2"_qs);
    // Owning the group does not make a user a member; only a claimed slot does.
    QVERIFY(!group.memberForUser(u"owner"));

    // The owner never sees its own group as an invitation, even without a claimed slot.
    QVERIFY(!group.invitePendingFor(u"owner"));
    // "u2" has a slot and so nothing to accept, while "stranger" is neither owner nor member and
    // has a pending invitation.
    QVERIFY(!group.invitePendingFor(u"u2"));
    QVERIFY(group.invitePendingFor(u"stranger"));
}

void ModelsTest::enumerationValuesRenderWithTheirType()
{
    // The text is the type name, a dot and the enumerator's exact spelling.
    QCOMPARE(enumText(ResponseType::noPhotos), u"ResponseType.noPhotos"_qs);
    QCOMPARE(enumText(ClaimTokenOutcome::alreadyClaimed), u"ClaimTokenOutcome.alreadyClaimed"_qs);
    QCOMPARE(enumText(InviteSendResult::notAuthorized), u"InviteSendResult.notAuthorized"_qs);
    QCOMPARE(enumText(ReminderResult::noDevices), u"ReminderResult.noDevices"_qs);
    QCOMPARE(enumText(EmailAuthResult::emailTaken), u"EmailAuthResult.emailTaken"_qs);
}

void ModelsTest::enumerationNamesReadBackExactly()
{
    QCOMPARE(enumFromName<ResponseType>(u"pending"), ResponseType::pending);
    QCOMPARE(enumFromName<ResponseType>(u"photos"), ResponseType::photos);
    QCOMPARE(enumFromName<ResponseType>(u"noPhotos"), ResponseType::noPhotos);
    // Reading is case-sensitive and takes no alternative spellings. Unknown or empty text gives no
    // value, with no fallback to a default such as pending.
    QVERIFY(!enumFromName<ResponseType>(u"nophotos"));
    QVERIFY(!enumFromName<ResponseType>(u"no_photos"));
    QVERIFY(!enumFromName<ResponseType>(u""));
}

// The tests run with TZ=Europe/Oslo (UTC+2 in May, UTC+1 in January).
void ModelsTest::parseIsoConvertsZonedTimesToLocal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("local");
    // Built without a time zone, so it is local time. Oslo is two hours ahead of UTC in May, which
    // makes 08:00 here the same moment as 06:00Z.
    const QDateTime eightLocal(QDate(2026, 5, 1), QTime(8, 0));
    QTest::addRow("no designator is local") << "2026-05-01T08:00:00" << eightLocal;
    QTest::addRow("Z") << "2026-05-01T06:00:00Z" << eightLocal;
    QTest::addRow("zero offset") << "2026-05-01T06:00:00+00:00" << eightLocal;
    // Combines a space separator, an hours-only offset and six decimals. The fraction .123456 is
    // cut to 123 milliseconds.
    QTest::addRow("database style") << "2026-05-01 06:00:00.123456+00" << eightLocal.addMSecs(123);
    // 10:30 minus the offset of 4:30 is 06:00 UTC, or 08:00 in Oslo.
    QTest::addRow("offset without colon") << "2026-05-01T10:30:00+0430" << QDateTime(QDate(2026, 5, 1), QTime(8, 0));
    // 07:00 plus five hours is 12:00 UTC, and winter time adds one: 13:00. The fraction .5 means
    // 500 milliseconds, not 5.
    QTest::addRow("negative offset") << "2026-01-15T07:00:00.5-05:00"
                                     << QDateTime(QDate(2026, 1, 15), QTime(13, 0, 0, 500));
    // 250 microseconds are less than a millisecond and disappear.
    QTest::addRow("microseconds local") << "2026-05-01T08:00:00.000250" << eightLocal;
    QTest::addRow("date only") << "2026-05-01" << QDateTime(QDate(2026, 5, 1), QTime(0, 0));
    // 22:00 UTC on 30 April is midnight on 1 May in Oslo, so the conversion must carry into the
    // date as well.
    QTest::addRow("date with a zone") << "2026-04-30 22:00:00 Z" << QDateTime(QDate(2026, 5, 1), QTime(0, 0));
    QTest::addRow("lower-case z, hours only") << "2026-05-01T06:00z" << eightLocal;
    QTest::addRow("offset hours only") << "2026-05-01T09:00:00+03" << eightLocal;
    QTest::addRow("comma fraction, surrounding spaces") << "  2026-05-01T08:00:00,9  " << eightLocal.addMSecs(900);
}

void ModelsTest::parseIsoConvertsZonedTimesToLocal()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, local);
    const auto parsed = parseIsoDateTime(text);
    QVERIFY(parsed);
    // QDateTime's equality compares moments, so a result left in UTC would still equal the
    // expected value. The time spec and the wall clock are therefore checked separately.
    QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
    QCOMPARE(*parsed, local);
    QCOMPARE(parsed->time(), local.time());
}

void ModelsTest::parseIsoRejectsMalformedText_data()
{
    QTest::addColumn<QString>("text");
    // Each row must give no value at all; the valid start of a text is not returned on its own.
    QTest::addRow("empty") << "";
    QTest::addRow("words") << "yesterday";
    QTest::addRow("month 13") << "2026-13-01T00:00:00";
    QTest::addRow("hour 25") << "2026-05-01T25:00:00";
    QTest::addRow("offset hour 24") << "2026-05-01T08:00:00+24:00";
    QTest::addRow("trailing text") << "2026-05-01T08:00:00Zjunk";
    // A date may stand alone, but once the "T" is there, both hours and minutes must follow.
    // Seconds may be missing.
    QTest::addRow("T without a time") << "2026-05-01T";
    QTest::addRow("hour without minutes") << "2026-05-01T08";
    QTest::addRow("dot without digits") << "2026-05-01T08:00:00.";
    QTest::addRow("colon without offset minutes") << "2026-05-01T08:00:00+02:";
    // An offset has two or four digits, with or without a colon between them, so three are
    // ambiguous and refused.
    QTest::addRow("three-digit offset") << "2026-05-01T08:00:00+020";
    QTest::addRow("one-digit day") << "2026-05-1";
    // Day 31 is in range for some months, so the date must be checked against the calendar and not
    // just digit by digit.
    QTest::addRow("day 31 of April") << "2026-04-31";
}

void ModelsTest::parseIsoRejectsMalformedText()
{
    QFETCH(QString, text);
    QVERIFY(!parseIsoDateTime(text));
}

void ModelsTest::formatLocalIsoWritesWallClockToMilliseconds()
{
    // The output has no zone designator and always three decimals, so 7 milliseconds become
    // ".007". parseIsoDateTime() reads such text back as local time.
    QCOMPARE(formatLocalIso(QDateTime(QDate(2026, 5, 1), QTime(8, 0))), u"2026-05-01T08:00:00.000"_qs);
    QCOMPARE(formatLocalIso(QDateTime(QDate(2026, 12, 24), QTime(23, 59, 59, 7))), u"2026-12-24T23:59:59.007"_qs);
    // A UTC time is written as the local wall clock it corresponds to.
    QCOMPARE(formatLocalIso(QDateTime(QDate(2026, 5, 1), QTime(6, 0), Qt::UTC)), u"2026-05-01T08:00:00.000"_qs);
}

void ModelsTest::jsonKeepsKeyOrderAndNulls()
{
    AppData data;
    data.groups.append(Group{
        .id = u"g1"_qs,
        .name = u"Tur \"Nord\""_qs,
        .ownerId = u"u1"_qs,
        .members = {Member{.id = u"m1"_qs, .name = u"Åse"_qs, .claimedByUserId = u"u1"_qs}},
    });
    // The start and end times are left unset to show that missing values are written as null and
    // not left out.
    data.requests.append(PhotoRequest{
        .id = u"r1"_qs,
        .groupId = u"g1"_qs,
        .title = u"Bilder"_qs,
        .createdByMemberId = u"m1"_qs,
        .createdAt = QDateTime(QDate(2026, 5, 1), QTime(8, 0)),
        .location = GeoCriterion{.name = u"Oslo"_qs, .lat = 59.91, .lng = 10.75, .radiusKm = 2.5},
        .targetMemberIds = QStringList{u"m1"_qs},
    });
    // No count is stored, so the JSON has "photoCount":null although photoCount() would return 0:
    // the stored value is written, not the derived one.
    data.responses.append(RequestResponse(u"r1"_qs, u"m1"_qs, ResponseType::noPhotos));

    // The comparison is byte for byte, so key order and spacing are part of the format.
    // QJsonObject sorts its keys and would put "claimedByUserId" before "id", which fails here.
    const QByteArray expected =
        R"({"groups":[{"id":"g1","name":"Tur \"Nord\"","ownerId":"u1","members":[{"id":"m1","name":"Åse",)"
        R"("claimedByUserId":"u1","inviteEmail":null,"inviteStatus":null,"inviteId":null}],"iconPath":null}],)"
        R"("requests":[{"id":"r1","groupId":"g1","title":"Bilder","createdByMemberId":"m1",)"
        R"("createdAt":"2026-05-01T08:00:00.000","timeStart":null,"timeEnd":null,)"
        R"("location":{"name":"Oslo","lat":59.91,"lng":10.75,"radiusKm":2.5},"targetMemberIds":["m1"],)"
        R"("closed":false,"isShare":false}],)"
        R"("responses":[{"requestId":"r1","memberId":"m1","type":"noPhotos","assetIds":[],"storagePaths":[],)"
        R"("thumbPaths":[],"photoCount":null,"respondedAt":null}]})";
    QCOMPARE(data.toJson(), expected);
}

QTEST_GUILESS_MAIN(ModelsTest)
#include "models_test.moc"
