#pragma once

#include <QByteArray>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <memory>

struct heif_context;
struct heif_image_handle;

// Reads HEIC and HEIF (HEVC-coded HEIF, as phones write it) through libheif, so that every
// QImageReader and QML Image of the app reads them like any other format.
//
// HEIF keeps its rotation, mirroring and crop in the container as part of the image, not as
// metadata: libheif applies them while decoding, the size reported is the upright one, and
// the handler names no further transformation. The EXIF orientation that phones also write
// into the Exif item describes the same turn and is ignored, so the turn is applied once.
class HeifHandler : public QImageIOHandler {
public:
    HeifHandler();
    ~HeifHandler() override;

    bool canRead() const override;
    bool read(QImage* image) override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

    // Whether the first bytes of a file are those of a HEIF image this handler decodes (the
    // HEVC brands, and the generic HEIF brand unless the file says it is AVIF).
    static bool canRead(QIODevice* device);

private:
    // Reads the container (not the pixels) once; false when libheif refuses it.
    bool ensureHeader();

    QByteArray m_data;
    struct ContextDeleter {
        void operator()(heif_context* context) const;
    };
    struct HandleDeleter {
        void operator()(heif_image_handle* handle) const;
    };
    std::unique_ptr<heif_context, ContextDeleter> m_context;
    std::unique_ptr<heif_image_handle, HandleDeleter> m_handle;
    bool m_headerRead = false;
    bool m_headerOk = false;
    QSize m_scaledSize;
};

class HeifImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "heif.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};
