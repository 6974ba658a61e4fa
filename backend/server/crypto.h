#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Small wrappers over OpenSSL for tokens, hashes and codes.
namespace pictally::backend::crypto {

[[nodiscard]] std::string randomBytes(std::size_t count);
// Uniformly random decimal code of `digits` digits (leading zeros kept).
[[nodiscard]] std::string randomDigits(int digits);
[[nodiscard]] std::string randomToken(std::size_t bytes = 32); // base64url, no padding

[[nodiscard]] std::string base64UrlEncode(std::string_view data);
// Empty optional-like result is signalled by `ok` = false.
[[nodiscard]] std::string base64UrlDecode(std::string_view text, bool& ok);

[[nodiscard]] std::string sha256(std::string_view data); // raw digest
[[nodiscard]] std::string sha256Hex(std::string_view data);
[[nodiscard]] std::string sha224Hex(std::string_view data);
[[nodiscard]] std::string hmacSha256(std::string_view key, std::string_view data); // raw
[[nodiscard]] std::string hmacSha256Hex(std::string_view key, std::string_view data);

[[nodiscard]] bool constantTimeEquals(std::string_view a, std::string_view b);
[[nodiscard]] bool isUuid(std::string_view text);

} // namespace pictally::backend::crypto
