#pragma once

// Small pieces the transfer benchmarks share: settings from the environment, the process's
// memory as the kernel counts it, timing a run of the app or of a curl loop, and test files.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cstdio>

namespace bench {

// A positive whole number from the environment, else `fallback`.
inline int setting(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// A field of /proc/self/status in kibibytes ("VmRSS", "VmHWM").
inline qint64 statusKiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current resident size.
inline void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
}

struct Measure {
    double seconds = 0;
    double peakGrowthMiB = 0;
};

// Times one run of the app and its peak resident growth.
template <typename Run>
Measure measure(Run run)
{
    resetPeak();
    const qint64 before = statusKiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    run();
    Measure m;
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.peakGrowthMiB = double(statusKiB("VmHWM") - before) / 1024.0;
    return m;
}

// Runs curl once per command, one after another; the seconds they took together.
inline double curlSeconds(const QList<QStringList>& commands)
{
    QElapsedTimer timer;
    timer.start();
    for (const auto& arguments : commands) {
        if (QProcess::execute(QStringLiteral("curl"), arguments) != 0) {
            std::fprintf(stderr, "curl failed: %s\n", qPrintable(arguments.last()));
        }
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// `count` files `<stem>-<i>.jpg` of `bytes` each in `folder` that do not compress or repeat in
// whole blocks, written 1 MiB at a time.
inline QStringList makeFiles(const QString& folder, const QString& stem, int count, qint64 bytes)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/%1-%2.jpg").arg(stem).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        for (qint64 written = 0, m = 0; written < bytes; ++m) {
            block[0] = char(i);
            block[1] = char(m);
            block[2] = char(m >> 8);
            const qint64 n = std::min<qint64>(block.size(), bytes - written);
            file.write(block.constData(), n);
            written += n;
        }
        paths.append(path);
    }
    return paths;
}

} // namespace bench
