#include "places_api.h"

#include "database.h"
#include "http_server.h"
#include "http_util.h"

#include <iostream>
#include <nlohmann/json.hpp>

namespace pictally::backend {

namespace {

// Longer than any place name; a longer query finds nothing anyway.
constexpr std::size_t maxQueryBytes = 200;

} // namespace

void mountPlaces(http::Server& server, db::Pool& pool) {
    const auto search = [&pool](const http::Request& req, http::Response& res) {
        const std::string query = req.get_param_value("q");
        if (query.size() > maxQueryBytes) {
            http::sendJson(res, 200, nlohmann::json::array());
            return;
        }
        try {
            auto lease = pool.acquire();
            const auto found = lease->exec("select lat, lon, display_name from geo.search_place($1)", {query});
            auto places = nlohmann::json::array();
            for (int row = 0; row < found.rows(); ++row) {
                places.push_back({{"lat", found.get(row, 0).value_or("")},
                                  {"lon", found.get(row, 1).value_or("")},
                                  {"display_name", found.get(row, 2).value_or("")}});
            }
            // The same name gives the same place until the data are loaded again.
            res.set_header("Cache-Control", "public, max-age=3600");
            http::sendJson(res, 200, places);
        } catch (const db::Error& e) {
            std::cerr << "places: database error " << e.sqlstate << '\n';
            http::sendJson(res, 500, nlohmann::json{{"error", "place search failed"}});
        }
    };
    server.Get("/search", search);
    server.Get("/places/v1/search", search);
}

} // namespace pictally::backend
