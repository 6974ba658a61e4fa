#pragma once

#include "http_parse.h"
#include "http_server.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pictally::backend::http {

constexpr const char* jsonType = "application/json; charset=utf-8";

void sendJson(http::Response& res, int status, const std::string& body, const char* contentType = jsonType);
void sendJson(http::Response& res, int status, const nlohmann::json& body);

// Every value of a header that may be repeated, split at commas and trimmed.
[[nodiscard]] std::vector<std::string> headerTokens(const http::Request& req, const char* name);
// The token of "Authorization: Bearer <token>", or empty.
[[nodiscard]] std::string bearerToken(const http::Request& req);
[[nodiscard]] std::string urlEncode(const std::string& text);
[[nodiscard]] long long nowSeconds();

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points
// past U+10FFFF.
[[nodiscard]] bool validUtf8(std::string_view text);
// A media type as a Content-Type header carries it (`type/subtype` and `; name=value`
// parameters, values as tokens or quoted strings), in visible ASCII only.
[[nodiscard]] bool validMediaType(std::string_view text);
// A Cache-Control value: comma-separated directives `name` or `name=value`, as above.
[[nodiscard]] bool validCacheControl(std::string_view text);
// The value of `Content-Disposition: attachment` for saving a file as `filename`: a plain
// ASCII `filename` for old clients and the exact name as `filename*` (RFC 6266 and 8187).
// Path separators, quotes and control characters never reach the ASCII form.
[[nodiscard]] std::string attachmentDisposition(std::string_view filename);

// Parses a JSON request body; an empty body counts as `emptyValue`. Returns discarded json on
// failure, malformed or nested deeper than `maxJsonDepth` alike.
[[nodiscard]] nlohmann::json parseBody(const std::string& body, const nlohmann::json& emptyValue);

} // namespace pictally::backend::http
