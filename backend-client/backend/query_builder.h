#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace backend {

class ClientContext;

//! Builds one REST request on a table (or a server function) and runs it. A value: copy it,
//! chain filters on it, then co_await execute(). Made by Client::from() and Client::rpc(); it
//! holds a pointer to the client's context, so the Client must outlive the running request.
class QueryBuilder {
public:
    //! A read of `table` (all columns unless select() says otherwise).
    QueryBuilder(const ClientContext* context, const QString& table);

    //! Columns to return (`*` by default); after a write it asks for the written rows.
    QueryBuilder& select(const QString& columns = QStringLiteral("*"));
    //! Rows whose `column` equals `value`.
    QueryBuilder& eq(const QString& column, const QString& value);
    //! Rows whose `column` differs from `value`.
    QueryBuilder& neq(const QString& column, const QString& value);
    //! Rows whose `column` IS NULL (no value), IS TRUE or IS FALSE.
    QueryBuilder& is(const QString& column, std::optional<bool> value);
    //! Rows whose `column` is one of `values` (duplicates dropped, reserved characters quoted).
    QueryBuilder& in(const QString& column, const QStringList& values);
    //! Sorts by `column`; `nullsLast` unset leaves the server's default placement of nulls.
    QueryBuilder& order(const QString& column, bool descending = false, std::optional<bool> nullsLast = {});
    //! At most `count` rows.
    QueryBuilder& limit(int count);
    //! Expects exactly one row and returns it as an object (406 / PGRST116 otherwise).
    QueryBuilder& single();

    //! Inserts an object or an array of objects; with `returnRepresentation` returns the rows.
    QueryBuilder& insert(const QJsonValue& rows, bool returnRepresentation = false);
    //! Inserts or, on a key conflict, merges (or ignores) the rows.
    QueryBuilder& upsert(const QJsonValue& rows, bool mergeDuplicates = true, const QString& onConflict = {});
    //! Inserts one object given as JSON text, sent as it is so that its keys keep their order.
    QueryBuilder& insertText(const QByteArray& objectText, bool returnRepresentation = false);
    //! Upserts one object given as JSON text, sent as it is.
    QueryBuilder& upsertText(const QByteArray& objectText, bool mergeDuplicates = true);
    //! Updates the filtered rows with `values`.
    QueryBuilder& update(const QJsonObject& values);
    //! Deletes the filtered rows.
    QueryBuilder& remove();

    //! Sends the request; the reply's JSON (null for an empty reply). Throws BackendError.
    [[nodiscard]] QCoro::Task<QJsonValue> execute() const;
    //! Sends the request; the reply's body as it came, for a caller that reads large replies
    //! itself. Throws BackendError as execute() does.
    [[nodiscard]] QCoro::Task<QByteArray> executeBody() const;

    //! The address the request goes to, with its encoded query.
    [[nodiscard]] QUrl url() const;
    //! The HTTP method the request uses.
    [[nodiscard]] QByteArray method() const { return m_method; }

private:
    friend class Client;
    QueryBuilder& addFilter(const QString& column, const QString& op, const QString& value);
    void setBody(const QJsonValue& rows);
    static QCoro::Task<QJsonValue> run(QueryBuilder query);
    struct Body {
        int status = 0;
        QByteArray bytes;
    };
    static QCoro::Task<Body> runForBody(QueryBuilder query);
    static QCoro::Task<QByteArray> bodyOnly(QueryBuilder query);

    const ClientContext* m_context;
    QString m_path;
    QByteArray m_method = "GET";
    QList<QPair<QString, QString>> m_params;
    QStringList m_order;
    QStringList m_prefer;
    QByteArray m_body;
    bool m_hasBody = false;
    bool m_single = false;
};

} // namespace backend
