#pragma once

#include "link_screen.h"
#include "models/group.h"

#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The invitation screen's state and rules for the link of an invitation e-mail
// ("/invitasjon/<token>", with an optional sign-in token hash "otp" and request "r"):
// signs in as the invited address when the link carries a hash, looks the invitation up,
// takes a member straight into the group, and otherwise joins the one slot with one
// button. The lookup starts when the view has set the link's parameters.
class InviteController : public LinkController {
    Q_OBJECT
    QML_ELEMENT
    // The link's parameters as the route gives them; trimmed before use.
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY paramsChanged)
    Q_PROPERTY(QString tokenHash READ tokenHashText WRITE setTokenHash NOTIFY paramsChanged)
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

    [[nodiscard]] bool found() const { return m_preview.has_value(); }
    [[nodiscard]] QString groupName() const;
    [[nodiscard]] QString targetName() const;
    [[nodiscard]] bool targetFree() const;

    // "Bli med i gruppa".
    Q_INVOKABLE void join();

    QCoro::Task<> lookup() override;
    QCoro::Task<> claim();

private:
    [[nodiscard]] std::optional<Member> target() const;

    QString m_token;
    std::optional<QString> m_tokenHash;
    std::optional<InvitePreview> m_preview;
};
