#include "theme.h"

#include "generated_schemes.h"
#include "state/theme_controller.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int fadeMilliseconds = 200;

bool systemPrefersDark()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (QGuiApplication::styleHints()->colorScheme() != Qt::ColorScheme::Unknown) {
        return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
    }
#endif
    // Without a colour-scheme hint, a dark window background is the system's answer.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

// Windows turns window and control animations off for people who asked for less motion;
// elsewhere Qt offers no such setting, so motion stays on.
bool systemPrefersReducedMotion()
{
#ifdef Q_OS_WIN
    BOOL animate = TRUE;
    return SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0) && !animate;
#else
    return false;
#endif
}

} // namespace

SchemeColors Theme::lightScheme()
{
    SchemeColors scheme = generatedLightScheme;
    scheme.tertiary = 0xFFB35427;
    return scheme;
}

SchemeColors Theme::darkScheme()
{
    SchemeColors scheme = generatedDarkScheme;
    scheme.surface = 0xFF170B28;
    scheme.surfaceContainerLowest = 0xFF110820;
    scheme.surfaceContainerLow = 0xFF1D0E31;
    scheme.surfaceContainer = 0xFF241338;
    scheme.surfaceContainerHigh = 0xFF2C1846;
    scheme.surfaceContainerHighest = 0xFF37205A;
    scheme.outlineVariant = 0xFF37205A;
    scheme.tertiary = 0xFFFF8A55;
    // The generated tonal fill is a near-grey that clashes with the brand's purple surfaces:
    // tonal buttons, selected chips and ranges take a purple of the same tone instead.
    scheme.secondaryContainer = 0xFF4A3370;
    return scheme;
}

ThemeColors Theme::colorsFor(bool dark)
{
    ThemeColors colors = ThemeColors::fromScheme(dark ? darkScheme() : lightScheme());
    if (dark) {
        colors.cardOutline = lerpColor(colors.outlineVariant, colors.outline, 0.35);
    }
    return colors;
}

Theme::Theme(ThemeController& controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_systemDark(qGuiApp ? systemPrefersDark() : false)
    , m_reducedMotion(systemPrefersReducedMotion())
{
    m_fade.setDuration(fadeMilliseconds);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& t) { applyStep(t.toDouble()); });
    connect(&m_controller, &ThemeController::modeChanged, this, [this] { update(true); });
    // A stored mode arrives before anything is on screen: no fade from the other theme.
    connect(&m_controller, &ThemeController::modeLoaded, this, [this] { update(false); });
    if (qGuiApp) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
                [this] { setSystemDark(systemPrefersDark()); });
#endif
        qGuiApp->installEventFilter(this);
    }
    update(false);
}

Theme::~Theme()
{
    if (qGuiApp) {
        qGuiApp->removeEventFilter(this);
    }
}

void Theme::setSystemDark(bool systemDark)
{
    if (systemDark == m_systemDark) {
        return;
    }
    m_systemDark = systemDark;
    update(true);
}

void Theme::setReducedMotion(bool reducedMotion)
{
    if (reducedMotion != m_reducedMotion) {
        m_reducedMotion = reducedMotion;
        Q_EMIT reducedMotionChanged();
    }
}

bool Theme::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) {
        setSystemDark(systemPrefersDark());
    }
    return QObject::eventFilter(watched, event);
}

void Theme::update(bool animate)
{
    const auto mode = m_controller.mode();
    const bool dark = mode == ThemeController::Mode::dark
                      || (mode == ThemeController::Mode::system && m_systemDark);
    const bool firstTime = m_colors.primary == QColor();
    if (dark == m_dark && !firstTime) {
        return;
    }
    m_dark = dark;
    m_fromColors = m_colors;
    m_fromBrand = m_brand;
    m_fade.stop();
    if (animate && !firstTime) {
        m_fade.start();
    } else {
        applyStep(1.0);
    }
    Q_EMIT darkChanged();
}

void Theme::applyStep(double t)
{
    const ThemeColors target = colorsFor(m_dark);
    const BrandStyle targetBrand = m_dark ? BrandStyle::dark() : BrandStyle::light();
    m_colors = t >= 1.0 ? target : ThemeColors::lerp(m_fromColors, target, t);
    m_brand = t >= 1.0 ? targetBrand : m_fromBrand.lerp(targetBrand, t);
    Q_EMIT colorsChanged();
}
