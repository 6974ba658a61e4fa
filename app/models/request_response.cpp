#include "request_response.h"

#include "ordered_json.h"

RequestResponse::RequestResponse(QString requestId, QString memberId, ResponseType type, QStringList assetIds,
                                 QStringList storagePaths, QStringList thumbPaths,
                                 std::optional<int> photoCount, std::optional<QDateTime> respondedAt)
    : requestId(std::move(requestId))
    , memberId(std::move(memberId))
    , type(type)
    , assetIds(std::move(assetIds))
    , storagePaths(std::move(storagePaths))
    , thumbPaths(std::move(thumbPaths))
    , respondedAt(std::move(respondedAt))
    , m_photoCount(photoCount)
{
}

int RequestResponse::photoCount() const
{
    if (!assetIds.isEmpty()) {
        return static_cast<int>(assetIds.size());
    }
    if (!storagePaths.isEmpty()) {
        return static_cast<int>(storagePaths.size());
    }
    return m_photoCount.value_or(0);
}

QByteArray RequestResponse::toJson() const
{
    using namespace orderedjson;
    return object({
        {"requestId", string(requestId)},
        {"memberId", string(memberId)},
        {"type", string(enumName(type))},
        {"assetIds", strings(assetIds)},
        {"storagePaths", strings(storagePaths)},
        {"thumbPaths", strings(thumbPaths)},
        {"photoCount", integer(m_photoCount)},
        {"respondedAt", dateTime(respondedAt)},
    });
}
