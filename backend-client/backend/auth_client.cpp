#include "backend/auth_client.h"

#include "backend/backend_error.h"
#include "backend/client_context.h"
#include "backend/logging.h"
#include "backend/session_store.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <exception>

namespace backend {

using namespace Qt::StringLiterals;

//! One refresh request in flight; every caller that asks for a refresh meanwhile waits for it.
class RefreshFlight : public QObject {
    Q_OBJECT
public:
    bool done = false;
    //! A caller's request was refused for its access token: a refused refresh then leaves
    //! nothing that could still work.
    bool tokenRefused = false;
    std::optional<Session> session;
    std::exception_ptr error;

Q_SIGNALS:
    void finished();
};

namespace {

const QByteArray ApiVersion = "2024-01-01";
// Named, because gcc 12 cannot keep a string literal alive across co_await.
const QByteArray MethodPost("POST");
const QByteArray MethodPut("PUT");

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

//! The auth service answered that it will never take this refresh token: a client error, not
//! a timeout or a limit that passes.
bool isRefusalForGood(const BackendError& error) {
    const int status = error.httpStatus();
    return error.service() == Service::Auth && error.kind() == BackendError::Kind::Http && status >= 400 &&
           status < 500 && status != 408 && status != 429;
}

QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString encodeQuery(const QList<QPair<QString, QString>>& items) {
    QStringList parts;
    for (const auto& [key, value] : items) {
        parts << encodeComponent(key) + QLatin1Char('=') + encodeComponent(value);
    }
    return parts.join(QLatin1Char('&'));
}

// Reads a query string the way a form decoder does: '+' is a space.
void addFormParameters(const QString& encoded, QList<QPair<QString, QString>>& into) {
    const auto decode = [](QString part) {
        part.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrl::fromPercentEncoding(part.toUtf8());
    };
    for (const auto& item : encoded.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const auto equals = item.indexOf(QLatin1Char('='));
        const QString key = decode(equals < 0 ? item : item.left(equals));
        const QString value = equals < 0 ? QString() : decode(item.mid(equals + 1));
        bool replaced = false;
        for (auto& existing : into) {
            if (existing.first == key) {
                existing.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            into.append({key, value});
        }
    }
}

std::optional<QString> parameter(const QList<QPair<QString, QString>>& parameters, const QString& key) {
    for (const auto& [name, value] : parameters) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

QString scopeName(AuthClient::SignOutScope scope) {
    switch (scope) {
    case AuthClient::SignOutScope::Global:
        return u"global"_s;
    case AuthClient::SignOutScope::Local:
        return u"local"_s;
    case AuthClient::SignOutScope::Others:
        return u"others"_s;
    }
    return u"global"_s;
}

} // namespace

AuthClient::AuthClient(ClientContext* context, SessionStore* store, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_store(store) {
    m_tick.setInterval(context->options().refreshTick);
    connect(&m_tick, &QTimer::timeout, this, &AuthClient::onTick);
}

AuthClient::~AuthClient() = default;

std::optional<User> AuthClient::user() const {
    return m_session ? std::optional<User>(m_session->user) : std::nullopt;
}

QString AuthClient::verifierKey() const {
    return m_context->storageKey() + u"-code-verifier"_s;
}

QCoro::Task<> AuthClient::restoreSession() {
    const QString key = m_context->storageKey();
    const auto stored = co_await m_store->read(key);
    if (!stored.ok()) {
        co_return;
    }
    const auto document = QJsonDocument::fromJson(stored.value);
    // A stored session must carry its expiry; anything else is dropped rather than guessed at.
    auto session = document.isObject() && document.object().value(QLatin1String("expires_at")).isDouble()
                       ? Session::fromJson(document.object(), nowSeconds())
                       : std::nullopt;
    if (!session) {
        qCWarning(lcBackend) << "stored session is unreadable; removing it";
        co_await m_store->remove(key);
        co_return;
    }
    m_session = std::move(session);
    ++m_generation;
    Q_EMIT sessionChanged(Event::InitialSession);
    if (shouldRefreshAhead()) {
        co_await refreshQuietly();
    }
}

void AuthClient::startAutoRefresh() {
    m_tick.start();
}

void AuthClient::stopAutoRefresh() {
    m_tick.stop();
}

bool AuthClient::shouldRefreshAhead() const {
    constexpr qint64 refusalMemorySeconds = 60;
    return m_session && m_session->expiresWithin(ExpiryMarginSeconds, nowSeconds()) &&
           !(m_session->refreshToken == m_refusedRefreshToken &&
             nowSeconds() - m_refusedAt < refusalMemorySeconds);
}

void AuthClient::onTick() {
    if (m_flight || !shouldRefreshAhead()) {
        return;
    }
    // Runs on its own; the task object may go, the coroutine finishes.
    [[maybe_unused]] auto task = refreshQuietly();
}

QCoro::Task<> AuthClient::refreshQuietly() {
    try {
        co_await refreshSession();
    } catch (const BackendError& error) {
        qCInfo(lcBackend) << "session refresh failed:" << error.code() << error.httpStatus();
    }
}

QCoro::Task<QJsonValue> AuthClient::call(QByteArray method, QString path,
                                         QList<QPair<QString, QString>> query,
                                         std::optional<QJsonObject> body, std::optional<QString> userToken) {
    const ClientContext* context = m_context;
    auto request = context->newRequest(method, context->serviceUrl(Service::Auth, path, encodeQuery(query)),
                                       userToken.value_or(context->options().publishableKey));
    request.setHeader("X-Supabase-Api-Version", ApiVersion);
    if (body) {
        request.setHeader("Content-Type", "application/json;charset=UTF-8");
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    const auto reply = co_await context->transport().send(std::move(request), Service::Auth);
    if (!reply.isSuccess()) {
        throw BackendError::fromAuthReply(reply);
    }
    if (reply.body.trimmed().isEmpty()) {
        co_return QJsonValue(QJsonValue::Null);
    }
    auto value = parseJsonValue(reply.body);
    if (!value) {
        throw BackendError::invalidReply(Service::Auth, reply.status, u"reply is not JSON"_s);
    }
    co_return *value;
}

QCoro::Task<Session> AuthClient::acceptSession(QJsonValue reply, Event event) {
    auto session = Session::fromJson(reply.toObject(), nowSeconds());
    if (!session) {
        throw BackendError::invalidReply(Service::Auth, 200, u"reply holds no session"_s);
    }
    co_await install(*session, event);
    co_return *session;
}

QCoro::Task<Session> AuthClient::acceptLinkSession(QJsonValue reply) {
    auto session = Session::fromJson(reply.toObject(), nowSeconds());
    if (!session) {
        throw BackendError::invalidReply(Service::Auth, 200, u"reply holds no session"_s);
    }
    if (m_session && m_session->user.id != session->user.id && m_switchApproval) {
        const QPointer<AuthClient> self(this);
        // Copied: the approval may run while the session changes.
        const SwitchApproval approve = m_switchApproval;
        const bool approved = co_await approve(m_session->user, session->user);
        if (self.isNull()) {
            throw BackendError::rejected(Service::Auth, SwitchDeclinedCode, u"The app closed"_s);
        }
        if (!approved) {
            qCInfo(lcBackend) << "a sign-in link was declined; the signed-in user stays";
            try {
                const QList<QPair<QString, QString>> query{{u"scope"_s, u"local"_s}};
                co_await call(MethodPost, u"/logout"_s, query, std::nullopt, session->accessToken);
            } catch (const BackendError& error) {
                qCInfo(lcBackend) << "the declined session was not ended:" << error.code();
            }
            throw BackendError::rejected(Service::Auth, SwitchDeclinedCode,
                                         u"The user kept the signed-in account"_s);
        }
    }
    co_await install(*session, Event::SignedIn);
    co_return *session;
}

QCoro::Task<> AuthClient::install(Session session, Event event) {
    m_session = std::move(session);
    ++m_generation;
    co_await persist();
    Q_EMIT sessionChanged(event);
}

QCoro::Task<> AuthClient::persist() {
    if (!m_session) {
        co_return;
    }
    const QString key = m_context->storageKey();
    const QByteArray value = QJsonDocument(m_session->toJson()).toJson(QJsonDocument::Compact);
    const auto result = co_await m_store->write(key, value);
    if (!result.ok()) {
        qCWarning(lcBackend) << "session could not be stored; it lasts until the app ends";
    }
}

QCoro::Task<> AuthClient::dropSession() {
    const bool hadSession = m_session.has_value();
    m_session.reset();
    ++m_generation;
    const QString sessionKey = m_context->storageKey();
    const QString codeVerifierKey = verifierKey();
    co_await m_store->remove(sessionKey);
    co_await m_store->remove(codeVerifierKey);
    if (hadSession) {
        Q_EMIT sessionChanged(Event::SignedOut);
    }
}

QCoro::Task<QString> AuthClient::newCodeChallenge() {
    QByteArray random(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                          random.size() / static_cast<qsizetype>(sizeof(quint32)));
    const QByteArray verifier = base64Url(random); // 64 characters of [A-Za-z0-9_-]
    const QString key = verifierKey();
    const auto stored = co_await m_store->write(key, verifier);
    if (!stored.ok()) {
        // The code in the e-mail still works; only the link needs the verifier.
        qCWarning(lcBackend) << "PKCE verifier could not be stored; the sign-in link will not work";
    }
    co_return QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
}

QCoro::Task<Session> AuthClient::signInAnonymously(QJsonObject metadata) {
    const QJsonObject body{{u"data"_s, metadata}, {u"gotrue_meta_security"_s, QJsonObject{}}};
    auto reply = co_await call(MethodPost, u"/signup"_s, {}, body, std::nullopt);
    co_return co_await acceptSession(std::move(reply), Event::SignedIn);
}

QCoro::Task<> AuthClient::signInWithOtp(QString email, QString redirectTo, bool createUser,
                                        QJsonObject metadata) {
    const QString challenge = co_await newCodeChallenge();
    const QJsonObject body{
        {u"email"_s, email},
        {u"data"_s, metadata},
        {u"create_user"_s, createUser},
        {u"gotrue_meta_security"_s, QJsonObject{}},
        {u"code_challenge"_s, challenge},
        {u"code_challenge_method"_s, u"s256"_s},
    };
    QList<QPair<QString, QString>> query;
    if (!redirectTo.isEmpty()) {
        query.append({u"redirect_to"_s, redirectTo});
    }
    co_await call(MethodPost, u"/otp"_s, query, body, std::nullopt);
}

QCoro::Task<Session> AuthClient::verifyEmailCode(QString email, QString code) {
    const QJsonObject body{
        {u"email"_s, email},
        {u"token"_s, code},
        {u"type"_s, u"email"_s},
        {u"gotrue_meta_security"_s, QJsonObject{}},
    };
    auto reply = co_await call(MethodPost, u"/verify"_s, {}, body, std::nullopt);
    co_return co_await acceptSession(std::move(reply), Event::SignedIn);
}

QCoro::Task<Session> AuthClient::verifyTokenHash(QString tokenHash, QString type) {
    const QJsonObject body{
        {u"token_hash"_s, tokenHash},
        {u"type"_s, type},
        {u"gotrue_meta_security"_s, QJsonObject{}},
    };
    auto reply = co_await call(MethodPost, u"/verify"_s, {}, body, std::nullopt);
    co_return co_await acceptLinkSession(std::move(reply));
}

QCoro::Task<Session> AuthClient::exchangeCodeForSession(QString authCode) {
    const QString key = verifierKey();
    const auto stored = co_await m_store->read(key);
    if (!stored.ok() || stored.value.isEmpty()) {
        throw BackendError::rejected(Service::Auth, u"pkce_verifier_missing"_s,
                                     u"PKCE code verifier not found in storage"_s);
    }
    const QJsonObject body{{u"auth_code"_s, authCode},
                           {u"code_verifier"_s, QString::fromLatin1(stored.value)}};
    QJsonValue reply;
    std::exception_ptr failure;
    try {
        const QList<QPair<QString, QString>> query{{u"grant_type"_s, u"pkce"_s}};
        reply = co_await call(MethodPost, u"/token"_s, query, body, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    // A verifier is good for one attempt: the server drops the flow state either way.
    co_await m_store->remove(key);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return co_await acceptLinkSession(std::move(reply));
}

QList<QPair<QString, QString>> AuthClient::linkParameters(const QUrl& url) {
    QList<QPair<QString, QString>> parameters;
    addFormParameters(url.fragment(QUrl::FullyEncoded), parameters);
    addFormParameters(url.query(QUrl::FullyEncoded), parameters);
    return parameters;
}

bool AuthClient::isAuthCallback(const QUrl& url) {
    static const QStringList keys{u"access_token"_s, u"code"_s, u"error"_s, u"error_code"_s,
                                  u"error_description"_s};
    const auto parameters = linkParameters(url);
    return std::any_of(parameters.cbegin(), parameters.cend(),
                       [](const auto& item) { return keys.contains(item.first); });
}

QCoro::Task<Session> AuthClient::sessionFromUrl(QUrl url) {
    const auto parameters = linkParameters(url);
    const auto error = parameter(parameters, u"error"_s);
    const auto errorCode = parameter(parameters, u"error_code"_s);
    const auto errorDescription = parameter(parameters, u"error_description"_s);
    if (error || errorCode || errorDescription) {
        // The stored session is left alone: a stale link must not sign anyone out.
        throw BackendError::rejected(
            Service::Auth, errorCode.value_or(error.value_or(QString())),
            errorDescription.value_or(u"Error in URL with unspecified error_description"_s));
    }
    if (const auto code = parameter(parameters, u"code"_s)) {
        co_return co_await exchangeCodeForSession(*code);
    }
    if (parameter(parameters, u"access_token"_s) || parameter(parameters, u"refresh_token"_s)) {
        // Our own mails always carry a one-time code bound to a verifier this app stored;
        // tokens in a link could come from any web page and would replace the user unasked.
        qCWarning(lcBackend) << "refused a sign-in link that carries tokens";
        throw BackendError::rejected(Service::Auth, u"implicit_link_refused"_s,
                                     u"Sign-in links must carry a one-time code"_s);
    }
    throw BackendError::rejected(Service::Auth, u"not_auth_callback"_s,
                                 u"The link carries no sign-in parameters"_s);
}

QCoro::Task<bool> AuthClient::handleLink(QUrl url) {
    if (!isAuthCallback(url)) {
        co_return false;
    }
    co_await sessionFromUrl(url);
    co_return true;
}

QCoro::Task<User> AuthClient::updateUser(UserAttributes attributes, QString redirectTo) {
    const auto token = co_await accessToken();
    if (!token) {
        throw BackendError::rejected(Service::Auth, u"session_missing"_s, u"Not signed in"_s);
    }
    QJsonObject body;
    if (attributes.data) {
        body.insert(u"data"_s, *attributes.data);
    }
    if (attributes.email) {
        body.insert(u"email"_s, *attributes.email);
        body.insert(u"code_challenge"_s, co_await newCodeChallenge());
        body.insert(u"code_challenge_method"_s, u"s256"_s);
    } else {
        body.insert(u"code_challenge"_s, QJsonValue::Null);
        body.insert(u"code_challenge_method"_s, QJsonValue::Null);
    }
    QList<QPair<QString, QString>> query;
    if (!redirectTo.isEmpty()) {
        query.append({u"redirect_to"_s, redirectTo});
    }
    const auto reply = co_await call(MethodPut, u"/user"_s, query, body, *token);
    auto user = User::fromJson(reply.toObject());
    if (!user) {
        throw BackendError::invalidReply(Service::Auth, 200, u"reply holds no user"_s);
    }
    if (m_session) {
        m_session->user = *user;
        co_await persist();
        Q_EMIT sessionChanged(Event::UserUpdated);
    }
    co_return *user;
}

QCoro::Task<> AuthClient::signOut(SignOutScope scope) {
    std::exception_ptr failure;
    if (m_session) {
        const QString token = m_session->accessToken;
        try {
            const QList<QPair<QString, QString>> query{{u"scope"_s, scopeName(scope)}};
            co_await call(MethodPost, u"/logout"_s, query, std::nullopt, token);
        } catch (const BackendError& error) {
            // A session the server no longer knows is as good as signed out.
            const bool gone =
                error.kind() == BackendError::Kind::Http &&
                (error.httpStatus() == 401 || error.httpStatus() == 403 || error.httpStatus() == 404 ||
                 error.code() == QLatin1String("session_not_found"));
            if (!gone) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (scope != SignOutScope::Others) {
        co_await dropSession();
    }
}

QCoro::Task<> AuthClient::forgetSession() {
    co_await dropSession();
}

QCoro::Task<Session> AuthClient::refreshSession(bool tokenRefused) {
    if (!m_session) {
        throw BackendError::rejected(Service::Auth, u"session_missing"_s, u"Not signed in"_s);
    }
    std::shared_ptr<RefreshFlight> flight = m_flight;
    if (!flight) {
        flight = std::make_shared<RefreshFlight>();
        flight->tokenRefused = tokenRefused;
        m_flight = flight;
        [[maybe_unused]] auto task = runRefresh(flight);
    } else {
        flight->tokenRefused = flight->tokenRefused || tokenRefused;
    }
    if (!flight->done) {
        co_await qCoro(flight.get(), &RefreshFlight::finished);
    }
    if (flight->error) {
        std::rethrow_exception(flight->error);
    }
    co_return *flight->session;
}

QCoro::Task<> AuthClient::runRefresh(std::shared_ptr<RefreshFlight> flight) {
    const QPointer<AuthClient> self(this);
    const Session started = *m_session;
    const quint64 generation = m_generation;
    const QList<QPair<QString, QString>> query{{u"grant_type"_s, u"refresh_token"_s}};
    const QJsonObject body{{u"refresh_token"_s, started.refreshToken}};
    try {
        const auto reply = co_await call(MethodPost, u"/token"_s, query, body, std::nullopt);
        auto session = Session::fromJson(reply.toObject(), nowSeconds());
        if (!session) {
            throw BackendError::invalidReply(Service::Auth, 200, u"reply holds no session"_s);
        }
        // Signed out or signed in anew meanwhile: the newer state wins.
        if (!self.isNull() && m_generation == generation) {
            co_await install(*session, Event::TokenRefreshed);
        }
        flight->session = std::move(session);
    } catch (const BackendError& error) {
        flight->error = std::current_exception();
        qCInfo(lcBackend) << "refresh failed:" << error.code() << error.httpStatus();
    }
    if (flight->error && !self.isNull() && m_generation == generation) {
        // Only a refusal ends the session: once its token has expired, or once the server
        // has refused the token too (a server reset or restored, the user deleted elsewhere).
        // A network failure, a busy server or a refusal while the token still works keeps it.
        bool refused = true;
        bool forGood = false;
        try {
            std::rethrow_exception(flight->error);
        } catch (const BackendError& error) {
            refused = !error.isRetryable();
            forGood = isRefusalForGood(error);
        }
        if (refused) {
            m_refusedRefreshToken = started.refreshToken;
            m_refusedAt = nowSeconds();
        }
        if (refused && started.expiresWithin(0, nowSeconds())) {
            qCInfo(lcBackend) << "expired session refused by the server; signing out locally";
            co_await dropSession();
        } else if (forGood && flight->tokenRefused) {
            qCInfo(lcBackend) << "the server knows neither the token nor the session; signing out locally";
            co_await dropSession();
        }
    }
    flight->done = true;
    if (!self.isNull() && m_flight == flight) {
        m_flight.reset();
    }
    Q_EMIT flight->finished();
}

QCoro::Task<std::optional<QString>> AuthClient::accessToken() {
    if (shouldRefreshAhead()) {
        try {
            co_await refreshSession();
        } catch (const BackendError& error) {
            qCInfo(lcBackend) << "refresh before request failed:" << error.code();
        }
    }
    co_return m_session ? std::optional<QString>(m_session->accessToken) : std::nullopt;
}

} // namespace backend

#include "auth_client.moc"
