#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The pure pieces of reading a request: URL decoding, the query, byte ranges, Host values.
// Kept apart from the transport so that they can be fuzzed on their own.
namespace pictally::backend::http {

// Percent-decoding; a malformed escape stays as it was sent.
[[nodiscard]] std::string decodeUrl(std::string_view text, bool plusIsSpace);
// Adds the pairs of a query string, decoded (a key without '=' gets an empty value).
void parseQuery(std::string_view query, std::multimap<std::string, std::string>& out);

// One byte range of a representation of `size` bytes: "bytes=a-b", "bytes=a-" or "bytes=-n".
// None when the header asks for something else (several ranges are answered in full).
struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool satisfiable = true;
};
[[nodiscard]] std::optional<ByteRange> byteRange(const std::string& header, std::size_t size);

// True for a Host header that names a loopback address: localhost, 127.x.y.z or [::1], with
// or without a port.
[[nodiscard]] bool isLoopbackHost(const std::string& host);

} // namespace pictally::backend::http
