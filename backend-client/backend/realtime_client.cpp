#include "backend/realtime_client.h"

#include "backend/auth_client.h"
#include "backend/client_context.h"
#include "backend/logging.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>
#include <cmath>

namespace backend {

using namespace Qt::StringLiterals;

namespace {

const QString PhoenixTopic = u"phoenix"_s;

QString userOf(const AuthClient* auth) {
    return auth && auth->session() ? auth->session()->user.id : QString();
}

std::optional<PostgresChange::Type> typeFromName(const QString& name) {
    if (name == u"INSERT") {
        return PostgresChange::Type::Insert;
    }
    if (name == u"UPDATE") {
        return PostgresChange::Type::Update;
    }
    if (name == u"DELETE") {
        return PostgresChange::Type::Delete;
    }
    return std::nullopt;
}

// The first of two spellings that is present.
QJsonValue either(const QJsonObject& object, QLatin1StringView first, QLatin1StringView second) {
    const QJsonValue value = object.value(first);
    return value.isUndefined() ? object.value(second) : value;
}

} // namespace

QJsonObject PostgresChangesFilter::toJson() const {
    QJsonObject object{{u"event"_s, event}, {u"schema"_s, schema}};
    if (!table.isEmpty()) {
        object.insert(u"table"_s, table);
    }
    if (!filter.isEmpty()) {
        object.insert(u"filter"_s, filter);
    }
    return object;
}

std::optional<PostgresChange> PostgresChange::fromPayload(const QJsonObject& payload) {
    const QJsonObject data = payload.value(u"data"_s).toObject();
    const QJsonValue errors = data.value(u"errors"_s);
    if (errors.isString() || (errors.isArray() && !errors.toArray().isEmpty())) {
        return std::nullopt;
    }
    const auto type = typeFromName(either(data, "eventType"_L1, "type"_L1).toString());
    if (!type) {
        return std::nullopt;
    }
    PostgresChange change;
    change.type = *type;
    change.schema = data.value(u"schema"_s).toString();
    change.table = data.value(u"table"_s).toString();
    change.commitTimestamp = data.value(u"commit_timestamp"_s).toString();
    change.record = either(data, "new"_L1, "record"_L1).toObject();
    change.oldRecord = either(data, "old"_L1, "old_record"_L1).toObject();
    for (const auto& id : payload.value(u"ids"_s).toArray()) {
        change.subscriptionIds.append(id.toInteger());
    }
    if (change.table.isEmpty() ||
        (change.type == Type::Delete ? change.oldRecord : change.record).isEmpty()) {
        return std::nullopt;
    }
    return change;
}

std::chrono::milliseconds retryDelay(int attempt, std::chrono::milliseconds first,
                                     std::chrono::milliseconds cap, double random) {
    const double doubled = double(first.count()) * std::pow(2.0, std::clamp(attempt, 0, 30));
    const double ceiling = std::min(doubled, double(cap.count()));
    return std::chrono::milliseconds(qint64(ceiling / 2 + ceiling / 2 * std::clamp(random, 0.0, 1.0)));
}

// --- Channel ---

RealtimeChannel::RealtimeChannel(RealtimeClient* client, QString topic, QList<PostgresChangesFilter> filters)
    : QObject(client)
    , m_client(client)
    , m_topic(std::move(topic))
    , m_filters(std::move(filters)) {
    m_rejoinTimer.setSingleShot(true);
    m_joinTimeout.setSingleShot(true);
    connect(&m_rejoinTimer, &QTimer::timeout, this, [this] {
        if (m_wanted && m_client->isConnected()) {
            m_client->join(this);
        }
    });
    connect(&m_joinTimeout, &QTimer::timeout, this, [this] {
        if (m_state == State::Joining) {
            m_client->channelFailed(this, u"the join was not answered"_s);
        }
    });
}

void RealtimeChannel::subscribe() {
    m_wanted = true;
    if (m_client->isConnected()) {
        if (m_state == State::Closed || m_state == State::Errored) {
            m_client->join(this);
        }
    } else {
        m_client->connectToServer();
    }
}

void RealtimeChannel::unsubscribe() {
    m_wanted = false;
    m_rejoinTimer.stop();
    m_joinTimeout.stop();
    if (m_state == State::Joined || m_state == State::Joining) {
        m_client->leave(this);
    } else {
        setState(State::Closed);
    }
}

void RealtimeChannel::setState(State state) {
    if (m_state != state) {
        m_state = state;
        Q_EMIT stateChanged(state);
    }
}

// --- Client ---

RealtimeClient::RealtimeClient(ClientContext* context, AuthClient* auth, RealtimeOptions options,
                               QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_auth(auth)
    , m_options(options)
    , m_socket(std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest)) {
    m_socket->setMaxAllowedIncomingMessageSize(quint64(m_options.maxMessageBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(m_options.maxMessageBytes));
    if (const QNetworkAccessManager* manager = m_context->manager()) {
        m_socket->setProxy(manager->proxy());
    }
    connect(m_socket.get(), &QWebSocket::connected, this, &RealtimeClient::onConnected);
    connect(m_socket.get(), &QWebSocket::disconnected, this, &RealtimeClient::onDisconnected);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &RealtimeClient::onTextMessage);
    m_heartbeat.setInterval(m_options.heartbeatInterval);
    connect(&m_heartbeat, &QTimer::timeout, this, &RealtimeClient::onHeartbeatTick);
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (m_wanted && m_socket->state() == QAbstractSocket::UnconnectedState) {
            m_socket->open(endpoint());
        }
    });
    if (m_auth) {
        connect(m_auth, &AuthClient::sessionChanged, this, &RealtimeClient::onSessionChanged);
    }
}

RealtimeClient::~RealtimeClient() {
    // Closing emits disconnected, which must not reach a half-destroyed client.
    m_socket->disconnect(this);
    m_socket->abort();
}

RealtimeChannel* RealtimeClient::channel(const QString& name, const QList<PostgresChangesFilter>& filters) {
    const QString topic = u"realtime:"_s + name;
    for (RealtimeChannel* existing : std::as_const(m_channels)) {
        if (existing->topic() == topic) {
            return existing;
        }
    }
    auto* made = new RealtimeChannel(this, topic, filters);
    m_channels.append(made);
    return made;
}

void RealtimeClient::removeChannel(RealtimeChannel* channel) {
    if (!m_channels.removeOne(channel)) {
        return;
    }
    channel->unsubscribe();
    channel->deleteLater();
}

void RealtimeClient::connectToServer() {
    m_wanted = true;
    if (m_socket->state() == QAbstractSocket::UnconnectedState && !m_reconnect.isActive()) {
        m_socket->open(endpoint());
    }
}

void RealtimeClient::disconnectFromServer() {
    m_wanted = false;
    m_reconnect.stop();
    m_heartbeat.stop();
    m_socket->close();
}

bool RealtimeClient::isConnected() const {
    return m_open;
}

QUrl RealtimeClient::endpoint() const {
    QUrl url(m_context->options().projectUrl);
    url.setScheme(url.scheme() == u"https" ? u"wss"_s : u"ws"_s);
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + u"/realtime/v1/websocket"_s);
    QUrlQuery query;
    query.addQueryItem(u"apikey"_s,
                       QString::fromLatin1(QUrl::toPercentEncoding(m_context->options().publishableKey)));
    query.addQueryItem(u"vsn"_s, u"1.0.0"_s);
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

void RealtimeClient::onConnected() {
    m_open = true;
    m_pendingHeartbeat.clear();
    m_lastTickWallMs = QDateTime::currentMSecsSinceEpoch();
    m_heartbeat.start();
    qCInfo(lcBackend) << "realtime connected";
    Q_EMIT connectionChanged(true);
    for (RealtimeChannel* channel : std::as_const(m_channels)) {
        if (channel->m_wanted) {
            join(channel);
        }
    }
}

void RealtimeClient::onDisconnected() {
    const bool wasOpen = std::exchange(m_open, false);
    m_heartbeat.stop();
    m_pendingHeartbeat.clear();
    for (RealtimeChannel* channel : std::as_const(m_channels)) {
        channel->m_joinTimeout.stop();
        channel->m_rejoinTimer.stop();
        channel->setState(channel->m_wanted ? RealtimeChannel::State::Errored
                                            : RealtimeChannel::State::Closed);
    }
    if (wasOpen) {
        qCInfo(lcBackend) << "realtime connection closed:" << m_socket->closeCode();
        Q_EMIT connectionChanged(false);
    }
    scheduleReconnect();
}

void RealtimeClient::scheduleReconnect() {
    if (!m_wanted || m_reconnect.isActive()) {
        return;
    }
    const auto delay = retryDelay(m_failedConnects, m_options.retryDelayFirst, m_options.retryDelayCap,
                                  QRandomGenerator::global()->generateDouble());
    ++m_failedConnects;
    m_reconnect.start(delay);
}

void RealtimeClient::dropConnection(const char* why) {
    qCInfo(lcBackend) << "realtime connection dropped:" << why;
    // abort() reports the disconnection, which schedules the reconnection.
    m_socket->abort();
}

void RealtimeClient::onHeartbeatTick() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 planned = m_options.heartbeatInterval.count();
    const qint64 late = now - m_lastTickWallMs - planned;
    m_lastTickWallMs = now;
    if (late > std::max<qint64>(planned, 30000)) {
        // The computer slept: the server has long dropped this connection, whatever the
        // socket believes.
        dropConnection("woke from sleep");
        return;
    }
    if (!m_pendingHeartbeat.isEmpty()) {
        dropConnection("heartbeat not answered");
        return;
    }
    m_pendingHeartbeat = send(PhoenixTopic, u"heartbeat"_s, {});
}

void RealtimeClient::onTextMessage(const QString& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        qCWarning(lcBackend) << "realtime: a message that is not a JSON object";
        return;
    }
    const QJsonObject message = document.object();
    const QString topic = message.value(u"topic"_s).toString();
    const QString event = message.value(u"event"_s).toString();
    const QJsonObject payload = message.value(u"payload"_s).toObject();
    const QJsonValue refValue = message.value(u"ref"_s);
    const QString ref = refValue.isString() ? refValue.toString() : QString();
    const QJsonValue joinRef = message.value(u"join_ref"_s);

    if (topic == PhoenixTopic) {
        if (event == u"phx_reply" && !ref.isEmpty() && ref == m_pendingHeartbeat) {
            m_pendingHeartbeat.clear();
            m_failedConnects = 0;
        }
        return;
    }
    const auto found = std::ranges::find(m_channels, topic, &RealtimeChannel::topic);
    if (found == m_channels.end()) {
        return;
    }
    RealtimeChannel* channel = *found;
    if (joinRef.isString() && joinRef.toString() != channel->m_joinRef) {
        // About an earlier join of the channel (its close after a rejoin, say).
        return;
    }
    if (channel->m_state == RealtimeChannel::State::Leaving &&
        (event == u"phx_reply" || event == u"phx_close")) {
        channel->setState(RealtimeChannel::State::Closed);
        return;
    }
    if (event == u"postgres_changes") {
        if (channel->m_state != RealtimeChannel::State::Joined) {
            return;
        }
        if (const auto change = PostgresChange::fromPayload(payload)) {
            Q_EMIT channel->changeReceived(*change);
        } else {
            qCWarning(lcBackend) << "realtime: a change that could not be read on" << topic;
        }
    } else if (event == u"phx_reply") {
        if (ref.isEmpty() || ref != channel->m_joinRef ||
            channel->m_state != RealtimeChannel::State::Joining) {
            if (payload.value(u"status"_s).toString() == u"error") {
                qCInfo(lcBackend) << "realtime: a request on" << topic << "was refused";
            }
            return;
        }
        channel->m_joinTimeout.stop();
        if (payload.value(u"status"_s).toString() != u"ok") {
            const QJsonObject response = payload.value(u"response"_s).toObject();
            channelFailed(channel,
                          response.value(u"reason"_s).toString(response.value(u"message"_s).toString()));
            return;
        }
        channel->m_subscriptionIds.clear();
        const QJsonArray changes =
            payload.value(u"response"_s).toObject().value(u"postgres_changes"_s).toArray();
        for (const auto& entry : changes) {
            channel->m_subscriptionIds.append(entry.toObject().value(u"id"_s).toInteger());
        }
        channel->m_failedJoins = 0;
        m_failedConnects = 0;
        channel->setState(RealtimeChannel::State::Joined);
        Q_EMIT channel->subscribed();
    } else if (event == u"system") {
        if (payload.value(u"status"_s).toString() == u"error") {
            channelFailed(channel, payload.value(u"message"_s).toString());
        }
    } else if (event == u"phx_error") {
        channelFailed(channel, u"the server reported an error on the channel"_s);
    } else if (event == u"phx_close") {
        if (channel->m_state == RealtimeChannel::State::Leaving || !channel->m_wanted) {
            channel->setState(RealtimeChannel::State::Closed);
        } else {
            channelFailed(channel, u"the server closed the channel"_s);
        }
    }
}

void RealtimeClient::channelFailed(RealtimeChannel* channel, const QString& message) {
    qCInfo(lcBackend).noquote() << "realtime channel" << channel->topic() << "failed:" << message;
    channel->m_joinTimeout.stop();
    channel->setState(RealtimeChannel::State::Errored);
    Q_EMIT channel->channelError(message);
    if (channel->m_wanted && !channel->m_rejoinTimer.isActive()) {
        channel->m_rejoinTimer.start(retryDelay(channel->m_failedJoins++, m_options.retryDelayFirst,
                                                m_options.retryDelayCap,
                                                QRandomGenerator::global()->generateDouble()));
    }
}

void RealtimeClient::join(RealtimeChannel* channel) {
    channel->m_rejoinTimer.stop();
    // Until the new join is sent, messages about the earlier one are not taken for it.
    channel->m_joinRef.clear();
    channel->setState(RealtimeChannel::State::Joining);
    channel->m_joinTimeout.start(m_options.joinTimeout);
    // The token is read (and refreshed when about to expire) first; the channel and the
    // connection may have gone meanwhile.
    [](QPointer<RealtimeClient> self, QPointer<RealtimeChannel> target) -> QCoro::Task<> {
        std::optional<QString> token;
        try {
            if (self->m_auth) {
                token = co_await self->m_auth->accessToken();
            }
        } catch (const std::exception& error) {
            // Joined without a token; the server then applies the rules of the public role.
            qCInfo(lcBackend) << "realtime: no fresh token for the join:" << error.what();
        }
        if (!self || !target || target->m_state != RealtimeChannel::State::Joining || !self->m_open) {
            co_return;
        }
        QJsonArray changes;
        for (const auto& filter : target->filters()) {
            changes.append(filter.toJson());
        }
        QJsonObject payload{
            {u"config"_s,
             QJsonObject{{u"broadcast"_s, QJsonObject{{u"ack"_s, false}, {u"self"_s, false}}},
                         {u"presence"_s, QJsonObject{{u"key"_s, QString()}, {u"enabled"_s, false}}},
                         {u"postgres_changes"_s, changes},
                         {u"private"_s, false}}}};
        if (token) {
            payload.insert(u"access_token"_s, *token);
        }
        self->m_token = token.value_or(QString());
        self->m_tokenUser = userOf(self->m_auth);
        const QString ref = self->nextRef();
        target->m_joinRef = ref;
        const QJsonObject message{{u"topic"_s, target->topic()},
                                  {u"event"_s, u"phx_join"_s},
                                  {u"payload"_s, payload},
                                  {u"ref"_s, ref},
                                  {u"join_ref"_s, ref}};
        self->m_socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }(this, channel);
}

void RealtimeClient::leave(RealtimeChannel* channel) {
    channel->setState(RealtimeChannel::State::Leaving);
    if (m_open) {
        send(channel->topic(), u"phx_leave"_s, {}, channel->m_joinRef);
    } else {
        channel->setState(RealtimeChannel::State::Closed);
    }
}

void RealtimeClient::onSessionChanged() {
    if (!m_open) {
        return;
    }
    const QString user = userOf(m_auth);
    const QString token = m_auth && m_auth->session() ? m_auth->session()->accessToken : QString();
    if (user != m_tokenUser) {
        // Another identity sees other rows: its channels start over under its own token.
        for (RealtimeChannel* channel : std::as_const(m_channels)) {
            if (channel->m_wanted && (channel->m_state == RealtimeChannel::State::Joined ||
                                      channel->m_state == RealtimeChannel::State::Joining)) {
                send(channel->topic(), u"phx_leave"_s, {}, channel->m_joinRef);
                join(channel);
            }
        }
        return;
    }
    if (!token.isEmpty() && token != m_token) {
        pushToken(token);
    }
}

void RealtimeClient::pushToken(const QString& token) {
    m_token = token;
    for (RealtimeChannel* channel : std::as_const(m_channels)) {
        if (channel->m_state == RealtimeChannel::State::Joined) {
            send(channel->topic(), u"access_token"_s, QJsonObject{{u"access_token"_s, token}},
                 channel->m_joinRef);
        }
    }
}

QString RealtimeClient::send(const QString& topic, const QString& event, const QJsonObject& payload,
                             const QString& joinRef) {
    const QString ref = nextRef();
    QJsonObject message{{u"topic"_s, topic}, {u"event"_s, event}, {u"payload"_s, payload}, {u"ref"_s, ref}};
    if (!joinRef.isEmpty()) {
        message.insert(u"join_ref"_s, joinRef);
    }
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    return ref;
}

QString RealtimeClient::nextRef() {
    return QString::number(++m_ref);
}

} // namespace backend
