/*
 * Turns four settings into one JSON document and answers a GET route with it, built anew for each
 * request.
 */
#include "web_config.h"

#include "http_server.h"
#include "http_util.h"

namespace pictally::backend {

nlohmann::json serverDocument(const Settings& settings) {
    return nlohmann::json{{"backendUrl", settings.publicUrl},
                          {"publishableKey", settings.publishableKey},
                          {"webAppBaseUrl", settings.webAppUrl},
                          {"name", settings.serverName}};
}

void mountWebConfig(http::Server& server, const Settings& settings) {
    // The handler holds settings by reference, not a copy, so the object must outlive every
    // request the server may still answer.
    server.Get("/web/config.json", [&settings](const http::Request&, http::Response& res) {
        res.set_header("Cache-Control", "public, max-age=300");
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_header("X-Content-Type-Options", "nosniff");
        http::sendJson(res, 200, serverDocument(settings));
    });
}

} // namespace pictally::backend
