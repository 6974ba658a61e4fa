#pragma once

#include "backend/session.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace backend {

class ClientContext;
class SessionStore;
class RefreshFlight;

//! Fields of the user that updateUser changes; unset fields stay as they are.
struct UserAttributes {
    //! New e-mail address; the service mails a confirmation link or code to it.
    std::optional<QString> email;
    //! Keys merged into the user metadata (a null value removes a key).
    std::optional<QJsonObject> data;
};

//! The auth service: the current session and everything that creates, refreshes or ends it.
//! Keeps the session and the PKCE verifier in the injected SessionStore, refreshes the access
//! token before it expires, and completes sign-ins from callback links. Owned by the Client.
class AuthClient : public QObject {
    Q_OBJECT

public:
    //! What changed the session.
    enum class Event { InitialSession, SignedIn, SignedOut, TokenRefreshed, UserUpdated };
    Q_ENUM(Event)

    //! Where a sign-out applies.
    enum class SignOutScope { Global, Local, Others };

    //! Seconds before expiry at which the access token is refreshed.
    static constexpr qint64 ExpiryMarginSeconds = 90;

    //! Asked before a sign-in from a link replaces the signed-in user with another user; on
    //! no, the link's session is ended on the server and the current one stays.
    using SwitchApproval = std::function<QCoro::Task<bool>(User current, User incoming)>;
    //! The code of the error a link fails with when its switch was declined.
    static constexpr QLatin1String SwitchDeclinedCode{"switch_declined"};

    //! Auth of the project in `context`, keeping its session in `store` (not owned).
    AuthClient(ClientContext* context, SessionStore* store, QObject* parent = nullptr);
    ~AuthClient() override;

    //! The current session, if signed in.
    [[nodiscard]] const std::optional<Session>& session() const { return m_session; }
    //! The current user, if signed in.
    [[nodiscard]] std::optional<User> user() const;

    //! Loads the stored session (if any and valid) and refreshes it when it is about to expire.
    QCoro::Task<> restoreSession();
    //! Starts the refresh tick (every 30 seconds unless the options say otherwise).
    void startAutoRefresh();
    //! Stops the refresh tick.
    void stopAutoRefresh();

    //! Creates an anonymous user and signs in as it.
    QCoro::Task<Session> signInAnonymously(QJsonObject metadata = {});
    //! Mails a sign-in code and link (PKCE flow); the link leads to `redirectTo`.
    QCoro::Task<> signInWithOtp(QString email, QString redirectTo = {}, bool createUser = true,
                                QJsonObject metadata = {});
    //! Signs in with the six-digit code from the e-mail (type `email`).
    QCoro::Task<Session> verifyEmailCode(QString email, QString code);
    //! Signs in with a token hash from a custom e-mail link (a link sign-in: see
    //! setSwitchApproval).
    QCoro::Task<Session> verifyTokenHash(QString tokenHash, QString type = QStringLiteral("email"));
    //! Exchanges a PKCE auth code for a session with the stored verifier, which is then removed
    //! (a link sign-in: see setSwitchApproval).
    QCoro::Task<Session> exchangeCodeForSession(QString authCode);
    //! Completes the session from a callback link carrying `code` (PKCE, with the verifier
    //! stored when the mail was asked for). A link with error parameters fails with the link's
    //! description; a link carrying tokens (the implicit flow, which anyone can craft) is
    //! refused.
    QCoro::Task<Session> sessionFromUrl(QUrl url);
    //! Completes the session when `url` is a sign-in callback; returns whether it was one.
    QCoro::Task<bool> handleLink(QUrl url);
    //! Whether the link carries any of access_token, code, error, error_code, error_description
    //! in its query or its fragment.
    [[nodiscard]] static bool isAuthCallback(const QUrl& url);
    //! Parameters of a link's fragment and query (query wins), decoded as a form would be.
    [[nodiscard]] static QList<QPair<QString, QString>> linkParameters(const QUrl& url);

    //! Sets what is asked before a link sign-in switches users; none switches unasked.
    void setSwitchApproval(SwitchApproval approval) { m_switchApproval = std::move(approval); }

    //! Changes the user's metadata and/or e-mail address (confirmation goes to `redirectTo`).
    QCoro::Task<User> updateUser(UserAttributes attributes, QString redirectTo = {});
    //! Signs out on the server and forgets the local session (except for scope Others).
    QCoro::Task<> signOut(SignOutScope scope = SignOutScope::Global);
    //! Forgets the local session and verifier without asking the server (for a session the
    //! server has already ended, as when the user was deleted).
    QCoro::Task<> forgetSession();
    //! Refreshes the session now; concurrent callers share one request. With `tokenRefused`
    //! (the server refused the access token itself), a refresh the server refuses for good
    //! ends the session here: nothing of it could work any more.
    QCoro::Task<Session> refreshSession(bool tokenRefused = false);
    //! The access token to send, refreshed first when it expires within the margin; none when
    //! signed out.
    QCoro::Task<std::optional<QString>> accessToken();

Q_SIGNALS:
    //! The session was set, replaced or removed.
    void sessionChanged(backend::AuthClient::Event event);

private:
    QCoro::Task<QJsonValue> call(QByteArray method, QString path, QList<QPair<QString, QString>> query,
                                 std::optional<QJsonObject> body, std::optional<QString> userToken);
    QCoro::Task<Session> acceptSession(QJsonValue reply, Event event);
    QCoro::Task<Session> acceptLinkSession(QJsonValue reply);
    QCoro::Task<> install(Session session, Event event);
    QCoro::Task<> persist();
    QCoro::Task<> dropSession();
    QCoro::Task<QString> newCodeChallenge();
    QCoro::Task<> runRefresh(std::shared_ptr<RefreshFlight> flight);
    QCoro::Task<> refreshQuietly();
    void onTick();
    [[nodiscard]] bool shouldRefreshAhead() const;
    [[nodiscard]] QString verifierKey() const;

    ClientContext* m_context;
    SessionStore* m_store;
    std::optional<Session> m_session;
    //! Bumped on every change of the session, so a refresh that finishes late cannot undo a
    //! sign-out or a newer sign-in.
    quint64 m_generation = 0;
    std::shared_ptr<RefreshFlight> m_flight;
    //! A refresh token the server refused and when: not offered again for a while, so that a
    //! still-valid session does not send one doomed refresh per request.
    QString m_refusedRefreshToken;
    qint64 m_refusedAt = 0;
    QTimer m_tick;
    SwitchApproval m_switchApproval;
};

} // namespace backend
