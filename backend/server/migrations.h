#pragma once

#include <filesystem>

namespace pictally::backend {

namespace db {
class Connection;
}

// Applies <sqlDir>/local/*.sql, then <sqlDir>/migrations/*.sql, each file once and in name
// order, in its own transaction, and records what ran in pictally_meta.applied_migrations.
void applyMigrations(db::Connection& connection, const std::filesystem::path& sqlDir);

} // namespace pictally::backend
