#include "fake_server.h"
#include "services/downloads/download_support.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>

using testing::FakeServer;
using testing::ScriptedReply;

namespace {

// Dialogs that answer what the test set, a turn of the event loop later.
class FakeDialogs : public FileDialogs {
public:
    std::optional<QString> savePath;
    std::optional<QString> folder;
    QStringList suggestedNames;

    QCoro::Task<std::optional<QString>> saveFile(QString, QString suggestedName) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        suggestedNames.append(suggestedName);
        co_return std::optional<QString>(savePath); // a copy: g++ 12 moves members out of co_return
    }

    QCoro::Task<std::optional<QString>> chooseFolder(QString) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return std::optional<QString>(folder);
    }
};

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Saving originals and whole galleries from a local server into a temporary folder.
class DownloadsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void singleDownloadSavesOnlyAComplete200();
    void downloadAllSortsIntoRequestFoldersWithoutOverwriting();
    void downloadAllSignsItsItemsPageByPage();
    void cancellingStopsBeforeTheNextItem();
    void hostileStorageNamesStayInsideTheChosenFolder();
    void cancelledFolderDialogDownloadsNothing();
    void cutBodyResumesWithARange_data();
    void cutBodyResumesWithARange();
    void contentRangeIsReadStrictly_data();
    void contentRangeIsReadStrictly();
    void summaryNamesEachCountAboveZero_data();
    void summaryNamesEachCountAboveZero();

private:
    [[nodiscard]] GroupPhoto photo(const QString& requestId, const QString& name, const QString& servedAs) const
    {
        return {.storagePath = "g/" + requestId + "/m/1714550400000-0-" + name,
                .url = m_server->url().toString() + "/files/" + servedAs,
                .requestId = requestId};
    }

    std::unique_ptr<FakeServer> m_server;
    QNetworkAccessManager m_network;
    FakeDialogs m_dialogs;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void DownloadsTest::init()
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_server = std::make_unique<FakeServer>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_dialogs = FakeDialogs();
    // /files/<name> answers with the name as body; "missing" gives 404, "cut" breaks off.
    m_server->setHandler([](const testing::RecordedRequest& request) {
        const QByteArray path = request.path();
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        if (name.startsWith("missing")) {
            return ScriptedReply::json(404, R"({"error":"not found"})");
        }
        ScriptedReply reply;
        reply.body = "body of " + name;
        if (name.startsWith("cut")) {
            reply.mode = ScriptedReply::Mode::CutShort;
        }
        return reply;
    });
}

void DownloadsTest::singleDownloadSavesOnlyAComplete200()
{
    Downloader downloader(m_network, m_dialogs);
    // A body cut short is asked for again (whole, the server knows no ranges) and fails.
    downloader.setResumePolicy(2, 10);
    const QString target = m_dir->filePath("saved.jpg");

    // Cancelled dialog: nothing fetched.
    QCOMPARE(*testing::run(downloader.downloadOriginal(photo("r", "IMG_1.jpg", "a"))).value, false);
    QCOMPARE(m_dialogs.suggestedNames, QStringList{"IMG_1.jpg"});
    QVERIFY(m_server->requests().isEmpty());

    m_dialogs.savePath = target;
    QCOMPARE(*testing::run(downloader.downloadOriginal(photo("r", "IMG_1.jpg", "missing"))).value, false);
    QCOMPARE(*testing::run(downloader.downloadOriginal(photo("r", "IMG_1.jpg", "cut"))).value, false);
    QCOMPARE(*testing::run(downloader.downloadOriginal(GroupPhoto{.storagePath = "g/r/m/x.jpg"})).value, false);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{});

    QCOMPARE(*testing::run(downloader.downloadOriginal(photo("r", "IMG_1.jpg", "first"))).value, true);
    QCOMPARE(contentOf(target), "body of first");
    // Saving again over the same name replaces the file.
    QCOMPARE(*testing::run(downloader.downloadOriginal(photo("r", "IMG_1.jpg", "second"))).value, true);
    QCOMPARE(contentOf(target), "body of second");
    QCOMPARE(entriesOf(m_dir->path()), QStringList{"saved.jpg"});
}

void DownloadsTest::downloadAllSortsIntoRequestFoldersWithoutOverwriting()
{
    Downloader downloader(m_network, m_dialogs);
    m_dialogs.folder = m_dir->path();
    const QList<GroupPhoto> items{photo("r1", "a.jpg", "one"), photo("r2", "a.jpg", "two"),
                                  photo("r1", "b.jpg", "missing"), photo("r3", "c.jpg", "three")};
    // r1 and r2 clean to the same folder; r3 has no title and uses its id.
    const QHash<QString, QString> titles{{"r1", "Tur: Oslo?"}, {"r2", "Tur Oslo"}};
    QList<std::pair<int, int>> progress;
    const auto onProgress = [&](int done, int total) { progress.append({done, total}); };

    auto counts = testing::run(downloader.downloadAll([] { return false; }, onProgress, items, titles));
    QCOMPARE(*counts.value, (DownloadCounts{.failed = 1, .ok = 3}));
    QCOMPARE(progress, (QList<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    const QString shared = m_dir->filePath("Tur Oslo");
    QCOMPARE(entriesOf(shared), (QStringList{"a (2).jpg", "a.jpg"}));
    QCOMPARE(contentOf(shared + "/a.jpg"), "body of one");
    QCOMPARE(contentOf(shared + "/a (2).jpg"), "body of two");
    QCOMPARE(entriesOf(m_dir->filePath("r3")), QStringList{"c.jpg"});

    // A second run into the same folder keeps the first files and numbers its own.
    counts = testing::run(downloader.downloadAll([] { return false; }, onProgress, items, titles));
    QCOMPARE(counts.value->ok, 3);
    QCOMPARE(entriesOf(shared), (QStringList{"a (2).jpg", "a (3).jpg", "a (4).jpg", "a.jpg"}));
    QCOMPARE(contentOf(shared + "/a.jpg"), "body of one");
    QCOMPARE(entriesOf(m_dir->filePath("r3")), (QStringList{"c (2).jpg", "c.jpg"}));
}

void DownloadsTest::downloadAllSignsItsItemsPageByPage()
{
    Downloader downloader(m_network, m_dialogs);
    m_dialogs.folder = m_dir->path();
    // Items without addresses of their own: each page is signed when the run reaches it.
    QList<GroupPhoto> items;
    for (int i = 0; i < Downloader::addressPageSize + 2; ++i) {
        items.append(GroupPhoto{.storagePath = QStringLiteral("g/r/m/1714550400000-%1-IMG_%1.jpg").arg(i),
                                .requestId = "r"});
    }
    items[1].storagePath = "g/r/m/unsignable.jpg";
    QList<std::pair<qsizetype, QStringList>> pages; // (requests made before the page, its paths)
    const QString base = m_server->url().toString() + "/files/";
    downloader.setAddressSource([&](QStringList paths) -> QCoro::Task<QHash<QString, QString>> {
        pages.append({m_server->requests().size(), paths});
        QHash<QString, QString> urls;
        for (const auto& path : paths) {
            if (path != "g/r/m/unsignable.jpg") {
                urls.insert(path, base + QString::number(qHash(path)));
            }
        }
        return [](QHash<QString, QString> urls) -> QCoro::Task<QHash<QString, QString>> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_return urls;
        }(urls);
    });
    const auto counts =
        testing::run(downloader.downloadAll([] { return false; }, [](int, int) {}, items, {{"r", "Tur"}})).value;
    QCOMPARE(counts->ok, Downloader::addressPageSize + 1);
    QCOMPARE(counts->failed, 1); // no address, nothing fetched
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages[0].first, qsizetype(0));
    QCOMPARE(pages[0].second.size(), qsizetype(Downloader::addressPageSize));
    // Reached with the items before it started (item 1 sends nothing), a few still under way.
    QVERIFY(pages[1].first <= qsizetype(Downloader::addressPageSize - 1));
    QVERIFY(pages[1].first >= qsizetype(Downloader::addressPageSize - 1 - Downloader::defaultDownloadsInFlight));
    QCOMPARE(pages[1].second, (QStringList{items[100].storagePath, items[101].storagePath}));
}

void DownloadsTest::cancellingStopsBeforeTheNextItem()
{
    Downloader downloader(m_network, m_dialogs);
    // One at a time, the run stops exactly after the third.
    downloader.setDownloadsInFlight(1);
    m_dialogs.folder = m_dir->path();
    QList<GroupPhoto> items;
    for (int i = 0; i < 10; ++i) {
        items.append(photo("r", QStringLiteral("p%1.jpg").arg(i), QStringLiteral("p%1").arg(i)));
    }
    int done = 0;
    const auto counts = testing::run(downloader.downloadAll([&] { return done >= 3; },
                                                            [&](int d, int) { done = d; }, items, {}));
    QCOMPARE(*counts.value, (DownloadCounts{.ok = 3}));
    QCOMPARE(downloadSummary(*counts.value), "3 lastet ned");
    QCOMPARE(entriesOf(m_dir->filePath("r")).size(), 3);
}

void DownloadsTest::hostileStorageNamesStayInsideTheChosenFolder()
{
    Downloader downloader(m_network, m_dialogs);
    const QString root = m_dir->filePath("chosen");
    QVERIFY(QDir().mkpath(root));
    m_dialogs.folder = root;
    const QList<GroupPhoto> items{
        {.storagePath = "g/r/m/1-0-..", .url = m_server->url().toString() + "/files/x1", .requestId = "r"},
        {.storagePath = "g/r/m/1-0-a\\..\\..\\b.jpg", .url = m_server->url().toString() + "/files/x2",
         .requestId = "r"},
        {.storagePath = "g/r/m/1-0-CON.jpg", .url = m_server->url().toString() + "/files/x3", .requestId = "r"},
        {.storagePath = "g/r/m/1-0-x:y.jpg", .url = m_server->url().toString() + "/files/x4", .requestId = "r"},
        {.storagePath = "g/r/m/1-0-trailing. ", .url = m_server->url().toString() + "/files/x5",
         .requestId = "r"},
    };
    const QHash<QString, QString> titles{{"r", "../../utenfor"}};
    const auto counts = testing::run(downloader.downloadAll([] { return false; }, [](int, int) {}, items, titles));
    QCOMPARE(counts.value->ok, 5);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{"chosen"});
    QCOMPARE(entriesOf(root), QStringList{".. .. utenfor"});
    QCOMPARE(entriesOf(root + "/.. .. utenfor"),
             (QStringList{"_CON.jpg", "a_.._.._b.jpg", "bilde", "trailing", "x_y.jpg"}));
}

void DownloadsTest::cancelledFolderDialogDownloadsNothing()
{
    Downloader downloader(m_network, m_dialogs);
    const auto counts =
        testing::run(downloader.downloadAll([] { return false; }, [](int, int) {}, {photo("r", "a.jpg", "a")}, {}));
    QCOMPARE(*counts.value, DownloadCounts{});
    QCOMPARE(downloadSummary(*counts.value), "Ingenting å laste ned");
    QVERIFY(m_server->requests().isEmpty());
}

void DownloadsTest::cutBodyResumesWithARange_data()
{
    // The first answer announces 110 bytes and sends the first 10; how the second answers.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QByteArray>("content");
    const QByteArray rest(100, 'r');
    QTest::addRow("the rest") << 206 << QByteArray("bytes 10-109/110") << rest << true
                              << QByteArray("0123456789") + rest;
    QTest::addRow("the whole body again")
        << 200 << QByteArray() << QByteArray(110, 'w') << true << QByteArray(110, 'w');
    QTest::addRow("another start") << 206 << QByteArray("bytes 0-109/110") << QByteArray(110, 'x') << false
                                   << QByteArray();
    QTest::addRow("another length") << 206 << QByteArray("bytes 10-119/120") << QByteArray(110, 'x') << false
                                    << QByteArray();
    QTest::addRow("no range") << 206 << QByteArray() << rest << false << QByteArray();
    QTest::addRow("a refusal") << 416 << QByteArray() << QByteArray() << false << QByteArray();
}

void DownloadsTest::cutBodyResumesWithARange()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, body);
    QFETCH(bool, saved);
    QFETCH(QByteArray, content);
    m_server->setHandler([&](const testing::RecordedRequest& request) {
        ScriptedReply reply;
        if (request.header("range").isEmpty()) {
            reply.body = "0123456789";
            reply.mode = ScriptedReply::Mode::CutShort;
            return reply;
        }
        reply.status = status;
        reply.body = body;
        if (!contentRange.isEmpty()) {
            reply.headers.append({"Content-Range", contentRange});
        }
        return reply;
    });
    Downloader downloader(m_network, m_dialogs);
    downloader.setResumePolicy(1, 10);
    qint64 bytes = 0;
    downloader.setOnBytesWritten([&](qint64 piece) { bytes += piece; });
    const QString target = m_dir->filePath("video.mp4");
    const QUrl url(m_server->url().toString() + "/files/video");
    QCOMPARE(*testing::run(downloader.fetchToFile(url, target)).value, saved);
    const auto requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].header("range"), QByteArray("bytes=10-"));
    if (saved) {
        QCOMPARE(contentOf(target), content);
        QCOMPARE(bytes, content.size());
        QCOMPARE(entriesOf(m_dir->path()), QStringList{"video.mp4"});
    } else {
        QCOMPARE(entriesOf(m_dir->path()), QStringList{});
    }
}

void DownloadsTest::contentRangeIsReadStrictly_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<std::optional<ContentRange>>("range");
    QTest::addRow("whole") << QByteArray("bytes 100-199/200") << std::optional(ContentRange{100, 199, 200});
    QTest::addRow("unknown total") << QByteArray("bytes 0-9/*") << std::optional(ContentRange{0, 9, -1});
    QTest::addRow("past the total") << QByteArray("bytes 100-200/200") << std::optional<ContentRange>();
    QTest::addRow("backwards") << QByteArray("bytes 9-0/10") << std::optional<ContentRange>();
    QTest::addRow("unsatisfied") << QByteArray("bytes */200") << std::optional<ContentRange>();
    QTest::addRow("other unit") << QByteArray("items 0-9/10") << std::optional<ContentRange>();
    QTest::addRow("signs") << QByteArray("bytes -1-9/10") << std::optional<ContentRange>();
    QTest::addRow("empty") << QByteArray() << std::optional<ContentRange>();
}

void DownloadsTest::contentRangeIsReadStrictly()
{
    QFETCH(QByteArray, header);
    QFETCH(std::optional<ContentRange>, range);
    QCOMPARE(parseContentRange(header), range);
}

void DownloadsTest::summaryNamesEachCountAboveZero_data()
{
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("skippedOwn");
    QTest::addColumn<int>("skippedExisting");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("summary");
    QTest::addRow("all kinds") << 3 << 1 << 2 << 4
                               << u"3 lastet ned · 1 hoppet over (dine egne) · 2 fantes fra før · 4 feilet"_qs;
    QTest::addRow("only failures") << 0 << 0 << 0 << 1 << "1 feilet";
    QTest::addRow("nothing") << 0 << 0 << 0 << 0 << u"Ingenting å laste ned"_qs;
}

void DownloadsTest::summaryNamesEachCountAboveZero()
{
    QFETCH(int, ok);
    QFETCH(int, skippedOwn);
    QFETCH(int, skippedExisting);
    QFETCH(int, failed);
    QFETCH(QString, summary);
    QCOMPARE(downloadSummary({.failed = failed, .ok = ok, .skippedExisting = skippedExisting, .skippedOwn = skippedOwn}),
             summary);
}

QTEST_GUILESS_MAIN(DownloadsTest)
#include "downloads_test.moc"
