#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace backend {

class AuthClient;
class ClientContext;

//! Timing of the realtime connection. The defaults suit an app; tests shorten them.
struct RealtimeOptions {
    //! A heartbeat goes out this often; one left unanswered until the next is due drops the
    //! connection.
    std::chrono::milliseconds heartbeatInterval{25000};
    //! Reconnection and rejoin delays double from the first to the cap, each jittered.
    std::chrono::milliseconds retryDelayFirst{1000};
    std::chrono::milliseconds retryDelayCap{30000};
    //! A join the server does not answer within this counts as refused.
    std::chrono::milliseconds joinTimeout{10000};
    //! Largest message accepted from the server.
    qint64 maxMessageBytes = 4 * 1024 * 1024;
};

//! One `postgres_changes` subscription of a channel: which events of which table, and an
//! optional filter in the service's syntax (`column=eq.value`, `column=in.(a,b)`).
struct PostgresChangesFilter {
    //! "*", "INSERT", "UPDATE" or "DELETE".
    QString event = QStringLiteral("*");
    QString schema = QStringLiteral("public");
    QString table;
    QString filter;

    [[nodiscard]] QJsonObject toJson() const;
};

//! One row change as the server delivered it.
struct PostgresChange {
    enum class Type { Insert, Update, Delete };

    Type type = Type::Insert;
    QString schema;
    QString table;
    QString commitTimestamp;
    //! The row after the change (empty for a delete).
    QJsonObject record;
    //! The row before the change as far as the server sends it: for a delete at least its key.
    QJsonObject oldRecord;
    //! Subscription ids (from the join reply) the change matched.
    QList<qint64> subscriptionIds;

    //! Reads the payload of a `postgres_changes` message; none when it is not one or reports
    //! an error instead of a change. Both spellings the service uses are read
    //! (`eventType`/`new`/`old` and `type`/`record`/`old_record`).
    [[nodiscard]] static std::optional<PostgresChange> fromPayload(const QJsonObject& payload);
};

//! The delay before retry number `attempt` (0 for the first): the first delay doubled per
//! attempt up to the cap, then placed by `random` (in [0, 1)) in the upper half of that, so
//! that many clients cut off together do not all come back at the same moment.
[[nodiscard]] std::chrono::milliseconds retryDelay(int attempt, std::chrono::milliseconds first,
                                                   std::chrono::milliseconds cap, double random);

class RealtimeClient;

//! One topic on the realtime connection with its `postgres_changes` subscriptions. Owned by
//! the RealtimeClient that made it. It joins when subscribed and the connection is up, and
//! joins again by itself after a reconnection or an error, until unsubscribed.
class RealtimeChannel : public QObject {
    Q_OBJECT

public:
    enum class State { Closed, Joining, Joined, Errored, Leaving };
    Q_ENUM(State)

    //! The full topic, `realtime:<name>`.
    [[nodiscard]] const QString& topic() const { return m_topic; }
    [[nodiscard]] const QList<PostgresChangesFilter>& filters() const { return m_filters; }
    [[nodiscard]] State state() const { return m_state; }
    //! Subscription ids of the last successful join, in filter order.
    [[nodiscard]] const QList<qint64>& subscriptionIds() const { return m_subscriptionIds; }

    //! Joins now, or as soon as the connection is up (opening it when needed).
    void subscribe();
    //! Leaves the topic and stops joining again.
    void unsubscribe();

Q_SIGNALS:
    //! The server confirmed a join: the first one and every one after a gap. Changes made
    //! while the channel was not joined were not delivered.
    void subscribed();
    //! A row change arrived.
    void changeReceived(const backend::PostgresChange& change);
    //! The server refused the join, reported an error on the channel or closed it; the channel
    //! joins again after a delay.
    void channelError(const QString& message);
    void stateChanged(backend::RealtimeChannel::State state);

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient* client, QString topic, QList<PostgresChangesFilter> filters);

    void setState(State state);

    RealtimeClient* m_client;
    QString m_topic;
    QList<PostgresChangesFilter> m_filters;
    State m_state = State::Closed;
    bool m_wanted = false;
    QString m_joinRef;
    QList<qint64> m_subscriptionIds;
    int m_failedJoins = 0;
    QTimer m_rejoinTimer;
    QTimer m_joinTimeout;
};

//! The realtime service over one WebSocket: the service's protocol 1.0.0 (JSON text frames)
//! at `<project>/realtime/v1/websocket?apikey=…&vsn=1.0.0`. Keeps the connection alive with
//! heartbeats, reconnects with growing, jittered delays, joins its channels again after each
//! reconnection, and hands a refreshed access token to joined channels (a different user
//! joins them anew). Owned by the Client; the connection opens on the first subscribe.
class RealtimeClient : public QObject {
    Q_OBJECT

public:
    //! Realtime of the project in `context`, with the tokens of `auth` (both not owned).
    RealtimeClient(ClientContext* context, AuthClient* auth, RealtimeOptions options = {},
                   QObject* parent = nullptr);
    ~RealtimeClient() override;

    //! The channel of `realtime:<name>` with these subscriptions; made on first use, owned by
    //! this client. A later call with the same name returns the same channel.
    RealtimeChannel* channel(const QString& name, const QList<PostgresChangesFilter>& filters);
    //! Leaves and forgets the channel.
    void removeChannel(RealtimeChannel* channel);

    //! Opens the connection (channels that want to join then join).
    void connectToServer();
    //! Closes the connection and stops reconnecting until the next connectToServer().
    void disconnectFromServer();
    //! Whether the WebSocket is open.
    [[nodiscard]] bool isConnected() const;
    //! The address the socket connects to (the key is in its query).
    [[nodiscard]] QUrl endpoint() const;
    [[nodiscard]] const RealtimeOptions& options() const { return m_options; }

Q_SIGNALS:
    //! The WebSocket opened or closed.
    void connectionChanged(bool connected);

private:
    friend class RealtimeChannel;

    void onConnected();
    void onDisconnected();
    void onTextMessage(const QString& text);
    void onHeartbeatTick();
    void onSessionChanged();
    void scheduleReconnect();
    void dropConnection(const char* why);
    void join(RealtimeChannel* channel);
    void leave(RealtimeChannel* channel);
    void channelFailed(RealtimeChannel* channel, const QString& message);
    void pushToken(const QString& token);
    QString send(const QString& topic, const QString& event, const QJsonObject& payload,
                 const QString& joinRef = {});
    QString nextRef();

    ClientContext* m_context;
    QPointer<AuthClient> m_auth;
    RealtimeOptions m_options;
    std::unique_ptr<QWebSocket> m_socket;
    QList<RealtimeChannel*> m_channels;
    bool m_wanted = false;
    bool m_open = false;
    int m_failedConnects = 0;
    quint64 m_ref = 0;
    QString m_pendingHeartbeat;
    QTimer m_heartbeat;
    QTimer m_reconnect;
    //! Wall-clock time of the last heartbeat tick: a tick far later than planned means the
    //! computer slept, and the connection is then renewed at once.
    qint64 m_lastTickWallMs = 0;
    //! The token and user the joined channels run under.
    QString m_token;
    QString m_tokenUser;
};

} // namespace backend

Q_DECLARE_METATYPE(backend::PostgresChange)
