#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The message forms of the Realtime stream and the subscriptions a channel asks for: pure
// functions, no I/O.
namespace pictally::backend::realtime {

// 1.0.0: each text frame one JSON object. 2.0.0: each text frame a JSON array
// [join_ref, ref, topic, event, payload], and broadcasts from the client as binary frames.
enum class Protocol { V1, V2 };

// The protocol a `vsn` names; none for one this server does not speak.
[[nodiscard]] std::optional<Protocol> protocolOf(const std::string& vsn);

// One message from a client, whichever form it came in. Refs that are absent or null are empty.
struct Message {
    std::string topic;
    std::string event;
    nlohmann::json payload = nlohmann::json::object();
    std::string ref;
    std::string joinRef;
};

// The message of one client frame; none for a frame that is not one (it is then ignored).
[[nodiscard]] std::optional<Message> decodeMessage(Protocol protocol, std::string_view data, bool binary);

// `column=eq.value` or `column=in.(a,b,"c")`.
struct Filter {
    std::string column;
    std::vector<std::string> values;
};

// What one entry of a join's `postgres_changes` asks for.
struct Subscription {
    long long id = 0;
    std::string event; // *, INSERT, UPDATE, DELETE
    std::string table; // empty: every published table
    std::optional<Filter> filter;
    nlohmann::json echo; // the entry as the client sent it, answered with the id
};

// A filter as text, or none with `error` set when it is not one this server understands.
[[nodiscard]] std::optional<Filter> parseFilter(const std::string& text, std::string& error);

// Whether the row's value of the filter's column is one of its values (null never matches).
// `unknownMatches` decides for a row that lacks the column (a deleted row carries only keys).
[[nodiscard]] bool filterMatches(const Filter& filter, const nlohmann::json& row, bool unknownMatches);

// The subscriptions of a join's config; an empty vector and `error` set when one is refused.
// `tables` are the tables that may be followed; ids are not assigned here.
[[nodiscard]] std::vector<Subscription> parseSubscriptions(const nlohmann::json& config,
                                                           const std::vector<std::string>& tables,
                                                           std::string& error);

// Whether a subscription wants a change of `table` with event `type`.
[[nodiscard]] bool wants(const Subscription& subscription, const std::string& table, const std::string& type);

// One text frame of the server in the protocol's form (refs null when empty).
[[nodiscard]] std::string frame(Protocol protocol, const std::string& topic, const std::string& event,
                                const nlohmann::json& payload, const std::string& ref,
                                const std::string& joinRef);
[[nodiscard]] std::string reply(Protocol protocol, const std::string& topic, const std::string& status,
                                const nlohmann::json& response, const std::string& ref,
                                const std::string& joinRef);

// The `data` of a postgres_changes message: the documented fields and the same under the names
// the official JavaScript client reads.
[[nodiscard]] nlohmann::json changeData(const std::string& table, const std::string& type,
                                        const std::string& commitTimestamp, const nlohmann::json& row,
                                        const nlohmann::json& oldKeys, const nlohmann::json& columns);

// Now as ISO 8601 UTC with milliseconds and Z.
[[nodiscard]] std::string timestampNow();

} // namespace pictally::backend::realtime
