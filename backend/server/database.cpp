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
    if (PQstatus(m_conn) != CONNECTION_OK) {
        PQreset(m_conn);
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

Result Connection::exec(const std::string& sql, const Params& params, const std::vector<Oid>& types) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // libpq takes parameters as C strings: a NUL inside one would silently shorten it.
        if (p && p->find('\0') != std::string::npos) {
            throw Error("22021", "a value contains a NUL character", std::nullopt, std::nullopt);
        }
        values.push_back(p ? p->c_str() : nullptr);
    }
    return check(m_conn,
                 PQexecParams(m_conn, sql.c_str(), static_cast<int>(params.size()),
                              types.empty() ? nullptr : types.data(), values.data(), nullptr, nullptr, 0));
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
    m_connection.exec("BEGIN");
}

Transaction::~Transaction() {
    if (!m_done) {
        try {
            m_connection.exec("ROLLBACK");
        } catch (const std::exception& e) {
            std::cerr << "rollback failed: " << e.what() << '\n';
        }
    }
}

void Transaction::commit() {
    m_connection.exec("COMMIT");
    m_done = true;
}

} // namespace pictally::backend::db
