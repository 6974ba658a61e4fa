#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class Messenger;
class ProfileController;
class Router;

// The account screen's state and rules: who the user is (title and e-mail lines, the
// explanation), the form an anonymous user sees and its three text fields, the busy flag,
// and the account flows (link an address, sign in with a mailed code, sign out, delete).
// Created by the view, which sets `initialEmail` and `startWithCode` from its route; the
// fields start filled once the view has set them. The view asks its own confirmation
// dialogs and calls logOut() / deleteAccount() on yes.
class AccountController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The invited address the screen was opened with ("" for none); read once at start.
    Q_PROPERTY(QString initialEmail READ initialEmail WRITE setInitialEmail NOTIFY startChanged)
    // Opened at "/konto?kode=1": starts with the code sign-in.
    Q_PROPERTY(bool startWithCode READ startWithCode WRITE setStartWithCode NOTIFY startChanged)

    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    // Only digits, at most six: whatever else is typed or pasted is dropped.
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY fieldsChanged)

    Q_PROPERTY(Mode mode READ mode NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // A sign-out runs. It disables nothing; the view only shows that work is going on.
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    // Who the place names come from, as their licence asks: the place service this build uses.
    Q_PROPERTY(QString placeCredit READ placeCredit CONSTANT)

    // Derived from the store and the remembered name; change whenever either notifies.
    Q_PROPERTY(bool hasEmail READ hasEmail NOTIFY changed)
    Q_PROPERTY(QString titleText READ titleText NOTIFY changed)
    Q_PROPERTY(QString emailLine READ emailLine NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    Q_PROPERTY(QString logOutQuestion READ logOutQuestion NOTIFY changed)
    // The texts of the two confirmation forms, with the address as typed (trimmed).
    Q_PROPERTY(QString linkSentText READ linkSentText NOTIFY fieldsChanged)
    Q_PROPERTY(QString codeSentText READ codeSentText NOTIFY fieldsChanged)

public:
    // Which form an anonymous user sees.
    enum class Mode { overview, codeEmail, linkSent, codeEntry };
    Q_ENUM(Mode)

    explicit AccountController(QObject* parent = nullptr);

    void classBegin() override {}
    // Fills the fields and picks the first form once the view has set the route's values.
    void componentComplete() override;

    [[nodiscard]] const QString& initialEmail() const { return m_initialEmail; }
    void setInitialEmail(const QString& email);
    [[nodiscard]] bool startWithCode() const { return m_startWithCode; }
    void setStartWithCode(bool startWithCode);

    [[nodiscard]] const QString& email() const { return m_email; }
    void setEmail(const QString& email);
    [[nodiscard]] const QString& name() const { return m_name; }
    void setName(const QString& name);
    [[nodiscard]] const QString& code() const { return m_code; }
    void setCode(const QString& code);

    [[nodiscard]] Mode mode() const { return m_mode; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool signingOut() const { return m_signingOut; }
    [[nodiscard]] const QString& versionText() const { return m_versionText; }
    [[nodiscard]] static QString placeCredit();
    // The credit line for the place service at `host`: the public OpenStreetMap search, or
    // the backend's own gazetteer of GeoNames places.
    [[nodiscard]] static QString placeCreditFor(const QString& host);

    [[nodiscard]] bool hasEmail() const;
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString emailLine() const;
    [[nodiscard]] QString explanation() const;
    [[nodiscard]] QString logOutQuestion() const;
    [[nodiscard]] QString linkSentText() const;
    [[nodiscard]] QString codeSentText() const;

    // The code as it is kept: digits only, at most six ("123 456\n" gives "123456").
    [[nodiscard]] static QString cleanCode(const QString& text);

    // "Har du konto fra før? Logg inn med kode" and "Tilbake".
    Q_INVOKABLE void showCodeSignIn();
    Q_INVOKABLE void showOverview();
    // "Koble til e-post", "Send innloggingskode", "Logg inn".
    Q_INVOKABLE void link();
    Q_INVOKABLE void requestCode();
    Q_INVOKABLE void verifyCode();
    // The user said yes to "Logg ut?" / "Slette kontoen?".
    Q_INVOKABLE void logOut();
    Q_INVOKABLE void deleteAccount();

    // The same flows, awaitable (the invokables above start them).
    QCoro::Task<> linkAddress();
    QCoro::Task<> sendCode();
    QCoro::Task<> signInWithCode();
    QCoro::Task<> signOutAndGoHome();
    QCoro::Task<> deleteAndGoHome();

Q_SIGNALS:
    void changed();
    void fieldsChanged();
    void startChanged();

private:
    // The name the screen shows and prefills: the account's, the remembered one, or the
    // name of a slot the user has claimed.
    [[nodiscard]] std::optional<QString> shownName() const;
    [[nodiscard]] QString trimmedEmail() const { return m_email.trimmed(); }
    void setMode(Mode mode);
    void setBusy(bool busy);
    // Shows a message of this screen, unless the screen is gone.
    static void showMessage(const QPointer<AccountController>& self, const QString& text);

    QPointer<AppState> m_state;
    QPointer<ProfileController> m_profile;
    QPointer<Router> m_router;
    QString m_initialEmail;
    bool m_startWithCode = false;
    QString m_email;
    QString m_name;
    QString m_code;
    Mode m_mode = Mode::overview;
    bool m_busy = false;
    bool m_signingOut = false;
    QString m_versionText;
};
