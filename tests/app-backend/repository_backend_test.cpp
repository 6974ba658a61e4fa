/*
 * Checks the identity, the snapshot and the signed addresses that SupabaseRepository gets from a
 * live local backend. Each test builds its own devices, starts their clients and signs in through
 * a repository before reading anything. The snapshot test writes its rows straight through the
 * clients with insertOne, so loadAll is compared with known rows and not with the repository's own
 * writes. QCoro::waitFor runs the event loop until each call is done, which keeps the steps in
 * order.
 */
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using apptest::Device;

// The gateway's sign-in and snapshot reads against a real local backend.
class RepositoryBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anonymousIdentitySurvivesARestart();
    void snapshotHoldsWhatTheUserMaySeeWithTheEarliestOpenInvitation();
    void signingNothingAsksNothing();

private:
    // The stored row comes back as a single object, from which callers take the id the database
    // gave it. The client passed in decides whose session the insert runs under.
    static QJsonObject insertOne(backend::Client& client, const QString& table, const QJsonObject& row)
    {
        auto query = client.from(table);
        query.insert(row, true).single();
        return QCoro::waitFor(query.execute()).toObject();
    }
};

void RepositoryBackendTest::anonymousIdentitySurvivesARestart()
{
    // The store outlives both devices and is all they share, so it plays the part of what stays on
    // disk between two runs.
    backend::MemorySessionStore store;
    QString firstId;
    {
        Device device(&store);
        QCoro::waitFor(device.client->start());
        SupabaseRepository repository(*device.client);
        // No user before signIn shows that the first id comes from a new identity and not from a
        // stored one.
        QVERIFY(!device.client->auth().user());
        firstId = QCoro::waitFor(repository.signIn());
        QVERIFY(!firstId.isEmpty());
        QVERIFY(!repository.currentEmail());
        QVERIFY(!repository.displayName());
    }
    Device restarted(&store);
    QCoro::waitFor(restarted.client->start());
    SupabaseRepository repository(*restarted.client);
    // The user is already there after start(), before signIn is called, so it was restored from
    // the store. signIn must then return that same id instead of making a second anonymous user.
    QVERIFY(restarted.client->auth().user());
    QCOMPARE(QCoro::waitFor(repository.signIn()), firstId);
}

void RepositoryBackendTest::snapshotHoldsWhatTheUserMaySeeWithTheEarliestOpenInvitation()
{
    Device owner;
    Device stranger;
    // Used without start() or a sign-in, and just for writing the invitations.
    Device service(nullptr, true);
    QCoro::waitFor(owner.client->start());
    QCoro::waitFor(stranger.client->start());
    SupabaseRepository repository(*owner.client);
    SupabaseRepository strangerRepository(*stranger.client);
    const QString ownerId = QCoro::waitFor(repository.signIn());
    QCoro::waitFor(strangerRepository.signIn());

    const auto group = insertOne(*owner.client, "groups", {{"name", "Hyttetur"}, {"owner_user_id", ownerId}});
    const QString groupId = group.value("id").toString();
    // Kari's slot is claimed by the owner's user id, which is what memberForUser matches further
    // down. Ola's has an invitation address but no user, so it is still free.
    const auto mine = insertOne(*owner.client, "members",
                                {{"group_id", groupId}, {"name", "Kari"}, {"claimed_by_user_id", ownerId}});
    const auto free = insertOne(*owner.client, "members",
                                {{"group_id", groupId}, {"name", "Ola"}, {"invite_email", "ola@example.com"}});
    const QString freeId = free.value("id").toString();

    // Three invitations of the free slot: the newest revoked, then an opened one, then the
    // earliest, still pending. The earliest non-revoked one counts.
    const auto invitation = [&](const QString& status, const QString& sentAt) {
        return insertOne(*service.client, "group_invitations",
                         {{"group_id", groupId}, {"member_id", freeId}, {"email", "ola@example.com"},
                          {"status", status}, {"sent_at", sentAt}});
    };
    // The rows go in newest first, so a wrong rule shows up: taking the first inserted or the
    // latest sent gives the revoked one of 3 May, and taking the latest that isn't revoked gives
    // the opened one of 2 May. The right answer is the pending one of 1 May.
    invitation("revoked", "2026-05-03T10:00:00Z");
    invitation("opened", "2026-05-02T10:00:00Z");
    const QString pendingId = invitation("pending", "2026-05-01T10:00:00Z").value("id").toString();

    const auto request = insertOne(*owner.client, "requests",
                                   {{"group_id", groupId}, {"title", "Lørdag"},
                                    {"created_by_member_id", mine.value("id").toString()},
                                    {"time_start", "2026-05-02T00:00:00.000"}, {"time_end", "2026-05-02T23:59:59.000"},
                                    {"location_name", "Hafjell"}, {"location_lat", 61.23}, {"location_lng", 10.43},
                                    {"location_radius_km", 2.5}});
    insertOne(*owner.client, "responses",
              {{"request_id", request.value("id").toString()}, {"member_id", mine.value("id").toString()},
               {"type", "noPhotos"}, {"responded_at", "2026-05-02T12:00:00.000"}});

    const AppData data = QCoro::waitFor(repository.loadAll());
    // The exact counts here and below hold only while the owner belongs to no other group.
    QCOMPARE(data.groups.size(), 1);
    const Group& loaded = data.groups.first();
    QCOMPARE(loaded.name, "Hyttetur");
    QCOMPARE(loaded.ownerId, ownerId);
    QCOMPARE(loaded.members.size(), 2);
    const auto ola = loaded.memberById(freeId);
    QVERIFY(ola);
    QCOMPARE(ola->inviteStatus, "pending");
    QCOMPARE(ola->inviteId, pendingId);
    QCOMPARE(loaded.memberForUser(ownerId)->name, "Kari");

    QCOMPARE(data.requests.size(), 1);
    const PhotoRequest& loadedRequest = data.requests.first();
    // The times were written without a zone and must come back as the same local clock time, so
    // 2026-05-02T00:00:00.000 reads as local midnight on 2 May.
    QCOMPARE(loadedRequest.timeStart, QDateTime(QDate(2026, 5, 2), QTime(0, 0)));
    QCOMPARE(loadedRequest.location->radiusKm, 2.5);
    // The row named no targets, and that has to stay unset rather than become an empty list.
    QVERIFY(!loadedRequest.targetMemberIds);
    QVERIFY(loadedRequest.createdAt.isValid());

    QCOMPARE(data.responses.size(), 1);
    QCOMPARE(data.responses.first().type, ResponseType::noPhotos);
    QCOMPARE(data.responses.first().respondedAt, QDateTime(QDate(2026, 5, 2), QTime(12, 0)));

    QVERIFY(QCoro::waitFor(repository.loadPhotoMeta()).isEmpty());

    // Someone outside the group sees none of it.
    const AppData strangers = QCoro::waitFor(strangerRepository.loadAll());
    // The stranger is signed in too, so the empty lists come from being outside the group and not
    // from a lacking session.
    QVERIFY(strangers.groups.isEmpty());
    QVERIFY(strangers.requests.isEmpty());
    QVERIFY(strangers.responses.isEmpty());
}

void RepositoryBackendTest::signingNothingAsksNothing()
{
    Device device;
    QCoro::waitFor(device.client->start());
    SupabaseRepository repository(*device.client);
    QCoro::waitFor(repository.signIn());
    // The session is in place, so the empty result follows from the empty list and not from being
    // signed out.
    QVERIFY(QCoro::waitFor(repository.signedPhotoUrls({})).isEmpty());
}

QTEST_GUILESS_MAIN(RepositoryBackendTest)
#include "repository_backend_test.moc"
