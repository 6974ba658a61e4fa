#pragma once

#include "enum_text.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The kind of one slot's answer. A slot without an answer counts as pending. The backend
// stores the value's name ("pending", "photos", "noPhotos").
enum class ResponseType { pending, photos, noPhotos };

template <>
struct EnumNames<ResponseType> {
    static constexpr const char* type = "ResponseType";
    static constexpr std::array<const char*, 3> values{"pending", "photos", "noPhotos"};
};

// One slot's answer to one request; (requestId, memberId) is its identity.
class RequestResponse {
public:
    RequestResponse(QString requestId, QString memberId, ResponseType type, QStringList assetIds = {},
                    QStringList storagePaths = {}, QStringList thumbPaths = {},
                    std::optional<int> photoCount = std::nullopt,
                    std::optional<QDateTime> respondedAt = std::nullopt);

    QString requestId;
    QString memberId;
    ResponseType type;
    // Item identifiers as the picking screen knew them, one per sent item.
    QStringList assetIds;
    // Storage paths of the uploaded originals, in upload order.
    QStringList storagePaths;
    // Thumbnail paths, index-aligned with storagePaths; "" where an item has none.
    QStringList thumbPaths;
    std::optional<QDateTime> respondedAt;

    // Number of items: the asset ids when there are any, else the storage paths, else the
    // count stored with the answer, else 0.
    [[nodiscard]] int photoCount() const;
    // The count stored with the answer, as read from or written to the backend.
    [[nodiscard]] std::optional<int> storedPhotoCount() const { return m_photoCount; }

    [[nodiscard]] QByteArray toJson() const;

private:
    std::optional<int> m_photoCount;
};
