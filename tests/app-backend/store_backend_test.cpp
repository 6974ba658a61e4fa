#include "../support/task_wait.h"
#include "backend_session.h"
#include "backend/backend_error.h"
#include "data/supabase/supabase_repository.h"
#include "data/supabase/upload_source_io.h"
#include "models/errors.h"
#include "state/app_state.h"

#include <QCoro/QCoroNetworkReply>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTest>
#include <QThread>
#include <QUuid>

using apptest::Device;
using testsupport::wait;

// The store's operations end to end: each user is a device with its own session, gateway
// and store, against one fresh local backend.
class StoreBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void groupsSlotsAndClaimsByCode();
    void ownSlotThatFailsTakesItsGroupAlong();
    void directClaimOfAnInvitedSlot();
    void invitationTokenAndSignInLinks();
    void requestsAndAnswersAcrossMembers();
    void photosIconAndDeletionByTheUploaderOnly();
    void accountCodesLinksNamesAndSignOut();
    void photoAnswersReplaceTheirFilesAndTheIcon();
    void deletedRequestTakesItsAnswersFilesAlong();
    void invitationMailClaimsTheSlot();
    void reminderResultsThroughTheFunction();
    void deletingTheAccountLeavesNothing();
};

namespace {

// One person on one device: client, gateway and store, loaded.
struct User {
    Device device;
    SupabaseRepository repository{*device.client};
    AppState state{repository};

    User()
    {
        wait(device.client->start());
        wait(state.load());
        if (!state.loaded()) {
            throw std::runtime_error("the first load failed");
        }
    }

    [[nodiscard]] QString slotIn(const QString& groupId) const { return state.myMemberIdIn(groupId).value_or(QString()); }
};

QString unique(const char* prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

QStringList names(const QList<Member>& members)
{
    QStringList list;
    for (const auto& member : members) {
        list.append(member.name);
    }
    return list;
}

QStringList ids(const QList<Group>& groups)
{
    QStringList list;
    for (const auto& group : groups) {
        list.append(group.id);
    }
    return list;
}

// The newest mail the local backend wrote for `to`.
QJsonObject lastMailTo(const QString& to)
{
    const QDir folder(apptest::fixtureSetting("PICTALLY_TEST_DATA_DIR") + QStringLiteral("/mail"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QJsonObject newest;
        QString newestName;
        for (const auto& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!name.startsWith(u'.') && file.open(QIODevice::ReadOnly)) {
                const QJsonObject mail = QJsonDocument::fromJson(file.readAll()).object();
                if (mail.value(QStringLiteral("to")).toString() == to && name > newestName) {
                    newest = mail;
                    newestName = name;
                }
            }
        }
        if (!newest.isEmpty()) {
            return newest;
        }
        QThread::msleep(20);
    }
    return {};
}

// A sign-in token hash for `email`, as the backend's own functions make for invitation links.
QCoro::Task<QString> magicLinkHash(QString email)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    const QString secret = apptest::fixtureSetting("PICTALLY_TEST_SECRET_KEY");
    QNetworkRequest request(QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL") +
                                 QStringLiteral("/auth/v1/admin/generate_link")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("apikey", secret.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    const QJsonObject body{{"type", "magiclink"}, {"email", email}};
    std::unique_ptr<QNetworkReply> reply(co_await network.post(request, QJsonDocument(body).toJson()));
    co_return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("hashed_token")).toString();
}

GroupPhoto photoOf(const RequestResponse& answer, int i)
{
    return GroupPhoto{.storagePath = answer.storagePaths[i], .requestId = answer.requestId, .memberId = answer.memberId};
}

// One HTTP request to the backend, with the secret key when `withSecretKey`: status and body.
QCoro::Task<std::pair<int, QByteArray>> backendGet(QUrl url, bool withSecretKey)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (withSecretKey) {
        const QByteArray secret = apptest::fixtureSetting("PICTALLY_TEST_SECRET_KEY").toUtf8();
        request.setRawHeader("apikey", secret);
        request.setRawHeader("Authorization", "Bearer " + secret);
    }
    std::unique_ptr<QNetworkReply> reply(co_await network.get(request));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    co_return std::pair<int, QByteArray>(status, reply->readAll());
}

QUrl backendUrl(const QString& path)
{
    return QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL") + path);
}

// Whether the "photos" bucket holds `path` (read with the service role, which sees all).
bool objectExists(const QString& path)
{
    const auto [status, body] = wait(backendGet(backendUrl("/storage/v1/object/authenticated/photos/" + path), true));
    return status == 200;
}

// The newest mail in the mailbox listing (GET /_dev/mail) to `to` of `type` (any when empty).
QJsonObject mailboxMailTo(const QString& to, const QString& type = {})
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto [status, body] = wait(backendGet(backendUrl("/_dev/mail"), false));
        if (status != 200) {
            throw std::runtime_error("mailbox listing refused");
        }
        const QJsonArray mails = QJsonDocument::fromJson(body).array();
        for (qsizetype i = mails.size() - 1; i >= 0; --i) {
            const QJsonObject mail = mails[i].toObject();
            if (mail.value("to").toString() == to && (type.isEmpty() || mail.value("type").toString() == type)) {
                return mail;
            }
        }
        QThread::msleep(50);
    }
    return {};
}

int mailCountTo(const QString& to)
{
    const auto [status, body] = wait(backendGet(backendUrl("/_dev/mail"), false));
    int count = 0;
    for (const auto& mail : QJsonDocument::fromJson(body).array()) {
        count += mail.toObject().value("to").toString() == to ? 1 : 0;
    }
    return count;
}

// `count` small JPEGs, each of a different colour, with a thumbnail; their bytes by id.
QList<SelectedPhoto> jpegs(const QTemporaryDir& dir, const QString& prefix, int count,
                           QHash<QString, QByteArray>* bytes = nullptr)
{
    QList<SelectedPhoto> photos;
    for (int i = 0; i < count; ++i) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 50) % 360, 200, 200));
        const QString name = prefix + QString::number(i) + ".jpg";
        const QString path = dir.filePath(name);
        if (!image.save(path, "JPEG")) {
            throw std::runtime_error("the test image was not written");
        }
        QByteArray thumb;
        QBuffer buffer(&thumb);
        if (!buffer.open(QIODevice::WriteOnly) || !image.scaled(8, 6).save(&buffer, "JPEG")) {
            throw std::runtime_error("the test thumbnail was not made");
        }
        const QString id = prefix + QString::number(i);
        if (bytes) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                throw std::runtime_error("the test image was not read back");
            }
            bytes->insert(id, file.readAll());
        }
        photos.append(SelectedPhoto::fromFile(id, path, thumb));
    }
    return photos;
}

QStringList nonEmpty(QStringList paths)
{
    paths.removeAll(QString());
    return paths;
}

} // namespace

void StoreBackendTest::groupsSlotsAndClaimsByCode()
{
    User owner;
    User ola;
    User stranger;
    const Group group = wait(owner.state.createGroup(
        "Hytta", "Kari", {{.name = "Ola", .email = "ola@example.com"}, {.name = "Per", .email = std::nullopt}}));
    QCOMPARE(names(group.members), (QStringList{"Kari", "Ola", "Per"}));
    QCOMPARE(ids(owner.state.ownedGroups()), QStringList{group.id});

    // What the backend stored is what the store appended: only the owner's slot is claimed.
    wait(owner.state.refresh());
    const Group stored = owner.state.groupById(group.id);
    QCOMPARE(names(stored.members), (QStringList{"Kari", "Ola", "Per"}));
    QCOMPARE(stored.members[0].claimedByUserId, std::optional(owner.state.userId()));
    QVERIFY(!stored.members[1].claimedByUserId && !stored.members[2].claimedByUserId);
    QCOMPARE(stored.members[1].inviteEmail, std::optional<QString>("ola@example.com"));
    QVERIFY(!stored.members[0].inviteEmail && !stored.members[2].inviteEmail);

    wait(owner.state.addMember(group.id, "Liv", std::nullopt));
    QCOMPARE(owner.state.groupById(group.id).members.size(), 4);

    const QString code = wait(owner.state.inviteCodeFor(group.id));
    QVERIFY(!code.isEmpty());
    const auto preview = wait(ola.state.previewForInviteCode(code));
    QVERIFY(preview);
    QCOMPARE(names(preview->members), (QStringList{"Kari", "Ola", "Per", "Liv"}));
    QVERIFY(!wait(ola.state.previewForInviteCode("no-such-code")));

    const QString olaSlot = stored.members[1].id;
    QVERIFY(wait(ola.state.claimInvite(code, olaSlot)));
    QCOMPARE(ids(ola.state.memberGroups()), QStringList{group.id});
    QCOMPARE(ola.slotIn(group.id), olaSlot);

    // Taken: the stranger gets false and still sees nothing of the group.
    QVERIFY(!wait(stranger.state.claimInvite(code, olaSlot)));
    QVERIFY(stranger.state.data().groups.isEmpty());
}

void StoreBackendTest::ownSlotThatFailsTakesItsGroupAlong()
{
    User owner;
    // One character more than the schema allows for a slot's name.
    const QString tooLong(201, u'K');
    QVERIFY_THROWS_EXCEPTION(backend::BackendError,
                             wait(owner.state.createGroup("Hytta", tooLong, {{.name = "Ola", .email = {}}})));
    QVERIFY(owner.state.data().groups.isEmpty());
    wait(owner.state.refresh());
    QVERIFY(owner.state.data().groups.isEmpty());
}

void StoreBackendTest::directClaimOfAnInvitedSlot()
{
    User owner;
    const QString email = unique("liv-") + "@example.com";
    const Group group = wait(owner.state.createGroup("Fest", "Kari", {{.name = "Liv", .email = email}}));

    // Liv signs in with the e-mailed code on her device: the group shows up as an invitation.
    User liv;
    const QString anonymousId = liv.state.userId();
    wait(liv.state.requestEmailOtp(email));
    const QString code = lastMailTo(email).value("code").toString();
    QCOMPARE(code.size(), 6);
    QVERIFY(wait(liv.state.verifyEmailOtp(email, code)));
    QVERIFY(liv.state.userId() != anonymousId);
    QCOMPARE(ids(liv.state.pendingInvites()), QStringList{group.id});

    // The owner's slot is taken: refused without asking. Her own slot: claimed, joined.
    QVERIFY(!wait(liv.state.claimMember(group.id, group.members[0].id)));
    QVERIFY(wait(liv.state.claimMember(group.id, group.members[1].id)));
    QCOMPARE(ids(liv.state.memberGroups()), QStringList{group.id});
    QVERIFY(liv.state.pendingInvites().isEmpty());
    QVERIFY_THROWS_EXCEPTION(NotFoundError, wait(liv.state.claimMember("no-such-group", group.members[1].id)));
}

void StoreBackendTest::invitationTokenAndSignInLinks()
{
    User owner;
    Device service(nullptr, true);
    const QString email = unique("per-") + "@example.com";
    const Group group = wait(owner.state.createGroup("Tur", "Kari", {{.name = "Per", .email = email}}));
    const QString perSlot = group.members[1].id;

    // An invitation with its token, as the invitation function records it.
    const QString token = unique("token-") + unique("");
    auto invite = service.client->from("group_invitations");
    invite.insert(QJsonObject{{"group_id", group.id}, {"member_id", perSlot}, {"email", email}}, true).single();
    const QString invitationId = wait(invite.execute()).toObject().value("id").toString();
    auto tokenRow = service.client->from("group_invitation_tokens");
    tokenRow.insert(QJsonObject{{"invitation_id", invitationId},
                                {"token_hash", QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(),
                                                                                           QCryptographicHash::Sha256)
                                                                       .toHex())}});
    wait(tokenRow.execute());

    User per;
    const auto preview = wait(per.state.previewForInviteToken(token));
    QVERIFY(preview);
    QCOMPARE(preview->targetMemberId, perSlot);
    QCOMPARE(preview->group.name, QString("Tur"));
    QVERIFY(!wait(per.state.previewForInviteToken("no-such-token")));

    const ClaimResult claimed = wait(per.state.claimInviteToken(token));
    QCOMPARE(claimed.outcome, ClaimTokenOutcome::claimed);
    QCOMPARE(claimed.groupId, std::optional(group.id));
    QCOMPARE(per.slotIn(group.id), perSlot);

    User late;
    QCOMPARE(wait(late.state.claimInviteToken(token)).outcome, ClaimTokenOutcome::alreadyClaimed);
    QCOMPARE(wait(late.state.claimInviteToken("no-such-token")).outcome, ClaimTokenOutcome::invalid);

    // The invitation's sign-in link moves a device to the invited e-mail user.
    const QString hash = wait(magicLinkHash(email));
    QVERIFY(!hash.isEmpty());
    User device;
    const QString anonymousId = device.state.userId();
    QVERIFY(wait(device.state.applyInviteMagicLink(hash)));
    QVERIFY(device.state.userId() != anonymousId);
    QCOMPARE(device.state.currentEmail(), std::optional(email));
    // A used link is refused and changes nothing.
    const QString signedIn = device.state.userId();
    QVERIFY(!wait(device.state.applyInviteMagicLink(hash)));
    QCOMPARE(device.state.userId(), signedIn);
}

void StoreBackendTest::requestsAndAnswersAcrossMembers()
{
    User owner;
    User ola;
    const Group group = wait(owner.state.createGroup("Hytta", "Kari", {{.name = "Ola", .email = std::nullopt}}));
    const QString olaSlot = group.members[1].id;
    QVERIFY(wait(ola.state.claimInvite(wait(owner.state.inviteCodeFor(group.id)), olaSlot)));

    const QDateTime start(QDate(2026, 5, 1), QTime(8, 0));
    const QDateTime end(QDate(2026, 5, 3), QTime(20, 30, 15, 250));
    const GeoCriterion place{.name = "Hafjell", .lat = 61.23, .lng = 10.43, .radiusKm = 2.5};
    const PhotoRequest request = wait(owner.state.createRequest(
        group.id, std::nullopt, "Lørdag", {.timeStart = start, .timeEnd = end, .location = place}));
    QCOMPARE(owner.state.requestsForGroup(group.id).size(), 1);

    // The other member reads back the local wall-clock times as they were written.
    wait(ola.state.refresh());
    const PhotoRequest seen = ola.state.requestById(request.id);
    QCOMPARE(seen.timeStart, std::optional(start));
    QCOMPARE(seen.timeEnd, std::optional(end));
    QCOMPARE(seen.location->name, QString("Hafjell"));
    QCOMPARE(seen.location->radiusKm, 2.5);
    QVERIFY(!seen.targetMemberIds && !seen.closed && !seen.isShare);
    QCOMPARE(seen.createdAt, request.createdAt);

    // Someone else's request: the backend changes nothing, and neither does the store.
    QVERIFY_THROWS_EXCEPTION(RefusedError, wait(ola.state.setRequestClosed(seen, true)));
    QVERIFY_THROWS_EXCEPTION(RefusedError, wait(ola.state.deleteRequest(seen)));
    QVERIFY(!ola.state.requestById(request.id).closed);
    wait(ola.state.refresh());
    QVERIFY(!ola.state.requestById(request.id).closed);

    wait(ola.state.submitNoPhotos(seen));
    QCOMPARE(ola.state.statusFor(request.id, olaSlot), ResponseType::noPhotos);
    wait(owner.state.refresh());
    QCOMPARE(owner.state.responseCounts(owner.state.requestById(request.id)), (ResponseCounts{.answered = 1, .asked = 2}));

    wait(ola.state.withdrawResponse(seen));
    QCOMPARE(ola.state.statusFor(request.id, olaSlot), ResponseType::pending);
    wait(owner.state.refresh());
    QCOMPARE(owner.state.statusFor(request.id, olaSlot), ResponseType::pending);

    // Closed by its creator: an answer is no longer sent.
    wait(owner.state.setRequestClosed(request, true));
    wait(ola.state.refresh());
    QVERIFY(ola.state.requestById(request.id).closed);
    wait(ola.state.submitNoPhotos(ola.state.requestById(request.id)));
    wait(owner.state.refresh());
    QCOMPARE(owner.state.statusFor(request.id, olaSlot), ResponseType::pending);
    wait(owner.state.setRequestClosed(owner.state.requestById(request.id), false));
    wait(ola.state.refresh());
    wait(ola.state.submitNoPhotos(ola.state.requestById(request.id)));

    // Deleting the request takes its answers out of every snapshot.
    wait(owner.state.refresh());
    QCOMPARE(owner.state.data().responses.size(), 1);
    wait(owner.state.deleteRequest(owner.state.requestById(request.id)));
    QVERIFY(owner.state.data().requests.isEmpty() && owner.state.data().responses.isEmpty());
    wait(ola.state.refresh());
    QVERIFY(ola.state.data().requests.isEmpty() && ola.state.data().responses.isEmpty());

    // A share is an ordinary request row with its flag.
    const PhotoRequest share = wait(ola.state.createRequest(group.id, QStringList{olaSlot}, "Deling", {.isShare = true}));
    wait(owner.state.refresh());
    QVERIFY(owner.state.requestById(share.id).isShare);
    QCOMPARE(owner.state.requestById(share.id).targetMemberIds, std::optional(QStringList{olaSlot}));
    QVERIFY(owner.state.openRequestsFor(group.id).isEmpty());
}

void StoreBackendTest::photosIconAndDeletionByTheUploaderOnly()
{
    User owner;
    User ola;
    const Group group = wait(owner.state.createGroup("Hytta", "Kari", {{.name = "Ola", .email = std::nullopt}}));
    const QString olaSlot = group.members[1].id;
    QVERIFY(wait(ola.state.claimInvite(wait(owner.state.inviteCodeFor(group.id)), olaSlot)));
    const PhotoRequest request = wait(owner.state.createRequest(group.id, std::nullopt, "Alt"));
    wait(ola.state.refresh());

    // An answer of three files as an upload leaves it (the objects themselves do not matter
    // to the row).
    const QString folder = group.id + '/' + request.id + '/' + olaSlot + "/1-";
    const RequestResponse answer(request.id, olaSlot, ResponseType::photos, {"a", "b", "c"},
                                 {folder + "0-a.jpg", folder + "1-b.mov", folder + "2-c.jpg"},
                                 {folder + "0-thumb.jpg", "", folder + "2-thumb.jpg"}, std::nullopt,
                                 QDateTime(QDate(2026, 5, 2), QTime(12, 0)));
    wait(ola.repository.submitResponse(answer));
    wait(owner.state.refresh());
    wait(ola.state.refresh());
    QCOMPARE(owner.state.photosForGroup(group.id).size(), 3);

    // The icon is the thumbnail when there is one.
    wait(owner.state.setGroupIcon(group.id, photoOf(answer, 0)));
    QCOMPARE(owner.state.groupById(group.id).iconPath, std::optional(folder + "0-thumb.jpg"));
    wait(ola.state.refresh());
    QCOMPARE(ola.state.groupById(group.id).iconPath, std::optional(folder + "0-thumb.jpg"));

    // Someone else's item, even for the group's owner: nothing happens.
    wait(owner.state.deletePhoto(photoOf(answer, 0)));
    wait(owner.state.refresh());
    QCOMPARE(owner.state.responseFor(request.id, olaSlot)->storagePaths.size(), 3);

    // The uploader deletes the icon's item: the row keeps the other two with its first
    // answer time. The owner chose another icon meanwhile, which Ola has not seen: the
    // backend keeps it rather than clearing what Ola saw.
    wait(owner.state.setGroupIcon(group.id, photoOf(answer, 2)));
    wait(ola.state.deletePhoto(photoOf(answer, 0)));
    wait(owner.state.refresh());
    const auto remaining = owner.state.responseFor(request.id, olaSlot);
    QCOMPARE(remaining->storagePaths, (QStringList{folder + "1-b.mov", folder + "2-c.jpg"}));
    QCOMPARE(remaining->thumbPaths, (QStringList{"", folder + "2-thumb.jpg"}));
    QCOMPARE(remaining->assetIds, (QStringList{"b", "c"}));
    QCOMPARE(remaining->respondedAt, answer.respondedAt);
    QCOMPARE(owner.state.groupById(group.id).iconPath, std::optional(folder + "2-thumb.jpg"));
    wait(ola.state.refresh());

    // A video without a thumbnail becomes its own icon; deleting the rest withdraws the answer.
    wait(ola.state.setGroupIcon(group.id, photoOf(*remaining, 0)));
    QCOMPARE(ola.state.groupById(group.id).iconPath, std::optional(folder + "1-b.mov"));
    wait(ola.state.deletePhoto(photoOf(*remaining, 0)));
    wait(ola.state.deletePhoto(photoOf(*remaining, 1)));
    QCOMPARE(ola.state.statusFor(request.id, olaSlot), ResponseType::pending);
    wait(owner.state.refresh());
    QCOMPARE(owner.state.statusFor(request.id, olaSlot), ResponseType::pending);
    QVERIFY(!owner.state.groupById(group.id).iconPath);
}

void StoreBackendTest::accountCodesLinksNamesAndSignOut()
{
    User kari;
    wait(kari.state.setDisplayName("  "));
    QVERIFY(!kari.state.displayName());
    wait(kari.state.setDisplayName(" Kari "));
    QCOMPARE(kari.state.displayName(), std::optional<QString>("Kari"));

    // An address that another account already holds cannot be linked; a new one can, and
    // stays unconfirmed until its link is opened.
    const QString taken = unique("taken-") + "@example.com";
    User other;
    wait(other.state.requestEmailOtp(taken));
    QVERIFY(!wait(other.state.verifyEmailOtp(taken, "000000")));
    QVERIFY(wait(other.state.verifyEmailOtp(taken, lastMailTo(taken).value("code").toString())));
    QCOMPARE(other.state.currentEmail(), std::optional(taken));

    QCOMPARE(wait(kari.state.linkEmail(taken)), EmailAuthResult::emailTaken);
    const QString fresh = unique("kari-") + "@example.com";
    const QString kariId = kari.state.userId();
    QCOMPARE(wait(kari.state.linkEmail(fresh)), EmailAuthResult::ok);
    QVERIFY(!lastMailTo(fresh).isEmpty());
    QVERIFY(!kari.state.currentEmail());
    QCOMPARE(kari.state.userId(), kariId);

    // Signing out on one device ends that device's session only: the same account signed in
    // on another device keeps working, refresh included.
    User otherDevice;
    QThread::msleep(1100); // the backend's interval between two codes to one address
    wait(otherDevice.state.requestEmailOtp(taken));
    QVERIFY(wait(otherDevice.state.verifyEmailOtp(taken, lastMailTo(taken).value("code").toString())));
    QCOMPARE(otherDevice.state.userId(), other.state.userId());
    wait(otherDevice.state.signOut());
    QVERIFY(otherDevice.state.userId() != other.state.userId());
    wait(other.device.client->auth().refreshSession());
    QCOMPARE(other.state.currentEmail(), std::optional(taken));
    const QString groupId = wait(other.state.createGroup("Fortsatt inne", "Other", {})).id;
    wait(other.state.refresh());
    QCOMPARE(other.state.groupById(groupId).name, "Fortsatt inne");

    // Signing out ends in a new anonymous identity with nothing in it.
    wait(kari.state.createGroup("Gammel", "Kari", {}));
    wait(kari.state.signOut());
    QVERIFY(kari.state.loaded() && !kari.state.hasLoadError());
    QVERIFY(kari.state.userId() != kariId);
    QVERIFY(kari.state.data().groups.isEmpty());
    QVERIFY(!kari.state.currentEmail() && !kari.state.displayName());
}

void StoreBackendTest::photoAnswersReplaceTheirFilesAndTheIcon()
{
    User owner;
    User ola;
    const Group group = wait(owner.state.createGroup("Hytta", "Kari", {{.name = "Ola", .email = std::nullopt}}));
    const QString olaSlot = group.members[1].id;
    QVERIFY(wait(ola.state.claimInvite(wait(owner.state.inviteCodeFor(group.id)), olaSlot)));
    const PhotoRequest request = wait(owner.state.createRequest(group.id, std::nullopt, "Alt"));
    wait(ola.state.refresh());
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // The first answer with files: every original and thumbnail is stored, and its first
    // thumbnail becomes the group's icon.
    // Files done, each count once (bytes are reported in between).
    QList<std::pair<int, int>> progress;
    wait(ola.state.submitPhotos(ola.state.requestById(request.id), jpegs(dir, "five-", 5),
                                [&progress](const TransferProgress& now) {
                                    if (now.filesDone > (progress.isEmpty() ? 0 : progress.last().first)) {
                                        progress.append({now.filesDone, now.filesTotal});
                                    }
                                }));
    QCOMPARE(progress.size(), 5);
    QCOMPARE(progress.last(), (std::pair<int, int>(5, 5)));
    wait(owner.state.refresh());
    const auto first = owner.state.responseFor(request.id, olaSlot);
    QVERIFY(first);
    QCOMPARE(first->type, ResponseType::photos);
    QCOMPARE(first->storagePaths.size(), 5);
    QCOMPARE(nonEmpty(first->thumbPaths).size(), 5);
    QCOMPARE(first->assetIds, (QStringList{"five-0", "five-1", "five-2", "five-3", "five-4"}));
    const QStringList firstObjects = first->storagePaths + first->thumbPaths;
    for (const auto& path : firstObjects) {
        QVERIFY2(path.startsWith(group.id + '/' + request.id + '/' + olaSlot + '/'), qPrintable(path));
        QVERIFY2(objectExists(path), qPrintable(path));
    }
    QCOMPARE(ola.state.groupById(group.id).iconPath, std::optional(first->thumbPaths[0]));
    QCOMPARE(owner.state.groupById(group.id).iconPath, std::optional(first->thumbPaths[0]));

    // Replaced by an answer of two: the new row holds the two, the five and their thumbnails
    // are gone from storage, and the icon that pointed at one of them is cleared.
    QHash<QString, QByteArray> bytes;
    wait(ola.state.submitPhotos(ola.state.requestById(request.id), jpegs(dir, "two-", 2, &bytes), {}));
    wait(owner.state.refresh());
    const auto second = owner.state.responseFor(request.id, olaSlot);
    QVERIFY(second);
    QCOMPARE(second->assetIds, (QStringList{"two-0", "two-1"}));
    QCOMPARE(second->storagePaths.size(), 2);
    for (const auto& path : firstObjects) {
        QVERIFY2(!objectExists(path), qPrintable(path));
    }
    const QStringList secondObjects = second->storagePaths + nonEmpty(second->thumbPaths);
    QCOMPARE(secondObjects.size(), 4);
    for (const auto& path : secondObjects) {
        QVERIFY2(objectExists(path), qPrintable(path));
    }
    QVERIFY(!owner.state.groupById(group.id).iconPath);
    QVERIFY(!ola.state.groupById(group.id).iconPath);

    // Signed addresses serve the uploaded bytes to anyone holding them; deleted files get none.
    const auto urls = wait(owner.repository.signedPhotoUrls(second->storagePaths + first->storagePaths));
    QCOMPARE(QSet<QString>(urls.keyBegin(), urls.keyEnd()),
             QSet<QString>(second->storagePaths.begin(), second->storagePaths.end()));
    for (int i = 0; i < 2; ++i) {
        const QUrl url(urls.value(second->storagePaths[i]));
        QVERIFY(url.isValid() && !url.isRelative());
        const auto [status, body] = wait(backendGet(url, false));
        QCOMPARE(status, 200);
        QCOMPARE(body, bytes.value(second->assetIds[i]));
    }
    QVERIFY(wait(owner.repository.signedPhotoUrls({})).isEmpty());

    // "Nothing to share" after files: the row says so and the files go.
    wait(ola.state.submitNoPhotos(ola.state.requestById(request.id)));
    wait(owner.state.refresh());
    QCOMPARE(owner.state.statusFor(request.id, olaSlot), ResponseType::noPhotos);
    for (const auto& path : secondObjects) {
        QVERIFY2(!objectExists(path), qPrintable(path));
    }
}

void StoreBackendTest::deletedRequestTakesItsAnswersFilesAlong()
{
    User owner;
    User ola;
    const Group group =
        wait(owner.state.createGroup("Hytta", "Kari", {{.name = "Ola", .email = std::nullopt}}));
    QVERIFY(wait(ola.state.claimInvite(wait(owner.state.inviteCodeFor(group.id)), group.members[1].id)));
    const PhotoRequest request = wait(owner.state.createRequest(group.id, std::nullopt, "Alt"));
    wait(ola.state.refresh());
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    wait(ola.state.submitPhotos(ola.state.requestById(request.id), jpegs(dir, "ola-", 2), {}));
    wait(owner.state.refresh());
    const auto answer = owner.state.responseFor(request.id, group.members[1].id);
    QVERIFY(answer);
    const QStringList files = answer->storagePaths + nonEmpty(answer->thumbPaths);
    QCOMPARE(files.size(), 4);
    QCOMPARE(owner.state.groupById(group.id).iconPath, std::optional(answer->thumbPaths[0]));

    // The creator deletes the request: the other member's files go with it, and the icon.
    wait(owner.state.deleteRequest(owner.state.requestById(request.id)));
    for (const auto& path : files) {
        QVERIFY2(!objectExists(path), qPrintable(path));
    }
    wait(ola.state.refresh());
    QVERIFY(!ola.state.groupById(group.id).iconPath);
}

void StoreBackendTest::invitationMailClaimsTheSlot()
{
    User owner;
    const QString email = unique("per-") + "@example.com";
    const Group group = wait(owner.state.createGroup(
        "Tur", "Kari", {{.name = "Per", .email = email}, {.name = "Liv", .email = std::nullopt}}));
    const QString perSlot = group.members[1].id;

    QCOMPARE(wait(owner.state.sendInvite(perSlot)), InviteSendResult::sent);
    const QJsonObject mail = mailboxMailTo(email);
    QVERIFY(!mail.isEmpty());
    const QUrl link(mail.value("link").toString());
    QVERIFY2(link.path().contains("/invitasjon/"), qPrintable(link.toString()));
    const QString token = link.path().section('/', -1);
    QVERIFY(!token.isEmpty());
    QVERIFY(QUrlQuery(link).hasQueryItem("otp"));

    // Once a minute per slot; a slot without an address has nobody to mail.
    QCOMPARE(wait(owner.state.sendInvite(perSlot)), InviteSendResult::rateLimited);
    QCOMPARE(wait(owner.state.sendInvite(group.members[2].id)), InviteSendResult::noEmail);
    User outsider;
    QCOMPARE(wait(outsider.state.sendInvite(group.members[2].id, unique("x-") + "@example.com")),
             InviteSendResult::notAuthorized);

    User per;
    const ClaimResult claimed = wait(per.state.claimInviteToken(token));
    QCOMPARE(claimed.outcome, ClaimTokenOutcome::claimed);
    QCOMPARE(claimed.groupId, std::optional(group.id));
    QCOMPARE(per.slotIn(group.id), perSlot);
    QCOMPARE(ids(per.state.memberGroups()), QStringList{group.id});
}

void StoreBackendTest::reminderResultsThroughTheFunction()
{
    User owner;
    User ola;
    User liv;
    const QString livEmail = unique("liv-") + "@example.com";
    wait(liv.state.requestEmailOtp(livEmail));
    QVERIFY(wait(liv.state.verifyEmailOtp(livEmail, mailboxMailTo(livEmail).value("code").toString())));
    const Group group = wait(owner.state.createGroup(
        "Fest", "Kari", {{.name = "Ola", .email = std::nullopt}, {.name = "Liv", .email = std::nullopt}}));
    const QString code = wait(owner.state.inviteCodeFor(group.id));
    QVERIFY(wait(ola.state.claimInvite(code, group.members[1].id)));
    QVERIFY(wait(liv.state.claimInvite(code, group.members[2].id)));

    // Everyone asked, Liv has a confirmed address: mailed to her, and then once a day only.
    const PhotoRequest all = wait(owner.state.createRequest(group.id, std::nullopt, "Alle"));
    const int livMails = mailCountTo(livEmail);
    QCOMPARE(wait(owner.state.remindMissing(all)), ReminderResult::sent);
    QCOMPARE(mailCountTo(livEmail), livMails + 1);
    QCOMPARE(wait(owner.state.remindMissing(all)), ReminderResult::rateLimited);

    // Only Ola asked: she can be reached neither by device nor by e-mail; once she has
    // answered nobody is missing. Someone who did not ask may not remind.
    const PhotoRequest olaOnly = wait(owner.state.createRequest(group.id, QStringList{group.members[1].id}, "Ola"));
    QCOMPARE(wait(owner.state.remindMissing(olaOnly)), ReminderResult::noDevices);
    wait(ola.state.refresh());
    QCOMPARE(wait(ola.state.remindMissing(ola.state.requestById(olaOnly.id))), ReminderResult::notAuthorized);
    wait(ola.state.submitNoPhotos(ola.state.requestById(olaOnly.id)));
    QCOMPARE(wait(owner.state.remindMissing(olaOnly)), ReminderResult::noneMissing);
}

void StoreBackendTest::deletingTheAccountLeavesNothing()
{
    User owner;
    User kari;
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // Kari has her own group with an answer of files, and a slot and files in someone else's.
    const Group own = wait(kari.state.createGroup("Min", "Kari", {}));
    const PhotoRequest ownRequest = wait(kari.state.createRequest(own.id, std::nullopt, "Egen"));
    wait(kari.state.submitPhotos(ownRequest, jpegs(dir, "own-", 1), {}));
    const Group other = wait(owner.state.createGroup("Deres", "Ola", {{.name = "Kari", .email = std::nullopt}}));
    const QString kariSlot = other.members[1].id;
    QVERIFY(wait(kari.state.claimInvite(wait(owner.state.inviteCodeFor(other.id)), kariSlot)));
    const PhotoRequest otherRequest = wait(owner.state.createRequest(other.id, std::nullopt, "Deres"));
    wait(kari.state.refresh());
    wait(kari.state.submitPhotos(kari.state.requestById(otherRequest.id), jpegs(dir, "other-", 1), {}));
    const auto ownAnswer = kari.state.responseFor(ownRequest.id, kari.slotIn(own.id));
    const auto otherAnswer = kari.state.responseFor(otherRequest.id, kariSlot);
    QVERIFY(ownAnswer && otherAnswer);
    const QStringList kariObjects =
        ownAnswer->storagePaths + ownAnswer->thumbPaths + otherAnswer->storagePaths + otherAnswer->thumbPaths;
    for (const auto& path : kariObjects) {
        QVERIFY2(objectExists(path), qPrintable(path));
    }

    const QString kariId = kari.state.userId();
    QVERIFY(wait(kari.state.deleteAccount()));
    QVERIFY(kari.state.loaded() && !kari.state.hasLoadError());
    QVERIFY(!kari.state.userId().isEmpty() && kari.state.userId() != kariId);
    QVERIFY(kari.state.data().groups.isEmpty());
    QVERIFY(!kari.state.currentEmail());

    // Her group is gone, her slot elsewhere is free again without her answer, her files are gone.
    Device service(nullptr, true);
    auto groups = service.client->from("groups");
    groups.select("id").eq("id", own.id);
    QCOMPARE(wait(groups.execute()).toArray().size(), 0);
    auto requests = service.client->from("requests");
    requests.select("id").eq("group_id", own.id);
    QCOMPARE(wait(requests.execute()).toArray().size(), 0);
    wait(owner.state.refresh());
    QVERIFY(!owner.state.groupById(other.id).members[1].claimedByUserId);
    QVERIFY(!owner.state.responseFor(otherRequest.id, kariSlot));
    for (const auto& path : kariObjects) {
        QVERIFY2(!objectExists(path), qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(StoreBackendTest)
#include "store_backend_test.moc"
