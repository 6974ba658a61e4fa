#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Files and programs for backups: checksums, copies that report a full disk, private files
// and folders, and the PostgreSQL client programs run as children.
namespace pictally::backend {

// "what path: reason" from errno.
[[nodiscard]] std::string systemError(const std::string& what, const std::filesystem::path& path);

// True for "a/b": relative, no empty, "." or ".." segment.
[[nodiscard]] bool isPlainRelativePath(const std::string& path);

[[nodiscard]] std::string sha256OfFile(const std::filesystem::path& path);

struct CopiedFile {
    std::uintmax_t size = 0;
    std::string sha256;
};
// Copies `from` to the new file `to` (mode 0600), checksumming on the way; throws with the
// reason (a full disk among them) and leaves no partial `to` behind.
CopiedFile copyFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes a new file of mode 0600, flushed to disk.
void writePrivateFile(const std::filesystem::path& path, const std::string& content);
// Creates a folder of mode 0700 (and its parents).
void createPrivateFolder(const std::filesystem::path& path);
// Writes back everything of the filesystem that holds `path`, or a folder's entries.
void syncFilesystem(const std::filesystem::path& path);
void syncFolder(const std::filesystem::path& path);

// Runs `work(i)` for i in [0, count) on a few threads; the first exception is rethrown.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& work);

// The newest installed PostgreSQL's program (pg_dump must not be older than the server),
// else the one on PATH.
[[nodiscard]] std::string postgresProgram(const std::string& name);
// Starts a program with its error output into `errorLog` (and its output into `outputPath`,
// or into `errorLog` too when empty); gives its process id.
pid_t startProgram(const std::vector<std::string>& args, const std::filesystem::path& errorLog,
                   const std::filesystem::path& outputPath = {});
// Waits for it; its exit status, or 128 + the signal that ended it.
int waitForProgram(pid_t pid);
int runProgram(const std::vector<std::string>& args, const std::filesystem::path& errorLog,
               const std::filesystem::path& outputPath = {});
// The last lines of a log, joined for a one-line message.
[[nodiscard]] std::string lastLines(const std::filesystem::path& log, std::size_t count = 5);

} // namespace pictally::backend
