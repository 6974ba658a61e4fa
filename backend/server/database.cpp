#include "database.h"

#include <iostream>

namespace pictally::backend::db {

Error::Error(std::string state, const std::string& message, std::optional<std::string> detailText,
             std::optional<std::string> hintText)
    : std::runtime_error(message)
    , sqlstate(std::move(state))
    , detail(std::move(detailText))
    , hint(std::move(hintText)) {
}

std::optional<std::string> Result::get(int row, int column) const {
    if (PQgetisnull(m_result.get(), row, column)) {
        return std::nullopt;
    }
    return std::string(PQgetvalue(m_result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(m_result.get(), row, column)));
}

long long Result::affected() const {
    const char* count = PQcmdTuples(m_result.get());
    return (count && *count) ? std::stoll(count) : 0;
}

Connection::Connection(const std::string& conninfo)
    : m_conninfo(conninfo) {
    m_conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(m_conn);
        PQfinish(m_conn);
        m_conn = nullptr;
        throw Error("08006", "cannot connect to the database: " + message, std::nullopt, std::nullopt);
    }
}

Connection::~Connection() {
    if (m_conn) {
        PQfinish(m_conn);
    }
}

void Connection::ensureHealthy() {
    m_deferred.clear();
    if (PQstatus(m_conn) != CONNECTION_OK) {
        reconnect();
    }
}

namespace {
std::optional<std::string> field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (!value) {
        return std::nullopt;
    }
    return std::string(value);
}

Result check(PGconn* conn, PGresult* raw) {
    Result result(raw);
    const auto status = PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
        return result;
    }
    if (!raw) {
        throw Error("08006", PQerrorMessage(conn), std::nullopt, std::nullopt);
    }
    throw Error(field(raw, PG_DIAG_SQLSTATE).value_or("XX000"),
                field(raw, PG_DIAG_MESSAGE_PRIMARY).value_or(PQresultErrorMessage(raw)),
                field(raw, PG_DIAG_MESSAGE_DETAIL), field(raw, PG_DIAG_MESSAGE_HINT));
}
} // namespace

namespace {

constexpr std::size_t maxPrepared = 256; // per connection; rarer shapes run unprepared

std::vector<const char*> valuesOf(const Params& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // libpq takes parameters as C strings: a NUL inside one would silently shorten it.
        if (p && p->find('\0') != std::string::npos) {
            throw Error("22021", "a value contains a NUL character", std::nullopt, std::nullopt);
        }
        values.push_back(p ? p->c_str() : nullptr);
    }
    return values;
}

Error connectionError(PGconn* conn) {
    return Error("08006", std::string("database connection: ") + PQerrorMessage(conn), std::nullopt, std::nullopt);
}

} // namespace

void Connection::defer(const std::string& sql, const Params& params) {
    (void)valuesOf(params); // refuse a NUL now, where the caller sees it
    m_deferred.push_back({sql, params});
}

bool Connection::dropDeferred() {
    const bool pending = !m_deferred.empty();
    m_deferred.clear();
    return pending;
}

void Connection::reconnect() {
    PQreset(m_conn);
    m_prepared.clear(); // prepared statements end with their server session
    m_nextName = 0;
}

Result Connection::exec(const std::string& sql, const Params& params, const std::vector<Oid>& types) {
    const auto deferred = std::move(m_deferred);
    m_deferred.clear();
    const Statement main{sql, params};
    try {
        return runPipeline(deferred, main, types);
    } catch (const Error& e) {
        // A connection lost (a database restart) before a transaction's first statement: the
        // server has nothing of it, so it is safe to reconnect and send it again once.
        const bool startsTransaction = !deferred.empty() && deferred.front().sql == "BEGIN";
        if (PQstatus(m_conn) == CONNECTION_OK || !startsTransaction) {
            throw;
        }
        reconnect();
        if (PQstatus(m_conn) != CONNECTION_OK) {
            throw connectionError(m_conn);
        }
        return runPipeline(deferred, main, types);
    }
}

Result Connection::runPipeline(const std::vector<Statement>& deferred, const Statement& main,
                               const std::vector<Oid>& types) {
    if (PQstatus(m_conn) != CONNECTION_OK) {
        reconnect();
        if (PQstatus(m_conn) != CONNECTION_OK) {
            throw connectionError(m_conn);
        }
    }
    // Every value is checked before anything is sent: a pipeline left half-sent would wait
    // for a sync that never comes.
    std::vector<std::vector<const char*>> deferredValues;
    for (const auto& statement : deferred) {
        deferredValues.push_back(valuesOf(statement.params));
    }
    const auto values = valuesOf(main.params);
    if (PQenterPipelineMode(m_conn) != 1) {
        throw connectionError(m_conn);
    }
    // Leaves pipeline mode on every way out, draining what the server still sends.
    struct Leave {
        PGconn* conn;
        ~Leave() {
            if (PQpipelineStatus(conn) != PQ_PIPELINE_OFF && PQexitPipelineMode(conn) != 1) {
                while (PGresult* r = PQgetResult(conn)) {
                    PQclear(r);
                }
                (void)PQexitPipelineMode(conn);
            }
        }
    } leave{m_conn};

    bool sent = true;
    for (std::size_t i = 0; i < deferred.size(); ++i) {
        const auto& values = deferredValues[i];
        sent = sent && PQsendQueryParams(m_conn, deferred[i].sql.c_str(), static_cast<int>(values.size()), nullptr,
                                         values.data(), nullptr, nullptr, 0) == 1;
    }
    const auto key = types.empty() ? main.sql : main.sql + '\n' + std::to_string(types.size());
    std::string name;
    bool prepare = false;
    if (const auto it = m_prepared.find(key); it != m_prepared.end()) {
        name = it->second;
    } else if (m_prepared.size() < maxPrepared && main.sql != "COMMIT" && main.sql != "ROLLBACK" &&
               main.sql != "BEGIN") {
        name = "pictally_" + std::to_string(m_nextName++);
        prepare = true;
        sent = sent && PQsendPrepare(m_conn, name.c_str(), main.sql.c_str(), static_cast<int>(values.size()),
                                     types.empty() ? nullptr : types.data()) == 1;
    }
    if (name.empty()) {
        sent = sent && PQsendQueryParams(m_conn, main.sql.c_str(), static_cast<int>(values.size()),
                                         types.empty() ? nullptr : types.data(), values.data(), nullptr,
                                         nullptr, 0) == 1;
    } else {
        sent = sent && PQsendQueryPrepared(m_conn, name.c_str(), static_cast<int>(values.size()), values.data(),
                                           nullptr, nullptr, 0) == 1;
    }
    sent = sent && PQpipelineSync(m_conn) == 1;
    if (!sent) {
        // The connection cannot take the rest; it is reopened before its next use.
        const auto error = connectionError(m_conn);
        PQreset(m_conn);
        m_prepared.clear();
        throw error;
    }

    // One result per statement (each followed by a null), then the sync.
    const std::size_t statements = deferred.size() + (prepare ? 1 : 0) + 1;
    std::optional<Error> failure;
    std::optional<Result> last;
    for (std::size_t i = 0; i < statements; ++i) {
        PGresult* raw = PQgetResult(m_conn);
        if (!raw) {
            throw connectionError(m_conn);
        }
        while (PGresult* extra = PQgetResult(m_conn)) {
            PQclear(extra);
        }
        const auto status = PQresultStatus(raw);
        if (status == PGRES_PIPELINE_ABORTED) {
            PQclear(raw);
            continue;
        }
        try {
            auto result = check(m_conn, raw);
            if (prepare && i == statements - 2) {
                m_prepared.emplace(key, name);
            }
            if (i == statements - 1) {
                last.emplace(std::move(result));
            }
        } catch (const Error& e) {
            if (!failure) {
                failure = e;
            }
        }
    }
    PGresult* sync = PQgetResult(m_conn);
    const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    if (!synced) {
        throw connectionError(m_conn);
    }
    if (failure) {
        throw *failure;
    }
    if (!last) {
        throw connectionError(m_conn);
    }
    return std::move(*last);
}

void Connection::execScript(const std::string& sql) {
    // PQexec runs every statement of the script; the last result tells whether all succeeded.
    (void)check(m_conn, PQexec(m_conn, sql.c_str()));
}

Lease::Lease(Pool& pool, std::unique_ptr<Connection> connection)
    : m_pool(pool)
    , m_connection(std::move(connection)) {
}

Lease::~Lease() {
    m_pool.release(std::move(m_connection));
}

Pool::Pool(std::string conninfo, int size)
    : m_conninfo(std::move(conninfo)) {
    for (int i = 0; i < size; ++i) {
        m_idle.push_back(std::make_unique<Connection>(m_conninfo));
    }
}

Lease Pool::acquire() {
    std::unique_lock lock(m_mutex);
    m_available.wait(lock, [this] { return !m_idle.empty(); });
    auto connection = std::move(m_idle.back());
    m_idle.pop_back();
    lock.unlock();
    connection->ensureHealthy();
    return Lease(*this, std::move(connection));
}

void Pool::release(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(connection));
    }
    m_available.notify_one();
}

Transaction::Transaction(Connection& connection)
    : m_connection(connection) {
    // Goes out with the transaction's first statement.
    m_connection.defer("BEGIN");
}

Transaction::~Transaction() {
    if (!m_done) {
        if (m_connection.dropDeferred()) {
            return; // nothing was sent
        }
        try {
            m_connection.exec("ROLLBACK");
        } catch (const std::exception& e) {
            std::cerr << "rollback failed: " << e.what() << '\n';
        }
    }
}

void Transaction::commit() {
    if (m_connection.dropDeferred()) {
        m_done = true;
        return; // nothing was sent, so there is nothing to commit
    }
    m_connection.exec("COMMIT");
    m_done = true;
}

} // namespace pictally::backend::db
