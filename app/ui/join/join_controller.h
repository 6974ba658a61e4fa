#pragma once

#include "link_screen.h"
#include "models/group.h"

#include <QCoro/QCoroTask>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The join screen's state and rules for a group's general link ("/join/<code>", with an
// optional slot "m" and request "r"): looks the group up, takes a member straight into it,
// claims the slot the link names at once, and otherwise lets the newcomer pick who they
// are. The lookup starts when the view has set the link's parameters.
class JoinController : public LinkController {
    Q_OBJECT
    QML_ELEMENT
    // The link's parameters as the route gives them; trimmed before use.
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY paramsChanged)
    Q_PROPERTY(QString memberId READ memberIdText WRITE setMemberId NOTIFY paramsChanged)
    // A group came back for the code.
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
    // The group's slots in order, claimed ones included: { id, name, claimed } maps.
    Q_PROPERTY(QVariantList memberSlots READ memberSlots NOTIFY changed)
    // The slot whose claim runs, so that the tapped row shows it; "" otherwise.
    Q_PROPERTY(QString claimingMemberId READ claimingMemberId NOTIFY changed)

public:
    explicit JoinController(QObject* parent = nullptr);

    [[nodiscard]] QString code() const { return m_code; }
    void setCode(const QString& code);
    [[nodiscard]] QString memberIdText() const { return m_memberId.value_or(QString()); }
    void setMemberId(const QString& memberId);

    [[nodiscard]] bool found() const { return m_group.has_value(); }
    [[nodiscard]] QString groupName() const;
    [[nodiscard]] QVariantList memberSlots() const;
    [[nodiscard]] QString claimingMemberId() const { return claiming() ? m_claimingMemberId : QString(); }

    // A free slot was tapped.
    Q_INVOKABLE void chooseSlot(const QString& memberId);
    // A claimed slot was tapped ("er dette deg? Logg inn"): sign in by code, then look again.
    Q_INVOKABLE void signInForSlot();

    // Looks the group up and acts on it; also run again after the account screen closes.
    QCoro::Task<> lookup() override;
    // Claims a slot by the code; true when it is the user's now.
    QCoro::Task<bool> claim(QString memberId);
    // Opens the account screen on its code step, waits until it closes and looks again.
    QCoro::Task<> signInAndLookAgain();

private:
    QString m_code;
    std::optional<QString> m_memberId;
    std::optional<Group> m_group;
    QString m_claimingMemberId;
};
