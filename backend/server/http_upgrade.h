#pragma once

#include "http_server.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <string>
#include <utility>

namespace pictally::backend::http {

// A connection an upgrade route took over: it owns the socket from here on.
struct Upgraded {
    boost::asio::ip::tcp::socket socket;
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::beast::flat_buffer buffer; // bytes read past the request
    std::string remoteAddress;
};

// The socket of an upgraded connection as a stream that first yields the bytes the HTTP reader
// took past the request (a client may send its first frames in the same write as the upgrade),
// then reads the socket.
class UpgradedStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    explicit UpgradedStream(Upgraded& upgraded)
        : m_socket(std::move(upgraded.socket))
        , m_early(boost::beast::buffers_to_string(upgraded.buffer.data())) {}

    executor_type get_executor() { return m_socket.get_executor(); }
    boost::asio::ip::tcp::socket& socket() { return m_socket; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                if (m_early.empty()) {
                    return m_socket.async_read_some(into, std::move(handler));
                }
                const auto n = boost::asio::buffer_copy(into, boost::asio::buffer(m_early));
                m_early.erase(0, n);
                const auto executor = boost::asio::get_associated_executor(handler, m_socket.get_executor());
                boost::asio::post(executor, [handler = std::move(handler), n]() mutable {
                    std::move(handler)(boost::system::error_code(), n);
                });
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return m_socket.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    boost::asio::ip::tcp::socket m_socket;
    std::string m_early;
};

// How a WebSocket over it closes: as over its socket.
inline void teardown(boost::beast::role_type role, UpgradedStream& stream, boost::system::error_code& ec) {
    boost::beast::websocket::teardown(role, stream.socket(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, UpgradedStream& stream, Handler&& handler) {
    boost::beast::websocket::async_teardown(role, stream.socket(), std::forward<Handler>(handler));
}

inline void beast_close_socket(UpgradedStream& stream) {
    boost::system::error_code ignored;
    stream.socket().close(ignored);
}

} // namespace pictally::backend::http
