#include "upload_source_io.h"

#include "supabase_repository.h"

#include "backend/backend_client.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

QCoro::Task<std::unique_ptr<QIODevice>> openFile(QString filePath)
{
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + filePath.toStdString() + ": " + file->errorString().toStdString());
    }
    co_return std::unique_ptr<QIODevice>(std::move(file));
}

} // namespace

QCoro::Task<std::unique_ptr<QIODevice>> SelectedPhoto::open() const
{
    if (!loader) {
        throw std::runtime_error("no content for " + name.toStdString());
    }
    co_return co_await loader();
}

SelectedPhoto SelectedPhoto::fromFile(QString id, QString filePath, std::optional<QByteArray> thumbnail)
{
    SelectedPhoto photo;
    photo.id = std::move(id);
    photo.name = QFileInfo(filePath).fileName();
    photo.thumbnail = std::move(thumbnail);
    // A plain lambda that starts a coroutine with its own copy of the path: a coroutine
    // lambda would read its captures from a closure that may be gone when it resumes.
    photo.loader = [filePath] { return openFile(filePath); };
    return photo;
}

QCoro::Task<> uploadSelected(backend::Client& client, QString path, SelectedPhoto photo, LargeFileUpload large)
{
    const std::unique_ptr<QIODevice> device = co_await photo.open();
    backend::UploadOptions options;
    options.contentType = QString::fromLatin1(PhotoObjectOptions::contentType);
    options.cacheControlSeconds = PhotoObjectOptions::cacheControlSeconds;
    options.upsert = false;
    const QString bucket = QString::fromLatin1(SupabaseRepository::photosBucket);
    if (!device->isSequential() && device->size() - device->pos() > large.threshold) {
        co_await client.storage().uploadResumable(bucket, path, device.get(), options, large.options);
    } else {
        co_await client.storage().upload(bucket, path, device.get(), options);
    }
}
