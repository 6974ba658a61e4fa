#pragma once

// A plain TCP connection to the test backend for exchanges an HTTP client library will not
// make: kept-alive timing, malformed or oversized requests, slow senders.

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace backendtest {

struct RawReply {
    int status = 0; // 0 when the connection closed or timed out before a status line
    std::string headers;
    std::string body;
};

class RawConnection {
public:
    // `url` is the fixture's http://127.0.0.1:PORT. `source` is the local address to connect
    // from (another loopback address is another client to the server); a `receiveBuffer` in
    // bytes makes a client that takes in a response slowly.
    explicit RawConnection(const std::string& url, const char* source = nullptr, int receiveBuffer = 0) {
        const auto colon = url.rfind(':');
        const int port = std::atoi(url.c_str() + colon + 1);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // The client side must not add its own Nagle delay to what is measured.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~RawConnection() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return m_fd >= 0; }

    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads one response (Content-Length bodies, or up to the close). A status of 0 means the
    // server closed or stayed silent for `timeout`.
    RawReply read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        RawReply reply;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t headerEnd = std::string::npos;
        std::optional<std::size_t> length;
        while (true) {
            if (headerEnd == std::string::npos) {
                headerEnd = m_buffer.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    reply.headers = m_buffer.substr(0, headerEnd);
                    reply.status = std::atoi(reply.headers.c_str() + reply.headers.find(' ') + 1);
                    length = contentLength(reply.headers);
                }
            }
            if (headerEnd != std::string::npos && length && m_buffer.size() >= headerEnd + 4 + *length) {
                reply.body = m_buffer.substr(headerEnd + 4, *length);
                m_buffer.erase(0, headerEnd + 4 + *length);
                return reply;
            }
            if (!fill(deadline)) {
                if (headerEnd != std::string::npos && !length) {
                    reply.body = m_buffer.substr(headerEnd + 4);
                } else if (headerEnd == std::string::npos || length) {
                    reply.status = headerEnd == std::string::npos ? 0 : reply.status;
                }
                m_buffer.clear();
                return reply;
            }
        }
    }

    // Everything that arrives within `window` (or until the server closes).
    std::string receivedWithin(std::chrono::milliseconds window) {
        const auto deadline = std::chrono::steady_clock::now() + window;
        while (fill(deadline)) {
        }
        return std::exchange(m_buffer, std::string());
    }

    // True when the server closed the connection within `timeout`.
    bool closedWithin(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fill(deadline)) {
        }
        return m_closed;
    }

private:
    static std::optional<std::size_t> contentLength(const std::string& headers) {
        std::string lower;
        for (const char c : headers) {
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        const auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
    }

    // Appends what arrives before `deadline`; false on close or time-out.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[16384];
        const auto n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_buffer;
};

} // namespace backendtest
