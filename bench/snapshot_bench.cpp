// The snapshot of a busy account. Signs in anonymously to PICTALLY_BENCH_URL (publishable key
// PICTALLY_BENCH_KEY), writes a generated account for that user straight into the database
// PICTALLY_BENCH_DATABASE with bench/generate_account.sql (by default 100 groups, 2,000
// requests and 20,000 photos), then prints medians and 99th percentiles of
//   - the three largest snapshot reads, GET /rest/v1/{photo_meta,responses,requests}, through
//     pictally-backend (goal: under 100 ms each);
//   - AppState::load: sign-in, the five reads, signing every photo and thumbnail address and
//     the metadata, as the app starts (goal: at most 300 ms and at most 2 × psql);
//   - psql running the same five SELECTs as the same user's role, with its start.
// bench/run starts a throwaway backend and sets the three variables.

#include "../tests/support/task_wait.h"
#include "data/supabase/supabase_repository.h"
#include "state/app_state.h"

#include "backend/backend_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>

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
    testsupport::wait(client.start());
    testsupport::wait(state.load());
    const QString userId = state.userId();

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
    for (int round = 0; round <= rounds; ++round) {
        clock.restart();
        testsupport::wait(state.load(), 300000);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!state.loaded() || state.hasLoadError() || state.photoUrls().size() != 2 * (photos / requests) * requests) {
            qFatal("the snapshot did not load whole (%lld addresses)", qlonglong(state.photoUrls().size()));
        }
        if (round > 0) { // the first warms up
            loads.push_back(ms);
        }
    }
    // Where the time of a load goes: its steps one by one, as the store runs them.
    std::vector<double> reads;
    std::vector<double> signing;
    std::vector<double> metadata;
    for (int round = 0; round < rounds; ++round) {
        clock.restart();
        const AppData data = testsupport::wait(repository.loadAll(), 120000);
        reads.push_back(double(clock.nsecsElapsed()) / 1e6);
        QStringList paths;
        for (const auto& response : data.responses) {
            paths += response.storagePaths;
            paths += response.thumbPaths;
        }
        clock.restart();
        testsupport::wait(repository.signedPhotoUrls(paths), 120000);
        signing.push_back(double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        testsupport::wait(repository.loadPhotoMeta(), 120000);
        metadata.push_back(double(clock.nsecsElapsed()) / 1e6);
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
    std::printf("\nsnapshot of %d photos, %lld signed addresses (goal: median at most 300 ms and 2 x psql)\n", photos,
                qlonglong(state.photoUrls().size()));
    print("AppState::load", load);
    print("  of which the five reads (loadAll)", figuresOf(reads));
    print("  of which signing every address", figuresOf(signing));
    print("  of which the photo metadata", figuresOf(metadata));
    print("psql, the same five SELECTs as the user", peer);
    print("psql start alone (select 1)", figuresOf(starts));
    std::printf("  ratio AppState::load / psql (medians)       %.2f\n", load.median / peer.median);
    return 0;
}
