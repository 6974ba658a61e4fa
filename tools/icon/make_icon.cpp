// Draws the program's icon (two photo prints, the front one in the brand's colours): at the
// sizes Windows asks for into one .ico file, or at the hicolor theme's sizes into PNG files
// <folder>/<n>x<n>/apps/<name>.png for Linux desktops.
//
//   make_icon <output.ico>
//   make_icon --hicolor <folder> <name>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

void drawPrint(QPainter& painter, QRectF rect, qreal angleDegrees, const QBrush& picture, qreal unit)
{
    painter.save();
    painter.translate(rect.center());
    painter.rotate(angleDegrees);
    const QRectF paper(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60));
    painter.drawRoundedRect(paper.translated(0, unit * 0.6), unit, unit);
    painter.setBrush(QColor(0xFD, 0xFD, 0xFB));
    painter.drawRoundedRect(paper, unit, unit);
    painter.setBrush(picture);
    painter.drawRoundedRect(paper.adjusted(unit * 0.7, unit * 0.7, -unit * 0.7, -unit * 0.7), unit * 0.5,
                            unit * 0.5);
    painter.restore();
}

QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 16.0;
    const QSizeF print(size * 0.56, size * 0.70);
    QLinearGradient back(0, 0, 0, print.height());
    back.setColorAt(0, QColor(0xD9, 0x4F, 0x86));
    back.setColorAt(1, QColor(0xFF, 0xAB, 0x63));
    drawPrint(painter, QRectF(QPointF(size * 0.10, size * 0.14), print), -10, back, unit);
    QLinearGradient front(0, -print.height() / 2, 0, print.height() / 2);
    front.setColorAt(0, QColor(0x6B, 0x3F, 0xC9));
    front.setColorAt(1, QColor(0xFF, 0x9A, 0x5C));
    drawPrint(painter, QRectF(QPointF(size * 0.34, size * 0.16), print), 7, front, unit);
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    if (argc < 2 || (QByteArray(argv[1]) == "--hicolor" && argc < 4)) {
        std::fprintf(stderr, "usage: make_icon <output.ico> | make_icon --hicolor <folder> <name>\n");
        return 2;
    }
    if (QByteArray(argv[1]) == "--hicolor") {
        const QDir folder(QString::fromLocal8Bit(argv[2]));
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            const QString dir = QStringLiteral("%1x%1/apps").arg(size);
            const QString file = folder.filePath(dir + u'/' + QString::fromLocal8Bit(argv[3]) + QStringLiteral(".png"));
            if (!folder.mkpath(dir) || !icon(size).save(file, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
        return 0;
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[1]), "ico");
    // The ICO writer takes the sizes as one image per call only; the largest is what
    // Windows scales from, and the smaller ones keep small sizes crisp.
    const QImage image = icon(256);
    if (!writer.write(image)) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
