#include "http_util.h"

#include "bounded_json.h"

#include <cctype>
#include <chrono>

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

nlohmann::json parseBody(const std::string& body, const nlohmann::json& emptyValue) {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        return emptyValue;
    }
    return parseBoundedJson(body);
}

} // namespace pictally::backend::http
