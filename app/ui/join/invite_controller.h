#pragma once

#include "models/group.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class Router;

// The invitation screen's state and rules for the link of an invitation e-mail
// ("/invitasjon/<token>", with an optional sign-in token hash "otp" and request "r"):
// signs in as the invited address when the link carries a hash, looks the invitation up,
// takes a member straight into the group, and otherwise joins the one slot with one
// button. The lookup starts when the view has set the link's parameters.
class InviteController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The link's parameters as the route gives them; trimmed before use.
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY paramsChanged)
    Q_PROPERTY(QString tokenHash READ tokenHashText WRITE setTokenHash NOTIFY paramsChanged)
    Q_PROPERTY(QString requestId READ requestIdText WRITE setRequestId NOTIFY paramsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool claiming READ claiming NOTIFY changed)
    // The lookup failed for want of the backend; the view offers to try again.
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // An invitation came back for the token.
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
    // The invited slot's name, and whether it can still be joined (it is in the group and free).
    Q_PROPERTY(QString targetName READ targetName NOTIFY changed)
    Q_PROPERTY(bool targetFree READ targetFree NOTIFY changed)

public:
    explicit InviteController(QObject* parent = nullptr);

    [[nodiscard]] QString token() const { return m_token; }
    void setToken(const QString& token);
    [[nodiscard]] QString tokenHashText() const { return m_tokenHash.value_or(QString()); }
    void setTokenHash(const QString& tokenHash);
    [[nodiscard]] QString requestIdText() const { return m_requestId.value_or(QString()); }
    void setRequestId(const QString& requestId);

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool claiming() const { return m_claiming; }
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] bool found() const { return m_preview.has_value(); }
    [[nodiscard]] QString groupName() const;
    [[nodiscard]] QString targetName() const;
    [[nodiscard]] bool targetFree() const;

    // "Bli med i gruppa".
    Q_INVOKABLE void join();
    // "Prøv igjen" after a failed lookup.
    Q_INVOKABLE void retry();

    QCoro::Task<> lookup();
    QCoro::Task<> claim();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void paramsChanged();
    void changed();

private:
    [[nodiscard]] std::optional<Member> target() const;

    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    QString m_token;
    std::optional<QString> m_tokenHash;
    std::optional<QString> m_requestId;
    std::optional<InvitePreview> m_preview;
    bool m_loading = true;
    bool m_claiming = false;
    bool m_failed = false;
};
