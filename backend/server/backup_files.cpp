/*
 * Does the file and child-process work behind a backup. File contents pass through readChunks in 1
 * MiB pieces into a SHA-256 and, for a copy, on to writeAll, so memory use does not grow with file
 * size. File errors become std::runtime_error with the system's reason. A program begun by
 * startProgram gives a process id that must go to waitForProgram, and lastLines then condenses the
 * log it left into one line for a message.
 */
#include "backup_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pictally::backend {

namespace fs = std::filesystem;

namespace {

// Good for one digest: add() may be called repeatedly, then hex() once, because finalizing ends
// the context's calculation.
class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    void add(const char* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest.data(), &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            // High half first and always two digits, so byte 0x0a becomes "0a" and a SHA-256 is 64
            // characters long.
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_context;
};

constexpr std::size_t chunkSize = 1 << 20;

// Owns one descriptor. A negative number means none, so the result of a failed open can be wrapped
// first and tested with get() afterwards. Copying is off because two owners would close the same
// number twice.
class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now, so that a failing close (a full disk on some filesystems) is seen.
    bool close() {
        const int fd = m_fd;
        // Forgotten before closing, so the destructor does not close it again even if this close
        // fails; by then the number may belong to a file another thread opened.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// write() may accept only part of the data: if 4096 of 10000 bytes are taken, the loop goes on
// with the remaining 5904. `path` serves only the error message.
void writeAll(int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        const auto n = ::write(fd, data, size);
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(systemError("cannot write", path));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Hands the file's bytes to `take` a chunk at a time.
void readChunks(const fs::path& path, const std::function<void(const char*, std::size_t)>& take) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        throw std::runtime_error(systemError("cannot open", path));
    }
    std::vector<char> buffer(chunkSize);
    for (;;) {
        const auto n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(systemError("cannot read", path));
        }
        if (n == 0) {
            return;
        }
        // A read may return less than a full chunk, hence `n` rather than the buffer's size. The
        // next read overwrites the buffer, so `take` must be done with the bytes when it returns.
        take(buffer.data(), static_cast<std::size_t>(n));
    }
}

} // namespace

// Reads errno at the time of the call, so it belongs directly after the failing system call,
// before any cleanup that could change it.
std::string systemError(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool isPlainRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    // getline yields no empty last part for a trailing slash: "a/b/" splits into just "a" and "b",
    // so that case is refused here, while "a//b" already failed in the loop.
    return path.back() != '/';
}

std::string sha256OfFile(const fs::path& path) {
    Sha256 hash;
    readChunks(path, [&](const char* data, std::size_t size) { hash.add(data, size); });
    return hash.hex();
}

CopiedFile copyFile(const fs::path& from, const fs::path& to) {
    // O_EXCL refuses a name that already exists. That failure throws before the try block, so the
    // unlink below can only hit a file this call created.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throw std::runtime_error(systemError("cannot create", to));
    }
    CopiedFile copied;
    try {
        Sha256 hash;
        readChunks(from, [&](const char* data, std::size_t size) {
            // Hashing the same buffer that is written means the source is read once and the
            // checksum describes the bytes handed to the copy, even if the source changes later.
            hash.add(data, size);
            writeAll(out.get(), data, size, to);
            copied.size += size;
        });
        // Closed inside the try block so that an error reported only at close still removes the
        // copy. Nothing here forces the bytes to disk; syncFilesystem can do that for many copies
        // at once.
        if (!out.close()) {
            throw std::runtime_error(systemError("cannot write", to));
        }
        copied.sha256 = hash.hex();
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
    return copied;
}

void writePrivateFile(const fs::path& path, const std::string& content) {
    // The content is built under a neighbouring name, "list" as "list.partial", and renamed when
    // complete, so `path` shows either its former state or the whole new content. Being in the
    // same folder keeps the rename within one filesystem. A leftover from an interrupted run is
    // removed first, since O_EXCL would fail on it. Two writers of the same path would share this
    // name and must not overlap.
    const auto partial = fs::path(path.string() + ".partial");
    ::unlink(partial.c_str());
    Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        throw std::runtime_error(systemError("cannot create", partial));
    }
    try {
        writeAll(out.get(), content.data(), content.size(), partial);
        // Flushed before the rename; otherwise a crash could leave the final name on a file whose
        // data never reached the disk. The rename itself is made durable by syncing the folder,
        // see syncFolder.
        if (::fsync(out.get()) != 0 || !out.close()) {
            throw std::runtime_error(systemError("cannot write", partial));
        }
        if (::rename(partial.c_str(), path.c_str()) != 0) {
            throw std::runtime_error(systemError("cannot rename to", path));
        }
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
}

void createPrivateFolder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) {
        throw std::runtime_error("cannot create " + path.string() + ": " + error.message());
    }
    // An existing folder is no error above, and its mode is replaced here too. Parents created on
    // the way keep the default mode.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) {
        throw std::runtime_error("cannot make " + path.string() + " private: " + error.message());
    }
}

// `path` must be a folder (O_DIRECTORY). One syncfs covers all files written to that filesystem,
// which spares an fsync for each copy.
void syncFilesystem(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::syncfs(fd.get()) != 0) {
        throw std::runtime_error(systemError("cannot write back", path));
    }
}

// Makes names created, renamed or removed directly in this folder durable; it does not cover the
// contents of the files or the entries of subfolders.
void syncFolder(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        throw std::runtime_error(systemError("cannot write back", path));
    }
}

// Threads draw indexes from a shared counter, so no index runs twice but their order is open, and
// `work` must bear being called from several threads at once. After a failure, the remaining
// indexes may never run.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& work) {
    // hardware_concurrency() may give 0 when unknown, which becomes 1; 64 cores become 8, and 3
    // items use at most 3 threads. With a count of 0, no thread starts and run() returns at once.
    const auto threads =
        std::min<std::size_t>(count, std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8));
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
        for (;;) {
            const auto i = next.fetch_add(1);
            if (i >= count) {
                return;
            }
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                next = count; // the others stop at their next item
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker as well.
    for (std::size_t i = 1; i < threads; ++i) {
        pool.emplace_back(run);
    }
    run();
    // Joined before `failure` is read: the threads use this function's locals, and after the join
    // no lock is needed. Items already running when another failed are waited for here.
    for (auto& thread : pool) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::string postgresProgram(const std::string& name) {
    std::vector<fs::path> candidates;
    std::error_code error;
    // With the error code, a missing folder gives an empty range instead of an exception, and the
    // bare name is returned for startProgram to find on PATH.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        if (fs::exists(entry.path() / "bin" / name)) {
            candidates.push_back(entry.path());
        }
    }
    if (candidates.empty()) {
        return name;
    }
    // Versions are whole numbers (15, 16, ...).
    std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
        // Compared as numbers, since as text "9" would sort after "16" and back() would pick the
        // older version.
        return std::atoi(a.filename().c_str()) < std::atoi(b.filename().c_str());
    });
    return (candidates.back() / "bin" / name).string();
}

// `args` must hold at least the program's name. The child reads /dev/null, so a program that wants
// input gets end of file instead of waiting.
pid_t startProgram(const std::vector<std::string>& args, const fs::path& errorLog,
                   const fs::path& outputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (outputPath.empty()) {
        // The actions run in order, so the log is already open here. Duplicating it, rather than
        // opening it twice, gives both streams one file position, and neither overwrites the
        // other.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> argv;
    for (const auto& arg : args) {
        // The pointers refer to the strings in `args`, which outlive the call; the cast only
        // satisfies the argv type.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns the error number instead of setting errno, hence strerror(error) below.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot run " + args.front() + ": " + std::strerror(error));
    }
    return pid;
}

int waitForProgram(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            // Waiting itself failed, for instance because the process was already waited for; a
            // nonzero status makes that count as a failure.
            return 127;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A program ended by signal 9 gives 137, as in a shell.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int runProgram(const std::vector<std::string>& args, const fs::path& errorLog, const fs::path& outputPath) {
    return waitForProgram(startProgram(args, errorLog, outputPath));
}

// Blank lines are skipped and do not count. A log that cannot be opened reads as empty and gives
// the placeholder message.
std::string lastLines(const fs::path& log, std::size_t count) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    if (lines.empty()) {
        return "(no message)";
    }
    std::string out;
    // With 7 lines and a count of 5 this starts at index 2; with 3 lines at 0, as the unsigned
    // subtraction would wrap around.
    for (auto i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        out += (out.empty() ? "" : " / ") + lines[i];
    }
    return out;
}

} // namespace pictally::backend
