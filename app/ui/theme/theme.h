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

public:
    // `controller` is not owned and must outlive the theme.
    explicit Theme(ThemeController& controller, QObject* parent = nullptr);
    ~Theme() override;

    // The generated schemes with the brand's own roles put in.
    [[nodiscard]] static SchemeColors lightScheme();
    [[nodiscard]] static SchemeColors darkScheme();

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
