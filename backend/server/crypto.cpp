/*
 * Wraps OpenSSL for random values, SHA-2 digests and HMACs, and adds unpadded base64url, a
 * constant-time comparison and a UUID check. Raw bytes travel in std::string and may contain
 * zeros, so their length must come from size(); the Hex variants give lowercase text. Failures of
 * the random generator and of the HMAC throw, while base64UrlDecode reports bad input through its
 * flag.
 */
#include "crypto.h"

#include <array>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>

namespace pictally::backend::crypto {

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("the system random generator failed");
    }
    return out;
}

std::string randomDigits(int digits) {
    std::string out;
    while (static_cast<int>(out.size()) < digits) {
        const auto byte = static_cast<unsigned char>(randomBytes(1)[0]);
        // Byte 137 gives '7', while 250 to 255 are drawn again; kept, they would make 0 to 5
        // likelier than 6 to 9. The result is text, so leading zeros stay.
        if (byte < 250) { // 250 = 25 * 10: rejecting the rest keeps the digits uniform
            out.push_back(static_cast<char>('0' + byte % 10));
        }
    }
    return out;
}

// `bytes` counts random bytes, not characters: 32 bytes give a 43-character token.
std::string randomToken(std::size_t bytes) {
    return base64UrlEncode(randomBytes(bytes));
}

std::string base64UrlEncode(std::string_view data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    // One leftover byte becomes two characters and two become three, with zero bits filling the
    // last one and no '=' added: "A" (0x41) encodes as "QQ".
    if (i + 1 == data.size()) {
        const auto n = static_cast<unsigned char>(data[i]) << 16;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
    } else if (i + 2 == data.size()) {
        const auto n =
            (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
    }
    return out;
}

std::string base64UrlDecode(std::string_view text, bool& ok) {
    // Stays false on every early return. Callers must look at it rather than at the result, since
    // empty text decodes successfully to an empty string.
    ok = false;
    std::string out;
    unsigned int buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int v = 0;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '-') {
            v = 62;
        } else if (c == '_') {
            v = 63;
        } else {
            return {};
        }
        // Never cleared: used bits move up and fall off the top of the unsigned value, and only
        // the lowest `bits` bits are still pending.
        buffer = (buffer << 6) | static_cast<unsigned int>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero: only the canonical text of a value decodes to it.
    if (bits >= 6 || (buffer & ((1U << bits) - 1)) != 0) {
        return {};
    }
    ok = true;
    return out;
}

namespace {
std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}
} // namespace

// Gives the 32 raw bytes; sha256Hex gives the same digest as 64 characters.
std::string sha256(std::string_view data) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string sha256Hex(std::string_view data) {
    const auto raw = sha256(data);
    return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string sha224Hex(std::string_view data) {
    std::array<unsigned char, SHA224_DIGEST_LENGTH> digest{};
    SHA224(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return hex(digest.data(), digest.size());
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    // The one-shot HMAC() looks the algorithms up on every call, which costs more than hashing
    // a token; each thread keeps its own context and only sets the key again.
    struct Mac {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        ~Mac() {
            EVP_MAC_CTX_free(context);
            EVP_MAC_free(mac);
        }
    };
    // One context per thread needs no lock, and it is freed when the thread ends.
    thread_local Mac mac;
    // A writable array because the parameter constructor takes a char*; the size 0 tells it to
    // measure the string itself.
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0), OSSL_PARAM_construct_end()};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    std::size_t length = 0;
    // A context that could not be created ends up here too, so each later call on that thread
    // throws as well.
    if (mac.context == nullptr ||
        EVP_MAC_init(mac.context, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1 ||
        EVP_MAC_update(mac.context, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(mac.context, digest.data(), &length, digest.size()) != 1) {
        throw std::runtime_error("HMAC failed");
    }
    return {reinterpret_cast<const char*>(digest.data()), length};
}

// Different lengths return at once, so the length is not hidden. For equal lengths, the time does
// not reveal where the first difference lies.
bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Checks only the 8-4-4-4-12 shape with hex digits of either case, not the version or variant
// digits. Two accepted texts may differ in case and still name the same UUID.
bool isUuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
    const auto raw = hmacSha256(key, data);
    return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

} // namespace pictally::backend::crypto
