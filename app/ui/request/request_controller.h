#pragma once

#include "models/group_photo.h"
#include "models/results.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
struct PhotoRequest;

// The request screen's state: one request with every asked member's status, the photos
// answered so far and the actions that fit the viewer's role, all derived from the store
// on each change. Holds nothing of its own but the busy flags of the reminder and the
// refresh.
class RequestController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString requestId READ requestId WRITE setRequestId NOTIFY changed)
    // The request is in the snapshot; the view shows a way back when not.
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString groupId READ groupId NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
    Q_PROPERTY(bool closed READ closed NOTIFY changed)
    // The criteria as { icon, text } chips.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY listsChanged)
    // One row per asked member: { memberId, name, claimed, subtitle, status }.
    Q_PROPERTY(QVariantList statusRows READ statusRows NOTIFY listsChanged)
    // The answered photos: { storagePath, thumbSource ("image://thumbs/…", the thumbnail
    // cache's tile of the item), requestId, memberId, isVideo, filename }.
    // The three lists are announced only when one of them changed, so that the grid and the
    // rows (and the keyboard focus in them) stay as they are otherwise.
    Q_PROPERTY(QVariantList photos READ photos NOTIFY listsChanged)
    Q_PROPERTY(bool isCreator READ isCreator NOTIFY changed)
    Q_PROPERTY(bool showRemind READ showRemind NOTIFY changed)
    Q_PROPERTY(bool showWithdraw READ showWithdraw NOTIFY changed)
    Q_PROPERTY(bool showAnswer READ showAnswer NOTIFY changed)
    // Why a viewer who may neither answer nor manage the request only reads it; "" otherwise.
    Q_PROPERTY(QString readOnlyText READ readOnlyText NOTIFY changed)
    Q_PROPERTY(QString answerLabel READ answerLabel NOTIFY changed)
    Q_PROPERTY(QString closeMenuLabel READ closeMenuLabel NOTIFY changed)
    Q_PROPERTY(bool reminding READ reminding NOTIFY busyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY busyChanged)

public:
    explicit RequestController(QObject* parent = nullptr);
    ~RequestController() override;

    [[nodiscard]] const QString& requestId() const { return m_requestId; }
    void setRequestId(const QString& requestId);
    [[nodiscard]] bool exists() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString groupId() const;
    [[nodiscard]] QString groupName() const;
    [[nodiscard]] bool closed() const;
    [[nodiscard]] const QVariantList& chips() const { return m_chips; }
    [[nodiscard]] const QVariantList& statusRows() const { return m_statusRows; }
    [[nodiscard]] const QVariantList& photos() const { return m_photos; }
    [[nodiscard]] bool isCreator() const;
    // The viewer has a slot that the request asks.
    [[nodiscard]] bool isTargeted() const;
    [[nodiscard]] bool showRemind() const { return isCreator() && !closed(); }
    [[nodiscard]] bool showWithdraw() const;
    [[nodiscard]] bool showAnswer() const { return isTargeted() && !closed(); }
    [[nodiscard]] QString readOnlyText() const;
    [[nodiscard]] QString answerLabel() const;
    [[nodiscard]] QString closeMenuLabel() const;
    [[nodiscard]] bool reminding() const { return m_reminding; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }

    // Closes an open request, reopens a closed one (the creator's menu).
    Q_INVOKABLE void toggleClosed();
    // "Trekk tilbake svaret mitt".
    Q_INVOKABLE void withdraw();
    // "Minn på de som mangler".
    Q_INVOKABLE void remind();
    // "Svar på forespørselen" / "Endre svar": opens the picker.
    Q_INVOKABLE void answer();
    // Opens the viewer on one of `photos`.
    Q_INVOKABLE void openPhoto(int index);
    // Pull-to-refresh and F5.
    Q_INVOKABLE void refresh();

    // The flows as tasks (the invokables above start them).
    QCoro::Task<> setClosed(bool closed);
    QCoro::Task<> withdrawAnswer();
    QCoro::Task<> sendReminder();

Q_SIGNALS:
    void changed();
    void listsChanged();
    void busyChanged();

private:
    [[nodiscard]] std::optional<PhotoRequest> request() const;
    [[nodiscard]] std::optional<QString> ownMemberId() const;
    void update();
    [[nodiscard]] QVariantList buildChips() const;
    [[nodiscard]] QVariantList buildStatusRows() const;
    [[nodiscard]] QVariantList buildPhotos() const;

    QPointer<AppState> m_state;
    QString m_requestId;
    QVariantList m_chips;
    QVariantList m_statusRows;
    QVariantList m_photos;
    bool m_reminding = false;
    bool m_refreshing = false;
};

// The request screen's message for a reminder's outcome.
[[nodiscard]] QString reminderMessage(ReminderResult result);

// One photo of the request screen's grid.
[[nodiscard]] QVariantMap photoEntry(const GroupPhoto& photo);
