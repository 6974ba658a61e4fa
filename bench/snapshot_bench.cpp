// The snapshot of a busy account. Signs in anonymously to PICTALLY_BENCH_URL (publishable key
// PICTALLY_BENCH_KEY), writes a generated account for that user straight into the database
// PICTALLY_BENCH_DATABASE with bench/generate_account.sql (by default 100 groups, 2,000
// requests and 20,000 photos), then prints medians and 99th percentiles of
//   - the three largest snapshot reads, GET /rest/v1/{photo_meta,responses,requests}, through
//     pictally-backend (goal: under 100 ms each);
//   - AppState::load: sign-in, the five reads, signing the group icons and the metadata, as
//     the app starts (goal: at most 300 ms and at most 2 × psql);
//   - psql running the same five SELECTs as the same user's role, with its start;
//   - the process's resident memory with the account loaded and one group open, against the
//     same process with the account still empty plus the size of the kept snapshot (goal:
//     at most 1.5 × the empty process plus the snapshot);
//   - opening a group of 2,000 photos to its first row of thumbnails with a cold thumbnail
//     cache (goal: at most 300 ms). A second generated account of one group of 2,000 photos
//     is written for it, with real thumbnail files for the first screenful put straight into
//     the server's object folder PICTALLY_BENCH_OBJECTS.
// bench/run starts a throwaway backend and sets the three variables.

#include "../tests/support/task_wait.h"
#include "data/supabase/supabase_repository.h"
#include "main/providers.h"
#include "state/app_state.h"
#include "state/kept_snapshot.h"
#include "ui/group/photos_tab_controller.h"
#include "ui/shared/thumbnail_cache.h"

#include "backend/backend_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

int setting(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        const auto rank = static_cast<std::size_t>(std::ceil(q * double(ms.size())));
        return ms[std::clamp<std::size_t>(rank, 1, ms.size()) - 1];
    };
    return {at(0.5), at(0.99)};
}

void print(const char* what, const Figures& f)
{
    std::printf("  %-44s median %8.1f ms   p99 %8.1f ms\n", what, f.median, f.p99);
}

// Runs psql on `script` against the benchmark's database, its output thrown away.
void psql(const QString& database, const QStringList& arguments, const QByteArray& script = {})
{
    QProcess process;
    process.start(QStringLiteral("psql"), QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                                      QStringLiteral("-t"), QStringLiteral("-v"),
                                                      QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-o"),
                                                      QStringLiteral("/dev/null")} +
                                              arguments + QStringList{database});
    process.write(script);
    process.closeWriteChannel();
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qFatal("psql failed: %s", process.readAllStandardError().constData());
    }
}

// One GET through pictally-backend as the user, until its last byte; fails on any error.
QCoro::Task<qint64> timedGet(QNetworkAccessManager& network, QNetworkRequest request)
{
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError || body.size() < 2) {
        qFatal("GET %s failed: %s", qPrintable(request.url().path()), qPrintable(reply->errorString()));
    }
    co_return clock.nsecsElapsed();
}

// The process's resident set now, in MiB (Linux; 0 elsewhere).
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    return 0;
}

// psql's unaligned output of one statement.
QString psqlValue(const QString& database, const QString& statement)
{
    QProcess process;
    process.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                           QStringLiteral("-t"), QStringLiteral("-c"), statement, database});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qFatal("psql failed: %s", process.readAllStandardError().constData());
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString base = qEnvironmentVariable("PICTALLY_BENCH_URL");
    const QString key = qEnvironmentVariable("PICTALLY_BENCH_KEY");
    const QString database = qEnvironmentVariable("PICTALLY_BENCH_DATABASE");
    if (base.isEmpty() || key.isEmpty() || database.isEmpty()) {
        std::fprintf(stderr, "PICTALLY_BENCH_URL, PICTALLY_BENCH_KEY and PICTALLY_BENCH_DATABASE name the backend"
                             " (bench/run sets them)\n");
        return 2;
    }
    const int groups = setting("PICTALLY_BENCH_GROUPS", 100);
    const int requests = setting("PICTALLY_BENCH_REQUESTS", 2000);
    const int photos = setting("PICTALLY_BENCH_PHOTOS", 20000);
    const int rounds = setting("PICTALLY_BENCH_ROUNDS", 15);

    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    backend::MemorySessionStore store;
    backend::ClientOptions options;
    options.projectUrl = QUrl(base);
    options.publishableKey = key;
    options.autoRefresh = false;
    backend::Client client(options, &network, &store);
    SupabaseRepository repository(client);
    AppState state(repository);
    provide(&state);
    testsupport::wait(client.start());
    testsupport::wait(state.load());
    const QString userId = state.userId();
    // The same process with the account still empty, and one screen built on it.
    const double emptyMiB = residentMiB();

    QElapsedTimer clock;
    clock.start();
    psql(database, {QStringLiteral("-v"), QStringLiteral("owner=") + userId, QStringLiteral("-v"),
                    QStringLiteral("groups=%1").arg(groups), QStringLiteral("-v"),
                    QStringLiteral("requests=%1").arg(requests), QStringLiteral("-v"),
                    QStringLiteral("photos=%1").arg(photos), QStringLiteral("-f"),
                    QStringLiteral(PICTALLY_SOURCE_DIR "/bench/generate_account.sql")});
    std::printf("generated %d groups, %d requests, %d photos in %.1f s; %d rounds, backend %s\n", groups, requests,
                photos, double(clock.elapsed()) / 1000, rounds, qPrintable(base));

    // The three largest reads, as the app's client sends them.
    const QString token = testsupport::wait(client.auth().accessToken()).value_or(QString());
    std::printf("\nreads through pictally-backend (goal: under 100 ms each)\n");
    // photo_meta with the columns the app asks for; the other two whole, as the app reads them.
    for (const char* table : {"photo_meta?select=storage_path,taken_at,lat,lng,place", "responses", "requests"}) {
        QNetworkRequest request(QUrl(base + QStringLiteral("/rest/v1/") + QLatin1String(table)));
        request.setRawHeader("apikey", key.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("Accept", "application/json");
        testsupport::wait(timedGet(network, request), 120000); // warm the connection and the caches
        std::vector<double> ms;
        for (int round = 0; round < rounds; ++round) {
            ms.push_back(double(testsupport::wait(timedGet(network, request), 120000)) / 1e6);
        }
        print(qPrintable(QStringLiteral("GET /rest/v1/") + QLatin1String(table).left(QLatin1String(table).indexOf('?'))),
              figuresOf(ms));
    }

    // The whole snapshot, and its peer.
    std::vector<double> loads;
    double loadedMiB = 0;
    for (int round = 0; round <= rounds; ++round) {
        clock.restart();
        testsupport::wait(state.load(), 300000);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!state.loaded() || state.hasLoadError() || state.data().responses.size() != 2 * requests) {
            qFatal("the snapshot did not load whole (%lld answers)", qlonglong(state.data().responses.size()));
        }
        if (round == 0) {
            // Memory after the first load of the account, with one group's photos tab open.
            PhotosTabController tab;
            tab.setGroupId(state.data().groups.constFirst().id);
            loadedMiB = residentMiB();
        }
        if (round > 0) { // the first warms up
            loads.push_back(ms);
        }
    }
    // Where the time of a load goes: its steps one by one, as the store runs them.
    std::vector<double> reads;
    std::vector<double> icons;
    std::vector<double> metadata;
    std::vector<double> screenfuls;
    for (int round = 0; round < rounds; ++round) {
        clock.restart();
        const AppData data = testsupport::wait(repository.loadAll(), 120000);
        reads.push_back(double(clock.nsecsElapsed()) / 1e6);
        QStringList iconPaths;
        for (const auto& group : data.groups) {
            if (group.iconPath) {
                iconPaths.append(*group.iconPath);
            }
        }
        clock.restart();
        testsupport::wait(repository.signedPhotoUrls(iconPaths), 120000);
        icons.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        testsupport::wait(repository.loadPhotoMeta(), 120000);
        metadata.push_back(double(clock.nsecsElapsed()) / 1e6);
        // What a grid asks for when it opens: a screenful and one ahead, about 100 names.
        QStringList screenful;
        for (const auto& response : data.responses.mid(round * 50, 50)) {
            screenful += response.thumbPaths;
        }
        clock.restart();
        testsupport::wait(repository.signedPhotoUrls(screenful.mid(0, 100)), 120000);
        screenfuls.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const QString claims =
        QJsonDocument(QJsonObject{{QStringLiteral("sub"), userId}, {QStringLiteral("role"), QStringLiteral("authenticated")}})
            .toJson(QJsonDocument::Compact);
    const QByteArray five = QStringLiteral("begin;\n"
                                           "set local role authenticated;\n"
                                           "do $$ begin perform set_config('request.jwt.claims', '%1', true); end $$;\n"
                                           "select * from public.groups;\n"
                                           "select * from public.members;\n"
                                           "select * from public.requests;\n"
                                           "select * from public.responses;\n"
                                           "select id, member_id, status, sent_at from public.group_invitations"
                                           " where status <> 'revoked' order by sent_at desc nulls last;\n"
                                           "rollback;\n")
                                .arg(claims)
                                .toUtf8();
    std::vector<double> peers;
    std::vector<double> starts;
    for (int round = 0; round <= rounds; ++round) {
        clock.restart();
        psql(database, {}, five);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        psql(database, {QStringLiteral("-c"), QStringLiteral("select 1")});
        const double start = double(clock.nsecsElapsed()) / 1e6;
        if (round > 0) {
            peers.push_back(ms);
            starts.push_back(start);
        }
    }
    const Figures load = figuresOf(loads);
    const Figures peer = figuresOf(peers);
    std::printf("\nsnapshot of %d photos (goal: median at most 300 ms and 2 x psql)\n", photos);
    print("AppState::load", load);
    print("  of which the five reads (loadAll)", figuresOf(reads));
    print("  of which signing the group icons", figuresOf(icons));
    print("  of which the photo metadata", figuresOf(metadata));
    print("signing a grid's first 100 thumbnails", figuresOf(screenfuls));
    print("psql, the same five SELECTs as the user", peer);
    print("psql start alone (select 1)", figuresOf(starts));
    std::printf("  ratio AppState::load / psql (medians)       %.2f\n", load.median / peer.median);

    // Memory: the account loaded and one group's photos tab open (measured after the first
    // load above), against the empty account.
    const double keptMiB =
        double(keptsnapshot::encode(KeptSnapshot{userId, state.data(), state.photoMeta()}).size()) / (1024 * 1024);
    const double limit = 1.5 * emptyMiB + keptMiB;
    std::printf("\nresident memory, account loaded and one group open: %.1f MiB; empty account %.1f MiB;"
                " kept snapshot %.1f MiB\n  ratio to 1.5 x empty + snapshot (%.1f MiB): %.2f (goal: at most 1)\n",
                loadedMiB, emptyMiB, keptMiB, limit, loadedMiB / limit);

    // Opening a group of 2,000 photos to its first row of thumbnails, cold thumbnail cache.
    const QString objects = qEnvironmentVariable("PICTALLY_BENCH_OBJECTS");
    if (objects.isEmpty()) {
        std::printf("\nPICTALLY_BENCH_OBJECTS unset: opening a group of 2,000 photos not measured\n");
        return 0;
    }
    psql(database, {QStringLiteral("-v"), QStringLiteral("owner=") + userId, QStringLiteral("-v"),
                    QStringLiteral("groups=1"), QStringLiteral("-v"), QStringLiteral("requests=20"),
                    QStringLiteral("-v"), QStringLiteral("photos=2000"), QStringLiteral("-v"),
                    QStringLiteral("strangers=1"), QStringLiteral("-f"),
                    QStringLiteral(PICTALLY_SOURCE_DIR "/bench/generate_account.sql")});
    testsupport::wait(state.refresh(), 300000);
    QString bigGroup;
    for (const auto& group : state.data().groups) {
        if (state.photoCountForGroup(group.id) == 2000) {
            bigGroup = group.id;
        }
    }
    if (bigGroup.isEmpty()) {
        qFatal("no group of 2,000 photos");
    }
    // Real thumbnails behind the first screenful of tiles (the grid asks for a screen and
    // one ahead: 7 columns of about 14 rows at 900 × 700).
    constexpr int screenTiles = 98;
    constexpr int firstRow = 7;
    QStringList tilePaths;
    {
        PhotosTabController tab;
        tab.setGroupId(bigGroup);
        for (const auto& tile : tab.model()->tiles().mid(0, screenTiles)) {
            tilePaths.append(ThumbnailCache::pathOfId(tile.thumbSource.mid(QStringLiteral("image://thumbs/").size())));
        }
    }
    QImage picture(600, 450, QImage::Format_RGB32);
    picture.fill(QColor(70, 120, 160));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 85);
    }
    for (const auto& path : tilePaths) {
        const QString id = psqlValue(database, QStringLiteral("select id from storage.objects where name = '%1'").arg(path));
        QFile file(QDir(objects).filePath(id));
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
            qFatal("cannot write %s", qPrintable(file.fileName()));
        }
        psql(database, {QStringLiteral("-c"),
                        QStringLiteral("update storage.objects set metadata = metadata || jsonb_build_object("
                                       "'size', %1, 'contentLength', %1) where id = '%2'")
                            .arg(jpeg.size())
                            .arg(id)});
    }
    std::vector<double> firstRows;
    std::vector<double> screens;
    for (int round = 0; round < std::min(rounds, 7); ++round) {
        QTemporaryDir cacheFolder;
        // Addresses signed in an earlier round are forgotten: a cold start signs them anew.
        AppState fresh(repository);
        testsupport::wait(fresh.load(), 120000);
        ThumbnailCache coldCache(fresh, cacheFolder.path());
        provide(&fresh);
        clock.restart();
        PhotosTabController tab;
        tab.setGroupId(bigGroup);
        int done = 0;
        int firstRowDone = 0;
        double firstRowMs = 0;
        for (int i = 0; i < std::min<int>(screenTiles, int(tab.model()->tiles().size())); ++i) {
            const QString path = ThumbnailCache::pathOfId(
                tab.model()->tiles().at(i).thumbSource.mid(QStringLiteral("image://thumbs/").size()));
            coldCache.request(path, [&, i](const QImage& image) {
                if (image.isNull()) {
                    qFatal("no tile for %s", qPrintable(path));
                }
                ++done;
                if (i < firstRow && ++firstRowDone == firstRow) {
                    firstRowMs = double(clock.nsecsElapsed()) / 1e6;
                }
            });
        }
        while (done < screenTiles) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        firstRows.push_back(firstRowMs);
        screens.push_back(double(clock.nsecsElapsed()) / 1e6);
        provide(&state);
    }
    std::printf("\nopening a group of 2,000 photos, cold thumbnail cache (goal: first row at most 300 ms)\n");
    print("first row of thumbnails (7 tiles)", figuresOf(firstRows));
    print("a screenful and one ahead (98 tiles)", figuresOf(screens));
    return 0;
}
