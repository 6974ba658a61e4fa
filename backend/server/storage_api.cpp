/*
 * Serves the storage routes of an HTTP API: an object's row lives in PostgreSQL and its bytes in a
 * file named after the row's id. Handlers identify the caller, then act under that role, so
 * database rules decide what may be seen, added or deleted. Plain and resumable uploads both pass
 * a trial insert, gather their bytes apart from finished objects, and meet in storeObject, which
 * inserts the row, moves the file and commits. Signed links carry a token that replaces the
 * caller. The constructor clears leftovers before mount registers the routes.
 */
#include "storage_api.h"

#include "backup_lock.h"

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
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <regex>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_set>

namespace pictally::backend {

using nlohmann::json;

namespace {

constexpr std::size_t maxPathsPerRequest = 1000;
// Ten years of 365 days, 315,360,000 seconds. expiresIn refuses more, which also keeps the sum of
// now and lifetime far from overflow.
constexpr long long maxSignedLifetime = 10LL * 365 * 24 * 3600;

// A storage error: HTTP 400 for client errors with the "real" status as a string in the body.
struct StorageError {
    // Kept as text because it goes into the JSON body that way; sendTusError turns it into a
    // number for the HTTP status.
    std::string statusCode;
    std::string code;
    std::string error;
    std::string message;
};

void sendError(http::Response& res, const StorageError& e) {
    // A missing object therefore answers HTTP 400 with "404" in the body, and noRoom answers 400
    // with "507". Only "500" shows in the HTTP status as well.
    const int status = e.statusCode == "500" ? 500 : 400;
    http::sendJson(
        res, status,
        json{{"statusCode", e.statusCode}, {"code", e.code}, {"error", e.error}, {"message", e.message}});
}

const StorageError notFound{"404", "NoSuchKey", "not_found", "Object not found"};
// Downloads word a missing object differently from the signing route, which throws notFound;
// status and code are the same.
const StorageError notFoundDownload{"404", "NoSuchKey", "Not found", "The resource was not found"};

// The caller of a storage request: the key's role, or the role of a valid access token.
std::optional<Caller> storageCaller(const http::Request& req, http::Response& res, const Keys& keys,
                                    SessionCheck& sessions) {
    // An empty result tells the handler to stop at once: the refusals below have already written
    // their answer into res, and a second answer would overwrite it.
    const auto key = checkApiKey(req, res, keys);
    if (!key) {
        return std::nullopt;
    }
    const auto token = presentedToken(req, keys);
    // A request with a key and no token of its own acts with the role of the key.
    if (!token) {
        return keyCaller(*key);
    }
    // An empty role means the token grants nothing. Expiry gets its own message, so a client can
    // tell that renewing the token may help; every other reason reads as an invalid signature.
    const auto role = tokenRole(*token, std::string());
    if (role.empty()) {
        sendError(res, {"403", "AccessDenied", "Unauthorized",
                        token->failure == jwt::Failure::Expired ? "jwt expired" : "invalid signature"});
        return std::nullopt;
    }
    // A token can outlast its session, so a good signature and expiry are not enough: the session
    // behind the claims is looked up too.
    if (!sessions.alive(token->claims)) {
        sendError(res, {"403", "AccessDenied", "Unauthorized", "session ended"});
        return std::nullopt;
    }
    return tokenCaller(*key, *token, role);
}

// HTTP dates are written in GMT whatever the server's time zone. gmtime_r fills a local struct, so
// handler threads do not share a result buffer.
std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::array<char, 64> out{};
    std::strftime(out.data(), out.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return out.data();
}

// The bucket must exist; answers NoSuchBucket otherwise.
bool bucketExists(db::Connection& c, const std::string& bucket) {
    // Only reports the fact; checkInsert turns false into the NoSuchBucket error. It asks before
    // actAs, so the caller's role has no say in whether a bucket is found.
    return c.exec("select 1 from storage.buckets where id = $1", {bucket}).rows() > 0;
}

// A running digest, fed piece by piece so that no upload has to sit in memory as a whole. hex()
// finalises the context, so it is called once, after the last add(). The result becomes the
// object's ETag.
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
            // Each byte gives two digits, the high half first: 0xaf becomes "af". The 16 bytes of
            // an MD5 make 32 characters.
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
        // O_EXCL refuses a name that already exists and O_NOFOLLOW a symbolic link, so the bytes
        // go into a file made just now. Mode 0600 leaves it readable to the server's own account
        // alone.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            throw std::runtime_error("cannot create a temporary upload file");
        }
    }
    ~IncomingFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        // This covers every early exit of the upload handler, also one by exception: unless moveTo
        // succeeded, the partial file goes with the object. After a move the name belongs to
        // storeObject, which does its own clean-up.
        if (!m_moved) {
            ::unlink(m_path.c_str());
        }
    }
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    // The system may take fewer bytes than offered, so the loop goes on with the rest, and a call
    // broken by a signal is repeated. On false, errno still holds the reason, which the upload
    // handler logs.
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
    // Forces the bytes to disk before the file can be moved into place, so that a committed row
    // does not name content that exists only in memory. The close counts too, as a write error may
    // show up there. After false the file must not be moved.
    bool finish() {
        const bool ok = ::fsync(m_fd) == 0 && ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }
    // A rename swaps the name in one step, so no half-copied object is ever visible. It needs
    // source and target on one file system; both folders lie under the same storage folder.
    // Success also stops the destructor from unlinking.
    bool moveTo(const std::filesystem::path& target) {
        m_moved = ::rename(m_path.c_str(), target.c_str()) == 0;
        return m_moved;
    }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_moved = false;
};

// Whether the file system of `folder` can take `bytes` more and still keep `reserve` free.
// A folder it cannot tell about counts as full: the upload is refused rather than cut short.
bool diskHasRoom(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t reserve) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        std::cerr << "storage: cannot read the free space: " << std::strerror(errno) << '\n';
        return false;
    }
    // f_bavail counts the blocks an ordinary account may still use, in units of f_frsize. The cast
    // makes the product 64 bits wide.
    const auto available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    // The first test guards the subtraction: the numbers are unsigned, and with less free than the
    // reserve the difference would wrap to a huge value. With 5 GiB free and a reserve of 1 GiB,
    // up to 4 GiB fit.
    return available >= reserve && available - reserve >= bytes;
}

const StorageError noRoom{"507", "InsufficientStorage", "Insufficient Storage",
                          "The server has no room for the upload now"};

// Where a stored content type and cache control come from outside, only well-formed values are
// kept: they are sent back as headers, and a line break or a stray byte there would end the
// header or the stored JSON.
void checkStoredHeaders(const std::string& contentType, const std::string& cacheControl) {
    if (!http::validMediaType(contentType)) {
        throw StorageError{"400", "InvalidMimeType", "invalid_mime_type",
                           "The content type is not a valid media type"};
    }
    if (!http::validCacheControl(cacheControl)) {
        throw StorageError{"400", "InvalidRequest", "Invalid Input", "The cache control is not valid"};
    }
}

// `Content-Disposition` for a download that asks for one (`download`, empty for the object's
// own file name); nothing when it does not.
std::vector<std::pair<std::string, std::string>> dispositionFor(const http::Request& req,
                                                                const std::string& name) {
    // An absent parameter and an empty one differ: without it the browser may show the object in
    // place, while a bare "download" asks for an attachment under the object's own name.
    if (!req.has_param("download")) {
        return {};
    }
    auto filename = req.get_param_value("download");
    if (filename.empty() || !http::validUtf8(filename)) {
        // "a/b/photo.jpg" gives "photo.jpg". For a name without a slash rfind returns npos, and
        // npos + 1 wraps to 0, so the whole name is used.
        filename = name.substr(name.rfind('/') + 1);
    }
    return {{"Content-Disposition", http::attachmentDisposition(filename)}};
}

// Serves an object's file with its stored headers; the transport answers byte ranges.
void serveFile(const http::Request& req, http::Response& res, const std::filesystem::path& file,
               const json& metadata, const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
    // The transport reads the file after this function has returned, so the descriptor lives in a
    // shared int that both callbacks hold. The shared pointer frees just the int; the descriptor
    // is closed by hand on each way out.
    const auto fd = std::make_shared<int>(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (*fd < 0 || ::fstat(*fd, &info) != 0) {
        if (*fd >= 0) {
            ::close(*fd);
        }
        // A row whose file is missing answers like a missing object. The object's own headers are
        // not set yet, so its cache lifetime does not stick to the error, and no-store keeps
        // caches from remembering it.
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
    // The header is compared as a whole with the stored tag, quotes included, so a list of tags or
    // a weak one gets the full file. On a match no content provider takes over the descriptor, so
    // it is closed here.
    if (req.get_header_value("If-None-Match") == etag) {
        ::close(*fd);
        res.status = 304;
        return;
    }
    // The size comes from the open file and not from the metadata, so the announced length fits
    // the bytes that will be read.
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto type = metadata.value("mimetype", std::string("application/octet-stream"));
    res.set_content_provider(
        size, type,
        [fd](std::size_t offset, std::size_t length, http::DataSink& sink) {
            std::array<char, 64 * 1024> buffer{};
            while (length > 0) {
                // pread takes its position as an argument, so a byte range can begin anywhere
                // without a seek. A request for 150,000 bytes goes out as 65,536, 65,536 and
                // 18,928.
                const auto n =
                    ::pread(*fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
                // Zero here means the file ended before the announced length. Returning false
                // breaks the transfer off, as too few bytes would otherwise pass for a full
                // answer.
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
    // The handlers call find() for named members, which makes sense for an object only; an array
    // or a bare string is refused here once for all of them.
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
        // Copies the whole run before the special character in one go. For a"b the loop appends a,
        // then the escaped quote, and the append after the loop adds b.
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
    // Room for about 512 bytes an entry up front spares most of the repeated growing and copying
    // of a long answer. It is an estimate, and longer entries still fit.
    out.reserve(names.size() * 512);
    for (const auto& entry : names) {
        // get_ref throws for anything but a string; the signing route has checked each entry
        // before it calls this. A name asked for twice gets two entries.
        const auto& name = entry.get_ref<const std::string&>();
        const bool ok = granted.contains(name);
        // A length of 1 means that only the opening bracket is there, so the first entry goes
        // without a comma.
        out += out.size() == 1 ? "{\"error\":" : ",{\"error\":";
        // A hidden object and a missing one get the same text, so the answer does not reveal which
        // names exist.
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
    // The range is tested on the double before the cast, because converting a double that long
    // long cannot hold is undefined. A value of 0.5 is refused, and 60.7 is cut to 60 by the cast.
    if (it == body.end() || !it->is_number() || it->get<double>() < 1 ||
        it->get<double>() > static_cast<double>(maxSignedLifetime)) {
        throw StorageError{"400", "InvalidRequest", "Invalid Input",
                           "expiresIn must be a whole number of seconds, at least 1"};
    }
    return static_cast<long long>(it->get<double>());
}

// The stored metadata of an object, as the hosted service keeps it.
json objectMetadata(const std::string& md5Hex, std::uint64_t size, const std::string& mimetype,
                    const std::string& cacheControl) {
    // The quotes are part of an ETag, so they are stored with it; serveFile sends the value as it
    // stands and compares it with If-None-Match in the same form.
    return {{"eTag", "\"" + md5Hex + "\""},
            {"size", size},
            {"mimetype", mimetype},
            {"cacheControl", cacheControl},
            {"lastModified", httpDate(std::time(nullptr))},
            {"contentLength", size},
            {"httpStatusCode", 200}};
}

// Inserts an object's row under the open transaction's role; the insert rule of the bucket
// decides, a duplicate name is refused.
std::string insertObjectRow(db::Connection& c, const Caller& caller, const std::string& bucket,
                            const std::string& name, const json& metadata) {
    const auto sub = caller.claims.value("sub", std::string());
    // The statement casts the owner to uuid, and a subject of another form would make the insert
    // fail. In that case both owner columns are left null.
    const db::Param owner = crypto::isUuid(sub) ? db::Param(sub) : std::nullopt;
    try {
        return c
            .exec("insert into storage.objects (bucket_id, name, owner, owner_id, metadata)"
                  " values ($1, $2, $3::uuid, $3, $4::jsonb) returning id",
                  {bucket, name, owner, metadata.dump()})
            .text(0, 0);
    } catch (const db::Error& e) {
        // PostgreSQL reports a unique violation as 23505 and a missing privilege, including a
        // refusal by row-level security, as 42501. Other errors travel on and end as a plain 500.
        // In every case the transaction is broken by then, and the caller's unwinding has to roll
        // it back.
        if (e.sqlstate == "23505") {
            throw StorageError{"409", "KeyAlreadyExists", "Duplicate", "The resource already exists"};
        }
        if (e.sqlstate == "42501") {
            throw StorageError{"403", "AccessDenied", "Unauthorized",
                               "new row violates row-level security policy"};
        }
        throw;
    }
}

// ---- resumable uploads (TUS 1.0.0) ----

constexpr const char* tusVersion = "1.0.0";
// Each name promises behaviour that the routes below implement: creation, first bytes in the
// creating POST, DELETE, and the Upload-Expires header. Clients choose their requests by this
// list, so it has to change together with the handlers.
constexpr const char* tusExtensions = "creation,creation-with-upload,termination,expiration";
constexpr const char* chunkType = "application/offset+octet-stream";
const std::string resumablePrefix = "/storage/v1/upload/resumable";

// Errors of the resumable routes carry their status as the HTTP status, as TUS clients read it.
void sendTusError(http::Response& res, const StorageError& e) {
    // TUS clients read Upload-Offset as the amount the server holds, so an error must not carry
    // one.
    res.headers.erase("Upload-Offset");
    res.set_header("Tus-Resumable", tusVersion);
    // atoi gives 0 for text that is no number; anything outside 400 to 599 is sent as 500, so an
    // error cannot go out with a success status.
    const int status = std::atoi(e.statusCode.c_str());
    http::sendJson(res, status >= 400 && status < 600 ? status : 500,
                   json{{"statusCode", e.statusCode}, {"error", e.error}, {"message", e.message}});
}

// Decodes standard or URL-safe base64 with or without padding; false for anything else.
bool decodeBase64(std::string_view text, std::string& out) {
    out.clear();
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+' || c == '-') {
            value = 62;
        } else if (c == '/' || c == '_') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        }
        // Spaces and other foreign characters still have -1 here. Once a padding sign was seen,
        // further data is refused too, so "TQ==TQ==" does not pass as two joined values.
        if (value < 0 || padding > 0) {
            return false;
        }
        // Each character adds six bits, so four fill exactly three bytes: "TWFu" becomes "Man".
        // The collector then starts again at zero.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xff);
            out += static_cast<char>((bits >> 8) & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            count = 0;
        }
    }
    // One leftover character holds six bits, less than a byte, so the text was cut short.
    if (count == 1 || padding > 2) {
        return false;
    }
    // Two leftover characters hold 12 bits, of which the low 4 are filler: "TQ" is 19 and 16,
    // together 1232, and shifted right by 4 that is 77, the letter M. Three hold 18 bits, two
    // bytes and 2 bits of filler.
    if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xff);
    } else if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xff);
        out += static_cast<char>((bits >> 2) & 0xff);
    }
    return true;
}

// Upload-Metadata: comma-separated pairs of a key and an optional base64 value.
std::optional<std::map<std::string, std::string>> uploadMetadata(const std::string& header) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find(',', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        auto pair = std::string_view(header).substr(start, end - start);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        while (!pair.empty() && pair.back() == ' ') {
            pair.remove_suffix(1);
        }
        start = end + 1;
        // Empty pieces are passed over, so a trailing comma does no harm and an empty header gives
        // an empty map. The creation route then refuses that map for its missing names.
        if (pair.empty()) {
            continue;
        }
        // "bucketName cGhvdG9z" gives the key bucketName with the value "photos". Without a space
        // the whole piece is the key and its value stays empty.
        const auto space = pair.find(' ');
        const auto key = std::string(pair.substr(0, space));
        std::string value;
        if (space != std::string_view::npos && !decodeBase64(pair.substr(space + 1), value)) {
            return std::nullopt;
        }
        // A repeated key makes the whole header invalid, as choosing either value would be a
        // guess.
        if (out.contains(key)) {
            return std::nullopt;
        }
        out.emplace(key, std::move(value));
    }
    return out;
}

// A header holding a non-negative decimal number, and nothing else.
std::optional<std::uint64_t> decimalHeader(const http::Request& req, const char* name) {
    if (!req.has_header(name)) {
        return std::nullopt;
    }
    const auto text = req.get_header_value(name);
    // The largest 19-digit number still fits in 64 bits, so stoull cannot throw. Signs, spaces and
    // an empty value fail the digit test. An absent header and a malformed one both come back
    // empty, so a caller that needs the number has to treat empty as an error.
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    return std::stoull(text);
}

bool isChunkType(const http::Request& req) {
    auto type = req.get_header_value("Content-Type");
    // Parameters after a semicolon and upper-case letters do not matter:
    // "Application/Offset+Octet-Stream; x=1" is accepted.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') {
        type.pop_back();
    }
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type == chunkType;
}

// The most a chunk of `upload` can add to the disk: its declared length, else what is left.
std::uint64_t chunkBytes(const http::Request& req, const ResumableUpload& upload) {
    // A chunked body names no length, so it counts as everything outstanding: with 4 MB of 10 MB
    // stored, room for 6 MB is asked for.
    return decimalHeader(req, "Content-Length").value_or(upload.length - upload.offset);
}

// Whether the request announces a body (a length above zero, or a chunked one).
bool hasBody(const http::Request& req) {
    const auto length = decimalHeader(req, "Content-Length");
    return (length && *length > 0) || req.has_header("Transfer-Encoding");
}

} // namespace

// The clean-up belongs here, before any route is mounted: with uploads running, it would delete
// their temporary files, and files already renamed whose rows are not committed yet.
StorageApi::StorageApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, const Settings& settings)
    : m_pool(pool)
    , m_keys(keys)
    , m_sessions(sessions)
    , m_settings(settings)
    , m_objects(settings.dataDir / "storage" / "objects")
    , m_incoming(settings.dataDir / "storage" / "incoming")
    , m_resumable(settings.dataDir / "storage" / "resumable",
                  UploadQuota{settings.maxOpenUploadsPerUser, settings.maxPendingUploadBytesPerUser}) {
    for (const auto& folder : {settings.dataDir / "storage", m_objects, m_incoming}) {
        std::filesystem::create_directories(folder);
        // The permissions are replaced even on folders that already exist, so after each start
        // they are open to the server's account alone, whatever they were before.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    // Uploads cut short by a stop never committed; their pieces can go.
    for (const auto& entry : std::filesystem::directory_iterator(m_incoming)) {
        // The overload with an error code does not throw, so one entry that cannot be removed does
        // not keep the server from starting.
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
    }
    removeFilesWithoutRows();
}

void StorageApi::removeFilesWithoutRows() const {
    // A stop between an upload's rename and its commit, or between a removal's commit and
    // its file deletion, leaves a file that no row names and nothing serves.
    // The rows are read under the backup lock too, so a backup's snapshot never names a file
    // removed here.
    std::unordered_set<std::string> known;
    auto lease = m_pool.acquire();
    db::Transaction tx(*lease);
    holdOffBackups(*lease);
    const auto ids = lease->exec("select id::text from storage.objects");
    for (int row = 0; row < ids.rows(); ++row) {
        known.insert(ids.text(row, 0));
    }
    for (const auto& entry : std::filesystem::directory_iterator(m_objects)) {
        const auto name = entry.path().filename().string();
        // Object files are named by UUID. Folders and files with other names are left alone, so
        // something put here by hand is not taken for an orphan.
        if (entry.is_regular_file() && crypto::isUuid(name) && !known.contains(name)) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    // The commit waits until the deletions are done, because the hold on backups was taken inside
    // this transaction and has to cover them.
    tx.commit();
}

std::size_t StorageApi::removeUnreferenced(int graceSeconds) const {
    std::vector<std::string> ids;
    {
        // The rows go first and their files after the commit. A stop between the two leaves files
        // without rows, which the next start removes; the other order would leave rows that point
        // to nothing.
        auto lease = m_pool.acquire();
        db::Transaction tx(*lease);
        // An object counts as used while a response or a group icon names it. The grace period
        // spares photos just uploaded whose response is still on its way: with 86,400 seconds, an
        // unnamed object stays for a day. NOT EXISTS is used because a null among the names would
        // make NOT IN match no row at all.
        const auto rows =
            lease->exec("with referenced as ("
                        "  select unnest(storage_paths || thumb_paths) as name from public.responses"
                        "  union select icon_path from public.groups where icon_path is not null)"
                        " delete from storage.objects o where o.bucket_id = 'photos'"
                        "   and o.created_at < now() - make_interval(secs => $1::int)"
                        "   and not exists (select 1 from referenced r where r.name = o.name)"
                        " returning o.id::text",
                        {std::to_string(graceSeconds)});
        // removeFiles begins a transaction of its own on this same connection, so this one has to
        // be over by then.
        tx.commit();
        for (int row = 0; row < rows.rows(); ++row) {
            ids.push_back(rows.text(row, 0));
        }
        removeFiles(*lease, ids);
    }
    // Counts deleted rows; a file that could not be removed is logged by removeFiles and still
    // counted.
    return ids.size();
}

bool StorageApi::validObjectName(const std::string& name) {
    if (name.empty() || name.size() > 1024) {
        return false;
    }
    std::size_t start = 0;
    // The comparison includes the end, so that a trailing slash yields one more, empty segment:
    // for "a/" the second round starts at 2, finds nothing and refuses the name. Leading and
    // doubled slashes fail the same way.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const auto segment = std::string_view(name).substr(start, end - start);
        // Names become part of URLs, where clients resolve "." and ".." before sending, so such an
        // object could not be addressed reliably.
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
    // Names are text in the database and in JSON answers.
    return http::validUtf8(name);
}

bool StorageApi::isUpload(const std::string& method, const std::string& path) {
    // The lookahead keeps the reserved words from being read as buckets: a POST to
    // object/photos/a.jpg is an upload, one to object/sign/photos/a.jpg is not. Being static, the
    // pattern is compiled once.
    static const std::regex upload(
        R"(^/storage/v1/object/(?!(?:sign|authenticated|public|list|info)/)[^/]+/.+$)");
    return method == "POST" && std::regex_match(path, upload);
}

std::optional<std::filesystem::path> StorageApi::fileOf(const std::string& objectId) const {
    // The id becomes a file name, and a UUID contains neither slashes nor dots, so the resulting
    // path stays directly inside the object folder.
    if (!crypto::isUuid(objectId)) {
        return std::nullopt;
    }
    return m_objects / objectId;
}

void StorageApi::removeFiles(db::Connection& connection, const std::vector<std::string>& objectIds) const {
    if (objectIds.empty()) {
        return;
    }
    // The transaction changes no rows; it is there for holdOffBackups, so that files do not vanish
    // under a running backup. Callers must have committed the removal of the rows before.
    db::Transaction tx(connection);
    holdOffBackups(connection);
    for (const auto& id : objectIds) {
        if (const auto file = fileOf(id)) {
            std::error_code error;
            // A file that is already gone is not an error, so a repeated removal passes quietly.
            // Another failure is logged and the loop goes on; with its row deleted, the file is
            // picked up at the next start.
            std::filesystem::remove(*file, error);
            if (error) {
                std::cerr << "storage: cannot remove an object file: " << error.message() << '\n';
            }
        }
    }
    tx.commit();
}

void StorageApi::checkInsert(const Caller& caller, const http::Request& req, const std::string& bucket,
                             const std::string& name) const {
    auto lease = m_pool.acquire();
    if (!bucketExists(*lease, bucket)) {
        throw StorageError{"404", "NoSuchBucket", "Bucket not found", "Bucket not found"};
    }
    // Inserting for real asks the database's own rules, so that a forbidden or duplicate name is
    // refused before a large body is sent. It reserves nothing: another request may take the name
    // meanwhile, and storeObject therefore meets the same rules again.
    db::Transaction trial(*lease);
    actAs(*lease, caller, req);
    (void)insertObjectRow(*lease, caller, bucket, name, json::object());
} // rolled back

// The common last step of both upload kinds. They differ in how their file gets into place, which
// moveTo does, returning false on failure. Any throw before the commit rolls the row back as the
// transaction goes out of scope.
std::string StorageApi::storeObject(const Caller& caller, const http::Request& req, const std::string& bucket,
                                    const std::string& name, const json& metadata,
                                    const std::function<bool(const std::filesystem::path&)>& moveTo) const {
    // The file takes its place before the row commits, so a stop between the two leaves at
    // most a file no row names, never a row without its file.
    auto lease = m_pool.acquire();
    db::Transaction tx(*lease);
    actAs(*lease, caller, req);
    // The insert comes before the move because the row's id is the file's name, and a refused
    // insert leaves the uploaded file where it was.
    const auto id = insertObjectRow(*lease, caller, bucket, name, metadata);
    if (!moveTo(m_objects / id)) {
        throw StorageError{"500", "InternalError", "internal", "Cannot store the upload"};
    }
    try {
        tx.commit();
    } catch (...) {
        // By now the file bears its final name and its former owner no longer looks after it, so a
        // failed commit has to remove it here.
        std::error_code ignored;
        std::filesystem::remove(m_objects / id, ignored);
        throw;
    }
    return id;
}

// Expects all bytes to be stored, with offset equal to length. The chunks may have come in
// separate requests, so the digest is computed here over the whole part file. On success the part
// becomes the object, and only the upload's record stays.
void StorageApi::completeUpload(ResumableUpload& upload, const Caller& caller, const http::Request& req) {
    const auto part = m_resumable.partOf(upload.id);
    Md5 md5;
    {
        const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        std::vector<char> piece(256 * 1024);
        std::uint64_t read = 0;
        // Reads in pieces of 256 KiB until the declared length is reached. An upload of length 0
        // skips the loop and gets the digest of no data.
        while (fd >= 0 && read < upload.length) {
            const auto n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(read));
            if (n <= 0) {
                break;
            }
            md5.add(piece.data(), static_cast<std::size_t>(n));
            read += static_cast<std::uint64_t>(n);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (read != upload.length) {
            // Nothing can finish this upload any more.
            m_resumable.remove(upload.id);
            throw StorageError{"500", "InternalError", "internal", "Cannot store the upload"};
        }
    }
    const auto metadata = objectMetadata(md5.hex(), upload.length, upload.contentType, upload.cacheControl);
    try {
        (void)storeObject(caller, req, upload.bucket, upload.name, metadata,
                          [&part](const std::filesystem::path& target) {
                              // The part itself is renamed, not copied. If the rename fails it
                              // stays where it was, which is what makes another try possible.
                              return ::rename(part.c_str(), target.c_str()) == 0;
                          });
    } catch (...) {
        // Refused for good (the insert rule, a duplicate), or its part is gone with a failed
        // commit: the upload cannot complete. Otherwise the client may try the last step again.
        std::error_code ignored;
        // Once the rename has worked and the commit failed, storeObject has deleted the file under
        // its new name, so there are no bytes left to try again with.
        if (!std::filesystem::exists(part, ignored)) {
            m_resumable.remove(upload.id);
        }
        try {
            // Throwing again inside a nested try is how the kind of error is found. A StorageError
            // other than "500" is final. A database error matches no handler here and passes on
            // with the upload kept.
            throw;
        } catch (const StorageError& e) {
            if (e.statusCode != "500") {
                m_resumable.remove(upload.id);
            }
            throw;
        }
    }
    // The record outlives the completion, so a client that missed the last answer can still ask
    // with HEAD and learn that the offset equals the length.
    upload.complete = true;
    m_resumable.save(upload);
}

std::size_t StorageApi::removeExpiredUploads() {
    return m_resumable.removeExpired(m_settings.resumableUploadExpiry);
}

bool StorageApi::answerResumableOptions(const http::Request& req, http::Response& res, std::size_t maxSize) {
    // Matches the route itself or something below it; the added slash keeps a path such as
    // "/storage/v1/upload/resumable2" out. False leaves the request to the caller.
    if (req.path != resumablePrefix && req.path.rfind(resumablePrefix + "/", 0) != 0) {
        return false;
    }
    res.set_header("Tus-Resumable", tusVersion);
    res.set_header("Tus-Version", tusVersion);
    res.set_header("Tus-Extension", tusExtensions);
    res.set_header("Tus-Max-Size", std::to_string(maxSize));
    return true;
}

// The handlers outlive this call, so they capture the local helpers by value; a reference to one
// would dangle when mount returns. They also hold this, so the StorageApi has to live as long as
// the server uses them.
void StorageApi::mount(http::Server& server) {
    // Runs `body` with a pooled connection; storage errors and database errors become replies.
    auto handle = [this](const http::Request& req, http::Response& res, const Caller& caller,
                         const std::function<void(db::Connection&)>& body) {
        (void)caller;
        // A throw unwinds the body's transaction and returns the connection to the pool before the
        // catch blocks write the answer. Database details go to the log, while the client gets a
        // neutral text.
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
        // The url claim is bucket, slash and name, the same text the download route rebuilds from
        // its path. Signed at 1,000 for 60 seconds, the token expires at 1,060. The returned
        // address is relative to the storage root.
        const auto now = http::nowSeconds();
        std::string claims = "{\"exp\":" + std::to_string(now + lifetime) +
                             ",\"iat\":" + std::to_string(now) + ",\"scope\":\"download\",\"url\":";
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
                // Checks that need nothing but the headers come first, then the disk, then the
                // database, so a hopeless request costs little.
                if (!validObjectName(name)) {
                    throw StorageError{"400", "InvalidKey", "Invalid Key", "Invalid key: " + name};
                }
                // A stored object is never overwritten through these routes, so a client that
                // wants new content has to choose a new name.
                if (req.get_header_value("x-upsert") == "true") {
                    throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                       "Replacing objects is not supported; upload under a new name"};
                }
                if (req.is_multipart_form_data()) {
                    throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                       "Send the file as the raw request body"};
                }
                auto mimetype = req.get_header_value("Content-Type");
                if (mimetype.empty()) {
                    mimetype = "application/octet-stream";
                }
                const auto cacheControl = req.has_header("cache-control")
                                              ? req.get_header_value("cache-control")
                                              : std::string("no-cache");
                checkStoredHeaders(mimetype, cacheControl);
                const auto declared = decimalHeader(req, "Content-Length");
                // Without a declared length this only asks whether the reserve itself is still
                // free; a disk that fills up later shows as a failed write.
                if (!diskHasRoom(m_objects, declared.value_or(0), m_settings.minFreeDiskBytes)) {
                    throw noRoom;
                }
                // As this part may run twice for one upload, nothing before the reader may leave a
                // lasting trace. The trial insert fits, since it is rolled back; a real insert
                // here would make the second run fail as a duplicate.
                checkInsert(*caller, req, bucket, name);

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
                    // Returning true even after a failed write is what keeps the reader going;
                    // false would stop it before the body is used up.
                    return true;
                });
                // finish() runs only for a complete body. If the client breaks off, complete is
                // false and stored is true, and the status set while reading picks the message. If
                // a write failed, stored is false and the answer is a 500 in either case.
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
                const auto metadata = objectMetadata(md5.hex(), size, mimetype, cacheControl);
                // The temporary file must outlive this call: when the insert or the move fails,
                // storeObject throws and the file's destructor removes what was uploaded.
                const auto id =
                    storeObject(*caller, req, bucket, name, metadata,
                                [&file](const std::filesystem::path& target) { return file.moveTo(target); });
                http::sendJson(res, 200, json{{"Id", id}, {"Key", bucket + "/" + name}});
            } catch (const StorageError& e) {
                sendError(res, e);
            } catch (const db::Error& e) {
                std::cerr << "storage: database error " << e.sqlstate << ": " << e.what() << '\n';
                sendError(res, {"500", "DatabaseError", "internal", "Internal server error"});
            }
        });

    // Remove: the rows the caller may delete, then their files.
    server.Delete(R"(/storage/v1/object/([^/]+))", [=, this](const http::Request& req, http::Response& res) {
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
            // Despite the field's name, entries are matched as whole names. Names that do not
            // exist or that the caller may not delete are simply absent from the answer, which
            // stays a 200. Without a match json_agg gives null, and coalesce turns that into an
            // empty list.
            const auto rows =
                c.exec("with gone as (delete from storage.objects where bucket_id = $1"
                       "   and name in (select jsonb_array_elements_text($2::jsonb)) returning *)"
                       " select coalesce(json_agg(json_build_object('name', name, 'bucket_id', bucket_id,"
                       "   'owner', owner, 'owner_id', owner_id, 'version', version, 'id', id,"
                       "   'updated_at', updated_at, 'created_at', created_at,"
                       "   'last_accessed_at', last_accessed_at, 'metadata', metadata,"
                       "   'user_metadata', user_metadata)), '[]')::text from gone",
                       {bucket, prefixes->dump()});
            // The files may go only after this commit: if it failed with them already deleted, the
            // rows would remain and name nothing.
            tx.commit();
            const auto deleted = json::parse(rows.text(0, 0));
            std::vector<std::string> ids;
            for (const auto& row : deleted) {
                ids.push_back(row.value("id", std::string()));
            }
            removeFiles(c, ids);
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
    server.Post(
        R"(/storage/v1/object/sign/([^/]+))", [=, this](const http::Request& req, http::Response& res) {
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
                // The statement below only reads, so the transaction ends without a commit. The
                // other signing route and the authenticated download do the same.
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
                // A stored name that breaks today's rule counts as not granted, which matches the
                // route for a single name.
                std::erase_if(found, [](const std::string& name) { return !validObjectName(name); });
                http::sendJson(res, 200, signingReply(*paths, found, signedUrl, bucket, lifetime));
            });
        });

    server.Post(
        R"(/storage/v1/object/sign/([^/]+)/(.+))", [=, this](const http::Request& req, http::Response& res) {
            const auto caller = storageCaller(req, res, m_keys, m_sessions);
            if (!caller) {
                return;
            }
            handle(req, res, *caller, [&](db::Connection& c) {
                const auto lifetime = expiresIn(objectBody(req));
                const std::string bucket = req.matches[1];
                const std::string name = req.matches[2];
                // An invalid name gets the same answer as a missing or hidden object.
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
        // The signature and the expiry are checked before any claim is read, so nothing below
        // works with claims that this server did not sign.
        const auto verified =
            jwt::verify(req.get_param_value("token"), m_keys.urlSigning, http::nowSeconds());
        if (verified.failure != jwt::Failure::None) {
            sendError(res, {"400", "InvalidJWT", "InvalidJWT",
                            verified.failure == jwt::Failure::Expired ? "jwt expired" : "invalid signature"});
            return;
        }
        // The token must name this very object: one signed for photos/a.jpg does not open
        // photos/b.jpg. The scope keeps out tokens signed with the same key for another purpose.
        if (verified.claims.value("url", std::string()) != bucket + "/" + name ||
            verified.claims.value("scope", std::string()) != "download") {
            sendError(res,
                      {"400", "InvalidSignature", "InvalidSignature", "The url do not match the signature"});
            return;
        }
        try {
            // The row is read without actAs, as there is no caller. Access was checked when the
            // link was signed; deleting the object ends the link early, because then no row is
            // found.
            auto lease = m_pool.acquire();
            const auto row = lease->exec(
                "select id, metadata::text from storage.objects where bucket_id = $1 and name = $2",
                {bucket, name});
            if (row.rows() == 0) {
                sendError(res, notFoundDownload);
                return;
            }
            const auto exp = verified.claims.value("exp", 0LL);
            auto headers = dispositionFor(req, name);
            // Caches may keep the file no longer than the link itself is valid.
            headers.emplace_back("Expires", httpDate(static_cast<std::time_t>(exp)));
            headers.emplace_back("X-Robots-Tag", "none");
            serveFile(req, res, *fileOf(row.text(0, 0)), json::parse(row.text(0, 1)), headers);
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
                // A cached "not found" would hide an object uploaded under that name a moment
                // later.
                res.set_header("Cache-Control", "no-store");
                throw notFoundDownload;
            }
            const auto metadata = json::parse(row.text(0, 1));
            auto headers = dispositionFor(req, name);
            headers.emplace_back("Cache-Control", metadata.value("cacheControl", std::string("no-cache")));
            serveFile(req, res, *fileOf(row.text(0, 0)), metadata, headers);
        });
    };
    server.Get(R"(/storage/v1/object/authenticated/([^/]+)/(.+))", download);
    // The lookahead leaves signed links to their own route and keeps the longer form from being
    // read as a bucket called "authenticated".
    server.Get(R"(/storage/v1/object/(?!(?:sign|authenticated|public)/)([^/]+)/(.+))", download);

    // ---- Resumable uploads (TUS 1.0.0) ----------------------------------------------------
    // Creation (POST, optionally with the first bytes), the offset (HEAD), chunks (PATCH) and
    // termination (DELETE) under /storage/v1/upload/resumable. The upload belongs to the caller
    // that created it: anyone else is told there is none. The insert rule of the object is
    // checked at creation and again when the last byte arrives; the object appears only then.

    // The caller of a resumable request; refusals carry their status as the HTTP status.
    auto tusCaller = [this](const http::Request& req, http::Response& res) -> std::optional<Caller> {
        res.set_header("Tus-Resumable", tusVersion);
        // A missing header reads as an empty string and is refused as well. The answer then names
        // the supported version, so the client can adapt.
        if (req.get_header_value("Tus-Resumable") != tusVersion) {
            res.set_header("Tus-Version", tusVersion);
            sendTusError(res,
                         {"412", "InvalidRequest", "Precondition Failed", "Tus-Resumable must be 1.0.0"});
            return std::nullopt;
        }
        // storageCaller answers in the style of the other routes, HTTP 400 with the real status in
        // the body. Its answer is caught in a scratch response and translated: "403" in the body
        // becomes HTTP 403. A refusal with another HTTP status keeps it.
        http::Response refused;
        auto caller = storageCaller(req, refused, m_keys, m_sessions);
        if (!caller) {
            // With exceptions switched off, a body that is not JSON gives a discarded value, which
            // fails the is_object test, so the status stays as it was.
            const auto body = json::parse(refused.body, nullptr, false);
            res.status = refused.status;
            if (refused.status == 400 && body.is_object() && body.contains("statusCode")) {
                res.status = std::atoi(body.value("statusCode", "400").c_str());
            }
            for (const auto& header : refused.headers) {
                res.headers.insert(header);
            }
            res.body = refused.body;
        }
        return caller;
    };
    // The caller's upload of `id`; an expired one goes now.
    auto callersUpload = [this](const std::string& id, const Caller& caller) {
        const StorageError none{"404", "NotFound", "Not Found", "Upload not found"};
        auto upload = m_resumable.find(id);
        // An upload belongs to a role and subject together. An unknown id, another owner and an
        // expired upload get the same 404, so ids cannot be probed. What comes back is a copy that
        // does not follow later changes, which is why PATCH asks twice.
        if (!upload || upload->role != caller.role ||
            upload->subject != caller.claims.value("sub", std::string())) {
            throw none;
        }
        // With an expiry of 86,400 seconds, an upload last touched at 1,000 is still found at
        // 87,400 and gone at 87,401.
        if (upload->touched + m_settings.resumableUploadExpiry < http::nowSeconds()) {
            m_resumable.remove(id);
            throw none;
        }
        return *upload;
    };
    auto appendError = [](Appended appended, int bodyStatus) -> StorageError {
        switch (appended) {
        case Appended::PastLength:
            return {"413", "EntityTooLarge", "Payload too large",
                    "The data goes past the upload's Upload-Length"};
        case Appended::BodyFailed:
            if (bodyStatus == 413) {
                return {"413", "EntityTooLarge", "Payload too large",
                        "The object exceeded the maximum allowed size"};
            }
            // A body that failed with status 500 is the server's own trouble and falls through to
            // the general answer; other statuses mean the client stopped sending.
            if (bodyStatus != 500) {
                return {"400", "InvalidRequest", "Invalid Input", "The upload ended early"};
            }
            [[fallthrough]];
        default:
            return {"500", "InternalError", "internal", "Cannot store the upload"};
        }
    };
    auto describe = [this](http::Response& res, const ResumableUpload& upload) {
        res.set_header("Upload-Offset", std::to_string(upload.offset));
        // The deadline counts from the last touch, so it moves on as chunks arrive. A complete
        // upload waits for nothing more and announces none.
        if (!upload.complete) {
            res.set_header("Upload-Expires", httpDate(static_cast<std::time_t>(
                                                 upload.touched + m_settings.resumableUploadExpiry)));
        }
    };
    auto tusFailure = [](http::Response& res, const std::exception_ptr& error) {
        try {
            // Throwing the stored exception again lets one place sort all failures of the
            // resumable routes. The general handler has to stay last, or it could take errors
            // meant for a more specific one.
            std::rethrow_exception(error);
        } catch (const StorageError& e) {
            sendTusError(res, e);
        } catch (const db::Error& e) {
            std::cerr << "storage: database error " << e.sqlstate << ": " << e.what() << '\n';
            sendTusError(res, {"500", "DatabaseError", "internal", "Internal server error"});
        } catch (const std::exception& e) {
            std::cerr << "storage: resumable upload: " << e.what() << '\n';
            sendTusError(res, {"500", "InternalError", "internal", "Cannot store the upload"});
        }
    };

    server.Post(R"(/storage/v1/upload/resumable/?)", [=, this](const http::Request& req, http::Response& res,
                                                               const http::ContentReader& reader) {
        const auto caller = tusCaller(req, res);
        if (!caller) {
            return;
        }
        std::exception_ptr failure;
        try {
            if (req.has_header("Upload-Defer-Length")) {
                throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                   "Upload-Defer-Length is not supported; send Upload-Length"};
            }
            const auto length = decimalHeader(req, "Upload-Length");
            if (!length) {
                throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                   "Upload-Length must be a whole number of bytes"};
            }
            // Refused on the declared length alone, before a record exists or a byte is stored.
            if (*length > m_settings.maxUploadBytes) {
                throw StorageError{"413", "EntityTooLarge", "Payload too large",
                                   "The object exceeded the maximum allowed size"};
            }
            const auto metadata = uploadMetadata(req.get_header_value("Upload-Metadata"));
            if (!metadata) {
                throw StorageError{"400", "InvalidRequest", "Invalid Input", "Upload-Metadata is not valid"};
            }
            // An absent key and one with an empty value both read as an empty string, so the
            // checks below need not tell them apart.
            auto value = [&metadata](const char* key) {
                const auto it = metadata->find(key);
                return it == metadata->end() ? std::string() : it->second;
            };
            ResumableUpload draft;
            draft.bucket = value("bucketName");
            draft.name = value("objectName");
            if (draft.bucket.empty() || draft.name.empty()) {
                throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                   "Upload-Metadata must name bucketName and objectName"};
            }
            if (!validObjectName(draft.name)) {
                throw StorageError{"400", "InvalidKey", "Invalid Key", "Invalid key: " + draft.name};
            }
            if (req.get_header_value("x-upsert") == "true") {
                throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                   "Replacing objects is not supported; upload under a new name"};
            }
            const bool body = hasBody(req);
            if (body && !isChunkType(req)) {
                throw StorageError{"415", "InvalidRequest", "Unsupported Media Type",
                                   "Send the data as application/offset+octet-stream"};
            }
            // The same trial insert as for plain uploads: it spares the client from sending all
            // chunks of an object that could not be stored at the end.
            checkInsert(*caller, req, draft.bucket, draft.name);

            // Role and subject are recorded so that callersUpload can compare them on each later
            // request.
            draft.role = caller->role;
            draft.subject = caller->claims.value("sub", std::string());
            draft.length = *length;
            draft.contentType =
                value("contentType").empty() ? "application/octet-stream" : value("contentType");
            const auto cache = value("cacheControl");
            const bool seconds =
                !cache.empty() &&
                std::all_of(cache.begin(), cache.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
            // A value of digits alone is taken as seconds: "3600" becomes "max-age=3600". Other
            // text is kept as it is and then has to pass checkStoredHeaders; an empty one becomes
            // "no-cache".
            draft.cacheControl = cache.empty() ? "no-cache" : seconds ? "max-age=" + cache : cache;
            checkStoredHeaders(draft.contentType, draft.cacheControl);
            // Creation without data claims no space yet; each PATCH asks for its own chunk.
            if (body && !diskHasRoom(m_objects, chunkBytes(req, draft), m_settings.minFreeDiskBytes)) {
                throw noRoom;
            }
            auto upload = [&] {
                try {
                    return m_resumable.create(draft);
                } catch (const ResumableUploads::OverQuota& over) {
                    // Too many open uploads is a 429, since finishing one makes room again; too
                    // many declared bytes is a 413. The limits are the two the constructor hands
                    // to m_resumable.
                    if (over.tooManyUploads) {
                        throw StorageError{"429", "TooManyUploads", "Too Many Requests",
                                           "Too many uploads under way; finish or cancel one first"};
                    }
                    throw StorageError{"413", "EntityTooLarge", "Payload too large",
                                       "The uploads under way would pass the storage quota"};
                }
            }();
            // A handler that leaves by an exception (the body is still to come: this runs
            // again with it) takes its upload along.
            struct Discard {
                ResumableUploads& store;
                std::string id;
                bool keep = false;
                ~Discard() {
                    if (!keep) {
                        store.remove(id);
                    }
                }
            } discard{m_resumable, upload.id};
            if (body) {
                const auto appended = m_resumable.append(upload, reader);
                if (appended != Appended::Kept) {
                    throw appendError(appended, res.status);
                }
            }
            // An upload of length 0 is complete at once, 0 equal to 0, even without a body. One
            // whose whole content came with the POST finishes here too.
            if (upload.offset == upload.length) {
                completeUpload(upload, *caller, req);
            }
            // Set only once nothing can fail any more. Until the answer below, the client does not
            // know the upload's address and could not continue it, so a failed first chunk or
            // completion discards the upload.
            discard.keep = true;
            res.status = 201;
            res.set_header("Location", resumablePrefix + "/" + upload.id);
            describe(res, upload);
            return;
        } catch (...) {
            failure = std::current_exception();
        }
        tusFailure(res, failure);
    });

    server.Get(R"(/storage/v1/upload/resumable/([^/]+))", [=](const http::Request& req, http::Response& res) {
        const auto caller = tusCaller(req, res);
        if (!caller) {
            return;
        }
        // HEAD requests arrive through the Get route as well, so the method has to be told apart
        // here; a real GET has nothing to fetch.
        if (req.method != "HEAD") {
            res.set_header("Allow", "HEAD, PATCH, DELETE, OPTIONS");
            sendTusError(res,
                         {"405", "InvalidRequest", "Method Not Allowed", "Ask for the offset with HEAD"});
            return;
        }
        try {
            const auto upload = callersUpload(req.matches[1], *caller);
            res.status = 200;
            // The offset changes with each chunk, and a cached one would make the client resume at
            // the wrong place.
            res.set_header("Cache-Control", "no-store");
            res.set_header("Upload-Length", std::to_string(upload.length));
            describe(res, upload);
        } catch (...) {
            tusFailure(res, std::current_exception());
        }
    });

    server.Patch(
        R"(/storage/v1/upload/resumable/([^/]+))",
        [=, this](const http::Request& req, http::Response& res, const http::ContentReader& reader) {
            const auto caller = tusCaller(req, res);
            if (!caller) {
                return;
            }
            std::exception_ptr failure;
            try {
                const std::string id = req.matches[1];
                const auto offset = decimalHeader(req, "Upload-Offset");
                auto check = [&](const ResumableUpload& upload) {
                    if (!isChunkType(req)) {
                        throw StorageError{"415", "InvalidRequest", "Unsupported Media Type",
                                           "Send the data as application/offset+octet-stream"};
                    }
                    if (!offset) {
                        throw StorageError{"400", "InvalidRequest", "Invalid Input",
                                           "Upload-Offset must be a whole number of bytes"};
                    }
                    // Bytes are appended at the end only, so a chunk must begin exactly there. If
                    // 4,096 bytes are stored and the client repeats its first chunk from 0, it
                    // gets a conflict and the data is not added twice.
                    if (*offset != upload.offset) {
                        throw StorageError{"409", "InvalidRequest", "Conflict",
                                           "Upload-Offset is not the upload's offset; ask for it with HEAD"};
                    }
                    const auto declared = decimalHeader(req, "Content-Length");
                    // For a complete upload nothing is left, so any declared length above 0 is too
                    // much; the second test also catches a chunked body, which declares none. An
                    // empty PATCH passes and simply repeats the final offset.
                    if ((declared && *declared > upload.length - upload.offset) ||
                        (upload.complete && hasBody(req))) {
                        throw StorageError{"413", "EntityTooLarge", "Payload too large",
                                           "The data goes past the upload's Upload-Length"};
                    }
                    if (!upload.complete &&
                        !diskHasRoom(m_objects, chunkBytes(req, upload), m_settings.minFreeDiskBytes)) {
                        throw noRoom;
                    }
                };
                // Refused before the body is taken where the header shows it; again once held, as
                // another request may have moved the upload on meanwhile.
                check(callersUpload(id, *caller));
                // Held until the end of the block, so the append and the completion run without
                // another request changing the same upload between them.
                const ResumableUploads::Hold hold(m_resumable, id);
                // Read afresh, because the copy checked above may be out of date by the time the
                // hold is gained.
                auto upload = callersUpload(id, *caller);
                check(upload);
                if (!upload.complete) {
                    const auto appended = m_resumable.append(upload, reader);
                    if (appended != Appended::Kept) {
                        throw appendError(appended, res.status);
                    }
                    // Also reached by an empty PATCH at the final offset. That is how a client
                    // repeats a completion that failed earlier and left the upload in place.
                    if (upload.offset == upload.length) {
                        completeUpload(upload, *caller, req);
                    }
                }
                res.status = 204;
                describe(res, upload);
                return;
            } catch (...) {
                failure = std::current_exception();
            }
            tusFailure(res, failure);
        });

    server.Delete(R"(/storage/v1/upload/resumable/([^/]+))",
                  [=, this](const http::Request& req, http::Response& res) {
                      const auto caller = tusCaller(req, res);
                      if (!caller) {
                          return;
                      }
                      try {
                          const std::string id = req.matches[1];
                          (void)callersUpload(id, *caller);
                          // Ownership is settled first, so a stranger cannot occupy someone else's
                          // upload. The hold then keeps the removal apart from a PATCH that works
                          // on the same upload.
                          const ResumableUploads::Hold hold(m_resumable, id);
                          m_resumable.remove(id);
                          res.status = 204;
                      } catch (...) {
                          tusFailure(res, std::current_exception());
                      }
                  });
}

} // namespace pictally::backend
