/*
 * Turns command-line flags and config files into a checked Settings object, and later sizes the
 * connection pool and the handler threads from it. Both sources go through one table of setters in
 * apply, so a key has the same name and the same checks wherever it is given. parseSettings fills
 * in the default folders, applies the config files, then the other flags, and last checks how far
 * the server is exposed, because that depends on several settings together. Bad input throws
 * std::runtime_error with a message that mostly names the setting. The sizing functions run
 * separately, since the pool size needs figures from the database.
 */
#include "settings.h"

#include "http_util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pictally::backend {

namespace {

// Printed as it stands by --help. The names must be kept in step with the setter table in apply,
// and the defaults in parentheses are only text: changing a default elsewhere does not change them
// here. `config` is the one setting with a value that parseSettings handles itself.
constexpr const char* usage =
    R"(pictally-backend: the local Pictally backend (auth and REST API over PostgreSQL)

Options (also accepted as "key = value" lines in the file given with --config):
  --config FILE                  read settings from FILE first
  --host ADDRESS                 address to listen on (127.0.0.1)
  --port N                       port to listen on (54321; 0 picks a free one)
  --data-dir DIR                 folder for secrets and mail (pictally-data)
  --database CONNINFO            libpq connection string (dbname=postgres)
  --public-url URL               address clients use (http://HOST:PORT)
  --site-url URL                 where sign-in links lead by default (PUBLIC_URL/web)
  --redirect-urls LIST           comma-separated allowed redirect_to patterns (pictally://**)
  --publishable-key KEY          public API key the app is built with
  --sql-dir DIR                  folder holding local/, migrations/ and functions/_shared/mail_templates.json
  --ready-file FILE              write the base URL here once listening
  --pool-size N                  database connections (4 per core, at least 4, as far as
                                 PostgreSQL's max_connections has room beside a quarter of it
                                 for other clients; more than fits is refused)
  --threads N                    most requests handled at once (32 per core, at least 64)
  --jwt-expiry SECONDS           access token lifetime (3600)
  --otp-expiry SECONDS           e-mail code and link lifetime (3600)
  --email-resend-interval SECONDS  minimum time between two mails to one address (60)
  --refresh-reuse-interval SECONDS  how long a rotated refresh token still answers (10)
  --smtp-host HOST               send mail through this relay instead of the mailbox folder
  --smtp-port N                  relay port (587)
  --smtp-security MODE           starttls (default), tls, or none (loopback relays only with a user)
  --smtp-user USER               relay login
  --smtp-password-file FILE      file whose first line is the relay password
  --smtp-from ADDRESS            sender ("Pictally <noreply@localhost>")
  --dev-mailbox                  development only: keep mail in DATA_DIR/mail, listed at
                                 /_dev/mail, instead of sending it (loopback hosts only)
  --max-body-bytes N             largest accepted request body (1048576)
  --max-upload-bytes N           largest accepted storage upload (1073741824)
  --max-header-bytes N           largest request line and headers together (16384)
  --request-timeout SECONDS      time a request's header and body may take to arrive (30)
  --upload-timeout SECONDS       time an upload's body or a download may take (3600)
  --idle-timeout SECONDS         time a request body or a response may stall (30)
  --min-transfer-rate BYTES      bytes per second a body or a response must average (1024)
  --max-connections-per-client N open connections one client address may hold (128)
  --max-transfers-per-client N   uploads and downloads of one client moving at once; more wait (8)
  --trusted-proxies LIST         comma-separated addresses or networks (127.0.0.1, 10.0.0.0/8)
                                 whose X-Forwarded-For or X-Real-IP names the client
  --rate-limit-anonymous-users N anonymous sign-ups per client address an hour (30)
  --rate-limit-otp N             sign-in e-mails asked for per client address in 5 minutes (30)
  --rate-limit-verify N          failed code and link checks per client address, and per
                                 e-mail address, in 5 minutes (30)
  --rate-limit-mail-client N     e-mails sent for one client address an hour (60)
  --rate-limit-mail-recipient N  e-mails sent to one address an hour (10)
  --rate-limit-place-search N    place searches per client address a minute (120)
  --orphan-grace SECONDS         age after which stored objects no answer names are removed (86400)
  --orphan-sweep-interval SECONDS  time between two sweeps for such objects (3600)
  --resumable-upload-expiry SECONDS  time a resumable upload may lie untouched before the sweep
                                 removes it and its parts (86400)
  --max-open-uploads-per-user N  resumable uploads one user may have under way (20; 429 beyond)
  --max-pending-upload-bytes-per-user BYTES  bytes those uploads may declare together
                                 (8589934592; 413 beyond)
  --min-free-disk-bytes BYTES    free space the storage folder keeps; uploads that would use it
                                 are refused with 507 (1073741824)
  --realtime-max-channels N      Realtime channels one connection may join (100)
  --realtime-max-connections-per-client N  Realtime connections per client address (100)
  --realtime-max-queue-bytes N   unsent Realtime messages per connection before it is dropped (1048576)
  --realtime-heartbeat-timeout SECONDS  a Realtime connection without a heartbeat this long is dropped (60)
  --realtime-max-subscriptions N  postgres_changes entries over one Realtime connection's channels (200)
  --realtime-max-filter-values N  filter values over one Realtime connection's channels (2000)
  --realtime-max-subscription-bytes N  bytes of postgres_changes entries per Realtime connection (131072)
  --realtime-max-subscriptions-per-user N  the same over all of a user's connections (1000)
  --realtime-max-filter-values-per-user N  the same over all of a user's connections (10000)
  --realtime-max-subscription-bytes-per-user N  the same over all of a user's connections (1048576)
  --realtime-joins-per-second N  channel joins a second per Realtime connection, bursts of twice that (10)
  --realtime-joins-per-second-per-user N  the same per user over all connections (30)
  --realtime-max-waiting-work N  joins and token changes of one Realtime connection waiting to be
                                 checked; past it the connection is dropped (64)
  --web-app-url URL              address of the link pages in e-mails (PUBLIC_URL/web)
  --app-uri-scheme SCHEME        URI scheme the link pages open (pictally)
  --web-app-dir DIR              the built web app served at /web (installed beside the program)
  --install-app-url URL          where the web app offers the desktop app (none)
  --name NAME                    how the apps name this server to its users (Pictally)
  --allow-plain-http             listen beyond loopback without an https:// public URL

A --host other than loopback needs a --public-url starting with https:// (the TLS proxy in
front of the server), or --allow-plain-http on a network you trust.
Mail needs --smtp-host, or --dev-mailbox on a development machine; with neither, the server
runs but refuses what would send mail.
)";

// The spelling is exact: "True" or "on" throws instead of counting as false, so a typo cannot
// quietly switch a setting off.
bool toBool(const std::string& key, const std::string& value) {
    if (value == "true" || value == "yes" || value == "1") {
        return true;
    }
    if (value == "false" || value == "no" || value == "0") {
        return false;
    }
    throw std::runtime_error("--" + key + " is true or false, not \"" + value + "\"");
}

// An installed server keeps its SQL beside itself (<prefix>/bin and <prefix>/share); a
// server in a build tree falls back to the source folder.
std::filesystem::path defaultSqlDir() {
    std::error_code error;
    // On Linux this link names the running binary, so the result does not depend on the working
    // directory or on how the program was started.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto installed = exe.parent_path() / PICTALLY_BACKEND_INSTALLED_SQL_DIR;
        // Looks for migrations/ and not just the folder, so an installed folder without the SQL
        // does not win over the source folder. The overload with an error code returns false
        // instead of throwing when the path cannot be read.
        if (std::filesystem::is_directory(installed / "migrations", error)) {
            // Normalizing folds a step such as bin/../share into share, without touching the disk.
            return installed.lexically_normal();
        }
    }
    // Also the answer when the link cannot be read, for example where /proc is not mounted.
    // Nothing checks here that this folder exists.
    return PICTALLY_BACKEND_SQL_DIR;
}

// The web app installed beside the program, else the one the build tree made.
std::filesystem::path defaultWebAppDir() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // The web app sits in web/ below the same installed folder as the SQL.
        const auto installed = exe.parent_path() / PICTALLY_BACKEND_INSTALLED_SQL_DIR / "web";
        // index.html must be there; an empty web/ folder falls through to the build tree's copy.
        if (std::filesystem::is_regular_file(installed / "index.html", error)) {
            return installed.lexically_normal();
        }
    }
    return PICTALLY_BACKEND_WEB_DIR;
}

// Sign-in codes, tokens and keys cross the network in the clear unless TLS guards them, so
// a server others can reach must be told where its TLS front is, or told plainly not to care.
void checkExposure(const Settings& s) {
    // The development mailbox lists every sign-in code: it never serves beyond this machine,
    // and never beside a real relay.
    if (s.devMailbox && !isLoopbackHost(s.host)) {
        throw std::runtime_error(
            "--dev-mailbox shows every sign-in code and is for development on a loopback "
            "--host only; set --smtp-host to send mail");
    }
    // This refusal holds on loopback too, where the check above lets the mailbox pass.
    if (s.devMailbox && s.smtp.enabled()) {
        throw std::runtime_error("--dev-mailbox and --smtp-host exclude each other: choose one");
    }
    if (isLoopbackHost(s.host) || s.allowPlainHttp || s.publicUrl.rfind("https://", 0) == 0) {
        return;
    }
    throw std::runtime_error("--host " + s.host +
                             " can be reached from other machines: give --public-url https://... (the "
                             "TLS proxy in front of this server) or --allow-plain-http");
}

// Accepts zero and up to the largest int. A value too large makes std::stoi throw, and the catch
// below turns that into the same message as for text that is no number.
int toInt(const std::string& key, const std::string& value) {
    try {
        std::size_t used = 0;
        const int n = std::stoi(value, &used);
        // std::stoi stops at the first character it cannot use, so "30s" gives 30 with `used` at
        // 2; comparing with the full size of 3 refuses it. The exception thrown here is caught
        // below and reworded with the key.
        if (used != value.size() || n < 0) {
            throw std::invalid_argument(value);
        }
        return n;
    } catch (const std::exception&) {
        throw std::runtime_error("--" + key + " needs a whole number, not \"" + value + "\"");
    }
}

// The counterpart of toInt for sizes that may pass the range of an int.
std::uint64_t toBytes(const std::string& key, const std::string& value) {
    try {
        std::size_t used = 0;
        // std::stoull accepts a minus sign and wraps, so "-1" would become 18446744073709551615,
        // which as a limit means no limit at all.
        if (value.empty() || value.front() == '-') {
            throw std::invalid_argument(value);
        }
        const auto n = std::stoull(value, &used);
        if (used != value.size()) {
            throw std::invalid_argument(value);
        }
        return n;
    } catch (const std::exception&) {
        throw std::runtime_error("--" + key + " needs a whole number of bytes, not \"" + value + "\"");
    }
}

// Splits at commas and trims spaces and tabs around each item: "a, b" gives "a" and "b". An item
// cannot contain a comma, as there is no way to escape one.
std::vector<std::string> splitList(const std::string& value) {
    std::vector<std::string> out;
    std::stringstream stream(value);
    std::string item;
    while (std::getline(stream, item, ',')) {
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        // Items that are empty or blank are dropped, so "a,,b" gives two entries and an empty
        // value gives an empty list.
        if (first != std::string::npos) {
            out.push_back(item.substr(first, last - first + 1));
        }
    }
    return out;
}

// Takes the key without its leading dashes. Giving a key again runs its setter again, so the last
// value wins; lists are replaced, not extended.
void apply(Settings& s, const std::string& key, const std::string& value) {
    // Built once, on the first call. The setters capture nothing and receive the Settings to
    // change, so the table can serve any Settings object. A new setting needs an entry here and a
    // line in the usage text.
    static const std::map<std::string, std::function<void(Settings&, const std::string&)>> setters = {
        {"host",
         [](Settings& t, const std::string& v) {
             t.host = v;
         }},
        {"port",
         [](Settings& t, const std::string& v) {
             t.port = toInt("port", v);
         }},
        {"data-dir",
         [](Settings& t, const std::string& v) {
             t.dataDir = v;
         }},
        {"database",
         [](Settings& t, const std::string& v) {
             t.database = v;
         }},
        {"public-url",
         [](Settings& t, const std::string& v) {
             t.publicUrl = v;
         }},
        {"site-url",
         [](Settings& t, const std::string& v) {
             t.siteUrl = v;
         }},
        {"redirect-urls",
         [](Settings& t, const std::string& v) {
             // Replaces the whole list, built-in pattern included: a caller who wants to keep that
             // one has to name it again.
             t.redirectUrls = splitList(v);
         }},
        {"publishable-key",
         [](Settings& t, const std::string& v) {
             t.publishableKey = v;
         }},
        {"sql-dir",
         [](Settings& t, const std::string& v) {
             t.sqlDir = v;
         }},
        {"ready-file",
         [](Settings& t, const std::string& v) {
             t.readyFile = v;
         }},
        {"pool-size",
         [](Settings& t, const std::string& v) {
             // Zero is raised to 1 and so does not ask for the automatic size; effectivePoolSize
             // chooses that only when the field is not positive, which means leaving this setting
             // out.
             t.poolSize = std::max(1, toInt("pool-size", v));
         }},
        {"threads",
         [](Settings& t, const std::string& v) {
             // As with the pool, 0 means one thread here, and only leaving the setting out gets
             // the size from effectiveThreads.
             t.threads = std::max(1, toInt("threads", v));
         }},
        {"jwt-expiry",
         [](Settings& t, const std::string& v) {
             // No floor on this or the next three times: 0 passes through, while toInt has already
             // refused anything negative.
             t.jwtExpiry = toInt("jwt-expiry", v);
         }},
        {"otp-expiry",
         [](Settings& t, const std::string& v) {
             t.otpExpiry = toInt("otp-expiry", v);
         }},
        {"email-resend-interval",
         [](Settings& t, const std::string& v) {
             t.emailResendInterval = toInt("email-resend-interval", v);
         }},
        {"refresh-reuse-interval",
         [](Settings& t, const std::string& v) {
             t.refreshReuseInterval = toInt("refresh-reuse-interval", v);
         }},
        {"smtp-host",
         [](Settings& t, const std::string& v) {
             t.smtp.host = v;
         }},
        {"smtp-port",
         [](Settings& t, const std::string& v) {
             t.smtp.port = toInt("smtp-port", v);
         }},
        {"smtp-security",
         [](Settings& t, const std::string& v) {
             // Checked here so that a misspelled mode stops the start instead of surfacing with
             // the first mail.
             if (v != "starttls" && v != "tls" && v != "none") {
                 throw std::runtime_error("--smtp-security is starttls, tls or none");
             }
             t.smtp.security = v;
         }},
        {"smtp-user",
         [](Settings& t, const std::string& v) {
             t.smtp.user = v;
         }},
        {"smtp-password-file",
         [](Settings& t, const std::string& v) {
             std::ifstream in(v);
             // Only the path appears on the command line, where other users of the machine could
             // see a password in the process list. An empty file fails, since there is no line to
             // read; further lines are ignored.
             if (!in || !std::getline(in, t.smtp.password)) {
                 throw std::runtime_error("cannot read the SMTP password from " + v);
             }
         }},
        {"smtp-from",
         [](Settings& t, const std::string& v) {
             t.smtp.from = v;
         }},
        {"max-body-bytes",
         [](Settings& t, const std::string& v) {
             t.maxBodyBytes = static_cast<std::size_t>(toInt("max-body-bytes", v));
         }},
        {"max-upload-bytes",
         [](Settings& t, const std::string& v) {
             // Read through toInt, so the largest value accepted is that of an int, 2147483647
             // with 32 bits. The documented default of 1073741824 is half of 2^31 and fits.
             t.maxUploadBytes = static_cast<std::size_t>(toInt("max-upload-bytes", v));
         }},
        {"max-header-bytes",
         [](Settings& t, const std::string& v) {
             // Values below 1024 are raised without a message, so that ordinary request lines and
             // headers still fit.
             t.maxHeaderBytes = static_cast<std::size_t>(std::max(1024, toInt("max-header-bytes", v)));
         }},
        {"request-timeout",
         [](Settings& t, const std::string& v) {
             // toInt lets zero through, and the floor turns it into one second; the timeouts that
             // follow do the same. None of them can be switched off with 0.
             t.requestTimeout = std::max(1, toInt("request-timeout", v));
         }},
        {"upload-timeout",
         [](Settings& t, const std::string& v) {
             t.uploadTimeout = std::max(1, toInt("upload-timeout", v));
         }},
        {"idle-timeout",
         [](Settings& t, const std::string& v) {
             t.idleTimeout = std::max(1, toInt("idle-timeout", v));
         }},
        {"min-transfer-rate",
         [](Settings& t, const std::string& v) {
             // Unlike the timeouts above, this keeps a zero as it is.
             t.minTransferRate = toInt("min-transfer-rate", v);
         }},
        {"max-transfers-per-client",
         [](Settings& t, const std::string& v) {
             t.maxTransfersPerClient = std::max(1, toInt("max-transfers-per-client", v));
         }},
        {"trusted-proxies",
         [](Settings& t, const std::string& v) {
             t.trustedProxies = splitList(v);
             for (const auto& entry : t.trustedProxies) {
                 // Every entry must parse, so one typo refuses the whole setting at start. This is
                 // worth being strict about, because the list decides whose forwarding headers may
                 // name the client.
                 if (!http::parseNetwork(entry)) {
                     throw std::runtime_error("--trusted-proxies: \"" + entry +
                                              "\" is not an address or a network such as 10.0.0.0/8");
                 }
             }
         }},
        {"dev-mailbox",
         [](Settings& t, const std::string& v) {
             // Taking a value as well as standing alone lets the command line undo a config file:
             // `dev-mailbox = true` there and --dev-mailbox=false here leave it off.
             t.devMailbox = toBool("dev-mailbox", v);
         }},
        {"rate-limit-mail-client",
         [](Settings& t, const std::string& v) {
             // The floor of 1 in this and the other rate limits means that 0 is the tightest
             // setting and not a way to lift the limit.
             t.rateLimitMailClient = std::max(1, toInt("rate-limit-mail-client", v));
         }},
        {"rate-limit-mail-recipient",
         [](Settings& t, const std::string& v) {
             t.rateLimitMailRecipient = std::max(1, toInt("rate-limit-mail-recipient", v));
         }},
        {"rate-limit-place-search",
         [](Settings& t, const std::string& v) {
             t.rateLimitPlaceSearch = std::max(1, toInt("rate-limit-place-search", v));
         }},
        {"max-connections-per-client",
         [](Settings& t, const std::string& v) {
             t.maxConnectionsPerClient = std::max(1, toInt("max-connections-per-client", v));
         }},
        {"rate-limit-anonymous-users",
         [](Settings& t, const std::string& v) {
             t.rateLimitAnonymousUsers = std::max(1, toInt("rate-limit-anonymous-users", v));
         }},
        {"rate-limit-otp",
         [](Settings& t, const std::string& v) {
             t.rateLimitOtp = std::max(1, toInt("rate-limit-otp", v));
         }},
        {"rate-limit-verify",
         [](Settings& t, const std::string& v) {
             t.rateLimitVerify = std::max(1, toInt("rate-limit-verify", v));
         }},
        {"orphan-grace",
         [](Settings& t, const std::string& v) {
             // Zero is allowed here, unlike for the sweep interval below.
             t.orphanGrace = toInt("orphan-grace", v);
         }},
        {"orphan-sweep-interval",
         [](Settings& t, const std::string& v) {
             // The floor keeps the time between two sweeps from becoming zero.
             t.orphanSweepInterval = std::max(1, toInt("orphan-sweep-interval", v));
         }},
        {"resumable-upload-expiry",
         [](Settings& t, const std::string& v) {
             t.resumableUploadExpiry = std::max(1, toInt("resumable-upload-expiry", v));
         }},
        {"max-open-uploads-per-user",
         [](Settings& t, const std::string& v) {
             t.maxOpenUploadsPerUser = static_cast<std::size_t>(std::max(1, toInt("max-open-uploads-per-user", v)));
         }},
        {"max-pending-upload-bytes-per-user",
         [](Settings& t, const std::string& v) {
             // The documented default of 8589934592 is 2^33, beyond a 32-bit int, hence toBytes.
             // There is no floor: with 0, a quota check like the one in create lets through only
             // uploads of length 0.
             t.maxPendingUploadBytesPerUser = toBytes("max-pending-upload-bytes-per-user", v);
         }},
        {"min-free-disk-bytes",
         [](Settings& t, const std::string& v) {
             // Also read with toBytes, so a reserve of many gigabytes can be given. Zero is
             // accepted and reserves nothing.
             t.minFreeDiskBytes = toBytes("min-free-disk-bytes", v);
         }},
        {"realtime-max-channels",
         [](Settings& t, const std::string& v) {
             t.realtimeMaxChannels = std::max(1, toInt("realtime-max-channels", v));
         }},
        {"realtime-max-connections-per-client",
         [](Settings& t, const std::string& v) {
             t.realtimeMaxConnectionsPerClient = std::max(1, toInt("realtime-max-connections-per-client", v));
         }},
        {"realtime-max-queue-bytes",
         [](Settings& t, const std::string& v) {
             // Smaller values are raised to 4096, so the queue keeps room for at least a few short
             // messages.
             t.realtimeMaxQueueBytes = static_cast<std::size_t>(std::max(4096, toInt("realtime-max-queue-bytes", v)));
         }},
        {"realtime-heartbeat-timeout",
         [](Settings& t, const std::string& v) {
             t.realtimeHeartbeatTimeout = std::max(1, toInt("realtime-heartbeat-timeout", v));
         }},
        {"realtime-max-subscriptions",
         [](Settings& t, const std::string& v) {
             t.realtimeMaxSubscriptions = std::max(1, toInt("realtime-max-subscriptions", v));
         }},
        {"realtime-max-filter-values",
         [](Settings& t, const std::string& v) {
             t.realtimeMaxFilterValues = std::max(1, toInt("realtime-max-filter-values", v));
         }},
        {"realtime-max-subscription-bytes",
         [](Settings& t, const std::string& v) {
             // Goes through toInt like the counts around it, although it is a size in bytes, so
             // the int range limits it.
             t.realtimeMaxSubscriptionBytes = std::max(1, toInt("realtime-max-subscription-bytes", v));
         }},
        {"realtime-max-subscriptions-per-user",
         [](Settings& t, const std::string& v) {
             t.realtimeMaxSubscriptionsPerUser = std::max(1, toInt("realtime-max-subscriptions-per-user", v));
         }},
        {"realtime-max-filter-values-per-user",
         [](Settings& t, const std::string& v) {
             t.realtimeMaxFilterValuesPerUser = std::max(1, toInt("realtime-max-filter-values-per-user", v));
         }},
        {"realtime-max-subscription-bytes-per-user",
         [](Settings& t, const std::string& v) {
             t.realtimeMaxSubscriptionBytesPerUser = std::max(1, toInt("realtime-max-subscription-bytes-per-user", v));
         }},
        {"realtime-joins-per-second",
         [](Settings& t, const std::string& v) {
             t.realtimeJoinsPerSecond = std::max(1, toInt("realtime-joins-per-second", v));
         }},
        {"realtime-max-waiting-work",
         [](Settings& t, const std::string& v) {
             t.realtimeMaxWaitingWork = std::max(1, toInt("realtime-max-waiting-work", v));
         }},
        {"realtime-joins-per-second-per-user",
         [](Settings& t, const std::string& v) {
             // Counted over all of a user's connections, and nothing here compares it with the
             // limit per connection; the two are set independently.
             t.realtimeJoinsPerSecondPerUser = std::max(1, toInt("realtime-joins-per-second-per-user", v));
         }},
        {"web-app-url",
         [](Settings& t, const std::string& v) {
             t.webAppUrl = v;
             while (!t.webAppUrl.empty() && t.webAppUrl.back() == '/') {
                 t.webAppUrl.pop_back();
             }
         }},
        {"web-app-dir", [](Settings& t, const std::string& v) { t.webAppDir = v; }},
        {"install-app-url",
         [](Settings& t, const std::string& v) {
             // An empty value is accepted and clears the address, which is how the command line
             // can undo one from a config file. Other schemes, such as javascript:, are refused
             // because the web app offers this address to its users.
             if (!v.empty() && v.rfind("https://", 0) != 0 && v.rfind("http://", 0) != 0) {
                 throw std::runtime_error("--install-app-url needs an http:// or https:// address");
             }
             t.installAppUrl = v;
         }},
        {"name",
         [](Settings& t, const std::string& v) {
             // An empty name is refused instead of falling back to the default; leaving the
             // setting out keeps that.
             if (v.empty() || v.size() > 100) {
                 throw std::runtime_error("--name needs between 1 and 100 characters");
             }
             t.serverName = v;
         }},
        {"allow-plain-http",
         [](Settings& t, const std::string& v) {
             t.allowPlainHttp = toBool("allow-plain-http", v);
         }},
        {"app-uri-scheme",
         [](Settings& t, const std::string& v) {
             static const std::regex scheme("^[a-z][a-z0-9+.-]{0,31}$");
             if (!std::regex_match(v, scheme)) {
                 throw std::runtime_error("--app-uri-scheme needs a URI scheme such as pictally");
             }
             t.appUriScheme = v;
         }},
    };
    const auto it = setters.find(key);
    if (it == setters.end()) {
        // Unknown keys are an error and not skipped, so a misspelled limit cannot leave the
        // default in force unnoticed.
        throw std::runtime_error("unknown setting \"" + key + "\" (see --help)");
    }
    it->second(s, value);
}

// Reads "key = value" lines and applies them from top to bottom, so a later line for the same key
// wins. The first bad line throws, with the lines before it already applied.
void readConfigFile(Settings& s, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read the config file " + path);
    }
    std::string line;
    while (std::getline(in, line)) {
        // A '#' starts a comment anywhere in the line, not just at its beginning, and there is no
        // quoting, so a value in the file cannot contain one. Such a value has to come from the
        // command line.
        const auto hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        const auto eq = line.find('=');
        // Tested after the comment is cut, so a line holding nothing but a comment counts as
        // blank. The '\r' covers files with Windows line ends.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        if (eq == std::string::npos) {
            throw std::runtime_error("config line without '=': " + line);
        }
        // A value of only blanks becomes an empty string and is still applied: "name =" reaches
        // the setter with "" and is refused there.
        auto trim = [](std::string t) {
            const auto a = t.find_first_not_of(" \t\r");
            const auto b = t.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        // Only the first '=' separates, so "database = dbname=postgres user=app" keeps
        // "dbname=postgres user=app" whole. `config` is not in the setter table, so a config file
        // cannot pull in another one.
        apply(s, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
}

} // namespace

// Goes by the text alone and resolves no name, so another host name that points to this machine
// still counts as exposed. The IPv6 form is matched without brackets.
bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Returns false only for --help, which tells the caller to stop without an error; bad input throws
// instead. `settings` may be partly filled when it does, so it should not be used after an
// exception.
bool parseSettings(int argc, char** argv, Settings& settings) {
    // The default folders go in first so that --sql-dir and --web-app-dir, from either source, can
    // replace them.
    settings.sqlDir = defaultSqlDir();
    settings.webAppDir = defaultWebAppDir();
    // Flags are collected before any is applied, which lets the config files go first wherever
    // --config stands.
    std::vector<std::pair<std::string, std::string>> flags;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Answers at once, before a config file is opened, so --help works beside a broken file.
        // Flags earlier in the line have only been checked for their form by then.
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return false;
        }
        if (arg.rfind("--", 0) != 0) {
            throw std::runtime_error("unexpected argument \"" + arg + "\" (see --help)");
        }
        arg.erase(0, 2);
        std::string value;
        // Splits at the first '=', so "--database=dbname=postgres" gives the value
        // "dbname=postgres".
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
        } else if (arg == "allow-plain-http" || arg == "dev-mailbox") {
            // These two switches never take the next argument as their value. "--dev-mailbox
            // false" therefore fails on the stray "false"; turning one off needs the form with
            // '='.
            value = "true";
        } else if (i + 1 < argc) {
            // Moves the loop on as well, so the value is not looked at again as a flag.
            value = argv[++i];
        } else {
            throw std::runtime_error("--" + arg + " needs a value");
        }
        flags.emplace_back(arg, value);
    }
    // Several --config flags are read in the order given, and a later file overrides an earlier
    // one.
    for (const auto& [key, value] : flags) {
        if (key == "config") {
            readConfigFile(settings, value);
        }
    }
    // Coming after the files, these win: "--port 8000 --config f" listens on 8000 even if f sets
    // another port.
    for (const auto& [key, value] : flags) {
        if (key != "config") {
            apply(settings, key, value);
        }
    }
    // Last, because host, public URL, mailbox and relay may come from different sources, and only
    // the final combination counts.
    checkExposure(settings);
    return true;
}

namespace {
// hardware_concurrency may return 0 when the number is unknown; that counts as one core, so the
// products below never become zero.
int cores() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}
} // namespace

// Splits the database's connections between this pool and everybody else. With 100 allowed, 3
// reserved and 2 of the server's own, usable is 97, others get 24 and 71 fit; on 4 cores with no
// --pool-size the result is min(71, 16) = 16.
int effectivePoolSize(const Settings& settings, const ConnectionRoom& room) {
    // Beyond what the database takes, a connection fails at start or, worse, under load with
    // "too many clients"; psql, backups and a second tool need some left over.
    const int usable = room.maxConnections - room.superuserReserved;
    // At least 3 stay free even on a small database: with usable at 10, a quarter would be only 2.
    const int others = std::max(3, usable / 4);
    const int fits = usable - others - room.ownBesidePool;
    // Shared by both errors below, so that each shows the same arithmetic. It is a lambda so that
    // the text is built only when one of them is thrown.
    const auto explain = [&] {
        return "PostgreSQL's max_connections is " + std::to_string(room.maxConnections) + " (" +
               std::to_string(room.superuserReserved) + " kept for superusers); " + std::to_string(others) +
               " stay free for other clients and " + std::to_string(room.ownBesidePool) +
               " are this server's own beside the pool";
    };
    // Checked before the requested size, which would otherwise be refused with advice that at most
    // 0 or fewer fit. With 10 allowed, 3 reserved and 4 of its own, 7 - 3 - 4 leaves 0.
    if (fits < 1) {
        throw std::runtime_error("no database connections are left for the pool: " + explain() +
                                 "; raise max_connections");
    }
    // A size that was asked for is refused, not quietly lowered, while the automatic size below is
    // cut to what fits. An unset size of 0 never gets in here, because fits is at least 1 by now.
    if (settings.poolSize > fits) {
        throw std::runtime_error("--pool-size " + std::to_string(settings.poolSize) +
                                 " does not fit: " + explain() + ", so at most " + std::to_string(fits) +
                                 " fit; lower --pool-size or raise max_connections");
    }
    // PostgreSQL gains little from more connections than a few per core; more only queue inside it.
    return settings.poolSize > 0 ? settings.poolSize : std::min(fits, std::max(4, 4 * cores()));
}

// One core gives 64, since 32 is below the floor, and 4 cores give 128. A number given with
// --threads is used as it is, without an upper limit here.
int effectiveThreads(const Settings& settings) {
    // A handler thread mostly waits (for the database or a client), so there are many.
    return settings.threads > 0 ? settings.threads : std::max(64, 32 * cores());
}

} // namespace pictally::backend
