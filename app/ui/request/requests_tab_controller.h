#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppState;

// The group screen's requests tab: a card per request of the group (newest first, shares
// left out), and the highlight card for a request a link pointed at when the viewer still
// has to answer it.
class RequestsTabController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY changed)
    // The request a link pointed at ("?r="), or "".
    Q_PROPERTY(QString highlightRequestId READ highlightRequestId WRITE setHighlightRequestId NOTIFY changed)
    // { id, title, subtitle, answered, asked } per card.
    // Announced only when a card changes, so that the list keeps its place otherwise.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
    // The highlighted request's title, or "" when no highlight card is shown.
    Q_PROPERTY(QString highlightTitle READ highlightTitle NOTIFY changed)
    // The viewer has a slot in the group (and so may share without a request).
    Q_PROPERTY(bool canShare READ canShare NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY busyChanged)

public:
    explicit RequestsTabController(QObject* parent = nullptr);

    [[nodiscard]] const QString& groupId() const { return m_groupId; }
    void setGroupId(const QString& groupId);
    [[nodiscard]] const QString& highlightRequestId() const { return m_highlightId; }
    void setHighlightRequestId(const QString& requestId);
    [[nodiscard]] const QVariantList& cards() const { return m_cards; }
    [[nodiscard]] QString highlightTitle() const;
    [[nodiscard]] bool canShare() const;
    [[nodiscard]] bool refreshing() const { return m_refreshing; }

    Q_INVOKABLE void openRequest(const QString& requestId);
    // The highlight card's button: opens the picker for the highlighted request.
    Q_INVOKABLE void answerHighlighted();
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();
    void cardsChanged();
    void busyChanged();

private:
    [[nodiscard]] bool groupExists() const;
    [[nodiscard]] QVariantList buildCards() const;
    void update();

    QPointer<AppState> m_state;
    QString m_groupId;
    QString m_highlightId;
    QVariantList m_cards;
    bool m_refreshing = false;
};
