#pragma once

#include "models/app_data.h"
#include "models/photo_meta.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

// The snapshot kept between starts, so that the window shows the user's groups at once
// while the load runs behind them: the rows and the photo details, never an address or
// anything of the session.
struct KeptSnapshot {
    QString userId;
    AppData data;
    QHash<QString, PhotoMeta> meta;
};

namespace keptsnapshot {

// Raised whenever the layout of the file changes; a file of another version is not read.
inline constexpr quint32 formatVersion = 1;

// The file's bytes: a marker, the format version, a checksum of the rest, then the rest.
[[nodiscard]] QByteArray encode(const KeptSnapshot& snapshot);
// The snapshot in `bytes`; none for anything but a whole, undamaged file of this version.
[[nodiscard]] std::optional<KeptSnapshot> decode(const QByteArray& bytes);

// Writes `bytes` to `path` atomically (a reader sees the old file or the new one, never a
// part), readable and writable by the user only. False when it could not.
bool write(const QString& path, const QByteArray& bytes);
// The snapshot in the file at `path`; none when there is no file or it cannot be used.
[[nodiscard]] std::optional<KeptSnapshot> read(const QString& path);

} // namespace keptsnapshot
