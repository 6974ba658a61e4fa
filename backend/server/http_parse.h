#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// An IPv4 or IPv6 address (IPv4 held as IPv4-mapped IPv6), or a network of them.
using Address = std::array<std::uint8_t, 16>;
struct Network {
    Address address{};
    int prefix = 128; // leading bits that must match
};
// "192.0.2.7", "2001:db8::1", "[2001:db8::1]"; none for anything else (names, ports).
[[nodiscard]] std::optional<Address> parseAddress(std::string_view text);
// An address or "address/bits".
[[nodiscard]] std::optional<Network> parseNetwork(std::string_view text);
[[nodiscard]] bool contains(const Network& network, const Address& address);
// The usual text of an address (IPv4 dotted for IPv4-mapped ones).
[[nodiscard]] std::string addressText(const Address& address);

// The client a request comes from. A peer that is not a trusted proxy is the client itself.
// From a trusted proxy, it is the rightmost X-Forwarded-For hop that is not a trusted proxy (the
// hops left of it are whatever the client chose to send), else X-Real-IP; a header that names
// no address leaves the peer as the client. `forwardedFor` is every X-Forwarded-For value
// joined with commas, in order.
[[nodiscard]] std::string clientAddress(const std::string& peer, std::string_view forwardedFor,
                                        std::string_view realIp, const std::vector<Network>& trusted);

} // namespace pictally::backend::http
