#include "heif_exif.h"

#include "heif_brand.h"

#include <QIODevice>

#include <libheif/heif.h>

#include <memory>
#include <vector>

namespace {

// Bigger Exif items come from no camera; a claim of more is refused before it is allocated.
constexpr size_t maxExifBytes = 1024 * 1024;

int64_t positionOf(void* device)
{
    return static_cast<QIODevice*>(device)->pos();
}

int readFrom(void* data, size_t size, void* device)
{
    auto* io = static_cast<QIODevice*>(device);
    return io->read(static_cast<char*>(data), qint64(size)) == qint64(size) ? 0 : 1;
}

int seekTo(int64_t position, void* device)
{
    return static_cast<QIODevice*>(device)->seek(position) ? 0 : 1;
}

heif_reader_grow_status sizeAtLeast(int64_t size, void* device)
{
    return static_cast<QIODevice*>(device)->size() >= size ? heif_reader_grow_status_size_reached
                                                           : heif_reader_grow_status_size_beyond_eof;
}

constexpr heif_reader deviceReader{1, &positionOf, &readFrom, &seekTo, &sizeAtLeast};

} // namespace

QByteArray heifExifBlock(QIODevice& device)
{
    if (!looksLikeHeif(&device)) {
        return {};
    }
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    if (!context
        || heif_context_read_from_reader(context.get(), &deviceReader, &device, nullptr).code != heif_error_Ok) {
        return {};
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                          &heif_image_handle_release);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) {
        return {};
    }
    const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    if (size < 4 || size > maxExifBytes) {
        return {};
    }
    std::vector<char> item(size);
    if (heif_image_handle_get_metadata(handle.get(), id, item.data()).code != heif_error_Ok) {
        return {};
    }
    // The item starts with the offset of the TIFF header past its own four bytes; what lies
    // between is usually "Exif\0\0".
    const size_t offset = (size_t(quint8(item[0])) << 24) | (size_t(quint8(item[1])) << 16)
                          | (size_t(quint8(item[2])) << 8) | size_t(quint8(item[3]));
    if (offset > size - 4 - 8) {
        return {};
    }
    return QByteArray("Exif\0\0", 6) + QByteArray(item.data() + 4 + offset, qsizetype(size - 4 - offset));
}
