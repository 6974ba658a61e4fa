#include "migrations.h"

#include "crypto.h"
#include "database.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace pictally::backend {

namespace {
std::vector<std::filesystem::path> sqlFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(folder)) {
        throw std::runtime_error("no SQL folder at " + folder.string());
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".sql") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}
} // namespace

void applyMigrations(db::Connection& connection, const std::filesystem::path& sqlDir) {
    connection.exec("set client_min_messages = warning");
    connection.exec("create schema if not exists pictally_meta");
    connection.exec(
        "create table if not exists pictally_meta.applied_migrations ("
        " name text primary key, sha256 text not null, applied_at timestamptz not null default now())");
    for (const char* part : {"local", "migrations"}) {
        for (const auto& file : sqlFiles(sqlDir / part)) {
            const auto name = std::string(part) + "/" + file.filename().string();
            const auto sql = readAll(file);
            const auto digest = crypto::sha256Hex(sql);
            db::Transaction tx(connection);
            // One server at a time decides what still has to run.
            connection.exec("select pg_advisory_xact_lock(7419001)");
            const auto applied = connection.exec(
                "select sha256 from pictally_meta.applied_migrations where name = $1", {name});
            if (applied.rows() > 0) {
                if (applied.text(0, 0) != digest) {
                    std::cerr << "warning: " << name
                              << " changed after it was applied; it is not run again\n";
                }
                continue;
            }
            std::cerr << "applying " << name << '\n';
            connection.execScript(sql);
            connection.exec("insert into pictally_meta.applied_migrations (name, sha256) values ($1, $2)",
                            {name, digest});
            tx.commit();
        }
    }
}

} // namespace pictally::backend
