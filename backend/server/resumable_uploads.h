#pragma once

#include "http_server.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace pictally::backend {

// One resumable upload as the server keeps it between its requests.
struct ResumableUpload {
    std::string id;
    // Who created it; only the same caller may continue it.
    std::string role;
    std::string subject;
    std::string bucket;
    std::string name;
    std::string contentType;
    std::string cacheControl;
    std::uint64_t length = 0; // declared with the creation
    std::uint64_t offset = 0; // bytes kept so far
    long long touched = 0;    // seconds since the epoch of the last change
    bool complete = false;    // the object is stored; kept a while so a client can ask
};

// What came of appending a request body to an upload.
enum class Appended {
    Kept,        // every byte is kept
    PastLength,  // more bytes than the declared length; none kept
    BodyFailed,  // the body did not arrive whole (see the response's status); none kept
    WriteFailed, // the disk refused; none kept
};

// How much one caller (role and subject) may have under way at once: uploads not complete yet,
// and the bytes they declared.
struct UploadQuota {
    std::size_t maxOpenUploads = 20;
    std::uint64_t maxPendingBytes = std::uint64_t{8} << 30;
};

// The uploads in progress: one folder with, per upload, `<id>.part` (the bytes received so far,
// in order) and `<id>.json` (the state above), each state written to a temporary file and renamed
// into place. Parts survive a restart of the server; what a stop cut short is cleaned up on start.
class ResumableUploads {
public:
    explicit ResumableUploads(std::filesystem::path folder, UploadQuota quota = {});

    // A creation its caller's quota has no room for; nothing was stored.
    struct OverQuota {
        bool tooManyUploads; // else too many bytes declared
    };

    // Ids this store makes: 24 base64url characters.
    [[nodiscard]] static bool validId(const std::string& id);

    // Stores a new upload (its id made here) with an empty part; throws OverQuota when the
    // caller's open uploads, with this one, would pass the quota.
    ResumableUpload create(ResumableUpload upload);
    // The upload of `id`; none when there is none.
    [[nodiscard]] std::optional<ResumableUpload> find(const std::string& id) const;
    // Writes the state of `upload`.
    void save(ResumableUpload& upload) const;
    // Removes the upload's state and part.
    void remove(const std::string& id) const;
    [[nodiscard]] std::filesystem::path partOf(const std::string& id) const;

    // Appends the body `read` gives at the upload's offset; on success the offset moves on and
    // the state is saved. On any failure the part is cut back to the offset it had.
    Appended append(ResumableUpload& upload, const http::ContentReader& read) const;

    // Removes the uploads untouched for longer than `expirySeconds` (complete ones too) that no
    // request holds; returns how many.
    std::size_t removeExpired(long long expirySeconds);

    // One request at a time works on an upload; a second waits for the first.
    class Hold {
    public:
        Hold(ResumableUploads& store, std::string id);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ResumableUploads& m_store;
        std::string m_id;
    };

private:
    // What counts against a caller's quota, kept beside the files so that a creation need not
    // read every state.
    struct Open {
        std::string owner;
        std::uint64_t length;
    };

    std::filesystem::path stateOf(const std::string& id) const;
    static std::string ownerOf(const ResumableUpload& upload);
    void track(const ResumableUpload& upload) const;
    void untrack(const std::string& id) const;

    std::filesystem::path m_folder;
    UploadQuota m_quota;
    mutable std::mutex m_openMutex;
    mutable std::unordered_map<std::string, Open> m_open; // by id, complete uploads left out
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::unordered_set<std::string> m_held;
};

} // namespace pictally::backend
