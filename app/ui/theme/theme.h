#pragma once

#include "brand_style.h"
#include "scheme_colors.h"
#include "theme_colors.h"

#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

class ThemeController;

// The app's colours as the views read them: the light or dark scheme, chosen by the theme
// mode (following the system for "system"), faded over 200 ms when it switches.
// Created at start-up over the ThemeController and published to QML.
class Theme : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(ThemeColors colors READ colors NOTIFY colorsChanged)
    Q_PROPERTY(BrandStyle brand READ brand NOTIFY colorsChanged)
    // The system asks for reduced motion: one-shot animations show their end state at once.
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
    // Behind every modal dialog and sheet, in both themes.
    Q_PROPERTY(QColor scrim READ scrim CONSTANT)
    // The photo viewer's page, and what is drawn over photos (controls, their backdrops).
    Q_PROPERTY(QColor mediaBackground READ mediaBackground CONSTANT)
    Q_PROPERTY(QColor onMedia READ onMedia CONSTANT)
    Q_PROPERTY(QColor mediaScrim READ mediaScrim CONSTANT)
    // The shape scale and the title size of dialogs and sheets.
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int dialogRadius READ dialogRadius CONSTANT)
    Q_PROPERTY(int fieldRadius READ fieldRadius CONSTANT)
    Q_PROPERTY(int titleSize READ titleSize CONSTANT)

public:
    // `controller` is not owned and must outlive the theme.
    explicit Theme(ThemeController& controller, QObject* parent = nullptr);
    ~Theme() override;

    // The generated schemes with the brand's own roles put in.
    [[nodiscard]] static SchemeColors lightScheme();
    [[nodiscard]] static SchemeColors darkScheme();
    // The colour roles the views read in one brightness: the scheme's, and the outline of
    // cards and chips, lifted in the dark theme where outlineVariant equals the highest
    // container and would vanish.
    [[nodiscard]] static ThemeColors colorsFor(bool dark);

    [[nodiscard]] static QColor scrim() { return QColor::fromRgbF(0, 0, 0, 0.4F); }
    [[nodiscard]] static QColor mediaBackground() { return Qt::black; }
    [[nodiscard]] static QColor onMedia() { return Qt::white; }
    [[nodiscard]] static QColor mediaScrim() { return QColor::fromRgbF(0, 0, 0, 0.55F); }
    [[nodiscard]] static int cardRadius() { return 14; }
    [[nodiscard]] static int dialogRadius() { return 28; }
    [[nodiscard]] static int fieldRadius() { return 4; }
    [[nodiscard]] static int titleSize() { return 22; }

    [[nodiscard]] bool dark() const { return m_dark; }
    [[nodiscard]] const ThemeColors& colors() const { return m_colors; }
    [[nodiscard]] const BrandStyle& brand() const { return m_brand; }

    // Whether the system asks for dark colours; followed while the mode is "system".
    void setSystemDark(bool systemDark);

    [[nodiscard]] bool reducedMotion() const { return m_reducedMotion; }
    void setReducedMotion(bool reducedMotion);

Q_SIGNALS:
    void darkChanged();
    void colorsChanged();
    void reducedMotionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update(bool animate);
    void applyStep(double t);

    ThemeController& m_controller;
    bool m_systemDark = false;
    bool m_dark = false;
    bool m_reducedMotion = false;
    ThemeColors m_colors;
    BrandStyle m_brand;
    ThemeColors m_fromColors;
    BrandStyle m_fromBrand;
    QVariantAnimation m_fade;
};
