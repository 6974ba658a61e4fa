#pragma once

#include "models/app_data.h"
#include "models/photo_meta.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The rows the store shows: whose they are, where they came from, and the changes made to
// them while fresh rows are being read. A read takes a while (five queries one after
// another); what this app changes meanwhile is applied to the rows on screen at once and
// again on top of the rows the read brings, so that a read that began before a change never
// takes it back. Only rows read for a user are ever that user's to keep.
class SnapshotSync {
public:
    // Where the rows in place came from.
    enum class Origin {
        // No rows yet.
        none,
        // The snapshot kept from the last session, not confirmed by a read yet.
        kept,
        // Nothing read for the current identity yet (it just began): no rows at all.
        placeholder,
        // Read from the backend for `owner()`, and changed in place since.
        read,
    };

    // One change of the rows in place; applied again on top of a read's rows, so it must
    // look for what it changes rather than assume it is there.
    using Change = std::function<void(AppData& rows)>;

    // A read under way.
    struct Read {
        quint64 sequence = 0;
        QString userId;
    };

    [[nodiscard]] bool hasRows() const { return m_rows.has_value(); }
    // An InvalidStateError before there are rows.
    [[nodiscard]] const AppData& rows() const;
    [[nodiscard]] const QHash<QString, PhotoMeta>& meta() const { return m_meta; }
    // The user whose rows are in place; empty for no one's.
    [[nodiscard]] const QString& owner() const { return m_owner; }
    [[nodiscard]] Origin origin() const { return m_origin; }
    // The rows were read for `userId` (what may be kept for that user).
    [[nodiscard]] bool readFor(const QString& userId) const
    {
        return m_origin == Origin::read && !userId.isEmpty() && m_owner == userId;
    }

    // Shows the rows kept from the last session for `owner`.
    void showKept(QString owner, AppData rows, QHash<QString, PhotoMeta> meta);
    // A new identity begins: whatever rows are in place were someone else's and go, with
    // every read under way and what was recorded for it. Rows stay absent if there were none.
    void startOver(QString owner);

    // Applies `change` to the rows in place now, and again to the rows of every read under
    // way once they arrive.
    void change(const Change& change);
    // The rows in place, for changes that need no replay: the live feed's, which wait while
    // any read runs.
    [[nodiscard]] AppData& liveRows();
    [[nodiscard]] QHash<QString, PhotoMeta>& liveMeta() { return m_meta; }

    [[nodiscard]] Read beginRead(QString userId);
    // Any read under way: changes announced by the feed wait for its rows.
    [[nodiscard]] bool reading() const { return !m_reads.isEmpty(); }
    // Takes the rows of `read`, then applies again what was changed since it began. Takes
    // nothing when they are not `currentUserId`'s, or a read that began later has already
    // put its rows in place. `meta` is none when the details could not be read: the
    // previous ones stay. Whether the rows were taken.
    bool finishRead(const Read& read, const QString& currentUserId, AppData rows,
                    std::optional<QHash<QString, PhotoMeta>> meta);
    // The read failed; what was recorded for it goes.
    void abandonRead(const Read& read);

private:
    void endRead(quint64 sequence);

    std::optional<AppData> m_rows;
    QHash<QString, PhotoMeta> m_meta;
    QString m_owner;
    Origin m_origin = Origin::none;

    quint64 m_lastStarted = 0;
    // The read whose rows are in place (0 for none).
    quint64 m_inPlace = 0;
    QList<quint64> m_reads;
    struct Recorded {
        // Made after the reads up to this one began.
        quint64 afterRead = 0;
        Change change;
    };
    QList<Recorded> m_recorded;
};
