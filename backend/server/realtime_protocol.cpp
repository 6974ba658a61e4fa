#include "realtime_protocol.h"

#include "bounded_json.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace pictally::backend::realtime {

using nlohmann::json;

namespace {

constexpr std::size_t maxInValues = 100;
constexpr std::size_t maxSubscriptions = 100;

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool validColumn(const std::string& column) {
    return !column.empty() && column.size() <= 63 && std::all_of(column.begin(), column.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A column's value as the filter compares it; none for null.
std::optional<std::string> valueText(const json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

std::string textOf(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Every text frame of a client is read here, whichever protocol it speaks.
json parseFrame(std::string_view data) {
    return parseBoundedJson(data);
}

// A broadcast a 2.0.0 client pushes: kind 3, the lengths of join_ref, ref, topic, event and
// metadata (one byte each), the payload's encoding (0 bytes, 1 JSON), the five texts, then
// the payload. It is read as the `broadcast` message a text frame would carry.
std::optional<Message> decodeBinary(std::string_view data) {
    constexpr unsigned char userBroadcastPush = 3;
    constexpr std::size_t header = 7;
    if (data.size() < header || static_cast<unsigned char>(data[0]) != userBroadcastPush) {
        return std::nullopt;
    }
    std::size_t lengths[5];
    std::size_t offset = header;
    for (std::size_t i = 0; i < 5; ++i) {
        lengths[i] = static_cast<unsigned char>(data[1 + i]);
        offset += lengths[i];
    }
    const auto encoding = static_cast<unsigned char>(data[6]);
    if (offset > data.size() || encoding > 1) {
        return std::nullopt;
    }
    std::string_view texts[5];
    offset = header;
    for (std::size_t i = 0; i < 5; ++i) {
        texts[i] = data.substr(offset, lengths[i]);
        offset += lengths[i];
    }
    Message message;
    message.joinRef = std::string(texts[0]);
    message.ref = std::string(texts[1]);
    message.topic = std::string(texts[2]);
    message.event = "broadcast";
    // Only what the message is about is kept: this server relays no broadcasts, so their
    // content is never read.
    message.payload = json{{"type", "broadcast"}, {"event", std::string(texts[3])}};
    return message;
}

} // namespace

std::optional<Filter> parseFilter(const std::string& text, std::string& error) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        error = "Invalid filter: expected column=operator.value";
        return std::nullopt;
    }
    Filter filter;
    filter.column = trimmed(text.substr(0, equals));
    if (!validColumn(filter.column)) {
        error = "Invalid filter column";
        return std::nullopt;
    }
    const auto rest = text.substr(equals + 1);
    if (rest.rfind("eq.", 0) == 0) {
        filter.values.push_back(rest.substr(3));
        return filter;
    }
    if (rest.rfind("in.(", 0) == 0 && rest.size() >= 5 && rest.back() == ')') {
        const auto list = rest.substr(4, rest.size() - 5);
        std::size_t start = 0;
        while (start <= list.size()) {
            const auto comma = list.find(',', start);
            auto value = trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            filter.values.push_back(std::move(value));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        if (filter.values.size() > maxInValues) {
            error = "Invalid filter: more than 100 values";
            return std::nullopt;
        }
        return filter;
    }
    error = "Unsupported filter: only eq and in";
    return std::nullopt;
}

bool filterMatches(const Filter& filter, const json& row, bool unknownMatches) {
    if (!row.is_object() || !row.contains(filter.column)) {
        return unknownMatches;
    }
    const auto value = valueText(row.at(filter.column));
    return value && std::find(filter.values.begin(), filter.values.end(), *value) != filter.values.end();
}

std::vector<Subscription> parseSubscriptions(const json& config, const std::vector<std::string>& tables,
                                             std::string& error) {
    std::vector<Subscription> result;
    if (!config.is_object() || !config.contains("postgres_changes")) {
        return result;
    }
    const auto& changes = config.at("postgres_changes");
    if (!changes.is_array()) {
        error = "postgres_changes must be a list";
        return {};
    }
    if (changes.size() > maxSubscriptions) {
        error = "Too many postgres_changes in one channel";
        return {};
    }
    for (const auto& entry : changes) {
        if (!entry.is_object()) {
            error = "Invalid postgres_changes entry";
            return {};
        }
        Subscription subscription;
        subscription.echo = entry;
        subscription.event = entry.value("event", std::string());
        if (subscription.event != "*" && subscription.event != "INSERT" && subscription.event != "UPDATE" &&
            subscription.event != "DELETE") {
            error = "Invalid event: expected *, INSERT, UPDATE or DELETE";
            return {};
        }
        const auto schema = entry.value("schema", std::string());
        if (schema != "public") {
            error = "Unknown schema: " + schema.substr(0, 64);
            return {};
        }
        if (entry.contains("table") && entry.at("table").is_string() && entry.at("table") != "*") {
            subscription.table = entry.at("table").get<std::string>();
            if (std::find(tables.begin(), tables.end(), subscription.table) == tables.end()) {
                error = "Table is not enabled for Realtime: " + subscription.table.substr(0, 64);
                return {};
            }
        }
        if (entry.contains("filter") && entry.at("filter").is_string()) {
            subscription.filter = parseFilter(entry.at("filter").get<std::string>(), error);
            if (!subscription.filter) {
                return {};
            }
        }
        result.push_back(std::move(subscription));
    }
    return result;
}

bool wants(const Subscription& subscription, const std::string& table, const std::string& type) {
    return (subscription.table.empty() || subscription.table == table) &&
           (subscription.event == "*" || subscription.event == type);
}

std::optional<Protocol> protocolOf(const std::string& vsn) {
    if (vsn == "1.0.0") {
        return Protocol::V1;
    }
    if (vsn == "2.0.0") {
        return Protocol::V2;
    }
    return std::nullopt;
}

std::optional<Message> decodeMessage(Protocol protocol, std::string_view data, bool binary) {
    Message message;
    if (binary) {
        if (protocol != Protocol::V2) {
            return std::nullopt;
        }
        return decodeBinary(data);
    }
    const auto parsed = parseFrame(data);
    if (protocol == Protocol::V1) {
        if (!parsed.is_object()) {
            return std::nullopt;
        }
        message.topic = textOf(parsed, "topic");
        message.event = textOf(parsed, "event");
        message.ref = textOf(parsed, "ref");
        message.joinRef = textOf(parsed, "join_ref");
        if (const auto it = parsed.find("payload"); it != parsed.end()) {
            message.payload = *it;
        }
        return message;
    }
    if (!parsed.is_array() || parsed.size() != 5) {
        return std::nullopt;
    }
    const auto refText = [](const json& value) {
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    message.joinRef = refText(parsed[0]);
    message.ref = refText(parsed[1]);
    message.topic = refText(parsed[2]);
    message.event = refText(parsed[3]);
    message.payload = parsed[4];
    return message;
}

std::string frame(Protocol protocol, const std::string& topic, const std::string& event, const json& payload,
                  const std::string& ref, const std::string& joinRef) {
    const auto refOrNull = [](const std::string& value) {
        return value.empty() ? json(nullptr) : json(value);
    };
    json message;
    if (protocol == Protocol::V2) {
        message = json::array({refOrNull(joinRef), refOrNull(ref), topic, event, payload});
    } else {
        message = {{"topic", topic}, {"event", event}, {"payload", payload}};
        message["ref"] = refOrNull(ref);
        message["join_ref"] = refOrNull(joinRef);
    }
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string reply(Protocol protocol, const std::string& topic, const std::string& status,
                  const json& response, const std::string& ref, const std::string& joinRef) {
    return frame(protocol, topic, "phx_reply", json{{"status", status}, {"response", response}}, ref,
                 joinRef);
}

json changeData(const std::string& table, const std::string& type, const std::string& commitTimestamp,
                const json& row, const json& oldKeys, const json& columns) {
    const auto record = type == "DELETE" ? json::object() : row;
    const auto old = type == "INSERT" ? json::object() : oldKeys;
    return json{{"schema", "public"},   {"table", table},   {"commit_timestamp", commitTimestamp},
                {"eventType", type},    {"new", record},    {"old", old},
                {"errors", nullptr},    {"type", type},     {"record", record},
                {"old_record", old},    {"columns", columns}};
}

std::string timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const auto t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::ostringstream out;
    out << std::put_time(&tm, "%FT%T") << '.' << std::setw(3) << std::setfill('0') << ms << 'Z';
    return out.str();
}

} // namespace pictally::backend::realtime
