#include "rest_query.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace pictally::backend {

bool Catalogue::Table::has(const std::string& column) const {
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

namespace rest {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::stringstream stream(text);
    while (std::getline(stream, item, separator)) {
        out.push_back(item);
    }
    if (!text.empty() && text.back() == separator) {
        out.emplace_back();
    }
    return out;
}

std::string trim(const std::string& text) {
    const auto a = text.find_first_not_of(" \t");
    const auto b = text.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

std::string quoteIdent(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    return out + "\"";
}

std::string arrayLiteral(const std::vector<db::Param>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) {
            out.push_back(',');
        }
        if (!items[i]) {
            out += "NULL";
            continue;
        }
        out.push_back('"');
        for (const char c : *items[i]) {
            if (c == '"' || c == '\\') {
                out.push_back('\\');
            }
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out + "}";
}

const std::set<std::string> reservedParams = {"select",      "order",   "limit", "offset",
                                              "on_conflict", "columns", "apikey"};

std::vector<std::string> parseColumns(const Catalogue::Table& table, const std::string& tableName,
                                      const std::string& list, bool allowStar) {
    std::vector<std::string> out;
    for (auto item : split(list, ',')) {
        item = trim(item);
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
            item = item.substr(1, item.size() - 2);
        }
        if (allowStar && item == "*") {
            out.insert(out.end(), table.columns.begin(), table.columns.end());
            continue;
        }
        if (item.empty() || item.find_first_of("():!.->") != std::string::npos) {
            throw RestError{400, "PGRST100", "\"failed to parse columns parameter (" + list + ")\"",
                            "Only plain column names and * are supported", nullptr};
        }
        if (!table.has(item)) {
            throw RestError{400, "42703", "column " + tableName + "." + item + " does not exist"};
        }
        out.push_back(item);
    }
    if (out.empty()) {
        throw RestError{400, "PGRST100", "\"failed to parse columns parameter (" + list + ")\""};
    }
    return out;
}

std::vector<db::Param> parseInList(const std::string& text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
        throw RestError{400, "PGRST100", "\"failed to parse filter (in." + text + ")\"",
                        "the list must be in parentheses"};
    }
    const auto inner = text.substr(1, text.size() - 2);
    std::vector<db::Param> out;
    std::string current;
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quoted) {
            if (c == '\\' && i + 1 < inner.size()) {
                current.push_back(inner[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
            wasQuoted = true;
        } else if (c == ',') {
            out.emplace_back(wasQuoted ? current : trim(current));
            current.clear();
            wasQuoted = false;
        } else {
            current.push_back(c);
        }
    }
    if (quoted) {
        throw RestError{400, "PGRST100", "\"failed to parse filter (in." + text + ")\"",
                        "unterminated quote"};
    }
    if (!inner.empty()) {
        out.emplace_back(wasQuoted ? current : trim(current));
    }
    return out;
}

std::string filterCondition(Sql& sql, const std::string& qualifier, const std::string& column,
                            const std::string& expr) {
    std::string rest = expr;
    bool negate = false;
    if (rest.rfind("not.", 0) == 0) {
        negate = true;
        rest = rest.substr(4);
    }
    const auto dot = rest.find('.');
    if (dot == std::string::npos) {
        throw RestError{400, "PGRST100", "\"failed to parse filter (" + expr + ")\"",
                        "expected operator.value"};
    }
    const auto op = rest.substr(0, dot);
    const auto value = rest.substr(dot + 1);
    const auto target = qualifier + "." + quoteIdent(column);
    std::string condition;
    static const std::map<std::string, std::string> comparisons = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    if (const auto it = comparisons.find(op); it != comparisons.end()) {
        condition = target + " " + it->second + " " + sql.bind(value);
    } else if (op == "like" || op == "ilike") {
        auto pattern = value;
        std::replace(pattern.begin(), pattern.end(), '*', '%');
        condition = target + "::text " + (op == "like" ? "LIKE " : "ILIKE ") + sql.bind(pattern);
    } else if (op == "is") {
        static const std::map<std::string, std::string> states = {{"null", "IS NULL"},
                                                                  {"not_null", "IS NOT NULL"},
                                                                  {"true", "IS TRUE"},
                                                                  {"false", "IS FALSE"},
                                                                  {"unknown", "IS UNKNOWN"}};
        const auto it = states.find(value);
        if (it == states.end()) {
            throw RestError{400, "PGRST100", "\"failed to parse filter (" + expr + ")\"",
                            "is accepts null, not_null, true, false or unknown"};
        }
        condition = target + " " + it->second;
    } else if (op == "in") {
        condition = target + " = ANY(" + sql.bind(arrayLiteral(parseInList(value))) + ")";
    } else {
        throw RestError{400, "PGRST100", "\"failed to parse filter (" + expr + ")\"",
                        "unknown operator " + op};
    }
    return negate ? "NOT (" + condition + ")" : condition;
}

std::string whereClause(Sql& sql, const Query& q, const std::string& qualifier) {
    std::vector<std::string> conditions;
    for (const auto& [column, expr] : q.filters) {
        conditions.push_back(filterCondition(sql, qualifier, column, expr));
    }
    if (conditions.empty()) {
        return {};
    }
    std::string out = " WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        out += (i ? " AND " : "") + conditions[i];
    }
    return out;
}

std::string orderClause(const Query& q, const std::string& qualifier) {
    if (q.order.empty()) {
        return {};
    }
    std::string out = " ORDER BY ";
    bool first = true;
    for (const auto& term : split(q.order, ',')) {
        const auto parts = split(trim(term), '.');
        const bool plainName = !parts.empty() && !parts[0].empty() &&
                               std::all_of(parts[0].begin(), parts[0].end(),
                                           [](unsigned char ch) { return std::isalnum(ch) || ch == '_'; });
        if (!plainName || parts.size() > 3) {
            throw RestError{400, "PGRST100", "\"failed to parse order (" + q.order + ")\""};
        }
        if (!q.info->has(parts[0])) {
            throw RestError{400, "42703", "column " + q.table + "." + parts[0] + " does not exist"};
        }
        std::string piece = qualifier + "." + quoteIdent(parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i] == "asc") {
                piece += " ASC";
            } else if (parts[i] == "desc") {
                piece += " DESC";
            } else if (parts[i] == "nullsfirst") {
                piece += " NULLS FIRST";
            } else if (parts[i] == "nullslast") {
                piece += " NULLS LAST";
            } else {
                throw RestError{400, "PGRST100", "\"failed to parse order (" + q.order + ")\""};
            }
        }
        out += (first ? "" : ", ") + piece;
        first = false;
    }
    return out;
}

std::optional<long long> nonNegative(const std::multimap<std::string, std::string>& params, const char* name) {
    const auto it = params.find(name);
    if (it == params.end()) {
        return std::nullopt;
    }
    const auto& text = it->second;
    try {
        std::size_t used = 0;
        const auto n = std::stoll(text, &used);
        if (used == text.size() && n >= 0) {
            return n;
        }
    } catch (const std::exception&) {
    }
    throw RestError{400, "PGRST100",
                    std::string("\"failed to parse ") + name + " parameter (" + text + ")\""};
}

void readQuery(Query& q, const std::multimap<std::string, std::string>& params) {
    const auto select = params.find("select");
    q.select = select != params.end() ? parseColumns(*q.info, q.table, select->second, true) : q.info->columns;
    for (const auto& [name, value] : params) {
        if (reservedParams.count(name)) {
            continue;
        }
        if (name == "or" || name == "and" || name == "not.or" || name == "not.and") {
            throw RestError{400, "PGRST100", "\"failed to parse logic tree (" + value + ")\"",
                            "or/and filters are not supported"};
        }
        if (!q.info->has(name)) {
            throw RestError{400, "42703", "column " + q.table + "." + name + " does not exist"};
        }
        q.filters.emplace_back(name, value);
    }
    if (const auto order = params.find("order"); order != params.end()) {
        q.order = order->second;
    }
    q.limit = nonNegative(params, "limit");
    q.offset = nonNegative(params, "offset");
}

} // namespace rest

} // namespace pictally::backend
