#pragma once

#include <QString>

// Names of the objects one upload batch puts into the "photos" bucket:
//   <group>/<request>/<member>/<stamp>-<position>-<safe name>   the original
//   <group>/<request>/<member>/<stamp>-<position>-thumb.jpg     its thumbnail
// The stamp is taken once per batch, so two batches never collide.

// Milliseconds since the Unix epoch, now: the stamp of a new batch.
[[nodiscard]] qint64 uploadStamp();

// The file name with every UTF-16 unit other than an ASCII letter, digit, "_", "." or "-"
// replaced by "_" (spaces and letters such as æ, ø, å included).
[[nodiscard]] QString safeStorageName(QStringView fileName);

[[nodiscard]] QString originalObjectPath(const QString& groupId, const QString& requestId,
                                         const QString& memberId, qint64 stamp, int position,
                                         QStringView fileName);

[[nodiscard]] QString thumbnailObjectPath(const QString& groupId, const QString& requestId,
                                          const QString& memberId, qint64 stamp, int position);
