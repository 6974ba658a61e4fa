#pragma once

#include "database.h"

namespace pictally::backend {

// A backup names the objects of one database snapshot and links their files while it holds
// this advisory lock exclusively; a removal of stored files holds it shared, inside a
// transaction of its own, while it unlinks. So a file whose row the snapshot still names
// stays until the backup has its own link to it, and a removal waits only for the links
// (a second or so for tens of thousands of files), never for the copying.
inline constexpr long long backupLockKey = 7419002;

// Waits while a backup links its files; released when `connection`'s transaction ends.
inline void holdOffBackups(db::Connection& connection) {
    (void)connection.exec("select pg_advisory_xact_lock_shared(" + std::to_string(backupLockKey) + ")");
}

} // namespace pictally::backend
