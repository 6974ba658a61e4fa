// The front of a request: any bytes as they arrive on a connection, through the HTTP parser
// with the server's limits, then the target's path and query, byte ranges and the Host check.

#include "http_parse.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

void checkRange(const std::string& header) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{1} << 40}) {
        const auto range = pictally::backend::http::byteRange(header, size);
        // A satisfiable range lies inside the representation and is not empty.
        if (range && range->satisfiable &&
            (range->length == 0 || range->offset >= size || range->length > size - range->offset)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bhttp = boost::beast::http;
    using namespace pictally::backend::http;
    const std::string raw(reinterpret_cast<const char*>(data), size);

    // The pure helpers see the bytes as they are, too.
    std::multimap<std::string, std::string> params;
    parseQuery(raw, params);
    (void)decodeUrl(raw, false);
    checkRange(raw);
    (void)isLoopbackHost(raw);

    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (used < size && !parser.is_done()) {
        const auto n = parser.put(boost::asio::buffer(data + used, size - used), ec);
        if (ec || n == 0) {
            break;
        }
        used += n;
    }
    if (!parser.is_header_done()) {
        return 0;
    }
    const auto& message = parser.get();
    const std::string target(message.target());
    const auto query = target.find('?');
    (void)decodeUrl(std::string_view(target).substr(0, query), false);
    if (query != std::string::npos) {
        parseQuery(std::string_view(target).substr(query + 1), params);
    }
    for (const auto& field : message) {
        if (field.name() == bhttp::field::range) {
            checkRange(std::string(field.value()));
        } else if (field.name() == bhttp::field::host) {
            (void)isLoopbackHost(std::string(field.value()));
        }
    }
    return 0;
}
