#pragma once

#include <QColor>
#include <QList>
#include <QObject>

#include <optional>

// The brand colours that the standard colour roles have no slot for: the gradient of the
// main buttons and the wordmark (left to right), and the two answer-status colours.
struct BrandStyle {
    Q_GADGET
    Q_PROPERTY(QColor gradientStart READ gradientStart CONSTANT)
    Q_PROPERTY(QColor gradientEnd READ gradientEnd CONSTANT)
    Q_PROPERTY(QColor pendingColor MEMBER pendingColor CONSTANT)
    Q_PROPERTY(QColor successColor MEMBER successColor CONSTANT)

public:
    QList<QColor> brandGradient;
    QColor pendingColor;
    QColor successColor;

    [[nodiscard]] QColor gradientStart() const { return brandGradient.value(0); }
    [[nodiscard]] QColor gradientEnd() const { return brandGradient.value(brandGradient.size() - 1); }

    // This style faded toward `other` by t; toward transparent where `other` is absent.
    // The gradient keeps one colour per colour of this style.
    [[nodiscard]] BrandStyle lerp(const std::optional<BrandStyle>& other, double t) const;

    [[nodiscard]] static BrandStyle light();
    [[nodiscard]] static BrandStyle dark();

    friend bool operator==(const BrandStyle&, const BrandStyle&) = default;
};
