#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What the new-group sheet hands back: the trimmed names and the other participants.
struct NewGroupResult {
    QString name;
    QString myName;
    // Trimmed, non-empty, without the own name and without repeats, in row order.
    QStringList others;
    friend bool operator==(const NewGroupResult&, const NewGroupResult&) = default;
};

// The sheet's checks: both names must be filled in; blank rows, the own name and names
// already given are dropped. Names are compared exactly, letter case included. None when
// a required name is missing.
[[nodiscard]] std::optional<NewGroupResult> newGroupResult(const QString& groupName, const QString& myName,
                                                           const QStringList& rows);

// The new-group sheet's input: group name, own name (prefilled from the remembered first
// name), and the rows of other participants, of which there is always at least one.
class NewGroupSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString groupName MEMBER m_groupName NOTIFY changed)
    Q_PROPERTY(QString myName MEMBER m_myName NOTIFY changed)
    Q_PROPERTY(QStringList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(int maxNameLength READ maxNameLength CONSTANT)
    // A submission was refused: the sheet marks the required fields that are still empty.
    Q_PROPERTY(bool showMissing READ showMissing NOTIFY showMissingChanged)

public:
    // The longest group or slot name the backend stores (its schema checks the trimmed name).
    static constexpr int nameLimit = 200;

    explicit NewGroupSheet(QObject* parent = nullptr);

    [[nodiscard]] static int maxNameLength() { return nameLimit; }

    [[nodiscard]] const QStringList& rows() const { return m_rows; }
    [[nodiscard]] bool showMissing() const { return m_showMissing; }

    Q_INVOKABLE void addRow();
    Q_INVOKABLE void removeRow(int position);
    Q_INVOKABLE void setRow(int position, const QString& name);

    // Checks the input. On success emits submitted(); otherwise shows the message and keeps
    // everything as typed.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void changed();
    void rowsChanged();
    void showMissingChanged();
    void submitted(const QString& name, const QString& myName, const QStringList& others);

private:
    QString m_groupName;
    QString m_myName;
    QStringList m_rows{QString()};
    bool m_showMissing = false;
};
