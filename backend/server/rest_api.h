#pragma once

#include "gateway.h"

#include <libpq-fe.h>
#include <map>
#include <string>
#include <vector>

namespace pictally::backend {

namespace http {
class Server;
} // namespace http

namespace db {
class Connection;
class Pool;
} // namespace db

// What /rest/v1 may touch: the tables, views and functions of the public schema, read from
// the database catalogue at start-up. Request text never names anything that is not in here.
struct Catalogue {
    struct Table {
        std::vector<std::string> columns; // in table order
        std::vector<std::string> primaryKey;
        [[nodiscard]] bool has(const std::string& column) const;
    };
    struct Argument {
        std::string name;
        Oid type = 0;
        bool isArray = false;
    };
    struct Function {
        std::string name;
        std::vector<Argument> arguments;
        int defaults = 0; // how many trailing arguments have defaults
        bool returnsSet = false;
        bool returnsVoid = false;
    };
    std::map<std::string, Table> tables;
    std::multimap<std::string, Function> functions;
};

[[nodiscard]] Catalogue loadCatalogue(db::Connection& connection);

// The REST data service: the query dialect of hosted projects, for the subset the app and its clients use.
// Each request runs in one transaction under the caller's role and claims, so row-level
// security decides; identifiers are checked against the catalogue and quoted, values bound.
class RestApi {
public:
    RestApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, Catalogue catalogue);
    void mount(http::Server& server);

private:
    db::Pool& m_pool;
    const Keys& m_keys;
    SessionCheck& m_sessions;
    Catalogue m_catalogue;
};

} // namespace pictally::backend
