#include "heif_handler.h"

#include "heif_brand.h"

#include <QIODevice>
#include <QImage>
#include <QVariant>

#include <libheif/heif.h>

#include <cstring>
#include <mutex>

namespace {

// Sides past this are refused before anything is decoded: no phone or camera comes near it,
// and a file that claims more is crafted. The pixel memory is then bounded by Qt's own
// allocation limit, as for every other format.
constexpr int maxSide = 1 << 15;

void initLibheif()
{
    static std::once_flag once;
    // Reference counted by libheif; never matched by a deinit, as decoding goes on to the end.
    std::call_once(once, [] { heif_init(nullptr); });
}

} // namespace

void HeifHandler::ContextDeleter::operator()(heif_context* context) const
{
    heif_context_free(context);
}

void HeifHandler::HandleDeleter::operator()(heif_image_handle* handle) const
{
    heif_image_handle_release(handle);
}

HeifHandler::HeifHandler() = default;
HeifHandler::~HeifHandler() = default;

bool HeifHandler::canRead(QIODevice* device)
{
    return looksLikeHeif(device);
}

bool HeifHandler::canRead() const
{
    // Once the container is read, the device is past the bytes that tell the format.
    if (m_headerRead ? m_headerOk : canRead(device())) {
        setFormat("heic");
        return true;
    }
    return false;
}

bool HeifHandler::ensureHeader()
{
    if (m_headerRead) {
        return m_headerOk;
    }
    m_headerRead = true;
    if (!canRead(device())) {
        return false;
    }
    initLibheif();
    m_data = device()->readAll();
    m_context.reset(heif_context_alloc());
    if (!m_context) {
        return false;
    }
    heif_context_set_maximum_image_size_limit(m_context.get(), maxSide);
    // The bytes stay in m_data for the handler's life.
    if (heif_context_read_from_memory_without_copy(m_context.get(), m_data.constData(), size_t(m_data.size()), nullptr)
            .code
        != heif_error_Ok) {
        return false;
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(m_context.get(), &handle).code != heif_error_Ok || !handle) {
        return false;
    }
    m_handle.reset(handle);
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    m_headerOk = width > 0 && height > 0 && width <= maxSide && height <= maxSide;
    return m_headerOk;
}

bool HeifHandler::read(QImage* image)
{
    if (!ensureHeader()) {
        return false;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(m_handle.get()) != 0;
    const QSize size(heif_image_handle_get_width(m_handle.get()), heif_image_handle_get_height(m_handle.get()));
    QImage out;
    // Checked against Qt's allocation limit before libheif allocates the same amount.
    if (!QImageIOHandler::allocateImage(size, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888, &out)) {
        return false;
    }

    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(heif_decoding_options_alloc(),
                                                                                          &heif_decoding_options_free);
    // Ten-bit photos come out as eight bits per channel, as every other format here.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(m_handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> pixels(decoded, &heif_image_release);
    if (error.code != heif_error_Ok || !decoded) {
        return false;
    }
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (!plane || width != size.width() || height != size.height()) {
        return false;
    }
    const size_t rowBytes = size_t(width) * (alpha ? 4 : 3);
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.scanLine(y), plane + size_t(y) * size_t(stride), rowBytes);
    }
    *image = std::move(out);
    return true;
}

QVariant HeifHandler::option(ImageOption option) const
{
    auto* self = const_cast<HeifHandler*>(this);
    switch (option) {
    case Size:
        if (self->ensureHeader()) {
            return QSize(heif_image_handle_get_width(m_handle.get()), heif_image_handle_get_height(m_handle.get()));
        }
        return {};
    case ImageFormat:
        if (self->ensureHeader()) {
            return heif_image_handle_has_alpha_channel(m_handle.get()) ? QImage::Format_RGBA8888
                                                                       : QImage::Format_RGB888;
        }
        return {};
    case ImageTransformation:
        // Already applied while decoding (see the class comment).
        return int(TransformationNone);
    default: return {};
    }
}

void HeifHandler::setOption(ImageOption, const QVariant&)
{
}

bool HeifHandler::supportsOption(ImageOption option) const
{
    return option == Size || option == ImageFormat || option == ImageTransformation;
}

QImageIOPlugin::Capabilities HeifImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const
{
    if (format == "heic" || format == "heif") {
        return CanRead;
    }
    if (!format.isEmpty() || !device || !device->isOpen() || !device->isReadable()) {
        return {};
    }
    return HeifHandler::canRead(device) ? CanRead : Capabilities();
}

QImageIOHandler* HeifImagePlugin::create(QIODevice* device, const QByteArray& format) const
{
    auto* handler = new HeifHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("heic") : format);
    return handler;
}
