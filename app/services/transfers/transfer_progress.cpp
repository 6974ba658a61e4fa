/*
 * Measures a transfer, puts its state into words and runs its work a few pieces at a time.
 * TransferMeter holds the current progress and feeds byte counts with clock times to a
 * TimeLeftEstimate, whose speed comes from a sliding window of samples. start() must come first,
 * since without a running clock nothing is sampled and no time is given. runBounded() stands apart
 * from the meter and shares one BoundedRun among its lanes.
 */
#include "transfer_progress.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

void TimeLeftEstimate::sample(qint64 atMs, qint64 bytesDone)
{
    // The very first time is kept apart from the samples, because the window drops old ones while
    // the settling time counts from the start.
    if (m_samples.isEmpty()) {
        m_firstMs = atMs;
    }
    m_samples.append({atMs, bytesDone});
    // Keep one sample at or before the window's start, so the window is always spanned.
    while (m_samples.size() > 2 && m_samples[1].atMs <= atMs - windowMs) {
        // If the window were 10000 ms and samples stood at 0, 4000 and 9000, a new one at 15000
        // would drop 0, as 4000 is not after 5000, and then keep 4000, as 9000 is.
        m_samples.removeFirst();
    }
}

std::optional<qint64> TimeLeftEstimate::secondsLeft(qint64 bytesLeft) const
{
    if (bytesLeft <= 0) {
        return qint64(0);
    }
    if (m_samples.size() < 2) {
        return std::nullopt;
    }
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    const qint64 spanMs = last.atMs - first.atMs;
    const qint64 moved = last.bytes - first.bytes;
    // No estimate until the transfer has settled, nor when no time passed or no bytes moved within
    // the window, which would leave no speed to divide by.
    if (last.atMs - m_firstMs < settleMs || spanMs <= 0 || moved <= 0) {
        return std::nullopt;
    }
    // bytesLeft / (moved / spanMs) milliseconds, rounded up to whole seconds.
    const double ms = double(bytesLeft) * double(spanMs) / double(moved);
    // With 3000000 bytes left and 700000 moved in 2000 ms this is about 8571 ms, given as 9
    // seconds.
    return qint64(std::ceil(ms / 1000.0));
}

QString fileTransferText(const FileTransfer& file)
{
    switch (file.state) {
    case FileTransfer::State::waiting:
        return QStringLiteral("Venter");
    case FileTransfer::State::sending:
        if (file.bytesTotal <= 0) {
            return QStringLiteral("Sender …");
        }
        // Whole per cents, never 100 before the file is through.
        return QStringLiteral("Sender … %1 %")
            .arg(std::min<qint64>(99, file.bytesDone * 100 / file.bytesTotal));
    case FileTransfer::State::done:
        return QStringLiteral("Sendt");
    case FileTransfer::State::failed:
        return QStringLiteral("Feilet");
    }
    return {};
}

QString timeLeftText(std::optional<qint64> seconds)
{
    if (!seconds) {
        return {};
    }
    if (*seconds < 60) {
        return QStringLiteral("Under ett minutt igjen");
    }
    // Rounded up before choosing the form: 61 seconds give 2 minutes, and 3541 give 60, which
    // reads as 1 t 0 min and not as 60 min.
    const qint64 minutes = (*seconds + 59) / 60;
    if (minutes < 60) {
        return QStringLiteral("Ca. %1 min igjen").arg(minutes);
    }
    return QStringLiteral("Ca. %1 t %2 min igjen").arg(minutes / 60).arg(minutes % 60);
}

void TransferMeter::start(int filesTotal, qint64 bytesTotal)
{
    m_progress = TransferProgress{0, filesTotal, 0, bytesTotal};
    m_estimate.reset();
    m_lastRedrawMs = -1;
    m_lastRedrawFiles = -1;
    m_clock.start();
    // A zero point at the start, so that the first bytes already have something to be measured
    // against.
    m_estimate.sample(0, 0);
}

void TransferMeter::addBytes(qint64 bytes)
{
    m_progress.bytesDone += bytes;
    if (m_clock.isValid()) {
        m_estimate.sample(m_clock.elapsed(), m_progress.bytesDone);
    }
}

void TransferMeter::update(const TransferProgress& progress)
{
    // Compared before m_progress is overwritten; an update that only changes file counts adds no
    // sample.
    const bool moved = progress.bytesDone != m_progress.bytesDone;
    m_progress = progress;
    if (moved && m_clock.isValid()) {
        m_estimate.sample(m_clock.elapsed(), m_progress.bytesDone);
    }
}

// Not a plain query: a true answer records the moment as the last redraw. With an interval of 250
// and a redraw at 1000, a call at 1100 gets false unless the count of finished files changed; one
// at 1250 gets true.
bool TransferMeter::redrawDue(qint64 intervalMs)
{
    const qint64 now = m_clock.isValid() ? m_clock.elapsed() : 0;
    if (m_progress.filesDone == m_lastRedrawFiles && m_lastRedrawMs >= 0 && now - m_lastRedrawMs < intervalMs) {
        return false;
    }
    m_lastRedrawFiles = m_progress.filesDone;
    m_lastRedrawMs = now;
    return true;
}

QString TransferMeter::timeLeftText() const
{
    if (m_progress.bytesTotal <= 0 || !m_clock.isValid()) {
        return {};
    }
    // Sampled afresh: a transfer that stalled says so by its estimate growing.
    TimeLeftEstimate now = m_estimate;
    // Goes into the copy, so asking for the text leaves the meter's own samples alone.
    now.sample(m_clock.elapsed(), m_progress.bytesDone);
    return ::timeLeftText(now.secondsLeft(m_progress.bytesTotal - m_progress.bytesDone));
}

namespace {

// Shared by all lanes without a lock, so the work must resume on the thread that started the run.
struct BoundedRun {
    int count = 0;
    IndexedWork work;
    std::function<bool()> keepStarting;
    int next = 0;
    int failedAt = -1;
    std::exception_ptr failure;
};

// One lane of a bounded run: takes the next index until none is left or the run stops.
QCoro::Task<> runLane(std::shared_ptr<BoundedRun> run)
{
    while (run->next < run->count && !run->failure && (!run->keepStarting || run->keepStarting())) {
        // Claimed before the await, so no other lane can take the same index while this one is
        // suspended.
        const int index = run->next++;
        try {
            co_await run->work(index);
        } catch (...) {
            // The failure with the lowest index wins, whichever came first: if 5 fails and then 3,
            // the one from 3 is kept.
            if (!run->failure || index < run->failedAt) {
                run->failure = std::current_exception();
                run->failedAt = index;
            }
        }
    }
}

} // namespace

QCoro::Task<> runBounded(int count, int limit, IndexedWork work, std::function<bool()> keepStarting)
{
    auto run = std::make_shared<BoundedRun>();
    run->count = count;
    run->work = std::move(work);
    run->keepStarting = std::move(keepStarting);
    std::vector<QCoro::Task<>> lanes;
    // A limit of 0 still gives one lane, and a limit of 8 for 3 items gives three. For a count of
    // 0 the loop starts none.
    const int laneCount = std::clamp(limit, 1, std::max(count, 1));
    lanes.reserve(std::size_t(laneCount));
    for (int i = 0; i < laneCount && i < count; ++i) {
        lanes.push_back(runLane(run));
    }
    // Every lane is awaited before the failure is rethrown, so no work is still running when the
    // caller sees it.
    for (auto& lane : lanes) {
        co_await lane;
    }
    if (run->failure) {
        std::rethrow_exception(run->failure);
    }
}
