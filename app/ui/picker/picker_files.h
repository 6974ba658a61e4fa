#pragma once

#include <QString>

// Small rules of the response picker about the files it is given.

// A file size for people: "1023 B", "2 KB" (whole kilobytes, halves rounded up),
// "2.5 MB" (one decimal).
[[nodiscard]] QString formatSize(qint64 bytes);

// Whether a dropped path names an image the picker accepts, judged by its extension.
[[nodiscard]] bool looksLikeImage(QStringView path);

// Path separators of this platform: Windows accepts both, elsewhere only "/".
#ifdef Q_OS_WIN
inline constexpr QStringView pathSeparators = u"\\/";
#else
inline constexpr QStringView pathSeparators = u"/";
#endif

// The file name of a path: the text after its last separator, or the whole path.
[[nodiscard]] QString fileNameOfPath(QStringView path, QStringView separators = pathSeparators);
