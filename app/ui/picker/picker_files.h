#pragma once

#include <QString>
#include <QStringList>

// Small rules of the response picker about the files it is given.

// A file size for people: "1023 B", "2 KB" (whole kilobytes, halves rounded up),
// "2.5 MB" (one decimal).
[[nodiscard]] QString formatSize(qint64 bytes);

// Whether a dropped path names an image the picker accepts, judged by its extension.
[[nodiscard]] bool looksLikeImage(QStringView path);

// The format of a file as its tile names it when there is no picture to show: the
// extension in capitals ("HEIC", "MOV"), or "" when the name has none.
[[nodiscard]] QString formatNameOf(QStringView fileName);

// The open-file dialog's filters: the images the picker accepts, then the videos the
// galleries play ("Label (pattern pattern ...)", as Qt's dialogs read them). Cameras name
// their files in capitals and the dialogs of Linux match patterns case by case, so there
// every letter of a pattern matches both cases ("*.[jJ][pP][gG]"); the Windows dialog
// ignores case by itself and knows no brackets.
[[nodiscard]] QStringList pickerNameFilters();

// `pattern` with each ASCII letter matching either case.
[[nodiscard]] QString caseInsensitiveGlob(QStringView pattern);

// Path separators of this platform: Windows accepts both, elsewhere only "/".
#ifdef Q_OS_WIN
inline constexpr QStringView pathSeparators = u"\\/";
#else
inline constexpr QStringView pathSeparators = u"/";
#endif

// The file name of a path: the text after its last separator, or the whole path.
[[nodiscard]] QString fileNameOfPath(QStringView path, QStringView separators = pathSeparators);
