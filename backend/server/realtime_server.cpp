#include "realtime_server.h"

#include "crypto.h"
#include "database.h"
#include "http_upgrade.h"
#include "http_util.h"
#include "jwt.h"
#include "realtime_protocol.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <iostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace pictally::backend::realtime {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The tables the migrations publish (20261217000200_realtime.sql).
const std::vector<std::string> publishedTables = {"groups",   "members",    "requests",
                                                  "responses", "photo_meta", "group_invitations"};

// Everyone who sees a group reads these rows of it (invited people too); the other tables only
// its members. Changes of these also change who sees a group.
bool groupWide(const std::string& table) {
    return table == "groups" || table == "members" || table == "group_invitations";
}

// Tables whose rows every member of the row's group reads, and no one else (requests_select,
// responses_select and photo_meta_select of the migrations).
bool memberOnly(const std::string& table) {
    return table == "requests" || table == "responses" || table == "photo_meta";
}

// A group a subscriber no longer sees still counts as seen for the rest of the transaction that
// hid it (its deletions may come in a later batch), and is forgotten after this long.
constexpr auto lostGrace = std::chrono::seconds(10);

struct Access {
    bool member = false;
    bool lost = false;
    long long lostTx = 0; // the transaction that hid it
    Clock::time_point lostAt{};
};

struct Channel;

// One role and user: the channels reading as it share one read per change.
struct Identity {
    std::string key;
    std::string role;
    std::string userId;
    std::string email;
    json claims;
    std::unordered_map<std::string, Access> groups; // the groups it sees, by id
    std::unordered_set<Channel*> channels;
};

class Session;

struct Channel {
    std::uint64_t session = 0;
    Protocol protocol = Protocol::V1;
    std::string sessionId; // the auth session of its token; empty for a key
    std::weak_ptr<Session> owner;
    std::string topic;
    std::string joinRef;
    std::shared_ptr<Identity> identity;
    long long expires = 0; // the token's exp; 0 for a key without a token
    std::vector<Subscription> subscriptions;
};

// What a connection asks of the dispatcher.
struct Job {
    enum class Kind { Join, Leave, Token, Closed } kind = Kind::Join;
    std::uint64_t session = 0;
    Protocol protocol = Protocol::V1;
    std::weak_ptr<Session> owner;
    std::string topic;
    std::string joinRef;
    std::string ref;
    std::string role;
    json claims;
    long long expires = 0;
    std::vector<Subscription> subscriptions;
    // Counted against the connection's bound on waiting work until the dispatcher takes it.
    bool counted = false;
    // The groups the caller saw, read before the dispatcher installs a new identity, and the
    // access epoch before that read.
    bool prefetched = false;
    std::unordered_map<std::string, std::pair<bool, json>> seen;
    long long epoch = 0;
};

// One change as the trigger names it.
struct Change {
    std::string table;
    std::string op;
    json keys;
    std::string group;
    std::vector<std::string> users;
    std::vector<std::string> emails;
    long long tx = 0;
};

std::string identityKey(const std::string& role, const json& claims) {
    return role + "|" + (claims.is_object() ? claims.value("sub", std::string()) : std::string());
}

// Whom the per-user budgets count: the user of a token, or for a key alone its address.
std::string userKey(const std::string& role, const json& claims, const std::string& address) {
    const auto sub = claims.is_object() ? claims.value("sub", std::string()) : std::string();
    return sub.empty() ? role + "|@" + address : role + "|" + sub;
}

std::string sessionIdOf(const json& claims) {
    return claims.is_object() ? claims.value("session_id", std::string()) : std::string();
}

// Only signed-in users see groups: the group read is not even allowed to anon.
bool seesGroups(const std::string& role) {
    return role == "authenticated";
}

const std::string sessionEnded = "The session of this JWT has ended";

Budget costOf(const std::vector<Subscription>& subscriptions) {
    Budget cost;
    for (const auto& subscription : subscriptions) {
        cost.subscriptions += 1;
        cost.filterValues += subscription.filter ? subscription.filter->values.size() : 0;
        cost.bytes += subscription.echo.dump().size();
    }
    return cost;
}

Budget plus(Budget a, const Budget& b) {
    a.subscriptions += b.subscriptions;
    a.filterValues += b.filterValues;
    a.bytes += b.bytes;
    return a;
}

Budget minus(Budget a, const Budget& b) {
    a.subscriptions -= std::min(a.subscriptions, b.subscriptions);
    a.filterValues -= std::min(a.filterValues, b.filterValues);
    a.bytes -= std::min(a.bytes, b.bytes);
    return a;
}

bool within(const Budget& use, const Budget& limit) {
    return use.subscriptions <= limit.subscriptions && use.filterValues <= limit.filterValues &&
           use.bytes <= limit.bytes;
}

// A token bucket of joins.
struct Bucket {
    double tokens = -1; // full on first use
    Clock::time_point refilled{};

    bool take(const JoinRate& rate, Clock::time_point now) {
        if (tokens < 0) {
            tokens = rate.burst;
        } else {
            tokens = std::min(rate.burst, tokens + rate.perSecond *
                                                       std::chrono::duration<double>(now - refilled).count());
        }
        refilled = now;
        if (tokens < 1) {
            return false;
        }
        tokens -= 1;
        return true;
    }

    [[nodiscard]] bool full(const JoinRate& rate, Clock::time_point now) const {
        return tokens < 0 ||
               tokens + rate.perSecond * std::chrono::duration<double>(now - refilled).count() >= rate.burst;
    }
};

// A group-wide change as the dispatcher saw it, for joins whose groups were read meanwhile.
struct AccessEvent {
    long long epoch = 0;
    std::string group;
    std::vector<std::string> users;
    std::vector<std::string> emails;
};

std::string lowerTrimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

struct Hub::Impl : std::enable_shared_from_this<Hub::Impl> {
    Impl(std::string c, Keys k, Limits l)
        : conninfo(std::move(c))
        , keys(std::move(k))
        , limits(l) {}

    const std::string conninfo;
    const Keys keys;
    const Limits limits;
    std::atomic<long long> nextSubscriptionId{1};
    SessionCheck* sessionCheck = nullptr;
    // Counts the group-wide changes the dispatcher has taken in.
    std::atomic<long long> accessEpoch{0};

    // What each user holds over all connections, and how fast they join.
    struct UserUse {
        Budget held;
        int channels = 0;
        Bucket joins;
    };

    // Shared between the I/O thread, the request threads and the dispatcher.
    std::mutex mutex;
    std::unordered_map<std::string, int> perClient;
    std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;
    std::uint64_t nextSession = 1;
    bool stopping = false;
    std::deque<Job> jobs;
    int wakeFd = -1;
    std::thread dispatcher;
    std::unordered_map<std::string, UserUse> perUser;
    std::unordered_map<std::uint64_t, std::size_t> pendingWork; // by connection
    std::unordered_set<std::string> knownIdentities;            // the dispatcher's, as keys
    // The admission worker: the database reads of joins and token changes (the session check,
    // the groups of a new identity), kept off the dispatcher that delivers everyone's changes.
    std::deque<Job> admissions;
    std::condition_variable admissionWake;
    std::thread admitter;
    std::unique_ptr<db::Connection> admissionReader; // the admission worker's own

    // The dispatcher's own.
    std::unordered_map<std::uint64_t, std::unordered_map<std::string, std::unique_ptr<Channel>>> channels;
    std::unordered_map<std::string, std::shared_ptr<Identity>> identities;
    std::unordered_map<std::string, std::unordered_set<Identity*>> byGroup;
    std::unordered_map<std::string, std::unordered_set<Identity*>> byUser;
    std::unordered_map<std::string, std::unordered_set<Identity*>> byEmail;
    std::unordered_set<Identity*> privileged; // service_role: reads every row
    std::unordered_map<std::string, json> columns;
    std::unique_ptr<db::Connection> reader;
    PGconn* listener = nullptr;
    std::deque<AccessEvent> accessLog;
    bool released = false; // connections closed since the last sweep

    std::function<void(http::Upgraded&&)> admit(const http::Request& req, http::Response& res);
    void release(std::uint64_t session, const std::string& address);
    void submit(Job job);
    // Work a connection asks for: false when it has too much waiting already.
    bool submitCounted(Job job);
    void forward(Job job); // from the admission worker to the dispatcher
    void uncount(Job& job);
    // Takes a join against the user's rate and budget (`replaced`: what a channel of the same
    // topic held, given back); a refusal reason or empty.
    std::string reserve(const std::string& user, const Budget& cost, const Budget& replaced, bool rejoin);
    void giveBack(const std::string& user, const Budget& cost);
    void runAdmissions();
    std::unordered_map<std::string, std::pair<bool, json>>
    readGroups(db::Connection& connection, const std::string& role, const json& claims);
    static void refuseJoin(const Job& job, const std::string& reason);
    void dropReplaced(const Job& join);
    bool accessChanged(const Job& job, const std::string& userId, const std::string& email) const;
    void endSessions(const std::unordered_set<std::string>& ended);
    void wake() const;
    void start();
    void stopAll();

    // Dispatcher.
    void run();
    bool connectListener();
    void handle(Job& job);
    void join(Job& job);
    void removeChannel(std::uint64_t session, const std::string& topic);
    void closeChannel(Channel& channel, const std::string& message);
    void sweep();
    void process(const std::vector<Change>& batch);
    std::vector<std::tuple<int, int, json>> readAs(const json& callers);
    void setGroups(Identity& identity, std::unordered_map<std::string, std::pair<bool, json>>&& seen,
                   const std::unordered_set<std::string>& announced, bool announce, long long tx);
    void unindex(Identity& identity);
    void deliver(Identity& identity, const std::string& table, const std::string& type, const json& row,
                 const json& keys, const std::string& group, const std::string& timestamp);
    static void post(const std::weak_ptr<Session>& owner, std::string message);
    static void postOnChannel(const Channel& channel, std::string message);
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Hub::Impl& hub, http::Upgraded& upgraded, std::uint64_t id, KeyKind key, Protocol protocol)
        : m_ws(upgraded)
        , m_heartbeat(m_ws.get_executor())
        , m_hub(hub)
        , m_address(upgraded.remoteAddress)
        , m_id(id)
        , m_key(key)
        , m_protocol(protocol) {}

    ~Session() {
        forgetAll();
        m_hub.release(m_id, m_address);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start(http::Upgraded&& upgraded) {
        beast::error_code ignored;
        m_ws.next_layer().socket().set_option(tcp::no_delay(true), ignored);
        m_ws.next_layer().socket().set_option(
            net::socket_base::send_buffer_size(m_hub.limits.socketSendBufferBytes), ignored);
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = websocket::stream_base::none(); // heartbeats decide
        m_ws.set_option(timeouts);
        m_ws.read_message_max(m_hub.limits.maxMessageBytes);
        m_ws.auto_fragment(false);
        auto request = std::make_shared<beast::http::request<beast::http::string_body>>(std::move(upgraded.request));
        m_ws.async_accept(*request, [self = shared_from_this(), request](beast::error_code ec) {
            if (ec) {
                return self->drop();
            }
            self->m_ws.text(true);
            self->armHeartbeat();
            self->read();
        });
    }

    std::uint64_t id() const { return m_id; }
    net::any_io_executor executor() { return m_ws.get_executor(); }

    // Queues a message; a connection whose queue is full is dropped.
    void send(std::string message) {
        if (m_closed) {
            return;
        }
        m_queued += message.size();
        const auto limit = m_hub.limits.maxQueuedBytes;
        const bool stalled = m_writing && std::chrono::steady_clock::now() - m_written > m_hub.limits.queueStall;
        if (m_queued > 4 * limit || (m_queued > limit && stalled)) {
            std::cerr << "realtime: dropping a connection that does not read\n";
            return drop();
        }
        m_queue.push_back(std::move(message));
        if (!m_writing) {
            write();
        }
    }

    // A message of a channel: dropped when the channel was left or joined again meanwhile.
    void sendOnChannel(const std::string& topic, const std::string& joinRef, std::string message) {
        const auto it = m_topics.find(topic);
        if (it != m_topics.end() && it->second.joinRef == joinRef) {
            send(std::move(message));
        }
    }

    // A join that was refused after it left this connection: its reply, and it holds nothing
    // (unless the topic was joined again meanwhile).
    void joinFailed(const std::string& topic, const std::string& joinRef, const std::string& ref,
                    const std::string& reason) {
        const auto it = m_topics.find(topic);
        if (it != m_topics.end() && it->second.joinRef == joinRef) {
            forget(topic);
        }
        send(reply(m_protocol, topic, "error", json{{"reason", reason}}, ref, joinRef));
    }

    // The channel ends from the server's side: the reason, then phx_close.
    void endChannel(const std::string& topic, const std::string& message) {
        const auto it = m_topics.find(topic);
        if (it == m_topics.end()) {
            return;
        }
        const auto joinRef = it->second.joinRef;
        forget(topic);
        const auto name = topic.substr(std::string("realtime:").size());
        send(
            frame(m_protocol, topic, "system",
                  json{{"status", "error"}, {"extension", "system"}, {"message", message}, {"channel", name}},
                  "", joinRef));
        send(frame(m_protocol, topic, "phx_close", json::object(), "", joinRef));
    }

    // Ends the connection at once.
    void drop() {
        if (m_closed) {
            return;
        }
        m_closed = true;
        forgetAll();
        // A write under way still reads the message in front.
        while (m_queue.size() > (m_writing ? 1U : 0U)) {
            m_queue.pop_back();
        }
        m_queued = 0;
        m_heartbeat.cancel();
        beast::error_code ignored;
        m_ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_ws.next_layer().socket().close(ignored);
        Job job;
        job.kind = Job::Kind::Closed;
        job.session = m_id;
        m_hub.submit(std::move(job));
    }

private:
    void armHeartbeat() {
        m_heartbeat.expires_after(m_hub.limits.heartbeatTimeout);
        m_heartbeat.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (!ec && self) {
                self->drop(); // no heartbeat in time
            }
        });
    }

    void read() {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                return self->drop();
            }
            const auto data = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.consume(self->m_buffer.size());
            if (self->m_buffer.capacity() > 4096) {
                self->m_buffer.shrink_to_fit();
            }
            if (auto message = decodeMessage(self->m_protocol, data, !self->m_ws.got_text())) {
                self->onMessage(std::move(*message));
            }
            if (!self->m_closed) {
                self->read();
            }
        });
    }

    void write() {
        if (!m_writing) {
            m_written = std::chrono::steady_clock::now();
        }
        m_writing = true;
        m_ws.async_write(net::buffer(m_queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || self->m_closed) {
                self->m_writing = false;
                return self->drop();
            }
            self->m_queued -= self->m_queue.front().size();
            self->m_queue.pop_front();
            self->m_written = std::chrono::steady_clock::now();
            if (self->m_queue.empty()) {
                self->m_writing = false;
            } else {
                self->write();
            }
        });
    }

    static std::string text(const json& message, const char* name) {
        const auto it = message.find(name);
        return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    void onMessage(Message message) {
        const auto& topic = message.topic;
        const auto& event = message.event;
        const auto& ref = message.ref;
        const auto& joinRef = message.joinRef;
        const auto& payload = message.payload;
        if (topic == "phoenix" && event == "heartbeat") {
            armHeartbeat();
            return send(reply(m_protocol, topic, "ok", json::object(), ref, ""));
        }
        const bool joined = m_topics.count(topic) > 0;
        if (event == "phx_join") {
            return onJoin(topic, payload, ref, joinRef.empty() ? ref : joinRef);
        }
        if (!joined) {
            if (event != "access_token") {
                send(reply(m_protocol, topic, "error", json{{"reason", "unmatched topic"}}, ref, joinRef));
            }
            return;
        }
        const auto channelRef = m_topics.at(topic).joinRef;
        if (event == "phx_leave") {
            forget(topic);
            send(reply(m_protocol, topic, "ok", json::object(), ref, channelRef));
            send(frame(m_protocol, topic, "phx_close", json::object(), "", channelRef));
            Job job;
            job.kind = Job::Kind::Leave;
            job.session = m_id;
            job.topic = topic;
            return m_hub.submit(std::move(job));
        }
        if (event == "access_token") {
            Job job;
            job.kind = Job::Kind::Token;
            job.session = m_id;
            job.owner = weak_from_this();
            job.topic = topic;
            job.joinRef = channelRef;
            std::string failure;
            const auto token = payload.is_object() ? text(payload, "access_token") : std::string();
            if (token.empty() || !caller(token, job, failure)) {
                endChannel(topic, failure.empty() ? "Invalid token" : failure);
                job.kind = Job::Kind::Leave;
                return m_hub.submit(std::move(job));
            }
            // The session check reads the database: the admission worker does it.
            if (!m_hub.submitCounted(std::move(job))) {
                drop();
            }
            return;
        }
        send(reply(m_protocol, topic, "error", json{{"reason", "not supported"}}, ref, channelRef));
    }

    // The role and claims a token gives; false with `failure` when it gives none.
    bool caller(const std::string& token, Job& job, std::string& failure) const {
        if (token.empty() || crypto::constantTimeEquals(token, m_hub.keys.publishable) ||
            crypto::constantTimeEquals(token, m_hub.keys.secret)) {
            const auto keyCall = keyCaller(m_key);
            job.role = keyCall.role;
            job.claims = keyCall.claims;
            job.expires = 0;
            return true;
        }
        const auto verified = jwt::verify(token, m_hub.keys.jwtSecret, http::nowSeconds());
        if (verified.failure == jwt::Failure::Expired) {
            failure = "Token has expired";
            return false;
        }
        const auto role = tokenRole(verified, "anon");
        if (role.empty()) {
            failure = "Invalid token";
            return false;
        }
        const auto tokenCall = tokenCaller(m_key, verified, role);
        job.role = tokenCall.role;
        job.claims = tokenCall.claims;
        job.expires = verified.claims.contains("exp") && verified.claims.at("exp").is_number()
                          ? verified.claims.at("exp").get<long long>()
                          : 0;
        return true;
    }

    void onJoin(const std::string& topic, const json& payload, const std::string& ref, const std::string& joinRef) {
        const auto refuse = [&](const std::string& reason) {
            send(reply(m_protocol, topic, "error", json{{"reason", reason}}, ref, joinRef));
        };
        if (topic.rfind("realtime:", 0) != 0 || topic.size() > 200) {
            return refuse("Invalid topic: expected realtime:<name>");
        }
        const auto previous = m_topics.find(topic);
        const bool rejoin = previous != m_topics.end();
        if (!rejoin && static_cast<int>(m_topics.size()) >= m_hub.limits.maxChannelsPerConnection) {
            return refuse("Too many channels on this connection");
        }
        if (!m_joins.take(m_hub.limits.connectionJoins, Clock::now())) {
            return refuse("Too many joins on this connection: try again later");
        }
        Job job;
        job.kind = Job::Kind::Join;
        job.session = m_id;
        job.protocol = m_protocol;
        job.owner = weak_from_this();
        job.topic = topic;
        job.ref = ref;
        job.joinRef = joinRef;
        std::string error;
        const auto config = payload.is_object() && payload.contains("config") ? payload.at("config") : json::object();
        job.subscriptions = parseSubscriptions(config, publishedTables, error);
        if (!error.empty()) {
            return refuse(error);
        }
        const auto cost = costOf(job.subscriptions);
        const Budget replaced = rejoin ? previous->second.cost : Budget{};
        if (!within(plus(minus(m_held, replaced), cost), m_hub.limits.connectionBudget)) {
            return refuse("Too many subscriptions on this connection");
        }
        const auto token = payload.is_object() ? text(payload, "access_token") : std::string();
        if (!caller(token, job, error)) {
            return refuse(error);
        }
        const auto user = userKey(job.role, job.claims, m_address);
        const bool sameUser = rejoin && previous->second.user == user;
        const auto refusal = m_hub.reserve(user, cost, sameUser ? replaced : Budget{}, sameUser);
        if (!refusal.empty()) {
            return refuse(refusal);
        }
        if (rejoin) {
            // Given back here unless the user's reservation took it over.
            if (!sameUser) {
                m_hub.giveBack(previous->second.user, replaced);
            }
            m_held = minus(m_held, replaced);
            m_topics.erase(previous);
        }
        for (auto& subscription : job.subscriptions) {
            subscription.id = m_hub.nextSubscriptionId++;
        }
        m_held = plus(m_held, cost);
        m_topics[topic] = Joined{joinRef, cost, user};
        if (!m_hub.submitCounted(std::move(job))) {
            std::cerr << "realtime: dropping a connection with too much waiting work\n";
            drop();
        }
    }

    // A channel of this connection ends here: what it held is given back.
    void forget(const std::string& topic) {
        const auto it = m_topics.find(topic);
        if (it == m_topics.end()) {
            return;
        }
        m_held = minus(m_held, it->second.cost);
        m_hub.giveBack(it->second.user, it->second.cost);
        m_topics.erase(it);
    }

    void forgetAll() {
        while (!m_topics.empty()) {
            forget(m_topics.begin()->first);
        }
    }

    websocket::stream<http::UpgradedStream> m_ws;
    beast::flat_buffer m_buffer;
    net::steady_timer m_heartbeat;
    std::deque<std::string> m_queue;
    std::size_t m_queued = 0;
    std::chrono::steady_clock::time_point m_written; // the last write that completed
    bool m_writing = false;
    bool m_closed = false;
    struct Joined {
        std::string joinRef;
        Budget cost;
        std::string user; // whose budget it counts against
    };
    std::unordered_map<std::string, Joined> m_topics; // by topic
    Budget m_held;
    Bucket m_joins;
    Hub::Impl& m_hub;
    const std::string m_address;
    const std::uint64_t m_id;
    const KeyKind m_key;
    const Protocol m_protocol;
};

} // namespace

// ---- Connections ---------------------------------------------------------------------------

std::function<void(http::Upgraded&&)> Hub::Impl::admit(const http::Request& req, http::Response& res) {
    const auto key = checkApiKey(req, res, keys);
    if (!key) {
        return {};
    }
    const auto protocol =
        protocolOf(req.has_param("vsn") ? req.get_param_value("vsn") : std::string("1.0.0"));
    if (!protocol) {
        http::sendJson(res, 400, json{{"message", "Unsupported protocol version: vsn=1.0.0 or vsn=2.0.0"}});
        return {};
    }
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex);
        auto& count = perClient[req.remoteAddress];
        if (stopping || count >= limits.maxConnectionsPerClient) {
            if (count == 0) {
                perClient.erase(req.remoteAddress);
            }
            http::sendJson(res, 429, json{{"message", "Too many Realtime connections from this address"}});
            return {};
        }
        ++count;
        id = nextSession++;
    }
    return [this, id, kind = *key, protocol = *protocol](http::Upgraded&& upgraded) {
        auto session = std::make_shared<Session>(*this, upgraded, id, kind, protocol);
        {
            std::lock_guard lock(mutex);
            sessions.emplace(id, session);
        }
        session->start(std::move(upgraded));
    };
}

void Hub::Impl::release(std::uint64_t session, const std::string& address) {
    std::lock_guard lock(mutex);
    sessions.erase(session);
    const auto it = perClient.find(address);
    if (it != perClient.end() && --it->second <= 0) {
        perClient.erase(it);
    }
}

// Everything a connection asks goes through the admission worker in order, so that a leave
// never overtakes the join before it.
void Hub::Impl::submit(Job job) {
    {
        std::lock_guard lock(mutex);
        admissions.push_back(std::move(job));
    }
    admissionWake.notify_one();
}

bool Hub::Impl::submitCounted(Job job) {
    {
        std::lock_guard lock(mutex);
        auto& pending = pendingWork[job.session];
        if (pending >= limits.maxPendingWork) {
            return false;
        }
        ++pending;
        job.counted = true;
        admissions.push_back(std::move(job));
    }
    admissionWake.notify_one();
    return true;
}

void Hub::Impl::forward(Job job) {
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake();
}

void Hub::Impl::uncount(Job& job) {
    if (!job.counted) {
        return;
    }
    job.counted = false;
    std::lock_guard lock(mutex);
    const auto it = pendingWork.find(job.session);
    if (it != pendingWork.end() && --it->second == 0) {
        pendingWork.erase(it);
    }
}

std::string Hub::Impl::reserve(const std::string& user, const Budget& cost, const Budget& replaced,
                               bool rejoin) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (perUser.size() > 4096) {
        std::erase_if(perUser, [&](const auto& entry) {
            return entry.second.channels == 0 && entry.second.joins.full(limits.userJoins, now);
        });
    }
    auto& use = perUser[user];
    if (!use.joins.take(limits.userJoins, now)) {
        return "Too many joins for this user: try again later";
    }
    const auto held = plus(minus(use.held, replaced), cost);
    if (!within(held, limits.userBudget)) {
        return "Too many subscriptions for this user";
    }
    use.held = held;
    if (!rejoin) {
        ++use.channels;
    }
    return {};
}

void Hub::Impl::giveBack(const std::string& user, const Budget& cost) {
    std::lock_guard lock(mutex);
    const auto it = perUser.find(user);
    if (it == perUser.end()) {
        return;
    }
    it->second.held = minus(it->second.held, cost);
    it->second.channels = std::max(0, it->second.channels - 1);
}

// A refused join leaves nothing of the topic: the connection forgot the channel it replaced.
void Hub::Impl::dropReplaced(const Job& join) {
    Job leave;
    leave.kind = Job::Kind::Leave;
    leave.session = join.session;
    leave.topic = join.topic;
    forward(std::move(leave));
}

void Hub::Impl::refuseJoin(const Job& job, const std::string& reason) {
    if (auto session = job.owner.lock()) {
        auto executor = session->executor();
        net::post(executor, [session = std::move(session), topic = job.topic, joinRef = job.joinRef,
                             ref = job.ref, reason] { session->joinFailed(topic, joinRef, ref, reason); });
    }
}

std::unordered_map<std::string, std::pair<bool, json>>
Hub::Impl::readGroups(db::Connection& connection, const std::string& role, const json& claims) {
    std::unordered_map<std::string, std::pair<bool, json>> seen;
    const auto result = connection.exec(
        "select r::text from realtime_local.read_as($1::jsonb) where i = -1",
        {json::array({{{"role", role}, {"claims", claims.dump()}, {"groups", true}}}).dump()});
    for (int row = 0; row < result.rows(); ++row) {
        const auto group = json::parse(result.text(row, 0), nullptr, false);
        if (group.is_object()) {
            seen[group.value("id", std::string())] = {group.value("_member", false), json()};
        }
    }
    return seen;
}

void Hub::Impl::runAdmissions() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex);
            admissionWake.wait(lock, [this] { return stopping || !admissions.empty(); });
            if (stopping) {
                return;
            }
            job = std::move(admissions.front());
            admissions.pop_front();
        }
        if (job.kind != Job::Kind::Join && job.kind != Job::Kind::Token) {
            forward(std::move(job));
            continue;
        }
        try {
            if (sessionCheck && !sessionCheck->alive(job.claims)) {
                uncount(job);
                if (job.kind == Job::Kind::Join) {
                    refuseJoin(job, sessionEnded);
                    dropReplaced(job);
                } else {
                    // The channel ends, as with any token that no longer holds.
                    if (auto session = job.owner.lock()) {
                        auto executor = session->executor();
                        net::post(executor, [session = std::move(session), topic = job.topic] {
                            session->endChannel(topic, sessionEnded);
                        });
                    }
                    job.kind = Job::Kind::Leave;
                    forward(std::move(job));
                }
                continue;
            }
            if (job.kind == Job::Kind::Join && seesGroups(job.role)) {
                bool known = false;
                {
                    std::lock_guard lock(mutex);
                    known = knownIdentities.count(identityKey(job.role, job.claims)) > 0;
                }
                if (!known) {
                    job.epoch = accessEpoch.load();
                    if (!admissionReader) {
                        admissionReader = std::make_unique<db::Connection>(conninfo);
                    }
                    job.seen = readGroups(*admissionReader, job.role, job.claims);
                    job.prefetched = true;
                }
            }
        } catch (const std::exception& e) {
            std::cerr << "realtime: a join could not be checked: " << e.what() << '\n';
            admissionReader.reset();
            uncount(job);
            if (job.kind == Job::Kind::Join) {
                refuseJoin(job, "Realtime is unavailable: try again later");
                dropReplaced(job);
            }
            continue;
        }
        forward(std::move(job));
    }
}

bool Hub::Impl::accessChanged(const Job& job, const std::string& userId, const std::string& email) const {
    if (job.epoch == accessEpoch.load()) {
        return false;
    }
    if (accessLog.empty() || accessLog.front().epoch > job.epoch + 1) {
        return true; // what happened meanwhile is no longer known
    }
    for (const auto& event : accessLog) {
        if (event.epoch <= job.epoch) {
            continue;
        }
        if (job.seen.count(event.group) ||
            std::find(event.users.begin(), event.users.end(), userId) != event.users.end() ||
            (!email.empty() &&
             std::find(event.emails.begin(), event.emails.end(), email) != event.emails.end())) {
            return true;
        }
    }
    return false;
}

void Hub::Impl::endSessions(const std::unordered_set<std::string>& ended) {
    std::vector<std::pair<std::uint64_t, std::string>> closing;
    for (const auto& [session, topics] : channels) {
        for (const auto& [topic, channel] : topics) {
            if (!channel->sessionId.empty() && ended.count(channel->sessionId)) {
                closing.emplace_back(session, topic);
            }
        }
    }
    for (const auto& [session, topic] : closing) {
        closeChannel(*channels.at(session).at(topic), sessionEnded);
        removeChannel(session, topic);
    }
}

void Hub::Impl::wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
}

void Hub::Impl::post(const std::weak_ptr<Session>& owner, std::string message) {
    if (auto session = owner.lock()) {
        auto executor = session->executor();
        net::post(executor, [session = std::move(session), message = std::move(message)]() mutable {
            session->send(std::move(message));
        });
    }
}

void Hub::Impl::postOnChannel(const Channel& channel, std::string message) {
    if (auto session = channel.owner.lock()) {
        auto executor = session->executor();
        net::post(executor, [session = std::move(session), topic = channel.topic, joinRef = channel.joinRef,
                             message = std::move(message)]() mutable {
            session->sendOnChannel(topic, joinRef, std::move(message));
        });
    }
}

void Hub::Impl::stopAll() {
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, weak] : sessions) {
            if (auto session = weak.lock()) {
                open.push_back(std::move(session));
            }
        }
    }
    for (auto& session : open) {
        auto executor = session->executor();
        net::post(executor, [session] { session->drop(); });
    }
}

// ---- The dispatcher ------------------------------------------------------------------------

bool Hub::Impl::connectListener() {
    listener = PQconnectdb(conninfo.c_str());
    if (PQstatus(listener) != CONNECTION_OK) {
        PQfinish(listener);
        listener = nullptr;
        return false;
    }
    PGresult* result = PQexec(listener, "LISTEN pictally_realtime");
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) {
        PQfinish(listener);
        listener = nullptr;
    }
    return ok;
}

void Hub::Impl::run() {
    bool listenedBefore = false;
    auto nextTry = Clock::now();
    auto nextSweep = Clock::now();
    std::vector<Change> pending;
    std::unordered_set<std::string> ended; // auth sessions that ended
    while (true) {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                break;
            }
        }
        if (!listener && Clock::now() >= nextTry) {
            if (connectListener()) {
                if (listenedBefore) {
                    // Changes may have passed unseen: clients reconnect and read again.
                    std::cerr << "realtime: listening again; closing connections so that clients catch up\n";
                    stopAll();
                }
                listenedBefore = true;
            } else {
                nextTry = Clock::now() + std::chrono::seconds(1);
            }
        }
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {listener ? PQsocket(listener) : -1, POLLIN, 0}};
        ::poll(fds, listener ? 2 : 1, 1000);
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(wakeFd, &count, sizeof count);
        }
        if (listener && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (!PQconsumeInput(listener)) {
                std::cerr << "realtime: lost the database's change notifications; reconnecting\n";
                PQfinish(listener);
                listener = nullptr;
            } else {
                while (PGnotify* notice = PQnotifies(listener)) {
                    const auto payload = json::parse(notice->extra, nullptr, false);
                    PQfreemem(notice);
                    if (!payload.is_object()) {
                        continue;
                    }
                    Change change;
                    auto table = payload.value("t", std::string());
                    if (table == "auth.sessions") {
                        ended.insert(payload.value("s", std::string()));
                        continue;
                    }
                    if (table.rfind("public.", 0) != 0) {
                        continue;
                    }
                    change.table = table.substr(7);
                    change.op = payload.value("o", std::string());
                    change.keys = payload.value("k", json::object());
                    change.group = payload.value("g", std::string());
                    for (const auto& user : payload.value("u", json::array())) {
                        if (user.is_string()) {
                            change.users.push_back(user.get<std::string>());
                        }
                    }
                    for (const auto& email : payload.value("e", json::array())) {
                        if (email.is_string()) {
                            change.emails.push_back(email.get<std::string>());
                        }
                    }
                    change.tx = payload.value("x", 0LL);
                    if (groupWide(change.table)) {
                        accessLog.push_back({++accessEpoch, change.group, change.users, change.emails});
                        if (accessLog.size() > 10000) {
                            accessLog.pop_front();
                        }
                    }
                    pending.push_back(std::move(change));
                }
            }
        }
        // One transaction at a time where it changes who sees a group: who saw a row before is
        // decided before any of the transaction's changes alters that. Transactions that change
        // no one's access go together, read in one statement.
        std::size_t start = 0;
        while (start < pending.size()) {
            auto end = start;
            const auto transactionEnd = [&pending](std::size_t from) {
                auto to = from + 1;
                while (to < pending.size() && pending[to].tx == pending[from].tx) {
                    ++to;
                }
                return to;
            };
            const auto changesAccess = [&pending](std::size_t from, std::size_t to) {
                return std::any_of(pending.begin() + static_cast<std::ptrdiff_t>(from),
                                   pending.begin() + static_cast<std::ptrdiff_t>(to),
                                   [](const Change& change) { return groupWide(change.table); });
            };
            do {
                const auto next = transactionEnd(end);
                if (end > start && changesAccess(end, next)) {
                    break;
                }
                const bool access = changesAccess(end, next);
                end = next;
                if (access) {
                    break;
                }
            } while (end < pending.size());
            try {
                process(std::vector<Change>(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                            pending.begin() + static_cast<std::ptrdiff_t>(end)));
            } catch (const std::exception& e) {
                std::cerr << "realtime: a change could not be delivered: " << e.what() << '\n';
            }
            start = end;
        }
        pending.clear();
        if (!ended.empty()) {
            endSessions(ended);
            ended.clear();
        }
        // Connections' requests after the changes that were already committed when they came.
        std::deque<Job> work;
        {
            std::lock_guard lock(mutex);
            work.swap(jobs);
        }
        for (auto& job : work) {
            try {
                handle(job);
            } catch (const std::exception& e) {
                std::cerr << "realtime: " << e.what() << '\n';
            }
        }
        if (Clock::now() >= nextSweep) {
            sweep();
            nextSweep = Clock::now() + std::chrono::seconds(1);
        }
    }
    if (listener) {
        PQfinish(listener);
        listener = nullptr;
    }
}

std::vector<std::tuple<int, int, json>> Hub::Impl::readAs(const json& callers) {
    std::vector<std::tuple<int, int, json>> rows;
    if (callers.empty()) {
        return rows;
    }
    if (!reader) {
        reader = std::make_unique<db::Connection>(conninfo);
    }
    const auto result = reader->exec("select c, i, r::text from realtime_local.read_as($1::jsonb)", {callers.dump()});
    rows.reserve(static_cast<std::size_t>(result.rows()));
    for (int row = 0; row < result.rows(); ++row) {
        rows.emplace_back(std::stoi(result.text(row, 0)), std::stoi(result.text(row, 1)),
                          json::parse(result.text(row, 2), nullptr, false));
    }
    return rows;
}

void Hub::Impl::handle(Job& job) {
    uncount(job);
    switch (job.kind) {
    case Job::Kind::Join:
        try {
            return join(job);
        } catch (const std::exception&) {
            refuseJoin(job, "Realtime is unavailable: try again later");
            removeChannel(job.session, job.topic);
            throw;
        }
    case Job::Kind::Leave:
        return removeChannel(job.session, job.topic);
    case Job::Kind::Closed: {
        const auto it = channels.find(job.session);
        if (it == channels.end()) {
            return;
        }
        std::vector<std::string> topics;
        for (const auto& [topic, channel] : it->second) {
            topics.push_back(topic);
        }
        for (const auto& topic : topics) {
            removeChannel(job.session, topic);
        }
        channels.erase(job.session);
        released = true;
        return;
    }
    case Job::Kind::Token: {
        const auto it = channels.find(job.session);
        if (it == channels.end() || !it->second.count(job.topic)) {
            return;
        }
        auto& channel = *it->second.at(job.topic);
        if (channel.joinRef != job.joinRef) {
            return; // joined again meanwhile: the token was for the channel before
        }
        if (identityKey(job.role, job.claims) != channel.identity->key) {
            closeChannel(channel, "Invalid token");
            return removeChannel(job.session, job.topic);
        }
        channel.identity->claims = job.claims;
        channel.expires = job.expires;
        channel.sessionId = sessionIdOf(job.claims);
        return;
    }
    }
}

void Hub::Impl::join(Job& job) {
    const auto key = identityKey(job.role, job.claims);
    auto found = identities.find(key);
    if (found == identities.end()) {
        auto identity = std::make_shared<Identity>();
        identity->key = key;
        identity->role = job.role;
        identity->claims = job.claims;
        identity->userId = job.claims.value("sub", std::string());
        identity->email = lowerTrimmed(job.claims.value("email", std::string()));
        if (seesGroups(identity->role)) {
            // The groups were read by the admission worker; read again here only when a change
            // of who sees what that may concern this user came in meanwhile.
            if (!job.prefetched || accessChanged(job, identity->userId, identity->email)) {
                if (!reader) {
                    reader = std::make_unique<db::Connection>(conninfo);
                }
                job.seen = readGroups(*reader, identity->role, identity->claims);
            }
            setGroups(*identity, std::move(job.seen), {}, false, 0);
        }
        if (!identity->userId.empty()) {
            byUser[identity->userId].insert(identity.get());
        }
        if (!identity->email.empty()) {
            byEmail[identity->email].insert(identity.get());
        }
        if (identity->role == "service_role") {
            privileged.insert(identity.get());
        }
        found = identities.emplace(key, std::move(identity)).first;
        std::lock_guard lock(mutex);
        knownIdentities.insert(key);
    } else {
        found->second->claims = job.claims;
    }
    const auto identity = found->second;
    auto channel = std::make_unique<Channel>();
    channel->session = job.session;
    channel->protocol = job.protocol;
    channel->owner = job.owner;
    channel->topic = job.topic;
    channel->joinRef = job.joinRef;
    channel->identity = identity;
    channel->expires = job.expires;
    channel->sessionId = sessionIdOf(job.claims);
    channel->subscriptions = std::move(job.subscriptions);
    identity->channels.insert(channel.get());
    // A second join of a topic replaces the first; the identity stays when it is the same.
    removeChannel(job.session, job.topic);

    json response = json::array();
    for (const auto& subscription : channel->subscriptions) {
        auto entry = subscription.echo;
        entry["id"] = subscription.id;
        response.push_back(std::move(entry));
    }
    const auto name = job.topic.substr(std::string("realtime:").size());
    post(job.owner,
         reply(job.protocol, job.topic, "ok", json{{"postgres_changes", response}}, job.ref, job.joinRef));
    if (!channel->subscriptions.empty()) {
        post(job.owner, frame(job.protocol, job.topic, "system",
                              json{{"status", "ok"},
                                   {"message", "Subscribed to PostgreSQL"},
                                   {"extension", "postgres_changes"},
                                   {"channel", name}},
                              "", job.joinRef));
    }
    channels[job.session][job.topic] = std::move(channel);
}

void Hub::Impl::removeChannel(std::uint64_t session, const std::string& topic) {
    const auto it = channels.find(session);
    if (it == channels.end()) {
        return;
    }
    const auto found = it->second.find(topic);
    if (found == it->second.end()) {
        return;
    }
    auto identity = found->second->identity;
    identity->channels.erase(found->second.get());
    it->second.erase(found);
    if (it->second.empty()) {
        channels.erase(it);
    }
    if (identity->channels.empty()) {
        unindex(*identity);
        identities.erase(identity->key);
        std::lock_guard lock(mutex);
        knownIdentities.erase(identity->key);
    }
}

void Hub::Impl::unindex(Identity& identity) {
    const auto drop = [&identity](auto& index, const std::string& key) {
        const auto it = index.find(key);
        if (it != index.end()) {
            it->second.erase(&identity);
            if (it->second.empty()) {
                index.erase(it);
            }
        }
    };
    for (const auto& [group, access] : identity.groups) {
        drop(byGroup, group);
    }
    drop(byUser, identity.userId);
    drop(byEmail, identity.email);
    privileged.erase(&identity);
}

void Hub::Impl::closeChannel(Channel& channel, const std::string& message) {
    if (auto session = channel.owner.lock()) {
        auto executor = session->executor();
        net::post(executor, [session = std::move(session), topic = channel.topic, message] {
            session->endChannel(topic, message);
        });
    }
}

void Hub::Impl::sweep() {
    const auto now = http::nowSeconds();
    std::vector<std::pair<std::uint64_t, std::string>> expired;
    for (const auto& [session, topics] : channels) {
        for (const auto& [topic, channel] : topics) {
            if (channel->expires != 0 && channel->expires <= now) {
                expired.emplace_back(session, topic);
            }
        }
    }
    for (const auto& [session, topic] : expired) {
        closeChannel(*channels.at(session).at(topic), "Token has expired");
        removeChannel(session, topic);
    }
    if (released) {
        released = false;
#if defined(__GLIBC__)
        // Subscriptions are many small blocks spread over the I/O threads' arenas: without
        // this, the memory of closed connections stays with the process.
        malloc_trim(0);
#endif
    }
    const auto cutoff = Clock::now() - lostGrace;
    for (auto& [key, identity] : identities) {
        for (auto it = identity->groups.begin(); it != identity->groups.end();) {
            if (it->second.lost && it->second.lostAt < cutoff) {
                const auto index = byGroup.find(it->first);
                if (index != byGroup.end()) {
                    index->second.erase(identity.get());
                    if (index->second.empty()) {
                        byGroup.erase(index);
                    }
                }
                it = identity->groups.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void Hub::Impl::setGroups(Identity& identity, std::unordered_map<std::string, std::pair<bool, json>>&& seen,
                          const std::unordered_set<std::string>& announced, bool announce, long long tx) {
    const auto timestamp = timestampNow();
    for (auto& [group, access] : identity.groups) {
        if (!access.lost && !seen.count(group)) {
            access.lost = true;
            access.lostTx = tx;
            access.lostAt = Clock::now();
            if (announce && !announced.count(group)) {
                deliver(identity, "groups", "DELETE", json(), json{{"id", group}}, group, timestamp);
            }
        }
    }
    for (auto& [group, entry] : seen) {
        auto& access = identity.groups[group];
        const bool gained = access.lost || !byGroup[group].count(&identity);
        access.member = entry.first;
        access.lost = false;
        byGroup[group].insert(&identity);
        if (announce && gained && !announced.count(group) && entry.second.is_object()) {
            deliver(identity, "groups", "INSERT", entry.second, json{{"id", group}}, group, timestamp);
        }
    }
}

void Hub::Impl::process(const std::vector<Change>& batch) {
    const auto timestamp = timestampNow();
    const auto subscribes = [](const Identity& identity, const std::string& table) {
        for (const auto* channel : identity.channels) {
            for (const auto& subscription : channel->subscriptions) {
                if (subscription.table.empty() || subscription.table == table) {
                    return true;
                }
            }
        }
        return false;
    };

    // Who may be concerned: those who saw the group, those the change names, the service role.
    struct Plan {
        int index = 0;
        std::vector<std::size_t> reads;
        bool groups = false;
    };
    std::unordered_map<Identity*, Plan> plans;
    std::vector<Identity*> order;
    std::vector<std::vector<Identity*>> concerned(batch.size());
    // Rows of the tables that only members read, in a batch that changes no one's access: every
    // member reads the same row, so one of them reads it for all whose access (read as
    // themselves when they joined or when it last changed) makes them members.
    const bool sharedReads = std::none_of(batch.begin(), batch.end(),
                                          [](const Change& change) { return groupWide(change.table); });
    const auto isMember = [](const Identity& identity, const std::string& group) {
        const auto it = identity.groups.find(group);
        return identity.role != "service_role" && it != identity.groups.end() && !it->second.lost &&
               it->second.member;
    };
    std::vector<Identity*> reader(batch.size(), nullptr);
    for (std::size_t c = 0; c < batch.size(); ++c) {
        const auto& change = batch[c];
        std::unordered_set<Identity*> candidates(privileged.begin(), privileged.end());
        if (const auto it = byGroup.find(change.group); it != byGroup.end()) {
            candidates.insert(it->second.begin(), it->second.end());
        }
        for (const auto& user : change.users) {
            if (const auto it = byUser.find(user); it != byUser.end()) {
                candidates.insert(it->second.begin(), it->second.end());
            }
        }
        for (const auto& email : change.emails) {
            if (const auto it = byEmail.find(email); it != byEmail.end()) {
                candidates.insert(it->second.begin(), it->second.end());
            }
        }
        for (auto* identity : candidates) {
            const bool subscribed = subscribes(*identity, change.table);
            const bool access = groupWide(change.table) && seesGroups(identity->role);
            if (!subscribed && !access) {
                continue;
            }
            auto [plan, added] = plans.try_emplace(identity);
            if (added) {
                plan->second.index = static_cast<int>(order.size());
                order.push_back(identity);
            }
            if (subscribed) {
                concerned[c].push_back(identity);
                const bool shared = sharedReads && memberOnly(change.table) && isMember(*identity, change.group);
                if (change.op != "DELETE" && (!shared || !reader[c])) {
                    plan->second.reads.push_back(c);
                    if (shared) {
                        reader[c] = identity;
                    }
                }
            }
            plan->second.groups = plan->second.groups || access;
        }
    }
    if (order.empty()) {
        return;
    }

    // One statement reads every row as every concerned subscriber.
    json callers = json::array();
    for (auto* identity : order) {
        const auto& plan = plans.at(identity);
        std::map<std::string, json> byTable;
        for (const auto c : plan.reads) {
            auto& rowsOfTable = byTable[batch[c].table];
            if (rowsOfTable.is_null()) {
                rowsOfTable = json::array();
            }
            rowsOfTable.push_back(json{{"i", c}, {"k", batch[c].keys}});
        }
        json reads = json::array();
        for (auto& [table, keys] : byTable) {
            reads.push_back(json{{"t", "public." + table}, {"rows", std::move(keys)}});
        }
        callers.push_back(json{{"role", identity->role},
                               {"claims", identity->claims.dump()},
                               {"reads", std::move(reads)},
                               {"groups", plan.groups}});
    }
    std::vector<std::unordered_map<std::size_t, json>> rows(order.size());
    std::vector<std::unordered_map<std::string, std::pair<bool, json>>> seen(order.size());
    for (auto& [c, i, row] : readAs(callers)) {
        if (c < 0 || c >= static_cast<int>(order.size())) {
            continue;
        }
        if (i == -1) {
            if (row.is_object()) {
                const auto member = row.value("_member", false);
                row.erase("_member");
                seen[static_cast<std::size_t>(c)][row.value("id", std::string())] = {member, row};
            }
        } else {
            rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = std::move(row);
        }
    }

    std::vector<std::unordered_set<std::string>> announced(order.size()); // groups rows already sent
    for (std::size_t c = 0; c < batch.size(); ++c) {
        const auto& change = batch[c];
        for (auto* identity : concerned[c]) {
            const auto index = static_cast<std::size_t>(plans.at(identity).index);
            bool before = identity->role == "service_role";
            if (const auto it = identity->groups.find(change.group);
                it != identity->groups.end() && (!it->second.lost || it->second.lostTx == change.tx)) {
                before = before || groupWide(change.table) || it->second.member;
            }
            bool sent = false;
            const auto readIndex =
                reader[c] && identity != reader[c] && isMember(*identity, change.group)
                    ? static_cast<std::size_t>(plans.at(reader[c]).index)
                    : index;
            if (change.op != "DELETE") {
                if (const auto row = rows[readIndex].find(c); row != rows[readIndex].end()) {
                    deliver(*identity, change.table, change.op, row->second, change.keys, change.group, timestamp);
                    sent = true;
                }
            }
            if (!sent && before) {
                deliver(*identity, change.table, "DELETE", json(), change.keys, change.group, timestamp);
                sent = true;
            }
            if (sent && change.table == "groups") {
                announced[index].insert(change.group);
            }
        }
    }
    for (std::size_t index = 0; index < order.size(); ++index) {
        if (plans.at(order[index]).groups) {
            setGroups(*order[index], std::move(seen[index]), announced[index], true, batch.front().tx);
        }
    }
}

void Hub::Impl::deliver(Identity& identity, const std::string& table, const std::string& type, const json& row,
                        const json& keys, const std::string& group, const std::string& timestamp) {
    json data;
    auto matchable = type == "DELETE" ? keys : row;
    if (type == "DELETE" && table != "groups" && !group.empty()) {
        matchable["group_id"] = group;
    }
    for (const auto* channel : identity.channels) {
        json ids = json::array();
        for (const auto& subscription : channel->subscriptions) {
            if (wants(subscription, table, type) &&
                (!subscription.filter || filterMatches(*subscription.filter, matchable, type == "DELETE"))) {
                ids.push_back(subscription.id);
            }
        }
        if (ids.empty()) {
            continue;
        }
        if (data.is_null()) {
            auto& tableColumns = columns[table];
            if (tableColumns.is_null()) {
                try {
                    if (!reader) {
                        reader = std::make_unique<db::Connection>(conninfo);
                    }
                    const auto result = reader->exec(
                        "select coalesce(jsonb_agg(jsonb_build_object('name', a.attname, 'type', t.typname)"
                        " order by a.attnum), '[]')::text from pg_catalog.pg_attribute a"
                        " join pg_catalog.pg_type t on t.oid = a.atttypid"
                        " where a.attrelid = $1::regclass and a.attnum > 0 and not a.attisdropped",
                        {"public." + table});
                    tableColumns = json::parse(result.text(0, 0), nullptr, false);
                } catch (const std::exception&) {
                    tableColumns = json::array();
                }
            }
            data = changeData(table, type, timestamp, row, keys, tableColumns);
        }
        postOnChannel(*channel, frame(channel->protocol, channel->topic, "postgres_changes",
                                      json{{"data", data}, {"ids", ids}}, "", channel->joinRef));
    }
}

void Hub::Impl::start() {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        throw std::runtime_error("realtime: cannot create an eventfd");
    }
    dispatcher = std::thread([this] { run(); });
    admitter = std::thread([this] { runAdmissions(); });
}

// ---- Hub -----------------------------------------------------------------------------------

Hub::Hub(std::string conninfo, Keys keys, Limits limits)
    : m_impl(std::make_shared<Impl>(std::move(conninfo), std::move(keys), limits)) {
}

Hub::~Hub() {
    stop();
    if (m_impl->wakeFd >= 0) {
        ::close(m_impl->wakeFd);
    }
}

void Hub::attachTriggers(db::Connection& connection) {
    connection.exec("select realtime_local.attach_triggers()");
}

void Hub::mount(http::Server& server, SessionCheck& sessions) {
    m_impl->sessionCheck = &sessions;
    m_impl->start();
    server.Upgrade(R"(/realtime/v1/websocket/?)", [impl = m_impl.get()](const http::Request& req, http::Response& res) {
        return impl->admit(req, res);
    });
}

void Hub::stop() {
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopping) {
            return;
        }
        m_impl->stopping = true;
    }
    if (m_impl->wakeFd >= 0) {
        m_impl->wake();
    }
    m_impl->admissionWake.notify_all();
    if (m_impl->admitter.joinable()) {
        m_impl->admitter.join();
    }
    if (m_impl->dispatcher.joinable()) {
        m_impl->dispatcher.join();
    }
    m_impl->stopAll();
}

} // namespace pictally::backend::realtime
