#include "storage_names.h"

#include <QDateTime>

namespace {

bool isSafeUnit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
           || u == u'.' || u == u'-';
}

QString batchPrefix(const QString& groupId, const QString& requestId, const QString& memberId, qint64 stamp,
                    int position)
{
    return groupId + u'/' + requestId + u'/' + memberId + u'/' + QString::number(stamp) + u'-'
           + QString::number(position) + u'-';
}

} // namespace

qint64 uploadStamp()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString safeStorageName(QStringView fileName)
{
    QString safe = fileName.toString();
    for (QChar& c : safe) {
        if (!isSafeUnit(c)) {
            c = u'_';
        }
    }
    return safe;
}

QString originalObjectPath(const QString& groupId, const QString& requestId, const QString& memberId,
                           qint64 stamp, int position, QStringView fileName)
{
    return batchPrefix(groupId, requestId, memberId, stamp, position) + safeStorageName(fileName);
}

QString thumbnailObjectPath(const QString& groupId, const QString& requestId, const QString& memberId,
                            qint64 stamp, int position)
{
    return batchPrefix(groupId, requestId, memberId, stamp, position) + QStringLiteral("thumb.jpg");
}
