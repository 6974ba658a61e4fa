// Times what one store change costs the screens of a busy account: the home list and an
// open group screen (its controller, photos tab and requests tab, built as the views build
// them) over 100 groups, 2,000 requests and 20,000 photos, from AppState::changed() until
// every model has settled and the properties the views bind have been read again. Prints
// the median, 99th percentile and worst of each kind of change.
//
//   store_update_bench            (PICTALLY_BENCH_ROUNDS changes of each kind, default 200)

#include "../tests/support/fake_repository.h"
#include "main/providers.h"
#include "ui/group/group_controller.h"
#include "ui/group/photos_tab_controller.h"
#include "ui/home/home_controller.h"
#include "ui/request/requests_tab_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int groupCount = 100;
constexpr int requestCount = 2000;
constexpr int photoCount = 20000;
constexpr int slotsPerGroup = 5;

// The shape of bench/generate_account.sql: every other group is the user's own, in the
// rest the user holds the second slot; requests go round robin over the groups; the photos
// of a request are answered by slots 1 and 2 in turn, each with a thumbnail.
void fill(FakeRepository& repository)
{
    AppData& data = repository.snapshot;
    const QString me = repository.userId;
    const QStringList names = {"Ann", "Bo", "Cecilie", "Dag", "Eva"};
    for (int g = 0; g < groupCount; ++g) {
        const QString groupId = QStringLiteral("g%1").arg(g);
        const QString owner = g % 2 == 0 ? me : QStringLiteral("companion-1");
        Group group{.id = groupId, .name = QStringLiteral("Gruppe %1").arg(g + 1), .ownerId = owner};
        for (int s = 0; s < slotsPerGroup; ++s) {
            std::optional<QString> user;
            if (s == 0) {
                user = owner;
            } else if (s == 1) {
                user = g % 2 == 0 ? QStringLiteral("companion-1") : me;
            } else if (s < 4) {
                user = QStringLiteral("companion-%1").arg(s);
            }
            group.members.append(Member{.id = QStringLiteral("%1-m%2").arg(groupId).arg(s),
                                        .name = names[s],
                                        .claimedByUserId = user,
                                        .inviteEmail = s == 4 ? std::optional(QStringLiteral("gjest%1@example.com").arg(g))
                                                              : std::nullopt});
        }
        data.groups.append(group);
    }
    const int perRequest = photoCount / requestCount;
    const QDateTime start(QDate(2026, 6, 1), QTime(12, 0));
    for (int r = 0; r < requestCount; ++r) {
        const QString groupId = QStringLiteral("g%1").arg(r % groupCount);
        const QString requestId = QStringLiteral("r%1").arg(r);
        data.requests.append(PhotoRequest{.id = requestId,
                                          .groupId = groupId,
                                          .title = QStringLiteral("Forespørsel %1").arg(r + 1),
                                          .createdByMemberId = groupId + QStringLiteral("-m0"),
                                          .createdAt = start.addSecs(r)});
        for (int slot = 1; slot <= 2; ++slot) {
            const QString memberId = QStringLiteral("%1-m%2").arg(groupId).arg(slot);
            QStringList assets;
            QStringList paths;
            QStringList thumbs;
            for (int i = slot - 1; i < perRequest; i += 2) {
                const QString stem = QStringLiteral("%1/%2/%3/%4-%5").arg(groupId, requestId, memberId).arg(1765000000000LL + i).arg(i / 2);
                assets.append(QStringLiteral("asset-%1").arg(i));
                paths.append(stem + QStringLiteral(".jpg"));
                thumbs.append(stem + QStringLiteral("-thumb.jpg"));
                repository.urls.insert(paths.last(), QStringLiteral("http://127.0.0.1/signed/") + paths.last());
                repository.urls.insert(thumbs.last(), QStringLiteral("http://127.0.0.1/signed/") + thumbs.last());
                repository.meta.insert(paths.last(), PhotoMeta{});
            }
            data.responses.append(RequestResponse(requestId, memberId, ResponseType::photos, assets, paths, thumbs));
        }
    }
}

// CPU time of the calling thread in milliseconds: on a shared machine the wall clock also
// counts the time the thread waited for a core.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int rounds = qEnvironmentVariableIntValue("PICTALLY_BENCH_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("PICTALLY_BENCH_ROUNDS")
                           : 200;

    FakeRepository repository;
    repository.userId = QStringLiteral("me");
    fill(repository);
    AppState state(repository);
    Router router;
    Messenger messenger;
    QTemporaryDir dir;
    QSettings preferences(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    ProfileController profile(&preferences);
    provide(&state);
    provide(&router);
    provide(&messenger);
    provide(&profile);

    // Connected before the screens, so it runs first when the store notifies.
    QElapsedTimer sinceChange;
    double cpuAtChange = 0;
    QObject::connect(&state, &AppState::changed, [&] {
        sinceChange.start();
        cpuAtChange = threadCpuMs();
    });

    QCoro::waitFor(state.load());
    if (!state.loaded()) {
        std::fprintf(stderr, "the snapshot did not load\n");
        return 1;
    }

    // The user's own group g0 is open beside the list (the wide layout), on its photos tab;
    // its requests tab is built as well, as the group screen keeps its tabs loaded.
    // Between the screens, a lap of the clock tells what each of them took.
    enum Screen { homeList, groupScreen, photosTab, requestsTab, viewReads, screenCount };
    const char* const screenNames[] = {"home list", "group screen", "photos tab", "requests tab", "the views' reads"};
    std::vector<double> laps[screenCount];
    double lastLap = 0;
    const auto lap = [&](Screen screen) {
        QObject::connect(&state, &AppState::changed, [&, screen] {
            const double now = double(sinceChange.nsecsElapsed()) / 1e6;
            laps[screen].push_back(now - lastLap);
            lastLap = now;
        });
    };
    QObject::connect(&state, &AppState::changed, [&lastLap] { lastLap = 0; });
    const QString shown = QStringLiteral("g0");
    HomeController home;
    home.setWindowWidth(1400);
    home.openGroup(shown);
    lap(homeList);
    GroupController group;
    group.classBegin();
    group.setGroupId(shown);
    group.componentComplete();
    lap(groupScreen);
    PhotosTabController photos;
    photos.setGroupId(shown);
    lap(photosTab);
    RequestsTabController requests;
    requests.setGroupId(shown);
    lap(requestsTab);

    // What the views read again after the notification.
    std::vector<double> samples;
    std::vector<double> cpuSamples;
    qsizetype seen = 0;
    QObject::connect(&state, &AppState::changed, [&] {
        seen += home.rowModel()->rowCount() + group.members().size() + group.name().size() + photos.count()
                + photos.downloadAllLabel().size() + requests.cards().size() + requests.highlightTitle().size()
                + (requests.canShare() ? 1 : 0);
    });
    lap(viewReads);
    QObject::connect(&state, &AppState::changed,
                     [&] {
                         samples.push_back(double(sinceChange.nsecsElapsed()) / 1e6);
                         cpuSamples.push_back(threadCpuMs() - cpuAtChange);
                     });

    std::printf("account: %d groups, %d requests, %d photos (%lld rows in the home list, %d tiles and %lld request "
                "cards in the open group); %d changes of each kind\n",
                groupCount, requestCount, photoCount, static_cast<long long>(home.rowModel()->rowCount()),
                photos.count(), static_cast<long long>(requests.cards().size()), rounds);

    const auto measure = [&](const char* what, const std::function<void(int)>& change) {
        samples.clear();
        cpuSamples.clear();
        for (auto& screen : laps) {
            screen.clear();
        }
        for (int i = 0; i < rounds; ++i) {
            change(i);
        }
        if (samples.empty()) {
            std::printf("%-44s no notification\n", what);
            return;
        }
        std::printf("%-44s median %6.2f ms, 99th percentile %6.2f ms, worst %6.2f ms\n", what,
                    percentile(samples, 0.5), percentile(samples, 0.99), percentile(samples, 1.0));
        std::printf("    its CPU time: median %.2f ms, 99th percentile %.2f ms\n", percentile(cpuSamples, 0.5),
                    percentile(cpuSamples, 0.99));
        std::printf("    medians:");
        for (int screen = 0; screen < screenCount; ++screen) {
            std::printf(" %s %.2f ms%s", screenNames[screen], percentile(laps[screen], 0.5),
                        screen + 1 < screenCount ? "," : "\n");
        }
    };

    // A request of the open group closed and opened again (its card changes).
    const PhotoRequest request = state.requestById(QStringLiteral("r0"));
    measure("close / reopen a request of the open group:", [&](int i) {
        QCoro::waitFor(state.setRequestClosed(request, i % 2 == 0));
    });
    // A request of another group (nothing on the group screen changes).
    const PhotoRequest other = state.requestById(QStringLiteral("r1"));
    measure("close / reopen a request of another group:", [&](int i) {
        QCoro::waitFor(state.setRequestClosed(other, i % 2 == 0));
    });
    // The display name (nothing visible changes, every screen re-derives).
    measure("change the display name:", [&](int i) {
        QCoro::waitFor(state.setDisplayName(QStringLiteral("Navn %1").arg(i)));
    });
    // A refresh that brings the same snapshot again (pull-to-refresh, F5).
    measure("refresh with an unchanged snapshot:", [&](int) { QCoro::waitFor(state.refresh()); });

    std::printf("goal: at most 5 ms from changed() until the models have settled (%lld reads)\n",
                static_cast<long long>(seen));
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
    provide<ProfileController>(nullptr);
    return 0;
}
