#pragma once

#include "data/live_feed.h"

#include <QPointer>

namespace backend {
class Client;
class RealtimeChannel;
struct PostgresChange;
} // namespace backend

// The live feed of a backend project: one realtime channel with a subscription to every
// table of the snapshot. The backend sends each subscriber only the rows its read rules let it
// see, so the subscriptions need no filters. Owned by the repository.
class SupabaseLiveFeed : public LiveFeed {
    Q_OBJECT

public:
    // `client` is not owned and must outlive the feed.
    explicit SupabaseLiveFeed(backend::Client& client, QObject* parent = nullptr);

    void start() override;

private:
    void onChange(const backend::PostgresChange& change);

    backend::Client& m_client;
    QPointer<backend::RealtimeChannel> m_channel;
};
