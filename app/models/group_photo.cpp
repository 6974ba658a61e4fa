#include "group_photo.h"

#include <array>

bool GroupPhoto::isVideo() const
{
    // Asked for every tile on every store change: compared in place, without a lower-case copy.
    for (const auto ending : videoEndings) {
        if (storagePath.endsWith(ending, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString GroupPhoto::filename() const
{
    const QString segment = storagePath.mid(storagePath.lastIndexOf(u'/') + 1);
    const QStringList pieces = segment.split(u'-');
    if (pieces.size() <= 2) {
        return segment;
    }
    return pieces.mid(2).join(u'-');
}
