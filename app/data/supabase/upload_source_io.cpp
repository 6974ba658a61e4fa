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

// Reads through to the device it wraps and counts the bytes read past the furthest point
// reached so far.
class CountingDevice : public QIODevice {
public:
    CountingDevice(std::unique_ptr<QIODevice> inner, std::function<void(qint64)> onRead)
        : m_inner(std::move(inner))
        , m_onRead(std::move(onRead))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (!m_inner->isSequential()) {
            QIODevice::seek(m_inner->pos());
            m_furthest = m_inner->pos();
        }
    }

    [[nodiscard]] bool isSequential() const override { return m_inner->isSequential(); }
    [[nodiscard]] qint64 size() const override { return m_inner->size(); }
    [[nodiscard]] qint64 bytesAvailable() const override
    {
        return m_inner->isSequential() ? m_inner->bytesAvailable() : QIODevice::bytesAvailable();
    }
    [[nodiscard]] bool atEnd() const override { return m_inner->atEnd(); }

    bool seek(qint64 position) override { return m_inner->seek(position) && QIODevice::seek(position); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 read = m_inner->read(data, maxSize);
        if (read > 0) {
            const qint64 end = m_inner->isSequential() ? m_furthest + read : m_inner->pos();
            if (end > m_furthest) {
                const qint64 fresh = end - m_furthest;
                m_furthest = end;
                if (m_onRead) {
                    m_onRead(fresh);
                }
            }
        }
        return read;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> m_inner;
    std::function<void(qint64)> m_onRead;
    qint64 m_furthest = 0;
};

QCoro::Task<std::unique_ptr<QIODevice>> openCounting(SelectedPhoto::Loader loader,
                                                     std::function<void(qint64)> onOpened,
                                                     std::function<void(qint64)> onRead)
{
    std::unique_ptr<QIODevice> inner = co_await loader();
    if (onOpened) {
        onOpened(inner->isSequential() ? -1 : inner->size());
    }
    auto counting = std::make_unique<CountingDevice>(std::move(inner), std::move(onRead));
    co_return std::unique_ptr<QIODevice>(std::move(counting));
}

} // namespace

SelectedPhoto countingReads(SelectedPhoto photo, std::function<void(qint64 size)> onOpened,
                            std::function<void(qint64 bytes)> onRead)
{
    if (!photo.loader) {
        return photo;
    }
    // A plain lambda that starts a coroutine with its own copies, as fromFile's.
    photo.loader = [loader = photo.loader, onOpened = std::move(onOpened), onRead = std::move(onRead)] {
        return openCounting(loader, onOpened, onRead);
    };
    return photo;
}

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
    const QFileInfo info(filePath);
    photo.size = info.isFile() ? info.size() : -1;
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
