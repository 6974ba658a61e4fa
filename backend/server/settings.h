#pragma once

#include "smtp.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pictally::backend {

// What the server is told at start: flags override the optional config file (key = value).
struct Settings {
    std::string host = "127.0.0.1";
    int port = 54321; // 0 picks a free port (tests)
    std::filesystem::path dataDir = "pictally-data";
    std::string database = "dbname=postgres"; // libpq connection string
    std::string publicUrl;                    // default http://<host>:<port>
    std::string siteUrl;                      // default <publicUrl>/web
    std::vector<std::string> redirectUrls = {"pictally://**"};
    std::string publishableKey = PICTALLY_DEFAULT_PUBLISHABLE_KEY;
    std::filesystem::path sqlDir = PICTALLY_BACKEND_SQL_DIR;
    std::filesystem::path readyFile; // written with the base URL once the server listens
    int poolSize = 0;                // database connections; 0: four per core, at least 4, as far as they fit
    int threads = 0;                 // most handler threads at once; 0: 32 per core, at least 64
    int jwtExpiry = 3600;            // access token lifetime, seconds
    int otpExpiry = 3600;            // e-mail code and link lifetime, seconds
    int emailResendInterval = 60;    // seconds between two mails to one address
    int refreshReuseInterval = 10;   // seconds a rotated refresh token still answers
    std::size_t maxBodyBytes = 1024 * 1024;
    std::size_t maxUploadBytes = std::size_t{1} << 30; // storage uploads stream to disk
    std::size_t maxHeaderBytes = 16 * 1024;            // request line and headers together
    int requestTimeout = 30;                           // seconds for a request's header and body
    int uploadTimeout = 3600;                          // seconds for an upload body or a download
    int idleTimeout = 30;                              // seconds a body or a response may stall
    int minTransferRate = 1024; // bytes per second a body or a response must keep up on average
    int maxConnectionsPerClient = 128;
    int maxTransfersPerClient = 8; // uploads and downloads of one client moving at once; more wait
    // Peers (addresses or networks) whose X-Forwarded-For / X-Real-IP names the client.
    std::vector<std::string> trustedProxies;
    // Per client address: anonymous sign-ups an hour, sign-in e-mails (/otp) and failed
    // verifications of codes and links per five minutes.
    int rateLimitAnonymousUsers = 30;
    int rateLimitOtp = 30;
    int rateLimitVerify = 30;
    // Every e-mail the server sends, per client address and per recipient, an hour.
    int rateLimitMailClient = 60;
    int rateLimitMailRecipient = 10;
    int rateLimitPlaceSearch = 120;              // place searches per client address a minute
    int orphanGrace = 24 * 3600;                 // seconds an object may wait for the answer that names it
    int orphanSweepInterval = 3600;              // seconds between two sweeps for such objects
    long long resumableUploadExpiry = 24 * 3600; // seconds a resumable upload may lie untouched
    // Per user (role and subject): resumable uploads not complete yet, and the bytes they declare.
    std::size_t maxOpenUploadsPerUser = 20;
    std::uint64_t maxPendingUploadBytesPerUser = std::uint64_t{8} << 30;
    // Free space the storage folder keeps: an upload's bytes are refused when they would eat into it.
    std::uint64_t minFreeDiskBytes = std::uint64_t{1} << 30;
    int realtimeMaxChannels = 100;               // channels one Realtime connection may join
    int realtimeMaxConnectionsPerClient = 100;   // Realtime connections per client address
    std::size_t realtimeMaxQueueBytes = 1 << 20; // unsent messages before a connection is dropped
    int realtimeHeartbeatTimeout = 60;           // seconds without a heartbeat before it is dropped
    // Realtime subscriptions: per connection, then over all of one user's connections.
    int realtimeMaxSubscriptions = 200;                // postgres_changes entries
    int realtimeMaxFilterValues = 2000;                // values of their filters
    int realtimeMaxSubscriptionBytes = 131072;         // bytes of the entries as sent
    int realtimeMaxSubscriptionsPerUser = 1000;
    int realtimeMaxFilterValuesPerUser = 10000;
    int realtimeMaxSubscriptionBytesPerUser = 1048576;
    int realtimeJoinsPerSecond = 10;                   // channel joins per connection (bursts of twice that)
    int realtimeJoinsPerSecondPerUser = 30;            // and per user over all connections
    int realtimeMaxWaitingWork = 64; // joins and token changes of one connection waiting to be checked
    std::string webAppUrl;                             // default <publicUrl>/web
    std::string appUriScheme = "pictally";             // what the link pages open
    std::filesystem::path webAppDir = PICTALLY_BACKEND_WEB_DIR; // the built web app's files
    std::string installAppUrl; // where the web app offers the desktop app; empty: nowhere
    std::string serverName = "Pictally";               // how apps name this server to its users
    bool allowPlainHttp = false; // listen beyond loopback without an https:// public URL
    // Mail goes to <data>/mail and GET /_dev/mail instead of a relay: for development and tests
    // only, never inferred from anything else.
    bool devMailbox = false;
    SmtpSettings smtp;
};

// localhost, ::1 and 127.x.y.z: addresses only this machine reaches.
bool isLoopbackHost(const std::string& host);

// Parses argv; throws std::runtime_error with a message for the user on bad input.
// Returns false when --help was asked for (usage already printed).
bool parseSettings(int argc, char** argv, Settings& settings);

// What PostgreSQL has room for, as it says at start: `max_connections`, the slots it keeps for
// superusers, and the connections this server opens beside its pool.
struct ConnectionRoom {
    int maxConnections = 100;
    int superuserReserved = 3;
    int ownBesidePool = 0;
};

// The pool size: `--pool-size`, else four per core (at least 4); either way no more than fits
// in `room` with a quarter of it (at least 3) left to other clients. Throws std::runtime_error
// with a message for the user when `--pool-size` asks for more, or nothing fits.
[[nodiscard]] int effectivePoolSize(const Settings& settings, const ConnectionRoom& room);
[[nodiscard]] int effectiveThreads(const Settings& settings);

} // namespace pictally::backend
