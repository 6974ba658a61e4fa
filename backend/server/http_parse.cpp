#include "http_parse.h"

#include <algorithm>
#include <cctype>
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

} // namespace pictally::backend::http
