// pictally-backend: one process that serves the backend HTTP API over a local PostgreSQL.

#include "auth_api.h"
#include "backup.h"
#include "crypto.h"
#include "database.h"
#include "exif.h"
#include "functions_api.h"
#include "gateway.h"
#include "http_util.h"
#include "mailbox.h"
#include "migrations.h"
#include "places_api.h"
#include "realtime_server.h"
#include "rest_api.h"
#include "settings.h"
#include "storage_api.h"
#include "web_config.h"
#include "web_pages.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace pictally::backend;

namespace {

// Reads a secret from the data folder, creating it (mode 0600) on first start.
std::string loadOrCreateSecret(const std::filesystem::path& path, const std::function<std::string()>& make) {
    if (std::filesystem::exists(path)) {
        std::ifstream in(path);
        std::string value;
        std::getline(in, value);
        if (value.empty()) {
            throw std::runtime_error(path.string() + " is empty");
        }
        std::filesystem::permissions(path,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
        return value;
    }
    const auto value = make();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path.string());
    }
    const auto line = value + "\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return value;
}

std::string isoNow() {
    const auto now = std::chrono::system_clock::now();
    const auto t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::ostringstream out;
    out << std::put_time(&tm, "%FT%T") << '.' << std::setw(3) << std::setfill('0') << ms << 'Z';
    return out.str();
}

// The path as the access log shows it: link pages carry an invite code or invitation token
// in the path, which stay out of the log.
std::string loggedPath(const std::string& path) {
    for (const char* prefix : {"/web/join/", "/web/invitasjon/"}) {
        if (path.rfind(prefix, 0) == 0) {
            return std::string(prefix) + "…";
        }
    }
    return path;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && isMaintenanceCommand(argv[1])) {
        return runMaintenanceCommand(argc, argv);
    }
    Settings settings;
    try {
        if (!parseSettings(argc, argv, settings)) {
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "pictally-backend: " << e.what() << '\n';
        return 2;
    }

    // Signals are taken by one thread that stops the server; block them everywhere else.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write fails with EFBIG, answered like a full disk, instead of
    // ending the process.
    signal(SIGXFSZ, SIG_IGN);

    try {
        std::filesystem::create_directories(settings.dataDir);
        std::filesystem::permissions(settings.dataDir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        Keys keys;
        keys.publishable = settings.publishableKey;
        keys.jwtSecret =
            loadOrCreateSecret(settings.dataDir / "jwt_secret", [] { return crypto::randomToken(48); });
        keys.secret = loadOrCreateSecret(settings.dataDir / "secret_key",
                                         [] { return "sb_secret_" + crypto::randomToken(32); });
        keys.urlSigning =
            loadOrCreateSecret(settings.dataDir / "url_signing_key", [] { return crypto::randomToken(48); });
        if (keys.publishable.empty() || keys.publishable == keys.secret) {
            throw std::runtime_error("the publishable key must be set and differ from the secret key");
        }

        Catalogue catalogue;
        ConnectionRoom room;
        // Realtime listens for changes and reads rows on two connections of its own.
        room.ownBesidePool = 2;
        {
            db::Connection setup(settings.database);
            applyMigrations(setup, settings.sqlDir);
            setup.exec("insert into storage.buckets (id, name, public) values ('photos', 'photos', false)"
                       " on conflict (id) do nothing");
            catalogue = loadCatalogue(setup);
            realtime::Hub::attachTriggers(setup);
            const auto limits = setup.exec("select current_setting('max_connections')::int,"
                                           " current_setting('superuser_reserved_connections')::int");
            room.maxConnections = std::stoi(limits.text(0, 0));
            room.superuserReserved = std::stoi(limits.text(0, 1));
        }
        db::Pool pool(settings.database, effectivePoolSize(settings, room));
        Mailbox mailbox(settings.dataDir / "mail", settings.smtp, settings.devMailbox,
                        {settings.rateLimitMailClient, settings.rateLimitMailRecipient});
        if (!mailbox.available()) {
            std::cerr
                << "pictally-backend: no SMTP relay is set (smtp-host): sign-in e-mails, e-mail changes, "
                   "invitations and reminders are refused until one is (on a development machine, "
                   "dev-mailbox keeps them in the data folder)\n";
        }

        // Declared before the server: its connections end with the server's I/O.
        realtime::Limits realtimeLimits;
        realtimeLimits.maxChannelsPerConnection = settings.realtimeMaxChannels;
        realtimeLimits.maxConnectionsPerClient = settings.realtimeMaxConnectionsPerClient;
        realtimeLimits.maxQueuedBytes = settings.realtimeMaxQueueBytes;
        realtimeLimits.heartbeatTimeout = std::chrono::seconds(settings.realtimeHeartbeatTimeout);
        const auto count = [](int n) { return static_cast<std::size_t>(n); };
        realtimeLimits.connectionBudget = {count(settings.realtimeMaxSubscriptions),
                                           count(settings.realtimeMaxFilterValues),
                                           count(settings.realtimeMaxSubscriptionBytes)};
        realtimeLimits.userBudget = {count(settings.realtimeMaxSubscriptionsPerUser),
                                     count(settings.realtimeMaxFilterValuesPerUser),
                                     count(settings.realtimeMaxSubscriptionBytesPerUser)};
        realtimeLimits.connectionJoins = {2.0 * settings.realtimeJoinsPerSecond,
                                          1.0 * settings.realtimeJoinsPerSecond};
        realtimeLimits.maxPendingWork = count(settings.realtimeMaxWaitingWork);
        realtimeLimits.userJoins = {2.0 * settings.realtimeJoinsPerSecondPerUser,
                                    1.0 * settings.realtimeJoinsPerSecondPerUser};
        realtime::Hub realtimeHub(settings.database, keys, realtimeLimits);

        http::ServerLimits limits;
        limits.maxHeaderBytes = settings.maxHeaderBytes;
        limits.maxBodyBytes = settings.maxBodyBytes;
        limits.maxStreamedBytes = settings.maxUploadBytes;
        limits.requestTimeout = std::chrono::seconds(settings.requestTimeout);
        limits.streamTimeout = std::chrono::seconds(settings.uploadTimeout);
        limits.idleTimeout = std::chrono::seconds(settings.idleTimeout);
        limits.minTransferRate = static_cast<std::size_t>(settings.minTransferRate);
        limits.maxConnectionsPerClient = settings.maxConnectionsPerClient;
        limits.maxTransfersPerClient = settings.maxTransfersPerClient;
        for (const auto& entry : settings.trustedProxies) {
            limits.trustedProxies.push_back(*http::parseNetwork(entry));
        }
        limits.spoolDirectory = settings.dataDir / "spool";
        std::filesystem::create_directories(limits.spoolDirectory);
        limits.maxWorkers = effectiveThreads(settings);
        http::Server server(limits);
        // One line per request; the path never carries query values, tokens or keys. A path is
        // whatever bytes the client sent, so text that is not UTF-8 is logged replaced.
        server.set_logger([](const http::Request& req, const http::Response& res, double ms) {
            const nlohmann::json line = {{"time", isoNow()},
                                         {"method", req.method},
                                         {"path", loggedPath(req.path)},
                                         {"status", res.status},
                                         {"ms", std::round(ms * 10) / 10}};
            std::cerr << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        });
        server.set_exception_handler([](const http::Request&, http::Response& res, std::exception_ptr ep) {
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                std::cerr << "unhandled error: " << e.what() << '\n';
            } catch (...) {
                std::cerr << "unhandled error\n";
            }
            http::sendJson(res, 500, nlohmann::json{{"message", "Internal server error"}});
        });
        server.Options(R"(.*)", [&settings](const http::Request& req, http::Response& res) {
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD");
            res.set_header(
                "Access-Control-Allow-Headers",
                "authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, "
                "range, x-client-info, x-supabase-api-version, x-retry-count, x-upsert, tus-resumable, "
                "upload-length, upload-offset, upload-metadata");
            if (StorageApi::answerResumableOptions(req, res, settings.maxUploadBytes)) {
                res.set_header("Access-Control-Expose-Headers",
                               "location, tus-resumable, tus-version, tus-extension, tus-max-size, "
                               "upload-offset, upload-length, upload-expires");
            }
            res.status = 204;
        });

        int port = -1;
        try {
            port = server.bind(settings.host, settings.port);
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot listen on " + settings.host + ":" +
                                     std::to_string(settings.port) + ": " + e.what());
        }
        if (settings.publicUrl.empty()) {
            settings.publicUrl = "http://" + settings.host + ":" + std::to_string(port);
        }
        if (settings.siteUrl.empty()) {
            settings.siteUrl = settings.publicUrl + "/web";
        }
        if (settings.webAppUrl.empty()) {
            settings.webAppUrl = settings.publicUrl + "/web";
        }
        initPhotoMeta();

        SessionCheck sessions(pool);
        AuthApi auth(pool, keys, sessions, settings, mailbox);
        auth.mount(server);
        RestApi rest(pool, keys, sessions, std::move(catalogue));
        rest.mount(server);
        StorageApi storage(pool, keys, sessions, settings);
        storage.mount(server);
        // Objects no answer names are swept now and then, once older than the grace period.
        std::mutex sweepMutex;
        std::condition_variable sweepWake;
        bool stopping = false;
        std::thread sweeper([&] {
            std::unique_lock lock(sweepMutex);
            while (!sweepWake.wait_for(lock, std::chrono::seconds(settings.orphanSweepInterval),
                                       [&] { return stopping; })) {
                lock.unlock();
                try {
                    if (const auto removed = storage.removeUnreferenced(settings.orphanGrace)) {
                        std::cerr << "storage: removed " << removed << " objects no answer names\n";
                    }
                    if (const auto removed = storage.removeExpiredUploads()) {
                        std::cerr << "storage: removed " << removed << " expired resumable uploads\n";
                    }
                } catch (const std::exception& e) {
                    std::cerr << "storage: sweeping unreferenced objects failed: " << e.what() << '\n';
                }
                lock.lock();
            }
        });
        struct StopSweeper {
            std::mutex& mutex;
            std::condition_variable& wake;
            bool& stopping;
            std::thread& thread;
            ~StopSweeper() {
                {
                    std::lock_guard lock(mutex);
                    stopping = true;
                }
                wake.notify_all();
                thread.join();
            }
        } stopSweeper{sweepMutex, sweepWake, stopping, sweeper};
        FunctionsApi functions(pool, keys, sessions, settings, mailbox, auth, storage);
        functions.mount(server);
        mountWebConfig(server, settings);
        mountWebPages(server, pool, settings, mailbox);
        mountPlaces(server, pool, settings);
        realtimeHub.mount(server, sessions);

        server.set_error_handler([](const http::Request&, http::Response& res) {
            http::sendJson(res, 404, nlohmann::json{{"message", "no Route matched with those values"}});
        });

        std::thread stopper([&server, &realtimeHub, stopSignals] {
            int received = 0;
            sigwait(&stopSignals, &received);
            std::cerr << "stopping\n";
            realtimeHub.stop();
            server.stop();
        });
        stopper.detach();

        if (!settings.readyFile.empty()) {
            std::ofstream(settings.readyFile) << settings.publicUrl << '\n';
        }
        std::cerr << "pictally-backend listening on " << settings.publicUrl << '\n';
        server.run();
        realtimeHub.stop();
        return 0;
    } catch (const db::Error& e) {
        std::cerr << "pictally-backend: database: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "pictally-backend: " << e.what() << '\n';
        return 1;
    }
}
