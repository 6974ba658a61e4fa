// The app's transfers under a real network's conditions: a relay of the benchmark's own
// (LinkRelay, on loopback) holds every chunk 25 ms each way and caps each direction, and
// stands in front of both the app and its peer, a sequential curl loop. Rows:
//   1. a group's grid of 1,000 thumbnails filled from a cold cache (ThumbnailCache, as the
//      photos tab asks for its tiles) vs curl, one process per tile, over the same addresses;
//   2. download-all (Downloader::downloadAll) with 1, 2, 4 and 6 items in flight vs the cap
//      and curl;
//   3. an answer's upload (SupabaseRepository::uploadPhotos) with 1, 2, 4 and 6 files in
//      flight vs the cap and curl;
//   4. a large upload cut at 80 % with the link down for a while: the resumable path's bytes
//      on the link vs a plain upload started again by hand;
//   5. the app's peak resident growth in each (Linux: /proc/self/status).
// The backend is PICTALLY_BENCH_URL with the publishable key PICTALLY_BENCH_KEY (bench/run
// starts a throwaway one); fixtures are uploaded to it directly, past the relay.

#include "../tests/support/task_wait.h"
#include "backend/backend_client.h"
#include "data/supabase/supabase_repository.h"
#include "bench_support.h"
#include "link_relay.h"
#include "services/downloads/download_support.h"
#include "state/app_state.h"
#include "ui/shared/thumbnail_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <malloc.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int hour = 3600 * 1000;

using bench::curlSeconds;
using bench::makeFiles;
using bench::measure;
using bench::Measure;
using bench::setting;
using bench::statusKiB;

double mbit(qint64 bytes, double seconds) {
    return double(bytes) * 8 / 1e6 / seconds;
}

// A photo-like JPEG of about `bytes`: a gradient with noise, its quality chosen to come close.
QByteArray tileJpeg(qsizetype bytes) {
    QImage image(600, 450, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random->bounded(48));
            line[x] =
                qRgb((x * 255 / 600 + noise) % 256, (y * 255 / 450 + noise) % 256, (x + y + noise) % 256);
        }
    }
    QByteArray best;
    for (int quality = 95; quality >= 10; quality -= 5) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        if (best.isEmpty() || std::abs(jpeg.size() - bytes) < std::abs(best.size() - bytes)) {
            best = jpeg;
        }
    }
    return best;
}

class FixedFolder : public FileDialogs {
public:
    explicit FixedFolder(QString folder)
        : m_folder(std::move(folder)) {}
    QCoro::Task<std::optional<QString>> saveFile(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::optional(m_folder); }

private:
    QString m_folder;
};

// A client of its own (its own network, so its own cold connections) for one session.
struct Session {
    QNetworkAccessManager network;
    std::unique_ptr<backend::Client> client;
    std::unique_ptr<SupabaseRepository> repository;

    Session(const QString& base, const QString& key, backend::SessionStore& store) {
        network.setProxy(QNetworkProxy::NoProxy);
        backend::ClientOptions options;
        options.projectUrl = QUrl(base);
        options.publishableKey = key;
        options.autoRefresh = false;
        options.storageKey = QStringLiteral("network-bench");
        client = std::make_unique<backend::Client>(options, &network, &store);
        testsupport::wait(client->start());
        repository = std::make_unique<SupabaseRepository>(*client);
    }
};

QString uptime() {
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? QString::fromLatin1(load.readAll().trimmed()) : QString();
}

const char* met(bool yes) {
    return yes ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it comes, also into a file
    // The thumbnail cache makes its own network, as in the app: no proxy for it either.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QString base = qEnvironmentVariable("PICTALLY_BENCH_URL");
    const QString key = qEnvironmentVariable("PICTALLY_BENCH_KEY");
    if (base.isEmpty() || key.isEmpty()) {
        std::fprintf(stderr,
                     "PICTALLY_BENCH_URL and PICTALLY_BENCH_KEY name the backend (bench/run sets them)\n");
        return 2;
    }
    bench::LinkRelay::Settings link;
    link.delay = std::chrono::milliseconds(setting("PICTALLY_BENCH_DELAY_MS", 25));
    link.downMbit = setting("PICTALLY_BENCH_DOWN_MBIT", 50);
    link.upMbit = setting("PICTALLY_BENCH_UP_MBIT", 20);
    const double largeUpMbit = setting("PICTALLY_BENCH_LARGE_UP_MBIT", 100);
    const int tiles = setting("PICTALLY_BENCH_TILES", 1000);
    const int tileBytes = setting("PICTALLY_BENCH_TILE_KB", 60) * 1000;
    const int curlTiles = std::min(tiles, setting("PICTALLY_BENCH_CURL_TILES", 100));
    const int downloads = setting("PICTALLY_BENCH_DOWNLOADS", 40);
    const int uploads = setting("PICTALLY_BENCH_UPLOADS", 10);
    const qint64 fileBytes = qint64(setting("PICTALLY_BENCH_FILE_KIB", 3 * 1024)) * 1024;
    const qint64 largeBytes = qint64(setting("PICTALLY_BENCH_LARGE_MIB", 100)) * 1024 * 1024;
    const auto outage = std::chrono::milliseconds(setting("PICTALLY_BENCH_OUTAGE_MS", 5000));
    const QList<int> inFlight = {1, 2, 4, 6};

    bench::LinkRelay relay(quint16(QUrl(base).port()), link);
    QUrl relayed(base);
    relayed.setPort(relay.port());
    const QString linkBase = relayed.toString();
    std::printf(
        "link: %lld ms each way, %.0f Mbit/s down, %.0f up; backend %s through 127.0.0.1:%u; load %s\n",
        qint64(link.delay.count()), link.downMbit, link.upMbit, qPrintable(base), relay.port(),
        qPrintable(uptime()));

    QTemporaryDir work;
    const auto folder = [&work](const QString& name) {
        QDir(work.path()).mkpath(name);
        return work.filePath(name);
    };

    // The user, a group and a request, straight to the backend, with the fixtures.
    backend::MemorySessionStore store;
    Session direct(base, key, store);
    SupabaseRepository& setup = *direct.repository;
    const QString userId = testsupport::wait(setup.signIn());
    const Group group =
        testsupport::wait(setup.createGroup(QStringLiteral("Nett"), userId, QStringLiteral("Måler"), {}));
    const QString memberId = group.members.first().id;
    const PhotoRequest request =
        testsupport::wait(setup.createRequest(memberId, group.id, false, std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt, QStringLiteral("Nett")));
    const QString token = testsupport::wait(direct.client->auth().accessToken()).value_or(QString());
    const QString answerFolder = group.id + u'/' + request.id + u'/' + memberId;

    QElapsedTimer clock;
    clock.start();
    const QByteArray jpeg = tileJpeg(tileBytes);
    const QString tileFile = folder(QStringLiteral("fixtures")) + QStringLiteral("/tile.jpg");
    {
        QFile file(tileFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
            qFatal("cannot write %s", qPrintable(tileFile));
        }
    }
    QList<SelectedPhoto> tilePhotos;
    for (int i = 0; i < tiles; ++i) {
        tilePhotos.append(
            SelectedPhoto::fromFile(QStringLiteral("tile-%1.jpg").arg(i), tileFile, std::nullopt));
    }
    const QStringList tilePaths =
        testsupport::wait(setup.uploadPhotos(group.id, request.id, memberId, tilePhotos, {}), hour)
            .storagePaths;
    const QStringList files = makeFiles(folder(QStringLiteral("fixtures")), QStringLiteral("photo"),
                                        std::max(downloads, uploads), fileBytes);
    QList<SelectedPhoto> downloadPhotos;
    for (int i = 0; i < downloads; ++i) {
        downloadPhotos.append(
            SelectedPhoto::fromFile(QStringLiteral("photo-%1.jpg").arg(i), files[i], std::nullopt));
    }
    const QStringList downloadPaths =
        testsupport::wait(setup.uploadPhotos(group.id, request.id, memberId, downloadPhotos, {}), hour)
            .storagePaths;
    const QString largeFile =
        makeFiles(folder(QStringLiteral("fixtures")), QStringLiteral("video"), 1, largeBytes).first();
    std::printf("fixtures: %d tiles of %lld bytes, %d files of %.1f MiB, one of %lld MiB, stored in %.1f s\n",
                tiles, qint64(jpeg.size()), downloads, double(fileBytes) / (1 << 20), largeBytes >> 20,
                double(clock.elapsed()) / 1000);

    // curl reads the headers from a private file, so the token stays off its command line;
    // "Expect:" keeps it from waiting for a 100 Continue before each body.
    const QString headers = work.filePath(QStringLiteral("curl-headers"));
    {
        QFile file(headers);
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            qFatal("cannot write %s", qPrintable(headers));
        }
        file.write(
            ("apikey: " + key + "\nAuthorization: Bearer " + token + "\ncontent-type: image/jpeg\nExpect:\n")
                .toUtf8());
    }
    const auto curlGet = [](const QString& url, const QString& to) {
        return QStringList{QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"), to, url};
    };

    // 1. The grid's tiles from a cold cache, as the photos tab asks for them: every tile at
    // once, each signed through the store and fetched, decoded and kept by the cache.
    std::printf("\n1. a grid of %d thumbnails from a cold cache\n", tiles);
    double tileSeconds = 0;
    double tileCurl = 0;
    Measure tileRun;
    double tileKeptMiB = 0;
    {
        Session session(linkBase, key, store);
        AppState state(*session.repository);
        testsupport::wait(state.load(), 120000);
        QTemporaryDir cacheFolder;
        ThumbnailCache cache(state, cacheFolder.path());
        int done = 0;
        int empty = 0;
        tileRun = measure([&] {
            for (const QString& path : tilePaths) {
                cache.request(path, [&](const QImage& image) {
                    ++done;
                    empty += image.isNull() ? 1 : 0;
                });
            }
            QElapsedTimer limit;
            limit.start();
            while (done < tiles && limit.elapsed() < 600'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
            }
        });
        tileSeconds = tileRun.seconds;
        // How much of that the decoded tiles the cache keeps by design account for.
        const qint64 withTiles = statusKiB("VmRSS");
        cache.clearMemory();
        ::malloc_trim(0);
        tileKeptMiB = double(withTiles - statusKiB("VmRSS")) / 1024.0;
        if (done < tiles || empty > 0) {
            std::fprintf(stderr, "tiles: %d of %d came, %d without an image\n", done, tiles, empty);
        }
        QList<QStringList> commands;
        for (int i = 0; i < curlTiles; ++i) {
            commands.append(curlGet(state.knownUrl(tilePaths[i]), QStringLiteral("/dev/null")));
        }
        tileCurl = curlSeconds(commands) * tiles / curlTiles;
        std::printf("  app %.2f s (%d network fetches; peak memory growth %.1f MiB; resident falls by %.1f "
                    "MiB once the cache lets its decoded tiles go, which it keeps up to 128 MiB)\n",
                    tileSeconds, cache.networkFetches(), tileRun.peakGrowthMiB, tileKeptMiB);
        std::printf("  curl, one process per tile: %.2f s for %d tiles (measured over the first %d)\n",
                    tileCurl, tiles, curlTiles);
    }

    // 2. Download-all through the link, fresh connections for each run.
    std::printf("\n2. download-all of %d × %.1f MiB, cap %.0f Mbit/s\n", downloads,
                double(fileBytes) / (1 << 20), link.downMbit);
    const qint64 downloadBytes = downloads * fileBytes;
    QList<GroupPhoto> items;
    QList<QStringList> curlDownloads;
    {
        Session signer(linkBase, key, store);
        const QHash<QString, QString> urls =
            testsupport::wait(signer.repository->signedPhotoUrls(downloadPaths));
        const QString curlFolder = folder(QStringLiteral("curl-downloads"));
        for (int i = 0; i < downloadPaths.size(); ++i) {
            items.append(GroupPhoto{.storagePath = downloadPaths[i],
                                    .url = urls.value(downloadPaths[i]),
                                    .requestId = request.id});
            curlDownloads.append(
                curlGet(urls.value(downloadPaths[i]), curlFolder + QStringLiteral("/%1.jpg").arg(i)));
        }
    }
    struct Swept {
        int inFlight;
        Measure run;
        double mbit;
    };
    std::vector<Swept> downloadRuns;
    for (const int n : inFlight) {
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        const QString into = folder(QStringLiteral("downloads-%1").arg(n));
        FixedFolder dialogs(into);
        Downloader downloader(network, dialogs);
        downloader.setDownloadsInFlight(n);
        DownloadCounts counts;
        const Measure run = measure([&] {
            counts = testsupport::wait(downloader.downloadAll([] { return false; }, [](int, int) {}, items,
                                                              {{request.id, QStringLiteral("Nedlasting")}}),
                                       hour);
        });
        if (counts.ok != downloads) {
            std::fprintf(stderr, "only %d of %d downloads succeeded\n", counts.ok, downloads);
        }
        QDir(into).removeRecursively();
        downloadRuns.push_back({n, run, mbit(downloadBytes, run.seconds)});
        std::printf(
            "  %d in flight: %6.2f s  %5.1f Mbit/s  %3.0f %% of the cap  peak memory growth %.1f MiB\n", n,
            run.seconds, downloadRuns.back().mbit, 100 * downloadRuns.back().mbit / link.downMbit,
            run.peakGrowthMiB);
    }
    const double downloadCurl = curlSeconds(curlDownloads);
    QDir(work.filePath(QStringLiteral("curl-downloads"))).removeRecursively();
    std::printf("  curl, one process per file: %6.2f s  %5.1f Mbit/s\n", downloadCurl,
                mbit(downloadBytes, downloadCurl));

    // 3. An answer's upload through the link, a fresh session for each run.
    std::printf("\n3. answer upload of %d × %.1f MiB, cap %.0f Mbit/s\n", uploads,
                double(fileBytes) / (1 << 20), link.upMbit);
    const qint64 uploadBytes = uploads * fileBytes;
    std::vector<Swept> uploadRuns;
    for (const int n : inFlight) {
        Session session(linkBase, key, store);
        session.repository->setUploadsInFlight(n);
        QList<SelectedPhoto> photos;
        for (int i = 0; i < uploads; ++i) {
            photos.append(
                SelectedPhoto::fromFile(QStringLiteral("answer-%1.jpg").arg(i), files[i], std::nullopt));
        }
        UploadResult result;
        const Measure run = measure([&] {
            result = testsupport::wait(
                session.repository->uploadPhotos(group.id, request.id, memberId, photos, {}), hour);
        });
        if (result.storagePaths.size() != uploads || result.storagePaths.contains(QString())) {
            std::fprintf(stderr, "not every upload landed\n");
        }
        uploadRuns.push_back({n, run, mbit(uploadBytes, run.seconds)});
        std::printf(
            "  %d in flight: %6.2f s  %5.1f Mbit/s  %3.0f %% of the cap  peak memory growth %.1f MiB\n", n,
            run.seconds, uploadRuns.back().mbit, 100 * uploadRuns.back().mbit / link.upMbit,
            run.peakGrowthMiB);
    }
    QList<QStringList> curlUploads;
    for (int i = 0; i < uploads; ++i) {
        curlUploads.append(
            {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
             QStringLiteral("-H"), u'@' + headers, QStringLiteral("-X"), QStringLiteral("POST"),
             QStringLiteral("-T"), files[i],
             linkBase + QStringLiteral("/storage/v1/object/photos/%1/curl-%2.jpg").arg(answerFolder).arg(i)});
    }
    const double uploadCurl = curlSeconds(curlUploads);
    std::printf("  curl, one process per file: %6.2f s  %5.1f Mbit/s\n", uploadCurl,
                mbit(uploadBytes, uploadCurl));

    // 4. A large upload cut at 80 %, the link down meanwhile: resumably (the app's path for
    // large files) and as one plain request sent again once it failed.
    std::printf("\n4. upload of %lld MiB cut at 80 %%, link down %.1f s, cap %.0f Mbit/s up\n",
                largeBytes >> 20, double(outage.count()) / 1000, largeUpMbit);
    relay.setRates(link.downMbit, largeUpMbit);
    const qint64 cutAt = largeBytes * 8 / 10;
    double resumableBytes = 0;
    bool resumedAlone = false;
    bool identical = false;
    Measure resumable;
    {
        Session session(linkBase, key, store);
        const QList<SelectedPhoto> video = {
            SelectedPhoto::fromFile(QStringLiteral("video.mp4"), largeFile, std::nullopt)};
        const qint64 before = relay.bytesUp();
        const int cutsBefore = relay.cuts();
        relay.cutUpAfter(cutAt, outage);
        QString stored;
        resumable = measure([&] {
            try {
                stored =
                    testsupport::wait(
                        session.repository->uploadPhotos(group.id, request.id, memberId, video, {}), hour)
                        .storagePaths.value(0);
                resumedAlone = true;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "the resumable upload failed: %s\n", error.what());
            }
        });
        resumableBytes = double(relay.bytesUp() - before);
        if (relay.cuts() == cutsBefore) {
            std::fprintf(stderr, "the resumable upload was not cut\n");
        }
        relay.cutUpAfter(-1, {});
        if (resumedAlone) {
            // Byte for byte, fetched straight from the backend.
            const QHash<QString, QString> urls = testsupport::wait(setup.signedPhotoUrls({stored}));
            const QString copy = work.filePath(QStringLiteral("video-copy"));
            QProcess::execute(QStringLiteral("curl"), curlGet(urls.value(stored), copy));
            QFile a(largeFile);
            QFile b(copy);
            if (a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) {
                QCryptographicHash ha(QCryptographicHash::Sha256);
                QCryptographicHash hb(QCryptographicHash::Sha256);
                ha.addData(&a);
                hb.addData(&b);
                identical = ha.result() == hb.result();
            }
            QFile::remove(copy);
        }
    }
    std::printf("  resumable: %.2f s, %.1f MiB on the link (%.3f × the file), %s, %s\n", resumable.seconds,
                resumableBytes / (1 << 20), resumableBytes / double(largeBytes),
                resumedAlone ? "finished without a retry by hand" : "FAILED",
                identical ? "stored byte-identical" : "stored copy DIFFERS");
    double restartBytes = 0;
    double restartSeconds = 0;
    bool firstFailed = false;
    {
        Session session(linkBase, key, store);
        LargeFileUpload plain;
        plain.threshold = std::numeric_limits<qint64>::max();
        session.repository->setLargeFileUpload(plain);
        const QList<SelectedPhoto> video = {
            SelectedPhoto::fromFile(QStringLiteral("video.mp4"), largeFile, std::nullopt)};
        const qint64 before = relay.bytesUp();
        relay.cutUpAfter(cutAt, outage);
        QElapsedTimer timer;
        timer.start();
        try {
            testsupport::wait(session.repository->uploadPhotos(group.id, request.id, memberId, video, {}),
                              hour);
        } catch (const std::exception&) {
            firstFailed = true;
        }
        relay.cutUpAfter(-1, {});
        // The user's "Prøv igjen": the whole file once more, as soon as it failed. (The
        // network layer itself sends a request again once when its connection closes
        // under it, from the start of the body: then no retry by hand is needed.)
        if (firstFailed) {
            try {
                testsupport::wait(session.repository->uploadPhotos(group.id, request.id, memberId, video, {}),
                                  hour);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "the plain upload failed again: %s\n", error.what());
            }
        }
        restartSeconds = double(timer.nsecsElapsed()) / 1e9;
        restartBytes = double(relay.bytesUp() - before);
    }
    relay.setRates(link.downMbit, link.upMbit);
    std::printf("  plain upload, cut the same way: %.2f s, %.1f MiB on the link (%.3f × the file)%s\n",
                restartSeconds, restartBytes / (1 << 20), restartBytes / double(largeBytes),
                firstFailed ? ", the second time by hand"
                            : ", sent again from its start by the network layer");

    // The table.
    const auto best = [](const std::vector<Swept>& runs) {
        return *std::ranges::max_element(runs, {}, &Swept::mbit);
    };
    const auto atDefault = [](const std::vector<Swept>& runs, int n) {
        return *std::ranges::find(runs, n, &Swept::inFlight);
    };
    const Swept down = atDefault(downloadRuns, Downloader::defaultDownloadsInFlight);
    const Swept up = atDefault(uploadRuns, SupabaseRepository::defaultUploadsInFlight);
    double peak = tileRun.peakGrowthMiB;
    double transferPeak = resumable.peakGrowthMiB;
    for (const auto& runs : {downloadRuns, uploadRuns}) {
        for (const Swept& s : runs) {
            transferPeak = std::max(transferPeak, s.run.peakGrowthMiB);
        }
    }
    peak = std::max(peak, transferPeak);
    std::printf("\n%-44s %-30s %-36s %s\n", "row", "app", "peer", "goal");
    std::printf(
        "%-44s %-30s %-36s %s\n", qPrintable(QStringLiteral("grid of %1 thumbnails, cold cache").arg(tiles)),
        qPrintable(QStringLiteral("%1 s").arg(tileSeconds, 0, 'f', 2)),
        qPrintable(QStringLiteral("curl loop %1 s: %2 × faster")
                       .arg(tileCurl, 0, 'f', 1)
                       .arg(tileCurl / tileSeconds, 0, 'f', 1)),
        qPrintable(QStringLiteral(">= 3 × faster: %1").arg(QLatin1String(met(tileCurl >= 3 * tileSeconds)))));
    std::printf(
        "%-44s %-30s %-36s %s\n",
        qPrintable(QStringLiteral("download-all %1 × %2 MiB, %3 in flight")
                       .arg(downloads)
                       .arg(double(fileBytes) / (1 << 20), 0, 'f', 1)
                       .arg(down.inFlight)),
        qPrintable(QStringLiteral("%1 Mbit/s, %2 % of the cap")
                       .arg(down.mbit, 0, 'f', 1)
                       .arg(100 * down.mbit / link.downMbit, 0, 'f', 0)),
        qPrintable(QStringLiteral("curl loop %1 Mbit/s").arg(mbit(downloadBytes, downloadCurl), 0, 'f', 1)),
        qPrintable(QStringLiteral(">= 85 %, > curl: %1")
                       .arg(QLatin1String(
                           met(down.mbit >= 0.85 * link.downMbit && down.run.seconds < downloadCurl)))));
    std::printf(
        "%-44s %-30s %-36s %s\n",
        qPrintable(QStringLiteral("answer upload %1 × %2 MiB, %3 in flight")
                       .arg(uploads)
                       .arg(double(fileBytes) / (1 << 20), 0, 'f', 1)
                       .arg(up.inFlight)),
        qPrintable(QStringLiteral("%1 Mbit/s, %2 % of the cap")
                       .arg(up.mbit, 0, 'f', 1)
                       .arg(100 * up.mbit / link.upMbit, 0, 'f', 0)),
        qPrintable(QStringLiteral("curl loop %1 Mbit/s").arg(mbit(uploadBytes, uploadCurl), 0, 'f', 1)),
        qPrintable(
            QStringLiteral(">= 85 %, > curl: %1")
                .arg(QLatin1String(met(up.mbit >= 0.85 * link.upMbit && up.run.seconds < uploadCurl)))));
    std::printf(
        "%-44s %-30s %-36s %s\n",
        qPrintable(QStringLiteral("%1 MiB upload cut at 80 %, link down %2 s")
                       .arg(largeBytes >> 20)
                       .arg(double(outage.count()) / 1000, 0, 'f', 1)),
        qPrintable(
            QStringLiteral("%1 × the file on the link").arg(resumableBytes / double(largeBytes), 0, 'f', 3)),
        qPrintable(
            QStringLiteral("plain, sent again: %1 ×").arg(restartBytes / double(largeBytes), 0, 'f', 3)),
        qPrintable(QStringLiteral("<= 1.05 ×, by itself: %1")
                       .arg(QLatin1String(
                           met(resumedAlone && identical && resumableBytes <= 1.05 * double(largeBytes))))));
    std::printf("%-44s %-30s %-36s %s\n", "peak memory growth (transfers, rows 2-4)",
                qPrintable(QStringLiteral("%1 MiB").arg(transferPeak, 0, 'f', 1)), "—",
                qPrintable(QStringLiteral("< 64 MiB: %1").arg(QLatin1String(met(transferPeak < 64)))));
    std::printf("%-44s %-30s %-36s %s\n", "peak memory growth (the grid, row 1)",
                qPrintable(QStringLiteral("%1 MiB, %2 beside the tiles")
                               .arg(tileRun.peakGrowthMiB, 0, 'f', 1)
                               .arg(tileRun.peakGrowthMiB - tileKeptMiB, 0, 'f', 1)),
                "—",
                qPrintable(QStringLiteral("< 64 MiB beside them: %1")
                               .arg(QLatin1String(met(tileRun.peakGrowthMiB - tileKeptMiB < 64)))));
    std::printf("\nbest in flight: downloads %d (%.1f Mbit/s), uploads %d (%.1f Mbit/s); defaults %d and %d; "
                "load %s\n",
                best(downloadRuns).inFlight, best(downloadRuns).mbit, best(uploadRuns).inFlight,
                best(uploadRuns).mbit, Downloader::defaultDownloadsInFlight,
                SupabaseRepository::defaultUploadsInFlight, qPrintable(uptime()));
    return resumedAlone && identical ? 0 : 1;
}
