#include "snapshot_sync.h"

#include "models/errors.h"

#include <algorithm>

const AppData& SnapshotSync::rows() const
{
    if (!m_rows) {
        throw InvalidStateError(QStringLiteral("the snapshot is read before the first load"));
    }
    return *m_rows;
}

AppData& SnapshotSync::liveRows()
{
    return const_cast<AppData&>(std::as_const(*this).rows());
}

void SnapshotSync::showKept(QString owner, AppData rows, QHash<QString, PhotoMeta> meta)
{
    m_rows = std::move(rows);
    m_meta = std::move(meta);
    m_owner = std::move(owner);
    m_origin = Origin::kept;
}

void SnapshotSync::startOver(QString owner)
{
    if (m_rows) {
        m_rows = AppData{};
        m_origin = Origin::placeholder;
    }
    m_meta.clear();
    m_owner = std::move(owner);
    // What is under way was read for the identity that ended; its rows are refused when
    // they arrive (they are not the new owner's), and nothing recorded applies to them.
    m_recorded.clear();
}

void SnapshotSync::change(const Change& change)
{
    if (!m_rows) {
        return;
    }
    change(*m_rows);
    if (!m_reads.isEmpty()) {
        m_recorded.append(Recorded{.afterRead = m_lastStarted, .change = change});
    }
}

SnapshotSync::Read SnapshotSync::beginRead(QString userId)
{
    m_reads.append(++m_lastStarted);
    return Read{.sequence = m_lastStarted, .userId = std::move(userId)};
}

bool SnapshotSync::finishRead(const Read& read, const QString& currentUserId, AppData rows,
                              std::optional<QHash<QString, PhotoMeta>> meta)
{
    const bool take = read.userId == currentUserId && !currentUserId.isEmpty() && read.sequence > m_inPlace;
    if (take) {
        m_rows = std::move(rows);
        if (meta) {
            m_meta = std::move(*meta);
        } else if (m_owner != currentUserId) {
            m_meta.clear();
        }
        m_owner = currentUserId;
        m_origin = Origin::read;
        m_inPlace = read.sequence;
        for (const Recorded& recorded : std::as_const(m_recorded)) {
            if (recorded.afterRead >= read.sequence) {
                recorded.change(*m_rows);
            }
        }
    }
    endRead(read.sequence);
    return take;
}

void SnapshotSync::abandonRead(const Read& read)
{
    endRead(read.sequence);
}

void SnapshotSync::endRead(quint64 sequence)
{
    m_reads.removeOne(sequence);
    if (m_reads.isEmpty()) {
        m_recorded.clear();
        return;
    }
    // Only the reads still under way need what was changed after they began.
    const quint64 oldest = *std::ranges::min_element(m_reads);
    m_recorded.removeIf([&](const Recorded& recorded) { return recorded.afterRead < oldest; });
}
