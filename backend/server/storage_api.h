#pragma once

#include "gateway.h"
#include "resumable_uploads.h"
#include "settings.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pictally::backend {

namespace http {
class Server;
struct Request;
struct Response;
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
    // Removes the files of objects whose rows are gone; missing files are fine. A backup that
    // is linking the files its snapshot names holds them off (see backup_lock.h), so `connection`
    // must not be inside a transaction of its own.
    void removeFiles(db::Connection& connection, const std::vector<std::string>& objectIds) const;
    // Removes objects of the photos bucket older than `graceSeconds` that no answer and no
    // group icon names (an upload whose answer never came, the files of a deleted request),
    // rows first, then files. Returns how many went.
    std::size_t removeUnreferenced(int graceSeconds) const;

    // True when `name` may name an object: 1 to 1024 bytes, segments separated by single
    // slashes, none empty, "." or "..", no backslash, no control characters, and valid UTF-8.
    [[nodiscard]] static bool validObjectName(const std::string& name);
    // Whether a request with this method and path is an upload (whose body streams to disk).
    [[nodiscard]] static bool isUpload(const std::string& method, const std::string& path);

    // Removes resumable uploads untouched for longer than their expiry, with their parts.
    std::size_t removeExpiredUploads();
    // Adds what TUS clients ask OPTIONS for when the request is one of the resumable upload
    // routes; false for any other.
    static bool answerResumableOptions(const http::Request& req, http::Response& res, std::size_t maxSize);

private:
    void removeFilesWithoutRows() const;
    // Refuses (throws) when `caller` may not insert the object: no bucket, the insert rule, a
    // duplicate. Tried in a transaction that is rolled back.
    void checkInsert(const Caller& caller, const http::Request& req, const std::string& bucket,
                     const std::string& name) const;
    // Inserts the object's row and moves its file into place (`moveTo`) before the commit;
    // returns the object's id.
    std::string storeObject(const Caller& caller, const http::Request& req, const std::string& bucket,
                            const std::string& name, const nlohmann::json& metadata,
                            const std::function<bool(const std::filesystem::path&)>& moveTo) const;
    // Stores a resumable upload whose every byte is there as its object.
    void completeUpload(ResumableUpload& upload, const Caller& caller, const http::Request& req);

    db::Pool& m_pool;
    const Keys& m_keys;
    SessionCheck& m_sessions;
    const Settings& m_settings;
    std::filesystem::path m_objects;
    std::filesystem::path m_incoming;
    ResumableUploads m_resumable;
};

} // namespace pictally::backend
