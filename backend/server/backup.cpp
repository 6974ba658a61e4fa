#include "backup.h"

#include "backup_files.h"
#include "backup_lock.h"
#include "bounded_json.h"
#include "database.h"
#include "migrations.h"
#include "settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace pictally::backend {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* backupUsage =
    R"(pictally-backend maintenance commands (server settings as for the server itself:
--config FILE, or --data-dir, --database, ...):

  backup FOLDER [--keep N] [settings]
      One consistent backup of the running server into a new folder FOLDER/pictally-backup-<time>:
      the database under one snapshot (database.dump, for pg_restore), the stored objects that
      snapshot names, the settings and secrets (mode 0600) and manifest.json with every file's
      size and SHA-256. Objects already in the newest backup in FOLDER are hard-linked from it.
      --keep N removes all but the newest N backups afterwards (0, the default, keeps all).
  verify BACKUP
      Checks every file of a backup (or of the newest backup in a folder of backups) against
      its manifest and that pg_restore reads the dump.
  restore BACKUP --data DIR [--database CONNINFO] [settings]
      Rebuilds a server from a backup: its secrets and objects into the empty folder DIR, its
      database into the empty database CONNINFO. Refuses a backup of a newer release.
  migrate [settings]
      Applies the SQL migrations the database does not have yet, then exits.
)";

constexpr int manifestFormat = 1;
constexpr const char* backupPrefix = "pictally-backup-";
const std::vector<std::string> secretFiles = {"jwt_secret", "secret_key", "url_signing_key"};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command line of a maintenance command: its own words and options, and the server
// settings, which parseSettings reads as the server would.
struct CommandLine {
    std::vector<std::string> words;                                  // after the command
    std::map<std::string, std::string> options;                      // the command's own (--keep, --data)
    std::vector<std::string> serverArguments;                        // everything else, as given
    std::vector<std::pair<std::string, std::string>> serverSettings; // key, value (for the record)
};

CommandLine splitCommandLine(int argc, char** argv, const std::set<std::string>& own) {
    CommandLine line;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            line.words.push_back(arg);
            continue;
        }
        std::string key = arg.substr(2);
        std::string value;
        const auto eq = key.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = key.substr(eq + 1);
            key.erase(eq);
        }
        const bool flag = key == "allow-plain-http" || key == "dev-mailbox" || key == "help";
        if (!inlineValue && !flag) {
            if (i + 1 >= argc) {
                throw Failure("--" + key + " needs a value");
            }
            value = argv[++i];
        }
        if (own.contains(key)) {
            line.options[key] = value;
            continue;
        }
        line.serverArguments.push_back("--" + key);
        if (!flag || inlineValue) {
            line.serverArguments.back() += "=" + value;
        }
        line.serverSettings.emplace_back(key, flag && !inlineValue ? "true" : value);
    }
    return line;
}

Settings serverSettings(const CommandLine& line) {
    Settings settings;
    std::vector<std::string> args{"pictally-backend"};
    args.insert(args.end(), line.serverArguments.begin(), line.serverArguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    if (!parseSettings(static_cast<int>(argv.size()), argv.data(), settings)) {
        throw Failure("--help is not a setting of a maintenance command");
    }
    return settings;
}

// What the backed-up server was told: its config file as written, then the settings its
// command line gave. A restore keeps them beside the data for whoever starts the server.
std::string recordedSettings(const CommandLine& line) {
    std::ostringstream out;
    out << "# Settings of the server this backup was taken from. Check data-dir and database\n"
           "# before starting a restored server with them.\n";
    for (const auto& [key, value] : line.serverSettings) {
        if (key == "config") {
            std::ifstream in(value, std::ios::binary);
            if (!in) {
                throw Failure("cannot read the config file " + value);
            }
            out << "\n# from " << value << "\n" << in.rdbuf() << "\n";
        }
    }
    bool header = false;
    for (const auto& [key, value] : line.serverSettings) {
        if (key != "config") {
            if (!header) {
                out << "\n# from the command line\n";
                header = true;
            }
            out << key << " = " << value << "\n";
        }
    }
    return out.str();
}

int parseCount(const std::string& key, const std::string& value) {
    try {
        std::size_t used = 0;
        const int n = std::stoi(value, &used);
        if (used == value.size() && n >= 0) {
            return n;
        }
    } catch (const std::exception&) {
    }
    throw Failure("--" + key + " needs a whole number, not \"" + value + "\"");
}

// The migrations this program carries, named as applyMigrations records them.
std::set<std::string> knownMigrations(const fs::path& sqlDir) {
    std::set<std::string> names;
    for (const char* part : {"local", "migrations"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(sqlDir / part, error)) {
            if (entry.path().extension() == ".sql") {
                names.insert(std::string(part) + "/" + entry.path().filename().string());
            }
        }
    }
    return names;
}

// ---- manifests --------------------------------------------------------------------------

struct FileEntry {
    std::string path; // relative to the backup
    std::uintmax_t size = 0;
    std::string sha256;
};

struct ObjectEntry {
    std::string id;
    std::string bucket;
    std::string name;
    std::uintmax_t size = 0;
    std::string sha256;
};

struct Manifest {
    int format = manifestFormat;
    std::string release;
    std::string createdAt;
    std::vector<std::string> migrations;
    std::vector<FileEntry> files;
    std::vector<ObjectEntry> objects;
    std::string previous;
    std::size_t linkedFromPrevious = 0;
};

json toJson(const Manifest& m) {
    json files = json::array();
    for (const auto& f : m.files) {
        files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    }
    json objects = json::array();
    for (const auto& o : m.objects) {
        objects.push_back(
            {{"id", o.id}, {"bucket", o.bucket}, {"name", o.name}, {"size", o.size}, {"sha256", o.sha256}});
    }
    return {{"format", m.format},
            {"release", m.release},
            {"created_at", m.createdAt},
            {"migrations", m.migrations},
            {"files", files},
            {"objects", objects},
            {"previous", m.previous},
            {"objects_linked_from_previous", m.linkedFromPrevious}};
}

Manifest readManifest(const fs::path& backup) {
    const auto path = backup / "manifest.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure(backup.string() + " is not a complete backup: it has no manifest.json");
    }
    Manifest m;
    try {
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto j = parseBoundedJson(text);
        if (j.is_discarded()) {
            throw Failure(path.string() + " is not JSON");
        }
        m.format = j.at("format").get<int>();
        if (m.format > manifestFormat) {
            throw Failure(backup.string() + " was written by a newer release (manifest format " +
                          std::to_string(m.format) + "); use that release or a later one");
        }
        m.release = j.at("release").get<std::string>();
        m.createdAt = j.at("created_at").get<std::string>();
        m.migrations = j.at("migrations").get<std::vector<std::string>>();
        m.previous = j.value("previous", "");
        for (const auto& f : j.at("files")) {
            m.files.push_back({f.at("path").get<std::string>(), f.at("size").get<std::uintmax_t>(),
                               f.at("sha256").get<std::string>()});
        }
        for (const auto& o : j.at("objects")) {
            m.objects.push_back({o.at("id").get<std::string>(), o.at("bucket").get<std::string>(),
                                 o.at("name").get<std::string>(), o.at("size").get<std::uintmax_t>(),
                                 o.at("sha256").get<std::string>()});
        }
    } catch (const json::exception& e) {
        throw Failure(path.string() + " cannot be read: " + e.what());
    }
    // Paths come from a file anyone with the backup could edit: they stay inside it.
    for (const auto& f : m.files) {
        if (!isPlainRelativePath(f.path)) {
            throw Failure(path.string() + " names a file outside the backup: " + f.path);
        }
    }
    for (const auto& o : m.objects) {
        if (!isPlainRelativePath(o.id) || o.id.find('/') != std::string::npos) {
            throw Failure(path.string() + " names an object file outside the backup: " + o.id);
        }
    }
    return m;
}

// Complete backups in a folder of backups, oldest first (their names sort by time).
std::vector<fs::path> completeBackups(const fs::path& target) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target, error)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(backupPrefix, 0) == 0 && entry.is_directory() &&
            fs::is_regular_file(entry.path() / "manifest.json")) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A backup's own folder, or the newest complete backup in a folder of them.
fs::path resolveBackup(const fs::path& given) {
    if (fs::is_regular_file(given / "manifest.json")) {
        return given;
    }
    if (!fs::is_directory(given)) {
        throw Failure(given.string() + " is not a folder");
    }
    const auto backups = completeBackups(given);
    if (backups.empty()) {
        throw Failure(given.string() + " holds no complete backup (no manifest.json)");
    }
    return backups.back();
}

// ---- verify -----------------------------------------------------------------------------

// Every problem of a backup, one line each; empty when the backup is whole.
std::vector<std::string> checkBackup(const fs::path& backup, const Manifest& m) {
    std::vector<std::string> problems;
    std::mutex problemsMutex;
    auto note = [&](std::string line) {
        std::lock_guard lock(problemsMutex);
        problems.push_back(std::move(line));
    };
    auto check = [&](const fs::path& file, std::uintmax_t size, const std::string& sha256,
                     const std::string& what) {
        std::error_code error;
        const auto actual = fs::file_size(file, error);
        if (error) {
            note(what + " is missing (" + file.string() + ")");
            return;
        }
        if (actual != size) {
            note(what + " has " + std::to_string(actual) + " bytes, not " + std::to_string(size));
            return;
        }
        try {
            if (sha256OfFile(file) != sha256) {
                note(what + " does not match its SHA-256");
            }
        } catch (const std::exception& e) {
            note(what + " cannot be read: " + e.what());
        }
    };
    for (const auto& f : m.files) {
        check(backup / f.path, f.size, f.sha256, f.path);
    }
    parallelFor(m.objects.size(), [&](std::size_t i) {
        const auto& o = m.objects[i];
        check(backup / "objects" / o.id, o.size, o.sha256,
              "object " + o.id + " (" + o.bucket + "/" + o.name + ")");
    });
    const auto dump = backup / "database.dump";
    if (fs::exists(dump)) {
        // The backup may sit on read-only media: the log goes elsewhere.
        const auto log =
            fs::temp_directory_path() / ("pictally-verify-" + std::to_string(::getpid()) + ".log");
        const int status =
            runProgram({postgresProgram("pg_restore"), "--list", dump.string()}, log, "/dev/null");
        if (status != 0) {
            note("database.dump is not readable by pg_restore: " + lastLines(log));
        }
        std::error_code ignored;
        fs::remove(log, ignored);
    } else if (std::none_of(m.files.begin(), m.files.end(),
                            [](const FileEntry& f) { return f.path == "database.dump"; })) {
        note("the manifest lists no database.dump");
    }
    std::sort(problems.begin(), problems.end());
    return problems;
}

int verifyCommand(const CommandLine& line) {
    if (line.words.size() != 1) {
        throw Failure("usage: pictally-backend verify BACKUP");
    }
    const auto backup = resolveBackup(line.words[0]);
    const auto manifest = readManifest(backup);
    const auto problems = checkBackup(backup, manifest);
    if (!problems.empty()) {
        std::cerr << "pictally-backend verify: " << backup.string() << " is damaged (" << problems.size()
                  << " problems):\n";
        for (std::size_t i = 0; i < problems.size() && i < 50; ++i) {
            std::cerr << "  " << problems[i] << '\n';
        }
        if (problems.size() > 50) {
            std::cerr << "  ... and " << problems.size() - 50 << " more\n";
        }
        return 1;
    }
    std::uintmax_t bytes = 0;
    for (const auto& o : manifest.objects) {
        bytes += o.size;
    }
    std::cout << backup.string() << ": complete (" << manifest.objects.size() << " objects, " << bytes
              << " bytes, taken " << manifest.createdAt << " by release " << manifest.release << ")\n";
    return 0;
}

// ---- backup -----------------------------------------------------------------------------

// Holds the target folder for one backup at a time.
class TargetLock {
public:
    explicit TargetLock(const fs::path& target) {
        const auto path = target / ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            throw Failure(systemError("cannot create", path));
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            throw Failure("another backup into " + target.string() + " is running");
        }
    }
    ~TargetLock() { ::close(m_fd); }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    int m_fd = -1;
};

// Removes a folder when it goes out of scope, unless released.
class Scratch {
public:
    explicit Scratch(fs::path path)
        : m_path(std::move(path)) {}
    ~Scratch() {
        if (!m_path.empty()) {
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    void release() { m_path.clear(); }
    void removeNow() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
        m_path.clear();
    }

private:
    fs::path m_path;
};

// A child pg_dump that is ended if the backup fails before it is waited for.
class Child {
public:
    explicit Child(pid_t pid)
        : m_pid(pid) {}
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            (void)waitForProgram(m_pid);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int wait() {
        const int status = waitForProgram(m_pid);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid;
};

// Folders a killed backup left behind: its work folder in the target, and its links in the
// data folder (named by its process id, removed once that process is gone).
void removeLeftovers(const fs::path& target, const fs::path& storage) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target, error)) {
        const auto name = entry.path().filename().string();
        if (name.rfind(std::string(".") + backupPrefix, 0) == 0) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    for (const auto& entry : fs::directory_iterator(storage, error)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("backup-links-", 0) == 0) {
            const auto pid = std::atoi(name.c_str() + std::strlen("backup-links-"));
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
                std::error_code ignored;
                fs::remove_all(entry.path(), ignored);
            }
        }
    }
}

int backupCommand(const CommandLine& line) {
    if (line.words.size() != 1) {
        throw Failure("usage: pictally-backend backup FOLDER [--keep N] [settings]");
    }
    const auto settings = serverSettings(line);
    const int keep = line.options.contains("keep") ? parseCount("keep", line.options.at("keep")) : 0;
    const fs::path target = fs::absolute(line.words[0]);
    const auto storage = settings.dataDir / "storage";
    const auto objects = storage / "objects";
    if (!fs::is_directory(objects)) {
        throw Failure(objects.string() + " does not exist: is --data-dir the server's data folder?");
    }
    const auto settingsText = recordedSettings(line);

    // A folder made here is as private as the backups in it; one that exists keeps its mode.
    if (!fs::exists(target)) {
        createPrivateFolder(target);
    }
    TargetLock targetLock(target);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto seconds = [](Clock::duration d) {
        return std::chrono::duration<double>(d).count();
    };
    removeLeftovers(target, storage);

    std::optional<Manifest> previous;
    fs::path previousDir;
    if (const auto backups = completeBackups(target); !backups.empty()) {
        previousDir = backups.back();
        try {
            previous = readManifest(previousDir);
        } catch (const std::exception& e) {
            std::cerr << "pictally-backend backup: not linking against " << previousDir.string() << ": "
                      << e.what() << '\n';
        }
    }

    db::Connection snapshot(settings.database);
    // Held from before the snapshot until every file it names is linked: see backup_lock.h.
    (void)snapshot.exec("select pg_advisory_lock(" + std::to_string(backupLockKey) + ")");
    const auto locked = Clock::now();
    (void)snapshot.exec("begin isolation level repeatable read read only");
    const auto exported =
        snapshot.exec("select pg_export_snapshot(),"
                      " to_char(clock_timestamp() at time zone 'utc', 'YYYYMMDD\"T\"HH24MISS\"Z\"'),"
                      " to_char(clock_timestamp() at time zone 'utc', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')");
    const auto snapshotId = exported.text(0, 0);

    auto name = backupPrefix + exported.text(0, 1);
    for (int n = 2; fs::exists(target / name) || fs::exists(target / ("." + name)); ++n) {
        name = backupPrefix + exported.text(0, 1) + "-" + std::to_string(n);
    }
    const auto work = target / ("." + name);
    Scratch workScratch(work);
    createPrivateFolder(work);
    createPrivateFolder(work / "objects");
    createPrivateFolder(work / "secrets");

    Manifest manifest;
    manifest.release = PICTALLY_BACKEND_RELEASE;
    manifest.createdAt = exported.text(0, 2);
    {
        const auto rows = snapshot.exec("select name from pictally_meta.applied_migrations order by name");
        for (int row = 0; row < rows.rows(); ++row) {
            manifest.migrations.push_back(rows.text(row, 0));
        }
    }

    // The dump reads the same snapshot while the files are linked.
    const auto dumpLog = work / "pg_dump.log";
    Child dump(startProgram({postgresProgram("pg_dump"), "--format=custom", "--no-password",
                             "--snapshot=" + snapshotId, "--file=" + (work / "database.dump").string(),
                             "--dbname=" + settings.database},
                            dumpLog));

    std::map<std::string, const ObjectEntry*> before;
    if (previous) {
        manifest.previous = previousDir.filename().string();
        for (const auto& o : previous->objects) {
            before[o.id] = &o;
        }
    }
    const auto rows = snapshot.exec("select id::text, bucket_id, name from storage.objects order by id");
    manifest.objects.resize(static_cast<std::size_t>(rows.rows()));
    std::vector<std::size_t> toHash; // linked from the data folder: read for their checksum
    std::vector<std::size_t> toCopy; // the data folder is on another filesystem: copied
    const auto links = storage / ("backup-links-" + std::to_string(::getpid()));
    Scratch linksScratch(links);
    bool linksMade = false;
    std::size_t copiedWhileLocked = 0;
    for (int row = 0; row < rows.rows(); ++row) {
        auto& o = manifest.objects[static_cast<std::size_t>(row)];
        o.id = rows.text(row, 0);
        o.bucket = rows.text(row, 1);
        o.name = rows.text(row, 2);
        const auto into = work / "objects" / o.id;
        if (const auto it = before.find(o.id); it != before.end()) {
            const auto earlier = previousDir / "objects" / o.id;
            std::error_code statError;
            if (fs::file_size(earlier, statError) == it->second->size && !statError &&
                ::link(earlier.c_str(), into.c_str()) == 0) {
                o.size = it->second->size;
                o.sha256 = it->second->sha256;
                ++manifest.linkedFromPrevious;
                continue;
            }
        }
        const auto source = objects / o.id;
        if (::link(source.c_str(), into.c_str()) == 0) {
            toHash.push_back(static_cast<std::size_t>(row));
            continue;
        }
        if (errno == ENOENT) {
            throw Failure("the stored file of object " + o.id + " (" + o.bucket + "/" + o.name +
                          ") is missing from " + objects.string() + ": the data folder is damaged");
        }
        if (errno == EPERM || errno == EMLINK) {
            // Links refused (files of another user under protected_hardlinks, or too many
            // links): a copy, made while the lock still keeps the file.
            const auto copied = copyFile(source, into);
            o.size = copied.size;
            o.sha256 = copied.sha256;
            ++copiedWhileLocked;
            continue;
        }
        if (errno != EXDEV) {
            throw Failure(systemError("cannot link", source));
        }
        // A link beside the data keeps the file for the copy after the lock is released.
        if (!linksMade) {
            createPrivateFolder(links);
            linksMade = true;
        }
        if (::link(source.c_str(), (links / o.id).c_str()) != 0) {
            throw Failure(systemError("cannot link", source));
        }
        toCopy.push_back(static_cast<std::size_t>(row));
    }
    (void)snapshot.exec("select pg_advisory_unlock(" + std::to_string(backupLockKey) + ")");
    const auto unlocked = Clock::now();

    parallelFor(toHash.size(), [&](std::size_t i) {
        auto& o = manifest.objects[toHash[i]];
        const auto file = work / "objects" / o.id;
        o.size = fs::file_size(file);
        o.sha256 = sha256OfFile(file);
    });
    parallelFor(toCopy.size(), [&](std::size_t i) {
        auto& o = manifest.objects[toCopy[i]];
        const auto copied = copyFile(links / o.id, work / "objects" / o.id);
        o.size = copied.size;
        o.sha256 = copied.sha256;
    });
    linksScratch.removeNow();

    const auto filesDone = Clock::now();
    const int dumpStatus = dump.wait();
    const auto dumped = Clock::now();
    (void)snapshot.exec("commit");
    if (dumpStatus != 0) {
        throw Failure("pg_dump failed: " + lastLines(dumpLog));
    }
    fs::remove(dumpLog);

    for (const auto& secret : secretFiles) {
        const auto from = settings.dataDir / secret;
        if (fs::exists(from)) {
            (void)copyFile(from, work / "secrets" / secret);
            fs::permissions(work / "secrets" / secret, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
        }
    }
    writePrivateFile(work / "settings.conf", settingsText);
    for (const auto& path : std::vector<std::string>{"database.dump", "settings.conf"}) {
        manifest.files.push_back({path, fs::file_size(work / path), sha256OfFile(work / path)});
    }
    for (const auto& secret : secretFiles) {
        const auto path = "secrets/" + secret;
        if (fs::exists(work / path)) {
            manifest.files.push_back({path, fs::file_size(work / path), sha256OfFile(work / path)});
        }
    }

    // Everything is on disk before the manifest says so, and the manifest before the name.
    // One sync of the backup's filesystem costs far less than a sync per copied file, and a
    // backup disk has few other writers to wait for.
    syncFilesystem(work);
    writePrivateFile(work / "manifest.json", toJson(manifest).dump(1) + "\n");
    syncFolder(work);
    const auto done = target / name;
    if (::rename(work.c_str(), done.c_str()) != 0) {
        throw Failure(systemError("cannot rename the finished backup to", done));
    }
    workScratch.release();
    syncFolder(target);

    std::uintmax_t bytes = 0;
    for (const auto& o : manifest.objects) {
        bytes += o.size;
    }
    std::cerr << "pictally-backend backup: " << manifest.objects.size() << " objects (" << bytes
              << " bytes): " << manifest.linkedFromPrevious << " linked from the backup before, "
              << toHash.size() << " linked from the data folder, " << toCopy.size() + copiedWhileLocked
              << " copied; " << std::fixed << std::setprecision(2) << seconds(Clock::now() - started)
              << " s in all, removals held off " << seconds(unlocked - locked) << " s, checksums and copies "
              << seconds(filesDone - unlocked) << " s, the dump done " << seconds(dumped - started)
              << " s after the start\n";

    if (keep > 0) {
        auto backups = completeBackups(target);
        while (backups.size() > static_cast<std::size_t>(keep)) {
            std::error_code removeError;
            fs::remove_all(backups.front(), removeError);
            if (removeError) {
                std::cerr << "pictally-backend backup: cannot remove the old backup "
                          << backups.front().string() << ": " << removeError.message() << '\n';
            } else {
                std::cerr << "pictally-backend backup: removed the old backup " << backups.front().string()
                          << '\n';
            }
            backups.erase(backups.begin());
        }
    }
    std::cout << done.string() << '\n';
    return 0;
}

// ---- restore ----------------------------------------------------------------------------

bool isEmptyFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(folder, error)) {
        return true;
    }
    return fs::is_directory(folder, error) && fs::is_empty(folder, error);
}

int restoreCommand(const CommandLine& line) {
    if (line.words.size() != 1 || !line.options.contains("data")) {
        throw Failure("usage: pictally-backend restore BACKUP --data DIR [--database CONNINFO] [settings]");
    }
    auto settings = serverSettings(line);
    const fs::path data = fs::absolute(line.options.at("data"));
    const auto backup = resolveBackup(line.words[0]);
    const auto manifest = readManifest(backup);

    // A database with migrations this release lacks has tables or rules it does not know.
    const auto known = knownMigrations(settings.sqlDir);
    std::vector<std::string> unknown;
    for (const auto& migration : manifest.migrations) {
        if (!known.contains(migration)) {
            unknown.push_back(migration);
        }
    }
    if (!unknown.empty()) {
        throw Failure(backup.string() + " was made by a newer release (" + manifest.release + ", this is " +
                      PICTALLY_BACKEND_RELEASE + "): its database has " + std::to_string(unknown.size()) +
                      " migrations this release does not know (" + unknown.front() +
                      (unknown.size() > 1 ? ", ..." : "") + "); restore it with release " + manifest.release +
                      " or a later one");
    }
    if (!isEmptyFolder(data)) {
        throw Failure("refusing to restore into " + data.string() +
                      ": it is not empty (restore into a new or empty folder)");
    }
    db::Connection target(settings.database);
    {
        const auto used = target.exec(
            "select count(*) from pg_namespace where nspname in ('auth', 'storage', 'pictally_meta')");
        const auto tables = target.exec("select count(*) from pg_tables where schemaname = 'public'");
        if (used.text(0, 0) != "0" || tables.text(0, 0) != "0") {
            throw Failure("refusing to restore into the database \"" + settings.database +
                          "\": it is not empty (give an empty database with --database)");
        }
    }
    if (const auto problems = checkBackup(backup, manifest); !problems.empty()) {
        throw Failure(backup.string() + " is damaged (" + problems.front() +
                      (problems.size() > 1 ? ", and " + std::to_string(problems.size() - 1) + " more" : "") +
                      "): run pictally-backend verify on it, and restore an older backup");
    }

    const bool existed = fs::exists(data);
    struct Undo {
        fs::path data;
        bool existed;
        bool done = false;
        ~Undo() {
            if (done) {
                return;
            }
            std::error_code ignored;
            if (existed) {
                for (const auto& entry : fs::directory_iterator(data, ignored)) {
                    fs::remove_all(entry.path(), ignored);
                }
            } else {
                fs::remove_all(data, ignored);
            }
        }
    } undo{data, existed};
    createPrivateFolder(data);
    createPrivateFolder(data / "storage");
    createPrivateFolder(data / "storage" / "objects");
    for (const auto& secret : secretFiles) {
        const auto from = backup / "secrets" / secret;
        if (fs::exists(from)) {
            (void)copyFile(from, data / secret);
            fs::permissions(data / secret, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
        }
    }
    (void)copyFile(backup / "settings.conf", data / "restored-settings.conf");
    fs::permissions(data / "restored-settings.conf", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    parallelFor(manifest.objects.size(), [&](std::size_t i) {
        const auto& o = manifest.objects[i];
        if (copyFile(backup / "objects" / o.id, data / "storage" / "objects" / o.id).sha256 != o.sha256) {
            throw Failure("object " + o.id + " changed while it was restored");
        }
    });

    // The API roles belong to the cluster, not to the dump; a fresh cluster gets them here
    // (a server whose roles a superuser made, as the README's set-up does, has them already).
    try {
        target.execScript("set client_min_messages = warning;"
                          " do $$ begin"
                          " if not exists (select 1 from pg_roles where rolname = 'anon') then create role "
                          "anon nologin noinherit; end if;"
                          " if not exists (select 1 from pg_roles where rolname = 'authenticated') then "
                          "create role authenticated nologin noinherit; end if;"
                          " if not exists (select 1 from pg_roles where rolname = 'service_role') then "
                          "create role service_role nologin noinherit bypassrls; end if;"
                          " end $$;"
                          " grant anon, authenticated, service_role to current_user");
    } catch (const db::Error& e) {
        throw Failure(std::string("cannot create the API roles anon, authenticated and service_role (") +
                      e.what() + "): create them as the README's set-up says, then restore again");
    }
    // The dump's comment on an extension needs the extension's owner, a superuser, which the
    // database owner of a packaged server is not; the comment is all that is left out.
    const auto restoreLog = data / "pg_restore.log";
    const auto contents = data / "pg_restore.list";
    if (runProgram({postgresProgram("pg_restore"), "--list", (backup / "database.dump").string()}, restoreLog,
                   contents) != 0) {
        throw Failure("pg_restore cannot read the dump: " + lastLines(restoreLog));
    }
    {
        std::ifstream in(contents);
        std::string kept;
        std::string entry;
        while (std::getline(in, entry)) {
            if (entry.find(" COMMENT - EXTENSION ") == std::string::npos) {
                kept += entry + "\n";
            }
        }
        writePrivateFile(contents, kept);
    }
    const int status = runProgram({postgresProgram("pg_restore"), "--single-transaction", "--exit-on-error",
                                   "--no-owner", "--no-password", "--use-list=" + contents.string(),
                                   "--dbname=" + settings.database, (backup / "database.dump").string()},
                                  restoreLog, "/dev/null");
    if (status != 0) {
        throw Failure("pg_restore failed, the database is left as it was: " + lastLines(restoreLog));
    }
    fs::remove(restoreLog);
    fs::remove(contents);
    syncFilesystem(data);
    undo.done = true;
    std::cout << "restored " << backup.string() << " (taken " << manifest.createdAt << ", "
              << manifest.objects.size() << " objects) into " << data.string() << "\n"
              << "the backed-up server's settings are in " << (data / "restored-settings.conf").string()
              << "; start the server with --data-dir " << data.string() << '\n';
    return 0;
}

int migrateCommand(const CommandLine& line) {
    if (!line.words.empty()) {
        throw Failure("usage: pictally-backend migrate [settings]");
    }
    const auto settings = serverSettings(line);
    db::Connection connection(settings.database);
    applyMigrations(connection, settings.sqlDir);
    return 0;
}

} // namespace

bool isMaintenanceCommand(std::string_view word) {
    return word == "backup" || word == "verify" || word == "restore" || word == "migrate";
}

int runMaintenanceCommand(int argc, char** argv) {
    const std::string command = argv[1];
    try {
        const auto line = splitCommandLine(argc, argv, {"keep", "data"});
        if (std::find(line.serverArguments.begin(), line.serverArguments.end(), "--help") !=
            line.serverArguments.end()) {
            std::cout << backupUsage;
            return 0;
        }
        if (command == "backup") {
            return backupCommand(line);
        }
        if (command == "verify") {
            return verifyCommand(line);
        }
        if (command == "restore") {
            return restoreCommand(line);
        }
        return migrateCommand(line);
    } catch (const db::Error& e) {
        std::cerr << "pictally-backend " << command << ": database: " << e.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "pictally-backend " << command << ": " << e.what() << '\n';
    }
    if (command == "backup") {
        std::cerr << "pictally-backend backup: the backup failed; no partial backup was kept\n";
    }
    return 1;
}

} // namespace pictally::backend
