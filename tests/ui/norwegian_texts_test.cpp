#include "../support/fake_repository.h"
#include "main/app_root.h"

#include <QLocale>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

// The app on an English system (the test runs with an English locale in its environment):
// dates, numbers and Qt's own buttons and dialog labels still come out in Bokmål.
class NorwegianTextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void localeIsNorwegianOnAnEnglishSystem();
    void standardButtonsAreNorwegian();
    void fileDialogDrawnByQtIsNorwegian();

private:
    [[nodiscard]] std::unique_ptr<QObject> create(const QByteArray& qml, const QVariantMap& properties = {});

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
};

namespace {

bool holdsVisibleText(QQuickItem* item, const QString& text)
{
    if (!item || !item->isVisible()) {
        return false;
    }
    if (item->property("text").toString() == text) {
        return true;
    }
    const auto children = item->childItems();
    return std::ranges::any_of(children, [&](QQuickItem* child) { return holdsVisibleText(child, text); });
}

} // namespace

void NorwegianTextsTest::initTestCase()
{
    // What the process was started with, before the app makes itself Norwegian.
    QVERIFY2(QLocale::system().name().startsWith(u"en"), qPrintable(QLocale::system().name()));
    m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
    m_root = std::make_unique<AppRoot>(m_repository, *m_preferences);
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = m_root->window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

std::unique_ptr<QObject> NorwegianTextsTest::create(const QByteArray& qml, const QVariantMap& properties)
{
    QQmlComponent component(&m_root->engine());
    component.setData(qml, QUrl());
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    if (!object) {
        qWarning().noquote() << component.errorString();
    }
    return object;
}

void NorwegianTextsTest::localeIsNorwegianOnAnEnglishSystem()
{
    QCOMPARE(QLocale().name(), u"nb_NO"_qs);
    const auto probe = create("import QtQuick\n"
                              "QtObject { function show() { return Number(1234.5).toLocaleString(Qt.locale(), 'f', 1)"
                              " + ' ' + new Date(2026, 4, 1).toLocaleDateString(Qt.locale(), 'dddd d. MMMM') } }");
    QVERIFY(probe);
    QVariant shown;
    QMetaObject::invokeMethod(probe.get(), "show", Q_RETURN_ARG(QVariant, shown));
    QCOMPARE(shown.toString(), u"1\u00a0234,5 fredag 1. mai"_qs);
}

void NorwegianTextsTest::standardButtonsAreNorwegian()
{
    const auto box = create("import QtQuick.Controls\n"
                            "DialogButtonBox {\n"
                            "  standardButtons: DialogButtonBox.Ok | DialogButtonBox.Cancel | DialogButtonBox.Save"
                            " | DialogButtonBox.Open | DialogButtonBox.Close | DialogButtonBox.Yes | DialogButtonBox.No\n"
                            "  function texts() { return [DialogButtonBox.Ok, DialogButtonBox.Cancel, DialogButtonBox.Save,"
                            " DialogButtonBox.Open, DialogButtonBox.Close, DialogButtonBox.Yes, DialogButtonBox.No]"
                            ".map(b => standardButton(b).text) }\n"
                            "}");
    QVERIFY(box);
    QVariant texts;
    QMetaObject::invokeMethod(box.get(), "texts", Q_RETURN_ARG(QVariant, texts));
    QCOMPARE(texts.toStringList(), (QStringList{"OK", "Avbryt", "Lagre", u"Åpne"_qs, "Lukk", "Ja", "Nei"}));
}

void NorwegianTextsTest::fileDialogDrawnByQtIsNorwegian()
{
    // Where the system offers no dialog of its own, Qt Quick draws one; its labels and buttons
    // are Qt's texts too.
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    const auto dialog = create("import QtQuick.Dialogs\n"
                               "FileDialog { fileMode: FileDialog.SaveFile; title: \"Lagre fil\";"
                               " options: FileDialog.DontUseNativeDialog }",
                               {{"parentWindow", QVariant::fromValue<QWindow*>(window)}});
    QVERIFY(dialog);
    QMetaObject::invokeMethod(dialog.get(), "open");
    QTRY_VERIFY(holdsVisibleText(window->contentItem(), u"Filnavn"_qs));
    const auto shows = [&](const QString& text) { return holdsVisibleText(window->contentItem(), text); };
    QVERIFY(shows(u"Avbryt"_qs));
    QVERIFY(shows(u"Alle filer (*)"_qs));
    // Qt 6.4 labels the accept button of a save dialog "Open"; either way it is Norwegian.
    QVERIFY(shows(u"Lagre"_qs) || shows(u"Åpne"_qs));
    for (const char* english : {"File name", "Cancel", "Open", "Save", "All Files (*)"}) {
        QVERIFY2(!shows(QString::fromLatin1(english)), english);
    }
    QMetaObject::invokeMethod(dialog.get(), "close");
}

QTEST_MAIN(NorwegianTextsTest)
#include "norwegian_texts_test.moc"
