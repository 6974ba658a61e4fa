#pragma once

#include "models/group.h"
#include "ui/shared/row_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class Router;

// The status line of a slot in the members tab, for a viewer who can invite (a member of the
// group) or who only reads.
[[nodiscard]] QString memberStatusLine(const Member& member, bool viewerCanInvite = true);

// What the add-member dialog yields: the trimmed name and the trimmed e-mail (none when
// blank), or none while the name is blank, in which case the dialog stays open.
[[nodiscard]] std::optional<Participant> newMemberInput(const QString& name, const QString& email);

// The group screen's state: which group it shows (looked up in the store on every change, so
// a group that a refresh removed simply disappears), whether the viewer holds a slot in it,
// the current tab and the button that follows it, the members list, and the screen's two
// flows: sharing photos without a request, and adding a member slot.
class GroupController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY changed)
    // The request the screen was opened for ("?r="), or "".
    Q_PROPERTY(QString requestId READ requestId WRITE setRequestId NOTIFY changed)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    // The viewer holds a slot in the group; everyone else sees it read-only.
    Q_PROPERTY(bool member READ member NOTIFY changed)
    // The tab shown, as a Tab value (the tab bar's index).
    Q_PROPERTY(int currentTab READ currentTabIndex WRITE setCurrentTabIndex NOTIFY tabChanged)
    // The floating button of the current tab: its icon and label, both "" when there is none.
    Q_PROPERTY(QString fabIcon READ fabIcon NOTIFY tabChanged)
    Q_PROPERTY(QString fabLabel READ fabLabel NOTIFY tabChanged)
    // The slots in the group's order as a list model of members() rows, changed in place so
    // the members list keeps its place when the store changes.
    Q_PROPERTY(RowListModel* memberModel READ memberModel CONSTANT)
    Q_PROPERTY(bool sharing READ sharing NOTIFY busyChanged)
    Q_PROPERTY(bool adding READ adding NOTIFY busyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY busyChanged)

public:
    enum class Tab { photos, members, requests };
    Q_ENUM(Tab)

    explicit GroupController(QObject* parent = nullptr);

    void classBegin() override;
    // The first tab is chosen once the screen's parameters are all set.
    void componentComplete() override;

    [[nodiscard]] const QString& groupId() const { return m_groupId; }
    void setGroupId(const QString& groupId);
    [[nodiscard]] const QString& requestId() const { return m_requestId; }
    void setRequestId(const QString& requestId);
    [[nodiscard]] bool exists() const;
    [[nodiscard]] QString name() const;
    [[nodiscard]] bool member() const;
    [[nodiscard]] Tab currentTab() const { return m_tab; }
    void setCurrentTab(Tab tab);
    [[nodiscard]] int currentTabIndex() const { return int(m_tab); }
    void setCurrentTabIndex(int index);
    [[nodiscard]] QString fabIcon() const;
    [[nodiscard]] QString fabLabel() const;
    // The slots in the group's order: { id, name, claimed, status, icon } maps; icon is the
    // trailing icon's name, "" for viewers without a slot.
    [[nodiscard]] QVariantList members() const;
    [[nodiscard]] RowListModel* memberModel() { return &m_memberModel; }
    [[nodiscard]] bool sharing() const { return m_sharing; }
    [[nodiscard]] bool adding() const { return m_adding; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }

    // The floating button was pressed: shares on "Bilder", opens a new request on "Forespørsler".
    Q_INVOKABLE void fabClicked();
    Q_INVOKABLE void share();
    Q_INVOKABLE void openInviteQr();
    Q_INVOKABLE void openNewRequest();
    // Pull-to-refresh and F5; a failure keeps what is shown.
    Q_INVOKABLE void refresh();
    // "Legg til" in the add-member dialog. False (and nothing happens) while the name is
    // blank; otherwise the slot is added and true tells the dialog to close.
    Q_INVOKABLE bool submitNewMember(const QString& name, const QString& email);

    // The two flows, awaitable (the invokables above start them).
    // Creates a request to the viewer alone, opens the picker on it and, when the picker
    // closes without an answer, deletes the request again.
    QCoro::Task<> shareWithoutRequest();
    QCoro::Task<> addMember(QString name, std::optional<QString> email);

Q_SIGNALS:
    void changed();
    void tabChanged();
    void busyChanged();

private:
    void onStoreChanged();
    void chooseFirstTab();
    void setSharing(bool sharing);
    void setAdding(bool adding);

    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    QString m_groupId;
    QString m_requestId;
    Tab m_tab = Tab::photos;
    bool m_complete = true;
    bool m_tabChosen = false;
    bool m_sharing = false;
    bool m_adding = false;
    bool m_refreshing = false;
    RowListModel m_memberModel{QStringLiteral("id")};
};
