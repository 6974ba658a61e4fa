/*
 * Keeps one user's rows in memory through m_sync, answers the screens' questions from them and
 * sends the user's writes to the repository. A read runs from load() or refresh() through
 * readSnapshot(), which signs the icon addresses before the rows go in, to announce(), which emits
 * changed(). A write goes to the backend first, is then patched into the local rows and announced.
 * Questions over many answers go through an index that is dropped when rows change and rebuilt
 * when next needed. The reading and signing coroutines may resume after this object is destroyed,
 * so they hold a QPointer and test it after waiting.
 */
#include "app_state.h"

#include "config.h"
#include "kept_snapshot.h"
#include "data/repositories.h"
#include "models/errors.h"
#include "services/notifications/push_hooks.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcState, "pictally.state")

namespace {

// How long paths are collected before they go out as one batch: the tiles of a screenful
// reach the store over a few turns of the event loop, and one request signs them all.
constexpr std::chrono::milliseconds signingWindow{5};

// Runs follow-up work that nobody waits for; it is started by the caller and ends on its own.
QCoro::Task<> followUp(QCoro::Task<> work, const char* what)
{
    // The caller drops the handle of this coroutine, so an exception leaving it would reach
    // nobody; it ends here as a log line instead.
    try {
        // `what` is kept as a bare pointer while this waits, so it has to outlive the work; the
        // callers here pass string literals.
        co_await std::move(work);
    } catch (const std::exception& error) {
        qCInfo(lcState) << what << "failed:" << error.what();
    }
}

// A load frees the snapshot it replaces and the text of its replies, much of it on worker
// threads; glibc keeps such memory in its arenas unless asked to give it back.
void releaseFreedMemory()
{
#ifdef __GLIBC__
    // Called by readSnapshot() once the new rows have replaced the old ones, since before that
    // there is little to give back. With other C libraries this function does nothing.
    malloc_trim(0);
#endif
}

// The work has already begun when it arrives here, because a QCoro task runs at once up to its
// first suspension. What it does up to that point therefore happens before the caller's next line.
void startWithoutWaiting(QCoro::Task<> work, const char* what)
{
    // A QCoro task runs on after its handle is dropped and frees itself when done.
    [[maybe_unused]] auto running = followUp(std::move(work), what);
}

} // namespace

// Paths collected in one turn of the event loop, signed in one call; everyone waiting for
// one of them waits for the batch's future.
struct AppState::SigningBatch {
    QStringList paths;
    // Declared before `future`, which the constructor initialises from it: members are set up in
    // the order of declaration.
    QPromise<void> done;
    QFuture<void> future;

    SigningBatch()
        : future(done.future())
    {
        done.start();
    }
};

// Writes of the kept file go out on workers; a write that was overtaken by a newer one, or
// started before the file was forgotten, does not land.
struct AppState::KeptFileGuard {
    // Guards the counters below and the file itself. The object is shared with the workers, so a
    // write still queued when the AppState is gone has a valid guard to look at.
    QMutex mutex;
    // Raised by forgetKeptSnapshot(). A write carries the number it was started under and gives up
    // when the two differ.
    quint64 generation = 0;
    // The highest sequence that reached the file. If writes 4 and 5 are queued and 5 lands first,
    // this is 5, and 4 then returns without writing.
    quint64 lastWritten = 0;
    quint64 nextWrite = 0;
};

// The slots of changed() run in the order they are connected, so the index reset has to stay the
// first connect in this constructor.
AppState::AppState(Repository& repository, QObject* parent)
    : QObject(parent)
    , m_repository(repository)
    , m_webAppBaseUrl(QString::fromUtf8(config::webAppBaseUrl))
    , m_keepTimer(new QTimer(this))
    , m_keptGuard(std::make_shared<KeptFileGuard>())
{
    // Connected before any screen, so none of them reads an index of the snapshot before.
    connect(this, &AppState::changed, this, [this] { m_index.reset(); });
    // A burst of changes is written once.
    m_keepTimer->setSingleShot(true);
    // Each start() of a running timer begins the interval again, so the write comes 250 ms after
    // the last change: changes at 0, 100 and 200 ms give one write at 450 ms.
    m_keepTimer->setInterval(250);
    connect(m_keepTimer, &QTimer::timeout, this, &AppState::keepSnapshotNow);
    connect(this, &AppState::changed, this, &AppState::keepSnapshotSoon);
    m_iconTimer.setSingleShot(true);
    // Qt's default coarse timer may stray by about five per cent, which is half a minute on the
    // ten-minute ceiling planIconRenewal() uses.
    m_iconTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_iconTimer, &QTimer::timeout, this, [this] { startWithoutWaiting(renewIcons(), "renewing icons"); });
    prepareLiveChanges();
}

// Has to come before start() for a kept file to be shown. While the path is empty nothing is kept,
// read back or removed.
void AppState::keepSnapshotIn(QString file)
{
    m_keptFile = std::move(file);
}

void AppState::keepSnapshotSoon()
{
    if (!m_keptFile.isEmpty() && m_loaded && m_sync.readFor(m_userId)) {
        m_keepTimer->start();
    }
}

// Numbers the write and copies the rows on the calling thread, then encodes and writes them on a
// pool thread. The conditions of keepSnapshotSoon() are asked again because the identity may have
// changed while the timer ran.
void AppState::keepSnapshotNow()
{
    // Only rows read for the signed-in user are theirs to keep: never the last session's
    // again, nor another identity's.
    if (m_keptFile.isEmpty() || !m_loaded || !m_sync.readFor(m_userId)) {
        return;
    }
    quint64 generation = 0;
    quint64 sequence = 0;
    {
        const QMutexLocker lock(&m_keptGuard->mutex);
        generation = m_keptGuard->generation;
        // Numbered here and not in the worker, so that the order is that of the snapshots and not
        // the order in which the pool happens to run them.
        sequence = ++m_keptGuard->nextWrite;
    }
    // Copies share their lists with the store's until it changes them.
    QThreadPool::globalInstance()->start([snapshot = KeptSnapshot{m_sync.owner(), m_sync.rows(), m_sync.meta()},
                                          file = m_keptFile, guard = m_keptGuard, generation, sequence] {
        // Encoded before the lock is taken: forgetKeptSnapshot() may have to wait for a file
        // write, but not for the encoding of all rows.
        const QByteArray bytes = keptsnapshot::encode(snapshot);
        const QMutexLocker lock(&guard->mutex);
        // Checked and written under one lock. Otherwise the file could be forgotten between the
        // check and the write, and the write would bring it back.
        if (guard->generation != generation || sequence < guard->lastWritten) {
            return;
        }
        if (keptsnapshot::write(file, bytes)) {
            // Raised only when the write succeeded, so a newer write that failed does not keep out
            // an older one that is still to come.
            guard->lastWritten = sequence;
        } else {
            qCInfo(lcState) << "the snapshot was not kept";
        }
    });
}

// Stops a write that is still waiting for its timer, makes those already queued void and removes
// the file. It can block for a moment while a worker finishes writing.
void AppState::forgetKeptSnapshot()
{
    m_keepTimer->stop();
    if (m_keptFile.isEmpty()) {
        return;
    }
    const QMutexLocker lock(&m_keptGuard->mutex);
    // A worker that held the lock before has finished, and its file goes with the next line; one
    // that gets the lock later finds another generation and returns.
    ++m_keptGuard->generation;
    QFile::remove(m_keptFile);
}

// Reads the file on a worker and shows its rows if they belong to m_userId, so the user has to be
// known before this is called. Answers true only when rows were put in and announced; start() then
// loads in the background instead of waiting.
QCoro::Task<bool> AppState::showKeptSnapshot()
{
    if (m_keptFile.isEmpty() || !QFile::exists(m_keptFile)) {
        co_return false;
    }
    QPointer<AppState> self(this);
    auto reading = QtConcurrent::run([file = m_keptFile] { return keptsnapshot::read(file); });
    std::optional<KeptSnapshot> kept = co_await reading;
    if (!self) {
        co_return false;
    }
    // Compared after the read, with the user as of now: a switch of identity while the worker was
    // reading makes the file a stranger's.
    if (!kept || kept->userId != m_userId) {
        // Another user's, an older format's or a damaged file: never shown, and gone.
        qCInfo(lcState) << "the kept snapshot is not this user's or cannot be read; removed";
        forgetKeptSnapshot();
        co_return false;
    }
    m_sync.showKept(kept->userId, std::move(kept->data), std::move(kept->meta));
    m_index.reset();
    m_loaded = true;
    Q_EMIT changed();
    co_return true;
}

// Without a kept file this is just load(). With one, it signs in first, because the file's owner
// can only be compared with a known user, shows the kept rows and returns while the load behind
// them is still under way.
QCoro::Task<> AppState::start()
{
    if (!m_keptFile.isEmpty()) {
        try {
            m_userId = co_await m_repository.signIn();
        } catch (const std::exception& error) {
            // load() signs in again and keeps the failure.
            qCInfo(lcState) << "sign-in failed:" << error.what();
        }
        // If the sign-in failed and no user was known before, m_userId is still empty, the file is
        // left untouched and load() takes over.
        if (!m_userId.isEmpty() && co_await showKeptSnapshot()) {
            startWithoutWaiting(load(), "load behind the kept snapshot");
            // The kept rows' icons, signed beside the reads rather than after them.
            startWithoutWaiting(signKeptIcons(), "the kept snapshot's icons");
            co_return;
        }
    }
    co_await load();
}

// Does not emit changed() itself: the callers go on to read the new user's rows or announce the
// change. Calling it with the current user does nothing, so load() may call it every time.
void AppState::switchTo(const QString& userId)
{
    if (userId == m_userId) {
        return;
    }
    // Another user's addresses, rows and writes are no business of this one.
    m_addresses.clear();
    m_answeredHere.clear();
    m_ownWrites.clear();
    m_userId = userId;
    // Rows that already belong to the new user stay. Otherwise they go at once, and the index with
    // them, since its entries are positions in the old list of answers.
    if (m_sync.owner() != userId) {
        m_sync.startOver(userId);
        m_index.reset();
    }
}

// The signal goes out before the switch, so a directly connected slot still sees the old user's id
// and rows. The file is forgotten first, so no queued write can put those rows back on disk.
void AppState::endIdentity()
{
    forgetKeptSnapshot();
    Q_EMIT identityEnded();
    switchTo(QString());
}

QCoro::Task<> AppState::startOverAfterEndedSession()
{
    // The load() below can itself meet an ended session. While this flag is up, load() keeps that
    // as its failure instead of coming back here, which would go round without end.
    if (m_startingOver) {
        co_return;
    }
    QPointer<AppState> self(this);
    m_startingOver = true;
    // Taken out before the new sign-in, because load() overwrites m_identityEmail with the new
    // identity's address, and sessionEnded() is to carry the old one.
    const QString email = std::exchange(m_identityEmail, QString());
    qCWarning(lcState) << "the server no longer knows the session; starting over with a new identity";
    co_await m_repository.forgetSession();
    if (!self) {
        co_return;
    }
    endIdentity();
    Q_EMIT sessionEnded(email);
    co_await load();
    if (!self) {
        co_return;
    }
    m_startingOver = false;
    co_await refreshPushRegistration();
}

QStringList AppState::iconPathsOf(const AppData& rows)
{
    QStringList paths;
    for (const auto& group : rows.groups) {
        if (group.iconPath) {
            paths.append(*group.iconPath);
        }
    }
    return paths;
}

// Reads rows and photo details, signs the icons and puts everything in as one step. The changes
// that waited for the read are applied afterwards and returned, not announced: that is left to the
// caller, who passes the batch to announce().
QCoro::Task<AppState::LiveBatch> AppState::readSnapshot()
{
    QPointer<AppState> self(this);
    const SnapshotSync::Read read = m_sync.beginRead(m_userId);
    // A read that was begun must be either finished or abandoned. This guard abandons it on any
    // way out before dismiss(), such as loadAll() throwing, and lets the live changes go on.
    auto abandoned = qScopeGuard([&] {
        if (self) {
            m_sync.abandonRead(read);
            m_lastReadFailed = true;
            resumeLiveChanges();
        }
    });
    // The details are read beside the rows: they do not depend on each other.
    auto meta = m_repository.loadPhotoMeta();
    AppData rows = co_await m_repository.loadAll();
    if (!self) {
        co_return LiveBatch{};
    }
    // The icons the home list shows, and those of groups waiting in the feed, signed before
    // the rows go in.
    co_await signedUrls(iconPathsOf(rows) + unsignedPathsOf(m_liveQueue));
    // Stays empty when the details could not be read. That fails neither the rows nor the read,
    // while an exception from loadAll() ends both.
    std::optional<QHash<QString, PhotoMeta>> details;
    try {
        details = co_await std::move(meta);
    } catch (const std::exception& error) {
        qCInfo(lcState) << "photo metadata not loaded, keeping the previous:" << error.what();
    }
    if (!self) {
        co_return LiveBatch{};
    }
    // From here on the read is completed by finishRead(), so the guard must not give it up as
    // well.
    abandoned.dismiss();
    m_sync.finishRead(read, m_userId, std::move(rows), std::move(details));
    m_index.reset();
    m_lastReadFailed = false;
    m_identityEmail = m_repository.currentEmail().value_or(QString());
    // Needs the new rows in m_sync and the addresses signed above, from which it works out when
    // the first icon is due.
    planIconRenewal();
    LiveBatch batch;
    applyWaitingChanges(batch);
    releaseFreedMemory();
    co_return batch;
}

// Tells listeners about a batch in a fixed order: the rows first, then the events, so that whoever
// handles an event can already look up what it refers to. The refresh for missing rows starts
// last.
void AppState::announce(const LiveBatch& batch, bool changedAnyway)
{
    QPointer<AppState> self(this);
    if (batch.changed || changedAnyway) {
        m_index.reset();
        Q_EMIT changed();
    }
    // A slot may destroy this object while the signal is being sent, hence the new test after each
    // emit.
    if (self && !batch.events.isEmpty()) {
        Q_EMIT liveEvents(batch.events);
    }
    if (self && batch.needsRefresh) {
        startWithoutWaiting(refreshAfterGap(), "refresh for missing rows");
    }
}

// Signs in, switches to that user and reads the snapshot. Apart from an ended session that is
// started over, it does not throw for a failed read: it keeps the failure in m_loadError and still
// emits changed(), so that views can show it.
QCoro::Task<> AppState::load()
{
    QPointer<AppState> self(this);
    m_loadError = nullptr;
    LiveBatch batch;
    // Remembered in a flag because C++ allows no co_await inside a catch handler, and starting
    // over has to wait for the server.
    bool ended = false;
    try {
        const QString userId = co_await m_repository.signIn();
        if (!self) {
            co_return;
        }
        // Before readSnapshot(), which begins its read for m_userId.
        switchTo(userId);
        m_identityEmail = m_repository.currentEmail().value_or(QString());
        batch = co_await readSnapshot();
        if (!self) {
            co_return;
        }
        // Set only after a successful read and not lowered on failure, so rows that were shown
        // before stay on screen when a later load fails.
        m_loaded = true;
    } catch (const SessionEndedError&) {
        ended = true;
    } catch (const std::exception& error) {
        if (!self) {
            co_return;
        }
        qCWarning(lcState) << "load failed:" << error.what();
        m_loadError = std::current_exception();
        m_lastReadFailed = true;
    }
    if (!self) {
        co_return;
    }
    if (ended && !m_startingOver) {
        co_await startOverAfterEndedSession();
        co_return;
    }
    if (ended) {
        m_loadError = std::make_exception_ptr(SessionEndedError(QStringLiteral("the new session ended at once")));
        m_lastReadFailed = true;
    }
    announce(batch, true);
}

// Unlike load(), this does not sign in, and an ordinary failure leaves rows, m_loadError and views
// as they are. Callers that wait for it therefore cannot tell from its return that new rows
// arrived.
QCoro::Task<> AppState::refresh()
{
    QPointer<AppState> self(this);
    LiveBatch batch;
    bool ended = false;
    try {
        batch = co_await readSnapshot();
    } catch (const SessionEndedError&) {
        ended = true;
    } catch (const std::exception& error) {
        qCInfo(lcState) << "refresh failed, keeping the snapshot:" << error.what();
        co_return;
    }
    if (ended) {
        if (self) {
            co_await startOverAfterEndedSession();
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    // What was shown is current again.
    m_loadError = nullptr;
    announce(batch, true);
}

QCoro::Task<> AppState::signKeptIcons()
{
    QPointer<AppState> self(this);
    co_await signGroupIcons();
    if (self && showingKeptSnapshot()) {
        Q_EMIT changed();
    }
}

QCoro::Task<> AppState::signGroupIcons()
{
    co_await signedUrls(iconPathsOf(data()));
}

// Sets the timer for the icon that is due first, an address being due when a quarter of its life
// is left. Icons without a kept address do not count, and with none at all the timer stops.
void AppState::planIconRenewal()
{
    if (!m_sync.hasRows()) {
        return;
    }
    const qint64 lifetime = qint64(m_repository.signedUrlLifetime().count()) * 1000;
    std::optional<qint64> soonest;
    for (const auto& path : iconPathsOf(data())) {
        if (const auto kept = m_addresses.constFind(path); kept != m_addresses.cend()) {
            // With a lifetime of one hour, an address signed just now is due in 45 minutes and one
            // with 16 minutes left is due in one; with 10 minutes left the result is minus five.
            const qint64 due = m_now().msecsTo(kept->expiresAt) - lifetime / 4;
            soonest = std::min(soonest.value_or(due), due);
        }
    }
    if (!soonest) {
        m_iconTimer.stop();
        return;
    }
    // Looked at again at least every few minutes: a timer does not count the time the
    // computer slept, the wall clock does.
    constexpr qint64 atMost = 10 * 60 * 1000;
    // An icon that could not be signed again is not asked for in a loop.
    const qint64 atLeast = std::min<qint64>(60 * 1000, lifetime / 4);
    // The 45 minutes become a look after ten, and the minus five become one minute. For a lifetime
    // of two minutes the lower bound is 30 seconds, so the timer still fires before such an
    // address lapses.
    m_iconTimer.start(int(std::clamp<qint64>(*soonest, atLeast, atMost)));
}

QCoro::Task<> AppState::renewIcons()
{
    QPointer<AppState> self(this);
    if (!m_sync.hasRows()) {
        co_return;
    }
    // Icons that were never signed (a removed file, say) are asked for again only when a
    // screen asks, as before.
    QStringList icons = iconPathsOf(data());
    icons.removeIf([&](const QString& path) { return !m_addresses.contains(path); });
    // signPaths() also returns addresses that are not yet due, so the old ones are kept for
    // comparison and changed() goes out only when at least one icon really got a new address.
    QHash<QString, QString> before;
    for (const auto& path : icons) {
        before.insert(path, m_addresses.value(path).url);
    }
    const QHash<QString, QString> urls = co_await signPaths(icons, true);
    if (!self) {
        co_return;
    }
    const bool renewed = std::ranges::any_of(
        icons, [&](const QString& path) { return urls.contains(path) && urls.value(path) != before.value(path); });
    // The timer is single-shot and has fired, so it is set again also when nothing was renewed, as
    // after an early look.
    planIconRenewal();
    if (renewed) {
        Q_EMIT changed();
    }
}

// Answers from memory without asking the server. Empty means unknown or too close to its end: with
// a lifetime of 3600 s an address with 361 s left is given out, one with 360 s is not.
QString AppState::knownUrl(const QString& path) const
{
    const auto kept = m_addresses.constFind(path);
    if (kept == m_addresses.cend()) {
        return {};
    }
    // Good for a while yet: more than a tenth of its life left, so that a viewer or a
    // download that starts with it does not see it lapse.
    const qint64 lifetime = qint64(m_repository.signedUrlLifetime().count()) * 1000;
    return m_now().msecsTo(kept->expiresAt) > lifetime / 10 ? kept->url : QString();
}

QCoro::Task<QString> AppState::signedUrl(QString path)
{
    QStringList paths;
    paths.append(path);
    const QHash<QString, QString> urls = co_await signedUrls(std::move(paths));
    co_return urls.value(path);
}

QCoro::Task<QHash<QString, QString>> AppState::signedUrls(QStringList paths)
{
    co_return co_await signPaths(std::move(paths), false);
}

// Returns addresses for the paths, from memory where they last and otherwise through a batch
// shared with other callers. Empty and repeated paths are tolerated, and a path that could not be
// signed is missing from the result. With `renewing` a still usable address is signed again once
// less than a third of its life is left.
QCoro::Task<QHash<QString, QString>> AppState::signPaths(QStringList paths, bool renewing)
{
    QPointer<AppState> self(this);
    const qint64 lifetime = qint64(m_repository.signedUrlLifetime().count()) * 1000;
    QHash<QString, QString> urls;
    QStringList waitingFor;
    QList<std::shared_ptr<SigningBatch>> batches;
    for (const auto& path : paths) {
        if (path.isEmpty() || urls.contains(path)) {
            continue;
        }
        if (QString url = knownUrl(path); !url.isEmpty()) {
            const auto kept = m_addresses.constFind(path);
            // Renewal is planned for a quarter of the life left; a timer that fires a little
            // early still renews.
            if (!renewing || m_now().msecsTo(kept->expiresAt) > lifetime / 3) {
                // For a lifetime of 3600 s the limit is 1200 s: an address with 2000 s left is
                // returned as it is, one with 905 s left goes on to a batch.
                urls.insert(path, std::move(url));
                continue;
            }
        }
        // An entry that exists means the path is already collected or being signed, and this
        // caller joins that batch. A new entry is null and is filled through the reference below.
        auto& batch = m_signing[path];
        if (!batch) {
            // Only the first path of a window starts the timer; those that follow within it travel
            // in the same request.
            if (!m_nextBatch) {
                m_nextBatch = std::make_shared<SigningBatch>();
                QTimer::singleShot(signingWindow, this, &AppState::sendBatch);
            }
            m_nextBatch->paths.append(path);
            batch = m_nextBatch;
        }
        if (!batches.contains(batch)) {
            batches.append(batch);
        }
        waitingFor.append(path);
    }
    // The batches run independently of each other, so waiting for them in turn takes about as long
    // as the slowest one.
    for (const auto& batch : batches) {
        QFuture<void> signing = batch->future;
        co_await signing;
    }
    if (!self) {
        co_return QHash<QString, QString>{};
    }
    // The addresses are read from m_addresses, where sign() puts them before it ends the batch. If
    // a renewal brought nothing for a path, the older address is still there and is returned.
    for (const auto& path : waitingFor) {
        const auto kept = m_addresses.constFind(path);
        if (kept != m_addresses.cend() && !urls.contains(path)) {
            urls.insert(path, kept->url);
        }
    }
    co_return urls;
}

void AppState::sendBatch()
{
    // Emptied before the request starts, so a path asked for from now on opens a new batch instead
    // of joining one whose list has already been sent.
    if (auto batch = std::exchange(m_nextBatch, nullptr)) {
        startWithoutWaiting(sign(std::move(batch)), "signing");
    }
}

// Sends one batch and stores the addresses. The shared pointer keeps the batch alive for its
// waiters, also when the AppState goes away during the request.
QCoro::Task<> AppState::sign(std::shared_ptr<SigningBatch> batch)
{
    QPointer<AppState> self(this);
    // The lifetime counts from the request, not from the answer.
    const QDateTime expiresAt = m_now().addSecs(m_repository.signedUrlLifetime().count());
    const QHash<QString, QString> urls = co_await m_repository.signedPhotoUrls(batch->paths);
    if (self) {
        for (auto it = urls.cbegin(); it != urls.cend(); ++it) {
            m_addresses.insert(it.key(), KeptAddress{.url = it.value(), .expiresAt = expiresAt});
        }
        for (const auto& path : std::as_const(batch->paths)) {
            // Removed only where the entry still points at this batch; an entry that belongs to
            // another one is left to it.
            if (const auto at = m_signing.constFind(path); at != m_signing.cend() && *at == batch) {
                m_signing.erase(at);
            }
        }
        planIconRenewal();
    }
    // Comes last, because the waiters look into m_addresses as soon as they resume. It is also
    // reached when the AppState is gone, so that they wake up and return empty-handed.
    batch->done.finish();
}

// Keeps one answer for each pair of request and member: the earlier one goes and the new one is
// placed at the end of the list.
void AppState::upsertLocal(const RequestResponse& response)
{
    changeRows([response](AppData& rows) {
        rows.responses.removeIf([&](const RequestResponse& r) {
            return r.requestId == response.requestId && r.memberId == response.memberId;
        });
        rows.responses.append(response);
    });
}

// The one way for this code's own writes into the rows. It drops the index, whose positions may no
// longer fit, but does not emit changed(), so a caller can make several changes and announce them
// once.
void AppState::changeRows(const SnapshotSync::Change& change)
{
    m_sync.change(change);
    m_index.reset();
}

const AppData& AppState::data() const
{
    return m_sync.rows();
}

// Built on the first question after a change. For answers r1, r1, r2 with 3, 2 and 4 files, both
// requests in group g, it holds r1: [0, 1], r2: [2] and g: 9. The reference is good until the rows
// change next.
const AppState::SnapshotIndex& AppState::snapshotIndex() const
{
    if (m_index) {
        return *m_index;
    }
    const AppData& snapshot = data();
    QHash<QString, QString> groupOfRequest;
    groupOfRequest.reserve(snapshot.requests.size());
    for (const auto& request : snapshot.requests) {
        groupOfRequest.insert(request.id, request.groupId);
    }
    SnapshotIndex index;
    index.answersOfRequest.reserve(snapshot.requests.size());
    // Answers of one request usually follow each other: their request is looked up once.
    const QString* lastRequest = nullptr;
    QList<qsizetype>* answers = nullptr;
    qsizetype* items = nullptr;
    for (qsizetype i = 0; i < snapshot.responses.size(); ++i) {
        const RequestResponse& response = snapshot.responses[i];
        if (!lastRequest || response.requestId != *lastRequest) {
            // Inserting into a QHash may move its values, so both pointers are fetched again at
            // each change of request and not carried past it.
            answers = &index.answersOfRequest[response.requestId];
            const auto group = groupOfRequest.constFind(response.requestId);
            // An answer whose request is not in the snapshot has no group to count for; it is
            // still listed under its request.
            items = group == groupOfRequest.cend() ? nullptr : &index.itemsOfGroup[*group];
            lastRequest = &response.requestId;
        }
        answers->append(i);
        if (items) {
            *items += response.storagePaths.size();
        }
    }
    // Moved into the member before it is returned, so that repeated questions about an unchanged
    // snapshot cost no new pass over the answers.
    return m_index.emplace(std::move(index));
}

// Returns a copy, which stays valid across an await, and throws NotFoundError for an unknown id.
// findGroup() is the variant without copy or exception.
Group AppState::groupById(const QString& groupId) const
{
    const auto& groups = data().groups;
    const auto it = std::ranges::find(groups, groupId, &Group::id);
    if (it == groups.end()) {
        throw NotFoundError(QStringLiteral("no group ") + groupId);
    }
    return *it;
}

PhotoRequest AppState::requestById(const QString& requestId) const
{
    const auto& requests = data().requests;
    const auto it = std::ranges::find(requests, requestId, &PhotoRequest::id);
    if (it == requests.end()) {
        throw NotFoundError(QStringLiteral("no request ") + requestId);
    }
    return *it;
}

std::optional<RequestResponse> AppState::responseFor(const QString& requestId, const QString& memberId) const
{
    for (const auto& response : data().responses) {
        if (response.requestId == requestId && response.memberId == memberId) {
            return response;
        }
    }
    return std::nullopt;
}

// A slot without any answer row counts as pending, the same as one whose row says so.
ResponseType AppState::statusFor(const QString& requestId, const QString& memberId) const
{
    const auto response = responseFor(requestId, memberId);
    return response ? response->type : ResponseType::pending;
}

// Nothing when the user has no slot in the group, but an unknown group throws, through
// groupById().
std::optional<QString> AppState::myMemberIdIn(const QString& groupId) const
{
    const auto member = groupById(groupId).memberForUser(m_userId);
    return member ? std::optional(member->id) : std::nullopt;
}

std::optional<QString> AppState::myClaimedName() const
{
    for (const auto& group : data().groups) {
        const auto member = group.memberForUser(m_userId);
        if (member && !member->name.isEmpty()) {
            return member->name;
        }
    }
    return std::nullopt;
}

std::optional<QString> AppState::displayName() const
{
    return m_repository.displayName();
}

std::optional<QString> AppState::currentEmail() const
{
    return m_repository.currentEmail();
}

// Newest first; requests of the same moment keep the order of the snapshot. photosForGroup() takes
// its order from here.
QList<PhotoRequest> AppState::requestsForGroup(const QString& groupId) const
{
    QList<PhotoRequest> requests;
    for (const auto& request : data().requests) {
        if (request.groupId == groupId) {
            requests.append(request);
        }
    }
    std::ranges::stable_sort(requests, std::ranges::greater(), &PhotoRequest::createdAt);
    return requests;
}

QList<PhotoRequest> AppState::openRequestsFor(const QString& groupId) const
{
    auto requests = requestsForGroup(groupId);
    requests.removeIf([](const PhotoRequest& r) { return r.isShare || r.closed; });
    return requests;
}

QList<Group> AppState::ownedGroups() const
{
    QList<Group> groups;
    std::ranges::copy_if(data().groups, std::back_inserter(groups),
                         [&](const Group& g) { return g.ownedBy(m_userId); });
    return groups;
}

// Groups the user owns are left out even though the owner may hold a slot in them, so no group
// appears both here and in ownedGroups().
QList<Group> AppState::memberGroups() const
{
    QList<Group> groups;
    std::ranges::copy_if(data().groups, std::back_inserter(groups),
                         [&](const Group& g) { return !g.ownedBy(m_userId) && g.memberForUser(m_userId); });
    return groups;
}

QList<Group> AppState::pendingInvites() const
{
    QList<Group> groups;
    std::ranges::copy_if(data().groups, std::back_inserter(groups),
                         [&](const Group& g) { return g.invitePendingFor(m_userId); });
    return groups;
}

ResponseCounts AppState::responseCounts(const PhotoRequest& request) const
{
    return responseCounts(QList<PhotoRequest>{request}).constFirst();
}

// Gives one entry for each request, in the same order, which the overload for a single request
// relies on. A request whose group is not in the snapshot makes it throw.
QList<ResponseCounts> AppState::responseCounts(const QList<PhotoRequest>& requests) const
{
    const SnapshotIndex& index = snapshotIndex();
    const auto& responses = data().responses;
    QList<ResponseCounts> counts;
    counts.reserve(requests.size());
    // The group is copied only when it differs from that of the request before, so a list sorted
    // by group costs one lookup for each group.
    std::optional<Group> group;
    for (const auto& request : requests) {
        if (!group || group->id != request.groupId) {
            group = groupById(request.groupId);
        }
        const QList<qsizetype> answers = index.answersOfRequest.value(request.id);
        ResponseCounts requestCounts;
        for (const auto& member : group->members) {
            if (!request.targets(member.id)) {
                continue;
            }
            ++requestCounts.asked;
            // The slot's first answer decides, as statusFor would.
            const auto first =
                std::ranges::find_if(answers, [&](qsizetype i) { return responses[i].memberId == member.id; });
            // A row that is still pending counts as asked but not answered: with two members
            // asked, one pending row and one photo answer, the result is 2 asked and 1 answered.
            if (first != answers.end() && responses[*first].type != ResponseType::pending) {
                ++requestCounts.answered;
            }
        }
        counts.append(requestCounts);
    }
    return counts;
}

void AppState::appendPhotosOf(const RequestResponse& response, QList<GroupPhoto>& photos) const
{
    for (qsizetype i = 0; i < response.storagePaths.size(); ++i) {
        const QString& path = response.storagePaths[i];
        const QString url = knownUrl(path);
        // The thumbnail list runs parallel to the photos but may be shorter or hold gaps; value()
        // gives an empty path for both. The photo's own address then stands in, which may itself
        // be empty if it is not signed yet.
        const QString thumbPath = response.thumbPaths.value(i);
        const QString thumbUrl = thumbPath.isEmpty() ? QString() : knownUrl(thumbPath);
        const auto meta = m_sync.meta().constFind(path);
        photos.append(GroupPhoto{
            .storagePath = path,
            .url = url,
            .thumbUrl = thumbUrl.isEmpty() ? url : thumbUrl,
            .requestId = response.requestId,
            .memberId = response.memberId,
            .meta = meta == m_sync.meta().cend() ? std::nullopt : std::optional(*meta),
            .thumbPath = thumbPath,
        });
    }
}

QList<GroupPhoto> AppState::photosForRequest(const QString& requestId) const
{
    const auto& responses = data().responses;
    QList<GroupPhoto> photos;
    for (const qsizetype i : snapshotIndex().answersOfRequest.value(requestId)) {
        appendPhotosOf(responses[i], photos);
    }
    return photos;
}

QList<GroupPhoto> AppState::photosForGroup(const QString& groupId) const
{
    const auto requests = requestsForGroup(groupId);
    const SnapshotIndex& index = snapshotIndex();
    const auto& responses = data().responses;
    QList<GroupPhoto> photos;
    for (const auto& request : requests) {
        for (const qsizetype i : index.answersOfRequest.value(request.id)) {
            appendPhotosOf(responses[i], photos);
        }
    }
    return photos;
}

qsizetype AppState::photoCountForGroup(const QString& groupId) const
{
    return snapshotIndex().itemsOfGroup.value(groupId);
}

// Nothing both for a group without an icon and for one whose address is not known at the moment;
// this does not start any signing.
std::optional<QString> AppState::groupIconUrl(const QString& groupId) const
{
    const Group group = groupById(groupId);
    if (!group.iconPath) {
        return std::nullopt;
    }
    const QString url = knownUrl(*group.iconPath);
    return url.isEmpty() ? std::nullopt : std::optional(url);
}

// The profile is percent-encoded because it may hold characters with a meaning of their own in a
// URL: "a b" gives "?profile=a%20b". An empty profile leaves the query out.
QString AppState::authCallbackUrlFor(const QString& profile)
{
    const QString url = QString::fromLatin1(config::appUriScheme) + u"://auth-callback"_qs;
    return profile.isEmpty() ? url : url + u"?profile="_qs + QString::fromLatin1(QUrl::toPercentEncoding(profile));
}

namespace {

// For use inside a changeRows() callback, on the rows handed to it. Null has to be handled, as the
// group may have left the snapshot while the backend was asked.
Group* groupIn(AppData& rows, const QString& groupId)
{
    const auto it = std::ranges::find(rows.groups, groupId, &Group::id);
    return it == rows.groups.end() ? nullptr : &*it;
}

} // namespace

// Points into the current rows, so it must not be used after a change to them or across an await,
// during which they may change.
const Group* AppState::findGroup(const QString& groupId) const
{
    const auto& groups = data().groups;
    const auto it = std::ranges::find(groups, groupId, &Group::id);
    return it == groups.end() ? nullptr : &*it;
}

void AppState::removeResponses(const QString& requestId, const QString& memberId)
{
    changeRows([requestId, memberId](AppData& rows) {
        rows.responses.removeIf(
            [&](const RequestResponse& r) { return r.requestId == requestId && r.memberId == memberId; });
    });
}

std::optional<Member> AppState::mySlotFor(const PhotoRequest& request) const
{
    return groupById(request.groupId).memberForUser(m_userId);
}

// --- Groups and membership ---

QCoro::Task<Group> AppState::createGroup(QString name, QString myName, QList<Participant> others)
{
    const Group group = co_await m_repository.createGroup(name, m_userId, myName, others);
    changeRows([group](AppData& rows) {
        // A refresh while the slots were written may have brought the group in already.
        if (!groupIn(rows, group.id)) {
            rows.groups.append(group);
        }
    });
    Q_EMIT changed();
    co_return Group(group);
}

QCoro::Task<> AppState::addMember(QString groupId, QString name, std::optional<QString> email)
{
    const Member member = co_await m_repository.addMember(groupId, name, email);
    // Looked up after the call, since the snapshot may have been replaced meanwhile. The member
    // exists on the backend by then, even when this throws.
    if (!findGroup(groupId)) {
        throw NotFoundError(u"no group "_qs + groupId);
    }
    changeRows([groupId, member](AppData& rows) {
        Group* group = groupIn(rows, groupId);
        if (group && !group->memberById(member.id)) {
            group->members.append(member);
        }
    });
    Q_EMIT changed();
}

QCoro::Task<QString> AppState::inviteCodeFor(QString groupId)
{
    co_return co_await m_repository.inviteCodeFor(groupId);
}

QCoro::Task<std::optional<Group>> AppState::previewForInviteCode(QString code)
{
    co_return co_await m_repository.previewForInviteCode(code);
}

QCoro::Task<std::optional<InvitePreview>> AppState::previewForInviteToken(QString token)
{
    co_return co_await m_repository.previewForInviteToken(token);
}

QCoro::Task<bool> AppState::claimInvite(QString code, QString memberId)
{
    const bool claimed = co_await m_repository.claimMemberWithCode(code, memberId);
    if (claimed) {
        // The group becomes the user's own through the claim and has to be read from the backend.
        // As refresh() keeps its failures to itself, the answer tells only whether the claim went
        // through.
        co_await refresh();
    }
    co_return claimed;
}

QCoro::Task<ClaimResult> AppState::claimInviteToken(QString token)
{
    const ClaimResult result = co_await m_repository.claimMemberWithToken(token);
    if (result.outcome == ClaimTokenOutcome::claimed) {
        co_await refresh();
    }
    co_return ClaimResult(result);
}

QCoro::Task<bool> AppState::claimMember(QString groupId, QString memberId)
{
    const auto slot = groupById(groupId).memberById(memberId);
    // A slot that is known to be taken is refused without a request. The snapshot may be behind,
    // so the backend's answer still decides for the others.
    if (!slot || slot->claimedByUserId) {
        co_return false;
    }
    const bool claimed = co_await m_repository.claimMember(groupId, memberId);
    if (claimed) {
        // The claim sheet opens the group next, so it must be in the snapshot as joined.
        co_await refresh();
    }
    co_return claimed;
}

QCoro::Task<InviteSendResult> AppState::sendInvite(QString memberId, std::optional<QString> email)
{
    const InviteSendResult result = co_await m_repository.sendInvite(memberId, email);
    if (result == InviteSendResult::sent) {
        // The slot's invitation status is the backend's; it arrives with the snapshot.
        co_await refresh();
    }
    co_return result;
}

QCoro::Task<bool> AppState::applyInviteMagicLink(QString tokenHash)
{
    const auto userId = co_await m_repository.verifyMagicLink(tokenHash);
    if (!userId) {
        co_return false;
    }
    // A link for the user who is already signed in leaves rows and addresses in place; only a
    // different user brings the switch and a new read.
    if (*userId != m_userId) {
        // Nothing of the previous identity's rows is shown for this one, also when the
        // read fails.
        switchTo(*userId);
        co_await refresh();
        co_await refreshPushRegistration();
    }
    Q_EMIT changed();
    co_return true;
}

// --- Requests and answers ---

QCoro::Task<PhotoRequest> AppState::createRequest(QString groupId, std::optional<QStringList> targetMemberIds,
                                                  QString title, RequestCriteria criteria)
{
    // The request is made in the name of the user's slot and not of the user id, so someone
    // without a slot in the group cannot create one.
    const auto slot = groupById(groupId).memberForUser(m_userId);
    if (!slot) {
        throw InvalidStateError(u"Kan ikke lage request uten claimet plass i gruppen"_qs);
    }
    const PhotoRequest request =
        co_await m_repository.createRequest(slot->id, groupId, criteria.isShare, criteria.location, targetMemberIds,
                                            criteria.timeEnd, criteria.timeStart, title);
    changeRows([request](AppData& rows) {
        if (!std::ranges::any_of(rows.requests, [&](const PhotoRequest& r) { return r.id == request.id; })) {
            rows.requests.append(request);
        }
    });
    Q_EMIT changed();
    // Started after the request is stored and shown. A notification that fails is logged and does
    // not make the creation look failed.
    startWithoutWaiting(m_repository.notifyNewRequest(request.id), "new request notification");
    co_return PhotoRequest(request);
}

QCoro::Task<> AppState::setRequestClosed(PhotoRequest request, bool closed)
{
    co_await m_repository.setRequestClosed(request.id, closed);
    changeRows([id = request.id, closed](AppData& rows) {
        for (auto& stored : rows.requests) {
            if (stored.id == id) {
                stored.closed = closed;
            }
        }
    });
    Q_EMIT changed();
}

QCoro::Task<> AppState::deleteRequest(PhotoRequest request)
{
    // The backend deletes the answers with the request; their files stay in storage unless
    // they are removed here, like the files of a withdrawn answer.
    QStringList files;
    for (const auto& response : data().responses) {
        if (response.requestId == request.id) {
            files += allPathsOf(response);
        }
    }
    co_await m_repository.deleteRequest(request.id);
    changeRows([id = request.id](AppData& rows) {
        rows.requests.removeIf([&](const PhotoRequest& r) { return r.id == id; });
        rows.responses.removeIf([&](const RequestResponse& r) { return r.requestId == id; });
    });
    Q_EMIT changed();
    // Files go after the rows: a failure in between leaves files nobody points at, rather than
    // answers that point at missing files.
    co_await deleteQuietly(files);
    co_await clearIconIfDangling(request.groupId, files);
}

QCoro::Task<> AppState::withdrawResponse(PhotoRequest request)
{
    const auto slot = mySlotFor(request);
    if (!slot) {
        co_return;
    }
    // Read before removeResponses() takes the row away, because its paths are needed for the
    // clean-up at the end.
    const auto previous = responseFor(request.id, slot->id);
    co_await withdrawAnswer(request.id, slot->id);
    m_answeredHere.remove(request.id);
    removeResponses(request.id, slot->id);
    Q_EMIT changed();
    co_await cleanUpReplaced(request.groupId, previous);
}

QCoro::Task<ReminderResult> AppState::remindMissing(PhotoRequest request)
{
    co_return co_await m_repository.remindMissing(request.id);
}

// Uploads the files, stores the answer that points at them and only then deletes the files of the
// answer it replaces, so the stored answer refers to existing files at each step. Without a slot,
// or when the request is closed, it returns without an error.
QCoro::Task<> AppState::submitPhotos(PhotoRequest request, QList<SelectedPhoto> photos, UploadProgress onProgress)
{
    const auto slot = mySlotFor(request);
    if (!slot || request.closed) {
        co_return;
    }
    // One entry for each submission, so two under way for the same request each take away their
    // own.
    m_submitting.append(request.id);
    // Runs however the coroutine ends, also when the upload throws, and leaves a destroyed
    // AppState alone.
    const auto submitted = qScopeGuard([self = QPointer(this), id = request.id] {
        if (self) {
            self->m_submitting.removeOne(id);
        }
    });
    const auto previous = responseFor(request.id, slot->id);
    const UploadResult uploaded =
        co_await m_repository.uploadPhotos(request.groupId, request.id, slot->id, photos, std::move(onProgress));

    QStringList assetIds;
    for (const auto& photo : photos) {
        assetIds.append(photo.id);
    }
    const RequestResponse answer(request.id, slot->id, ResponseType::photos, assetIds, uploaded.storagePaths,
                                 uploaded.thumbPaths, std::nullopt, QDateTime::currentDateTime());
    const QStringList newObjects = allPathsOf(answer);

    // The exception is carried out of the handler because the deletion below has to be awaited,
    // which a catch block does not allow.
    std::exception_ptr rowFailure;
    try {
        co_await storeAnswer(answer);
    } catch (...) {
        rowFailure = std::current_exception();
    }
    if (rowFailure) {
        // Nothing points at this batch's files: remove them, keep the earlier answer.
        co_await deleteQuietly(newObjects);
        std::rethrow_exception(rowFailure);
    }
    m_answeredHere.insert(request.id);
    upsertLocal(answer);

    // Fetched only after the uploads, and used up before the next await, as the rows may be
    // replaced during it.
    const Group* group = findGroup(request.groupId);
    if (group && !group->iconPath && !uploaded.storagePaths.isEmpty()) {
        const QString firstThumb = uploaded.thumbPaths.value(0);
        const QString iconPath = firstThumb.isEmpty() ? uploaded.storagePaths.first() : firstThumb;
        // The answer is stored by now, so a failure with the icon is only logged and the
        // submission goes on.
        try {
            co_await m_repository.setGroupIcon(request.groupId, iconPath);
            // Only where the group still has no icon: one set meanwhile is newer.
            changeRows([groupId = request.groupId, iconPath](AppData& rows) {
                if (Group* current = groupIn(rows, groupId); current && !current->iconPath) {
                    current->iconPath = iconPath;
                }
            });
            // Signed before changed() is emitted, so that views asking groupIconUrl() on that
            // signal can already get an address.
            co_await signedUrl(iconPath);
        } catch (const std::exception& error) {
            qCInfo(lcState) << "group icon not set:" << error.what();
        }
    }
    Q_EMIT changed();

    startWithoutWaiting(m_repository.notifyResponse(request.id), "answer notification");
    if (!uploaded.storagePaths.isEmpty()) {
        startWithoutWaiting(m_repository.extractPhotoMeta(request.groupId, uploaded.storagePaths),
                            "metadata extraction");
    }
    co_await cleanUpReplaced(request.groupId, previous);
}

// Replaces an earlier answer of any kind. If that one had photos, their files are deleted at the
// end, and the group's icon is cleared if it was one of them.
QCoro::Task<> AppState::submitNoPhotos(PhotoRequest request)
{
    const auto slot = mySlotFor(request);
    if (!slot || request.closed) {
        co_return;
    }
    const auto previous = responseFor(request.id, slot->id);
    const RequestResponse answer(request.id, slot->id, ResponseType::noPhotos, {}, {}, {}, std::nullopt,
                                 QDateTime::currentDateTime());
    co_await storeAnswer(answer);
    m_answeredHere.insert(request.id);
    upsertLocal(answer);
    Q_EMIT changed();
    startWithoutWaiting(m_repository.notifyResponse(request.id), "answer notification");
    co_await cleanUpReplaced(request.groupId, previous);
}

QCoro::Task<> AppState::storeAnswer(RequestResponse answer)
{
    // Expected before it is sent: the feed may announce it before the backend answers.
    const quint64 echo = expectEcho(answer);
    try {
        co_await m_repository.submitResponse(answer);
    } catch (...) {
        // The failure goes on to the caller, but the expectation is not left standing for a write
        // that was reported as failed.
        forgetEcho(echo);
        throw;
    }
}

QCoro::Task<> AppState::withdrawAnswer(QString requestId, QString memberId)
{
    const quint64 echo = expectRemovalEcho(requestId, memberId);
    try {
        co_await m_repository.withdrawResponse(requestId, memberId);
    } catch (...) {
        forgetEcho(echo);
        throw;
    }
}

// --- Photos ---

QCoro::Task<> AppState::deletePhoto(GroupPhoto photo)
{
    const PhotoRequest request = requestById(photo.requestId);
    const auto slot = mySlotFor(request);
    // Only the uploader deletes; the group's owner cannot remove other members' items.
    if (!slot || slot->id != photo.memberId) {
        co_return;
    }
    const auto answer = responseFor(photo.requestId, photo.memberId);
    if (!answer) {
        co_return;
    }
    // Searched by path in the answer as it is now, since photos may have been added or removed
    // after the view built its GroupPhoto. A photo no longer in the answer ends the call.
    const qsizetype i = answer->storagePaths.indexOf(photo.storagePath);
    if (i < 0) {
        co_return;
    }
    QStringList filesToRemove{answer->storagePaths[i]};
    if (i < answer->thumbPaths.size() && !answer->thumbPaths[i].isEmpty()) {
        filesToRemove.append(answer->thumbPaths[i]);
    }
    QStringList storagePaths = answer->storagePaths;
    // The same position goes from all three parallel lists, or later photos would be paired with
    // the wrong thumbnail. The other two may be shorter: with three photos, two thumbnails and i =
    // 2, the thumbnails stay as they are.
    storagePaths.removeAt(i);
    QStringList thumbPaths = answer->thumbPaths;
    if (i < thumbPaths.size()) {
        thumbPaths.removeAt(i);
    }
    QStringList assetIds = answer->assetIds;
    if (i < assetIds.size()) {
        assetIds.removeAt(i);
    }

    if (!storagePaths.isEmpty()) {
        // Keeps the original respondedAt, so removing a photo does not make the answer look newly
        // given.
        const RequestResponse remaining(photo.requestId, photo.memberId, ResponseType::photos, assetIds, storagePaths,
                                        thumbPaths, std::nullopt, answer->respondedAt);
        co_await storeAnswer(remaining);
        upsertLocal(remaining);
    } else {
        // With the last photo gone the whole answer is withdrawn, and the member counts as pending
        // again.
        co_await withdrawAnswer(photo.requestId, photo.memberId);
        removeResponses(photo.requestId, photo.memberId);
    }
    Q_EMIT changed();
    co_await deleteQuietly(filesToRemove);
    co_await clearIconIfDangling(request.groupId, filesToRemove);
}

QCoro::Task<> AppState::setGroupIcon(QString groupId, GroupPhoto photo)
{
    // The thumbnail is preferred when the answer still holds one for this photo; otherwise the
    // photo itself becomes the icon.
    QString path = photo.storagePath;
    if (const auto answer = responseFor(photo.requestId, photo.memberId)) {
        const qsizetype i = answer->storagePaths.indexOf(photo.storagePath);
        if (i >= 0 && !answer->thumbPaths.value(i).isEmpty()) {
            path = answer->thumbPaths[i];
        }
    }
    co_await m_repository.setGroupIcon(groupId, path);
    changeRows([groupId, path](AppData& rows) {
        if (Group* group = groupIn(rows, groupId)) {
            group->iconPath = path;
        }
    });
    co_await signedUrl(path);
    Q_EMIT changed();
}

// --- Stored file clean-up ---

QStringList AppState::allPathsOf(const RequestResponse& response)
{
    // Thumbnail gaps are dropped, so positions in this list do not match those of the photos. It
    // serves to delete files and to compare paths.
    QStringList paths = response.storagePaths;
    for (const auto& thumb : response.thumbPaths) {
        if (!thumb.isEmpty()) {
            paths.append(thumb);
        }
    }
    return paths;
}

QCoro::Task<> AppState::deleteQuietly(QStringList paths)
{
    if (paths.isEmpty()) {
        co_return;
    }
    try {
        co_await m_repository.deletePhotos(paths);
    } catch (const std::exception& error) {
        // Nothing retries: the files stay in storage without an answer pointing at them.
        qCInfo(lcState) << "stored files not removed:" << error.what();
    }
}

QCoro::Task<> AppState::clearIconIfDangling(QString groupId, QStringList paths)
{
    try {
        const Group* group = findGroup(groupId);
        if (!group || !group->iconPath || !paths.contains(*group->iconPath)) {
            co_return;
        }
        // Copied, because `group` points into rows that may change during the await, and the
        // callback needs the value that was found dangling.
        const QString dangling = *group->iconPath;
        co_await m_repository.setGroupIcon(groupId, std::nullopt);
        // Only while the icon is still the removed file: one set meanwhile is newer.
        changeRows([groupId, dangling](AppData& rows) {
            if (Group* current = groupIn(rows, groupId); current && current->iconPath == dangling) {
                current->iconPath.reset();
            }
        });
    } catch (const std::exception& error) {
        qCInfo(lcState) << "group icon not cleared:" << error.what();
    }
}

// For answers that were replaced or withdrawn as a whole, and to be called after that is stored.
// deletePhoto() passes its own short list instead, since the answer's remaining files are still in
// use.
QCoro::Task<> AppState::cleanUpReplaced(QString groupId, std::optional<RequestResponse> previous)
{
    if (!previous) {
        co_return;
    }
    const QStringList paths = allPathsOf(*previous);
    co_await deleteQuietly(paths);
    co_await clearIconIfDangling(groupId, paths);
}

// --- Account ---

QCoro::Task<> AppState::requestEmailOtp(QString email)
{
    const QString redirectTo = authCallbackUrl();
    co_await m_repository.requestEmailOtp(email, redirectTo);
}

QCoro::Task<bool> AppState::verifyEmailOtp(QString email, QString code)
{
    const auto userId = co_await m_repository.verifyEmailOtp(email, code);
    if (!userId) {
        co_return false;
    }
    // Confirming an address for the user who is already signed in keeps the rows; only a different
    // user brings the switch and a new read.
    if (*userId != m_userId) {
        // Nothing of the previous identity's rows is shown for this one, also when the
        // read fails.
        switchTo(*userId);
        co_await refresh();
        co_await refreshPushRegistration();
    }
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<EmailAuthResult> AppState::linkEmail(QString email)
{
    const QString redirectTo = authCallbackUrl();
    co_return co_await m_repository.linkEmail(email, redirectTo);
}

QCoro::Task<> AppState::setDisplayName(QString name)
{
    // The name is read back through the repository by displayName() and is not part of the rows,
    // so the signal alone is enough.
    co_await m_repository.setDisplayName(name);
    Q_EMIT changed();
}

QCoro::Task<> AppState::signOut()
{
    // Comes first: if it throws, the local rows, the kept file and the user id are all still in
    // place. After it, load() signs in again and reads for whichever identity that gives.
    co_await m_repository.signOut();
    endIdentity();
    co_await load();
    co_await refreshPushRegistration();
}

QCoro::Task<bool> AppState::deleteAccount()
{
    const bool deleted = co_await m_repository.deleteAccount();
    // A refused deletion changes nothing here, and the user goes on with session and rows as
    // before.
    if (!deleted) {
        co_return false;
    }
    // The server has ended the user and its sessions with it: asking it to sign out could
    // only fail, and the deletion stands either way.
    co_await m_repository.forgetSession();
    endIdentity();
    co_await load();
    co_await refreshPushRegistration();
    co_return true;
}
