#include "http_util.h"

#include "bounded_json.h"

#include <cctype>
#include <chrono>
#include <cstdint>

namespace pictally::backend::http {

void sendJson(http::Response& res, int status, const std::string& body, const char* contentType) {
    res.status = status;
    res.set_content(body, contentType);
}

void sendJson(http::Response& res, int status, const nlohmann::json& body) {
    // Error messages may quote what the client sent (a table name from the path), which need
    // not be UTF-8; JSON cannot carry that, so such bytes are replaced rather than thrown on.
    sendJson(res, status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::vector<std::string> headerTokens(const http::Request& req, const char* name) {
    std::vector<std::string> out;
    const auto range = req.headers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        std::string::size_type start = 0;
        const auto& value = it->second;
        while (start <= value.size()) {
            auto end = value.find(',', start);
            if (end == std::string::npos) {
                end = value.size();
            }
            auto token = value.substr(start, end - start);
            const auto a = token.find_first_not_of(" \t");
            const auto b = token.find_last_not_of(" \t");
            if (a != std::string::npos) {
                out.push_back(token.substr(a, b - a + 1));
            }
            start = end + 1;
        }
    }
    return out;
}

std::string bearerToken(const http::Request& req) {
    const auto value = req.get_header_value("Authorization");
    if (value.size() > 7 && (value.rfind("Bearer ", 0) == 0 || value.rfind("bearer ", 0) == 0)) {
        auto token = value.substr(7);
        const auto a = token.find_first_not_of(' ');
        return a == std::string::npos ? std::string() : token.substr(a);
    }
    return {};
}

std::string urlEncode(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t point = 0;
        std::uint32_t lowest = 0;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            point = c & 0x1fU;
            lowest = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            point = c & 0x0fU;
            lowest = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            point = c & 0x07U;
            lowest = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0U) != 0x80U) {
                return false;
            }
            point = (point << 6) | (next & 0x3fU);
        }
        if (point < lowest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

namespace {

// tchar of RFC 9110: what a token is made of.
bool tokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a token at `i`; false when there is none.
bool readToken(std::string_view text, std::size_t& i) {
    const auto start = i;
    while (i < text.size() && tokenChar(text[i])) {
        ++i;
    }
    return i > start;
}

// Reads a quoted string at `i` (visible ASCII, space and tab; backslash quotes one of them).
bool readQuoted(std::string_view text, std::size_t& i) {
    if (i >= text.size() || text[i] != '"') {
        return false;
    }
    const auto plain = [](char c) {
        return c == '\t' || (c >= 0x20 && c <= 0x7e);
    };
    for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
            ++i;
            return true;
        }
        if (text[i] == '\\') {
            ++i;
        }
        if (i >= text.size() || !plain(text[i])) {
            return false;
        }
    }
    return false;
}

void skipSpace(std::string_view text, std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
}

// `name[=value]` with the value a token or a quoted string; `valueRequired` for parameters.
bool readDirective(std::string_view text, std::size_t& i, bool valueRequired) {
    if (!readToken(text, i)) {
        return false;
    }
    if (i >= text.size() || text[i] != '=') {
        return !valueRequired;
    }
    ++i;
    return readToken(text, i) || readQuoted(text, i);
}

} // namespace

bool validMediaType(std::string_view text) {
    std::size_t i = 0;
    if (!readToken(text, i) || i >= text.size() || text[i] != '/') {
        return false;
    }
    ++i;
    if (!readToken(text, i)) {
        return false;
    }
    while (true) {
        skipSpace(text, i);
        if (i == text.size()) {
            return true;
        }
        if (text[i] != ';') {
            return false;
        }
        ++i;
        skipSpace(text, i);
        if (!readDirective(text, i, true)) {
            return false;
        }
    }
}

bool validCacheControl(std::string_view text) {
    std::size_t i = 0;
    while (true) {
        skipSpace(text, i);
        if (!readDirective(text, i, false)) {
            return false;
        }
        skipSpace(text, i);
        if (i == text.size()) {
            return true;
        }
        if (text[i] != ',') {
            return false;
        }
        ++i;
    }
}

std::string attachmentDisposition(std::string_view filename) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string ascii;
    std::string encoded;
    for (const char ch : filename) {
        const auto c = static_cast<unsigned char>(ch);
        const bool safe = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '/' && c != '%';
        ascii += safe ? ch : '_';
        // attr-char of RFC 8187; everything else is percent-encoded.
        if (std::isalnum(c) != 0 || std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos) {
            encoded += ch;
        } else {
            encoded += {'%', digits[c >> 4], digits[c & 15]};
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

nlohmann::json parseBody(const std::string& body, const nlohmann::json& emptyValue) {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        return emptyValue;
    }
    return parseBoundedJson(body);
}

} // namespace pictally::backend::http
