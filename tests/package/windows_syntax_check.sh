#!/usr/bin/env bash
# The Windows-only code, compiled for Windows as far as this machine can: mingw-w64 reads
# each source file with the Windows headers and Qt's headers and stops after the syntax and
# type checks (-fsyntax-only). A typo in a Q_OS_WIN island fails here rather than on a
# user's machine. Linking, the resource script and the MSVC-only flags cannot be checked.
#
#   windows_syntax_check.sh <mingw g++> <include dirs, ':'-separated> <source files...>
set -euo pipefail

compiler="$1"
includes="$2"
shift 2
command -v "$compiler" >/dev/null || { echo "SKIP: $compiler is not installed"; exit 77; }

flags=(-fsyntax-only -std=c++20 -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers
       -DQT_CORE_LIB -DQT_GUI_LIB -DQT_NETWORK_LIB -DQT_QML_LIB -DQT_QUICK_LIB -DUNICODE -D_UNICODE)
IFS=: read -r -a dirs <<<"$includes"
for dir in "${dirs[@]}"; do
  flags+=(-isystem "$dir")
done

# Qt must see a Windows target, or every island below would be skipped unread.
printf '#include <QtGlobal>\n#ifndef Q_OS_WIN\n#error Q_OS_WIN is not defined\n#endif\n' \
  | "$compiler" "${flags[@]}" -x c++ - || { echo "FAIL: Qt's headers do not see Windows" >&2; exit 1; }

failed=0
for file in "$@"; do
  "$compiler" "${flags[@]}" -I"$(dirname "$file")" "$file" || { echo "FAIL: $file" >&2; failed=1; }
done
[ "$failed" -eq 0 ] || exit 1
echo "PASS: $# Windows sources pass mingw-w64's syntax and type checks"
