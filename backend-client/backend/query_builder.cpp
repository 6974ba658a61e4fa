#include "backend/query_builder.h"

#include "backend/auth_client.h"
#include "backend/backend_error.h"
#include "backend/client_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace backend {

using namespace Qt::StringLiterals;

namespace {

// Values of in.(…) that hold a separator, a quote or surrounding blanks go in double quotes.
QString inListValue(QString value) {
    static const QString reserved = u",()\"\\:"_s;
    const bool needsQuotes =
        value.isEmpty() || value.trimmed() != value ||
        std::any_of(value.cbegin(), value.cend(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes) {
        return value;
    }
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

QueryBuilder::QueryBuilder(const ClientContext* context, const QString& table)
    : m_context(context)
    , m_path(QLatin1Char('/') + encodeComponent(table)) {
}

QueryBuilder& QueryBuilder::select(const QString& columns) {
    QString cleaned;
    bool quoted = false;
    for (const QChar c : columns) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        }
        if (!quoted && c.isSpace()) {
            continue;
        }
        cleaned += c;
    }
    m_params.removeIf([](const auto& item) { return item.first == QLatin1String("select"); });
    m_params.prepend({u"select"_s, cleaned});
    if (m_method != "GET") {
        m_prefer.removeIf([](const QString& item) { return item.startsWith(QLatin1String("return=")); });
        m_prefer.append(u"return=representation"_s);
    }
    return *this;
}

QueryBuilder& QueryBuilder::addFilter(const QString& column, const QString& op, const QString& value) {
    m_params.append({column, op + QLatin1Char('.') + value});
    return *this;
}

QueryBuilder& QueryBuilder::eq(const QString& column, const QString& value) {
    return addFilter(column, u"eq"_s, value);
}

QueryBuilder& QueryBuilder::neq(const QString& column, const QString& value) {
    return addFilter(column, u"neq"_s, value);
}

QueryBuilder& QueryBuilder::is(const QString& column, std::optional<bool> value) {
    return addFilter(column, u"is"_s, !value ? u"null"_s : (*value ? u"true"_s : u"false"_s));
}

QueryBuilder& QueryBuilder::in(const QString& column, const QStringList& values) {
    QStringList unique;
    QSet<QString> seen;
    for (const auto& value : values) {
        if (!seen.contains(value)) {
            seen.insert(value);
            unique << inListValue(value);
        }
    }
    return addFilter(column, u"in"_s, QLatin1Char('(') + unique.join(QLatin1Char(',')) + QLatin1Char(')'));
}

QueryBuilder& QueryBuilder::order(const QString& column, bool descending, std::optional<bool> nullsLast) {
    QString term = column + (descending ? u".desc"_s : u".asc"_s);
    if (nullsLast) {
        term += *nullsLast ? u".nullslast"_s : u".nullsfirst"_s;
    }
    m_order << term;
    return *this;
}

QueryBuilder& QueryBuilder::limit(int count) {
    m_params.append({u"limit"_s, QString::number(count)});
    return *this;
}

QueryBuilder& QueryBuilder::single() {
    m_single = true;
    return *this;
}

void QueryBuilder::setBody(const QJsonValue& rows) {
    m_body = rows.isArray() ? QJsonDocument(rows.toArray()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(rows.toObject()).toJson(QJsonDocument::Compact);
    m_hasBody = true;
    if (rows.isArray()) {
        // Rows with different keys: name the union so that missing keys become defaults.
        QStringList columns;
        for (const auto& row : rows.toArray()) {
            for (const auto& key : row.toObject().keys()) {
                const QString quotedKey = QLatin1Char('"') + key + QLatin1Char('"');
                if (!columns.contains(quotedKey)) {
                    columns << quotedKey;
                }
            }
        }
        if (!columns.isEmpty()) {
            m_params.append({u"columns"_s, columns.join(QLatin1Char(','))});
        }
    }
}

QueryBuilder& QueryBuilder::insert(const QJsonValue& rows, bool returnRepresentation) {
    m_method = "POST";
    setBody(rows);
    if (returnRepresentation) {
        m_prefer.append(u"return=representation"_s);
    }
    return *this;
}

QueryBuilder& QueryBuilder::upsert(const QJsonValue& rows, bool mergeDuplicates, const QString& onConflict) {
    m_method = "POST";
    setBody(rows);
    m_prefer.prepend(mergeDuplicates ? u"resolution=merge-duplicates"_s : u"resolution=ignore-duplicates"_s);
    if (!onConflict.isEmpty()) {
        m_params.append({u"on_conflict"_s, onConflict});
    }
    return *this;
}

QueryBuilder& QueryBuilder::insertText(const QByteArray& objectText, bool returnRepresentation) {
    m_method = "POST";
    m_body = objectText;
    m_hasBody = true;
    if (returnRepresentation) {
        m_prefer.append(u"return=representation"_s);
    }
    return *this;
}

QueryBuilder& QueryBuilder::upsertText(const QByteArray& objectText, bool mergeDuplicates) {
    m_method = "POST";
    m_body = objectText;
    m_hasBody = true;
    m_prefer.prepend(mergeDuplicates ? u"resolution=merge-duplicates"_s : u"resolution=ignore-duplicates"_s);
    return *this;
}

QueryBuilder& QueryBuilder::update(const QJsonObject& values) {
    m_method = "PATCH";
    setBody(values);
    return *this;
}

QueryBuilder& QueryBuilder::remove() {
    m_method = "DELETE";
    return *this;
}

QUrl QueryBuilder::url() const {
    QStringList parts;
    auto params = m_params;
    if (!m_order.isEmpty()) {
        params.append({u"order"_s, m_order.join(QLatin1Char(','))});
    }
    for (const auto& [key, value] : params) {
        // Everything but unreserved characters is encoded, so '+' cannot turn into a space
        // and commas or parentheses inside values cannot be misread.
        parts << encodeComponent(key) + QLatin1Char('=') + encodeComponent(value);
    }
    return m_context->serviceUrl(Service::Rest, m_path, parts.join(QLatin1Char('&')));
}

QCoro::Task<QJsonValue> QueryBuilder::execute() const {
    return run(*this);
}

QCoro::Task<QByteArray> QueryBuilder::executeBody() const {
    return bodyOnly(*this);
}

QCoro::Task<QByteArray> QueryBuilder::bodyOnly(QueryBuilder query) {
    Body body = co_await runForBody(std::move(query));
    co_return std::move(body.bytes);
}

QCoro::Task<QJsonValue> QueryBuilder::run(QueryBuilder query) {
    const Body body = co_await runForBody(std::move(query));
    if (body.bytes.trimmed().isEmpty()) {
        co_return QJsonValue(QJsonValue::Null);
    }
    auto value = co_await parseJsonValueAsync(body.bytes);
    if (!value) {
        throw BackendError::invalidReply(Service::Rest, body.status, u"reply is not JSON"_s);
    }
    co_return *value;
}

QCoro::Task<QueryBuilder::Body> QueryBuilder::runForBody(QueryBuilder query) {
    const ClientContext* context = query.m_context;
    const bool reads = query.m_method == "GET" || query.m_method == "HEAD";
    for (int attempt = 0;; ++attempt) {
        const auto token = co_await context->auth()->accessToken();
        auto request = context->newRequest(query.m_method, query.url(),
                                           token.value_or(context->options().publishableKey));
        request.setHeader(reads ? "Accept-Profile" : "Content-Profile", context->options().schema.toUtf8());
        if (!reads) {
            request.setHeader("Content-Type", "application/json");
            request.body = query.m_hasBody ? query.m_body : QByteArray();
        }
        if (!query.m_prefer.isEmpty()) {
            request.setHeader("Prefer", query.m_prefer.join(u", "_s).toUtf8());
        }
        if (query.m_single) {
            request.setHeader("Accept", "application/vnd.pgrst.object+json");
        }
        const auto reply = co_await context->transport().send(std::move(request), Service::Rest);
        if (!reply.isSuccess()) {
            auto error = BackendError::fromRestReply(reply);
            // A token the server calls expired (clocks disagree, or the app slept through the
            // tick) is refreshed once and the request sent again.
            const bool tokenRefused = reply.status == 401 && (error.code() == QLatin1String("PGRST301") ||
                                                              error.code() == QLatin1String("PGRST303"));
            if (attempt == 0 && tokenRefused && token) {
                bool refreshed = false;
                try {
                    co_await context->auth()->refreshSession(true);
                    refreshed = true;
                } catch (const BackendError&) {
                }
                if (refreshed) {
                    continue;
                }
            }
            throw error;
        }
        co_return Body{.status = reply.status, .bytes = reply.body};
    }
}

} // namespace backend
