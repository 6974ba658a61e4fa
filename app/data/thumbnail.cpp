#include "thumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Decoded pixels we are willing to hold for one thumbnail (Qt's own default limit too).
// A 200-megapixel JPEG decodes at 1/8 scale well within this; a crafted file that claims
// huge dimensions does not, and gives no thumbnail instead of exhausting memory.
constexpr qint64 maxDecodedBytes = 256LL * 1024 * 1024;
constexpr int jpegQuality = 80;

bool swapsSides(QImageIOHandler::Transformations transformation)
{
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// The final size of the upright thumbnail. Which side is bounded is decided by the stored
// dimensions (height for a tall image, else width) and applied to the upright image, so a
// wide image stored sideways ends up taller than wide.
QSize targetSize(QSize stored, bool sidesSwap)
{
    const QSize upright = sidesSwap ? stored.transposed() : stored;
    if (stored.width() < stored.height()) {
        const auto width = std::lround(double(upright.width()) * thumbnailBound / upright.height());
        return {std::max(1, int(width)), thumbnailBound};
    }
    const auto height = std::lround(double(upright.height()) * thumbnailBound / upright.width());
    return {thumbnailBound, std::max(1, int(height))};
}

// The size to ask the decoder for: the stored size halved as often as the result still
// covers the target (JPEG decoders scale by 1/2, 1/4 and 1/8 almost for free).
QSize decodeSize(QSize stored, QSize storedTarget)
{
    QSize size = stored;
    for (int step = 0; step < 3; ++step) {
        const QSize half((size.width() + 1) / 2, (size.height() + 1) / 2);
        if (half.width() < storedTarget.width() || half.height() < storedTarget.height()) {
            break;
        }
        size = half;
    }
    return size;
}

bool servesAsOwnThumbnail(const QByteArray& format)
{
    return format != "heic" && format != "heif";
}

std::optional<QByteArray> encodeJpeg(QImage image)
{
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency; show it on white as image viewers do.
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, image);
        image = std::move(opaque);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<QByteArray> makeThumb(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);

    const QSize stored = reader.size();
    if (!reader.canRead() || !stored.isValid() || stored.isEmpty()) {
        return std::nullopt;
    }
    const bool small = std::max(stored.width(), stored.height()) <= thumbnailBound;
    const bool sidesSwap = swapsSides(reader.transformation());
    const QSize target = small ? stored : targetSize(stored, sidesSwap);
    const QSize storedTarget = sidesSwap ? target.transposed() : target;
    const QSize decoded = reader.supportsOption(QImageIOHandler::ScaledSize) && !small
                              ? decodeSize(stored, storedTarget)
                              : stored;
    if (qint64(decoded.width()) * decoded.height() * 4 > maxDecodedBytes) {
        return std::nullopt;
    }
    if (decoded != stored) {
        reader.setScaledSize(decoded);
    }

    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    if (small) {
        // A small file is its own thumbnail, except where other readers of the "-thumb.jpg"
        // object (browsers among them) cannot decode its format.
        if (!servesAsOwnThumbnail(reader.format())) {
            return encodeJpeg(image);
        }
        return bytes;
    }
    return encodeJpeg(image.size() == target
                          ? image
                          : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
