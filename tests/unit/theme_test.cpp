/*
 * Checks the app's colour theme in three ways. Some tests pin exact colours of the light and dark
 * schemes, and others drive a ThemeController and watch the Theme built on it follow the chosen
 * mode or the system setting. The rest measure contrast: colour roles are looked up by name,
 * turned into luminance and compared with a minimum ratio. Tests that need a controller give it a
 * settings file in a temporary directory, so no test depends on the user's own preferences or on
 * another test.
 */
#include "state/theme_controller.h"
#include "ui/theme/theme.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// The relative luminance of a colour, as WCAG 2.2 defines it (sRGB, linearised channels).
double luminance(const QColor& colour)
{
    // Undoes the sRGB curve for one channel in the range 0 to 1. The short straight part covers
    // near-black values; above it the power applies, so a channel of 0.5 becomes about 0.214.
    // Alpha is not read, so a colour is measured as if it were opaque.
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top whichever argument it is, so the order of the arguments does
    // not matter. Black and white give (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// WCAG 2.2 AA: body text 4.5:1; large text, icons and the outlines of fields 3:1.
constexpr double textContrast = 4.5;
constexpr double graphicContrast = 3.0;

// Every colour the views may put text or icons on.
const QStringList surfaces{"surface",          "surfaceContainerLowest", "surfaceContainerLow",
                           "surfaceContainer", "surfaceContainerHigh",   "surfaceContainerHighest"};

QColor role(const ThemeColors& colors, const BrandStyle& brand, const QString& name)
{
    // These two roles are read from the brand style; any other name is looked up among the
    // properties of ThemeColors.
    if (name == "pendingColor") {
        return brand.pendingColor;
    }
    if (name == "successColor") {
        return brand.successColor;
    }
    // The name must match a declared property of ThemeColors exactly. An unknown one gives -1,
    // which the assertion catches, so a misspelt row in the contrast table does not pass unnoticed
    // in a build with assertions.
    const int index = ThemeColors::staticMetaObject.indexOfProperty(name.toLatin1().constData());
    Q_ASSERT(index >= 0);
    return ThemeColors::staticMetaObject.property(index).readOnGadget(&colors).value<QColor>();
}

} // namespace

// Qt Test runs each private slot as a test. The slot ending in _data is not a test itself: it
// fills the table for the slot of the same name, which then runs once per row.
class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pendingColorIsTertiaryInBothSchemes();
    void darkSchemeCarriesBrandSurfaces();
    void modeChoosesSchemeAndFadesToIt();
    void systemModeFollowsTheSystem();
    void storedModeDecidesTheFirstColoursAndCanBeChosenAgain();
    void brandLerpPairsColoursAndFadesTowardAbsent();
    void colourPairsMeetWcagAA_data();
    void colourPairsMeetWcagAA();
    void disabledContentReadsFainterThanText();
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
    // Lightness runs from 0 to 255. The bounds are loose because these two colours are derived, so
    // only their side of the scale is checked.
    QVERIFY(QColor::fromRgba(Theme::lightScheme().onSurface).lightness() < 60);
}

void ThemeTest::modeChoosesSchemeAndFadesToIt()
{
    // The declaration order matters: locals are destroyed in reverse, so the settings object
    // writes and lets go of its file before the directory is removed.
    QTemporaryDir dir;
    QSettings store(dir.filePath("prefs.ini"), QSettings::IniFormat);
    ThemeController controller(&store);
    controller.setMode(ThemeController::Mode::light);
    Theme theme(controller);
    // The system is set to the opposite of the chosen mode, so the light result can only come from
    // the mode.
    theme.setSystemDark(true);
    QVERIFY(!theme.dark());
    QCOMPARE(theme.colors().surface, QColor::fromRgba(Theme::lightScheme().surface));

    QSignalSpy colors(&theme, &Theme::colorsChanged);
    controller.setMode(ThemeController::Mode::dark);
    // The dark flag flips at once, before the event loop has run; only the colours take time.
    QVERIFY(theme.dark());
    // The switch fades: some frames lie between the two surfaces before the last one.
    QTRY_COMPARE(theme.colors().surface, QColor::fromRgba(Theme::darkScheme().surface));
    QVERIFY(colors.count() > 2);
    QCOMPARE(theme.brand(), BrandStyle::dark());
}

void ThemeTest::systemModeFollowsTheSystem()
{
    // No mode is set here, so the first half relies on a new controller following the system.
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
    // Off and on again, ending on dark, so a theme that still listened to the system would show it
    // in the next check.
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
    // The stored value has no effect until load() is called, although it was in the settings
    // before the controller was made.
    QVERIFY(!theme.dark());

    QSignalSpy mode(&controller, &ThemeController::modeChanged);
    controller.load();
    QCOMPARE(controller.mode(), ThemeController::Mode::dark);
    QCOMPARE(mode.count(), 1);
    // At once, not after a fade: the first frame is already dark.
    QVERIFY(theme.dark());
    // A plain compare, not the retrying one used for the fade: no event loop runs between load()
    // and here, so the colours must already be final.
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
    // The halfway red of the two tertiary colours pinned above: (179 + 255 + 1) / 2 = 217. The
    // added 1 rounds a half up when the sum is odd.
    QCOMPARE(half.pendingColor.red(), (0xB3 + 0xFF + 1) / 2);
    QCOMPARE(light.lerp(BrandStyle::dark(), 1.0).successColor, BrandStyle::dark().successColor);

    // With no style to blend toward, the colours end fully transparent while the gradient keeps
    // its two stops. The size is checked first because a failed compare leaves the test before the
    // index is used.
    const BrandStyle faded = light.lerp(std::nullopt, 1.0);
    QCOMPARE(faded.brandGradient.size(), 2);
    QCOMPARE(faded.brandGradient[0].alpha(), 0);
    QCOMPARE(faded.pendingColor.alpha(), 0);
}

// The pairs of colour roles the views draw one on the other, in both schemes. Each row names
// the pair, what it is used for and the contrast it needs.
void ThemeTest::colourPairsMeetWcagAA_data()
{
    // The order of the columns must match the order in which each row is streamed in below, and
    // their names and types must match the QFETCH lines of the test.
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("foreground");
    QTest::addColumn<QString>("background");
    QTest::addColumn<double>("minimum");

    struct Pair {
        QString foreground;
        QString background;
        double minimum;
        const char* use;
    };
    QList<Pair> pairs{
        {"onPrimary", "primary", textContrast, "filled button label, badge"},
        {"onPrimaryContainer", "primaryContainer", textContrast, "avatar of a claimed slot"},
        {"onSecondary", "secondary", textContrast, "text on the secondary colour"},
        {"onSecondaryContainer", "secondaryContainer", textContrast, "tonal button, selected chip and card"},
        {"onTertiary", "tertiary", textContrast, "text on the tertiary colour"},
        {"onTertiaryContainer", "tertiaryContainer", textContrast, "text on the tertiary container"},
        {"onError", "error", textContrast, "text on the error colour"},
        {"onErrorContainer", "errorContainer", textContrast, "text on the error container"},
        {"inverseOnSurface", "inverseSurface", textContrast, "message bar text"},
        {"inversePrimary", "inverseSurface", textContrast, "message bar action"},
        {"primary", "secondaryContainer", graphicContrast, "check icon on a selected chip"},
    };
    // Text and icons may sit on any surface, so these nine roles are paired with each of the six,
    // adding 54 pairs to the 11 above.
    for (const auto& surface : surfaces) {
        pairs.append(
            {{"onSurface", surface, textContrast, "text"},
             {"onSurfaceVariant", surface, textContrast, "secondary text, icons, small print"},
             {"primary", surface, textContrast, "text button, link, selected tab"},
             {"error", surface, textContrast, "field error"},
             {"outline", surface, graphicContrast, "field outline, outlined button"},
             {"secondary", surface, graphicContrast, "keyboard focus ring"},
             {"pendingColor", surface, graphicContrast, "status icon: not answered"},
             {"successColor", surface, graphicContrast, "status icon: answered with photos"},
             {"disabledContent", surface, graphicContrast, "a date or arrow that cannot be chosen"}});
    }
    // Both schemes use the same pairs, which makes 130 rows. The scheme, roles and use go into the
    // row name, so a failure says what would be hard to read.
    for (const bool dark : {false, true}) {
        for (const auto& pair : pairs) {
            QTest::addRow("%s: %s on %s (%s, %.1f:1)", dark ? "dark" : "light", qPrintable(pair.foreground),
                          qPrintable(pair.background), pair.use, pair.minimum)
                << dark << pair.foreground << pair.background << pair.minimum;
        }
    }
}

void ThemeTest::colourPairsMeetWcagAA()
{
    QFETCH(bool, dark);
    QFETCH(QString, foreground);
    QFETCH(QString, background);
    QFETCH(double, minimum);
    const ThemeColors colors = Theme::colorsFor(dark);
    const BrandStyle brand = dark ? BrandStyle::dark() : BrandStyle::light();
    const double ratio = contrast(role(colors, brand, foreground), role(colors, brand, background));
    // The unrounded ratio is compared, so 4.496 fails a minimum of 4.5 although the message shows
    // 4.50:1.
    QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("%1:1").arg(ratio, 0, 'f', 2)));
}

// Readable is not enough for a disabled choice: beside the choices that can be made, it
// must still look like one that cannot.
void ThemeTest::disabledContentReadsFainterThanText()
{
    for (const bool dark : {false, true}) {
        const ThemeColors colors = Theme::colorsFor(dark);
        const BrandStyle brand = dark ? BrandStyle::dark() : BrandStyle::light();
        for (const auto& surface : surfaces) {
            const QColor background = role(colors, brand, surface);
            const double disabled = contrast(colors.disabledContent, background);
            const double enabled = contrast(colors.onSurface, background);
            // This is the upper limit to the 3:1 minimum in the table above. Where normal text has
            // 15:1, disabled content may have at most 10:1. The message names the scheme and
            // surface because these loops have no row names, and the first failure ends the test.
            QVERIFY2(enabled >= 1.5 * disabled, qPrintable(QStringLiteral("%1 on %2: %3:1 against %4:1")
                                                               .arg(dark ? "dark" : "light", surface)
                                                               .arg(disabled, 0, 'f', 2)
                                                               .arg(enabled, 0, 'f', 2)));
        }
    }
}

// Supplies main() with an application object, whose event loop the fade needs. The moc include
// below is required because a Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
