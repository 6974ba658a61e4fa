#include "http_server.h"

#include "http_parse.h"
#include "http_upgrade.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace pictally::backend::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

bool Request::has_header(const std::string& name) const {
    return headers.find(name) != headers.end();
}

std::string Request::get_header_value(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool Request::has_param(const std::string& name) const {
    return params.find(name) != params.end();
}

std::string Request::get_param_value(const std::string& name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

bool Request::is_multipart_form_data() const {
    const auto type = get_header_value("Content-Type");
    return type.rfind("multipart/form-data", 0) == 0;
}

void Response::set_header(const std::string& name, const std::string& value) {
    headers.emplace(name, value);
}

void Response::set_content(std::string content, const std::string& contentType) {
    body = std::move(content);
    headers.erase("Content-Type");
    headers.emplace("Content-Type", contentType);
}

void Response::set_redirect(const std::string& url, int redirectStatus) {
    headers.erase("Location");
    headers.emplace("Location", url);
    status = redirectStatus;
}

void Response::set_content_provider(std::size_t length, const std::string& contentType, ContentProvider content,
                                    ContentProviderReleaser release) {
    contentLength = length;
    headers.erase("Content-Type");
    headers.emplace("Content-Type", contentType);
    provider = std::move(content);
    releaser = std::move(release);
}

namespace {

bool safeHeaderText(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string errorJson(const char* message) {
    return std::string(R"({"message":")") + message + "\"}";
}

// Threads for handlers, started as requests need them up to a maximum: a handler that waits
// (for a database connection, a slow client) holds its own thread, never another request's.
class WorkerPool {
public:
    explicit WorkerPool(int maximum)
        : m_maximum(static_cast<std::size_t>(std::max(1, maximum))) {}
    ~WorkerPool() { stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job) {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() > m_idle && m_threads.size() < m_maximum) {
            m_threads.emplace_back([this] { loop(); });
        }
        m_wake.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    void loop() {
        std::unique_lock lock(m_mutex);
        while (true) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty()) {
                return;
            }
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t m_maximum;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    StreamingHandler streaming;
    UpgradeHandler upgrade;
};

class Session;

} // namespace

struct Server::Impl {
    explicit Impl(ServerLimits l)
        : limits(std::move(l))
        , workers(limits.maxWorkers) {}

    ServerLimits limits;
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer acceptRetry{io};
    std::vector<Route> routes;
    std::function<void(const Request&, const Response&, double)> logger;
    std::function<void(const Request&, Response&, std::exception_ptr)> exceptionHandler;
    std::function<void(const Request&, Response&)> errorHandler;
    WorkerPool workers;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::unordered_map<std::string, int> perClient;
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    // Transfers moving per client, and those waiting for one of its slots (in order).
    struct Transfers {
        int moving = 0;
        std::deque<std::function<void()>> waiting;
    };
    std::unordered_map<std::string, Transfers> transfers;

    void accept();
    bool admit(const std::string& address, bool proxy);
    void release(Session* session, const std::string& address, bool proxy);
    const Route* find(Request& request) const;
    [[nodiscard]] bool trusted(const std::string& address) const;
    // Runs `go` on the I/O thread once `client` has a free transfer slot.
    void startTransfer(const std::string& client, std::function<void()> go);
    void endTransfer(const std::string& client);

    void log(const Request& request, const Response& response, double ms) const {
        if (!logger) {
            return;
        }
        try {
            logger(request, response, ms);
        } catch (...) {
            // A log line is never worth a request.
        }
    }
};

namespace {

// Thrown by the reader of a streaming handler's first run: the body is yet to come.
struct AwaitBody {};

// A streamed body as it arrives: in memory up to a size, then in a file without a name, which
// goes with its descriptor whatever happens to the process.
class Spool {
public:
    explicit Spool(std::filesystem::path directory)
        : m_directory(std::move(directory)) {}
    ~Spool() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    bool append(const char* data, std::size_t size) {
        if (m_fd < 0 && m_memory.size() + size <= memoryLimit) {
            m_memory.append(data, size);
            m_size += size;
            return true;
        }
        if (m_fd < 0 && !openFile()) {
            return false;
        }
        if (!writeAll(data, size)) {
            return false;
        }
        m_size += size;
        return true;
    }

    [[nodiscard]] bool replay(const ContentReceiver& receiver) const {
        if (m_fd < 0) {
            return m_memory.empty() || receiver(m_memory.data(), m_memory.size());
        }
        std::vector<char> piece(256 * 1024);
        std::size_t offset = 0;
        while (offset < m_size) {
            const auto n = ::pread(m_fd, piece.data(), std::min(piece.size(), m_size - offset),
                                   static_cast<off_t>(offset));
            if (n <= 0) {
                return false;
            }
            if (!receiver(piece.data(), static_cast<std::size_t>(n))) {
                return false;
            }
            offset += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    static constexpr std::size_t memoryLimit = 1024 * 1024;

    bool openFile() {
        auto directory = m_directory.empty() ? std::filesystem::temp_directory_path() : m_directory;
        m_fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            // A file system without unnamed files: a named one, unlinked at once.
            auto pattern = (directory / "pictally-spool-XXXXXX").string();
            m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (m_fd < 0) {
                return false;
            }
            ::unlink(pattern.c_str());
        }
        const bool ok = writeAll(m_memory.data(), m_memory.size());
        m_memory.clear();
        m_memory.shrink_to_fit();
        return ok;
    }

    bool writeAll(const char* data, std::size_t size) {
        while (size > 0) {
            const auto n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::filesystem::path m_directory;
    std::string m_memory;
    int m_fd = -1;
    std::size_t m_size = 0;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server::Impl& server, std::string address, bool proxy)
        : m_stream(std::move(socket))
        , m_server(server)
        , m_address(std::move(address))
        , m_proxy(proxy) {}

    ~Session() {
        if (m_transfer) {
            m_server.endTransfer(m_client);
        }
        m_server.release(this, m_address, m_proxy);
    }

    void start() {
        beast::error_code ignored;
        // Headers and body may leave in separate writes; Nagle would hold the second back
        // until the peer's delayed ACK (~40 ms) on every request after a connection's first.
        m_stream.socket().set_option(tcp::no_delay(true), ignored);
        readHeader();
    }

    // Ends the connection from the I/O thread; pending operations finish as aborted.
    void abort() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.socket().close(ignored);
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class Body { None, Unread, Complete, TooLarge, Unkept };

    void readHeader() {
        {
            std::lock_guard lock(m_server.mutex);
            if (m_server.stopping) {
                abort();
                return;
            }
        }
        m_header.emplace();
        m_header->header_limit(static_cast<std::uint32_t>(m_server.limits.maxHeaderBytes));
        // The route decides the body's limit; a declared length above both is refused at once.
        m_header->body_limit(std::max(m_server.limits.maxBodyBytes, m_server.limits.maxStreamedBytes));
        m_stream.expires_after(m_server.limits.requestTimeout);
        bhttp::async_read_header(m_stream, m_buffer, *m_header,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     self->onHeader(ec);
                                 });
    }

    void onHeader(beast::error_code ec) {
        if (ec) {
            if (ec == bhttp::error::header_limit) {
                return refuse(431, "Request header fields too large");
            }
            if (ec == bhttp::error::body_limit) {
                return refuse(413, "Request body too large");
            }
            if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
                ec == net::error::operation_aborted || ec == net::error::connection_reset ||
                ec == net::error::eof || ec == bhttp::error::partial_message) {
                return abort();
            }
            return refuse(400, "Malformed request");
        }
        m_started = Clock::now();
        const auto& message = m_header->get();
        const auto target = std::string_view(message.target().data(), message.target().size());
        if (target.size() > m_server.limits.maxHeaderLine) {
            return refuse(414, "Request URI too long");
        }
        std::size_t count = 0;
        for (const auto& field : message) {
            ++count;
            if (field.name_string().size() + field.value().size() + 2 > m_server.limits.maxHeaderLine) {
                return refuse(431, "Request header field too large");
            }
        }
        if (count > m_server.limits.maxHeaderCount) {
            return refuse(431, "Too many request header fields");
        }
        // A body in a coding other than chunked has no length the server could know, and
        // reading it as empty would take its bytes for the next request.
        if (message.count(bhttp::field::transfer_encoding) > 0 && !message.chunked()) {
            return refuse(400, "Unsupported transfer coding");
        }

        m_request = std::make_shared<Request>();
        auto& request = *m_request;
        request.method = std::string(message.method_string());
        const auto query = target.find('?');
        request.path = decodeUrl(target.substr(0, query), false);
        if (query != std::string_view::npos) {
            parseQuery(target.substr(query + 1), request.params);
        }
        std::string forwardedFor;
        for (const auto& field : message) {
            request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
            if (beast::iequals(field.name_string(), "X-Forwarded-For")) {
                forwardedFor += forwardedFor.empty() ? "" : ",";
                forwardedFor += std::string_view(field.value().data(), field.value().size());
            }
        }
        request.peerAddress = m_address;
        request.viaProxy = m_proxy;
        request.remoteAddress =
            m_proxy ? clientAddress(m_address, forwardedFor, request.get_header_value("X-Real-IP"),
                                    m_server.limits.trustedProxies)
                    : m_address;
        m_client = request.remoteAddress;
        m_keepAlive = message.keep_alive();
        m_version = message.version();
        m_expectContinue = beast::iequals(message[bhttp::field::expect], "100-continue");
        m_route = m_server.find(request);

        if (m_route && m_route->streaming) {
            m_streamed.emplace(std::move(*m_header));
            m_streamed->body_limit(m_server.limits.maxStreamedBytes);
            m_header.reset();
            m_body = m_streamed->is_done() ? Body::None : Body::Unread;
            return dispatch();
        }
        const auto declared = m_header->content_length();
        if (declared && *declared > m_server.limits.maxBodyBytes) {
            return refuse(413, "Request body too large");
        }
        m_buffered.emplace(std::move(*m_header));
        m_buffered->body_limit(m_server.limits.maxBodyBytes);
        m_header.reset();
        if (m_buffered->is_done()) {
            return dispatch();
        }
        if (m_expectContinue) {
            m_expectContinue = false;
            auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            return net::async_write(m_stream, net::buffer(*interim),
                                    [self = shared_from_this(), interim](beast::error_code e, std::size_t) {
                                        if (e) {
                                            return self->abort();
                                        }
                                        self->readBody();
                                    });
        }
        readBody();
    }

    void readBody() {
        bhttp::async_read(m_stream, m_buffer, *m_buffered,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec) {
        if (ec) {
            if (ec == bhttp::error::body_limit) {
                return refuse(413, "Request body too large");
            }
            if (ec == beast::error::timeout || ec == net::error::operation_aborted || ec == net::error::eof ||
                ec == net::error::connection_reset || ec == bhttp::error::partial_message ||
                ec == bhttp::error::end_of_stream) {
                return abort();
            }
            return refuse(400, "Malformed request body");
        }
        m_request->body = std::move(m_buffered->get().body());
        m_buffered.reset();
        dispatch();
    }

    void dispatch() {
        m_stream.expires_never();
        m_server.workers.submit([self = shared_from_this()] { self->handle(); });
    }

    // Answers a request the transport refuses itself, then closes the connection (its rest
    // is not read).
    void refuse(int status, const char* message) {
        auto response = std::make_shared<bhttp::response<bhttp::string_body>>(
            static_cast<bhttp::status>(status), 11);
        response->set(bhttp::field::content_type, "application/json; charset=utf-8");
        response->body() = errorJson(message);
        response->keep_alive(false);
        response->prepare_payload();
        Request request;
        Response logged;
        logged.status = status;
        if (m_header && m_header->is_header_done()) {
            request.method = std::string(m_header->get().method_string());
        } else if (m_request) {
            request = *m_request;
        }
        m_server.log(request, logged, 0);
        m_stream.expires_after(m_server.limits.requestTimeout);
        bhttp::async_write(m_stream, *response,
                           [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                               if (ec) {
                                   return self->abort();
                               }
                               self->linger();
                           });
    }

    // Closing with unread input would reset the connection and could destroy the answer before
    // the client reads it; so what the client still sends is read and dropped for a moment.
    void linger() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(std::chrono::seconds(2));
        discardUntilClosed(std::size_t{1} << 20);
    }

    void discardUntilClosed(std::size_t budget) {
        auto sink = std::make_shared<std::array<char, 16 * 1024>>();
        m_stream.async_read_some(net::buffer(*sink), [self = shared_from_this(), sink, budget](beast::error_code ec,
                                                                                              std::size_t n) {
            if (ec || n >= budget) {
                return self->abort();
            }
            self->discardUntilClosed(budget - n);
        });
    }

    // ---- streamed bodies (I/O thread) ----------------------------------------------------

    // The deadline of the next read or write: the idle timeout, or the end of the transfer's
    // whole time (plus `extra`, the time `bytes` may take at the minimum rate).
    void expireForTransfer(std::size_t bytes = 0) {
        const auto& limits = m_server.limits;
        auto next = Clock::now() + limits.idleTimeout;
        if (limits.minTransferRate > 0) {
            next += std::chrono::seconds(bytes / limits.minTransferRate);
        }
        m_stream.expires_at(std::min(next, m_transferStarted + limits.streamTimeout));
    }

    // False (and the connection ended) when the transfer is past its whole time or, after the
    // first idle timeout, below the minimum rate on average.
    bool keepsPace() {
        const auto& limits = m_server.limits;
        const auto elapsed = Clock::now() - m_transferStarted;
        if (elapsed >= limits.streamTimeout) {
            return false;
        }
        const auto seconds = std::chrono::duration<double>(elapsed).count();
        return elapsed < limits.idleTimeout ||
               static_cast<double>(m_transferred) >= static_cast<double>(limits.minTransferRate) * seconds;
    }

    void spoolBody() {
        m_server.startTransfer(m_client, [self = shared_from_this()] {
            self->m_transfer = true;
            self->m_transferStarted = Clock::now();
            self->m_transferred = 0;
            self->m_spool = std::make_unique<Spool>(self->m_server.limits.spoolDirectory);
            self->m_piece.resize(64 * 1024);
            if (!self->m_expectContinue) {
                return self->spoolMore();
            }
            self->m_expectContinue = false;
            static const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
            self->expireForTransfer();
            net::async_write(self->m_stream, net::buffer(interim), [self](beast::error_code ec, std::size_t) {
                if (ec) {
                    return self->abort();
                }
                self->spoolMore();
            });
        });
    }

    void spoolMore() {
        if (m_streamed->is_done()) {
            return spooled(m_unkept ? Body::Unkept : Body::Complete);
        }
        auto& body = m_streamed->get().body();
        body.data = m_piece.data();
        body.size = m_piece.size();
        expireForTransfer();
        bhttp::async_read_some(
            m_stream, m_buffer, *m_streamed,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onSpooled(ec); });
    }

    void onSpooled(beast::error_code ec) {
        if (ec == bhttp::error::need_buffer) {
            ec = {};
        }
        if (ec == bhttp::error::body_limit) {
            return spooled(Body::TooLarge);
        }
        if (ec) {
            return abort(); // gone, stalled or malformed: nobody waits for an answer
        }
        const auto size = m_piece.size() - m_streamed->get().body().size;
        m_transferred += size;
        // Once the body cannot be kept (a full disk), the rest is still read and dropped, so
        // that the handler can answer and the connection stays in step.
        if (size > 0 && !m_unkept && !m_spool->append(m_piece.data(), size)) {
            std::cerr << "http: cannot keep a request body: " << std::strerror(errno) << '\n';
            m_unkept = true;
            m_spool.reset();
        }
        if (!keepsPace()) {
            return abort();
        }
        spoolMore();
    }

    void spooled(Body state) {
        m_body = state;
        m_piece.clear();
        m_piece.shrink_to_fit();
        endTransfer();
        if (state == Body::TooLarge) {
            m_keepAlive = false;
        }
        dispatch();
    }

    void endTransfer() {
        if (m_transfer) {
            m_transfer = false;
            m_server.endTransfer(m_client);
        }
    }

    // What the reader of a streaming handler does (worker thread).
    bool readStreamed(const ContentReceiver& receiver, Response& response) {
        switch (m_body) {
        case Body::None:
            return true;
        case Body::Unread:
            throw AwaitBody{};
        case Body::TooLarge:
            response.status = 413;
            return false;
        case Body::Unkept:
            response.status = 500;
            return false;
        case Body::Complete:
            break;
        }
        if (m_bodyTaken) {
            return true;
        }
        m_bodyTaken = true;
        return m_spool->replay(receiver);
    }

    // ---- handlers (worker thread) ---------------------------------------------------------

    void handle() {
        auto response = std::make_shared<Response>();
        auto& request = *m_request;
        try {
            if (!m_route) {
                response->status = 404;
                if (m_server.errorHandler) {
                    m_server.errorHandler(request, *response);
                }
            } else if (m_route->upgrade) {
                if (m_buffered && beast::websocket::is_upgrade(m_buffered->get())) {
                    if (auto take = m_route->upgrade(request, *response)) {
                        return handOver(std::move(take));
                    }
                } else {
                    response->status = 426;
                    response->set_header("Upgrade", "websocket");
                    response->set_content(errorJson("WebSocket upgrade required"), "application/json; charset=utf-8");
                }
            } else if (m_route->streaming) {
                const ContentReader reader = [this, &response](const ContentReceiver& receiver) {
                    return readStreamed(receiver, *response);
                };
                m_route->streaming(request, *response, reader);
            } else {
                m_route->handler(request, *response);
            }
        } catch (const AwaitBody&) {
            if (response->releaser) {
                response->releaser(false);
            }
            net::post(m_stream.get_executor(), [self = shared_from_this()] { self->spoolBody(); });
            return;
        } catch (...) {
            if (response->releaser) {
                response->releaser(false);
            }
            *response = Response{};
            response->status = 500;
            try {
                if (m_server.exceptionHandler) {
                    m_server.exceptionHandler(request, *response, std::current_exception());
                }
            } catch (...) {
                response->body.clear();
            }
            if (response->body.empty() && !response->provider) {
                response->set_content(errorJson("Internal server error"), "application/json; charset=utf-8");
            }
        }
        if (response->status == -1) {
            response->status = 200;
        }
        net::post(m_stream.get_executor(),
                  [self = shared_from_this(), response] { self->respond(response); });
    }

    // The upgrade route took the connection: the socket, the request and what was read past
    // it leave this session, which ends.
    void handOver(std::function<void(Upgraded&&)> take) {
        Response logged;
        logged.status = 101;
        m_server.log(*m_request, logged,
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count());
        net::post(m_stream.get_executor(), [self = shared_from_this(), take = std::move(take)] {
            Upgraded upgraded{self->m_stream.release_socket(), self->m_buffered->release(), std::move(self->m_buffer),
                              self->m_request->remoteAddress};
            self->m_buffered.reset();
            self->m_request.reset();
            take(std::move(upgraded));
        });
    }


    // ---- responses (I/O thread) -----------------------------------------------------------

    template <class Message> void addHeaders(Message& message, const Response& response) {
        for (const auto& [name, value] : response.headers) {
            if (!name.empty() && safeHeaderText(name) && safeHeaderText(value)) {
                message.insert(name, value);
            }
        }
        message.keep_alive(m_keepAlive);
    }

    void respond(std::shared_ptr<Response> response) {
        if (m_body == Body::Unread) {
            // The rest of an unread body would be taken for the next request.
            m_keepAlive = false;
        }
        m_response = std::move(response);
        auto& res = *m_response;
        const bool head = m_request->method == "HEAD";
        if (!res.provider) {
            auto message = std::make_shared<bhttp::response<bhttp::string_body>>(
                static_cast<bhttp::status>(res.status), m_version);
            addHeaders(*message, res);
            if (res.status == 204 || res.status == 304 || res.status < 200) {
                message->erase(bhttp::field::content_length);
            } else {
                message->content_length(res.body.size());
                if (!head) {
                    message->body() = std::move(res.body);
                }
            }
            m_transferStarted = Clock::now();
            expireForTransfer(message->body().size());
            bhttp::async_write(m_stream, *message,
                               [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                                   self->finish(!ec);
                               });
            return;
        }

        m_offset = 0;
        m_remaining = res.contentLength;
        if (res.status == 200 && m_request->has_header("Range")) {
            if (const auto range = byteRange(m_request->get_header_value("Range"), res.contentLength)) {
                if (!range->satisfiable) {
                    res.status = 416;
                    res.headers.erase("Content-Type");
                    res.set_header("Content-Range", "bytes */" + std::to_string(res.contentLength));
                    m_remaining = 0;
                } else {
                    res.status = 206;
                    m_offset = range->offset;
                    m_remaining = range->length;
                    res.set_header("Content-Range", "bytes " + std::to_string(m_offset) + "-" +
                                                        std::to_string(m_offset + m_remaining - 1) + "/" +
                                                        std::to_string(res.contentLength));
                }
            }
        }
        auto message = std::make_shared<bhttp::response<bhttp::empty_body>>(
            static_cast<bhttp::status>(res.status), m_version);
        addHeaders(*message, res);
        message->content_length(m_remaining);
        if (head) {
            m_remaining = 0;
        }
        auto writeHeader = [self = shared_from_this(), message] {
            self->m_transferStarted = Clock::now();
            self->m_transferred = 0;
            self->expireForTransfer();
            bhttp::async_write(self->m_stream, *message, [self, message](beast::error_code ec, std::size_t) {
                if (ec) {
                    return self->finish(false);
                }
                self->nextPiece();
            });
        };
        if (m_remaining == 0) {
            return writeHeader();
        }
        m_server.startTransfer(m_client, [self = shared_from_this(), writeHeader] {
            self->m_transfer = true;
            writeHeader();
        });
    }

    // The provider fills the next piece on a worker; the piece leaves from the I/O thread.
    void nextPiece() {
        if (m_remaining == 0) {
            return finish(true);
        }
        if (!keepsPace()) {
            return finish(false);
        }
        const auto length = std::min(m_remaining, pieceSize);
        m_server.workers.submit([self = shared_from_this(), length] {
            auto piece = std::make_shared<std::string>();
            piece->reserve(length);
            DataSink sink;
            sink.write = [&piece, length](const char* data, std::size_t size) {
                if (piece->size() + size > length) {
                    return false;
                }
                piece->append(data, size);
                return true;
            };
            bool ok = false;
            try {
                ok = self->m_response->provider(self->m_offset, length, sink) && piece->size() == length;
            } catch (...) {
                ok = false;
            }
            net::post(self->m_stream.get_executor(), [self, piece, ok] {
                if (!ok) {
                    return self->finish(false);
                }
                self->expireForTransfer(piece->size());
                net::async_write(self->m_stream, net::buffer(*piece),
                                 [self, piece](beast::error_code ec, std::size_t n) {
                                     if (ec) {
                                         return self->finish(false);
                                     }
                                     self->m_offset += n;
                                     self->m_remaining -= n;
                                     self->m_transferred += n;
                                     self->nextPiece();
                                 });
            });
        });
    }

    void finish(bool written) {
        endTransfer();
        auto& response = *m_response;
        if (response.releaser) {
            try {
                response.releaser(written);
            } catch (...) {
                written = false;
            }
        }
        m_server.log(*m_request, response,
                     std::chrono::duration<double, std::milli>(Clock::now() - m_started).count());
        const bool unread = m_body == Body::Unread || m_body == Body::TooLarge;
        m_response.reset();
        m_streamed.reset();
        m_spool.reset();
        m_unkept = false;
        m_body = Body::None;
        m_bodyTaken = false;
        m_request.reset();
        if (!written) {
            return abort();
        }
        if (m_keepAlive) {
            return readHeader();
        }
        if (unread) {
            return linger();
        }
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.socket().close(ignored);
    }

    static constexpr std::size_t pieceSize = 256 * 1024;

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    Server::Impl& m_server;
    const std::string m_address;
    const bool m_proxy;
    std::string m_client;
    std::optional<bhttp::request_parser<bhttp::empty_body>> m_header;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_buffered;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> m_streamed;
    Body m_body = Body::None;
    bool m_bodyTaken = false;
    std::unique_ptr<Spool> m_spool;
    bool m_unkept = false; // the spool failed: the rest of the body is dropped
    std::vector<char> m_piece;
    std::shared_ptr<Request> m_request;
    std::shared_ptr<Response> m_response;
    const Route* m_route = nullptr;
    bool m_keepAlive = false;
    bool m_expectContinue = false;
    unsigned m_version = 11;
    bool m_transfer = false; // holds one of the client's transfer slots
    Clock::time_point m_started;
    Clock::time_point m_transferStarted;
    std::size_t m_transferred = 0;
    std::size_t m_offset = 0;
    std::size_t m_remaining = 0;
};

} // namespace

void Server::Impl::accept() {
    acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (!acceptor.is_open()) {
                return;
            }
            // Out of descriptors, most likely: try again shortly rather than spin.
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](beast::error_code) { accept(); });
            return;
        }
        beast::error_code ignored;
        const auto remote = socket.remote_endpoint(ignored);
        auto address = ignored ? std::string("?") : remote.address().to_string();
        if (const auto parsed = parseAddress(address)) {
            address = addressText(*parsed); // IPv4 peers of a dual-stack socket as IPv4
        }
        const bool proxy = trusted(address);
        if (admit(address, proxy)) {
            auto session = std::make_shared<Session>(std::move(socket), *this, address, proxy);
            {
                std::lock_guard lock(mutex);
                sessions.emplace(session.get(), session);
            }
            session->start();
        } else {
            socket.close(ignored);
        }
        accept();
    });
}

bool Server::Impl::trusted(const std::string& address) const {
    const auto parsed = parseAddress(address);
    return parsed && std::any_of(limits.trustedProxies.begin(), limits.trustedProxies.end(),
                                 [&parsed](const Network& n) { return contains(n, *parsed); });
}

bool Server::Impl::admit(const std::string& address, bool proxy) {
    std::lock_guard lock(mutex);
    if (stopping || static_cast<int>(sessions.size()) >= limits.maxConnections) {
        return false;
    }
    if (proxy) {
        return true; // carries many clients' connections
    }
    auto& count = perClient[address];
    if (count >= limits.maxConnectionsPerClient) {
        return false;
    }
    ++count;
    return true;
}

void Server::Impl::release(Session* session, const std::string& address, bool proxy) {
    {
        std::lock_guard lock(mutex);
        sessions.erase(session);
        const auto it = proxy ? perClient.end() : perClient.find(address);
        if (it != perClient.end() && --it->second <= 0) {
            perClient.erase(it);
        }
    }
    changed.notify_all();
}

void Server::Impl::startTransfer(const std::string& client, std::function<void()> go) {
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            return;
        }
        auto& slots = transfers[client];
        if (slots.moving >= limits.maxTransfersPerClient) {
            slots.waiting.push_back(std::move(go));
            return;
        }
        ++slots.moving;
    }
    net::post(io, std::move(go));
}

void Server::Impl::endTransfer(const std::string& client) {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex);
        const auto it = transfers.find(client);
        if (it == transfers.end()) {
            return;
        }
        if (!it->second.waiting.empty() && !stopping) {
            // The slot passes on to the next in line.
            next = std::move(it->second.waiting.front());
            it->second.waiting.pop_front();
        } else if (--it->second.moving <= 0 && it->second.waiting.empty()) {
            transfers.erase(it);
        }
    }
    if (next) {
        net::post(io, std::move(next));
    }
}

const Route* Server::Impl::find(Request& request) const {
    const auto& method = request.method == "HEAD" ? std::string("GET") : request.method;
    for (const auto& route : routes) {
        if (route.method == method && std::regex_match(request.path, request.matches, route.pattern)) {
            return &route;
        }
    }
    request.matches = {};
    return nullptr;
}

Server::Server(ServerLimits limits)
    : m_impl(std::make_unique<Impl>(limits)) {
}

Server::~Server() = default;

void Server::Get(const std::string& pattern, Handler handler) {
    m_impl->routes.push_back({"GET", std::regex(pattern), std::move(handler), {}});
}
void Server::Post(const std::string& pattern, Handler handler) {
    m_impl->routes.push_back({"POST", std::regex(pattern), std::move(handler), {}});
}
void Server::Post(const std::string& pattern, StreamingHandler handler) {
    m_impl->routes.push_back({"POST", std::regex(pattern), {}, std::move(handler)});
}
void Server::Put(const std::string& pattern, Handler handler) {
    m_impl->routes.push_back({"PUT", std::regex(pattern), std::move(handler), {}});
}
void Server::Patch(const std::string& pattern, Handler handler) {
    m_impl->routes.push_back({"PATCH", std::regex(pattern), std::move(handler), {}});
}
void Server::Patch(const std::string& pattern, StreamingHandler handler) {
    m_impl->routes.push_back({"PATCH", std::regex(pattern), {}, std::move(handler)});
}
void Server::Delete(const std::string& pattern, Handler handler) {
    m_impl->routes.push_back({"DELETE", std::regex(pattern), std::move(handler), {}});
}
void Server::Options(const std::string& pattern, Handler handler) {
    m_impl->routes.push_back({"OPTIONS", std::regex(pattern), std::move(handler), {}});
}
void Server::Upgrade(const std::string& pattern, UpgradeHandler handler) {
    m_impl->routes.push_back({"GET", std::regex(pattern), {}, {}, std::move(handler)});
}

void Server::set_logger(std::function<void(const Request&, const Response&, double)> logger) {
    m_impl->logger = std::move(logger);
}
void Server::set_exception_handler(std::function<void(const Request&, Response&, std::exception_ptr)> handler) {
    m_impl->exceptionHandler = std::move(handler);
}
void Server::set_error_handler(std::function<void(const Request&, Response&)> handler) {
    m_impl->errorHandler = std::move(handler);
}

int Server::bind(const std::string& host, int port) {
    const auto address = net::ip::make_address(host);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto& acceptor = m_impl->acceptor;
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    return acceptor.local_endpoint().port();
}

void Server::run() {
    auto& impl = *m_impl;
    auto guard = net::make_work_guard(impl.io);
    impl.accept();
    std::thread io([&impl] {
        while (true) {
            try {
                impl.io.run();
                return;
            } catch (const std::exception& e) {
                std::cerr << "http: unexpected error: " << e.what() << '\n';
            }
        }
    });
    {
        std::unique_lock lock(impl.mutex);
        impl.changed.wait(lock, [&impl] { return impl.stopping && impl.sessions.empty(); });
    }
    impl.workers.stop();
    guard.reset();
    impl.io.stop();
    io.join();
}

void Server::stop() {
    auto& impl = *m_impl;
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
    }
    net::post(impl.io, [&impl] {
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        impl.acceptRetry.cancel();
        std::vector<std::shared_ptr<Session>> open;
        std::unordered_map<std::string, Server::Impl::Transfers> waiting;
        {
            std::lock_guard lock(impl.mutex);
            waiting.swap(impl.transfers); // waiters hold their sessions
            for (const auto& [raw, weak] : impl.sessions) {
                if (auto session = weak.lock()) {
                    open.push_back(std::move(session));
                }
            }
        }
        for (const auto& session : open) {
            session->abort();
        }
    });
    impl.changed.notify_all();
}

} // namespace pictally::backend::http
