#pragma once

#include "models/group.h"
#include "models/photo_request.h"
#include "models/results.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class Router;

// The message the member sheet shows for an invitation's outcome.
[[nodiscard]] QString inviteSendMessage(InviteSendResult result);

// The member sheet of one slot: its header, and for a free slot the personal join link (with
// the request it is tied to), the copy and request buttons and the e-mail invitation. Lives
// as long as the sheet is open; what it shows is looked up in the store on every change.
class MemberSheetController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY changed)
    Q_PROPERTY(QString memberId READ memberId WRITE setMemberId NOTIFY changed)
    // The address join links start with; the build's setting unless a test sets another.
    Q_PROPERTY(QString webAppBaseUrl READ webAppBaseUrl WRITE setWebAppBaseUrl NOTIFY changed)
    Q_PROPERTY(bool groupExists READ groupExists NOTIFY changed)
    // The slot is in its group; the sheet shows nothing otherwise.
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool claimed READ claimed NOTIFY changed)
    // The invite e-mail, or "Ingen e-post lagt til".
    Q_PROPERTY(QString emailLine READ emailLine NOTIFY changed)
    // The personal join link, "" until the group's invite code has arrived.
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    // The request the link is tied to, or "".
    Q_PROPERTY(QString requestId READ requestIdText NOTIFY changed)
    // The group's open requests for the request choice: { id, title, chosen } maps.
    Q_PROPERTY(QVariantList openRequests READ openRequests NOTIFY changed)
    Q_PROPERTY(QString requestButtonText READ requestButtonText NOTIFY changed)
    Q_PROPERTY(QString emailButtonText READ emailButtonText NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)

public:
    // What the request choice yields for "Ingen forespørsel".
    static constexpr auto noRequest = "__none__";

    explicit MemberSheetController(QObject* parent = nullptr);

    void classBegin() override {}
    // The sheet opens: presets the only open request, and fetches the invite code.
    void componentComplete() override;

    [[nodiscard]] const QString& groupId() const { return m_groupId; }
    void setGroupId(const QString& groupId);
    [[nodiscard]] const QString& memberId() const { return m_memberId; }
    void setMemberId(const QString& memberId);
    [[nodiscard]] const QString& webAppBaseUrl() const { return m_webAppBaseUrl; }
    void setWebAppBaseUrl(const QString& url);
    [[nodiscard]] bool groupExists() const;
    [[nodiscard]] bool found() const { return slot().has_value(); }
    [[nodiscard]] QString name() const;
    [[nodiscard]] bool claimed() const;
    [[nodiscard]] QString emailLine() const;
    [[nodiscard]] QString link() const;
    [[nodiscard]] QString caption() const;
    [[nodiscard]] const std::optional<QString>& requestId() const { return m_requestId; }
    [[nodiscard]] QString requestIdText() const { return m_requestId.value_or(QString()); }
    [[nodiscard]] QVariantList openRequests() const;
    [[nodiscard]] QString requestButtonText() const;
    [[nodiscard]] QString emailButtonText() const;
    [[nodiscard]] bool sending() const { return m_sending; }

    // "Kopier lenke".
    Q_INVOKABLE void copyLink();
    // The request button: asks the view for the request choice when the group has open
    // requests; otherwise closes the sheet and opens a new request.
    Q_INVOKABLE void requestAction();
    // The request choice closed with a request's id or `noRequest`.
    Q_INVOKABLE void chooseRequest(const QString& value);
    // The e-mail button: sends at once to the slot's address, or asks the view for one first.
    Q_INVOKABLE void sendEmail();
    // The e-mail dialog closed: with the entered text, or with null when it was cancelled.
    Q_INVOKABLE void emailPromptClosed(const QVariant& text);

Q_SIGNALS:
    void changed();
    void requestChoiceRequested();
    void emailPromptRequested(const QString& name);
    void closeRequested();

private:
    [[nodiscard]] std::optional<Member> slot() const;
    [[nodiscard]] QList<PhotoRequest> currentOpenRequests() const;
    void setSending(bool sending);
    QCoro::Task<> fetchCode();
    QCoro::Task<> send(std::optional<QString> email);

    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    QString m_groupId;
    QString m_memberId;
    QString m_webAppBaseUrl;
    std::optional<QString> m_code;
    std::optional<QString> m_requestId;
    bool m_sending = false;
};
