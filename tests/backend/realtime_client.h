#pragma once

// A small Realtime client for the backend tests and the benchmark: one WebSocket, driven by its
// own I/O context, so waiting for a message is reading with a deadline. Messages are objects
// {topic, event, payload, ref, join_ref} whichever protocol is spoken: in 2.0.0 they go out and
// come in as arrays [join_ref, ref, topic, event, payload].

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace backendtest {

class RealtimeClient {
public:
    using json = nlohmann::json;
    using Clock = std::chrono::steady_clock;

    // Connects to ws://host:port<target>; returns the HTTP status of a refused upgrade, 101 when
    // it is open, -1 when the server could not be reached. A `receiveBuffer` fixes the socket's
    // receive buffer (no automatic growth), for a client that must run out of room soon.
    // A `source` address connects from another loopback address (another client to the server).
    int connect(const std::string& host, const std::string& port, const std::string& target,
                int receiveBuffer = 0, const char* source = nullptr) {
        namespace beast = boost::beast;
        try {
            boost::asio::ip::tcp::resolver resolver(m_io);
            const auto endpoints = resolver.resolve(host, port);
            auto& socket = beast::get_lowest_layer(m_ws).socket();
            socket.open(endpoints.begin()->endpoint().protocol());
            if (receiveBuffer > 0) {
                socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
            }
            if (source) {
                socket.bind({boost::asio::ip::make_address(source), 0});
            }
            socket.connect(endpoints.begin()->endpoint());
            beast::websocket::response_type response;
            beast::error_code ec;
            m_ws.handshake(response, host + ":" + port, target, ec);
            if (ec) {
                return response.result_int() != 0 ? static_cast<int>(response.result_int()) : -1;
            }
            m_ws.text(true);
            m_open = true;
            return 101;
        } catch (const std::exception&) {
            return -1;
        }
    }

    [[nodiscard]] bool open() const { return m_open; }
    // Speaks protocol 2.0.0 (connect with vsn=2.0.0 too).
    void setArrays(bool on) { m_arrays = on; }
    // Heartbeats go out while waiting, every second; off to play a silent client.
    void setHeartbeats(bool on) { m_heartbeats = on; }

    void send(const json& message) {
        if (!m_arrays) {
            return sendText(message.dump());
        }
        const auto field = [&](const char* name) {
            return message.contains(name) ? message[name] : json();
        };
        sendText(
            json::array({field("join_ref"), field("ref"), field("topic"), field("event"), field("payload")})
                .dump());
    }

    // Sends text as it is, for frames that are no valid message (or too deep to build as one).
    void sendText(const std::string& text) { write(text, true); }
    void sendBinary(const std::string& bytes) { write(bytes, false); }

    std::string nextRef() { return std::to_string(++m_ref); }

    // Joins a channel; returns the phx_reply.
    json join(const std::string& topic, const json& changes, const std::optional<std::string>& token) {
        json payload = {{"config", {{"broadcast", {{"self", false}}}, {"presence", {{"key", ""}}},
                                    {"postgres_changes", changes}}}};
        if (token) {
            payload["access_token"] = *token;
        }
        const auto ref = nextRef();
        send(json{
            {"topic", topic}, {"event", "phx_join"}, {"payload", payload}, {"ref", ref}, {"join_ref", ref}});
        return waitFor(
                   [&](const json& m) {
                       return m.is_object() && m.value("event", "") == "phx_reply" && m.contains("ref") &&
                              m.at("ref") == ref;
                   },
                   std::chrono::seconds(5))
            .value_or(json());
    }

    // The first message (kept or arriving) that `match` accepts, taken out of the inbox.
    std::optional<json> waitFor(const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
                if (match(*it)) {
                    auto found = std::move(*it);
                    m_inbox.erase(it);
                    return found;
                }
            }
            const auto now = Clock::now();
            if (now >= deadline || !m_open) {
                return std::nullopt;
            }
            pump(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(200)));
        }
    }

    // Every message that arrives within `window`, added to the inbox.
    void drain(std::chrono::milliseconds window) {
        const auto deadline = Clock::now() + window;
        while (m_open && Clock::now() < deadline) {
            pump(deadline - Clock::now());
        }
    }

    std::deque<json>& inbox() { return m_inbox; }
    // How many messages came as JSON objects (the form of 1.0.0).
    [[nodiscard]] int objectsReceived() const { return m_objects; }

    // The postgres_changes messages in the inbox, taken out.
    std::vector<json> takeChanges() {
        std::vector<json> changes;
        for (auto it = m_inbox.begin(); it != m_inbox.end();) {
            if (it->value("event", "") == "postgres_changes") {
                changes.push_back(std::move(*it));
                it = m_inbox.erase(it);
            } else {
                ++it;
            }
        }
        return changes;
    }

private:
    void write(const std::string& data, bool text) {
        boost::beast::error_code ec;
        m_ws.text(text);
        m_ws.write(boost::asio::buffer(data), ec);
        if (ec) {
            m_open = false;
        }
    }

    void pump(Clock::duration slice) {
        if (m_heartbeats && Clock::now() - m_lastHeartbeat > std::chrono::seconds(1)) {
            m_lastHeartbeat = Clock::now();
            send(json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()}, {"ref", nextRef()}});
        }
        if (!m_reading) {
            m_reading = true;
            m_ws.async_read(m_buffer, [this](boost::beast::error_code ec, std::size_t) {
                m_reading = false;
                if (ec) {
                    m_open = false;
                    return;
                }
                auto message = json::parse(boost::beast::buffers_to_string(m_buffer.data()), nullptr, false);
                if (message.is_object()) {
                    ++m_objects;
                } else if (message.is_array() && message.size() == 5) {
                    message = json{{"join_ref", message[0]},
                                   {"ref", message[1]},
                                   {"topic", message[2]},
                                   {"event", message[3]},
                                   {"payload", message[4]}};
                }
                m_inbox.push_back(std::move(message));
                m_buffer.consume(m_buffer.size());
            });
        }
        m_io.restart();
        m_io.run_for(slice);
    }

    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws{m_io};
    boost::beast::flat_buffer m_buffer;
    std::deque<json> m_inbox;
    bool m_open = false;
    bool m_reading = false;
    bool m_heartbeats = true;
    bool m_arrays = false;
    int m_objects = 0;
    Clock::time_point m_lastHeartbeat = Clock::now();
    int m_ref = 0;
};

} // namespace backendtest
