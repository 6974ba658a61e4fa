#include "rest_api.h"

#include "database.h"
#include "http_server.h"
#include "http_util.h"
#include "rest_query.h"

#include <algorithm>
#include <set>

namespace pictally::backend {

using nlohmann::json;
using rest::arrayLiteral;
using rest::orderClause;
using rest::parseColumns;
using rest::Query;
using rest::quoteIdent;
using rest::readQuery;
using rest::RestError;
using rest::split;
using rest::Sql;
using rest::whereClause;

Catalogue loadCatalogue(db::Connection& connection) {
    Catalogue catalogue;
    const auto columns =
        connection.exec("select c.relname, a.attname from pg_class c"
                        " join pg_namespace n on n.oid = c.relnamespace"
                        " join pg_attribute a on a.attrelid = c.oid"
                        " where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f')"
                        "   and a.attnum > 0 and not a.attisdropped"
                        " order by c.relname, a.attnum");
    for (int i = 0; i < columns.rows(); ++i) {
        catalogue.tables[columns.text(i, 0)].columns.push_back(columns.text(i, 1));
    }
    const auto keys = connection.exec("select c.relname, a.attname from pg_index x"
                                      " join pg_class c on c.oid = x.indrelid"
                                      " join pg_namespace n on n.oid = c.relnamespace"
                                      " join unnest(x.indkey) with ordinality as k(attnum, ord) on true"
                                      " join pg_attribute a on a.attrelid = c.oid and a.attnum = k.attnum"
                                      " where n.nspname = 'public' and x.indisprimary"
                                      " order by c.relname, k.ord");
    for (int i = 0; i < keys.rows(); ++i) {
        catalogue.tables[keys.text(i, 0)].primaryKey.push_back(keys.text(i, 1));
    }
    const auto functions = connection.exec(
        "select p.proname, coalesce(array_to_string(p.proargnames, ','), ''), p.pronargs, p.pronargdefaults,"
        "       coalesce((select string_agg(a.oid::text || ':' || (t.typcategory = 'A')::text, ',' order by "
        "a.ord)"
        "                 from unnest(p.proargtypes) with ordinality as a(oid, ord)"
        "                 join pg_type t on t.oid = a.oid), ''),"
        "       p.proretset, p.prorettype = 'void'::regtype"
        " from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
        " where n.nspname = 'public' and p.prokind = 'f' and p.proargmodes is null"
        "   and p.prorettype <> 'trigger'::regtype");
    for (int i = 0; i < functions.rows(); ++i) {
        Catalogue::Function f;
        f.name = functions.text(i, 0);
        const auto names = split(functions.text(i, 1), ',');
        const int count = std::stoi(functions.text(i, 2));
        f.defaults = std::stoi(functions.text(i, 3));
        const auto types = split(functions.text(i, 4), ',');
        f.returnsSet = functions.text(i, 5) == "t";
        f.returnsVoid = functions.text(i, 6) == "t";
        if (static_cast<int>(names.size()) != count || static_cast<int>(types.size()) != count) {
            continue; // unnamed arguments cannot be called with named arguments
        }
        for (int a = 0; a < count; ++a) {
            const auto colon = types[static_cast<std::size_t>(a)].find(':');
            f.arguments.push_back(
                {names[static_cast<std::size_t>(a)],
                 static_cast<Oid>(std::stoul(types[static_cast<std::size_t>(a)].substr(0, colon))),
                 types[static_cast<std::size_t>(a)].substr(colon + 1) == "true"});
        }
        catalogue.functions.emplace(f.name, std::move(f));
    }
    return catalogue;
}

namespace {

void sendError(http::Response& res, const RestError& e) {
    http::sendJson(res, e.status,
                   json{{"code", e.code}, {"details", e.details}, {"hint", e.hint}, {"message", e.message}});
}

int statusForSqlState(const std::string& state, bool anon) {
    if (state.size() == 5 && state.rfind("PT", 0) == 0) {
        try {
            return std::stoi(state.substr(2));
        } catch (const std::exception&) {
            return 500;
        }
    }
    if (state == "23503" || state == "23505" || state == "23P01") {
        return 409;
    }
    if (state == "42501") {
        return anon ? 401 : 403;
    }
    if (state == "42P01" || state == "42883") {
        return 404;
    }
    if (state == "25006") {
        return 405;
    }
    if (state.rfind("08", 0) == 0 || state.rfind("53", 0) == 0) {
        return 503;
    }
    if (state == "57014") {
        return 504;
    }
    for (const char* clientClass : {"21", "22", "23", "42", "P0", "2F"}) {
        if (state.rfind(clientClass, 0) == 0) {
            return 400;
        }
    }
    return 500;
}

// Text of a bound value as PostgreSQL parses it for the column's type.
db::Param valueText(const json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

struct Preferences {
    std::string returning = "minimal";
    std::string resolution; // merge-duplicates | ignore-duplicates | empty
    bool countExact = false;
};

Preferences preferences(const http::Request& req, const std::string& defaultReturn) {
    Preferences p;
    p.returning = defaultReturn;
    for (const auto& token : http::headerTokens(req, "Prefer")) {
        if (token == "return=representation" || token == "return=minimal" || token == "return=headers-only") {
            p.returning = token.substr(7);
        } else if (token == "resolution=merge-duplicates" || token == "resolution=ignore-duplicates") {
            p.resolution = token.substr(11);
        } else if (token == "count=exact") {
            p.countExact = true;
        }
    }
    return p;
}

bool wantsSingleObject(const http::Request& req) {
    for (const auto& token : http::headerTokens(req, "Accept")) {
        if (token.rfind("application/vnd.pgrst.object+json", 0) == 0) {
            return true;
        }
    }
    return false;
}

void checkProfile(const http::Request& req, const char* header) {
    const auto profile = req.get_header_value(header);
    if (!profile.empty() && profile != "public") {
        throw RestError{406, "PGRST106", "Invalid schema: " + profile, nullptr,
                        "Only the following schemas are exposed: public"};
    }
}

// Answers with the rows a statement produced: array, single object (406 unless exactly one),
// or nothing for return=minimal.
struct Output {
    std::string array = "[]";
    std::optional<std::string> first;
    long long count = 0;
};

constexpr const char* objectType = "application/vnd.pgrst.object+json; charset=utf-8";

RestError singleObjectError(long long count) {
    return RestError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                     "The result contains " + std::to_string(count) + " rows", nullptr};
}

std::string contentRange(long long offset, long long count, std::optional<long long> total) {
    const auto totalText = total ? std::to_string(*total) : std::string("*");
    if (count == 0) {
        return "*/" + totalText;
    }
    return std::to_string(offset) + "-" + std::to_string(offset + count - 1) + "/" + totalText;
}

// The columns that answer a read: the rows as one JSON array, the first row alone and how many
// there were. Only the form the client asked for is aggregated — each aggregate walks every row,
// and reading the first element back out of the array parses the whole array again.
std::string aggregateColumns(bool singleObject) {
    return singleObject ? "NULL::text, min(to_json(pgrst_row)::text), count(*)"
                        : "coalesce(json_agg(pgrst_row), '[]')::text, NULL::text, count(*)";
}

std::string columnList(const std::vector<std::string>& columns, const std::string& qualifier = {}) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        out += (i ? ", " : "") + (qualifier.empty() ? "" : qualifier + ".") + quoteIdent(columns[i]);
    }
    return out;
}

} // namespace

RestApi::RestApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, Catalogue catalogue)
    : m_pool(pool)
    , m_keys(keys)
    , m_sessions(sessions)
    , m_catalogue(std::move(catalogue)) {
}

void RestApi::mount(http::Server& server) {
    // Runs `body` for an authenticated caller inside one transaction under the caller's role.
    auto handle = [this](const http::Request& req, http::Response& res,
                         const std::function<void(db::Connection&, const Caller&)>& body) {
        const auto caller = restCaller(req, res, m_keys, m_sessions);
        if (!caller) {
            return;
        }
        try {
            auto lease = m_pool.acquire();
            db::Transaction tx(*lease);
            lease->defer("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true),"
                        " set_config('request.method', $3, true), set_config('request.path', $4, true),"
                        " set_config('statement_timeout', '15s', true)",
                        {caller->role, caller->claims.dump(), req.method, req.path});
            body(*lease, *caller);
            if (res.status < 400) {
                tx.commit();
            }
        } catch (const RestError& e) {
            sendError(res, e);
        } catch (const db::Error& e) {
            sendError(res, RestError{statusForSqlState(e.sqlstate, caller->role == "anon"), e.sqlstate,
                                     e.what(), e.detail ? json(*e.detail) : json(nullptr),
                                     e.hint ? json(*e.hint) : json(nullptr)});
        }
    };

    auto tableFor = [this](const http::Request& req, Query& q) {
        q.table = req.matches[1];
        const auto it = m_catalogue.tables.find(q.table);
        if (it == m_catalogue.tables.end()) {
            throw RestError{404, "PGRST205",
                            "Could not find the table 'public." + q.table + "' in the schema cache"};
        }
        q.info = &it->second;
        readQuery(q, req.params);
    };

    // Wraps a data-changing statement (with RETURNING) and reads back the selected columns.
    auto readBack = [](const http::Request& req, db::Connection& c, Sql& sql, const std::string& statement,
                       const std::vector<std::string>& select, const std::string& extraSelect = "") {
        sql.text = "WITH pgrst_source AS (" + statement + ") SELECT " + aggregateColumns(wantsSingleObject(req)) +
                   extraSelect + " FROM (SELECT " + columnList(select) + " FROM pgrst_source) pgrst_row";
        return c.exec(sql.text, sql.params);
    };

    auto respondRows = [](const http::Request& req, http::Response& res, const db::Result& r,
                          int status) {
        const auto count = std::stoll(r.text(0, 2));
        if (wantsSingleObject(req)) {
            if (count != 1) {
                throw singleObjectError(count);
            }
            http::sendJson(res, status, r.text(0, 1), objectType);
            return;
        }
        http::sendJson(res, status, r.text(0, 0));
    };

    // Answers an UPDATE or DELETE: nothing (204) for return=minimal, the changed rows for
    // return=representation, and with the single-object Accept exactly one changed row.
    auto respondToChange = [=](const http::Request& req, http::Response& res, db::Connection& c, Sql& sql,
                               const std::string& statement, const std::vector<std::string>& select,
                               const Preferences& prefs) {
        if (prefs.returning != "representation" && !wantsSingleObject(req)) {
            c.exec(statement, sql.params);
            res.status = 204;
            return;
        }
        const auto rows = readBack(req, c, sql, statement + " RETURNING pgrst_t.*", select);
        const auto count = std::stoll(rows.text(0, 2));
        if (prefs.returning == "representation") {
            respondRows(req, res, rows, 200);
        } else if (count != 1) {
            throw singleObjectError(count);
        } else {
            res.status = 204;
        }
    };

    server.Get(R"(/rest/v1/([^/]+))", [=, this](const http::Request& req, http::Response& res) {
        handle(req, res, [&](db::Connection& c, const Caller&) {
            checkProfile(req, "Accept-Profile");
            Query q;
            tableFor(req, q);
            Sql sql;
            const auto from = " FROM public." + quoteIdent(q.table) + " AS pgrst_t";
            const auto where = whereClause(sql, q, "pgrst_t");
            std::string inner =
                "SELECT " + columnList(q.select, "pgrst_t") + from + where + orderClause(q, "pgrst_t");
            if (q.limit) {
                inner += " LIMIT " + sql.bind(std::to_string(*q.limit)) + "::bigint";
            }
            if (q.offset) {
                inner += " OFFSET " + sql.bind(std::to_string(*q.offset)) + "::bigint";
            }
            sql.text = "SELECT " + aggregateColumns(wantsSingleObject(req)) + " FROM (" + inner + ") pgrst_row";
            const auto rows = c.exec(sql.text, sql.params);
            std::optional<long long> total;
            if (preferences(req, "minimal").countExact) {
                Sql countSql;
                const auto countWhere = whereClause(countSql, q, "pgrst_t");
                countSql.text = "SELECT count(*)" + from + countWhere;
                total = std::stoll(c.exec(countSql.text, countSql.params).text(0, 0));
            }
            res.set_header("Content-Range",
                           contentRange(q.offset.value_or(0), std::stoll(rows.text(0, 2)), total));
            respondRows(req, res, rows, 200);
        });
    });

    server.Post(R"(/rest/v1/([^/]+))", [=, this](const http::Request& req, http::Response& res) {
        if (req.matches[1] == "rpc") {
            sendError(
                res, RestError{404, "PGRST202", "Could not find the function public.() in the schema cache"});
            return;
        }
        handle(req, res, [&](db::Connection& c, const Caller&) {
            checkProfile(req, "Content-Profile");
            Query q;
            tableFor(req, q);
            const auto prefs = preferences(req, "minimal");
            auto body = http::parseBody(req.body, json::array());
            if (body.is_object()) {
                body = json::array({body});
            }
            if (!body.is_array() ||
                !std::all_of(body.begin(), body.end(), [](const json& o) { return o.is_object(); })) {
                throw RestError{400, "PGRST102", "Empty or invalid json", nullptr, nullptr};
            }
            std::vector<std::string> columns;
            if (req.has_param("columns")) {
                columns = parseColumns(*q.info, q.table, req.get_param_value("columns"), false);
            } else {
                std::set<std::string> seen;
                for (const auto& row : body) {
                    for (const auto& [key, value] : row.items()) {
                        if (!q.info->has(key)) {
                            throw RestError{400, "PGRST204",
                                            "Could not find the '" + key + "' column of '" + q.table +
                                                "' in the schema cache"};
                        }
                        if (seen.insert(key).second) {
                            columns.push_back(key);
                        }
                    }
                }
            }
            if (columns.empty()) {
                throw RestError{400, "PGRST102", "Empty or invalid json", "No columns to insert", nullptr};
            }
            Sql sql;
            std::string statement = "INSERT INTO public." + quoteIdent(q.table) + " AS pgrst_t (" +
                                    columnList(columns) + ") SELECT " + columnList(columns) +
                                    " FROM json_populate_recordset(NULL::public." + quoteIdent(q.table) +
                                    ", " + sql.bind(body.dump()) + "::json)";
            const bool upsert = !prefs.resolution.empty();
            if (upsert) {
                const auto conflict =
                    req.has_param("on_conflict")
                        ? parseColumns(*q.info, q.table, req.get_param_value("on_conflict"), false)
                        : q.info->primaryKey;
                if (conflict.empty()) {
                    throw RestError{400, "PGRST100", "the table has no primary key; give on_conflict"};
                }
                statement += " ON CONFLICT (" + columnList(conflict) + ")";
                if (prefs.resolution == "ignore-duplicates") {
                    statement += " DO NOTHING";
                } else {
                    std::string set;
                    for (const auto& column : columns) {
                        set += (set.empty() ? "" : ", ") + quoteIdent(column) + " = EXCLUDED." +
                               quoteIdent(column);
                    }
                    statement += " DO UPDATE SET " + set;
                }
            }
            if (prefs.returning != "representation" && !upsert) {
                c.exec(statement, sql.params);
                res.status = 201;
                return;
            }
            statement += " RETURNING pgrst_t.*, (pgrst_t.xmax = 0) AS pgrst_inserted";
            const auto rows = readBack(req, c, sql, statement, q.select,
                                       ", (SELECT count(*) FILTER (WHERE pgrst_inserted) FROM pgrst_source)");
            const auto inserted = std::stoll(rows.text(0, 3));
            const auto affected = std::stoll(rows.text(0, 2));
            // An upsert that only merged into existing rows answers 200, anything inserted 201.
            const int status = (upsert && inserted == 0 && affected > 0) ? 200 : 201;
            if (prefs.returning == "representation") {
                respondRows(req, res, rows, status);
            } else {
                res.status = status;
            }
        });
    });

    server.Patch(R"(/rest/v1/([^/]+))", [=, this](const http::Request& req, http::Response& res) {
        handle(req, res, [&](db::Connection& c, const Caller&) {
            checkProfile(req, "Content-Profile");
            Query q;
            tableFor(req, q);
            const auto prefs = preferences(req, "minimal");
            const auto body = http::parseBody(req.body, json());
            if (!body.is_object()) {
                throw RestError{400, "PGRST102", "Empty or invalid json"};
            }
            if (q.filters.empty()) {
                throw RestError{400, "21000", "UPDATE requires a WHERE clause"};
            }
            std::vector<std::string> columns;
            for (const auto& [key, value] : body.items()) {
                if (!q.info->has(key)) {
                    throw RestError{400, "PGRST204",
                                    "Could not find the '" + key + "' column of '" + q.table +
                                        "' in the schema cache"};
                }
                columns.push_back(key);
            }
            Sql sql;
            std::string set;
            for (const auto& column : columns) {
                set += (set.empty() ? "" : ", ") + quoteIdent(column) + " = pgrst_body." + quoteIdent(column);
            }
            if (columns.empty()) {
                // Nothing to change: answer as if no row matched.
                res.status = prefs.returning == "representation" ? 200 : 204;
                if (res.status == 200) {
                    http::sendJson(res, 200, std::string("[]"));
                }
                return;
            }
            const auto bodyParam = sql.bind(body.dump());
            std::string statement = "UPDATE public." + quoteIdent(q.table) + " AS pgrst_t SET " + set +
                                    " FROM (SELECT * FROM json_populate_record(NULL::public." +
                                    quoteIdent(q.table) + ", " + bodyParam + "::json)) pgrst_body" +
                                    whereClause(sql, q, "pgrst_t");
            respondToChange(req, res, c, sql, statement, q.select, prefs);
        });
    });

    server.Delete(R"(/rest/v1/([^/]+))", [=, this](const http::Request& req, http::Response& res) {
        handle(req, res, [&](db::Connection& c, const Caller&) {
            checkProfile(req, "Content-Profile");
            Query q;
            tableFor(req, q);
            const auto prefs = preferences(req, "minimal");
            if (q.filters.empty()) {
                throw RestError{400, "21000", "DELETE requires a WHERE clause"};
            }
            Sql sql;
            const std::string statement =
                "DELETE FROM public." + quoteIdent(q.table) + " AS pgrst_t" + whereClause(sql, q, "pgrst_t");
            respondToChange(req, res, c, sql, statement, q.select, prefs);
        });
    });

    server.Post(R"(/rest/v1/rpc/([^/]+))", [=, this](const http::Request& req, http::Response& res) {
        handle(req, res, [&](db::Connection& c, const Caller&) {
            checkProfile(req, "Content-Profile");
            const std::string name = req.matches[1];
            const auto args = http::parseBody(req.body, json::object());
            if (!args.is_object()) {
                throw RestError{400, "PGRST102", "Empty or invalid json"};
            }
            std::vector<std::string> keys;
            for (const auto& [key, value] : args.items()) {
                keys.push_back(key);
            }
            std::sort(keys.begin(), keys.end());
            std::vector<const Catalogue::Function*> matches;
            const auto range = m_catalogue.functions.equal_range(name);
            for (auto it = range.first; it != range.second; ++it) {
                const auto& f = it->second;
                bool fits = true;
                for (const auto& key : keys) {
                    fits = fits && std::any_of(f.arguments.begin(), f.arguments.end(),
                                               [&](const Catalogue::Argument& a) { return a.name == key; });
                }
                for (std::size_t i = 0; i + static_cast<std::size_t>(f.defaults) < f.arguments.size(); ++i) {
                    fits = fits && args.contains(f.arguments[i].name);
                }
                if (fits) {
                    matches.push_back(&f);
                }
            }
            std::string keyList;
            for (const auto& key : keys) {
                keyList += (keyList.empty() ? "" : ", ") + key;
            }
            if (matches.empty()) {
                throw RestError{404, "PGRST202",
                                "Could not find the function public." + name + "(" + keyList +
                                    ") in the schema cache",
                                "Searched for the function public." + name +
                                    (keys.empty() ? " without parameters" : " with parameters " + keyList) +
                                    ", but no matches were found in the schema cache.",
                                nullptr};
            }
            if (matches.size() > 1) {
                throw RestError{300, "PGRST203",
                                "Could not choose the best candidate function between overloads of public." +
                                    name};
            }
            const auto& f = *matches.front();
            Sql sql;
            std::vector<Oid> types;
            std::string call = "public." + quoteIdent(f.name) + "(";
            bool first = true;
            for (const auto& a : f.arguments) {
                if (!args.contains(a.name)) {
                    continue;
                }
                const auto& value = args[a.name];
                db::Param text;
                if (a.isArray && value.is_array()) {
                    std::vector<db::Param> items;
                    for (const auto& item : value) {
                        items.push_back(valueText(item));
                    }
                    text = arrayLiteral(items);
                } else {
                    text = valueText(value);
                }
                call += (first ? "" : ", ") + quoteIdent(a.name) + " => " + sql.bind(text);
                types.push_back(a.type);
                first = false;
            }
            call += ")";
            if (f.returnsVoid) {
                c.exec("SELECT " + call, sql.params, types);
                res.status = 204;
                return;
            }
            if (f.returnsSet) {
                const auto rows = c.exec(
                    "SELECT " + aggregateColumns(wantsSingleObject(req)) + " FROM " + call + " pgrst_row",
                    sql.params, types);
                respondRows(req, res, rows, 200);
                return;
            }
            const auto rows =
                c.exec("SELECT coalesce(to_json(" + call + "), 'null'::json)::text", sql.params, types);
            http::sendJson(res, 200, rows.text(0, 0));
        });
    });
}

} // namespace pictally::backend
