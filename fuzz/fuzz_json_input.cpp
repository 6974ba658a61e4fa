// The reader of every JSON value that comes from outside (request bodies, Realtime frames,
// token parts): any bytes as JSON text. What it accepts is then copied, compared and written
// out, as the services do with it; none of that may run out of stack.

#include "bounded_json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Iterative, so that the check itself never recurses as deep as a bad value could.
int depthOf(const nlohmann::json& root) {
    struct Level {
        const nlohmann::json* value;
        int depth;
    };
    int deepest = 0;
    std::vector<Level> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *value) {
            pending.push_back({&child, depth + 1});
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pictally::backend;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = parseBoundedJson(text);
    if (value.is_discarded()) {
        return 0;
    }
    if (depthOf(value) > maxJsonDepth) {
        std::abort();
    }
    const auto copy = value;
    const auto written = copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Text that passed once passes again as what it was written out as (NaN cannot occur: JSON
    // text has no way to spell it).
    if (copy != value || parseBoundedJson(written) != value) {
        std::abort();
    }
    return 0;
}
