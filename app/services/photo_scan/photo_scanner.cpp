#include "photo_scanner.h"

#include "capture_info.h"
#include "ui/picker/picker_files.h"

#include <QDirIterator>

#include <limits>

void scanForSuggestions(QPromise<PhotoSuggestion>& promise, const QString& folder, const PhotoRequest& request)
{
    promise.setProgressRange(0, std::numeric_limits<int>::max());
    int checked = 0;
    // No readability filter: it costs a check per entry, and a file that cannot be opened is
    // skipped when it is read anyway.
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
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
