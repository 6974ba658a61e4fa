#include "group_photo.h"

#include <array>

bool GroupPhoto::isVideo() const
{
    static constexpr std::array<QLatin1StringView, 7> videoEndings{
        QLatin1StringView(".mp4"), QLatin1StringView(".mov"), QLatin1StringView(".m4v"),
        QLatin1StringView(".webm"), QLatin1StringView(".mkv"), QLatin1StringView(".avi"),
        QLatin1StringView(".3gp")};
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
