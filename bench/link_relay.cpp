#include "link_relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from a socket at a time, and written to one connection before the next one's
// turn (so the connections of a direction share its rate fairly).
constexpr std::size_t readBytes = 64 * 1024;
constexpr std::size_t sliceBytes = 16 * 1024;
// Connections accepted in one turn of the loop.
constexpr int acceptsPerTurn = 64;
// The longest the loop sleeps without looking at its settings again, and the longest the
// relay lives whatever its owner does.
constexpr auto longestSleep = std::chrono::milliseconds(50);
constexpr auto lifetime = std::chrono::hours(1);
// A sender's congestion window: ten segments at first (RFC 6928), growing by what the other
// end acknowledges (doubling each round trip) up to two round trips of the rate, and back to
// the start after an idle spell longer than the shortest retransmission time-out and a
// round trip (as Linux does unless told otherwise).
constexpr std::size_t initialWindow = 10 * 1448;
constexpr auto idleRestart = std::chrono::milliseconds(200);

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

void setNonBlocking(int fd) {
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        fail("fcntl");
    }
}

void setNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closes with a reset, as a connection lost on the way ends for both of its ends.
void resetAndClose(int fd) {
    if (fd < 0) {
        return;
    }
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

double bytesPerSecond(double mbit) {
    return mbit * 1e6 / 8;
}

struct Chunk {
    Clock::time_point ready;
    std::vector<char> bytes;
    std::size_t sent = 0;
};

struct Ack {
    Clock::time_point due;
    std::size_t bytes;
};

// One way of a connection: the chunks read from its source and not yet written on, and
// those written on whose acknowledgement is still on its way back.
struct Direction {
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    std::deque<Ack> acks;
    std::size_t unacknowledged = 0;
    std::size_t window = initialWindow;
    Clock::time_point lastActive = Clock::now();
    bool sourceClosed = false; // read its end
    bool shutDown = false;     // passed the end on
    bool blocked = false;      // the destination took no more in this turn
};

struct Connection {
    int client = -1;
    int server = -1;
    // Nothing moves on before the handshake's round trip.
    Clock::time_point opensAt;
    Direction up;
    Direction down;
    bool dead = false;
};

// The rate of one direction, shared by all its connections.
struct Bucket {
    double rate = 0; // bytes per second
    double tokens = 0;
    Clock::time_point last = Clock::now();

    [[nodiscard]] double burst() const { return std::max(2.0 * sliceBytes, rate * 0.010); }
    void refill(Clock::time_point now) {
        tokens = std::min(burst(), tokens + rate * std::chrono::duration<double>(now - last).count());
        last = now;
    }
};

} // namespace

struct LinkRelay::State {
    int listener = -1;
    int wake[2] = {-1, -1};
    std::uint16_t target = 0;
    Clock::duration delay{};

    std::mutex mutex; // guards what the owner hands over, up to `handedOver`
    double downMbit = 0;
    double upMbit = 0;
    bool ratesChanged = true;
    std::int64_t cutBytes = -1;
    std::chrono::milliseconds cutDown{};
    bool cutChanged = false;

    std::vector<std::unique_ptr<Connection>> connections;
    Bucket upRate;
    Bucket downRate;
    std::int64_t upLeft = -1; // bytes before the cut; -1 for none
    std::chrono::milliseconds outage{};
    Clock::time_point downUntil{};
    std::size_t turn = 0; // which connection writes first, turn by turn

    [[nodiscard]] std::size_t windowLimit(const Bucket& bucket) const {
        // Two round trips of the rate: enough for one connection to fill the link.
        const double roundTrip = 2 * std::chrono::duration<double>(delay).count();
        return std::max<std::size_t>(64 * 1024, std::size_t(2 * bucket.rate * roundTrip));
    }
    // Bytes the direction's sender may put on the link now.
    [[nodiscard]] std::size_t room(const Direction& d) const {
        const std::size_t used = d.queued + d.unacknowledged;
        return used < d.window ? d.window - used : 0;
    }
    // Takes in the acknowledgements that are back, and starts a window again after an idle
    // spell.
    void settle(Direction& d, const Bucket& bucket, Clock::time_point now) const {
        const std::size_t limit = windowLimit(bucket);
        while (!d.acks.empty() && d.acks.front().due <= now) {
            d.unacknowledged -= d.acks.front().bytes;
            d.window = std::min(limit, d.window + d.acks.front().bytes);
            d.acks.pop_front();
        }
        d.window = std::min(d.window, limit);
        if (d.queued + d.unacknowledged == 0 && now - d.lastActive > idleRestart + 2 * delay) {
            d.window = initialWindow;
        }
    }
};

LinkRelay::LinkRelay(std::uint16_t targetPort, Settings settings)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.target = targetPort;
    s.delay = settings.delay;
    s.downMbit = settings.downMbit;
    s.upMbit = settings.upMbit;
    if (::pipe(s.wake) != 0) {
        fail("pipe");
    }
    setNonBlocking(s.wake[0]);
    setNonBlocking(s.wake[1]);
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (s.listener < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listener, 512) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("listen");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

LinkRelay::~LinkRelay() {
    m_stop = true;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(m_state->wake[1], &byte, 1);
    m_thread.join();
    for (const auto& connection : m_state->connections) {
        resetAndClose(connection->client);
        resetAndClose(connection->server);
    }
    ::close(m_state->listener);
    ::close(m_state->wake[0]);
    ::close(m_state->wake[1]);
}

void LinkRelay::setRates(double downMbit, double upMbit) {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->downMbit = downMbit;
        m_state->upMbit = upMbit;
        m_state->ratesChanged = true;
    }
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(m_state->wake[1], &byte, 1);
}

void LinkRelay::cutUpAfter(std::int64_t bytes, std::chrono::milliseconds down) {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->cutBytes = bytes;
        m_state->cutDown = down;
        m_state->cutChanged = true;
    }
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(m_state->wake[1], &byte, 1);
}

void LinkRelay::run() {
    State& s = *m_state;
    const Clock::time_point started = Clock::now();
    std::vector<pollfd> fds;
    // What each entry of `fds` past the first two stands for.
    struct Watch {
        Connection* connection;
        bool isClient;
    };
    std::vector<Watch> watched;

    const auto readInto = [&](Connection& c, bool fromClient, Clock::time_point now) {
        Direction& d = fromClient ? c.up : c.down;
        const int from = fromClient ? c.client : c.server;
        if (s.room(d) == 0) {
            return; // (a read of nothing would look like the end)
        }
        Chunk chunk;
        chunk.bytes.resize(std::min(readBytes, s.room(d)));
        const ssize_t n = ::recv(from, chunk.bytes.data(), chunk.bytes.size(), 0);
        if (n == 0) {
            d.sourceClosed = true;
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c.dead = true;
            }
            return;
        }
        chunk.bytes.resize(std::size_t(n));
        chunk.ready = std::max(now, c.opensAt) + s.delay;
        (fromClient ? m_bytesUp : m_bytesDown) += n;
        if (fromClient && s.upLeft >= 0) {
            if (n > s.upLeft) {
                s.upLeft = -1;
                c.dead = true;
                ++m_cuts;
                s.downUntil = now + s.outage;
                return;
            }
            s.upLeft -= n;
        }
        d.queued += chunk.bytes.size();
        d.lastActive = now;
        d.queue.push_back(std::move(chunk));
    };

    // Writes what is due in one direction, a slice per connection in turn, within the rate.
    const auto pump = [&](bool up, Clock::time_point now) {
        Bucket& bucket = up ? s.upRate : s.downRate;
        const std::size_t count = s.connections.size();
        // Each pass writes at least one slice or ends the pump, and the rate's tokens bound
        // the slices.
        for (int pass = 0; pass < 1024; ++pass) {
            bool wrote = false;
            for (std::size_t k = 0; k < count; ++k) {
                Connection& c = *s.connections[(s.turn + k) % count];
                Direction& d = up ? c.up : c.down;
                if (c.dead || d.blocked || d.queue.empty() || d.queue.front().ready > now) {
                    continue;
                }
                Chunk& head = d.queue.front();
                const std::size_t allowed = std::min(
                    {sliceBytes, head.bytes.size() - head.sent, std::size_t(std::max(0.0, bucket.tokens))});
                if (allowed == 0) {
                    return;
                }
                const ssize_t n =
                    ::send(up ? c.server : c.client, head.bytes.data() + head.sent, allowed, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        d.blocked = true;
                    } else if (errno != EINTR) {
                        c.dead = true;
                    }
                    continue;
                }
                head.sent += std::size_t(n);
                d.queued -= std::size_t(n);
                d.unacknowledged += std::size_t(n);
                d.acks.push_back({now + s.delay, std::size_t(n)});
                d.lastActive = now;
                bucket.tokens -= double(n);
                wrote = true;
                if (head.sent == head.bytes.size()) {
                    d.queue.pop_front();
                }
            }
            if (!wrote) {
                return;
            }
        }
    };

    while (!m_stop && Clock::now() - started < lifetime) {
        {
            const std::lock_guard lock(s.mutex);
            if (s.ratesChanged) {
                s.upRate.rate = bytesPerSecond(s.upMbit);
                s.downRate.rate = bytesPerSecond(s.downMbit);
                s.ratesChanged = false;
            }
            if (s.cutChanged) {
                s.upLeft = s.cutBytes;
                s.outage = s.cutDown;
                s.cutChanged = false;
            }
        }
        Clock::time_point now = Clock::now();
        const bool linkUp = now >= s.downUntil;
        s.upRate.refill(now);
        s.downRate.refill(now);
        for (auto& connection : s.connections) {
            s.settle(connection->up, s.upRate, now);
            s.settle(connection->down, s.downRate, now);
        }
        if (linkUp && !s.connections.empty()) {
            s.turn = (s.turn + 1) % s.connections.size();
            pump(true, now);
            pump(false, now);
        }

        // Ends passed on, and the connections that are over let go.
        for (auto& connection : s.connections) {
            Connection& c = *connection;
            for (const bool up : {true, false}) {
                Direction& d = up ? c.up : c.down;
                if (!c.dead && d.sourceClosed && d.queue.empty() && !d.shutDown) {
                    ::shutdown(up ? c.server : c.client, SHUT_WR);
                    d.shutDown = true;
                }
            }
            if (c.dead) {
                resetAndClose(c.client);
                resetAndClose(c.server);
                c.client = c.server = -1;
            } else if (c.up.shutDown && c.down.shutDown) {
                ::close(c.client);
                ::close(c.server);
                c.client = c.server = -1;
                c.dead = true;
            }
        }
        std::erase_if(s.connections, [](const auto& c) { return c->dead; });

        // What to wait for, and how long at most.
        fds.clear();
        watched.clear();
        fds.push_back({s.wake[0], POLLIN, 0});
        fds.push_back({s.listener, short(linkUp ? POLLIN : 0), 0});
        Clock::duration sleep = linkUp ? Clock::duration(longestSleep)
                                       : std::min<Clock::duration>(longestSleep, s.downUntil - now);
        for (auto& connection : s.connections) {
            Connection& c = *connection;
            for (const bool fromClient : {true, false}) {
                Direction& d = fromClient ? c.up : c.down;
                const Bucket& bucket = fromClient ? s.upRate : s.downRate;
                short events = 0;
                if (linkUp && !d.sourceClosed && s.room(d) > 0) {
                    events |= POLLIN;
                }
                if (!d.acks.empty()) {
                    sleep = std::min<Clock::duration>(
                        sleep, std::max<Clock::duration>(Clock::duration::zero(), d.acks.front().due - now));
                }
                if (d.blocked) {
                    events |= POLLOUT; // on the destination, below
                } else if (linkUp && !d.queue.empty()) {
                    const Chunk& head = d.queue.front();
                    if (head.ready > now) {
                        sleep = std::min<Clock::duration>(sleep, head.ready - now);
                    } else {
                        // Due, but the rate has no room yet: until a slice's worth has come.
                        const double wanted =
                            std::min<double>(sliceBytes, double(head.bytes.size() - head.sent)) -
                            bucket.tokens;
                        const auto wait = std::chrono::duration<double>(std::max(0.0, wanted) / bucket.rate);
                        sleep = std::min<Clock::duration>(
                            sleep,
                            std::max<Clock::duration>(std::chrono::microseconds(100),
                                                      std::chrono::duration_cast<Clock::duration>(wait)));
                    }
                }
                if (events & POLLIN) {
                    fds.push_back({fromClient ? c.client : c.server, POLLIN, 0});
                    watched.push_back({&c, fromClient});
                }
                if (events & POLLOUT) {
                    fds.push_back({fromClient ? c.server : c.client, POLLOUT, 0});
                    watched.push_back({&c, !fromClient});
                }
            }
        }
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sleep).count();
        const timespec timeout{time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)};
        if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("ppoll");
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(s.wake[0], drain, sizeof drain) > 0) {
            }
        }
        for (auto& connection : s.connections) {
            connection->up.blocked = connection->down.blocked = false;
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            const Watch& w = watched[i - 2];
            if (w.connection->dead || fds[i].revents == 0) {
                continue;
            }
            if (fds[i].events & POLLIN) {
                readInto(*w.connection, w.isClient, now);
            } else if (fds[i].revents & (POLLERR | POLLHUP)) {
                w.connection->dead = true;
            }
        }
        if (fds[1].revents & POLLIN) {
            for (int i = 0; i < acceptsPerTurn; ++i) {
                const int client = ::accept4(s.listener, nullptr, nullptr, SOCK_NONBLOCK);
                if (client < 0) {
                    break;
                }
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(s.target);
                if (server < 0 ||
                    ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    resetAndClose(server);
                    resetAndClose(client);
                    continue;
                }
                setNonBlocking(server);
                setNoDelay(server);
                setNoDelay(client);
                auto connection = std::make_unique<Connection>();
                connection->client = client;
                connection->server = server;
                connection->opensAt = now + 2 * s.delay;
                s.connections.push_back(std::move(connection));
                ++m_accepted;
            }
        }
    }
}

} // namespace bench
