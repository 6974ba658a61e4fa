#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// HS256 JSON Web Tokens: the access tokens the auth service mints and every service checks.
namespace pictally::backend::jwt {

enum class Failure { None, Malformed, WrongKey, BadSignature, Expired, NotYetValid };

struct Verified {
    Failure failure = Failure::None;
    std::string reason; // for error messages; never contains the token
    nlohmann::json claims;
};

[[nodiscard]] std::string sign(const nlohmann::json& claims, const std::string& secret);
// The same for claims already written out as a JSON object.
[[nodiscard]] std::string signText(std::string_view claims, const std::string& secret);
// Checks shape, algorithm (HS256 only), signature and the time claims (30 s leeway).
[[nodiscard]] Verified verify(const std::string& token, const std::string& secret, long long now);
[[nodiscard]] bool looksLikeJwt(const std::string& token);

} // namespace pictally::backend::jwt
