#pragma once

// A network link on loopback for the benchmarks: a TCP relay between clients and one server
// that holds every chunk for a while in each direction, caps the throughput of each
// direction for all its connections together, and can cut a connection at a chosen byte and
// keep the link down for a while. It runs on a thread of its own (plain sockets and poll),
// so what it does costs the measured event loop nothing, and it serves curl while the
// benchmark's own thread waits for a process.
//
// The ends' own TCP sees only the loopback to the relay, so the relay plays the part of
// the link's TCP for them: every new connection waits one round trip before its first byte
// moves on (the handshake), and each direction of a connection has a congestion window that
// starts at ten segments, grows by what comes back acknowledged a one-way delay after it was
// delivered (slow start, doubling each round trip) up to two round trips of the rate, and
// starts again after an idle spell. Left out: loss and what the window does about it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace bench {

class LinkRelay {
public:
    struct Settings {
        // One way; a round trip is twice this.
        std::chrono::milliseconds delay{25};
        double downMbit = 50; // server to client
        double upMbit = 20;   // client to server
    };

    // Relays from a port of its own on 127.0.0.1 to `targetPort` there.
    LinkRelay(std::uint16_t targetPort, Settings settings);
    ~LinkRelay();
    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }

    // Changes the caps (for connections open and new).
    void setRates(double downMbit, double upMbit);
    // Once `bytes` more have gone up (client to server, all connections together), the
    // connection that carries the next byte is dropped (reset at both ends) and the link is
    // down for `down`: nothing moves on any connection and new connections wait unaccepted.
    void cutUpAfter(std::int64_t bytes, std::chrono::milliseconds down);

    // Bytes taken from the clients (up) and from the server (down) so far: what was put on
    // the link, whether or not a cut lost it afterwards.
    [[nodiscard]] std::int64_t bytesUp() const { return m_bytesUp.load(); }
    [[nodiscard]] std::int64_t bytesDown() const { return m_bytesDown.load(); }
    [[nodiscard]] int cuts() const { return m_cuts.load(); }
    [[nodiscard]] int connectionsAccepted() const { return m_accepted.load(); }

private:
    struct State;
    void run();

    std::uint16_t m_port = 0;
    std::unique_ptr<State> m_state;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_bytesUp{0};
    std::atomic<std::int64_t> m_bytesDown{0};
    std::atomic<int> m_cuts{0};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

} // namespace bench
