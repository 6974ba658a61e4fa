#pragma once

#include "http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace pictally::backend::http {

// A connection an upgrade route took over: it owns the socket from here on.
struct Upgraded {
    boost::asio::ip::tcp::socket socket;
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::beast::flat_buffer buffer; // bytes read past the request
    std::string remoteAddress;
};

} // namespace pictally::backend::http
