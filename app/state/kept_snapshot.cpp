#include "kept_snapshot.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr quint32 marker = 0x50435453; // "PCTS"
constexpr auto checksumAlgorithm = QCryptographicHash::Md5;
constexpr int checksumSize = 16;

template <typename T> void put(QDataStream& out, const std::optional<T>& value) {
    out << value.has_value();
    if (value) {
        out << *value;
    }
}

template <typename T> void take(QDataStream& in, std::optional<T>& value) {
    bool present = false;
    in >> present;
    if (present) {
        T read{};
        in >> read;
        value = std::move(read);
    } else {
        value.reset();
    }
}

// A count read from the file, refused when it is negative or more than what is left of
// the bytes could hold (a damaged count must not make the reader reserve gigabytes).
qint32 takeCount(QDataStream& in) {
    qint32 count = 0;
    in >> count;
    if (count < 0 || count > in.device()->bytesAvailable()) {
        in.setStatus(QDataStream::ReadCorruptData);
        return 0;
    }
    return count;
}

void put(QDataStream& out, const Member& member) {
    out << member.id << member.name;
    put(out, member.claimedByUserId);
    put(out, member.inviteEmail);
    put(out, member.inviteStatus);
    put(out, member.inviteId);
}

void take(QDataStream& in, Member& member) {
    in >> member.id >> member.name;
    take(in, member.claimedByUserId);
    take(in, member.inviteEmail);
    take(in, member.inviteStatus);
    take(in, member.inviteId);
}

void put(QDataStream& out, const Group& group) {
    out << group.id << group.name << group.ownerId;
    put(out, group.iconPath);
    out << qint32(group.members.size());
    for (const auto& member : group.members) {
        put(out, member);
    }
}

void take(QDataStream& in, Group& group) {
    in >> group.id >> group.name >> group.ownerId;
    take(in, group.iconPath);
    const qint32 count = takeCount(in);
    group.members.resize(count);
    for (auto& member : group.members) {
        take(in, member);
    }
}

void put(QDataStream& out, const PhotoRequest& request) {
    out << request.id << request.groupId << request.title << request.createdByMemberId << request.createdAt;
    put(out, request.timeStart);
    put(out, request.timeEnd);
    out << request.location.has_value();
    if (request.location) {
        out << request.location->name << request.location->lat << request.location->lng
            << request.location->radiusKm;
    }
    put(out, request.targetMemberIds);
    out << request.closed << request.isShare;
}

void take(QDataStream& in, PhotoRequest& request) {
    in >> request.id >> request.groupId >> request.title >> request.createdByMemberId >> request.createdAt;
    take(in, request.timeStart);
    take(in, request.timeEnd);
    bool located = false;
    in >> located;
    if (located) {
        GeoCriterion location;
        in >> location.name >> location.lat >> location.lng >> location.radiusKm;
        request.location = location;
    }
    take(in, request.targetMemberIds);
    in >> request.closed >> request.isShare;
}

void put(QDataStream& out, const RequestResponse& response) {
    out << response.requestId << response.memberId << qint32(response.type) << response.assetIds
        << response.storagePaths << response.thumbPaths;
    put(out, response.storedPhotoCount());
    put(out, response.respondedAt);
}

std::optional<RequestResponse> takeResponse(QDataStream& in) {
    QString requestId;
    QString memberId;
    qint32 type = 0;
    QStringList assetIds;
    QStringList storagePaths;
    QStringList thumbPaths;
    std::optional<int> photoCount;
    std::optional<QDateTime> respondedAt;
    in >> requestId >> memberId >> type >> assetIds >> storagePaths >> thumbPaths;
    take(in, photoCount);
    take(in, respondedAt);
    if (type < int(ResponseType::pending) || type > int(ResponseType::noPhotos)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return std::nullopt;
    }
    return RequestResponse(std::move(requestId), std::move(memberId), ResponseType(type), std::move(assetIds),
                           std::move(storagePaths), std::move(thumbPaths), photoCount, respondedAt);
}

void put(QDataStream& out, const PhotoMeta& meta) {
    put(out, meta.takenAt);
    put(out, meta.lat);
    put(out, meta.lng);
    put(out, meta.place);
}

void take(QDataStream& in, PhotoMeta& meta) {
    take(in, meta.takenAt);
    take(in, meta.lat);
    take(in, meta.lng);
    take(in, meta.place);
}

constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;

} // namespace

namespace keptsnapshot {

QByteArray encode(const KeptSnapshot& snapshot) {
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(streamVersion);
        out << snapshot.userId;
        out << qint32(snapshot.data.groups.size());
        for (const auto& group : snapshot.data.groups) {
            put(out, group);
        }
        out << qint32(snapshot.data.requests.size());
        for (const auto& request : snapshot.data.requests) {
            put(out, request);
        }
        out << qint32(snapshot.data.responses.size());
        for (const auto& response : snapshot.data.responses) {
            put(out, response);
        }
        out << qint32(snapshot.meta.size());
        for (auto it = snapshot.meta.cbegin(); it != snapshot.meta.cend(); ++it) {
            out << it.key();
            put(out, it.value());
        }
    }
    QByteArray bytes;
    bytes.reserve(body.size() + 32);
    QDataStream head(&bytes, QIODevice::WriteOnly);
    head.setVersion(streamVersion);
    head << marker << formatVersion;
    head.writeRawData(QCryptographicHash::hash(body, checksumAlgorithm).constData(), checksumSize);
    head.writeRawData(body.constData(), int(body.size()));
    return bytes;
}

std::optional<KeptSnapshot> decode(const QByteArray& bytes) {
    constexpr qsizetype headSize = 2 * sizeof(quint32) + checksumSize;
    if (bytes.size() < headSize) {
        return std::nullopt;
    }
    QDataStream head(bytes);
    head.setVersion(streamVersion);
    quint32 readMarker = 0;
    quint32 version = 0;
    head >> readMarker >> version;
    if (readMarker != marker || version != formatVersion) {
        return std::nullopt;
    }
    const QByteArrayView checksum = QByteArrayView(bytes).sliced(2 * sizeof(quint32), checksumSize);
    const QByteArray body = QByteArray::fromRawData(bytes.constData() + headSize, bytes.size() - headSize);
    if (QCryptographicHash::hash(body, checksumAlgorithm) != checksum) {
        return std::nullopt;
    }

    QDataStream in(body);
    in.setVersion(streamVersion);
    KeptSnapshot snapshot;
    in >> snapshot.userId;
    snapshot.data.groups.resize(takeCount(in));
    for (auto& group : snapshot.data.groups) {
        take(in, group);
    }
    snapshot.data.requests.resize(takeCount(in));
    for (auto& request : snapshot.data.requests) {
        take(in, request);
    }
    const qint32 responses = takeCount(in);
    snapshot.data.responses.reserve(responses);
    for (qint32 i = 0; i < responses && in.status() == QDataStream::Ok; ++i) {
        if (auto response = takeResponse(in)) {
            snapshot.data.responses.append(std::move(*response));
        }
    }
    const qint32 metas = takeCount(in);
    snapshot.meta.reserve(metas);
    for (qint32 i = 0; i < metas && in.status() == QDataStream::Ok; ++i) {
        QString path;
        PhotoMeta meta;
        in >> path;
        take(in, meta);
        snapshot.meta.insert(path, meta);
    }
    if (in.status() != QDataStream::Ok || !in.atEnd() || snapshot.userId.isEmpty()) {
        return std::nullopt;
    }
    return snapshot;
}

bool write(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Set on the file being written, before it takes the name: never readable by others.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<KeptSnapshot> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return decode(file.readAll());
}

} // namespace keptsnapshot
