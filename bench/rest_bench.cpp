// The REST layer under load: the snapshot's five reads through pictally-backend by clients
// that keep their connections alive, next to the same transactions (BEGIN, the role and
// claims, the SELECT, COMMIT) sent through libpq by as many threads of one program.
//
// Environment: PICTALLY_BENCH_URL, PICTALLY_BENCH_KEY (the server and its publishable key),
// PICTALLY_BENCH_DATABASE (libpq connection string of its database, as its owner),
// PICTALLY_BENCH_SQL (bench/snapshot_account.sql); optional PICTALLY_BENCH_SECONDS (30 per
// run), PICTALLY_BENCH_CLIENTS ("8,50"), PICTALLY_BENCH_GROUPS (10), _MEMBERS (4),
// _REQUESTS (5), _PHOTOS (2).

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <libpq-fe.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A variable that is set but empty counts as unset and gives the fallback.
std::string env(const char* name, const std::string& fallback = {}) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Declared noreturn, so code after a failed check can rely on the checked condition.
[[noreturn]] void die(const std::string& message) {
    std::cerr << "rest_bench: " << message << '\n';
    std::exit(1);
}

// One kept-alive HTTP/1.1 connection to the server.
class HttpConnection {
public:
    explicit HttpConnection(const std::string& url) {
        const auto colon = url.rfind(':');
        const int port = std::atoi(url.c_str() + colon + 1);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            die("cannot connect to " + url);
        }
        // Turns off Nagle's algorithm, which can hold a small segment back until earlier data is
        // acknowledged and would add that wait to the measured times.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~HttpConnection() { ::close(m_fd); }
    // The object owns the descriptor; a copy would close it a second time.
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Sends `request` and reads one response; its status, or 0 when the connection failed.
    int exchange(const std::string& request, std::string* body = nullptr) {
        // The request has to go out in one send; a short count is treated as a failed connection.
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // program.
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            return 0;
        }
        // The buffer is examined before anything is received, and again after each piece, because
        // a response can arrive split at any point, even within its headers.
        while (true) {
            const auto end = m_buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The status follows the first blank: in "HTTP/1.1 200 OK" that is index 8, and
                // std::atoi reads from 9 and stops after 200.
                const auto status = std::atoi(m_buffer.c_str() + m_buffer.find(' ') + 1);
                // Header names may come in any case, so the search runs on a lower-case copy. The
                // copy ends before the body, whose text could otherwise be taken for a header.
                std::string lower = m_buffer.substr(0, end);
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                // The size is known only from Content-Length, whose name with its colon is 15
                // characters long. Without that header the body counts as empty, so a server that
                // answers in chunks would not be read correctly by this client.
                const auto at = lower.find("content-length:");
                const auto length =
                    at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 15, nullptr, 10);
                // The 4 is the blank line that ends the headers: with `end` at 100 and a body of
                // 50 bytes, the response is complete at 154 bytes.
                if (m_buffer.size() >= end + 4 + length) {
                    if (body) {
                        *body = m_buffer.substr(end + 4, length);
                    }
                    // Removes just this response, so bytes that follow it remain as the start of
                    // the next one.
                    m_buffer.erase(0, end + 4 + length);
                    return status;
                }
            }
            char chunk[65536];
            const auto n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // Zero means that the server closed the connection, a negative value an error; either
            // way the response is incomplete.
            if (n <= 0) {
                return 0;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

// Collects 6 bits per character and writes a byte whenever 8 are there. "TQ" is 19 and 16,
// together 1232 in 12 bits; shifted right by 4 that is 77, "M", and the last 4 bits are dropped as
// filling.
std::string base64UrlDecode(const std::string& text) {
    std::string out;
    int bits = 0;
    unsigned buffer = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        // Characters outside the alphabet, such as "=" padding, are skipped without an error.
        if (v < 0)
            continue;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// One read in both its forms, so that the two peers in main can be given the same work by index.
struct Read {
    std::string path;  // through the server
    std::string query; // the statement the server runs for it (same shape as the REST layer's)
};

// The snapshot's five reads.
std::vector<Read> snapshotReads() {
    // The database builds the whole JSON array and returns it as a single text value. json_agg
    // gives null when there are no rows, which coalesce turns into the empty array.
    const auto all = [](const std::string& table) {
        return "SELECT coalesce(json_agg(pgrst_row), '[]')::text FROM (SELECT pgrst_t.* FROM public." +
               table + " AS pgrst_t) pgrst_row";
    };
    // The last statement is the one with a parameter: its "$1" stands for the value in the path's
    // "neq.revoked", and the libpq worker in main recognises it by that text. A further parameter
    // in a statement would need a value there too.
    return {
        {"/rest/v1/groups?select=*", all("groups")},
        {"/rest/v1/members?select=*", all("members")},
        {"/rest/v1/requests?select=*", all("requests")},
        {"/rest/v1/responses?select=*", all("responses")},
        {"/rest/v1/"
         "group_invitations?select=id,member_id,status,sent_at&status=neq.revoked&order=sent_at.asc."
         "nullsfirst",
         "SELECT coalesce(json_agg(pgrst_row), '[]')::text FROM (SELECT pgrst_t.id, pgrst_t.member_id, "
         "pgrst_t.status, pgrst_t.sent_at FROM public.group_invitations AS pgrst_t WHERE pgrst_t.status <> "
         "$1 ORDER BY pgrst_t.sent_at ASC NULLS FIRST) pgrst_row"},
    };
}

// The result of one run: a time per request, failed ones included, the number of failures, and the
// length of the run. The throughput is the size of `ms` divided by `seconds`.
struct Figures {
    std::vector<double> ms;
    long errors = 0;
    double seconds = 0;
    // Sorts the times in place, which loses their order but not their number, so the throughput
    // can still be computed afterwards.
    [[nodiscard]] double percentile(double p) {
        if (ms.empty()) {
            return 0;
        }
        std::sort(ms.begin(), ms.end());
        // The index is rounded down and capped at the last one: for 8 values p = 0.5 gives index
        // 4, the upper of the two in the middle.
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
    }
};

// Runs `clients` threads of `work` (one call = one timed request) for `seconds`.
template <class MakeWorker> Figures load(int clients, int seconds, MakeWorker makeWorker) {
    Figures figures;
    std::mutex mutex;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    // One end for all threads, fixed before they start. Opening the connections takes up part of
    // the run, but it is outside the time of any single request.
    const auto end = start + std::chrono::seconds(seconds);
    for (int i = 0; i < clients; ++i) {
        // `i` is captured by value, as the loop changes it while the threads run; the rest is
        // captured by reference, which holds because load joins the threads before it returns.
        threads.emplace_back([&, i] {
            // Called inside the thread, so every client makes its own worker with its own
            // connection, and nothing is shared between clients while they are timed.
            auto work = makeWorker(i);
            std::vector<double> mine;
            long errors = 0;
            // Holds back threads that are ready early until the last one has been created, so that
            // the first do not measure an almost idle server.
            while (!go) {
                std::this_thread::yield();
            }
            // Starting at the client's number spreads the clients over the reads: with five reads
            // client 0 begins with read 0 and client 7 with read 2. The end is checked between
            // requests, so one already begun is completed and counted.
            for (std::size_t n = static_cast<std::size_t>(i); Clock::now() < end; ++n) {
                const auto t0 = Clock::now();
                const bool ok = work(n);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                errors += ok ? 0 : 1;
            }
            // Each thread collects its own times and takes the lock once, after its last request,
            // so the merging does not disturb its measurements.
            std::lock_guard lock(mutex);
            figures.ms.insert(figures.ms.end(), mine.begin(), mine.end());
            figures.errors += errors;
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    // Measured after the joins, so it includes requests that ran past the planned end, and the
    // throughput is divided by the real time.
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
}

// Returns an open connection or ends the program. The caller owns it and must PQfinish it.
PGconn* connect(const std::string& conninfo) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        die(std::string("database: ") + PQerrorMessage(c));
    }
    return c;
}

// A number the database answers to `sql` (one row, one column).
int queryNumber(PGconn* c, const char* sql) {
    // Anything but exactly one row ends the program, so the value read below exists.
    PGresult* r = PQexec(c, sql);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
        die(std::string("database: ") + PQresultErrorMessage(r));
    }
    const int n = std::atoi(PQgetvalue(r, 0, 0));
    PQclear(r);
    return n;
}

// How many more connections the database takes now, beside what is open (the server's pool
// and Realtime among it) and the slots it keeps for superusers, with two to spare for a
// look with psql. The libpq peer runs no more clients than that: beyond it PostgreSQL
// answers "sorry, too many clients already".
int freeConnections(const std::string& conninfo) {
    PGconn* c = connect(conninfo);
    const int max = queryNumber(c, "select current_setting('max_connections')::int");
    const int reserved = queryNumber(c, "select current_setting('superuser_reserved_connections')::int");
    const int open =
        queryNumber(c, "select count(*)::int from pg_stat_activity where backend_type = 'client backend'");
    PQfinish(c);
    // This connection is gone again, so it does not count against the room.
    return std::max(0, max - reserved - (open - 1) - 2);
}

// Reports a failure to the caller instead of ending the program, so that a failed statement under
// load counts as an error. Parameters are passed as text with their types left to the server, and
// their pointers need to stay valid only during the call. PQexecParams takes a single statement,
// so several must be sent as several calls.
bool run(PGconn* c, const char* sql, const std::vector<const char*>& params = {}) {
    PGresult* r =
        PQexecParams(c, sql, static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(r);
    PQclear(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

} // namespace

int main() {
    const auto url = env("PICTALLY_BENCH_URL");
    const auto key = env("PICTALLY_BENCH_KEY");
    const auto database = env("PICTALLY_BENCH_DATABASE");
    const auto sqlFile = env("PICTALLY_BENCH_SQL");
    if (url.empty() || key.empty() || database.empty() || sqlFile.empty()) {
        die("set PICTALLY_BENCH_URL, PICTALLY_BENCH_KEY, PICTALLY_BENCH_DATABASE and PICTALLY_BENCH_SQL");
    }
    // std::atoi gives 0 for text that is no number, and the lower bound turns this into a run of
    // one second.
    const int seconds = std::max(1, std::atoi(env("PICTALLY_BENCH_SECONDS", "30").c_str()));
    std::vector<int> clientCounts;
    {
        std::stringstream list(env("PICTALLY_BENCH_CLIENTS", "8,50"));
        // "8,50" gives two rounds, first with 8 clients and then with 50. An entry that is no
        // number becomes 1.
        for (std::string item; std::getline(list, item, ',');) {
            clientCounts.push_back(std::max(1, std::atoi(item.c_str())));
        }
    }

    // A signed-in user and its account, written straight into the database.
    HttpConnection setup(url);
    std::string body;
    // The Content-Length must match the body, the two characters "{}".
    const std::string signUp = "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key +
                               "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    if (setup.exchange(signUp, &body) != 200) {
        die("sign-up failed: " + body);
    }
    const auto session = json::parse(body);
    const std::string token = session["access_token"];
    const std::string userId = session["user"]["id"];
    // The claims are the part of the token between its first and last dot: in "aa.bbbb.cc" the
    // dots are at 2 and 7, so 4 characters from 3 on. The libpq peer gives this JSON to the
    // database, so both peers read as the same user.
    const auto claims =
        base64UrlDecode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1));

    std::ifstream in(sqlFile);
    std::stringstream text;
    text << in.rdbuf();
    auto sql = text.str();
    // The printf below takes the counts by position, 1 to 4, so the order matters. Passing them
    // through std::atoi means that only a number can get into the SQL.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"{{user_id}}", userId},
        {"{{groups}}", std::to_string(std::atoi(env("PICTALLY_BENCH_GROUPS", "10").c_str()))},
        {"{{members}}", std::to_string(std::atoi(env("PICTALLY_BENCH_MEMBERS", "4").c_str()))},
        {"{{requests}}", std::to_string(std::atoi(env("PICTALLY_BENCH_REQUESTS", "5").c_str()))},
        {"{{photos}}", std::to_string(std::atoi(env("PICTALLY_BENCH_PHOTOS", "2").c_str()))}};
    for (const auto& [placeholder, value] : values) {
        // Searches from the beginning after each replacement until none is left, so a value must
        // not contain its own placeholder, or the loop would not end.
        for (auto at = sql.find(placeholder); at != std::string::npos; at = sql.find(placeholder)) {
            sql.replace(at, placeholder.size(), value);
        }
    }
    {
        PGconn* c = connect(database);
        // PQexec runs the statements in order, stops at the first error and returns the last
        // result. Checking that one result therefore covers the whole script, and after an error
        // closing the connection undoes the transaction.
        PGresult* r = PQexec(c, ("begin;" + sql + "; commit;").c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            die(std::string("generating the account failed: ") + PQresultErrorMessage(r));
        }
        PQclear(r);
        PQfinish(c);
    }

    const auto reads = snapshotReads();
    // The requests are built once, before the runs, so putting the text together is not part of
    // the measured time.
    std::vector<std::string> requests;
    std::size_t bytes = 0;
    for (const auto& read : reads) {
        requests.push_back("GET " + read.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key +
                           "\r\nAuthorization: Bearer " + token + "\r\nAccept: application/json\r\n\r\n");
        std::string reply;
        // Sends each read once before the timing starts. A read that does not work ends the
        // program here instead of appearing as errors in the table.
        if (setup.exchange(requests.back(), &reply) != 200) {
            die("read failed: " + read.path + ": " + reply);
        }
        bytes += reply.size();
    }
    std::printf("account: %s groups, %s slots each, %s requests each, %s photos per answer; the five reads "
                "return %.1f KiB together\n",
                values[1].second.c_str(), values[2].second.c_str(), values[3].second.c_str(),
                values[4].second.c_str(), static_cast<double>(bytes) / 1024);
    std::printf("%d s per run; one request = one of the five reads in turn\n\n", seconds);
    std::printf("%-8s %-16s %10s %10s %12s %8s\n", "clients", "peer", "median ms", "p99 ms", "requests/s",
                "errors");

    bool goalsMet = true;
    for (const int clients : clientCounts) {
        // The server's run is finished before the libpq peer starts, so the two do not compete for
        // the database.
        auto server = load(clients, seconds, [&](int) {
            // The worker is a lambda that is returned and so must be movable, which the connection
            // is not; the shared_ptr lets it carry the connection and closes it when the worker's
            // thread ends.
            auto connection = std::make_shared<HttpConnection>(url);
            return [connection, &requests](std::size_t n) {
                return connection->exchange(requests[n % requests.size()]) == 200;
            };
        });
        // Asked after the server's run, so connections that the server opened under load and still
        // holds are counted as taken.
        const int directClients = std::min(clients, freeConnections(database));
        if (directClients < 1) {
            die("the database has no connection left for the libpq peer");
        }
        if (directClients < clients) {
            std::printf(
                "%-8d libpq peer with %d connections: all the database has left beside the server's\n",
                clients, directClients);
        }
        auto direct = load(directClients, seconds, [&](int) {
            // PQfinish is the deleter, so the connection closes with the worker at the end of its
            // thread.
            std::shared_ptr<PGconn> c(connect(database), &PQfinish);
            return [c, &reads, &claims](std::size_t n) {
                const auto& read = reads[n % reads.size()];
                const char* revoked = "revoked";
                // Each step runs only if those before it succeeded, so the first failure leads
                // straight to the rollback.
                bool ok = run(c.get(), "BEGIN");
                // The third argument `true` limits both settings to the current transaction. They
                // need the BEGIN before them and must be set again for every request, since COMMIT
                // drops them.
                ok = ok && run(c.get(),
                               "select set_config('role', 'authenticated', true), "
                               "set_config('request.jwt.claims', $1, true)",
                               {claims.c_str()});
                // The number of values must match the statement: the one with "$1" gets one value,
                // the others an empty list.
                ok = ok && run(c.get(), read.query.c_str(),
                               read.query.find("$1") != std::string::npos ? std::vector<const char*>{revoked}
                                                                          : std::vector<const char*>{});
                ok = ok && run(c.get(), "COMMIT");
                if (!ok) {
                    // After an error PostgreSQL refuses further statements in the transaction;
                    // without this the following requests on the connection would fail as well.
                    run(c.get(), "ROLLBACK");
                }
                return ok;
            };
        });
        const auto serverMedian = server.percentile(0.5);
        const auto serverP99 = server.percentile(0.99);
        const auto directMedian = direct.percentile(0.5);
        const auto directP99 = direct.percentile(0.99);
        std::printf("%-8d %-16s %10.2f %10.2f %12.0f %8ld\n", clients, "pictally-backend", serverMedian,
                    serverP99, static_cast<double>(server.ms.size()) / server.seconds, server.errors);
        std::printf("%-8d %-16s %10.2f %10.2f %12.0f %8ld\n", directClients, "libpq", directMedian, directP99,
                    static_cast<double>(direct.ms.size()) / direct.seconds, direct.errors);
        // The guard avoids a division by zero when the libpq run has no times.
        const auto ratio = directMedian > 0 ? serverMedian / directMedian : 0;
        // The limit on p99 applies from 50 clients on, so a round with 8 is judged by the ratio
        // and the errors alone. Medians of 3.0 ms and 2.0 ms give 1.5, which is within the goal.
        const bool met = ratio <= 2.0 && (clients < 50 || serverP99 <= 200) && server.errors == 0;
        // One missed round is enough to make the final line say "missed"; the later rounds still
        // run.
        goalsMet = goalsMet && met;
        std::printf("%-8d ratio of medians backend / libpq: %.2f (goal <= 2%s, 0 errors) %s\n\n", clients,
                    ratio, clients >= 50 ? ", p99 <= 200 ms" : "", met ? "met" : "MISSED");
    }
    std::printf("goals %s\n", goalsMet ? "met" : "missed (see bench/README.md)");
    // The status is 0 even when a goal was missed, so a script has to read the printed verdict;
    // die gives 1 when the bench itself could not run.
    return 0;
}
