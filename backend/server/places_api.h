#pragma once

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
// "display_name"). Public data: no key is needed.
void mountPlaces(http::Server& server, db::Pool& pool);

} // namespace pictally::backend
