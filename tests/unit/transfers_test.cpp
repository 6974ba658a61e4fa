#include "../support/task_wait.h"
#include "services/transfers/transfer_progress.h"

#include <QCoro/QCoroTimer>
#include <QTest>

#include <stdexcept>

using testsupport::wait;

namespace {

// A piece of work that takes `ms` and records when it started and ended.
struct Log {
    QList<int> started;
    QList<int> ended;
    int running = 0;
    int mostRunning = 0;
};

QCoro::Task<> pieceOfWork(Log* log, int index, int ms, int failAt)
{
    log->started.append(index);
    log->mostRunning = std::max(log->mostRunning, ++log->running);
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    --log->running;
    log->ended.append(index);
    if (index == failAt) {
        throw std::runtime_error("failed at " + std::to_string(index));
    }
}

} // namespace

// The bounded runs under the parallel transfers, and the estimate of the time they take.
class TransfersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsStartInOrderWithABoundedNumberUnderWay();
    void aFailureStopsStartsAndTheLowestIndexThrows();
    void keepStartingStopsNewStarts();
    void timeLeftFollowsTheRecentRate();
    void timeLeftReads_data();
    void timeLeftReads();
    void fileTransferReads_data();
    void fileTransferReads();
};

void TransfersTest::runsStartInOrderWithABoundedNumberUnderWay()
{
    Log log;
    // Uneven lengths: items finish out of order, yet start in order.
    const QList<int> lengths{40, 5, 5, 30, 5, 5, 5, 20, 5, 5};
    wait(runBounded(int(lengths.size()), 4, [&](int i) { return pieceOfWork(&log, i, lengths[i], -1); }));
    QCOMPARE(log.started, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(log.ended.size(), 10);
    QVERIFY(log.ended != log.started);
    QCOMPARE(log.mostRunning, 4);

    // More lanes than items, and no items.
    Log few;
    wait(runBounded(2, 6, [&](int i) { return pieceOfWork(&few, i, 1, -1); }));
    QCOMPARE(few.started, (QList<int>{0, 1}));
    wait(runBounded(0, 4, [&](int i) { return pieceOfWork(&few, i, 1, -1); }));
    QCOMPARE(few.started.size(), 2);
}

void TransfersTest::aFailureStopsStartsAndTheLowestIndexThrows()
{
    Log log;
    // Index 3 fails first (short), index 1 later (long): the error of 1 is the one thrown,
    // and only once both have ended; nothing starts after the first failure.
    const QList<int> lengths{5, 60, 5, 10, 5, 5, 5, 5};
    QString message;
    try {
        wait(runBounded(int(lengths.size()), 4, [&](int i) {
            return pieceOfWork(&log, i, lengths[i], i == 1 || i == 3 ? i : -1);
        }));
    } catch (const std::runtime_error& error) {
        message = QString::fromStdString(error.what());
    }
    QCOMPARE(message, "failed at 1");
    QCOMPARE(log.running, 0);
    QVERIFY(!log.started.contains(7));
    QCOMPARE(log.started.size(), log.ended.size());
}

void TransfersTest::keepStartingStopsNewStarts()
{
    Log log;
    wait(runBounded(10, 2, [&](int i) { return pieceOfWork(&log, i, 5, -1); },
                    [&] { return log.ended.size() < 3; }));
    // Stopped once three had ended; the ones under way then still ended.
    QVERIFY(log.started.size() >= 3 && log.started.size() <= 5);
    QCOMPARE(log.started.size(), log.ended.size());
}

void TransfersTest::timeLeftFollowsTheRecentRate()
{
    TimeLeftEstimate estimate;
    QCOMPARE(estimate.secondsLeft(1000), std::nullopt);
    estimate.sample(0, 0);
    estimate.sample(1000, 1'000'000);
    // Too early to tell.
    QCOMPARE(estimate.secondsLeft(1'000'000), std::nullopt);
    estimate.sample(2000, 2'000'000);
    // 1 MB/s: 5.5 MB take 6 s, rounded up.
    QCOMPARE(estimate.secondsLeft(5'500'000), qint64(6));
    QCOMPARE(estimate.secondsLeft(0), qint64(0));
    // The link slows to 100 kB/s: once the fast seconds leave the window, so does the estimate.
    for (qint64 at = 3000; at <= 14000; at += 1000) {
        estimate.sample(at, 2'000'000 + (at - 2000) * 100);
    }
    QCOMPARE(estimate.secondsLeft(1'000'000), qint64(10));
    // A stall: nothing moved in the window.
    TimeLeftEstimate stalled;
    stalled.sample(0, 500);
    stalled.sample(5000, 500);
    QCOMPARE(stalled.secondsLeft(100), std::nullopt);
}

void TransfersTest::timeLeftReads_data()
{
    QTest::addColumn<std::optional<qint64>>("seconds");
    QTest::addColumn<QString>("text");
    QTest::addRow("unknown") << std::optional<qint64>() << QString();
    QTest::addRow("seconds") << std::optional<qint64>(59) << "Under ett minutt igjen";
    QTest::addRow("a minute") << std::optional<qint64>(60) << "Ca. 1 min igjen";
    QTest::addRow("rounded up") << std::optional<qint64>(61) << "Ca. 2 min igjen";
    QTest::addRow("hours") << std::optional<qint64>(3900) << "Ca. 1 t 5 min igjen";
}

void TransfersTest::timeLeftReads()
{
    QFETCH(std::optional<qint64>, seconds);
    QFETCH(QString, text);
    QCOMPARE(timeLeftText(seconds), text);
}

void TransfersTest::fileTransferReads_data()
{
    using State = FileTransfer::State;
    QTest::addColumn<FileTransfer>("file");
    QTest::addColumn<QString>("text");
    QTest::addRow("waiting") << FileTransfer{State::waiting, 0, 100} << "Venter";
    QTest::addRow("sending, size unknown") << FileTransfer{State::sending, 40, 0} << u"Sender …"_qs;
    QTest::addRow("sending, share rounded down")
        << FileTransfer{State::sending, 459, 1000} << u"Sender … 45 %"_qs;
    // Every byte read is not yet every byte stored: the file is not called through before it is.
    QTest::addRow("sending, last bytes") << FileTransfer{State::sending, 1000, 1000} << u"Sender … 99 %"_qs;
    QTest::addRow("done") << FileTransfer{State::done, 1000, 1000} << "Sendt";
    QTest::addRow("failed") << FileTransfer{State::failed, 10, 1000} << "Feilet";
}

void TransfersTest::fileTransferReads()
{
    QFETCH(FileTransfer, file);
    QFETCH(QString, text);
    QCOMPARE(fileTransferText(file), text);
}

QTEST_GUILESS_MAIN(TransfersTest)
#include "transfers_test.moc"
