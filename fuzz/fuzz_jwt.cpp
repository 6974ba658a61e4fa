// The access-token reader: any bytes as a bearer token.

#include "jwt.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pictally::backend;
    const std::string token(reinterpret_cast<const char*>(data), size);
    (void)jwt::looksLikeJwt(token);
    const auto verified = jwt::verify(token, "fuzzing-secret", 1700000000);
    // What passes must carry claims the services can read.
    if (verified.failure == jwt::Failure::None && !verified.claims.is_object()) {
        std::abort();
    }
    return 0;
}
