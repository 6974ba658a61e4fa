/*
 * Checks how ThemeController and ProfileController read, write and announce their values, using
 * real INI files. Each test gets an empty folder from init(), and openStore() opens any number of
 * QSettings on the same prefs.ini there. One store is handed to the controller, while others
 * prepare values beforehand or read them back afterwards. Signal spies tell a real change from a
 * call that should have had no effect.
 */
#include "state/profile_controller.h"
#include "state/theme_controller.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The controllers against a real settings file in a temporary folder.
class PreferencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void themeLoadsOnlyExactModeNames_data();
    void themeLoadsOnlyExactModeNames();
    void themeSetModeNotifiesBeforeWritingAndOnlyOnChange();
    void profileLoadTrimsAndTreatsBlankAsNone();
    void profileRememberTrimsAndKeepsName();
    void profileRememberingSameNameNeitherNotifiesNorWrites();

private:
    [[nodiscard]] std::unique_ptr<QSettings> openStore() const
    {
        // Returns another QSettings on the same file each time, and the caller owns it. A
        // controller is given only the raw pointer, so the store must outlive it.
        return std::make_unique<QSettings>(m_dir->filePath(u"prefs.ini"_qs), QSettings::IniFormat);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void PreferencesTest::init()
{
    // The new folder replaces the one of the previous test, which is deleted along with its
    // settings file.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void PreferencesTest::themeLoadsOnlyExactModeNames_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<ThemeController::Mode>("mode");
    // An invalid QVariant stands for a key that was never written, and the test then leaves the
    // file alone.
    QTest::addRow("absent") << QVariant() << ThemeController::Mode::system;
    QTest::addRow("light") << QVariant(u"light"_qs) << ThemeController::Mode::light;
    QTest::addRow("dark") << QVariant(u"dark"_qs) << ThemeController::Mode::dark;
    QTest::addRow("system") << QVariant(u"system"_qs) << ThemeController::Mode::system;
    // Case, spaces and type are not forgiven: anything but one of the three exact names falls back
    // to system.
    QTest::addRow("capitalised") << QVariant(u"Dark"_qs) << ThemeController::Mode::system;
    QTest::addRow("padded") << QVariant(u" dark"_qs) << ThemeController::Mode::system;
    QTest::addRow("empty") << QVariant(u""_qs) << ThemeController::Mode::system;
    QTest::addRow("number") << QVariant(2) << ThemeController::Mode::system;
}

void PreferencesTest::themeLoadsOnlyExactModeNames()
{
    QFETCH(QVariant, stored);
    QFETCH(ThemeController::Mode, mode);
    if (stored.isValid()) {
        // The temporary store is destroyed at the end of the statement and saves the value before
        // the controller's store is opened.
        openStore()->setValue(u"theme_mode"_qs, stored);
    }
    const auto store = openStore();
    ThemeController theme(store.get());
    QSignalSpy changed(&theme, &ThemeController::modeChanged);
    theme.load();
    QCOMPARE(theme.mode(), mode);
    // Whatever watches the mode hears of a stored one; the default needs no notice.
    QCOMPARE(changed.count(), mode == ThemeController::Mode::system ? 0 : 1);
}

void PreferencesTest::themeSetModeNotifiesBeforeWritingAndOnlyOnChange()
{
    const auto store = openStore();
    ThemeController theme(store.get());
    theme.load();
    // A starting value that the store cannot give, so that an empty string below proves that the
    // signal came.
    QString storedWhenNotified = u"unset"_qs;
    connect(&theme, &ThemeController::modeChanged, this,
            [&] { storedWhenNotified = store->value(u"theme_mode"_qs).toString(); });
    QSignalSpy changed(&theme, &ThemeController::modeChanged);

    // The mode is already system after loading from an empty file, so this is no change.
    theme.setMode(ThemeController::Mode::system);
    QCOMPARE(changed.count(), 0);

    theme.setMode(ThemeController::Mode::dark);
    QCOMPARE(changed.count(), 1);
    // The key was still missing when the signal arrived. A listener must therefore take the mode
    // from the controller, not from the settings.
    QCOMPARE(storedWhenNotified, QString());
    store->sync();
    QCOMPARE(openStore()->value(u"theme_mode"_qs).toString(), u"dark"_qs);

    theme.setMode(ThemeController::Mode::dark);
    QCOMPARE(changed.count(), 1);
}

void PreferencesTest::profileLoadTrimsAndTreatsBlankAsNone()
{
    openStore()->setValue(u"profile_first_name"_qs, u"  Kari \t"_qs);
    auto store = openStore();
    ProfileController profile(store.get());
    profile.load();
    QCOMPARE(profile.firstName(), u"Kari"_qs);

    // Loading again must replace the earlier "Kari" with no name at all, not keep it and not give
    // an empty one.
    store->setValue(u"profile_first_name"_qs, u"   "_qs);
    profile.load();
    QVERIFY(!profile.firstName());
}

void PreferencesTest::profileRememberTrimsAndKeepsName()
{
    const auto store = openStore();
    ProfileController profile(store.get());
    profile.load();
    QSignalSpy changed(&profile, &ProfileController::firstNameChanged);

    profile.remember(u"  Ola  "_qs);
    QCOMPARE(profile.firstName(), u"Ola"_qs);
    QCOMPARE(changed.count(), 1);
    store->sync();
    QCOMPARE(openStore()->value(u"profile_first_name"_qs).toString(), u"Ola"_qs);

    // Unlike a blank value that is loaded, a blank name to remember is ignored and the old one
    // stays.
    profile.remember(u"    "_qs);
    QCOMPARE(profile.firstName(), u"Ola"_qs);
    QCOMPARE(changed.count(), 1);
}

void PreferencesTest::profileRememberingSameNameNeitherNotifiesNorWrites()
{
    const auto store = openStore();
    ProfileController profile(store.get());
    profile.remember(u"Ola"_qs);
    store->sync();

    // Someone else changes the file; a write of ours would put "Ola" back.
    openStore()->setValue(u"profile_first_name"_qs, u"Kari"_qs);
    QSignalSpy changed(&profile, &ProfileController::firstNameChanged);
    // The comparison is made after trimming, so " Ola" counts as the name already held.
    profile.remember(u" Ola"_qs);
    store->sync();

    QCOMPARE(changed.count(), 0);
    QCOMPARE(openStore()->value(u"profile_first_name"_qs).toString(), u"Kari"_qs);
}

// No window or image is used, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(PreferencesTest)
#include "preferences_test.moc"
