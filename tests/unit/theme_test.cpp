#include "state/theme_controller.h"
#include "ui/theme/theme.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pendingColorIsTertiaryInBothSchemes();
    void darkSchemeCarriesBrandSurfaces();
    void modeChoosesSchemeAndFadesToIt();
    void systemModeFollowsTheSystem();
    void storedModeDecidesTheFirstColoursAndCanBeChosenAgain();
    void brandLerpPairsColoursAndFadesTowardAbsent();
};

void ThemeTest::pendingColorIsTertiaryInBothSchemes()
{
    QCOMPARE(Theme::lightScheme().tertiary, 0xFFB35427u);
    QCOMPARE(Theme::darkScheme().tertiary, 0xFFFF8A55u);
    QCOMPARE(BrandStyle::light().pendingColor, QColor::fromRgba(Theme::lightScheme().tertiary));
    QCOMPARE(BrandStyle::dark().pendingColor, QColor::fromRgba(Theme::darkScheme().tertiary));
}

void ThemeTest::darkSchemeCarriesBrandSurfaces()
{
    const SchemeColors dark = Theme::darkScheme();
    QCOMPARE(dark.surface, 0xFF170B28u);
    QCOMPARE(dark.surfaceContainerLowest, 0xFF110820u);
    QCOMPARE(dark.surfaceContainerLow, 0xFF1D0E31u);
    QCOMPARE(dark.surfaceContainer, 0xFF241338u);
    QCOMPARE(dark.surfaceContainerHigh, 0xFF2C1846u);
    QCOMPARE(dark.surfaceContainerHighest, 0xFF37205Au);
    QCOMPARE(dark.outlineVariant, 0xFF37205Au);
    // The rest comes from the seed: a dark scheme has light text on its surfaces.
    QVERIFY(QColor::fromRgba(dark.onSurface).lightness() > 200);
    QVERIFY(QColor::fromRgba(Theme::lightScheme().onSurface).lightness() < 60);
}

void ThemeTest::modeChoosesSchemeAndFadesToIt()
{
    QTemporaryDir dir;
    QSettings store(dir.filePath("prefs.ini"), QSettings::IniFormat);
    ThemeController controller(&store);
    controller.setMode(ThemeController::Mode::light);
    Theme theme(controller);
    theme.setSystemDark(true);
    QVERIFY(!theme.dark());
    QCOMPARE(theme.colors().surface, QColor::fromRgba(Theme::lightScheme().surface));

    QSignalSpy colors(&theme, &Theme::colorsChanged);
    controller.setMode(ThemeController::Mode::dark);
    QVERIFY(theme.dark());
    // The switch fades: some frames lie between the two surfaces before the last one.
    QTRY_COMPARE(theme.colors().surface, QColor::fromRgba(Theme::darkScheme().surface));
    QVERIFY(colors.count() > 2);
    QCOMPARE(theme.brand(), BrandStyle::dark());
}

void ThemeTest::systemModeFollowsTheSystem()
{
    QTemporaryDir dir;
    QSettings store(dir.filePath("prefs.ini"), QSettings::IniFormat);
    ThemeController controller(&store);
    Theme theme(controller);
    theme.setSystemDark(false);
    QVERIFY(!theme.dark());
    QSignalSpy dark(&theme, &Theme::darkChanged);
    theme.setSystemDark(true);
    QVERIFY(theme.dark());
    QCOMPARE(dark.count(), 1);

    controller.setMode(ThemeController::Mode::light);
    QVERIFY(!theme.dark());
    theme.setSystemDark(false);
    theme.setSystemDark(true);
    QVERIFY(!theme.dark());
}

void ThemeTest::storedModeDecidesTheFirstColoursAndCanBeChosenAgain()
{
    QTemporaryDir dir;
    QSettings store(dir.filePath("prefs.ini"), QSettings::IniFormat);
    store.setValue("theme_mode", "dark");
    // As at start-up: the theme exists before the stored mode is read, on a light system.
    ThemeController controller(&store);
    Theme theme(controller);
    theme.setSystemDark(false);
    QVERIFY(!theme.dark());

    QSignalSpy mode(&controller, &ThemeController::modeChanged);
    controller.load();
    QCOMPARE(controller.mode(), ThemeController::Mode::dark);
    QCOMPARE(mode.count(), 1);
    // At once, not after a fade: the first frame is already dark.
    QVERIFY(theme.dark());
    QCOMPARE(theme.colors().surface, QColor::fromRgba(Theme::darkScheme().surface));
    QCOMPARE(theme.brand(), BrandStyle::dark());

    // Choosing it again changes nothing; the other modes still switch.
    controller.setMode(ThemeController::Mode::dark);
    QVERIFY(theme.dark());
    controller.setMode(ThemeController::Mode::light);
    QVERIFY(!theme.dark());
    controller.setMode(ThemeController::Mode::dark);
    QVERIFY(theme.dark());
}

void ThemeTest::brandLerpPairsColoursAndFadesTowardAbsent()
{
    const BrandStyle light = BrandStyle::light();
    const BrandStyle half = light.lerp(BrandStyle::dark(), 0.5);
    QCOMPARE(half.brandGradient.size(), 2);
    QCOMPARE(half.brandGradient, light.brandGradient);
    QCOMPARE(half.pendingColor.red(), (0xB3 + 0xFF + 1) / 2);
    QCOMPARE(light.lerp(BrandStyle::dark(), 1.0).successColor, BrandStyle::dark().successColor);

    const BrandStyle faded = light.lerp(std::nullopt, 1.0);
    QCOMPARE(faded.brandGradient.size(), 2);
    QCOMPARE(faded.brandGradient[0].alpha(), 0);
    QCOMPARE(faded.pendingColor.alpha(), 0);
}

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
