#include "qr_code.h"

#include <QPainter>
#include <QQuickWindow>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

QrMatrix encodeQr(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L),
        &QRcode_free);
    if (!code) {
        return {};
    }
    QrMatrix matrix;
    matrix.size = code->width;
    matrix.modules.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < matrix.modules.size(); ++i) {
        // The lowest bit of each byte is the module's colour; the others describe its role.
        matrix.modules[i] = (code->data[i] & 1) != 0;
    }
    return matrix;
}

QrCode::QrCode(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setSmooth(false);
}

void QrCode::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    m_matrix = encodeQr(text);
    Q_EMIT textChanged();
    update();
}

void QrCode::setMargin(qreal margin)
{
    if (margin == m_margin) {
        return;
    }
    m_margin = margin;
    Q_EMIT marginChanged();
    update();
}

void QrCode::paint(QPainter* painter)
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int side = int(std::floor(std::min(width(), height()) * ratio));
    if (side <= 0) {
        return;
    }
    painter->save();
    // Work in device pixels, so every module covers whole pixels.
    painter->scale(1 / ratio, 1 / ratio);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    const qreal radius = 12 * ratio;
    painter->drawRoundedRect(QRectF(0, 0, side, side), radius, radius);

    if (!m_matrix.isEmpty()) {
        const int margin = int(std::round(m_margin * ratio));
        const int module = std::max(1, (side - 2 * margin) / m_matrix.size);
        const int offset = (side - module * m_matrix.size) / 2;
        painter->setRenderHint(QPainter::Antialiasing, false);
        for (int y = 0; y < m_matrix.size; ++y) {
            // Runs of dark modules in a row become one rectangle.
            int x = 0;
            while (x < m_matrix.size) {
                if (!m_matrix.dark(x, y)) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < m_matrix.size && m_matrix.dark(x, y)) {
                    ++x;
                }
                painter->fillRect(offset + start * module, offset + y * module, (x - start) * module, module, Qt::black);
            }
        }
    }
    painter->restore();
}
