#include "supabase_live_feed.h"

#include "live_rows.h"
#include "row_parsing.h"

#include "backend/backend_client.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLive, "pictally.live")

SupabaseLiveFeed::SupabaseLiveFeed(backend::Client& client, QObject* parent)
    : LiveFeed(parent)
    , m_client(client)
{
    connect(&m_client.realtime(), &backend::RealtimeClient::connectionChanged, this,
            &LiveFeed::connectionChanged);
}

void SupabaseLiveFeed::start()
{
    if (m_channel) {
        return;
    }
    QList<backend::PostgresChangesFilter> filters;
    for (const QString& table : liveTables()) {
        filters.append(backend::PostgresChangesFilter{.table = table});
    }
    m_channel = m_client.realtime().channel(u"pictally"_qs, filters);
    connect(m_channel, &backend::RealtimeChannel::subscribed, this, &LiveFeed::resumed);
    connect(m_channel, &backend::RealtimeChannel::changeReceived, this, &SupabaseLiveFeed::onChange);
    m_channel->subscribe();
}

void SupabaseLiveFeed::onChange(const backend::PostgresChange& change)
{
    using Type = backend::PostgresChange::Type;
    const LiveChange::Kind kind = change.type == Type::Insert   ? LiveChange::Kind::inserted
                                  : change.type == Type::Update ? LiveChange::Kind::updated
                                                                : LiveChange::Kind::removed;
    try {
        if (const auto read = readLiveChange(change.table, kind, change.record, change.oldRecord)) {
            Q_EMIT received(*read);
        }
    } catch (const RowError& error) {
        // The row stays as the last load or refresh showed it; the next gap's refresh mends it.
        qCWarning(lcLive) << "a change of" << change.table << "could not be read:" << error.what();
    }
}
