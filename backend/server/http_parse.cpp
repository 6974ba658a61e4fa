#include "http_parse.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <limits>

namespace pictally::backend::http {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string decodeUrl(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

void parseQuery(std::string_view query, std::multimap<std::string, std::string>& out) {
    while (!query.empty()) {
        const auto end = query.find('&');
        const auto pair = query.substr(0, end);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            out.emplace(decodeUrl(pair.substr(0, equals), true),
                        equals == std::string_view::npos ? std::string() : decodeUrl(pair.substr(equals + 1), true));
        }
        if (end == std::string_view::npos) {
            break;
        }
        query.remove_prefix(end + 1);
    }
}

std::optional<ByteRange> byteRange(const std::string& header, std::size_t size) {
    if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) {
        return std::nullopt;
    }
    const auto bounds = header.substr(6);
    const auto dash = bounds.find('-');
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    const auto first = bounds.substr(0, dash);
    const auto last = bounds.substr(dash + 1);
    // A position; one too large for any file stands for "past every end".
    const auto number = [](const std::string& digits) -> std::optional<unsigned long long> {
        if (digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const auto significant = digits.find_first_not_of('0');
        if (significant == std::string::npos) {
            return 0;
        }
        if (digits.size() - significant > 18) {
            return std::numeric_limits<unsigned long long>::max();
        }
        return std::stoull(digits.substr(significant));
    };
    ByteRange range;
    if (first.empty()) {
        const auto suffix = number(last);
        if (!suffix) {
            return std::nullopt;
        }
        if (*suffix == 0 || size == 0) {
            range.satisfiable = false;
            return range;
        }
        range.length = static_cast<std::size_t>(std::min<unsigned long long>(*suffix, size));
        range.offset = size - range.length;
        return range;
    }
    const auto from = number(first);
    if (!from) {
        return std::nullopt;
    }
    // Without a last position the range runs to the end, wherever it starts.
    constexpr auto end = std::numeric_limits<unsigned long long>::max();
    const auto to = last.empty() ? std::optional<unsigned long long>(end) : number(last);
    if (!to || *to < *from) {
        return std::nullopt;
    }
    if (*from >= size) {
        range.satisfiable = false;
        return range;
    }
    range.offset = static_cast<std::size_t>(*from);
    range.length = static_cast<std::size_t>(std::min<unsigned long long>(*to, size - 1) - *from + 1);
    return range;
}

bool isLoopbackHost(const std::string& host) {
    std::string name = host;
    if (name.rfind("[::1]", 0) == 0) {
        name = name.substr(5);
        return name.empty() || (name[0] == ':' && name.size() > 1 &&
                                name.find_first_not_of("0123456789", 1) == std::string::npos);
    }
    if (const auto colon = name.find(':'); colon != std::string::npos) {
        const auto port = name.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        name.erase(colon);
    }
    for (auto& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (name == "localhost") {
        return true;
    }
    // 127.0.0.0/8 in dotted form, four decimal parts.
    int parts = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('.', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const auto part = name.substr(start, end - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255 || (parts == 0 && part != "127")) {
            return false;
        }
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::optional<Address> parseAddress(std::string_view text) {
    text = trimmed(text);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    const std::string copy(text);
    Address out{};
    in_addr v4{};
    if (copy.find(':') == std::string::npos) {
        if (inet_pton(AF_INET, copy.c_str(), &v4) != 1) {
            return std::nullopt;
        }
        out[10] = 0xff;
        out[11] = 0xff;
        std::memcpy(out.data() + 12, &v4, 4);
        return out;
    }
    if (inet_pton(AF_INET6, copy.c_str(), out.data()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<Network> parseNetwork(std::string_view text) {
    text = trimmed(text);
    const auto slash = text.find('/');
    const auto address = parseAddress(text.substr(0, slash));
    if (!address) {
        return std::nullopt;
    }
    const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
    Network network{*address, 128};
    if (slash != std::string_view::npos) {
        const auto bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 ||
            bits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        const int n = std::stoi(std::string(bits));
        if (n > (v4 ? 32 : 128)) {
            return std::nullopt;
        }
        network.prefix = v4 ? 96 + n : n;
    }
    return network;
}

bool contains(const Network& network, const Address& address) {
    int bits = network.prefix;
    for (std::size_t i = 0; i < address.size() && bits > 0; ++i, bits -= 8) {
        const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xff : 0xff << (8 - bits));
        if ((network.address[i] & mask) != (address[i] & mask)) {
            return false;
        }
    }
    return true;
}

std::string addressText(const Address& address) {
    static constexpr std::array<std::uint8_t, 12> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char text[INET6_ADDRSTRLEN] = {};
    if (std::equal(mapped.begin(), mapped.end(), address.begin())) {
        inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    } else {
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
    }
    return text;
}

std::string clientAddress(const std::string& peer, std::string_view forwardedFor, std::string_view realIp,
                          const std::vector<Network>& trusted) {
    const auto isTrusted = [&trusted](const Address& address) {
        return std::any_of(trusted.begin(), trusted.end(),
                           [&address](const Network& n) { return contains(n, address); });
    };
    const auto peerAddress = parseAddress(peer);
    if (!peerAddress || !isTrusted(*peerAddress)) {
        return peer;
    }
    if (!trimmed(forwardedFor).empty()) {
        std::optional<Address> leftmost;
        auto rest = forwardedFor;
        while (!rest.empty()) {
            const auto comma = rest.rfind(',');
            const auto hop = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
            const auto address = parseAddress(hop);
            if (!address) {
                // Past a hop the proxies could not vouch for, nothing names the client.
                return leftmost ? addressText(*leftmost) : peer;
            }
            if (!isTrusted(*address)) {
                return addressText(*address);
            }
            leftmost = address;
        }
        return leftmost ? addressText(*leftmost) : peer;
    }
    if (const auto address = parseAddress(realIp)) {
        return addressText(*address);
    }
    return peer;
}

} // namespace pictally::backend::http
