#pragma once

#include "http_parse.h"
#include "http_server.h"
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pictally::backend::http {

constexpr const char* jsonType = "application/json; charset=utf-8";

void sendJson(http::Response& res, int status, const std::string& body,
              const char* contentType = jsonType);
void sendJson(http::Response& res, int status, const nlohmann::json& body);

// Every value of a header that may be repeated, split at commas and trimmed.
[[nodiscard]] std::vector<std::string> headerTokens(const http::Request& req, const char* name);
// The token of "Authorization: Bearer <token>", or empty.
[[nodiscard]] std::string bearerToken(const http::Request& req);
[[nodiscard]] std::string urlEncode(const std::string& text);
[[nodiscard]] long long nowSeconds();


// Parses a JSON request body; an empty body counts as `emptyValue`. Returns discarded json on
// failure, malformed or nested deeper than `maxJsonDepth` alike.
[[nodiscard]] nlohmann::json parseBody(const std::string& body, const nlohmann::json& emptyValue);

} // namespace pictally::backend::http
