#include "../support/heif_fixture.h"
#include "data/thumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTest>

// Thumbnails of generated images: bounds, aspect, orientation, and data that must give none.
class ThumbnailTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void smallImageIsItsOwnThumbnail();
    void largeImagesAreBoundedOnTheirStoredLongerSide_data();
    void largeImagesAreBoundedOnTheirStoredLongerSide();
    void sidewaysImageIsTurnedUprightBeforeBounding();
    void transparentImageIsFlattenedOntoWhite();
    void undecodableDataGivesNone_data();
    void undecodableDataGivesNone();
    void heifIsReadByEveryImageReader();
    void heifThumbnailsAreTurnedOnceByTheirContainer_data();
    void heifThumbnailsAreTurnedOnceByTheirContainer();
    void smallHeifBecomesAJpegThumbnail();
    void heifThatLibheifRefusesGivesNone();
};

namespace {

// An image whose left half is red and right half blue, so orientation can be checked.
QImage twoHalves(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line, line + width / 2, qRgb(255, 0, 0));
    }
    return image;
}

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// A JPEG with an EXIF block holding only the orientation tag, as cameras write it.
QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation)
{
    QByteArray tiff("MM\0*\0\0\0\x08", 8);                       // big-endian header, IFD at 8
    tiff.append("\0\x01", 2);                                      // one entry
    tiff.append("\x01\x12\0\x03\0\0\0\x01", 8);                    // Orientation, SHORT, count 1
    tiff.append(char(orientation >> 8)).append(char(orientation & 0xff)).append("\0\0", 2);
    tiff.append("\0\0\0\0", 4);                                    // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xff\xe1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffU;
    for (const char byte : data) {
        crc ^= static_cast<unsigned char>(byte);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

void putBigEndian(QByteArray& bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xff);
    }
}

// A valid small PNG whose header claims 100000 × 100000 pixels.
QByteArray pngClaimingHugeSize()
{
    QByteArray png = encode(twoHalves(2, 2), "PNG");
    constexpr qsizetype ihdrType = 12; // after the 8-byte signature and the chunk length
    putBigEndian(png, ihdrType + 4, 100000);
    putBigEndian(png, ihdrType + 8, 100000);
    putBigEndian(png, ihdrType + 4 + 13, crc32(png.mid(ihdrType, 4 + 13)));
    return png;
}

QImage decode(const QByteArray& bytes, QByteArray* format = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    if (format) {
        *format = reader.format();
    }
    return reader.read();
}

bool nearly(QRgb actual, QRgb expected)
{
    return std::abs(qRed(actual) - qRed(expected)) < 40 && std::abs(qGreen(actual) - qGreen(expected)) < 40
           && std::abs(qBlue(actual) - qBlue(expected)) < 40;
}

} // namespace

void ThumbnailTest::smallImageIsItsOwnThumbnail()
{
    const QByteArray png = encode(twoHalves(400, 300), "PNG");
    QCOMPARE(makeThumb(png), png);

    const QByteArray tallGif = encode(twoHalves(200, 600), "BMP");
    QCOMPARE(makeThumb(tallGif), tallGif);
}

void ThumbnailTest::largeImagesAreBoundedOnTheirStoredLongerSide_data()
{
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("thumbnail");
    QTest::addRow("wide JPEG") << QSize(4000, 3000) << QByteArray("JPEG") << QSize(600, 450);
    QTest::addRow("tall JPEG") << QSize(3000, 4000) << QByteArray("JPEG") << QSize(450, 600);
    QTest::addRow("square JPEG") << QSize(1000, 1000) << QByteArray("JPEG") << QSize(600, 600);
    QTest::addRow("just over the bound") << QSize(601, 300) << QByteArray("JPEG") << QSize(600, 300);
    QTest::addRow("wide PNG") << QSize(1500, 1000) << QByteArray("PNG") << QSize(600, 400);
    QTest::addRow("odd aspect rounds") << QSize(1001, 3000) << QByteArray("PNG") << QSize(200, 600);
}

void ThumbnailTest::largeImagesAreBoundedOnTheirStoredLongerSide()
{
    QFETCH(QSize, stored);
    QFETCH(QByteArray, format);
    QFETCH(QSize, thumbnail);
    const auto result = makeThumb(encode(twoHalves(stored.width(), stored.height()), format.constData()));
    QVERIFY(result);
    QByteArray resultFormat;
    const QImage image = decode(*result, &resultFormat);
    QCOMPARE(resultFormat, QByteArray("jpeg"));
    QCOMPARE(image.size(), thumbnail);
    QVERIFY(nearly(image.pixel(5, image.height() / 2), qRgb(255, 0, 0)));
    QVERIFY(nearly(image.pixel(image.width() - 5, image.height() / 2), qRgb(0, 0, 255)));
}

void ThumbnailTest::sidewaysImageIsTurnedUprightBeforeBounding()
{
    // Orientation 6: the stored image is shown turned 90° clockwise, so its left (red)
    // half ends up on top.
    const QByteArray jpeg = withExifOrientation(encode(twoHalves(4000, 3000), "JPEG"), 6);
    const auto result = makeThumb(jpeg);
    QVERIFY(result);
    const QImage image = decode(*result);
    QCOMPARE(image.size(), QSize(600, 800));
    QVERIFY(nearly(image.pixel(300, 10), qRgb(255, 0, 0)));
    QVERIFY(nearly(image.pixel(300, 790), qRgb(0, 0, 255)));
}

void ThumbnailTest::transparentImageIsFlattenedOntoWhite()
{
    QImage image(1200, 800, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const auto result = makeThumb(encode(image, "PNG"));
    QVERIFY(result);
    const QImage thumb = decode(*result);
    QCOMPARE(thumb.size(), QSize(600, 400));
    QVERIFY(nearly(thumb.pixel(300, 200), qRgb(255, 255, 255)));
}

void ThumbnailTest::undecodableDataGivesNone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("garbage") << QByteArray("this is not an image at all, just text");
    QTest::addRow("HEIC header") << QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    QTest::addRow("claims 10 gigapixels") << pngClaimingHugeSize();
}

void ThumbnailTest::undecodableDataGivesNone()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!makeThumb(bytes));
}

void ThumbnailTest::heifIsReadByEveryImageReader() {
    QVERIFY(QImageReader::supportedImageFormats().contains("heic"));
    QVERIFY2(heiffixture::haveHeifEnc(), "heif-enc (libheif-examples) is needed for the HEIC fixtures");
    const QByteArray heic = heiffixture::heicFromJpeg(encode(twoHalves(640, 480), "JPEG"));
    QVERIFY(!heic.isEmpty());
    QByteArray format;
    const QImage image = decode(heic, &format);
    QCOMPARE(format, QByteArray("heic"));
    QCOMPARE(image.size(), QSize(640, 480));
    QVERIFY(nearly(image.pixel(10, 240), qRgb(255, 0, 0)));
    QVERIFY(nearly(image.pixel(630, 240), qRgb(0, 0, 255)));
}

void ThumbnailTest::heifThumbnailsAreTurnedOnceByTheirContainer_data() {
    // The source is 2000 × 1500, red on the left and blue on the right. Where the red half
    // ends up in the thumbnail: "left", "right" or "top".
    QTest::addColumn<QByteArray>("heic");
    QTest::addColumn<QSize>("thumbnail");
    QTest::addColumn<QString>("red");
    const QImage source = twoHalves(2000, 1500);
    QTest::addRow("as stored") << heiffixture::heicWithOrientation(source, heif_orientation_normal)
                               << QSize(600, 450) << "left";
    QTest::addRow("quarter turn clockwise")
        << heiffixture::heicWithOrientation(source, heif_orientation_rotate_90_cw) << QSize(450, 600)
        << "top";
    QTest::addRow("mirrored") << heiffixture::heicWithOrientation(source, heif_orientation_flip_horizontally)
                              << QSize(600, 450) << "right";
    // Phones write the turn into the Exif item as well; heif-enc keeps a JPEG's EXIF
    // orientation without turning the container, so a turn taken from EXIF shows here.
    QTest::addRow("EXIF orientation without a container turn")
        << heiffixture::heicFromJpeg(withExifOrientation(encode(source, "JPEG"), 6)) << QSize(600, 450)
        << "left";
}

void ThumbnailTest::heifThumbnailsAreTurnedOnceByTheirContainer() {
    QFETCH(QByteArray, heic);
    QFETCH(QSize, thumbnail);
    QFETCH(QString, red);
    QVERIFY2(!heic.isEmpty(), "the HEIC fixture could not be made");
    const auto result = makeThumb(heic);
    QVERIFY(result);
    QByteArray format;
    const QImage image = decode(*result, &format);
    QCOMPARE(format, QByteArray("jpeg"));
    QCOMPARE(image.size(), thumbnail);
    const QPoint left(5, image.height() / 2);
    const QPoint right(image.width() - 5, image.height() / 2);
    const QPoint top(image.width() / 2, 5);
    const QPoint bottom(image.width() / 2, image.height() - 5);
    const auto [redAt, blueAt] = red == u"left"    ? std::pair(left, right)
                                 : red == u"right" ? std::pair(right, left)
                                                   : std::pair(top, bottom);
    QVERIFY(nearly(image.pixel(redAt), qRgb(255, 0, 0)));
    QVERIFY(nearly(image.pixel(blueAt), qRgb(0, 0, 255)));
}

void ThumbnailTest::smallHeifBecomesAJpegThumbnail() {
    // Stored as "-thumb.jpg" with a JPEG content type, where browsers cannot read HEIC.
    const QByteArray heic = heiffixture::heicWithOrientation(twoHalves(400, 300), heif_orientation_normal);
    QVERIFY(!heic.isEmpty());
    const auto result = makeThumb(heic);
    QVERIFY(result);
    QByteArray format;
    QCOMPARE(decode(*result, &format).size(), QSize(400, 300));
    QCOMPARE(format, QByteArray("jpeg"));
}

void ThumbnailTest::heifThatLibheifRefusesGivesNone() {
    const QByteArray refused = heiffixture::refusedHeic(
        heiffixture::heicWithOrientation(twoHalves(800, 600), heif_orientation_normal));
    QVERIFY(!refused.isEmpty());
    QVERIFY(decode(refused).isNull());
    QVERIFY(!makeThumb(refused));
}

QTEST_GUILESS_MAIN(ThumbnailTest)
#include "thumbnail_test.moc"
