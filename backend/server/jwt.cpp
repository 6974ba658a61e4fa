#include "jwt.h"

#include "bounded_json.h"
#include "crypto.h"

#include <algorithm>
#include <optional>

namespace pictally::backend::jwt {

using nlohmann::json;

std::string sign(const json& claims, const std::string& secret) {
    return signText(claims.dump(), secret);
}

std::string signText(std::string_view claims, const std::string& secret) {
    static const std::string header = crypto::base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    std::string token = header;
    token += '.';
    token += crypto::base64UrlEncode(claims);
    const auto signature = crypto::base64UrlEncode(crypto::hmacSha256(secret, token));
    token += '.';
    token += signature;
    return token;
}

bool looksLikeJwt(const std::string& token) {
    return std::count(token.begin(), token.end(), '.') == 2;
}

Verified verify(const std::string& token, const std::string& secret, long long now) {
    constexpr long long leeway = 30;
    Verified out;
    const auto parts = std::count(token.begin(), token.end(), '.') + 1;
    if (parts != 3) {
        out.failure = Failure::Malformed;
        out.reason = "Expected 3 parts in JWT; got " + std::to_string(parts);
        return out;
    }
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    const auto headerPart = token.substr(0, first);
    const auto payloadPart = token.substr(first + 1, second - first - 1);
    const auto signaturePart = token.substr(second + 1);

    bool ok = false;
    const auto headerText = crypto::base64UrlDecode(headerPart, ok);
    const json header = ok ? parseBoundedJson(headerText) : json();
    if (!header.is_object()) {
        out.failure = Failure::Malformed;
        out.reason = "JWT header is not valid";
        return out;
    }
    if (header.value("alg", "") != "HS256") {
        out.failure = Failure::WrongKey;
        out.reason = "No suitable key or wrong key type";
        return out;
    }
    const auto signature = crypto::base64UrlDecode(signaturePart, ok);
    const auto expected = crypto::hmacSha256(secret, headerPart + "." + payloadPart);
    if (!ok || !crypto::constantTimeEquals(signature, expected)) {
        out.failure = Failure::BadSignature;
        out.reason = "signature is invalid";
        return out;
    }
    const auto payloadText = crypto::base64UrlDecode(payloadPart, ok);
    json claims = ok ? parseBoundedJson(payloadText) : json();
    if (!claims.is_object()) {
        out.failure = Failure::Malformed;
        out.reason = "JWT claims are not valid";
        return out;
    }
    const auto number = [&](const char* key) -> std::optional<long long> {
        const auto it = claims.find(key);
        if (it == claims.end() || !it->is_number()) {
            return std::nullopt;
        }
        return it->get<long long>();
    };
    if (claims.contains("exp") && !claims["exp"].is_number()) {
        out.failure = Failure::Malformed;
        out.reason = "exp claim is not a number";
        return out;
    }
    if (const auto exp = number("exp"); exp && now > *exp + leeway) {
        out.failure = Failure::Expired;
        out.reason = "JWT expired";
        return out;
    }
    if (const auto nbf = number("nbf"); nbf && now + leeway < *nbf) {
        out.failure = Failure::NotYetValid;
        out.reason = "JWT not yet valid";
        return out;
    }
    if (const auto iat = number("iat"); iat && now + leeway < *iat) {
        out.failure = Failure::NotYetValid;
        out.reason = "JWT issued at future";
        return out;
    }
    out.claims = std::move(claims);
    return out;
}

} // namespace pictally::backend::jwt
