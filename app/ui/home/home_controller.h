#pragma once

#include "home_row_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class Router;

// The home screen's state and rules: the load states and the retry, the list sections,
// the chosen group of the two-pane layout (and when it goes stale), opening a group in
// either layout, and the one push prompt. The view lays this out and forwards taps.
class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    // A claim or a group creation is running.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The window's width in logical pixels, set by the view; decides the layout.
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    // The group in the right pane of the two-pane layout, or "".
    Q_PROPERTY(QString selectedId READ selectedIdText NOTIFY rowsChanged)
    // The list: rows with kind ("header", "card", "emptyHint", "gap") and the card's texts,
    // updated when the snapshot, the chosen group or the layout changes, never on a mere resize.
    Q_PROPERTY(HomeRowModel* rowModel READ rowModel CONSTANT)

public:
    enum class Status { loading, failed, loaded };
    Q_ENUM(Status)

    explicit HomeController(QObject* parent = nullptr);

    [[nodiscard]] Status status() const;
    [[nodiscard]] bool retrying() const { return m_retrying; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] double windowWidth() const { return m_windowWidth; }
    void setWindowWidth(double width);
    [[nodiscard]] bool wide() const;
    [[nodiscard]] const std::optional<QString>& selectedId() const { return m_selectedId; }
    [[nodiscard]] QString selectedIdText() const { return m_selectedId.value_or(QString()); }
    [[nodiscard]] const QList<HomeRow>& homeRows() const { return m_rows.rows(); }
    [[nodiscard]] HomeRowModel* rowModel() { return &m_rows; }
    // Whether this screen has asked for the push prompt (at most once).
    [[nodiscard]] bool pushPromptAsked() const { return m_pushPromptAsked; }

    // Runs the first load again ("Prøv igjen").
    Q_INVOKABLE void retry();
    // Reads the snapshot again (pull-to-refresh, F5); a failure keeps what is shown.
    Q_INVOKABLE void refresh();
    // A card was tapped: an invited group first asks which slot the user is (the view shows
    // the claim sheet on claimRequested); any other group opens.
    Q_INVOKABLE void openCard(const QString& groupId, bool invited);
    // Opens a group: in the right pane when wide, as a screen of its own otherwise.
    Q_INVOKABLE void openGroup(const QString& groupId);
    // The user chose their slot in the claim sheet: claims it, remembers the name, and
    // opens the group; a slot someone else took meanwhile is reported.
    Q_INVOKABLE void claim(const QString& groupId, const QString& memberId);
    // The new-group sheet was submitted: remembers the own name, makes it the account's
    // display name, creates the group and opens it.
    Q_INVOKABLE void createGroup(const QString& name, const QString& myName, const QStringList& others);

    // The same two flows, awaitable (the invokables above start them).
    QCoro::Task<> claimSlot(QString groupId, QString memberId);
    QCoro::Task<> createAndOpenGroup(QString name, QString myName, QStringList others);

Q_SIGNALS:
    void changed();
    void layoutChanged();
    void rowsChanged();
    // The view asks "Hvem er du?" with the group's free slots ({ id, name, letter } maps).
    void claimRequested(const QString& groupId, const QString& groupName, const QVariantList& freeSlots);

private:
    // The card to highlight: the chosen group in the two-pane layout, none in the narrow one.
    [[nodiscard]] std::optional<QString> highlighted() const;
    void rebuild();
    void maybeAskForPush();

    QPointer<AppState> m_state;
    QPointer<Router> m_router;
    std::optional<QString> m_selectedId;
    HomeRowModel m_rows;
    double m_windowWidth = 0;
    bool m_retrying = false;
    bool m_refreshing = false;
    bool m_busy = false;
    bool m_pushPromptAsked = false;
};
