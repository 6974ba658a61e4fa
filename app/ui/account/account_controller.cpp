#include "account_controller.h"

#include "config.h"
#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"

AccountController::AccountController(QObject* parent)
    : QObject(parent)
    , m_state(requiredAppState())
    , m_profile(Provided<ProfileController>::instance)
    , m_router(Provided<Router>::instance)
    , m_versionText(u"v"_qs + QString::fromLatin1(config::version) + u" ("_qs + QString::number(config::buildNumber)
                    + u")"_qs)
{
    connect(m_state, &AppState::changed, this, &AccountController::changed);
    if (m_profile) {
        connect(m_profile, &ProfileController::firstNameChanged, this, &AccountController::changed);
    }
}

void AccountController::componentComplete()
{
    m_name = shownName().value_or(QString());
    if (!m_initialEmail.isEmpty()) {
        m_email = m_initialEmail;
    }
    if (m_startWithCode) {
        m_mode = Mode::codeEmail;
    }
    Q_EMIT fieldsChanged();
    Q_EMIT changed();
}

void AccountController::setInitialEmail(const QString& email)
{
    if (email != m_initialEmail) {
        m_initialEmail = email;
        Q_EMIT startChanged();
    }
}

void AccountController::setStartWithCode(bool startWithCode)
{
    if (startWithCode != m_startWithCode) {
        m_startWithCode = startWithCode;
        Q_EMIT startChanged();
    }
}

void AccountController::setEmail(const QString& email)
{
    if (email != m_email) {
        m_email = email;
        Q_EMIT fieldsChanged();
    }
}

void AccountController::setName(const QString& name)
{
    if (name != m_name) {
        m_name = name;
        Q_EMIT fieldsChanged();
    }
}

QString AccountController::cleanCode(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9' && digits.size() < 6) {
            digits.append(c);
        }
    }
    return digits;
}

void AccountController::setCode(const QString& code)
{
    const QString cleaned = cleanCode(code);
    if (cleaned != m_code) {
        m_code = cleaned;
        Q_EMIT fieldsChanged();
    }
}

std::optional<QString> AccountController::shownName() const
{
    if (auto name = m_state->displayName()) {
        return name;
    }
    if (m_profile && m_profile->firstName()) {
        return m_profile->firstName();
    }
    return m_state->loaded() ? m_state->myClaimedName() : std::nullopt;
}

bool AccountController::hasEmail() const
{
    return m_state->currentEmail().has_value();
}

QString AccountController::titleText() const
{
    return shownName().value_or(m_state->currentEmail().value_or(u"Anonym bruker"_qs));
}

QString AccountController::emailLine() const
{
    const auto email = m_state->currentEmail();
    return email && shownName() ? *email : QString();
}

QString AccountController::explanation() const
{
    return hasEmail() ? u"Kontoen din er koblet til e-post og kan brukes på flere enheter."_qs
                      : u"Identiteten din er bundet til denne enheten. Koble til e-post så mister du ikke gruppene dine."_qs;
}

QString AccountController::logOutQuestion() const
{
    return hasEmail() ? u"Du kan logge inn igjen med e-posten din når som helst."_qs
                      : u"Denne kontoen er ikke koblet til e-post. Logger du ut nå, mister du tilgangen til gruppene "
                        u"dine. Koble til e-post først om du vil kunne komme tilbake."_qs;
}

QString AccountController::linkSentText() const
{
    return u"Sjekk innboksen til "_qs + trimmedEmail()
           + u" og trykk på bekreftelseslenken. Kontoen beholder alt du har gjort."_qs;
}

QString AccountController::codeSentText() const
{
    return u"Vi har sendt en innloggingse-post til "_qs + trimmedEmail()
           + u". Trykk lenken på denne enheten – eller skriv inn den 6-sifrede koden fra e-posten:"_qs;
}

void AccountController::setMode(Mode mode)
{
    if (mode != m_mode) {
        m_mode = mode;
        Q_EMIT changed();
    }
}

void AccountController::setBusy(bool busy)
{
    if (busy != m_busy) {
        m_busy = busy;
        Q_EMIT changed();
    }
}

void AccountController::showMessage(const QPointer<AccountController>& self, const QString& text)
{
    if (!self) {
        return;
    }
    if (auto* messenger = Provided<Messenger>::instance.data()) {
        messenger->show(text);
    }
}

void AccountController::showCodeSignIn()
{
    if (!m_busy && m_mode == Mode::overview) {
        setMode(Mode::codeEmail);
    }
}

void AccountController::showOverview()
{
    if (!m_busy && m_mode == Mode::codeEmail) {
        setMode(Mode::overview);
    }
}

void AccountController::link()
{
    launch(linkAddress());
}

void AccountController::requestCode()
{
    launch(sendCode());
}

void AccountController::verifyCode()
{
    launch(signInWithCode());
}

void AccountController::logOut()
{
    launch(signOutAndGoHome());
}

void AccountController::deleteAccount()
{
    launch(deleteAndGoHome());
}

QString AccountController::placeCredit()
{
    return placeCreditFor(QString::fromLatin1(config::geocoderHost));
}

QString AccountController::placeCreditFor(const QString& host)
{
    const QString name = host.section(u':', 0, 0).toLower();
    if (name == u"openstreetmap.org" || name.endsWith(u".openstreetmap.org")) {
        return u"Stedsnavn: © OpenStreetMap-bidragsytere (ODbL)"_qs;
    }
    return u"Stedsnavn: GeoNames (CC BY 4.0)"_qs;
}

QCoro::Task<> AccountController::linkAddress()
{
    const QString email = trimmedEmail();
    if (m_busy || email.isEmpty()) {
        co_return;
    }
    QPointer<AccountController> self(this);
    QPointer<AppState> state = m_state;
    const QString name = m_name;
    // Busy from the first step on, so a second press cannot link twice while the name is
    // being stored.
    setBusy(true);
    try {
        if (m_profile) {
            m_profile->remember(name);
        }
        co_await state->setDisplayName(name);
    } catch (const std::exception&) {
        if (self) {
            self->setBusy(false);
            showMessage(self, u"Kunne ikke lagre navnet – prøv igjen"_qs);
        }
        throw;
    }
    const EmailAuthResult result = co_await state->linkEmail(email);
    if (!self) {
        co_return;
    }
    self->setBusy(false);
    switch (result) {
    case EmailAuthResult::ok: self->setMode(Mode::linkSent); break;
    case EmailAuthResult::emailTaken:
        showMessage(self, u"E-posten er alt i bruk – logg inn med kode i stedet («Har du konto fra før?»)"_qs);
        break;
    case EmailAuthResult::error: showMessage(self, u"Noe gikk galt – sjekk adressen og prøv igjen"_qs); break;
    }
}

QCoro::Task<> AccountController::sendCode()
{
    if (m_busy) {
        co_return;
    }
    QPointer<AccountController> self(this);
    const QString email = trimmedEmail();
    if (email.isEmpty()) {
        showMessage(self, u"Skriv inn e-postadressen din"_qs);
        co_return;
    }
    QPointer<AppState> state = m_state;
    setBusy(true);
    try {
        co_await state->requestEmailOtp(email);
    } catch (const std::exception&) {
        // Most often the backend refusing to send codes this often; the user may try again.
        if (self) {
            self->setBusy(false);
            showMessage(self, u"Kunne ikke sende koden – vent litt og prøv igjen"_qs);
        }
        throw;
    }
    if (self) {
        self->setBusy(false);
        self->setMode(Mode::codeEntry);
    }
}

QCoro::Task<> AccountController::signInWithCode()
{
    if (m_busy) {
        co_return;
    }
    QPointer<AccountController> self(this);
    QPointer<AppState> state = m_state;
    QPointer<Router> router = m_router;
    const QString email = trimmedEmail();
    const QString code = m_code.trimmed();
    setBusy(true);
    bool signedIn = false;
    try {
        signedIn = co_await state->verifyEmailOtp(email, code);
    } catch (const std::exception&) {
        // A refused code answers no; this is the network or the server failing.
        if (self) {
            self->setBusy(false);
            showMessage(self, u"Noe gikk galt – prøv igjen"_qs);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    self->setBusy(false);
    if (!signedIn) {
        showMessage(self, u"Feil kode – prøv igjen"_qs);
        co_return;
    }
    showMessage(self, u"Innlogget som "_qs + email);
    if (router) {
        if (router->depth() > 1) {
            router->pop();
        } else {
            router->go(u"/"_qs);
        }
    }
}

QCoro::Task<> AccountController::signOutAndGoHome()
{
    if (m_signingOut) {
        co_return;
    }
    QPointer<AccountController> self(this);
    QPointer<AppState> state = m_state;
    QPointer<Router> router = m_router;
    m_signingOut = true;
    Q_EMIT changed();
    try {
        co_await state->signOut();
    } catch (const std::exception&) {
        if (self) {
            self->m_signingOut = false;
            Q_EMIT self->changed();
            showMessage(self, u"Kunne ikke logge ut – prøv igjen"_qs);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    self->m_signingOut = false;
    Q_EMIT self->changed();
    if (router) {
        router->go(u"/"_qs);
    }
}

QCoro::Task<> AccountController::deleteAndGoHome()
{
    if (m_busy) {
        co_return;
    }
    QPointer<AccountController> self(this);
    QPointer<AppState> state = m_state;
    QPointer<Router> router = m_router;
    setBusy(true);
    bool deleted = false;
    try {
        deleted = co_await state->deleteAccount();
    } catch (const std::exception&) {
        // The deletion answers rather than fails; what can fail is ending the session after it.
        if (self) {
            self->setBusy(false);
            showMessage(self, u"Noe gikk galt – prøv igjen"_qs);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    self->setBusy(false);
    if (!deleted) {
        showMessage(self, u"Kunne ikke slette kontoen – prøv igjen"_qs);
        co_return;
    }
    // The message first: going home closes this screen.
    showMessage(self, u"Kontoen er slettet"_qs);
    if (router) {
        router->go(u"/"_qs);
    }
}
