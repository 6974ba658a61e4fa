#pragma once

#include "gateway.h"
#include "http_server.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace pictally::backend {
class SessionCheck;
}

namespace pictally::backend::db {
class Connection;
}

// The Realtime stream: WebSocket channels that follow the changes of the published tables,
// each change read as the subscriber so that only what its read rules allow reaches it.
namespace pictally::backend::realtime {

// What one connection, and one user over all of theirs, may hold: the subscriptions of its
// channels, the values of their filters and the bytes of their entries as sent.
struct Budget {
    std::size_t subscriptions = 0;
    std::size_t filterValues = 0;
    std::size_t bytes = 0;
};

// A number of joins over time: `burst` at once, then `perSecond`.
struct JoinRate {
    double burst = 20;
    double perSecond = 10;
};

struct Limits {
    int maxChannelsPerConnection = 100;
    int maxConnectionsPerClient = 100;
    Budget connectionBudget{200, 2000, 128 * 1024};
    Budget userBudget{1000, 10000, 1024 * 1024};
    JoinRate connectionJoins{20, 10};
    JoinRate userJoins{60, 30};
    // Joins and token changes of one connection waiting to be handled; past it the connection
    // is dropped.
    std::size_t maxPendingWork = 64;
    // Unsent messages of one connection. Beyond it a connection is dropped once its writes
    // have stalled for `queueStall` (a burst to a client that reads is let through), and at
    // four times it at once.
    std::size_t maxQueuedBytes = 1024 * 1024;
    std::chrono::milliseconds queueStall{2000};
    std::size_t maxMessageBytes = 64 * 1024;  // one client frame
    // The kernel's send buffer of one connection, fixed so that a client that stops reading
    // fills the queue above instead of megabytes of automatically grown socket buffers.
    int socketSendBufferBytes = 64 * 1024;
    std::chrono::seconds heartbeatTimeout{60};
};

class Hub {
public:
    Hub(std::string conninfo, Keys keys, Limits limits);
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Attaches the change triggers to the published tables (after the migrations ran).
    static void attachTriggers(db::Connection& connection);

    // Serves /realtime/v1/websocket on the server and starts following changes. Joins and new
    // tokens are checked against `sessions`, which must outlive stop().
    void mount(http::Server& server, SessionCheck& sessions);
    // Closes every connection and stops following; call before the server stops.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace pictally::backend::realtime
