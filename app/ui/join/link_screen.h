#pragma once

#include "models/group.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class Router;

Q_DECLARE_LOGGING_CATEGORY(lcLink)

// What the join and invitation screens share: how a claimed or already held slot leads
// into its group, and the texts both screens show.
namespace linkscreen {

inline const QString welcomeText = QStringLiteral("Du er med! Koble til e-post så mister du ikke plassen din.");
inline constexpr int welcomeDurationMs = 6000;
// A lookup or claim that failed for want of the backend; the screens otherwise have no word
// for it.
inline const QString failedText = QStringLiteral("Noe gikk galt – prøv igjen");

// The location of a group, opening on its requests when a request id came with the link.
[[nodiscard]] QString groupLocation(const QString& groupId, const std::optional<QString>& requestId);

// Leaves the link screen for good: home at the bottom, the group on top, so going back
// from the group leads home rather than to the link. Takes copies: the navigation removes
// the screen that asks for it.
void enterGroup(Router* router, QString groupId, std::optional<QString> requestId);

// A link parameter as the screens use it: trimmed, and none when empty.
[[nodiscard]] std::optional<QString> optionalParam(const QString& value);

} // namespace linkscreen

// The state a link screen's controller shares with the other: the link's request id, the
// first lookup and whether it failed, a running claim, trying again, and the way into the
// group. Each screen looks its link up and claims in its own way (JoinController,
// InviteController); the lookup starts when the view has set the link's parameters.
class LinkController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    // The link's request id as the route gives it; trimmed before use.
    Q_PROPERTY(QString requestId READ requestIdText WRITE setRequestId NOTIFY paramsChanged)
    // The first lookup has not finished.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // A claim is running.
    Q_PROPERTY(bool claiming READ claiming NOTIFY changed)
    // The lookup failed for want of the backend; the view offers to try again.
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    [[nodiscard]] QString requestIdText() const { return m_requestId.value_or(QString()); }
    void setRequestId(const QString& requestId);

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool claiming() const { return m_claiming; }
    [[nodiscard]] bool failed() const { return m_failed; }

    // "Prøv igjen" after a failed lookup.
    Q_INVOKABLE void retry();

    // Looks the link up and acts on it.
    virtual QCoro::Task<> lookup() = 0;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void paramsChanged();
    void changed();

protected:
    // Takes the store and the router from the providers; throws without a store.
    explicit LinkController(QObject* parent);

    void setClaiming(bool claiming);
    // The lookup came back, with or without a find.
    void lookedUp();
    // The lookup failed for want of the backend: left as it was, the screen would spin
    // for ever; it says so and offers to try again.
    void lookupFailed(const char* what, const std::exception& error);
    // Takes a member of `group` straight into it; true when it did, and this screen is
    // then gone with the navigation.
    [[nodiscard]] bool enterIfMember(const Group& group);

    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    std::optional<QString> m_requestId;

private:
    bool m_loading = true;
    bool m_claiming = false;
    bool m_failed = false;
};
