#include "storage_api.h"

#include "crypto.h"
#include "database.h"
#include "http_server.h"
#include "http_util.h"
#include "jwt.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <openssl/evp.h>
#include <regex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace pictally::backend {

using nlohmann::json;

namespace {

constexpr std::size_t maxPathsPerRequest = 1000;
constexpr long long maxSignedLifetime = 10LL * 365 * 24 * 3600;

// A storage error: HTTP 400 for client errors with the "real" status as a string in the body.
struct StorageError {
    std::string statusCode;
    std::string code;
    std::string error;
    std::string message;
};

void sendError(http::Response& res, const StorageError& e) {
    const int status = e.statusCode == "500" ? 500 : 400;
    http::sendJson(
        res, status,
        json{{"statusCode", e.statusCode}, {"code", e.code}, {"error", e.error}, {"message", e.message}});
}

const StorageError notFound{"404", "NoSuchKey", "not_found", "Object not found"};
const StorageError notFoundDownload{"404", "NoSuchKey", "Not found", "The resource was not found"};

// The caller of a storage request: the key's role, or the role of a valid access token.
std::optional<Caller> storageCaller(const http::Request& req, http::Response& res, const Keys& keys,
                                    SessionCheck& sessions) {
    const auto key = checkApiKey(req, res, keys);
    if (!key) {
        return std::nullopt;
    }
    const auto token = presentedToken(req, keys);
    if (!token) {
        return keyCaller(*key);
    }
    const auto role = tokenRole(*token, std::string());
    if (role.empty()) {
        sendError(res, {"403", "AccessDenied", "Unauthorized",
                        token->failure == jwt::Failure::Expired ? "jwt expired" : "invalid signature"});
        return std::nullopt;
    }
    if (!sessions.alive(token->claims)) {
        sendError(res, {"403", "AccessDenied", "Unauthorized", "session ended"});
        return std::nullopt;
    }
    return tokenCaller(*key, *token, role);
}

std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::array<char, 64> out{};
    std::strftime(out.data(), out.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return out.data();
}

// The bucket must exist; answers NoSuchBucket otherwise.
bool bucketExists(db::Connection& c, const std::string& bucket) {
    return c.exec("select 1 from storage.buckets where id = $1", {bucket}).rows() > 0;
}

struct Md5 {
    Md5()
        : ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    }
    void add(const char* data, std::size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += {digits[digest[i] >> 4], digits[digest[i] & 15]};
        }
        return out;
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx;
};

// An incoming upload's temporary file: removed unless it was moved into place.
class IncomingFile {
public:
    explicit IncomingFile(const std::filesystem::path& folder)
        : m_path(folder / (crypto::randomToken(18) + ".part")) {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            throw std::runtime_error("cannot create a temporary upload file");
        }
    }
    ~IncomingFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_moved) {
            ::unlink(m_path.c_str());
        }
    }
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    bool write(const char* data, std::size_t n) {
        while (n > 0) {
            const auto written = ::write(m_fd, data, n);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            n -= static_cast<std::size_t>(written);
        }
        return true;
    }
    bool finish() {
        const bool ok = ::fsync(m_fd) == 0 && ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }
    bool moveTo(const std::filesystem::path& target) {
        m_moved = ::rename(m_path.c_str(), target.c_str()) == 0;
        return m_moved;
    }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_moved = false;
};

// Serves an object's file with its stored headers; the transport answers byte ranges.
void serveFile(const http::Request& req, http::Response& res, const std::filesystem::path& file,
               const json& metadata, const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
    const auto fd = std::make_shared<int>(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (*fd < 0 || ::fstat(*fd, &info) != 0) {
        if (*fd >= 0) {
            ::close(*fd);
        }
        res.set_header("Cache-Control", "no-store");
        sendError(res, notFoundDownload);
        return;
    }
    const auto etag = metadata.value("eTag", std::string());
    for (const auto& [name, value] : extraHeaders) {
        res.set_header(name, value);
    }
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", httpDate(info.st_mtime));
    // Stored files come from users with a type of their choosing; served from the backend's
    // own origin (which also serves the link pages and the local mailbox) they must never
    // run as a page.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
    res.set_header("Accept-Ranges", "bytes");
    if (req.get_header_value("If-None-Match") == etag) {
        ::close(*fd);
        res.status = 304;
        return;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto type = metadata.value("mimetype", std::string("application/octet-stream"));
    res.set_content_provider(
        size, type,
        [fd](std::size_t offset, std::size_t length, http::DataSink& sink) {
            std::array<char, 64 * 1024> buffer{};
            while (length > 0) {
                const auto n =
                    ::pread(*fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
                if (n <= 0) {
                    return false;
                }
                if (!sink.write(buffer.data(), static_cast<std::size_t>(n))) {
                    return false;
                }
                offset += static_cast<std::size_t>(n);
                length -= static_cast<std::size_t>(n);
            }
            return true;
        },
        [fd](bool) { ::close(*fd); });
}

json objectBody(const http::Request& req) {
    auto body = http::parseBody(req.body, json::object());
    if (!body.is_object()) {
        throw StorageError{"400", "InvalidRequest", "Invalid Input", "The request body is not a JSON object"};
    }
    return body;
}

// Appends `text` as a JSON string. Object names come from a parsed JSON body, so they are
// valid UTF-8 and only quotes, backslashes and control characters need escaping.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0; // start of the run that needs no escaping
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '"' && c != '\\' && c >= 0x20) {
            continue;
        }
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        if (c < 0x20) {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += '\\';
            out += static_cast<char>(c);
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

// The answer to a signing request: one entry per asked name, in order, with an address
// (`sign(bucket, name, lifetime)`) for the granted ones. Written out directly: a page's
// answer is most of a megabyte, and building and serialising it as a JSON tree took about as
// long as the statement behind it.
template <typename Sign>
std::string signingReply(const json& names, const std::unordered_set<std::string>& granted, const Sign& sign,
                         const std::string& bucket, long long lifetime) {
    std::string out = "[";
    out.reserve(names.size() * 512);
    for (const auto& entry : names) {
        const auto& name = entry.get_ref<const std::string&>();
        const bool ok = granted.contains(name);
        out += out.size() == 1 ? "{\"error\":" : ",{\"error\":";
        out += ok ? "null" : "\"Either the object does not exist or you do not have access to it\"";
        out += ",\"path\":";
        appendJsonString(out, name);
        out += ",\"signedURL\":";
        if (ok) {
            appendJsonString(out, sign(bucket, name, lifetime));
        } else {
            out += "null";
        }
        out += '}';
    }
    out += ']';
    return out;
}

long long expiresIn(const json& body) {
    const auto it = body.find("expiresIn");
    if (it == body.end() || !it->is_number() || it->get<double>() < 1 ||
        it->get<double>() > static_cast<double>(maxSignedLifetime)) {
        throw StorageError{"400", "InvalidRequest", "Invalid Input",
                           "expiresIn must be a whole number of seconds, at least 1"};
    }
    return static_cast<long long>(it->get<double>());
}

} // namespace

StorageApi::StorageApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, const Settings& settings)
    : m_pool(pool)
    , m_keys(keys)
    , m_sessions(sessions)
    , m_settings(settings)
    , m_objects(settings.dataDir / "storage" / "objects")
    , m_incoming(settings.dataDir / "storage" / "incoming") {
    for (const auto& folder : {settings.dataDir / "storage", m_objects, m_incoming}) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    // Uploads cut short by a stop never committed; their pieces can go.
    for (const auto& entry : std::filesystem::directory_iterator(m_incoming)) {
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
    }
    removeFilesWithoutRows();
}

void StorageApi::removeFilesWithoutRows() const {
    // A stop between an upload's rename and its commit, or between a removal's commit and
    // its file deletion, leaves a file that no row names and nothing serves.
    std::unordered_set<std::string> known;
    {
        auto lease = m_pool.acquire();
        const auto ids = lease->exec("select id::text from storage.objects");
        for (int row = 0; row < ids.rows(); ++row) {
            known.insert(ids.text(row, 0));
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(m_objects)) {
        const auto name = entry.path().filename().string();
        if (entry.is_regular_file() && crypto::isUuid(name) && !known.contains(name)) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

std::size_t StorageApi::removeUnreferenced(int graceSeconds) const {
    std::vector<std::string> ids;
    {
        auto lease = m_pool.acquire();
        db::Transaction tx(*lease);
        const auto rows = lease->exec(
            "with referenced as ("
            "  select unnest(storage_paths || thumb_paths) as name from public.responses"
            "  union select icon_path from public.groups where icon_path is not null)"
            " delete from storage.objects o where o.bucket_id = 'photos'"
            "   and o.created_at < now() - make_interval(secs => $1::int)"
            "   and not exists (select 1 from referenced r where r.name = o.name)"
            " returning o.id::text",
            {std::to_string(graceSeconds)});
        tx.commit();
        for (int row = 0; row < rows.rows(); ++row) {
            ids.push_back(rows.text(row, 0));
        }
    }
    removeFiles(ids);
    return ids.size();
}

bool StorageApi::validObjectName(const std::string& name) {
    if (name.empty() || name.size() > 1024) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const auto segment = std::string_view(name).substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        for (const unsigned char c : segment) {
            if (c < 0x20 || c == 0x7f || c == '\\') {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

bool StorageApi::isUpload(const std::string& method, const std::string& path) {
    static const std::regex upload(
        R"(^/storage/v1/object/(?!(?:sign|authenticated|public|list|info)/)[^/]+/.+$)");
    return method == "POST" && std::regex_match(path, upload);
}

std::optional<std::filesystem::path> StorageApi::fileOf(const std::string& objectId) const {
    if (!crypto::isUuid(objectId)) {
        return std::nullopt;
    }
    return m_objects / objectId;
}

void StorageApi::removeFiles(const std::vector<std::string>& objectIds) const {
    for (const auto& id : objectIds) {
        if (const auto file = fileOf(id)) {
            std::error_code error;
            std::filesystem::remove(*file, error);
            if (error) {
                std::cerr << "storage: cannot remove an object file: " << error.message() << '\n';
            }
        }
    }
}

void StorageApi::mount(http::Server& server) {
    // Runs `body` with a pooled connection; storage errors and database errors become replies.
    auto handle = [this](const http::Request& req, http::Response& res, const Caller& caller,
                         const std::function<void(db::Connection&)>& body) {
        (void)caller;
        try {
            auto lease = m_pool.acquire();
            body(*lease);
        } catch (const StorageError& e) {
            sendError(res, e);
        } catch (const db::Error& e) {
            std::cerr << "storage: database error " << e.sqlstate << ": " << e.what() << '\n';
            sendError(res, {"500", "DatabaseError", "internal", "Internal server error"});
        }
        (void)req;
    };

    // A page signs a thousand names, so the claims are written out directly.
    auto signedUrl = [this](const std::string& bucket, const std::string& name, long long lifetime) {
        const auto now = http::nowSeconds();
        std::string claims = "{\"exp\":" + std::to_string(now + lifetime) + ",\"iat\":" + std::to_string(now) +
                             ",\"scope\":\"download\",\"url\":";
        appendJsonString(claims, bucket + "/" + name);
        claims += '}';
        return "/object/sign/" + bucket + "/" + name + "?token=" + jwt::signText(claims, m_keys.urlSigning);
    };

    // Upload: the caller may insert the row (a trial insert, rolled back), the body streams into
    // a temporary file, then the row is inserted for good and the file renamed once it commits.
    server.Post(
        R"(/storage/v1/object/((?!(?:sign|authenticated|public|list|info)/)[^/]+)/(.+))",
        [this](const http::Request& req, http::Response& res, const http::ContentReader& reader) {
            if (!isUpload(req.method, req.path)) {
                sendError(res, {"404", "NotFound", "Not Found", "Route not found"});
                return;
            }
            const auto caller = storageCaller(req, res, m_keys, m_sessions);
            if (!caller) {
                return;
            }
            const std::string bucket = req.matches[1];
            const std::string name = req.matches[2];
            // A refused upload leaves its body unread: the transport answers, then closes the
            // connection without ever taking the body in. Everything up to the reader runs
            // again once the body has arrived (see http::ContentReader).
            try {
                if (!validObjectName(name)) {
                    throw StorageError{"400", "InvalidKey", "Invalid Key", "Invalid key: " + name};
                }
                if (req.get_header_value("x-upsert") == "true") {
                    throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                       "Replacing objects is not supported; upload under a new name"};
                }
                if (req.is_multipart_form_data()) {
                    throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                       "Send the file as the raw request body"};
                }
                const auto sub = caller->claims.value("sub", std::string());
                const db::Param owner = crypto::isUuid(sub) ? db::Param(sub) : std::nullopt;
                auto insertRow = [&](db::Connection& c, const json& metadata) {
                    try {
                        return c
                            .exec("insert into storage.objects (bucket_id, name, owner, owner_id, metadata)"
                                  " values ($1, $2, $3::uuid, $3, $4::jsonb) returning id",
                                  {bucket, name, owner, metadata.dump()})
                            .text(0, 0);
                    } catch (const db::Error& e) {
                        if (e.sqlstate == "23505") {
                            throw StorageError{"409", "KeyAlreadyExists", "Duplicate",
                                               "The resource already exists"};
                        }
                        if (e.sqlstate == "42501") {
                            throw StorageError{"403", "AccessDenied", "Unauthorized",
                                               "new row violates row-level security policy"};
                        }
                        throw;
                    }
                };
                {
                    auto lease = m_pool.acquire();
                    if (!bucketExists(*lease, bucket)) {
                        throw StorageError{"404", "NoSuchBucket", "Bucket not found", "Bucket not found"};
                    }
                    db::Transaction trial(*lease);
                    actAs(*lease, *caller, req);
                    (void)insertRow(*lease, json::object());
                } // rolled back

                IncomingFile file(m_incoming);
                Md5 md5;
                std::size_t size = 0;
                bool written = true;
                // Once a write fails (a full disk, a file size limit) the rest of the body is
                // still read and dropped, so the client gets the answer instead of a reset.
                const bool complete = reader([&](const char* data, std::size_t n) {
                    if (written) {
                        size += n;
                        md5.add(data, n);
                        written = file.write(data, n);
                        if (!written) {
                            std::cerr << "storage: cannot write an upload: " << std::strerror(errno) << '\n';
                        }
                    }
                    return true;
                });
                const bool stored = written && (!complete || file.finish());
                if (!complete || !stored) {
                    if (!stored || res.status == 500) {
                        sendError(res, {"500", "InternalError", "internal", "Cannot store the upload"});
                    } else if (res.status == 413) {
                        sendError(res, {"413", "EntityTooLarge", "Payload too large",
                                        "The object exceeded the maximum allowed size"});
                    } else {
                        sendError(res, {"400", "InvalidRequest", "Invalid Input", "The upload ended early"});
                    }
                    return;
                }
                auto mimetype = req.get_header_value("Content-Type");
                if (mimetype.empty()) {
                    mimetype = "application/octet-stream";
                }
                const json metadata = {{"eTag", "\"" + md5.hex() + "\""},
                                       {"size", size},
                                       {"mimetype", mimetype},
                                       {"cacheControl", req.has_header("cache-control")
                                                            ? req.get_header_value("cache-control")
                                                            : std::string("no-cache")},
                                       {"lastModified", httpDate(std::time(nullptr))},
                                       {"contentLength", size},
                                       {"httpStatusCode", 200}};
                // The file takes its place before the row commits, so a stop between the two
                // leaves at most a file no row names, never a row without its file.
                std::string id;
                {
                    auto lease = m_pool.acquire();
                    db::Transaction tx(*lease);
                    actAs(*lease, *caller, req);
                    id = insertRow(*lease, metadata);
                    if (!file.moveTo(m_objects / id)) {
                        throw StorageError{"500", "InternalError", "internal", "Cannot store the upload"};
                    }
                    try {
                        tx.commit();
                    } catch (...) {
                        std::error_code ignored;
                        std::filesystem::remove(m_objects / id, ignored);
                        throw;
                    }
                }
                http::sendJson(res, 200, json{{"Id", id}, {"Key", bucket + "/" + name}});
            } catch (const StorageError& e) {
                sendError(res, e);
            } catch (const db::Error& e) {
                std::cerr << "storage: database error " << e.sqlstate << ": " << e.what() << '\n';
                sendError(res, {"500", "DatabaseError", "internal", "Internal server error"});
            }
        });

    // Remove: the rows the caller may delete, then their files.
    server.Delete(
        R"(/storage/v1/object/([^/]+))", [=, this](const http::Request& req, http::Response& res) {
            const auto caller = storageCaller(req, res, m_keys, m_sessions);
            if (!caller) {
                return;
            }
            handle(req, res, *caller, [&](db::Connection& c) {
                const auto body = objectBody(req);
                const auto prefixes = body.find("prefixes");
                if (prefixes == body.end() || !prefixes->is_array() || prefixes->empty() ||
                    prefixes->size() > maxPathsPerRequest ||
                    !std::all_of(prefixes->begin(), prefixes->end(),
                                 [](const json& p) { return p.is_string(); })) {
                    throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                       "prefixes must list 1 to 1000 object names"};
                }
                const std::string bucket = req.matches[1];
                db::Transaction tx(c);
                actAs(c, *caller, req);
                const auto rows =
                    c.exec("with gone as (delete from storage.objects where bucket_id = $1"
                           "   and name in (select jsonb_array_elements_text($2::jsonb)) returning *)"
                           " select coalesce(json_agg(json_build_object('name', name, 'bucket_id', bucket_id,"
                           "   'owner', owner, 'owner_id', owner_id, 'version', version, 'id', id,"
                           "   'updated_at', updated_at, 'created_at', created_at,"
                           "   'last_accessed_at', last_accessed_at, 'metadata', metadata,"
                           "   'user_metadata', user_metadata)), '[]')::text from gone",
                           {bucket, prefixes->dump()});
                tx.commit();
                const auto deleted = json::parse(rows.text(0, 0));
                std::vector<std::string> ids;
                for (const auto& row : deleted) {
                    ids.push_back(row.value("id", std::string()));
                }
                removeFiles(ids);
                http::sendJson(res, 200, deleted);
            });
        });

    // Signing: the caller must see the object; the token names the object and its expiry.
    // A page of names is checked in one statement: the names are looked up through the
    // (bucket, name) index and the read policy works out the caller's groups once for the
    // whole page. A page is at most maxPathsPerRequest names, so it needs no body limit of
    // its own: 1,000 names of the longest valid length (1,024 bytes) still fit the general
    // one of 1 MiB unless JSON has to escape them, and the app's names are ~150 bytes.
    // Larger sets are signed page by page.
    server.Post(R"(/storage/v1/object/sign/([^/]+))", [=, this](const http::Request& req,
                                                                http::Response& res) {
        const auto caller = storageCaller(req, res, m_keys, m_sessions);
        if (!caller) {
            return;
        }
        handle(req, res, *caller, [&](db::Connection& c) {
            const auto body = objectBody(req);
            const auto lifetime = expiresIn(body);
            const auto paths = body.find("paths");
            if (paths == body.end() || !paths->is_array() || paths->empty() ||
                paths->size() > maxPathsPerRequest ||
                !std::all_of(paths->begin(), paths->end(), [](const json& p) { return p.is_string(); })) {
                throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                   "paths must list 1 to 1000 object names"};
            }
            const std::string bucket = req.matches[1];
            db::Transaction tx(c);
            actAs(c, *caller, req);
            std::string names = "[";
            for (const auto& name : *paths) {
                names += names.size() == 1 ? "" : ",";
                appendJsonString(names, name.get_ref<const std::string&>());
            }
            names += ']';
            const auto visible =
                c.exec("select name from storage.objects where bucket_id = $1"
                       " and name = any (array(select jsonb_array_elements_text($2::jsonb)))",
                       {bucket, names});
            std::unordered_set<std::string> found;
            found.reserve(static_cast<std::size_t>(visible.rows()));
            for (int row = 0; row < visible.rows(); ++row) {
                found.insert(visible.text(row, 0));
            }
            std::erase_if(found, [](const std::string& name) { return !validObjectName(name); });
            http::sendJson(res, 200, signingReply(*paths, found, signedUrl, bucket, lifetime));
        });
    });

    server.Post(R"(/storage/v1/object/sign/([^/]+)/(.+))", [=, this](const http::Request& req,
                                                                     http::Response& res) {
        const auto caller = storageCaller(req, res, m_keys, m_sessions);
        if (!caller) {
            return;
        }
        handle(req, res, *caller, [&](db::Connection& c) {
            const auto lifetime = expiresIn(objectBody(req));
            const std::string bucket = req.matches[1];
            const std::string name = req.matches[2];
            if (!validObjectName(name)) {
                throw notFound;
            }
            db::Transaction tx(c);
            actAs(c, *caller, req);
            if (c.exec("select 1 from storage.objects where bucket_id = $1 and name = $2", {bucket, name})
                    .rows() == 0) {
                throw notFound;
            }
            http::sendJson(res, 200, json{{"signedURL", signedUrl(bucket, name, lifetime)}});
        });
    });

    // Signed download: no keys; the token alone decides, for exactly the object it names.
    server.Get(R"(/storage/v1/object/sign/([^/]+)/(.+))", [this](const http::Request& req,
                                                                 http::Response& res) {
        const std::string bucket = req.matches[1];
        const std::string name = req.matches[2];
        const auto verified =
            jwt::verify(req.get_param_value("token"), m_keys.urlSigning, http::nowSeconds());
        if (verified.failure != jwt::Failure::None) {
            sendError(res, {"400", "InvalidJWT", "InvalidJWT",
                            verified.failure == jwt::Failure::Expired ? "jwt expired" : "invalid signature"});
            return;
        }
        if (verified.claims.value("url", std::string()) != bucket + "/" + name ||
            verified.claims.value("scope", std::string()) != "download") {
            sendError(res,
                      {"400", "InvalidSignature", "InvalidSignature", "The url do not match the signature"});
            return;
        }
        try {
            auto lease = m_pool.acquire();
            const auto row = lease->exec(
                "select id, metadata::text from storage.objects where bucket_id = $1 and name = $2",
                {bucket, name});
            if (row.rows() == 0) {
                sendError(res, notFoundDownload);
                return;
            }
            const auto exp = verified.claims.value("exp", 0LL);
            serveFile(req, res, *fileOf(row.text(0, 0)), json::parse(row.text(0, 1)),
                      {{"Expires", httpDate(static_cast<std::time_t>(exp))}, {"X-Robots-Tag", "none"}});
        } catch (const db::Error& e) {
            std::cerr << "storage: database error " << e.sqlstate << ": " << e.what() << '\n';
            sendError(res, {"500", "DatabaseError", "internal", "Internal server error"});
        }
    });

    // Authenticated download, under the caller's role.
    auto download = [=, this](const http::Request& req, http::Response& res) {
        const auto caller = storageCaller(req, res, m_keys, m_sessions);
        if (!caller) {
            return;
        }
        handle(req, res, *caller, [&](db::Connection& c) {
            const std::string bucket = req.matches[1];
            const std::string name = req.matches[2];
            db::Transaction tx(c);
            actAs(c, *caller, req);
            const auto row =
                c.exec("select id, metadata::text from storage.objects where bucket_id = $1 and name = $2",
                       {bucket, name});
            if (row.rows() == 0 || !validObjectName(name)) {
                res.set_header("Cache-Control", "no-store");
                throw notFoundDownload;
            }
            const auto metadata = json::parse(row.text(0, 1));
            serveFile(req, res, *fileOf(row.text(0, 0)), metadata,
                      {{"Cache-Control", metadata.value("cacheControl", std::string("no-cache"))}});
        });
    };
    server.Get(R"(/storage/v1/object/authenticated/([^/]+)/(.+))", download);
    server.Get(R"(/storage/v1/object/(?!(?:sign|authenticated|public)/)([^/]+)/(.+))", download);
}

} // namespace pictally::backend
