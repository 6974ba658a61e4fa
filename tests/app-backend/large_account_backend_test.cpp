#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "services/downloads/download_support.h"
#include "state/app_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using apptest::Device;
using testsupport::wait;

// A busy account end to end: an account of thousands of photos, written straight into the
// database by bench/generate_account.sql, loads through the store, and every photo gets an
// address as the screens ask for it; and the statements of a snapshot, explained under the user's role, never
// run an access rule's helper once per row.
class LargeAccountBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyPhotoOfTheAccountGetsAnAddressAsScreensAskForIt();
    void snapshotStatementsRunTheAccessRulesOncePerStatement();

private:
    Device m_device;
    SupabaseRepository m_repository{*m_device.client};
    AppState m_state{m_repository};
};

namespace {

// Large enough that signing crosses the old single-request limit (about 8,000 paths) and
// ends with a part page; the stranger's groups must stay out of sight.
constexpr int groupCount = 24;
constexpr int requestCount = 480;
constexpr int photoCount = 4800;
constexpr int strangerGroupCount = 3;

// Runs psql against the fixture's database; gives its output, or fails with its errors.
QString psql(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("psql"),
                  QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                              QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")} +
                      arguments + QStringList{qEnvironmentVariable("PICTALLY_TEST_DATABASE")});
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("psql failed: " + process.readAllStandardError().toStdString());
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The plan of `statement` as `userId` gets it through the API: role authenticated, the
// token's claims set for the transaction.
QJsonObject planAs(const QString& userId, const QString& statement) {
    const QString claims =
        QJsonDocument(QJsonObject{{"sub", userId}, {"role", "authenticated"}}).toJson(QJsonDocument::Compact);
    const QString script =
        QStringLiteral("begin;\n"
                       "set local role authenticated;\n"
                       "do $$ begin perform set_config('request.jwt.claims', '%1', true); end $$;\n"
                       "explain (format json) %2;\n"
                       "rollback;\n")
            .arg(claims, statement);
    const auto plan = QJsonDocument::fromJson(psql({}, script.toUtf8()).toUtf8());
    if (!plan.isArray() || !plan.array().at(0).toObject().value("Plan").isObject()) {
        throw std::runtime_error("no plan for: " + statement.toStdString());
    }
    return plan.array().at(0).toObject().value("Plan").toObject();
}

// Conditions of plan nodes that scan a table and run a helper of the access rules, read the
// caller's settings, or run a correlated sub-query, for each row. Init plans and hashed
// sub-plans run once per statement and are skipped.
QStringList perRowPolicyWork(const QJsonObject& node) {
    static const QRegularExpression perRow(
        QStringLiteral(R"((\b(private|auth)\.\w+\s*\(|current_setting\(|(?<!hashed )SubPlan \d))"));
    QStringList found;
    if (node.contains("Relation Name")) {
        for (const char* key : {"Filter", "Index Cond", "Recheck Cond", "Join Filter"}) {
            const QString condition = node.value(QLatin1String(key)).toString();
            if (perRow.match(condition).hasMatch()) {
                found.append(node.value("Relation Name").toString() + " " + key + ": " + condition);
            }
        }
    }
    for (const auto& child : node.value("Plans").toArray()) {
        const auto relationship = child.toObject().value("Parent Relationship").toString();
        if (relationship != "InitPlan" && relationship != "SubPlan") {
            found += perRowPolicyWork(child.toObject());
        }
    }
    return found;
}

} // namespace

void LargeAccountBackendTest::initTestCase() {
    QVERIFY2(!qEnvironmentVariable("PICTALLY_TEST_DATABASE").isEmpty(),
             "run through tests/backend/with-backend.sh");
    wait(m_device.client->start());
    wait(m_state.load());
    QVERIFY(m_state.loaded());
    psql({QStringLiteral("-v"), QStringLiteral("owner=") + m_state.userId(), QStringLiteral("-v"),
          QStringLiteral("groups=%1").arg(groupCount), QStringLiteral("-v"),
          QStringLiteral("requests=%1").arg(requestCount), QStringLiteral("-v"),
          QStringLiteral("photos=%1").arg(photoCount), QStringLiteral("-v"),
          QStringLiteral("strangers=%1").arg(strangerGroupCount), QStringLiteral("-f"),
          QStringLiteral(PICTALLY_SOURCE_DIR "/bench/generate_account.sql")});
}

void LargeAccountBackendTest::everyPhotoOfTheAccountGetsAnAddressAsScreensAskForIt() {
    wait(m_state.load(), 120000);
    QVERIFY(m_state.loaded());
    QVERIFY(!m_state.hasLoadError());
    QCOMPARE(m_state.data().groups.size(), groupCount);
    QCOMPARE(m_state.ownedGroups().size(), groupCount / 2);
    QCOMPARE(m_state.memberGroups().size(), groupCount / 2);
    QCOMPARE(m_state.data().requests.size(), requestCount);
    // The load signs the icons only.
    for (const auto& group : m_state.data().groups) {
        QVERIFY(m_state.photosForGroup(group.id).isEmpty() ||
                m_state.photosForGroup(group.id)[0].url.isEmpty());
    }

    // Each group as a grid asks for its thumbnails (a screenful at a time) and a download
    // for its originals (a page at a time).
    constexpr int screenful = 48;
    for (const auto& group : m_state.data().groups) {
        const auto photos = m_state.photosForGroup(group.id);
        for (qsizetype at = 0; at < photos.size(); at += screenful) {
            QStringList thumbs;
            for (const auto& photo : photos.mid(at, screenful)) {
                thumbs.append(photo.thumbPath);
            }
            QCOMPARE(wait(m_state.signedUrls(thumbs)).size(), thumbs.size());
        }
        for (qsizetype at = 0; at < photos.size(); at += Downloader::addressPageSize) {
            QStringList originals;
            for (const auto& photo : photos.mid(at, Downloader::addressPageSize)) {
                originals.append(photo.storagePath);
            }
            QCOMPARE(wait(m_state.signedUrls(originals)).size(), originals.size());
        }
    }

    int photos = 0;
    QSet<QString> addresses;
    for (const auto& group : m_state.data().groups) {
        for (const auto& photo : m_state.photosForGroup(group.id)) {
            ++photos;
            QVERIFY2(!photo.url.isEmpty(), qPrintable(photo.storagePath));
            // The thumbnail has an address of its own, not the original's stand-in.
            QVERIFY2(!photo.thumbUrl.isEmpty() && photo.thumbUrl != photo.url, qPrintable(photo.storagePath));
            QVERIFY2(photo.meta.has_value(), qPrintable(photo.storagePath));
            addresses.insert(photo.url);
        }
    }
    QCOMPARE(photos, photoCount);
    QCOMPARE(addresses.size(), photoCount);
}

void LargeAccountBackendTest::snapshotStatementsRunTheAccessRulesOncePerStatement() {
    const QString userId = m_state.userId();
    // The check itself: a helper called per row is caught.
    QVERIFY(
        !perRowPolicyWork(planAs(userId, "select * from public.photo_meta where private.is_member(group_id)"))
             .isEmpty());

    const QString page = psql({QStringLiteral("-c"),
                               QStringLiteral("select jsonb_agg(name) from (select name from storage.objects"
                                              " order by name limit 1000) as page")})
                             .trimmed();
    const QStringList statements = {
        "select * from public.groups",
        "select * from public.members",
        "select * from public.requests",
        "select * from public.responses",
        "select id, member_id, status, sent_at from public.group_invitations where status <> 'revoked'"
        " order by sent_at desc nulls last",
        "select storage_path, taken_at, lat, lng, place from public.photo_meta",
        // A page of the signing endpoint.
        "select name from storage.objects where bucket_id = 'photos'"
        " and name = any (array(select jsonb_array_elements_text('" +
            page + "'::jsonb)))",
    };
    for (const auto& statement : statements) {
        const auto found = perRowPolicyWork(planAs(userId, statement));
        QVERIFY2(found.isEmpty(), qPrintable(statement + "\n" + found.join('\n')));
    }
}

QTEST_GUILESS_MAIN(LargeAccountBackendTest)
#include "large_account_backend_test.moc"
