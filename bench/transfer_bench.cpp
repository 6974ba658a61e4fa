// Uploads and downloads a batch of large files through the app's own paths
// (SupabaseRepository::uploadPhotos, Downloader::downloadAll) and through curl against the
// same pictally-backend, and prints throughput, the ratio to curl and the app's peak memory
// growth. The backend is PICTALLY_BENCH_URL with the publishable key PICTALLY_BENCH_KEY
// (bench/run starts a throwaway one); the program signs in anonymously, creates a group and
// a request, and uploads into that request as its member, as the app does.

#include "../tests/support/task_wait.h"
#include "bench_support.h"
#include "data/supabase/supabase_repository.h"
#include "services/downloads/download_support.h"

#include "backend/backend_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

using bench::Measure;
using bench::setting;

// Writes what earlier phases left in the page cache to disk, so no phase pays for the one
// before it (the server syncs every upload, which waits for that write-back too).
void settle()
{
    ::sync();
}

// Each phase starts with what the ones before wrote back to disk.
template <typename Run>
Measure measure(Run run)
{
    settle();
    return bench::measure(run);
}

double curlSeconds(const QList<QStringList>& commands)
{
    settle();
    return bench::curlSeconds(commands);
}

class FixedFolder : public FileDialogs {
public:
    explicit FixedFolder(QString folder)
        : m_folder(std::move(folder))
    {
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::optional(m_folder); }

private:
    QString m_folder;
};

void report(const char* what, double totalMiB, const Measure& app, double curl)
{
    const double appRate = totalMiB / app.seconds;
    const double curlRate = totalMiB / curl;
    std::printf("%-9s app %8.1f MiB/s  curl %8.1f MiB/s  ratio %5.2f (goal >= 0.80)  peak memory growth %6.1f MiB "
                "(goal < 64)\n",
                what, appRate, curlRate, appRate / curlRate, app.peakGrowthMiB);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = setting("PICTALLY_BENCH_COUNT", 20);
    const int mebibytes = setting("PICTALLY_BENCH_MB", 50);
    const double totalMiB = double(count) * mebibytes;
    const QString base = qEnvironmentVariable("PICTALLY_BENCH_URL");
    const QString key = qEnvironmentVariable("PICTALLY_BENCH_KEY");
    if (base.isEmpty() || key.isEmpty()) {
        std::fprintf(stderr, "PICTALLY_BENCH_URL and PICTALLY_BENCH_KEY name the backend (bench/run sets them)\n");
        return 2;
    }

    QTemporaryDir work;
    for (const char* folder : {"files", "app", "curl"}) {
        QDir(work.path()).mkdir(QString::fromLatin1(folder));
    }
    const QString files = work.filePath(QStringLiteral("files"));
    std::printf("%d files of %d MiB in %s, backend %s\n", count, mebibytes, qPrintable(files), qPrintable(base));
    const QStringList paths = bench::makeFiles(files, QStringLiteral("photo"), count, qint64(mebibytes) << 20);

    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    backend::MemorySessionStore store;
    backend::ClientOptions options;
    options.projectUrl = QUrl(base);
    options.publishableKey = key;
    options.autoRefresh = false;
    backend::Client client(options, &network, &store);
    SupabaseRepository repository(client);

    // A member of a group with an open request, as the app uploads answers.
    const QString userId = testsupport::wait(repository.signIn());
    const Group group = testsupport::wait(repository.createGroup(QStringLiteral("Benk"), userId,
                                                                 QStringLiteral("Måler"), {}));
    const QString memberId = group.members.first().id;
    const PhotoRequest request =
        testsupport::wait(repository.createRequest(memberId, group.id, false, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt, QStringLiteral("Benk")));
    const QString token = testsupport::wait(client.auth().accessToken()).value_or(QString());

    // curl reads the headers from a private file, so the token stays off its command line.
    const QString headers = work.filePath(QStringLiteral("curl-headers"));
    {
        QFile file(headers);
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            qFatal("cannot write %s", qPrintable(headers));
        }
        file.write(("apikey: " + key + "\nAuthorization: Bearer " + token + "\ncontent-type: image/jpeg\n").toUtf8());
    }

    // Upload: the app's batch, one file after another, streamed from disk.
    QList<SelectedPhoto> photos;
    for (int i = 0; i < count; ++i) {
        photos.append(SelectedPhoto::fromFile(QStringLiteral("bench-%1.jpg").arg(i), paths[i], std::nullopt));
    }
    UploadResult uploaded;
    const Measure upload = measure([&] {
        uploaded = testsupport::wait(repository.uploadPhotos(group.id, request.id, memberId, photos, {}), 3600 * 1000);
    });
    QList<QStringList> curlUploads;
    const QString folder = group.id + u'/' + request.id + u'/' + memberId;
    for (int i = 0; i < count; ++i) {
        curlUploads.append({QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"),
                            QStringLiteral("/dev/null"), QStringLiteral("-H"), u'@' + headers, QStringLiteral("-X"),
                            QStringLiteral("POST"), QStringLiteral("-T"), paths[i],
                            base + QStringLiteral("/storage/v1/object/photos/%1/curl-%2.jpg").arg(folder).arg(i)});
    }
    const double curlUpload = curlSeconds(curlUploads);

    // Download: the app's download-all into a folder, streamed into place, from the same
    // signed addresses curl fetches.
    const QHash<QString, QString> urls = testsupport::wait(repository.signedPhotoUrls(uploaded.storagePaths));
    QList<GroupPhoto> items;
    QList<QStringList> curlDownloads;
    for (int i = 0; i < uploaded.storagePaths.size(); ++i) {
        const QString& path = uploaded.storagePaths[i];
        const QString url = urls.value(path);
        items.append(GroupPhoto{.storagePath = path, .url = url, .requestId = request.id});
        curlDownloads.append({QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"),
                              work.filePath(QStringLiteral("curl/%1.jpg").arg(i)), url});
    }
    FixedFolder dialogs(work.filePath(QStringLiteral("app")));
    Downloader downloader(network, dialogs);
    DownloadCounts counts;
    const Measure download = measure([&] {
        counts = testsupport::wait(downloader.downloadAll([] { return false; }, [](int, int) {}, items,
                                                          {{request.id, QStringLiteral("Nedlasting")}}),
                                   3600 * 1000);
    });
    const double curlDownload = curlSeconds(curlDownloads);
    if (counts.ok != count) {
        std::fprintf(stderr, "only %d of %d downloads succeeded\n", counts.ok, count);
    }

    report("upload", totalMiB, upload, curlUpload);
    report("download", totalMiB, download, curlDownload);
    return counts.ok == count ? 0 : 1;
}
