#pragma once

#include <condition_variable>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// libpq connections: a pool that the request threads borrow from, results with owned memory,
// and errors that carry the SQLSTATE so the services can map them to HTTP.
namespace pictally::backend::db {

using Param = std::optional<std::string>;
using Params = std::vector<Param>;

class Error : public std::runtime_error {
public:
    Error(std::string sqlstate, const std::string& message, std::optional<std::string> detail,
          std::optional<std::string> hint);
    std::string sqlstate;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
};

// One query's rows; cells are text (or none for NULL).
class Result {
public:
    explicit Result(PGresult* result)
        : m_result(result, &PQclear) {}
    [[nodiscard]] int rows() const { return PQntuples(m_result.get()); }
    [[nodiscard]] std::optional<std::string> get(int row, int column) const;
    [[nodiscard]] std::string text(int row, int column) const {
        return get(row, column).value_or(std::string());
    }
    [[nodiscard]] long long affected() const;

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> m_result;
};

class Connection {
public:
    explicit Connection(const std::string& conninfo);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement with bound text parameters (types left to the server, or given).
    // Statements are prepared once per connection and shape, and go out in one round trip
    // together with whatever was deferred.
    Result exec(const std::string& sql, const Params& params = {}, const std::vector<Oid>& types = {});
    // Sends `sql` together with the next exec() (BEGIN, the caller's role and claims), so a
    // request pays one round trip for them and its first statement. Its errors surface there.
    void defer(const std::string& sql, const Params& params = {});
    // Drops what is still deferred; true when there was something (nothing was sent yet).
    bool dropDeferred();
    // Runs a script of several statements without parameters (migrations only).
    void execScript(const std::string& sql);
    void ensureHealthy();

private:
    struct Statement {
        std::string sql;
        Params params;
    };
    // Sends the deferred statements and `main` in one pipeline; the result is main's.
    Result runPipeline(const std::vector<Statement>& deferred, const Statement& main, const std::vector<Oid>& types);
    void reconnect();

    std::string m_conninfo;
    PGconn* m_conn = nullptr;
    std::vector<Statement> m_deferred;
    std::unordered_map<std::string, std::string> m_prepared; // statement text -> prepared name
    int m_nextName = 0;
};

class Pool;

// A borrowed connection, returned to the pool when it goes out of scope.
class Lease {
public:
    Lease(Pool& pool, std::unique_ptr<Connection> connection);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection* operator->() { return m_connection.get(); }
    Connection& operator*() { return *m_connection; }

private:
    Pool& m_pool;
    std::unique_ptr<Connection> m_connection;
};

class Pool {
public:
    Pool(std::string conninfo, int size);
    Lease acquire();

private:
    friend class Lease;
    void release(std::unique_ptr<Connection> connection);

    std::string m_conninfo;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<Connection>> m_idle;
};

// BEGIN on construction; ROLLBACK unless commit() was called.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& m_connection;
    bool m_done = false;
};

} // namespace pictally::backend::db
