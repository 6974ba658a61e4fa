#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

class AppState;
class Questions;

// Who an identity is, as the question before a switch names it.
struct SwitchIdentity {
    // Empty for an identity without a confirmed address (anonymous).
    QString email;
    // The name it goes by, when it has one.
    QString name;
};

// The texts of the question before a sign-in link switches accounts.
struct SwitchQuestion {
    QString title;
    QString body;
    QString confirmLabel;
    // Switching away from an identity without an address loses its groups for good.
    bool destructive = false;
};

[[nodiscard]] SwitchQuestion accountSwitchQuestion(const SwitchIdentity& current, const SwitchIdentity& incoming);

// The signed-in identity as the store knows it.
[[nodiscard]] SwitchIdentity currentIdentity(const AppState& state);

// Whether a sign-in link may switch from the signed-in identity to `incoming`: yes at once
// when the signed-in identity has no groups; otherwise the user is asked, and both are named.
// A store that could not load is asked about too (its groups are unknown). No when the store
// or the questions are gone.
QCoro::Task<bool> approveAccountSwitch(QPointer<AppState> state, QPointer<Questions> questions,
                                       SwitchIdentity incoming);
