// What the app reads from the backend: any bytes as a reply body, through the backend
// client's readers (JSON values, sessions and users, the error bodies of each service, the
// signing answer), then through the app's row readers and its time reader.

#include "backend/backend_error.h"
#include "backend/http_transport.h"
#include "backend/session.h"
#include "backend/storage_client.h"
#include "data/supabase/row_parsing.h"
#include "models/iso_time.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr qint64 now = 1'800'000'000;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void readSession(const QJsonObject& object) {
    const auto session = backend::Session::fromJson(object, now);
    if (!session) {
        return;
    }
    // A session always has its tokens and user, and reads back as it was stored.
    check(!session->accessToken.isEmpty() && !session->refreshToken.isEmpty() && !session->user.id.isEmpty());
    const auto stored = backend::Session::fromJson(session->toJson(), now + 3600);
    check(stored && stored->accessToken == session->accessToken &&
          stored->refreshToken == session->refreshToken && stored->expiresAt == session->expiresAt &&
          stored->user.id == session->user.id && stored->user.email == session->user.email);
}

void readErrors(const QByteArray& body) {
    for (const int status : {400, 404, 500}) {
        const backend::HttpResponse reply{status, body, {{"Content-Type", "application/json"}}};
        for (const auto& error :
             {backend::BackendError::fromAuthReply(reply), backend::BackendError::fromRestReply(reply),
              backend::BackendError::fromStorageReply(reply), backend::BackendError::fromFunctionsReply(reply)}) {
            check(error.kind() == backend::BackendError::Kind::Http && error.httpStatus() == status);
            check(error.what() != nullptr);
            (void)error.effectiveStatus();
            (void)error.isRetryable();
        }
    }
}

void readSignedUrls(const QJsonValue& value) {
    const QStringList paths{QStringLiteral("g/r/a.jpg"), QStringLiteral("g/r/b c.mp4")};
    try {
        const auto urls = backend::SignedUrl::fromReply(value, paths, QStringLiteral("http://127.0.0.1:54321/storage/v1"));
        check(urls.size() == paths.size());
    } catch (const backend::BackendError& e) {
        check(e.kind() == backend::BackendError::Kind::InvalidReply);
    }
}

template <typename Parse> void readRows(Parse parse) {
    try {
        parse();
    } catch (const RowError&) {
        // refused as a whole, which is what a bad row must lead to
    }
}

// The body as each of the snapshot's replies, read straight from its text.
void readRowText(const QByteArray& body) {
    readRows([&] { (void)parsePhotoMetaText(body); });
    const QByteArray none("[]");
    readRows([&] { (void)parseSnapshotText({body, none, none, none, none}); });
    readRows([&] { (void)parseSnapshotText({none, body, none, none, none}); });
    readRows([&] { (void)parseSnapshotText({none, none, body, none, none}); });
    readRows([&] { (void)parseSnapshotText({none, none, none, body, none}); });
    readRows([&] { (void)parseSnapshotText({none, none, none, none, body}); });
}

void readTime(const QString& text) {
    const auto time = parseIsoDateTime(text);
    if (!time) {
        return;
    }
    check(time->isValid());
    // What the app writes back reads as the same instant.
    const auto again = parseIsoDateTime(formatLocalIso(*time));
    check(again && *again == *time);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    readTime(QString::fromUtf8(body));
    readErrors(body);
    readRowText(body);
    const auto value = backend::parseJsonValue(body);
    if (!value) {
        return 0;
    }
    if (value->isObject()) {
        readSession(value->toObject());
        (void)backend::User::fromJson(value->toObject());
    }
    readSignedUrls(*value);
    return 0;
}
