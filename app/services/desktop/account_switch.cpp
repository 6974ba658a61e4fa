#include "account_switch.h"

#include "main/questions.h"
#include "state/app_state.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSwitch, "pictally.links")

namespace {

QString quoted(const QString& text)
{
    return u'«' + text + u'»';
}

} // namespace

SwitchQuestion accountSwitchQuestion(const SwitchIdentity& current, const SwitchIdentity& incoming)
{
    const QString newcomer = incoming.email.isEmpty() ? QStringLiteral("en annen konto") : quoted(incoming.email);
    SwitchQuestion question{.title = QStringLiteral("Bytte konto?"), .confirmLabel = QStringLiteral("Bytt konto")};
    if (!current.email.isEmpty()) {
        question.body = QStringLiteral("Lenken logger deg inn som %1. Nå er du logget inn som %2. Bytter du, "
                                       "ser du ikke gruppene til %2 på denne enheten før du logger inn med "
                                       "den e-posten igjen.")
                            .arg(newcomer, quoted(current.email));
        return question;
    }
    const QString anonymous = current.name.isEmpty() ? QStringLiteral("en anonym konto")
                                                     : QStringLiteral("den anonyme kontoen ") + quoted(current.name);
    question.body = QStringLiteral("Lenken logger deg inn som %1. Nå bruker du %2, som ikke er koblet til e-post. "
                                   "Bytter du, mister du tilgangen til gruppene dine for godt. Koble til e-post "
                                   "først om du vil kunne komme tilbake.")
                        .arg(newcomer, anonymous);
    question.destructive = true;
    return question;
}

SwitchIdentity currentIdentity(const AppState& state)
{
    SwitchIdentity identity;
    identity.email = state.currentEmail().value_or(QString());
    identity.name = state.displayName().value_or(QString());
    if (identity.name.isEmpty() && state.loaded()) {
        identity.name = state.myClaimedName().value_or(QString());
    }
    return identity;
}

QCoro::Task<bool> approveAccountSwitch(QPointer<AppState> state, QPointer<Questions> questions,
                                       SwitchIdentity incoming)
{
    if (!state) {
        co_return false;
    }
    const bool hasGroups =
        !state->loaded() || !state->ownedGroups().isEmpty() || !state->memberGroups().isEmpty();
    if (!hasGroups) {
        co_return true;
    }
    if (!questions) {
        co_return false;
    }
    const SwitchQuestion question = accountSwitchQuestion(currentIdentity(*state), incoming);
    const bool approved =
        co_await questions->ask(question.title, question.body, question.confirmLabel, question.destructive);
    qCInfo(lcSwitch) << (approved ? "the user switched accounts by a link" : "the user kept the account");
    co_return approved;
}
