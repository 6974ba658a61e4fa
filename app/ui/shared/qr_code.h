#pragma once

#include <QList>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The modules of a QR symbol, row by row, dark = true. Empty for an empty text or one that
// does not fit into any symbol.
struct QrMatrix {
    int size = 0;
    QList<bool> modules;

    [[nodiscard]] bool dark(int x, int y) const { return modules[y * size + x]; }
    [[nodiscard]] bool isEmpty() const { return size == 0; }
};

// Encodes `text` as 8-bit data with the smallest symbol version that holds it, at error
// correction level L.
[[nodiscard]] QrMatrix encodeQr(const QString& text);

// `text` as a QR code: dark modules on a white rounded square with a quiet margin inside the
// item's size. Modules are drawn at whole device pixels without smoothing, so the code stays
// sharp at any size and scale.
class QrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The white margin inside the item, in logical pixels.
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)

public:
    explicit QrCode(QQuickItem* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] qreal margin() const { return m_margin; }
    void setMargin(qreal margin);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void textChanged();
    void marginChanged();

private:
    QString m_text;
    QrMatrix m_matrix;
    qreal m_margin = 10;
};
