// Uploads and downloads a batch of large files through the app's own paths
// (SupabaseRepository::uploadPhotos, Downloader::downloadAll) and through curl against the
// same HTTP peer, and prints throughput, the ratio to curl and the app's peak memory growth.
//
// The peer is bench/transfer_sink.py on loopback unless PICTALLY_BENCH_URL names another
// one that takes storage uploads and serves the files of PICTALLY_BENCH_FILES_URL.

#include "../tests/support/task_wait.h"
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
#include <QTextStream>

#include <cstdio>

namespace {

int setting(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// A field of /proc/self/status in kibibytes ("VmRSS", "VmHWM").
qint64 statusKiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current resident size.
void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
}

struct Measure {
    double seconds = 0;
    double peakGrowthMiB = 0;
};

template <typename Run>
Measure measure(Run run)
{
    resetPeak();
    const qint64 before = statusKiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    run();
    Measure m;
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.peakGrowthMiB = double(statusKiB("VmHWM") - before) / 1024.0;
    return m;
}

double curlSeconds(const QList<QStringList>& commands)
{
    QElapsedTimer timer;
    timer.start();
    for (const auto& arguments : commands) {
        if (QProcess::execute(QStringLiteral("curl"), arguments) != 0) {
            std::fprintf(stderr, "curl failed: %s\n", qPrintable(arguments.join(u' ')));
        }
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// Files that do not compress or repeat in whole blocks, written 1 MiB at a time.
QStringList makeFiles(const QString& folder, int count, int mebibytes)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/photo-%1.jpg").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        for (int m = 0; m < mebibytes; ++m) {
            block[0] = char(i);
            block[1] = char(m);
            file.write(block);
        }
        paths.append(path);
    }
    return paths;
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

    QTemporaryDir work;
    for (const char* folder : {"files", "app", "curl"}) {
        QDir(work.path()).mkdir(QString::fromLatin1(folder));
    }
    const QString files = work.filePath(QStringLiteral("files"));
    std::printf("%d files of %d MiB in %s\n", count, mebibytes, qPrintable(files));
    const QStringList paths = makeFiles(files, count, mebibytes);

    QProcess sink;
    QString base = qEnvironmentVariable("PICTALLY_BENCH_URL");
    QString filesBase = qEnvironmentVariable("PICTALLY_BENCH_FILES_URL", base);
    if (base.isEmpty()) {
        sink.start(QStringLiteral("python3"), {QStringLiteral(PICTALLY_BENCH_DIR "/transfer_sink.py"), files});
        if (!sink.waitForReadyRead(10000)) {
            qFatal("the transfer peer did not start");
        }
        base = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(sink.readLine().trimmed());
        filesBase = base;
    }
    std::printf("peer %s\n", qPrintable(base));

    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    backend::MemorySessionStore store;
    backend::ClientOptions options;
    options.projectUrl = QUrl(base);
    options.publishableKey = qEnvironmentVariable("PICTALLY_BENCH_KEY", QStringLiteral("sb_publishable_bench"));
    options.autoRefresh = false;
    options.timeout = std::chrono::minutes(5);
    backend::Client client(options, &network, &store);
    SupabaseRepository repository(client);

    // Upload: the app's batch, one file after another, streamed from disk.
    QList<SelectedPhoto> photos;
    for (int i = 0; i < count; ++i) {
        photos.append(SelectedPhoto::fromFile(QStringLiteral("bench-%1").arg(i), paths[i], std::nullopt));
    }
    const Measure upload = measure([&] {
        testsupport::wait(repository.uploadPhotos(QStringLiteral("bench"), QStringLiteral("upload"),
                                                  QStringLiteral("app"), photos, {}),
                          3600 * 1000);
    });
    QList<QStringList> curlUploads;
    for (int i = 0; i < count; ++i) {
        curlUploads.append({QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                            QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-T"), paths[i],
                            QStringLiteral("-H"), QStringLiteral("content-type: image/jpeg"), QStringLiteral("-H"),
                            QStringLiteral("apikey: ") + options.publishableKey,
                            base + QStringLiteral("/storage/v1/object/photos/bench/upload/curl/%1").arg(i)});
    }
    const double curlUpload = curlSeconds(curlUploads);

    // Download: the app's download-all into a folder, streamed into place.
    QList<GroupPhoto> items;
    QList<QStringList> curlDownloads;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("photo-%1.jpg").arg(i);
        items.append(GroupPhoto{.storagePath = QStringLiteral("g/r/m/") + name, .url = filesBase + u'/' + name,
                                .requestId = QStringLiteral("r")});
        curlDownloads.append({QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"),
                              work.filePath(QStringLiteral("curl/") + name), filesBase + u'/' + name});
    }
    FixedFolder dialogs(work.filePath(QStringLiteral("app")));
    Downloader downloader(network, dialogs);
    DownloadCounts counts;
    const Measure download = measure([&] {
        counts = testsupport::wait(downloader.downloadAll([] { return false; }, [](int, int) {}, items,
                                                          {{QStringLiteral("r"), QStringLiteral("Nedlasting")}}),
                                   3600 * 1000);
    });
    const double curlDownload = curlSeconds(curlDownloads);
    if (counts.ok != count) {
        std::fprintf(stderr, "only %d of %d downloads succeeded\n", counts.ok, count);
    }

    report("upload", totalMiB, upload, curlUpload);
    report("download", totalMiB, download, curlDownload);
    sink.kill();
    sink.waitForFinished();
    return counts.ok == count ? 0 : 1;
}
