#pragma once

#include "models/photo_request.h"

#include <QDateTime>
#include <QPromise>
#include <QString>

// A photo on disk that fits a request.
struct PhotoSuggestion {
    QString path;
    QDateTime takenAt;
};

// Walks `folder` and its sub-folders for image files that fit `request` (see
// matchesRequest), reading only their headers. Meant for a worker thread: each match is
// added to `promise` as it is found, the progress value counts the image files checked, and
// a cancel of the promise stops the walk at the next file. Unreadable files are skipped;
// symbolic links to folders are not followed, so a link loop cannot trap the walk.
void scanForSuggestions(QPromise<PhotoSuggestion>& promise, const QString& folder, const PhotoRequest& request);
