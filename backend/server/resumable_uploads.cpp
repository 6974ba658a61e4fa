/*
 * Keeps uploads that arrive over several requests as files in one folder, a part with the bytes
 * and a JSON state beside it. The saved state decides how far an upload has come: append writes
 * and syncs the bytes first and only then saves the new offset, so a stop in between costs just
 * the unrecorded tail. A table of open uploads in memory feeds the quota check in create and
 * follows each successful save and each removal. Hold and the expiry sweep share one set of busy
 * ids, which keeps them off the same upload.
 */
#include "resumable_uploads.h"

#include "crypto.h"
#include "http_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace pictally::backend {

using nlohmann::json;

namespace {

// Eighteen is a multiple of three, so the text has no padding: 18 * 8 / 6 = 24. This must change
// together with the randomToken call in create, or validId would refuse fresh ids.
constexpr std::size_t idLength = 24; // 18 random bytes in base64url

// The id is left out because the file name carries it. The keys must match those fromJson asks
// for.
json toJson(const ResumableUpload& u) {
    return {{"role", u.role},        {"subject", u.subject},         {"bucket", u.bucket},
            {"name", u.name},        {"contentType", u.contentType}, {"cacheControl", u.cacheControl},
            {"length", u.length},    {"offset", u.offset},           {"touched", u.touched},
            {"complete", u.complete}};
}

// Each key is required: a missing one or a wrong type throws inside and gives none, and the
// constructor then deletes that state. A new field therefore needs a fallback here if older states
// are to survive a restart.
std::optional<ResumableUpload> fromJson(const std::string& id, const json& j) {
    if (!j.is_object()) {
        return std::nullopt;
    }
    try {
        ResumableUpload u;
        u.id = id;
        u.role = j.at("role").get<std::string>();
        u.subject = j.at("subject").get<std::string>();
        u.bucket = j.at("bucket").get<std::string>();
        u.name = j.at("name").get<std::string>();
        u.contentType = j.at("contentType").get<std::string>();
        u.cacheControl = j.at("cacheControl").get<std::string>();
        u.length = j.at("length").get<std::uint64_t>();
        u.offset = j.at("offset").get<std::uint64_t>();
        u.touched = j.at("touched").get<long long>();
        u.complete = j.at("complete").get<bool>();
        return u;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Writes at an explicit position and carries on after short writes: of 10 bytes at 100, if 6 are
// taken, the next call writes 4 at 106. A result of zero counts as failure, as retrying it could
// loop forever.
bool writeAll(int fd, const char* data, std::size_t n, off_t at) {
    while (n > 0) {
        const auto written = ::pwrite(fd, data, n, at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        at += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

ResumableUploads::ResumableUploads(std::filesystem::path folder, UploadQuota quota)
    : m_folder(std::move(folder))
    , m_quota(quota) {
    std::filesystem::create_directories(m_folder);
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // A stop between two steps leaves a state being written, a part whose state never came,
    // or a state whose part was already moved into the objects: none of them can go on.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
        const auto path = entry.path();
        const auto id = path.stem().string();
        bool keep = false;
        if (path.extension() == ".json" && validId(id)) {
            // A state that does not parse comes back as none and is deleted. A complete upload may
            // lack its part, while an open one is useless without it.
            const auto upload = find(id);
            keep = upload && (upload->complete || std::filesystem::exists(partOf(id)));
            if (keep) {
                // Rebuilds the quota table from disk, so uploads left open before a restart still
                // count against their owner.
                track(*upload);
            }
        } else if (path.extension() == ".part" && validId(id)) {
            keep = std::filesystem::exists(stateOf(id));
        }
        // A leftover `<id>.json.tmp` has the extension .tmp, matches neither branch and goes here.
        if (!keep) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
}

// Ids become file names, so the alphabet leaves out '/' and '.', which keeps partOf and stateOf
// inside the folder.
bool ResumableUploads::validId(const std::string& id) {
    return id.size() == idLength && std::all_of(id.begin(), id.end(), [](unsigned char c) {
               return std::isalnum(c) != 0 || c == '-' || c == '_';
           });
}

std::filesystem::path ResumableUploads::partOf(const std::string& id) const {
    return m_folder / (id + ".part");
}

std::filesystem::path ResumableUploads::stateOf(const std::string& id) const {
    return m_folder / (id + ".json");
}

std::string ResumableUploads::ownerOf(const ResumableUpload& upload) {
    return upload.role + '\n' + upload.subject;
}

void ResumableUploads::track(const ResumableUpload& upload) const {
    std::lock_guard lock(m_openMutex);
    if (upload.complete) {
        m_open.erase(upload.id);
    } else {
        // Replacing the entry keeps repeated saves of one upload from counting twice.
        m_open.insert_or_assign(upload.id, Open{ownerOf(upload), upload.length});
    }
}

void ResumableUploads::untrack(const std::string& id) const {
    std::lock_guard lock(m_openMutex);
    m_open.erase(id);
}

// Id, offset and completeness are set here whatever the caller passed in; the returned copy is the
// one to go on with.
ResumableUpload ResumableUploads::create(ResumableUpload upload) {
    upload.id = crypto::randomToken(18);
    upload.offset = 0;
    upload.complete = false;
    {
        // Counted and reserved in one step, so that creations arriving together cannot all
        // pass the same check.
        const auto owner = ownerOf(upload);
        std::lock_guard lock(m_openMutex);
        std::size_t count = 0;
        std::uint64_t bytes = 0;
        for (const auto& [id, open] : m_open) {
            if (open.owner == owner) {
                ++count;
                bytes += open.length;
            }
        }
        if (count + 1 > m_quota.maxOpenUploads) {
            throw OverQuota{true};
        }
        // The length is compared first so that the subtraction cannot wrap below zero. With a
        // limit of 8 GiB and 6 pending, a request for 3 fails because 6 > 8 - 3.
        if (upload.length > m_quota.maxPendingBytes || bytes > m_quota.maxPendingBytes - upload.length) {
            throw OverQuota{false};
        }
        // The lock ends with this block, as it must: save calls track, which takes the same mutex.
        m_open.emplace(upload.id, Open{owner, upload.length});
    }
    try {
        // The part comes before the state, so a saved state has had its part from the start.
        // O_EXCL refuses a name already in use.
        const int fd =
            ::open(partOf(upload.id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw std::runtime_error("cannot create the part of a resumable upload");
        }
        ::close(fd);
        save(upload);
    } catch (...) {
        // Also gives back the quota reserved above.
        remove(upload.id);
        throw;
    }
    return upload;
}

std::optional<ResumableUpload> ResumableUploads::find(const std::string& id) const {
    if (!validId(id)) {
        return std::nullopt;
    }
    std::ifstream in(stateOf(id));
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value for broken text, which fromJson turns
    // into none.
    return fromJson(id, json::parse(text.str(), nullptr, false));
}

// Every save renews `touched` and so postpones expiry. The temporary name depends on the id alone,
// so two saves of one upload must not overlap.
void ResumableUploads::save(ResumableUpload& upload) const {
    upload.touched = http::nowSeconds();
    const auto text = toJson(upload).dump();
    const auto temporary = m_folder / (upload.id + ".json.tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Synced before the rename, so that the final name does not come to stand for content still
    // missing from the disk.
    const bool written = fd >= 0 && writeAll(fd, text.data(), text.size(), 0) && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written || ::rename(temporary.c_str(), stateOf(upload.id).c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write the state of a resumable upload");
    }
    track(upload);
}

void ResumableUploads::remove(const std::string& id) const {
    if (!validId(id)) {
        return;
    }
    // The state first: a part without its state is cleaned up on start, never served.
    std::error_code ignored;
    std::filesystem::remove(stateOf(id), ignored);
    std::filesystem::remove(partOf(id), ignored);
    untrack(id);
}

// Needs an offset no greater than the length, since the room left is an unsigned difference.
Appended ResumableUploads::append(ResumableUpload& upload, const http::ContentReader& read) const {
    // Closed however this ends: the reader throws when the body is still to come.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } part{::open(partOf(upload.id).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
    const int fd = part.fd;
    if (fd < 0) {
        std::cerr << "storage: cannot open the part of a resumable upload: " << std::strerror(errno) << '\n';
        return Appended::WriteFailed;
    }
    const auto start = static_cast<off_t>(upload.offset);
    const auto room = upload.length - upload.offset;
    std::uint64_t received = 0;
    // Cuts off bytes an interrupted append left beyond the recorded offset.
    bool written = ::ftruncate(fd, start) == 0;
    // Past a failure or the declared length the rest of the body is still read and dropped,
    // so that the client gets the answer instead of a reset.
    const bool whole = read([&](const char* data, std::size_t n) {
        received += n;
        if (written && received <= room) {
            // `received` already includes this chunk, hence the minus n. With offset 100 and
            // length 150, a first chunk of 30 lands at 100; a second makes 60 > 50, is dropped,
            // and the part ends up cut back to 100.
            written = writeAll(fd, data, n, start + static_cast<off_t>(received - n));
            if (!written) {
                std::cerr << "storage: cannot write a resumable upload: " << std::strerror(errno) << '\n';
            }
        }
        return true;
    });
    Appended outcome = Appended::Kept;
    if (!whole) {
        outcome = Appended::BodyFailed;
    } else if (received > room) {
        outcome = Appended::PastLength;
    } else if (!written || ::fsync(fd) != 0) {
        outcome = Appended::WriteFailed;
    }
    if (outcome != Appended::Kept) {
        (void)::ftruncate(fd, start);
        return outcome;
    }
    const auto before = upload.offset;
    upload.offset += received;
    try {
        save(upload);
    } catch (const std::exception& e) {
        std::cerr << "storage: " << e.what() << '\n';
        // The saved state still has the old offset, so memory must agree with it; the next append
        // truncates to it again.
        upload.offset = before;
        return Appended::WriteFailed;
    }
    return Appended::Kept;
}

std::size_t ResumableUploads::removeExpired(long long expirySeconds) {
    const auto now = http::nowSeconds();
    // Names are gathered first so that no file is deleted while the folder is being listed.
    std::vector<std::string> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
        if (entry.path().extension() == ".json") {
            ids.push_back(entry.path().stem().string());
        }
    }
    std::size_t removed = 0;
    for (const auto& id : ids) {
        {
            std::lock_guard lock(m_mutex);
            // A busy upload is skipped rather than waited for; a later sweep can take it.
            if (m_held.contains(id)) {
                continue;
            }
            m_held.insert(id);
        }
        // Read only after the id is marked as held, so no request with a Hold can change it in
        // between. With `touched` 1000 and an expiry of 100, it stays at 1100 and goes at 1101.
        const auto upload = find(id);
        if (!upload || upload->touched + expirySeconds < now) {
            remove(id);
            ++removed;
        }
        {
            std::lock_guard lock(m_mutex);
            m_held.erase(id);
        }
        m_released.notify_all();
    }
    return removed;
}

// Waits without a time limit, so a thread that already holds the id must not ask again. The upload
// may have been removed during the wait; look it up after this returns.
ResumableUploads::Hold::Hold(ResumableUploads& store, std::string id)
    : m_store(store)
    , m_id(std::move(id)) {
    std::unique_lock lock(m_store.m_mutex);
    m_store.m_released.wait(lock, [this] { return !m_store.m_held.contains(m_id); });
    m_store.m_held.insert(m_id);
}

ResumableUploads::Hold::~Hold() {
    {
        std::lock_guard lock(m_store.m_mutex);
        m_store.m_held.erase(m_id);
    }
    // Waiters for different ids share one condition variable, so waking a single one might pick a
    // thread whose id is still busy.
    m_store.m_released.notify_all();
}

} // namespace pictally::backend
