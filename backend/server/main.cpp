// pictally-backend: one process that serves the backend HTTP API over a local PostgreSQL.

#include "auth_api.h"
#include "crypto.h"
#include "database.h"
#include "exif.h"
#include "functions_api.h"
#include "gateway.h"
#include "http_util.h"
#include "mailbox.h"
#include "migrations.h"
#include "rest_api.h"
#include "settings.h"
#include "storage_api.h"
#include "web_pages.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <iomanip>
#include <iostream>
#include <limits>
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

thread_local std::chrono::steady_clock::time_point requestStart;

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
        {
            db::Connection setup(settings.database);
            applyMigrations(setup, settings.sqlDir);
            setup.exec("insert into storage.buckets (id, name, public) values ('photos', 'photos', false)"
                       " on conflict (id) do nothing");
            catalogue = loadCatalogue(setup);
        }
        db::Pool pool(settings.database, settings.poolSize);
        Mailbox mailbox(settings.dataDir / "mail", settings.smtp);

        httplib::Server server;
        // Responses go out in more than one write; without this, Nagle holds the second back
        // until the client's delayed ACK, about 40 ms on every request after a connection's first.
        server.set_tcp_nodelay(true);
        const int threads = settings.threads;
        server.new_task_queue = [threads] {
            return new httplib::ThreadPool(static_cast<std::size_t>(threads));
        };
        // Uploads stream to disk up to their own limit; every other body is read into memory
        // and so must stay within --max-body-bytes. A larger one is sent to a route that reads
        // and drops it (the client gets its 413 instead of a broken pipe) without keeping it.
        server.set_payload_max_length(std::max(settings.maxUploadBytes, settings.maxBodyBytes));
        const auto maxBody = settings.maxBodyBytes;
        constexpr const char* tooLargePath = "/_pictally/body-too-large";
        server.set_pre_routing_handler(
            [maxBody, tooLargePath](const httplib::Request& req, httplib::Response&) {
                requestStart = std::chrono::steady_clock::now();
                if (!StorageApi::isUpload(req.method, req.path) && !req.path.empty()) {
                    const auto length = req.get_header_value("Content-Length");
                    const bool chunked =
                        req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
                    std::size_t declared = 0;
                    try {
                        declared = length.empty() ? 0 : std::stoull(length);
                    } catch (const std::exception&) {
                        declared = std::numeric_limits<std::size_t>::max();
                    }
                    if (chunked || declared > maxBody) {
                        // The server owns the request object; only its route changes here.
                        const_cast<httplib::Request&>(req).path = tooLargePath;
                    }
                }
                return httplib::Server::HandlerResponse::Unhandled;
            });
        // One line per request; the path never carries query values, tokens or keys.
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            const auto ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requestStart)
                    .count();
            const nlohmann::json line = {{"time", isoNow()},
                                         {"method", req.method},
                                         {"path", loggedPath(req.path)},
                                         {"status", res.status},
                                         {"ms", std::round(ms * 10) / 10}};
            std::cerr << line.dump() + "\n";
        });
        server.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
                try {
                    std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    std::cerr << "unhandled error: " << e.what() << '\n';
                } catch (...) {
                    std::cerr << "unhandled error\n";
                }
                http::sendJson(res, 500, nlohmann::json{{"message", "Internal server error"}});
            });
        server.Options(R"(.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
            res.set_header(
                "Access-Control-Allow-Headers",
                "authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, "
                "range, x-client-info, x-supabase-api-version, x-retry-count");
            res.status = 204;
        });

        const auto dropBody = [](const httplib::Request&, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
            (void)reader([](const char*, std::size_t) { return true; });
            http::sendJson(res, 413, nlohmann::json{{"message", "Request body too large"}});
        };
        server.Post(tooLargePath, dropBody);
        server.Put(tooLargePath, dropBody);
        server.Patch(tooLargePath, dropBody);
        server.Delete(tooLargePath, dropBody);

        const int port = settings.port == 0
                             ? server.bind_to_any_port(settings.host)
                             : (server.bind_to_port(settings.host, settings.port) ? settings.port : -1);
        if (port < 0) {
            throw std::runtime_error("cannot listen on " + settings.host + ":" +
                                     std::to_string(settings.port));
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

        AuthApi auth(pool, keys, settings, mailbox);
        auth.mount(server);
        RestApi rest(pool, keys, std::move(catalogue));
        rest.mount(server);
        StorageApi storage(pool, keys, settings);
        storage.mount(server);
        FunctionsApi functions(pool, keys, settings, mailbox, auth, storage);
        functions.mount(server);
        mountWebPages(server, pool, settings, mailbox);

        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty() && res.status == 404) {
                http::sendJson(res, 404, nlohmann::json{{"message", "no Route matched with those values"}});
            }
        });

        std::thread stopper([&server, stopSignals] {
            int received = 0;
            sigwait(&stopSignals, &received);
            std::cerr << "stopping\n";
            server.stop();
        });
        stopper.detach();

        if (!settings.readyFile.empty()) {
            std::ofstream(settings.readyFile) << settings.publicUrl << '\n';
        }
        std::cerr << "pictally-backend listening on " << settings.publicUrl << '\n';
        server.listen_after_bind();
        return 0;
    } catch (const db::Error& e) {
        std::cerr << "pictally-backend: database: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "pictally-backend: " << e.what() << '\n';
        return 1;
    }
}
