#include "brand_style.h"

#include "theme_colors.h"

namespace {

const QList<QColor> gradient{QColor::fromRgba(0xFF3D7BFD), QColor::fromRgba(0xFFC635E0)};

QColor fadeTo(const QColor& from, const std::optional<QColor>& to, double t)
{
    return lerpColor(from, to.value_or(QColor(Qt::transparent)), t);
}

} // namespace

BrandStyle BrandStyle::lerp(const std::optional<BrandStyle>& other, double t) const
{
    BrandStyle result;
    for (qsizetype i = 0; i < brandGradient.size(); ++i) {
        const auto otherColor = other && i < other->brandGradient.size()
                                    ? std::optional(other->brandGradient[i])
                                    : std::nullopt;
        result.brandGradient.append(fadeTo(brandGradient[i], otherColor, t));
    }
    result.pendingColor = fadeTo(pendingColor, other ? std::optional(other->pendingColor) : std::nullopt, t);
    result.successColor = fadeTo(successColor, other ? std::optional(other->successColor) : std::nullopt, t);
    return result;
}

BrandStyle BrandStyle::light()
{
    return {gradient, QColor::fromRgba(0xFFB35427), QColor::fromRgba(0xFF2E7D57)};
}

BrandStyle BrandStyle::dark()
{
    return {gradient, QColor::fromRgba(0xFFFF8A55), QColor::fromRgba(0xFF6FD6A3)};
}
