// The Realtime stream under load: 1,000 subscribers (10 members in each of 100 groups, one
// WebSocket each) follow the requests of their groups on a throwaway pictally-backend. Prints
// the time from a change's statement to its delivery at every member (p50, p99), the server's
// resident memory per idle subscriber, and the deliveries per second of a burst of changes.
// bench/run provides the server; the users and groups are written straight into its database.

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/hmac.h>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A variable that is set but empty comes back as the empty string, not as the fallback, and main's
// empty() check on the required settings relies on that. The numeric settings go through
// std::stoi, so they must be unset or start with a number.
std::string env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// Encodes with the URL alphabet and without "=" padding, as the parts of a JWT need it. Bytes are
// shifted into `value`, and 6 bits at a time are taken from its top; old bits that overflow are
// ones already written. "M" (01001101) gives 010011 = 19 = "T" and leaves 2 bits.
std::string base64url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (const unsigned char c : bytes) {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(value >> bits) & 63]);
        }
    }
    // The bits left over are padded with zeros on the right to make a last character: after "M"
    // the remaining 01 becomes 010000 = 16 = "Q", so the result is "TQ".
    if (bits > 0) {
        out.push_back(alphabet[(value << (6 - bits)) & 63]);
    }
    return out;
}

// A token of the user's session, as sign-in would give it (Realtime checks that it still exists).
std::string accessToken(const std::string& user, const std::string& session, const std::string& secret) {
    // The claims need seconds since the epoch, so this is the system clock; the steady clock used
    // for the measurements has no fixed relation to the calendar.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The session id must be one that exists in auth.sessions, so main passes the session read
    // from the same row as the user. The token lasts an hour, which has to cover the whole run,
    // since it is not renewed.
    const json claims = {{"sub", user}, {"session_id", session}, {"role", "authenticated"},
                         {"aud", "authenticated"}, {"iat", now}, {"exp", now + 3600}};
    // The signature covers exactly this text, header and claims already encoded and joined by a
    // dot, so the same string must be sent unchanged in front of it.
    const auto input = base64url(json{{"alg", "HS256"}, {"typ", "JWT"}}.dump()) + "." + base64url(claims.dump());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
    return input + "." + base64url(std::string(reinterpret_cast<char*>(mac), length));
}

// Ends the program on an error, so a caller gets back only a successful result and need not check
// it. The caller owns that result and must PQclear it.
PGresult* exec(PGconn* db, const std::string& sql) {
    PGresult* result = PQexec(db, sql.c_str());
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::cerr << "realtime_bench: " << PQerrorMessage(db);
        std::exit(1);
    }
    return result;
}

// Reads the VmRSS line of Linux's /proc status file, whose number is in KiB. std::stol skips the
// blanks after the six characters of the label and stops before the unit. The result is -1 when
// the file cannot be read or has no such line, as for a process that has ended.
long residentKiB(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Takes the values by copy, because sorting must not reorder the caller's list.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // The index is p times the count, rounded down: for 3000 values p = 0.5 picks index 1500. With
    // p = 1.0 it would be 3000, one past the end, so it is capped at 2999, which makes 1.0 the
    // maximum.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// What the subscribers saw: deliveries per change, and when.
struct Tally {
    // Guards the two vectors below, the latencies and `last`, which the io thread writes in
    // onMessage while main reads them. The two counters are atomic instead, so main can poll them
    // without the lock.
    std::mutex mutex;
    // Indexed by the number of the change, the same one that stands in its title. Main sets the
    // size before the io thread starts and keeps it, so an index within range stays valid.
    std::vector<int> deliveries;
    // Main fills a change's entry before it sends the statement; onMessage subtracts it from the
    // time of arrival.
    std::vector<Clock::time_point> sent;
    std::vector<double> latencies; // ms
    // Time of the latest counted delivery, from which main takes the end of the burst.
    Clock::time_point last;
    std::atomic<int> joined{0};
    std::atomic<int> failed{0};
};

// One member's WebSocket. After construction its methods run on the single io thread, through
// net::post or from a completion handler, so the queue and the buffer need no lock. Each handler
// holds a shared_ptr to the object, which keeps it alive while an operation is pending; it must
// therefore be owned by a shared_ptr before start is called.
class Subscriber : public std::enable_shared_from_this<Subscriber> {
public:
    Subscriber(net::io_context& io, Tally& tally)
        : m_ws(io)
        , m_tally(tally) {}

    void start(const std::string& host, const std::string& port, const std::string& target, std::string join) {
        // Kept until the handshake is done, since nothing can be sent over the WebSocket before
        // that.
        m_join = std::move(join);
        net::ip::tcp::resolver resolver(m_ws.get_executor());
        // Resolving and connecting block the io thread, so the subscribers connect one after
        // another; from the handshake on, their work is asynchronous and overlaps.
        beast::get_lowest_layer(m_ws).connect(resolver.resolve(host, port));
        m_ws.async_handshake(host + ":" + port, target, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                ++self->m_tally.failed;
                return;
            }
            // Sends the messages as text frames, which is how JSON is carried here.
            self->m_ws.text(true);
            self->write(self->m_join);
            self->read();
        });
    }

    // The ref "hb" differs from the join's "1", so onMessage does not count the answer to a
    // heartbeat as another join.
    void heartbeat() { write(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"hb"})"); }

private:
    // A WebSocket stream allows one async_write at a time, so texts queue in m_out. Only the call
    // that finds the queue empty starts writing; with a write under way, the handler in flush goes
    // on to the next text.
    void write(std::string text) {
        m_out.push_back(std::move(text));
        if (m_out.size() == 1) {
            flush();
        }
    }
    void flush() {
        // net::buffer only points at the string and does not copy it, so the text stays in the
        // queue until its write has completed and is erased in the handler.
        m_ws.async_write(net::buffer(m_out.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->m_out.erase(self->m_out.begin());
            if (!ec && !self->m_out.empty()) {
                self->flush();
            }
        });
    }
    // Keeps one read pending at a time, the next being started when a message has been handled. An
    // error ends the chain and counts as a failure, whether it comes before or after the join.
    void read() {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                ++self->m_tally.failed;
                return;
            }
            self->onMessage(beast::buffers_to_string(self->m_buffer.data()));
            // async_read appends to the buffer, so without this the next message would be read
            // with the old one in front of it.
            self->m_buffer.consume(self->m_buffer.size());
            self->read();
        });
    }
    void onMessage(const std::string& text) {
        // Taken before the search and the lock, so neither the parsing nor a wait for main adds to
        // the latency.
        const auto now = Clock::now();
        // The tests look for plain text instead of parsing the JSON, which keeps the client's own
        // work small under load. They depend on the server writing no blanks around the colons.
        if (text.find("\"event\":\"phx_reply\"") != std::string::npos && text.find("\"ref\":\"1\"") != std::string::npos) {
            ++m_tally.joined;
            return;
        }
        // Titles other than those of the bench's changes, such as the "Start" of the setup, do not
        // match and are passed over.
        const auto at = text.find("\"title\":\"bench-");
        if (at == std::string::npos) {
            return;
        }
        // The searched text is 15 characters long, so the number begins right after it, and
        // std::stoi stops at the closing quote: "title":"bench-42" gives 42.
        const auto number = std::stoi(text.substr(at + 15));
        std::lock_guard lock(m_tally.mutex);
        // A number outside the planned changes is ignored, so it cannot write past the vectors.
        if (number >= 0 && number < static_cast<int>(m_tally.deliveries.size())) {
            ++m_tally.deliveries[static_cast<std::size_t>(number)];
            m_tally.latencies.push_back(
                std::chrono::duration<double, std::milli>(now - m_tally.sent[static_cast<std::size_t>(number)]).count());
            m_tally.last = now;
        }
    }

    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    std::vector<std::string> m_out;
    std::string m_join;
    Tally& m_tally;
};

} // namespace

int main() {
    const auto url = env("PICTALLY_BENCH_URL");
    const auto key = env("PICTALLY_BENCH_KEY");
    const auto database = env("PICTALLY_BENCH_DATABASE");
    const auto pid = env("PICTALLY_BENCH_SERVER_PID");
    const auto secretFile = env("PICTALLY_BENCH_JWT_SECRET_FILE");
    const int groups = std::stoi(env("PICTALLY_BENCH_GROUPS", "100"));
    const int members = std::stoi(env("PICTALLY_BENCH_MEMBERS", "10"));
    const int changes = std::stoi(env("PICTALLY_BENCH_CHANGES", "300"));
    const int burst = std::stoi(env("PICTALLY_BENCH_BURST", "1000"));
    // The settings with a default are not tested here. Status 2 marks a wrong call, as against 1
    // for a failed run.
    if (url.empty() || key.empty() || database.empty() || pid.empty() || secretFile.empty()) {
        std::cerr << "realtime_bench: run through bench/run (it provides the server)\n";
        return 2;
    }
    std::string secret;
    std::getline(std::ifstream(secretFile), secret);
    const auto hostStart = url.find("://") + 3;
    const auto colon = url.rfind(':');
    const auto host = url.substr(hostStart, colon - hostStart);
    const auto port = url.substr(colon + 1);

    // Users, groups, slots and one request per group, straight into the database.
    PGconn* db = PQconnectdb(database.c_str());
    if (PQstatus(db) != CONNECTION_OK) {
        std::cerr << "realtime_bench: " << PQerrorMessage(db);
        return 1;
    }
    // One transaction holds the whole setup; if a statement fails, exec ends the program and the
    // database rolls it back.
    PQclear(exec(db, "begin"));
    // `owner` is reset for each group, so the group's first user finds it null and creates the
    // group as its owner. That sets `gid` before the first member is inserted, and `first` keeps
    // that member as the creator of the request. With the defaults this makes 100 x 10 = 1,000
    // users, each with one session.
    PQclear(exec(db, "do $$ declare gid uuid; owner uuid; uid uuid; mid uuid; first uuid; begin"
                     " for g in 1.." + std::to_string(groups) + " loop owner := null;"
                     "  for m in 1.." + std::to_string(members) + " loop"
                     "   insert into auth.users default values returning id into uid;"
                     "   insert into auth.sessions (user_id) values (uid);"
                     "   if owner is null then owner := uid;"
                     "    insert into public.groups (name, owner_user_id) values ('Gruppe ' || g, uid) returning id into gid;"
                     "   end if;"
                     "   insert into public.members (group_id, name, claimed_by_user_id) values (gid, 'Medlem ' || m, uid)"
                     "   returning id into mid; if m = 1 then first := mid; end if;"
                     "  end loop;"
                     "  insert into public.requests (group_id, title, created_by_member_id) values (gid, 'Start', first);"
                     " end loop; end $$"));
    PQclear(exec(db, "commit"));
    std::vector<std::string> users;
    std::vector<std::string> sessions;
    std::vector<std::string> requests;
    {
        // User and session come from the same row, so users[i] and sessions[i] belong together, as
        // accessToken needs.
        PGresult* r = exec(db, "select m.claimed_by_user_id, s.id from public.members m"
                               " join auth.sessions s on s.user_id = m.claimed_by_user_id order by m.group_id, m.name");
        for (int i = 0; i < PQntuples(r); ++i) {
            users.emplace_back(PQgetvalue(r, i, 0));
            sessions.emplace_back(PQgetvalue(r, i, 1));
        }
        PQclear(r);
        r = exec(db, "select id from public.requests order by group_id");
        for (int i = 0; i < PQntuples(r); ++i) {
            requests.emplace_back(PQgetvalue(r, i, 0));
        }
        PQclear(r);
    }

    Tally tally;
    // Both phases share one numbering: with the defaults 0 to 299 are the latency changes and 300
    // to 1299 the burst. A delivery thus finds its own slot even when it arrives late.
    tally.deliveries.assign(static_cast<std::size_t>(changes + burst), 0);
    tally.sent.assign(static_cast<std::size_t>(changes + burst), Clock::now());
    net::io_context io;
    // Without the guard io.run() would return at once, since no work is pending until the first
    // subscriber is posted.
    auto work = net::make_work_guard(io);
    std::thread ioThread([&io] { io.run(); });

    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The baseline is read after the setup's writes and before the first connection, so that the
    // growth up to `after` belongs to the subscribers.
    const auto before = residentKiB(pid);
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    const auto target = "/realtime/v1/websocket?apikey=" + key + "&vsn=1.0.0";
    for (std::size_t u = 0; u < users.size(); ++u) {
        const auto& user = users[u];
        auto subscriber = std::make_shared<Subscriber>(io, tally);
        const json join = {{"topic", "realtime:bench"},
                           {"event", "phx_join"},
                           {"payload",
                            {{"config", {{"postgres_changes", json::array({{{"event", "*"},
                                                                             {"schema", "public"},
                                                                             {"table", "requests"}}})}}},
                             {"access_token", accessToken(user, sessions[u], secret)}}},
                           {"ref", "1"},
                           {"join_ref", "1"}};
        // Starts the subscriber on the io thread, the only one that may touch it. The texts are
        // captured by value because `join` is gone by the time the handler runs.
        net::post(io, [subscriber, host, port, target, text = join.dump()] {
            subscriber->start(host, port, target, text);
        });
        subscribers.push_back(std::move(subscriber));
    }
    const auto joinStart = Clock::now();
    // Ends when everyone has joined, at the first failure or after 120 seconds. The run goes on in
    // each case; a subscriber that did not join shows up later as missing deliveries.
    while (tally.joined < static_cast<int>(users.size()) && tally.failed == 0 &&
           Clock::now() - joinStart < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto joinSeconds = std::chrono::duration<double>(Clock::now() - joinStart).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto after = residentKiB(pid);
    std::printf("subscribers: %d joined in %.1f s (%d failed)\n", tally.joined.load(), joinSeconds,
                tally.failed.load());
    // The growth is divided by all users, not only those that joined: 50,000 KiB more with 1,000
    // users is 50 KiB each.
    std::printf("server memory: %ld KiB before, %ld KiB with the subscribers idle: %.1f KiB per subscriber"
                " (goal <= 64)\n",
                before, after, static_cast<double>(after - before) / static_cast<double>(users.size()));

    net::steady_timer heartbeats(io);
    // Re-arms itself: each call sets the timer, and the handler sends the heartbeats and calls it
    // again. It refers to main's locals, so these must outlive the io thread, which main joins
    // before it returns. A cancelled wait ends the chain.
    std::function<void()> beat = [&] {
        heartbeats.expires_after(std::chrono::seconds(20));
        heartbeats.async_wait([&](beast::error_code ec) {
            if (!ec) {
                for (auto& subscriber : subscribers) {
                    subscriber->heartbeat();
                }
                beat();
            }
        });
    };
    // Posted so that the timer, like the subscribers, is used on the io thread only.
    net::post(io, beat);

    // Latency: one change at a time, each to the 10 members of one group.
    for (int i = 0; i < changes; ++i) {
        // Takes the groups in turn, so with 100 groups change 250 goes to requests[50].
        const auto& request = requests[static_cast<std::size_t>(i % groups)];
        {
            // The time must be stored before the update is sent, since a member can receive the
            // change before exec returns here.
            std::lock_guard lock(tally.mutex);
            tally.sent[static_cast<std::size_t>(i)] = Clock::now();
        }
        PQclear(exec(db, "update public.requests set title = 'bench-" + std::to_string(i) + "' where id = '" + request + "'"));
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // Polling does not blur the figures, because onMessage takes the time of arrival itself;
        // it only decides when the next change may start. A change not fully delivered within 2
        // seconds is given up here and counted as missing below.
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(tally.mutex);
                if (tally.deliveries[static_cast<std::size_t>(i)] >= members) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> latencies;
    int missing = 0;
    {
        std::lock_guard lock(tally.mutex);
        latencies = tally.latencies;
        for (int i = 0; i < changes; ++i) {
            // Counted per change and never below zero, so an extra delivery of one change cannot
            // hide a missing one of another.
            missing += std::max(0, members - tally.deliveries[static_cast<std::size_t>(i)]);
        }
        // Emptied so that the percentiles of the burst are not mixed with those of the single
        // changes.
        tally.latencies.clear();
    }
    std::printf("statement to delivery, %d changes x %d members: p50 %.1f ms, p99 %.1f ms, max %.1f ms"
                " (goal p99 <= 100), %d missing\n",
                changes, members, percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
                missing);

    // Throughput: a burst of changes, one transaction each, as fast as one connection sends them.
    const auto burstStart = Clock::now();
    for (int i = changes; i < changes + burst; ++i) {
        {
            std::lock_guard lock(tally.mutex);
            tally.sent[static_cast<std::size_t>(i)] = Clock::now();
        }
        // No transaction is open here, so each update commits by itself before exec returns.
        PQclear(exec(db, "update public.requests set title = 'bench-" + std::to_string(i) + "' where id = '" +
                             requests[static_cast<std::size_t>(i % groups)] + "'"));
    }
    const auto committed = Clock::now();
    const auto expected = static_cast<long>(burst) * members;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    long delivered = 0;
    // Adds up the burst's slots afresh on each pass. After 60 seconds the last sum stands, and the
    // figures below are those of a partial delivery.
    while (Clock::now() < deadline) {
        {
            std::lock_guard lock(tally.mutex);
            delivered = 0;
            for (int i = changes; i < changes + burst; ++i) {
                delivered += tally.deliveries[static_cast<std::size_t>(i)];
            }
        }
        if (delivered >= expected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Clock::time_point last;
    {
        std::lock_guard lock(tally.mutex);
        last = tally.last;
        latencies = tally.latencies;
    }
    // Runs to the arrival of the last delivery, not to the moment main noticed it, so the 5 ms
    // polling does not lower the rate: 10,000 deliveries in 2 s are 5,000/s.
    const auto seconds = std::chrono::duration<double>(last - burstStart).count();
    std::printf("burst: %d changes committed in %.2f s, %ld of %ld deliveries in %.2f s: %.0f deliveries/s"
                " (p99 statement to delivery %.1f ms)\n",
                burst, std::chrono::duration<double>(committed - burstStart).count(), delivered, expected, seconds,
                static_cast<double>(delivered) / seconds, percentile(latencies, 0.99));
    std::printf("server memory after the burst: %ld KiB\n", residentKiB(pid));

    work.reset();
    // The reads of the open sockets are still pending, so releasing the guard would not end
    // io.run(); stop does. The join must come before main's locals go away, since the handlers use
    // the tally and the subscribers.
    io.stop();
    ioThread.join();
    PQfinish(db);
    // The status depends on the deliveries alone: 0 when none was missing in either phase. The
    // goals for memory and latency are printed but do not change it.
    return missing == 0 && delivered == expected ? 0 : 1;
}
