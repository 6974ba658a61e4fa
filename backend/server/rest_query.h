#pragma once

#include "database.h"
#include "rest_api.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Reading the query dialect of /rest/v1 into SQL pieces: select lists, filters, order, limit
// and offset. Pure functions of the request's parameters and the catalogue, kept apart from
// the service so they can be fuzzed on their own. Identifiers come only from the catalogue
// and are quoted; values are always bound.
namespace pictally::backend::rest {

std::vector<std::string> split(const std::string& text, char separator);
std::string trim(const std::string& text);
std::string quoteIdent(const std::string& name);

// A request error as the REST service reports it: code, message, details, hint.
struct RestError {
    int status;
    std::string code;
    std::string message;
    nlohmann::json details = nullptr;
    nlohmann::json hint = nullptr;
};

// A PostgreSQL array literal of the values (NULL for none).
std::string arrayLiteral(const std::vector<db::Param>& items);

// Statement text plus the values bound to its $n placeholders.
struct Sql {
    std::string text;
    db::Params params;
    std::string bind(db::Param value) {
        params.push_back(std::move(value));
        return "$" + std::to_string(params.size());
    }
};

extern const std::set<std::string> reservedParams;

struct Query {
    std::string table;
    const Catalogue::Table* info = nullptr;
    std::vector<std::string> select;                          // column names; every column for "*"
    std::vector<std::pair<std::string, std::string>> filters; // column, "op.value"
    std::string order;
    std::optional<long long> limit;
    std::optional<long long> offset;
};

std::vector<std::string> parseColumns(const Catalogue::Table& table, const std::string& tableName,
                                      const std::string& list, bool allowStar);
// in.(a,"b,c",d) → its values; quotes allow commas and parentheses, backslash escapes.
std::vector<db::Param> parseInList(const std::string& text);
// One filter "column=op.value" as a condition on `qualifier`.column.
std::string filterCondition(Sql& sql, const std::string& qualifier, const std::string& column,
                            const std::string& expr);
std::string whereClause(Sql& sql, const Query& q, const std::string& qualifier);
std::string orderClause(const Query& q, const std::string& qualifier);
// The value of `name` as a count of rows; none when absent.
std::optional<long long> nonNegative(const std::multimap<std::string, std::string>& params, const char* name);

// Fills `q` (whose table and info are set) from the request's query parameters: the select
// list, the filters, order, limit and offset. Throws RestError for what cannot be read.
void readQuery(Query& q, const std::multimap<std::string, std::string>& params);

} // namespace pictally::backend::rest
