#pragma once

#include "request_texts.h"
#include "services/geocoding_service.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTime>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AppState;
class QNetworkAccessManager;

// The new-request screen's state and rules: the title, the days and times, the place with
// its radius, the asked members, and sending (look the place up, create the request, open
// it in place of this screen). The view lays it out and forwards edits.
class NewRequestController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY changed)
    // The group is in the snapshot; the view shows a way back when not.
    Q_PROPERTY(bool groupExists READ groupExists NOTIFY changed)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString placeText READ placeText WRITE setPlaceText NOTIFY changed)
    Q_PROPERTY(double radiusKm READ radiusKm WRITE setRadiusKm NOTIFY changed)
    Q_PROPERTY(QString radiusLabel READ radiusText NOTIFY changed)
    // The radius row is shown only while the place text holds more than blanks.
    Q_PROPERTY(bool showRadius READ showRadius NOTIFY changed)
    Q_PROPERTY(bool hasRange READ hasRange NOTIFY changed)
    // Dates reach the view as "yyyy-MM-dd", so no time zone can move them by a day.
    Q_PROPERTY(QString rangeStart READ rangeStartText NOTIFY changed)
    Q_PROPERTY(QString rangeEnd READ rangeEndText NOTIFY changed)
    Q_PROPERTY(QString dateLabel READ dateLabel NOTIFY changed)
    Q_PROPERTY(QString fromLabel READ fromLabel NOTIFY changed)
    Q_PROPERTY(QString toLabel READ toLabel NOTIFY changed)
    // What the time pickers open on, in minutes after midnight: the chosen time, else
    // 08:00 and 22:00.
    Q_PROPERTY(int fromPreset READ fromPresetMinutes NOTIFY changed)
    Q_PROPERTY(int toPreset READ toPresetMinutes NOTIFY changed)
    // The days the date picker offers: 1825 days back through today.
    Q_PROPERTY(QString firstSelectableDate READ firstSelectableText CONSTANT)
    Q_PROPERTY(QString lastSelectableDate READ lastSelectableText CONSTANT)
    // The member chips in group order: { id, name }. Told apart from the selection so that
    // toggling a chip does not rebuild the chips (and take the keyboard focus with them).
    Q_PROPERTY(QVariantList members READ members NOTIFY membersChanged)
    // The ids of the selected chips.
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)

public:
    // Looks a place name up; none for an unknown place or any failure.
    using PlaceLookup = std::function<QCoro::Task<std::optional<GeocodeResult>>(QString)>;

    static constexpr double defaultRadiusKm = 10;
    static constexpr int selectableDaysBack = 1825;

    explicit NewRequestController(QObject* parent = nullptr);
    ~NewRequestController() override;

    [[nodiscard]] const QString& groupId() const { return m_groupId; }
    void setGroupId(const QString& groupId);
    [[nodiscard]] bool groupExists() const;
    [[nodiscard]] const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    [[nodiscard]] const QString& placeText() const { return m_placeText; }
    void setPlaceText(const QString& text);
    [[nodiscard]] double radiusKm() const { return m_radiusKm; }
    void setRadiusKm(double km);
    [[nodiscard]] QString radiusText() const { return ::radiusLabel(m_radiusKm); }
    [[nodiscard]] bool showRadius() const { return !m_placeText.trimmed().isEmpty(); }
    [[nodiscard]] bool hasRange() const { return m_range.has_value(); }
    [[nodiscard]] QDate rangeStart() const { return m_range ? m_range->start.date() : QDate(); }
    [[nodiscard]] QDate rangeEnd() const { return m_range ? m_range->end.date() : QDate(); }
    [[nodiscard]] QString dateLabel() const { return dateButtonLabel(m_range); }
    [[nodiscard]] QString fromLabel() const { return fromTimeLabel(m_fromTime); }
    [[nodiscard]] QString toLabel() const { return toTimeLabel(m_toTime); }
    [[nodiscard]] QTime fromPreset() const { return m_fromTime.value_or(QTime(8, 0)); }
    [[nodiscard]] QTime toPreset() const { return m_toTime.value_or(QTime(22, 0)); }
    [[nodiscard]] int fromPresetMinutes() const { return QTime(0, 0).secsTo(fromPreset()) / 60; }
    [[nodiscard]] int toPresetMinutes() const { return QTime(0, 0).secsTo(toPreset()) / 60; }
    [[nodiscard]] static QDate firstSelectableDate();
    [[nodiscard]] static QDate lastSelectableDate();
    [[nodiscard]] static QString firstSelectableText() { return firstSelectableDate().toString(Qt::ISODate); }
    [[nodiscard]] static QString lastSelectableText() { return lastSelectableDate().toString(Qt::ISODate); }
    [[nodiscard]] QString rangeStartText() const { return rangeStart().toString(Qt::ISODate); }
    [[nodiscard]] QString rangeEndText() const { return rangeEnd().toString(Qt::ISODate); }
    [[nodiscard]] const QVariantList& members() const { return m_members; }
    [[nodiscard]] QStringList selectedIds() const;
    [[nodiscard]] bool sending() const { return m_sending; }
    [[nodiscard]] const QSet<QString>& targets() const { return m_targets; }

    // A confirmed date range; the times stay as they were.
    void setRange(QDate start, QDate end);
    // The same from the view, as "yyyy-MM-dd".
    Q_INVOKABLE void chooseRange(const QString& start, const QString& end);
    Q_INVOKABLE void setFromTime(int hour, int minute);
    Q_INVOKABLE void setToTime(int hour, int minute);
    // "Fjern tidsrom": the range and both times go.
    Q_INVOKABLE void clearRange();
    Q_INVOKABLE void toggleTarget(const QString& memberId);
    // "Send bildeforespørsel".
    Q_INVOKABLE void send();

    // Sending as a task (send() starts it).
    QCoro::Task<> submit();

    // Replaces the place lookup (tests use a local stand-in).
    void setPlaceLookup(PlaceLookup lookup) { m_lookup = std::move(lookup); }

Q_SIGNALS:
    void changed();
    void membersChanged();

private:
    void onStoreChanged();
    void takeInitialTargets();
    void updateMembers();
    [[nodiscard]] QCoro::Task<std::optional<GeocodeResult>> lookUp(QString place);

    QPointer<AppState> m_state;
    QString m_groupId;
    QString m_title;
    QString m_placeText;
    std::optional<DayRange> m_range;
    std::optional<QTime> m_fromTime;
    std::optional<QTime> m_toTime;
    double m_radiusKm = defaultRadiusKm;
    QSet<QString> m_targets;
    QVariantList m_members;
    bool m_targetsTaken = false;
    bool m_sending = false;
    PlaceLookup m_lookup;
    QNetworkAccessManager* m_network = nullptr;
};
