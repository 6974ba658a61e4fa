#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Where one file of a transfer stands, and its bytes (0 in total while its size is not known).
struct FileTransfer {
    enum class State { waiting, sending, done, failed };
    State state = State::waiting;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    friend bool operator==(const FileTransfer&, const FileTransfer&) = default;
};

// How far a transfer of many files has come: files whose every byte is through, and bytes
// through of all the files' bytes (0 in total when the sizes are not known). `files` holds
// each file's own state in the transfer's order, where the transfer tells them apart.
struct TransferProgress {
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    QList<FileTransfer> files = {};
    friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// The time a transfer still needs, from the rate of its last seconds: the bytes it moved in
// a sliding window of samples, so a slow start or a stall long ago does not weigh on the
// estimate for ever. Knows nothing until it has seen some seconds of transfer.
class TimeLeftEstimate {
public:
    // The window the rate is taken over, and the least time seen before an estimate is given.
    static constexpr qint64 windowMs = 10'000;
    static constexpr qint64 settleMs = 2'000;

    // `bytesDone` bytes of the transfer were through at `atMs` (a monotonic clock).
    void sample(qint64 atMs, qint64 bytesDone);
    // Seconds left for `bytesLeft` more bytes at the window's rate, rounded up; none while
    // too little has been seen or nothing moved in the window.
    [[nodiscard]] std::optional<qint64> secondsLeft(qint64 bytesLeft) const;
    void reset() { m_samples.clear(); }

private:
    struct Sample {
        qint64 atMs;
        qint64 bytes;
    };
    QList<Sample> m_samples;
    qint64 m_firstMs = -1;
};

// One file's line under a transfer's bar: "Venter", "Sender … 45 %" ("Sender …" while its size
// is not known), "Sendt", "Feilet".
[[nodiscard]] QString fileTransferText(const FileTransfer& file);

// "Under ett minutt igjen", "Ca. 4 min igjen", "Ca. 1 t 5 min igjen"; "" for no estimate.
[[nodiscard]] QString timeLeftText(std::optional<qint64> seconds);

// A transfer's progress made readable and timed: keeps the files and bytes done with a
// monotonic clock of its own and gives the texts a progress view shows.
class TransferMeter {
public:
    void start(int filesTotal, qint64 bytesTotal);
    void setFilesDone(int filesDone) { m_progress.filesDone = filesDone; }
    void addBytes(qint64 bytes);
    // Takes the files and bytes done as a whole.
    void update(const TransferProgress& progress);
    // Whether a view showing the progress is due a redraw: the files done changed, or
    // `intervalMs` passed since the last time this answered yes.
    [[nodiscard]] bool redrawDue(qint64 intervalMs = 100);
    void setBytesTotal(qint64 bytesTotal) { m_progress.bytesTotal = bytesTotal; }
    [[nodiscard]] const TransferProgress& progress() const { return m_progress; }
    // timeLeftText of the estimate now.
    [[nodiscard]] QString timeLeftText() const;

private:
    TransferProgress m_progress;
    TimeLeftEstimate m_estimate;
    QElapsedTimer m_clock;
    qint64 m_lastRedrawMs = -1;
    int m_lastRedrawFiles = -1;
};

// Runs `work(0)` … `work(count - 1)` with at most `limit` of them under way at once, started
// in index order, the next one whenever one ends. `keepStarting` is asked before each start;
// once it answers false nothing more starts. A work that throws stops further starts too;
// when every started work has ended, the exception of the lowest index that threw is thrown.
// Returns only when nothing it started is still running.
using IndexedWork = std::function<QCoro::Task<>(int index)>;
QCoro::Task<> runBounded(int count, int limit, IndexedWork work, std::function<bool()> keepStarting = {});
