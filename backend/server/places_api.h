#pragma once

#include "settings.h"

namespace pictally::backend {

namespace http {
class Server;
} // namespace http

namespace db {
class Pool;
} // namespace db

// Place search over the populated places in geo.places, answering in the shape of the public
// search service the app also speaks: GET /search?q=<name>&format=json (also under
// /places/v1/search) gives a JSON array with at most one place ("lat", "lon" as text,
// "display_name"). Public data: no key is needed, so a query needs two characters or more,
// frequent answers are kept, and each client address has a rate limit.
void mountPlaces(http::Server& server, db::Pool& pool, const Settings& settings);

} // namespace pictally::backend
