#include "../support/fake_repository.h"
#include "main/app_root.h"
#include "ui/account/account_controller.h"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

QStringList g_warnings;

// Warnings of the views and the engine; the app's own logging (pictally.*) is expected.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool ours = context.category && QByteArray(context.category).startsWith("pictally.");
    if (type != QtDebugMsg && type != QtInfoMsg && !ours && !message.contains(u"XDG_RUNTIME_DIR")) {
        g_warnings.append(message);
    }
}

// The fill of the open dialog's button labelled `text`.
QColor confirmFillOf(QObject* dialog, const QString& text)
{
    auto* popupItem = dialog->property("contentItem").value<QQuickItem*>();
    auto* root = popupItem ? popupItem->parentItem() : nullptr;
    // Buttons of a dialog's footer are not QObject children of its content; walk the items.
    std::function<QColor(QQuickItem*)> walk = [&](QQuickItem* item) -> QColor {
        if (item->inherits("QQuickButton") && item->property("text").toString() == text) {
            const auto* background = item->property("background").value<QQuickItem*>();
            return background ? background->property("color").value<QColor>() : QColor();
        }
        for (auto* child : item->childItems()) {
            if (const QColor found = walk(child); found.isValid()) {
                return found;
            }
        }
        return {};
    };
    return root ? walk(root) : QColor();
}

// Types `text` into the window one key at a time.
void typeText(QWindow* window, const char* text)
{
    for (const char* c = text; *c; ++c) {
        QTest::keyClick(window, *c);
    }
}

// Forms made by loaders have no QObject parent, so walk the item tree.
QQuickItem* firstVisibleTextField(QQuickItem* item)
{
    if (!item || !item->isVisible()) {
        return nullptr;
    }
    if (item->inherits("QQuickTextField")) {
        return item;
    }
    for (auto* child : item->childItems()) {
        if (auto* found = firstVisibleTextField(child)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// The account screen in the whole interface, offscreen, driven by the keyboard: each form
// loads without a QML warning, the focused field is the one the form is about, a pasted code
// is cleaned, Enter submits and Esc closes a question before the screen.
class AccountPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void codeSignInByKeyboard();
    void linkFormFromAnInvitationSubmitsWithEnter();
    void escapeClosesTheQuestionThenTheScreen();
    void enterAnswersTheFocusedButtonOfAQuestion();

private:
    // Shows the interface on the home screen and opens the account screen on top of it.
    AccountController* openAccount(const QString& location, const QVariant& invited = {});
    [[nodiscard]] QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(m_root->window()); }
    [[nodiscard]] QQuickItem* focused() const { return window()->activeFocusItem(); }
    [[nodiscard]] QStringList messages() const;
    // The visible button labelled `text` and the dialog named `dialogName`.
    [[nodiscard]] std::pair<QObject*, QObject*> buttonAndDialog(const QString& text, const QString& dialogName) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
    std::unique_ptr<QSignalSpy> m_messages;
};

void AccountPageTest::init()
{
    g_warnings.clear();
    qInstallMessageHandler(collectWarnings);
    m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
    m_repository = FakeRepository();
    m_root = std::make_unique<AppRoot>(m_repository, *m_preferences);
    m_messages = std::make_unique<QSignalSpy>(&m_root->messenger(), &Messenger::messageRequested);
}

void AccountPageTest::cleanup()
{
    m_root.reset();
    qInstallMessageHandler(nullptr);
}

AccountController* AccountPageTest::openAccount(const QString& location, const QVariant& invited)
{
    loadBundledFonts();
    m_root->theme().setReducedMotion(true);
    QCoro::waitFor(m_root->load());
    if (!m_root->show()) {
        return nullptr;
    }
    window()->show();
    if (!QTest::qWaitForWindowExposed(window())) {
        return nullptr;
    }
    m_root->router().push(location, invited);
    AccountController* account = nullptr;
    const bool found = QTest::qWaitFor([&] {
        account = window()->findChild<AccountController*>();
        return account != nullptr;
    });
    if (!found) {
        return nullptr;
    }
    QTest::qWait(400); // the push transition
    return account;
}

QStringList AccountPageTest::messages() const
{
    QStringList texts;
    for (const auto& arguments : *m_messages) {
        texts.append(arguments.at(0).toString());
    }
    return texts;
}

void AccountPageTest::codeSignInByKeyboard()
{
    auto* account = openAccount("/konto?kode=1");
    QVERIFY(account);
    QCOMPARE(account->mode(), AccountController::Mode::codeEmail);

    // The address field has the focus at once; Enter sends the code.
    QTRY_VERIFY(focused() && focused()->inherits("QQuickTextField"));
    typeText(window(), "kari@example.com");
    QCOMPARE(account->email(), "kari@example.com");
    QTest::keyClick(window(), Qt::Key_Return);
    QTRY_COMPARE(account->mode(), AccountController::Mode::codeEntry);
    QCOMPARE(m_repository.calls, QStringList{"requestEmailOtp"});

    // The code field has the focus; a code pasted from the mail with a space and a line
    // break arrives whole and clean, a letter typed after it is dropped.
    QTRY_VERIFY(focused() && focused()->property("text").toString().isEmpty()
                && focused()->inherits("QQuickTextField"));
    QGuiApplication::clipboard()->setText(" 123 456\n");
    QTest::keySequence(window(), QKeySequence::Paste);
    QTRY_COMPARE(account->code(), "123456");
    QTest::keyClick(window(), Qt::Key_A);
    QCOMPARE(account->code(), "123456");
    QCOMPARE(focused()->property("text").toString(), "123456");

    // Enter signs in; the code is wrong, so it stays for another try.
    QTest::keyClick(window(), Qt::Key_Return);
    QTRY_COMPARE(messages(), QStringList{"Feil kode – prøv igjen"});
    QCOMPARE(m_repository.calls, (QStringList{"requestEmailOtp", "verifyEmailOtp"}));
    QCOMPARE(focused()->property("text").toString(), "123456");
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void AccountPageTest::linkFormFromAnInvitationSubmitsWithEnter()
{
    auto* account = openAccount("/konto", QString("ola@example.com"));
    QVERIFY(account);
    QCOMPARE(account->mode(), AccountController::Mode::overview);

    // The invited address is in the field; Tab leads from the name to it, Enter links.
    QQuickItem* nameField = firstVisibleTextField(window()->contentItem());
    QVERIFY(nameField);
    nameField->forceActiveFocus();
    typeText(window(), "Ola");
    QTest::keyClick(window(), Qt::Key_Tab);
    QCOMPARE(focused()->property("text").toString(), "ola@example.com");
    QTest::keyClick(window(), Qt::Key_Return);
    QTRY_COMPARE(account->mode(), AccountController::Mode::linkSent);
    QCOMPARE(m_repository.calls, (QStringList{"setDisplayName", "linkEmail"}));
    QCOMPARE(m_repository.name, std::optional<QString>("Ola"));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void AccountPageTest::escapeClosesTheQuestionThenTheScreen()
{
    auto* account = openAccount("/konto");
    QVERIFY(account);
    QCOMPARE(m_root->router().depth(), 2);

    const auto [deleteButton, deleteDialog] = buttonAndDialog("Slett konto", "deleteDialog");
    QVERIFY(deleteButton && deleteDialog);
    QMetaObject::invokeMethod(deleteButton, "clicked");
    QTRY_VERIFY(deleteDialog->property("opened").toBool());

    QTest::keyClick(window(), Qt::Key_Escape);
    QTRY_VERIFY(!deleteDialog->property("visible").toBool());
    QCOMPARE(m_root->router().depth(), 2);
    QVERIFY(m_repository.calls.isEmpty());

    QTest::keyClick(window(), Qt::Key_Escape);
    QTRY_COMPARE(m_root->router().depth(), 1);
    QVERIFY(m_repository.calls.isEmpty());
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

std::pair<QObject*, QObject*> AccountPageTest::buttonAndDialog(const QString& text, const QString& dialogName) const
{
    QObject* button = nullptr;
    QObject* dialog = nullptr;
    for (auto* object : window()->findChildren<QObject*>()) {
        if (object->property("text").toString() == text && object->inherits("QQuickButton")
            && object->property("visible").toBool()) {
            button = object;
        }
        if (object->objectName() == dialogName) {
            dialog = object;
        }
    }
    return {button, dialog};
}

void AccountPageTest::enterAnswersTheFocusedButtonOfAQuestion()
{
    m_repository.userId = "me";
    auto* account = openAccount("/konto");
    QVERIFY(account);

    // The destructive question starts on "Avbryt": Enter deletes nothing.
    const auto [deleteButton, deleteDialog] = buttonAndDialog("Slett konto", "deleteDialog");
    QVERIFY(deleteButton && deleteDialog);
    QMetaObject::invokeMethod(deleteButton, "clicked");
    QTRY_VERIFY(deleteDialog->property("opened").toBool());
    QCOMPARE(focused()->property("text").toString(), "Avbryt");
    QCOMPARE(confirmFillOf(deleteDialog, "Slett konto"), m_root->theme().colors().error);
    QTest::keyClick(window(), Qt::Key_Return);
    QTRY_VERIFY(!deleteDialog->property("visible").toBool());
    QVERIFY(m_repository.calls.isEmpty());

    // The plain one starts on its confirm button: Enter signs out and leads home.
    const auto [logOutButton, logOutDialog] = buttonAndDialog("Logg ut", "logOutDialog");
    QVERIFY(logOutButton && logOutDialog);
    QMetaObject::invokeMethod(logOutButton, "clicked");
    QTRY_VERIFY(logOutDialog->property("opened").toBool());
    QCOMPARE(focused()->property("text").toString(), "Logg ut");
    const QColor logOutFill = confirmFillOf(logOutDialog, "Logg ut");
    QVERIFY(logOutFill.isValid() && logOutFill != m_root->theme().colors().error);
    QTest::keyClick(window(), Qt::Key_Return);
    QTRY_COMPARE(m_root->router().depth(), 1);
    QCOMPARE(m_repository.calls, QStringList{"signOut"});
    QVERIFY(m_root->appState().userId() != "me");
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

QTEST_MAIN(AccountPageTest)
#include "account_page_test.moc"
