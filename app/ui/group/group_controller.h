#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppState;

// The group screen's state: which group it shows, looked up in the store on every change,
// so a group that a refresh removed simply disappears.
class GroupController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY changed)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)

public:
    explicit GroupController(QObject* parent = nullptr);

    [[nodiscard]] const QString& groupId() const { return m_groupId; }
    void setGroupId(const QString& groupId);
    [[nodiscard]] bool exists() const;
    [[nodiscard]] QString name() const;

Q_SIGNALS:
    void changed();

private:
    QPointer<AppState> m_state;
    QString m_groupId;
};
