#pragma once

#include "backend/storage_client.h"
#include "services/transfers/transfer_progress.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace backend {
class Client;
}

// One file chosen for upload. Only the small thumbnail is held; the full-size file is
// opened by `loader` when its own upload starts and streamed from there, so a selection of
// large videos never sits in memory.
struct SelectedPhoto {
    using Loader = std::function<QCoro::Task<std::unique_ptr<QIODevice>>()>;

    // Recorded in the answer's asset ids.
    QString id;
    // The file's own name (last path component); part of the object path.
    QString name;
    // A JPEG thumbnail, or a small image's own bytes; none when none could be made.
    std::optional<QByteArray> thumbnail;
    // Opens the full-size content for reading; throws when it can no longer be read.
    Loader loader;
    // The full-size content's size in bytes when known beforehand, else -1.
    qint64 size = -1;

    // The full-size content, opened now.
    [[nodiscard]] QCoro::Task<std::unique_ptr<QIODevice>> open() const;

    // A file on disk, opened only when its upload starts.
    [[nodiscard]] static SelectedPhoto fromFile(QString id, QString filePath,
                                                std::optional<QByteArray> thumbnail);
};

// The objects one upload batch stored: the originals in selection order, and their
// thumbnails index-aligned ("" where a file had none).
struct UploadResult {
    QStringList storagePaths;
    QStringList thumbPaths;
};

// Files done (reported after each file's last upload) and bytes sent of the batch.
using UploadProgress = std::function<void(const TransferProgress& progress)>;

// `photo` with a loader whose device reports, through `onRead`, each byte read from it for
// the first time (a device read again from an earlier position reports nothing twice), and
// through `onOpened` its size once open.
[[nodiscard]] SelectedPhoto countingReads(SelectedPhoto photo, std::function<void(qint64 size)> onOpened,
                                          std::function<void(qint64 bytes)> onRead);

// Upload options shared by every object of the "photos" bucket.
struct PhotoObjectOptions {
    static constexpr auto contentType = "image/jpeg";
    static constexpr int cacheControlSeconds = 3600;
};

// How large files go up: resumably, in chunks, continuing after a cut connection.
struct LargeFileUpload {
    // Files larger than this go up resumably, smaller ones in one request (the hosted
    // service's advice: 6 MiB).
    qint64 threshold = 6 * 1024 * 1024;
    backend::ResumableOptions options;
};

// Uploads the full-size file of `photo` to `path` in the "photos" bucket, streamed from
// its loader's device (resumably above `large.threshold` when the device can seek); fails
// when the object exists already.
QCoro::Task<> uploadSelected(backend::Client& client, QString path, SelectedPhoto photo,
                             LargeFileUpload large = {});
