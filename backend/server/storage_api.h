#pragma once

#include "gateway.h"
#include "settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pictally::backend {

namespace http {
class Server;
} // namespace http

namespace db {
class Pool;
} // namespace db

// The storage service under /storage/v1. An object is a row of storage.objects (written and
// read under the caller's role, so the bucket policies decide) plus one file in
// <data>/storage/objects/ named by the row's id: object paths never become file names.
class StorageApi {
public:
    StorageApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, const Settings& settings);
    void mount(http::Server& server);

    // The file of an object id (a uuid the database made); none for anything else.
    [[nodiscard]] std::optional<std::filesystem::path> fileOf(const std::string& objectId) const;
    // Removes the files of objects whose rows are gone; missing files are fine.
    void removeFiles(const std::vector<std::string>& objectIds) const;
    // Removes objects of the photos bucket older than `graceSeconds` that no answer and no
    // group icon names (an upload whose answer never came, the files of a deleted request),
    // rows first, then files. Returns how many went.
    std::size_t removeUnreferenced(int graceSeconds) const;

    // True when `name` may name an object: 1 to 1024 bytes, segments separated by single
    // slashes, none empty, "." or "..", no backslash and no control characters.
    [[nodiscard]] static bool validObjectName(const std::string& name);
    // Whether a request with this method and path is an upload (whose body streams to disk).
    [[nodiscard]] static bool isUpload(const std::string& method, const std::string& path);

private:
    void removeFilesWithoutRows() const;

    db::Pool& m_pool;
    const Keys& m_keys;
    SessionCheck& m_sessions;
    const Settings& m_settings;
    std::filesystem::path m_objects;
    std::filesystem::path m_incoming;
};

} // namespace pictally::backend
