#pragma once

#include "http_parse.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

// The server's HTTP transport: its own request and response types, and a server that bounds
// every request (header lines, header count, total header size, body, overall deadline) before
// it is buffered, caps connections per client address, and runs handlers on worker threads.
// Connections wait, bodies arrive and responses leave asynchronously on one I/O thread, so a
// slow client never holds a handler thread; a body or a response that stalls past the idle
// timeout or falls below the minimum rate ends its connection. The services see only these types.
namespace pictally::backend::http {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
    std::string method;
    std::string path; // percent-decoded, without the query
    Headers headers;
    Params params; // the query, decoded
    std::string body;
    std::string remoteAddress; // the client: the peer, or whom a trusted proxy names
    std::string peerAddress;   // the socket's other end
    bool viaProxy = false;     // the peer is a trusted proxy
    std::smatch matches; // groups of the route pattern over `path`

    [[nodiscard]] bool has_header(const std::string& name) const;
    [[nodiscard]] std::string get_header_value(const std::string& name) const;
    [[nodiscard]] bool has_param(const std::string& name) const;
    [[nodiscard]] std::string get_param_value(const std::string& name) const;
    [[nodiscard]] bool is_multipart_form_data() const;
};

// Where a streamed response writes its bytes; false once the client is gone.
struct DataSink {
    std::function<bool(const char* data, std::size_t size)> write;
};
// Called on a worker thread for one piece of the body at a time (`length` bytes from
// `offset`), each once the piece before has left; must write exactly `length` bytes.
using ContentProvider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
using ContentProviderReleaser = std::function<void(bool success)>;

struct Response {
    int status = -1;
    Headers headers;
    std::string body;
    // A streamed body of `contentLength` bytes (single byte ranges are answered from it).
    ContentProvider provider;
    ContentProviderReleaser releaser;
    std::size_t contentLength = 0;

    void set_header(const std::string& name, const std::string& value);
    void set_content(std::string content, const std::string& contentType);
    void set_redirect(const std::string& url, int redirectStatus = 302);
    void set_content_provider(std::size_t length, const std::string& contentType, ContentProvider content,
                              ContentProviderReleaser release);
};

// Reads a streamed request body in pieces; false when it was too large (the response's status
// is then 413), the server could not keep it while it arrived (500), or a receiver refused a
// piece.
//
// A streaming handler runs once with the header only, so that it can refuse the request before
// its body is taken. When it calls the reader, the body is not there yet: the reader throws (a
// type that is no std::exception; let it pass) and the handler is run again once the whole body
// has arrived (kept in memory, or in an unnamed file past a size), this time with a reader
// that hands it over at once. So everything a streaming handler does before it reads must be
// safe to do twice. A handler that answers without reading closes its connection after the
// response.
using ContentReceiver = std::function<bool(const char* data, std::size_t size)>;
using ContentReader = std::function<bool(const ContentReceiver& receiver)>;

using Handler = std::function<void(const Request&, Response&)>;

// A connection handed over by a WebSocket upgrade route (defined in http_upgrade.h).
struct Upgraded;
// Checks an upgrade request on a worker thread. To take the connection it returns what takes
// it (called on the I/O thread, which then owns the socket); else it fills the response.
using UpgradeHandler = std::function<std::function<void(Upgraded&&)>(const Request&, Response&)>;
using StreamingHandler = std::function<void(const Request&, Response&, const ContentReader&)>;

struct ServerLimits {
    std::size_t maxHeaderBytes = 16 * 1024; // request line and all header lines together
    std::size_t maxHeaderLine = 8 * 1024;
    std::size_t maxHeaderCount = 100;
    std::size_t maxBodyBytes = 1024 * 1024;           // buffered bodies
    std::size_t maxStreamedBytes = std::size_t{1} << 30; // bodies of streaming routes
    std::chrono::seconds requestTimeout{30};    // headers and buffered body of one request
    std::chrono::seconds streamTimeout{3600};   // a whole streamed body, or a whole response
    std::chrono::seconds idleTimeout{30};       // a streamed body or a response that moves nothing
    std::size_t minTransferRate = 1024;         // bytes a second, on average after the first idleTimeout
    int maxConnectionsPerClient = 128;          // trusted proxies are not held to it
    int maxTransfersPerClient = 8;              // streamed bodies and responses moving at once; more wait
    std::vector<Network> trustedProxies;
    std::filesystem::path spoolDirectory; // streamed bodies past a size; empty: the system's temp
    int maxConnections = 4096;
    int maxWorkers = 256;
};

class Server {
public:
    explicit Server(ServerLimits limits);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Routes match the whole decoded path; the first registered match wins. GET routes also
    // answer HEAD.
    void Get(const std::string& pattern, Handler handler);
    void Post(const std::string& pattern, Handler handler);
    void Post(const std::string& pattern, StreamingHandler handler);
    void Put(const std::string& pattern, Handler handler);
    void Patch(const std::string& pattern, Handler handler);
    void Patch(const std::string& pattern, StreamingHandler handler);
    void Delete(const std::string& pattern, Handler handler);
    void Options(const std::string& pattern, Handler handler);
    // A GET route whose WebSocket upgrade requests `handler` may take over; other requests to
    // it get 426.
    void Upgrade(const std::string& pattern, UpgradeHandler handler);

    // After every response, with the time from the request's header to the response's end.
    // Its errors are caught and dropped.
    void set_logger(std::function<void(const Request&, const Response&, double milliseconds)> logger);
    // Turns an exception that escaped a handler into a response.
    void set_exception_handler(std::function<void(const Request&, Response&, std::exception_ptr)> handler);
    // Shapes the answer to a request that matched no route (its status is 404).
    void set_error_handler(std::function<void(const Request&, Response&)> handler);

    // Listens on host:port (0 picks a free port); returns the port. Throws when it cannot.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns after every connection and worker finished.
    void run();
    void stop();

    struct Impl; // the transport's state, defined with it

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace pictally::backend::http
