#pragma once

#include "gateway.h"
#include "http_server.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace pictally::backend::db {
class Connection;
}

// The Realtime stream: WebSocket channels that follow the changes of the published tables,
// each change read as the subscriber so that only what its read rules allow reaches it.
namespace pictally::backend::realtime {

struct Limits {
    int maxChannelsPerConnection = 100;
    int maxConnectionsPerClient = 100;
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

    // Serves /realtime/v1/websocket on the server and starts following changes.
    void mount(http::Server& server);
    // Closes every connection and stops following; call before the server stops.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace pictally::backend::realtime
