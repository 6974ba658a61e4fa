#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "main/providers.h"
#include "ui/home/home_controller.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using apptest::Device;
using testsupport::wait;

// The home screen over the real store and a local backend: a new user creates a group with
// two other participants and finds it under "Mine grupper".
class HomeBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createdGroupAppearsUnderMyGroups();
};

void HomeBackendTest::createdGroupAppearsUnderMyGroups()
{
    Device device;
    wait(device.client->start());
    SupabaseRepository repository(*device.client);
    AppState state(repository);
    wait(state.load());
    QVERIFY(state.loaded());

    QTemporaryDir dir;
    QSettings preferences(dir.filePath("prefs.ini"), QSettings::IniFormat);
    ProfileController profile(&preferences);
    Router router;
    Messenger messenger;
    provide(&state);
    provide(&profile);
    provide(&router);
    provide(&messenger);

    HomeController home;
    home.setWindowWidth(1280);
    QCOMPARE(home.homeRows().size(), 2); // "Mine grupper" and the empty hint

    wait(home.createAndOpenGroup("Hyttetur", "Kari", {"Ola", "Per"}));

    const auto& rows = home.homeRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].title, "Mine grupper");
    QCOMPARE(rows[1].name, "Hyttetur");
    QCOMPARE(rows[1].subtitle, u"3 deltakere · 0 bilder"_qs);
    QVERIFY(rows[1].selected);
    QCOMPARE(home.selectedId(), rows[1].groupId);
    QCOMPARE(repository.displayName(), "Kari");
    QCOMPARE(profile.firstName(), "Kari");

    // What the backend stored is what the next load shows.
    wait(state.refresh());
    const Group group = state.groupById(home.selectedId().value());
    QCOMPARE(group.members.size(), 3);
    QCOMPARE(group.members[0].name, "Kari");
    QCOMPARE(group.members[0].claimedByUserId, state.userId());
    QVERIFY(!group.members[1].claimedByUserId);

    provide<AppState>(nullptr);
    provide<ProfileController>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

QTEST_GUILESS_MAIN(HomeBackendTest)
#include "home_backend_test.moc"
