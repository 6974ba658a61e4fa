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
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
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
        : limits(l)
        , workers(l.maxWorkers) {}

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

    void accept();
    bool admit(const std::string& address);
    void release(Session* session, const std::string& address);
    const Route* find(Request& request) const;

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

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server::Impl& server, std::string address)
        : m_stream(std::move(socket))
        , m_server(server)
        , m_address(std::move(address)) {}

    ~Session() { m_server.release(this, m_address); }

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
        m_started = std::chrono::steady_clock::now();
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

        m_request = std::make_shared<Request>();
        auto& request = *m_request;
        request.method = std::string(message.method_string());
        const auto query = target.find('?');
        request.path = decodeUrl(target.substr(0, query), false);
        if (query != std::string_view::npos) {
            parseQuery(target.substr(query + 1), request.params);
        }
        for (const auto& field : message) {
            request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        }
        request.remoteAddress = m_address;
        m_keepAlive = message.keep_alive();
        m_version = message.version();
        m_expectContinue = beast::iequals(message[bhttp::field::expect], "100-continue");
        m_route = m_server.find(request);

        if (m_route && m_route->streaming) {
            m_stream.expires_never();
            m_streamed.emplace(std::move(*m_header));
            m_streamed->body_limit(m_server.limits.maxStreamedBytes);
            m_header.reset();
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
        bhttp::async_write(m_stream, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
            if (ec) {
                return self->abort();
            }
            beast::error_code ignored;
            self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            self->m_stream.expires_after(std::chrono::seconds(2));
            self->discardUntilClosed(std::size_t{1} << 20);
        });
    }

    // Closing with unread input would reset the connection and could destroy the answer before
    // the client reads it; so what the client still sends is read and dropped for a moment.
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

    // Runs `start(done)` on the I/O thread and waits for `done(error)` (worker threads only).
    template <class Start>
    beast::error_code onIoThread(Start start) {
        std::promise<beast::error_code> promise;
        auto result = promise.get_future();
        net::post(m_stream.get_executor(), [&] {
            start([&promise](beast::error_code ec) { promise.set_value(ec); });
        });
        return result.get();
    }

    bool readStreamed(const ContentReceiver& receiver, Response& response) {
        if (m_streamedDone) {
            return true;
        }
        if (m_streamedBroken) {
            return false;
        }
        if (m_expectContinue) {
            m_expectContinue = false;
            static const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
            const auto ec = onIoThread([this](auto done) {
                m_stream.expires_after(m_server.limits.requestTimeout);
                net::async_write(m_stream, net::buffer(interim),
                                 [done](beast::error_code e, std::size_t) { done(e); });
            });
            if (ec) {
                m_streamedBroken = true;
                return false;
            }
        }
        std::vector<char> piece(64 * 1024);
        const auto deadline = std::chrono::steady_clock::now() + m_server.limits.streamTimeout;
        while (!m_streamed->is_done()) {
            auto& body = m_streamed->get().body();
            body.data = piece.data();
            body.size = piece.size();
            auto ec = onIoThread([this, deadline](auto done) {
                m_stream.expires_at(deadline);
                bhttp::async_read(m_stream, m_buffer, *m_streamed,
                                  [done](beast::error_code e, std::size_t) { done(e); });
            });
            if (ec == bhttp::error::need_buffer) {
                ec = {};
            }
            if (ec) {
                if (ec == bhttp::error::body_limit) {
                    response.status = 413;
                }
                m_streamedBroken = true;
                return false;
            }
            const auto size = piece.size() - m_streamed->get().body().size;
            if (size > 0 && !receiver(piece.data(), size)) {
                m_streamedBroken = true;
                return false;
            }
        }
        m_streamedDone = true;
        return true;
    }

    // A worker thread: the handler, then the response.
    void handle() {
        Response response;
        auto& request = *m_request;
        try {
            if (!m_route) {
                response.status = 404;
                if (m_server.errorHandler) {
                    m_server.errorHandler(request, response);
                }
            } else if (m_route->upgrade) {
                if (m_buffered && beast::websocket::is_upgrade(m_buffered->get())) {
                    if (auto take = m_route->upgrade(request, response)) {
                        return handOver(std::move(take));
                    }
                } else {
                    response.status = 426;
                    response.set_header("Upgrade", "websocket");
                    response.set_content(errorJson("WebSocket upgrade required"), "application/json; charset=utf-8");
                }
            } else if (m_route->streaming) {
                const ContentReader reader = [this, &response](const ContentReceiver& receiver) {
                    return readStreamed(receiver, response);
                };
                m_route->streaming(request, response, reader);
            } else {
                m_route->handler(request, response);
            }
        } catch (...) {
            if (response.releaser) {
                response.releaser(false);
            }
            response = Response{};
            response.status = 500;
            try {
                if (m_server.exceptionHandler) {
                    m_server.exceptionHandler(request, response, std::current_exception());
                }
            } catch (...) {
                response.body.clear();
            }
            if (response.body.empty() && !response.provider) {
                response.set_content(errorJson("Internal server error"), "application/json; charset=utf-8");
            }
        }
        if (response.status == -1) {
            response.status = 200;
        }
        if (m_streamed && !m_streamedDone) {
            // The rest of an unread body would be taken for the next request.
            m_keepAlive = false;
        }
        const bool written = writeResponse(response);
        m_server.log(request, response,
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count());
        m_streamed.reset();
        m_streamedDone = false;
        m_streamedBroken = false;
        m_request.reset();
        const bool again = written && m_keepAlive;
        net::post(m_stream.get_executor(), [self = shared_from_this(), again] {
            if (again) {
                self->readHeader();
            } else {
                beast::error_code ignored;
                self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                self->m_stream.socket().close(ignored);
            }
        });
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

    template <class Message>
    void addHeaders(Message& message, const Response& response) {
        for (const auto& [name, value] : response.headers) {
            if (!name.empty() && safeHeaderText(name) && safeHeaderText(value)) {
                message.insert(name, value);
            }
        }
        message.keep_alive(m_keepAlive);
    }

    bool writeResponse(Response& response) {
        const bool head = m_request->method == "HEAD";
        if (!response.provider) {
            auto message = bhttp::response<bhttp::string_body>(static_cast<bhttp::status>(response.status), m_version);
            addHeaders(message, response);
            if (response.status == 204 || response.status == 304 || response.status < 200) {
                message.erase(bhttp::field::content_length);
            } else {
                message.content_length(response.body.size());
                if (!head) {
                    message.body() = std::move(response.body);
                }
            }
            const auto ec = onIoThread([this, &message](auto done) {
                m_stream.expires_after(m_server.limits.streamTimeout);
                bhttp::async_write(m_stream, message, [done](beast::error_code e, std::size_t) { done(e); });
            });
            return !ec;
        }

        std::size_t offset = 0;
        std::size_t length = response.contentLength;
        if (response.status == 200 && m_request->has_header("Range")) {
            if (const auto range = byteRange(m_request->get_header_value("Range"), response.contentLength)) {
                if (!range->satisfiable) {
                    response.status = 416;
                    response.headers.erase("Content-Type");
                    response.set_header("Content-Range", "bytes */" + std::to_string(response.contentLength));
                    length = 0;
                } else {
                    response.status = 206;
                    offset = range->offset;
                    length = range->length;
                    response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                             std::to_string(offset + length - 1) + "/" +
                                                             std::to_string(response.contentLength));
                }
            }
        }
        auto message = bhttp::response<bhttp::empty_body>(static_cast<bhttp::status>(response.status), m_version);
        addHeaders(message, response);
        message.content_length(length);
        auto ec = onIoThread([this, &message](auto done) {
            m_stream.expires_after(m_server.limits.streamTimeout);
            bhttp::async_write(m_stream, message, [done](beast::error_code e, std::size_t) { done(e); });
        });
        bool ok = !ec;
        if (ok && !head && length > 0) {
            std::size_t sent = 0;
            DataSink sink;
            sink.write = [this, &sent](const char* data, std::size_t size) {
                const auto error = onIoThread([this, data, size](auto done) {
                    m_stream.expires_after(m_server.limits.streamTimeout);
                    net::async_write(m_stream, net::buffer(data, size),
                                     [done](beast::error_code e, std::size_t) { done(e); });
                });
                sent += size;
                return !error;
            };
            try {
                ok = response.provider(offset, length, sink) && sent == length;
            } catch (...) {
                ok = false;
            }
        }
        if (response.releaser) {
            try {
                response.releaser(ok);
            } catch (...) {
                ok = false;
            }
        }
        return ok;
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    Server::Impl& m_server;
    const std::string m_address;
    std::optional<bhttp::request_parser<bhttp::empty_body>> m_header;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_buffered;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> m_streamed;
    bool m_streamedDone = false;
    bool m_streamedBroken = false;
    std::shared_ptr<Request> m_request;
    const Route* m_route = nullptr;
    bool m_keepAlive = false;
    bool m_expectContinue = false;
    unsigned m_version = 11;
    std::chrono::steady_clock::time_point m_started;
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
        const auto address = ignored ? std::string("?") : remote.address().to_string();
        if (admit(address)) {
            auto session = std::make_shared<Session>(std::move(socket), *this, address);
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

bool Server::Impl::admit(const std::string& address) {
    std::lock_guard lock(mutex);
    if (stopping || static_cast<int>(sessions.size()) >= limits.maxConnections) {
        return false;
    }
    auto& count = perClient[address];
    if (count >= limits.maxConnectionsPerClient) {
        return false;
    }
    ++count;
    return true;
}

void Server::Impl::release(Session* session, const std::string& address) {
    {
        std::lock_guard lock(mutex);
        sessions.erase(session);
        const auto it = perClient.find(address);
        if (it != perClient.end() && --it->second <= 0) {
            perClient.erase(it);
        }
    }
    changed.notify_all();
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
        {
            std::lock_guard lock(impl.mutex);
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
