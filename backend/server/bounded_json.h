#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace pictally::backend {

// How deep arrays and objects from outside may nest. The parser itself keeps its own stack,
// but copying, comparing and writing a value out recurse once per level, so a body of a few
// hundred kilobytes of brackets would end the process there; nothing we serve needs more than a
// handful of levels.
constexpr int maxJsonDepth = 128;

// Parses JSON that came from outside (request bodies, Realtime frames, tokens). Stops as soon
// as the nesting passes `maxDepth`, before the value is built any deeper, and returns a
// discarded value for that as for malformed text, so callers refuse both the same way.
[[nodiscard]] nlohmann::json parseBoundedJson(std::string_view text, int maxDepth = maxJsonDepth);

} // namespace pictally::backend
