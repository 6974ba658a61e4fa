#include "photo_scanner.h"

#include "capture_info.h"
#include "ui/picker/picker_files.h"

#include <QDirIterator>

#include <limits>

void scanForSuggestions(QPromise<PhotoSuggestion>& promise, const QString& folder, const PhotoRequest& request)
{
    promise.setProgressRange(0, std::numeric_limits<int>::max());
    int checked = 0;
    QDirIterator it(folder, QDir::Files | QDir::Readable | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (promise.isCanceled()) {
            return;
        }
        const QString path = it.next();
        if (!looksLikeImage(path)) {
            continue;
        }
        promise.setProgressValue(++checked);
        const auto info = readCaptureInfo(path);
        if (info && matchesRequest(*info, request)) {
            promise.addResult(PhotoSuggestion{.path = path, .takenAt = info->takenAt});
        }
    }
}
