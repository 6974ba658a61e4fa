#pragma once

#include "settings.h"

#include <nlohmann/json.hpp>

namespace pictally::backend {

namespace http {
class Server;
} // namespace http

// What a client needs to talk to this server, and nothing secret: the web app reads it at
// start, and the desktop app reads it to learn where a link of this server leads.
[[nodiscard]] nlohmann::json serverDocument(const Settings& settings);

// GET /web/config.json: the document above, public, readable from any origin, cached briefly
// (a changed key or address reaches clients within minutes).
void mountWebConfig(http::Server& server, const Settings& settings);

} // namespace pictally::backend
