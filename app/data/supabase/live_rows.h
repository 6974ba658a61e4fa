#pragma once

#include "data/live_feed.h"

#include <QJsonObject>
#include <QStringList>

// The tables whose changes the app follows, by their names in the backend.
[[nodiscard]] const QStringList& liveTables();

// Reads one announced row change of a followed table: `row` is the row after an insert or
// update, `oldRow` at least the key of a deleted row. Fails with RowError on a row that does
// not read as the snapshot's rows do; none for a table the app does not follow.
[[nodiscard]] std::optional<LiveChange> readLiveChange(const QString& table, LiveChange::Kind kind,
                                                       const QJsonObject& row, const QJsonObject& oldRow);
