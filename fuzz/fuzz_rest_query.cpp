// The REST query dialect: any bytes as the query string of /rest/v1/<table>, read into a
// select list, filters, order, limit and offset, then turned into the WHERE and ORDER BY
// text. Whatever the input, every identifier in that text must be a quoted column of the
// catalogue, every value a bound parameter, and the rest only the statement's own words.

#include "http_parse.h"
#include "rest_query.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

using namespace pictally::backend;

const Catalogue::Table& table() {
    static const Catalogue::Table t{{"id", "group_id", "taken_at", "note", "we\"ird col"}, {"id"}};
    return t;
}

// Aborts unless `text` consists of quoted catalogue columns, $n placeholders for bound
// values, the statement's own keywords and punctuation.
void checkSqlText(const std::string& text, std::size_t boundValues) {
    static const std::set<std::string> words = {
        "WHERE", "AND", "NOT", "IS", "NULL", "TRUE", "FALSE", "UNKNOWN", "LIKE", "ILIKE", "ANY",
        "ORDER", "BY", "ASC", "DESC", "NULLS", "FIRST", "LAST", "text", "pgrst_t"};
    const auto& columns = table().columns;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            std::string name;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    std::abort(); // unterminated identifier
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        name.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                name.push_back(text[i++]);
            }
            if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
                std::abort(); // an identifier that is not in the catalogue
            }
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const auto end = text.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", i);
            const auto word = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
            if (!words.count(word)) {
                std::abort(); // request text outside quotes
            }
            i += word.size();
        } else if (c == '$') {
            const auto end = text.find_first_not_of("0123456789", i + 1);
            const auto digits = text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            if (digits.empty() || digits.size() > 6 || std::stoul(digits) == 0 ||
                std::stoul(digits) > boundValues) {
                std::abort(); // a placeholder without its value
            }
            i += 1 + digits.size();
        } else if (std::string_view(" ()=<>,.:").find(c) != std::string_view::npos) {
            ++i;
        } else {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::multimap<std::string, std::string> params;
    http::parseQuery(raw, params);

    rest::Query q;
    q.table = "photos";
    q.info = &table();
    try {
        rest::readQuery(q, params);
    } catch (const rest::RestError& e) {
        if (e.status < 400 || e.status > 499) {
            std::abort(); // a request that cannot be read is the client's fault
        }
        return 0;
    }
    for (const auto& column : q.select) {
        if (!table().has(column)) {
            std::abort();
        }
    }
    if ((q.limit && *q.limit < 0) || (q.offset && *q.offset < 0)) {
        std::abort();
    }
    try {
        rest::Sql sql;
        const auto where = rest::whereClause(sql, q, "pgrst_t");
        checkSqlText(where + rest::orderClause(q, "pgrst_t"), sql.params.size());
    } catch (const rest::RestError& e) {
        if (e.status < 400 || e.status > 499) {
            std::abort();
        }
    }
    // The in-list reader also sees the bytes as they are.
    try {
        (void)rest::parseInList(raw);
    } catch (const rest::RestError&) {
    }
    return 0;
}
