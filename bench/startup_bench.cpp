// Times a start of the program to the first frame of its loaded home screen, against a
// throwaway pictally-backend with a generated account of 100 groups, beside a bare Qt Quick
// window with one Text (bare_window, the floor every Qt Quick program pays). Both are timed
// from starting the process until it prints "first frame" (the program does so when
// PICTALLY_QUIT_AFTER_FIRST_FRAME is set); prints the median and worst of each and the
// ratio of the medians: with the snapshot the program kept at its last run (goal: at most
// 3) and without one (goal: at most 5).
//
//   PICTALLY_BENCH_URL, PICTALLY_BENCH_KEY   the backend and its publishable key
//   PICTALLY_BENCH_DATABASE                  its database (libpq connection string), for the account
//   PICTALLY_BENCH_ROUNDS                    starts of each program (default 7)
//
// The backend must be a fresh one: the first start signs in as a new anonymous user, and
// the account is written for the only user the database then holds.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString setting(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "startup_bench: %s is not set\n", name);
        std::exit(2);
    }
    return value;
}

// psql's unaligned output of `arguments`; stops the benchmark on failure.
QByteArray psql(const QString& database, const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("psql"), QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                                      QStringLiteral("-t"), QStringLiteral("-v"),
                                                      QStringLiteral("ON_ERROR_STOP=1")}
                                              + arguments + QStringList{database});
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "psql failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    return process.readAllStandardOutput();
}

// Milliseconds from starting `program` until it printed "first frame", or -1 when it
// ended or took more than a minute without doing so. Its error output goes to `log`.
double timeToFirstFrame(const QString& program, const QProcessEnvironment& environment, const QString& log)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(log, QIODevice::Append);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    QByteArray output;
    double elapsed = -1;
    while (process.waitForReadyRead(60000)) {
        output += process.readAllStandardOutput();
        if (output.contains("first frame\n")) {
            elapsed = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return elapsed;
}

// Runs the program until it has kept its snapshot in `file` (after its load), then ends it.
bool keepSnapshot(const QString& program, QProcessEnvironment environment, const QString& log, const QString& file)
{
    environment.remove(QStringLiteral("PICTALLY_QUIT_AFTER_FIRST_FRAME"));
    QFile::remove(file);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(log, QIODevice::Append);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, {});
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(file) && timer.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForFinished(50);
    }
    process.kill();
    process.waitForFinished();
    return QFile::exists(file);
}

void failWithLog(const char* what, const QString& log)
{
    QFile file(log);
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    std::fprintf(stderr, "startup_bench: %s did not show its first frame; its output:\n%s\n", what,
                 text.right(4000).constData());
    std::exit(1);
}

struct Figures {
    double median;
    double worst;
};

Figures figuresOf(std::vector<double> samples)
{
    std::ranges::sort(samples);
    return {samples[samples.size() / 2], samples.back()};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QString url = setting("PICTALLY_BENCH_URL");
    const QString key = setting("PICTALLY_BENCH_KEY");
    const QString database = setting("PICTALLY_BENCH_DATABASE");
    const int rounds = std::max(1, qEnvironmentVariableIntValue("PICTALLY_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("PICTALLY_BENCH_ROUNDS")
                                       : 7);
    const QString here = QCoreApplication::applicationDirPath();
    const QString app = QDir(here).filePath(QStringLiteral("../host/pictally"));
    const QString bare = QDir(here).filePath(QStringLiteral("bare_window"));

    // A home of its own: preferences, the session file (no keychain service without a
    // session bus) and the caches start empty and stay out of the user's.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("PICTALLY_PROFILE"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pictally.*.debug=false"));
    QProcessEnvironment appEnvironment = environment;
    appEnvironment.insert(QStringLiteral("PICTALLY_BACKEND_URL"), url);
    appEnvironment.insert(QStringLiteral("PICTALLY_BACKEND_PUBLISHABLE_KEY"), key);
    appEnvironment.insert(QStringLiteral("PICTALLY_QUIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    const QString appLog = home.filePath(QStringLiteral("app.log"));
    const QString bareLog = home.filePath(QStringLiteral("bare.log"));

    // The first start signs in and keeps the session. Starts with the account still empty
    // tell the program's own cost (session, sign-in, the five reads, the interface) from
    // the snapshot's; the account is then written for that user.
    if (timeToFirstFrame(app, appEnvironment, appLog) < 0) {
        failWithLog("pictally", appLog);
    }
    std::vector<double> emptyTimes;
    for (int i = 0; i < rounds; ++i) {
        const double time = timeToFirstFrame(app, appEnvironment, appLog);
        if (time < 0) {
            failWithLog("pictally", appLog);
        }
        emptyTimes.push_back(time);
    }
    const QStringList users =
        QString::fromUtf8(psql(database, {QStringLiteral("-c"), QStringLiteral("select id from auth.users")}))
            .split(u'\n', Qt::SkipEmptyParts);
    if (users.size() != 1) {
        std::fprintf(stderr, "startup_bench: the backend holds %lld users, not one: it needs a fresh backend\n",
                     static_cast<long long>(users.size()));
        return 1;
    }
    QElapsedTimer writing;
    writing.start();
    psql(database, {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-v"),
                    QStringLiteral("owner=") + users.constFirst().trimmed(), QStringLiteral("-v"),
                    QStringLiteral("groups=100"), QStringLiteral("-f"),
                    QStringLiteral(PICTALLY_SOURCE_DIR "/bench/generate_account.sql")});
    std::printf("account of 100 groups, 2,000 requests, 20,000 photos written in %.1f s; %d starts of each, "
                "QT_QPA_PLATFORM=%s\n",
                double(writing.elapsed()) / 1000, rounds, qPrintable(environment.value(QStringLiteral("QT_QPA_PLATFORM"))));

    // One start of each warms the page cache; then they take turns, so all see the same load:
    // a start without a kept snapshot, one with it, the bare window.
    const QString keptFile = home.filePath(QStringLiteral(".cache/Pictally/pictally/snapshot"));
    if (timeToFirstFrame(app, appEnvironment, appLog) < 0) {
        failWithLog("pictally", appLog);
    }
    if (timeToFirstFrame(bare, environment, bareLog) < 0) {
        failWithLog("bare_window", bareLog);
    }
    std::vector<double> coldTimes;
    std::vector<double> keptTimes;
    std::vector<double> bareTimes;
    for (int i = 0; i < rounds; ++i) {
        QFile::remove(keptFile);
        const double cold = timeToFirstFrame(app, appEnvironment, appLog);
        if (cold < 0) {
            failWithLog("pictally", appLog);
        }
        coldTimes.push_back(cold);
        if (!keepSnapshot(app, appEnvironment, appLog, keptFile)) {
            failWithLog("pictally (keeping its snapshot)", appLog);
        }
        const double kept = timeToFirstFrame(app, appEnvironment, appLog);
        if (kept < 0) {
            failWithLog("pictally", appLog);
        }
        keptTimes.push_back(kept);
        const double theirs = timeToFirstFrame(bare, environment, bareLog);
        if (theirs < 0) {
            failWithLog("bare_window", bareLog);
        }
        bareTimes.push_back(theirs);
    }
    const Figures withKept = figuresOf(keptTimes);
    const Figures withoutKept = figuresOf(coldTimes);
    const Figures theirs = figuresOf(bareTimes);
    std::printf("pictally, loaded home, kept snapshot:    median %7.1f ms, worst %7.1f ms\n", withKept.median,
                withKept.worst);
    std::printf("pictally, loaded home, no kept snapshot: median %7.1f ms, worst %7.1f ms\n", withoutKept.median,
                withoutKept.worst);
    std::printf("bare Qt Quick window, one Text:          median %7.1f ms, worst %7.1f ms\n", theirs.median,
                theirs.worst);
    const Figures empty = figuresOf(emptyTimes);
    std::printf("pictally, the account empty:             median %7.1f ms, worst %7.1f ms (before the account was "
                "written)\n",
                empty.median, empty.worst);
    std::printf("ratio kept snapshot / bare window (medians):    %.2f (goal: at most 3)\n",
                withKept.median / theirs.median);
    std::printf("ratio no kept snapshot / bare window (medians): %.2f (goal: at most 5)\n",
                withoutKept.median / theirs.median);
    return 0;
}
