// The server when what it depends on fails under it (the database restarting), and what it
// cleans up after clients that stopped half-way (objects no answer names). The server runs
// with a 4-second grace period for such objects, swept every second.

#include "backend_client.h"
#include "group_world.h"

#include <QtTest>
#include <cstdlib>
#include <sys/resource.h>

using namespace backendtest;

class BackendFaultTest : public QObject {
    Q_OBJECT

private:
    Client api;

    // The fixture's PostgreSQL lives beside the data folder.
    static int postgres(const char* command) {
        const auto folder = std::filesystem::path(env("PICTALLY_TEST_DATA_DIR")).parent_path() / "postgres";
        const auto line = std::string(PICTALLY_POSTGRES_SCRIPT) + " " + command + " '" + folder.string() + "'";
        return std::system(line.c_str());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(api.configured(), "run through with-backend.sh"); }

    void databaseRestartFailsCleanlyThenRecovers() {
        const auto user = api.signUp();
        const auto as = As::user(user["access_token"]);
        // Every pooled connection has served before the restart.
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(api.call("GET", "/rest/v1/groups?select=id", std::nullopt, as).status, 200);
        }
        // A restart between two requests: the next one must not pay for the broken connection.
        QCOMPARE(postgres("stop"), 0);
        QCOMPARE(postgres("start"), 0);
        for (int i = 0; i < 5; ++i) {
            const auto r = api.call("GET", "/rest/v1/groups?select=id", std::nullopt, as);
            QVERIFY2(r.status == 200, r.raw.c_str());
        }
        // Requests while the database is down fail with an answer; all after it succeed.
        QCOMPARE(postgres("stop"), 0);
        for (const auto* path : {"/rest/v1/groups?select=id", "/auth/v1/user"}) {
            const auto r = api.call("GET", path, std::nullopt, as);
            QVERIFY2(r.status >= 500 && r.status < 600, r.raw.c_str());
            QVERIFY2(r.body.is_object(), r.raw.c_str());
        }
        QCOMPARE(postgres("start"), 0);
        // No request after the restart pays for a connection the restart broke.
        for (int i = 0; i < 20; ++i) {
            const auto r = api.call("GET", "/rest/v1/groups?select=id", std::nullopt, as);
            QVERIFY2(r.status == 200, r.raw.c_str());
        }
        QCOMPARE(api.call("GET", "/auth/v1/user", std::nullopt, as).status, 200);
    }

    void objectsNoAnswerNamesAreSweptAfterTheGracePeriod() {
        GroupWorld world(api);
        world.build();
        const auto folder = world.fill("{G}/{R}/{ANN}/");
        const auto upload = [&](const std::string& name) {
            return api.call("POST", "/storage/v1/object/photos/" + folder + name, std::nullopt, world.who("A"),
                            {{"Content-Type", "image/jpeg"}}, std::string("jpeg bytes of ") + name)
                .status;
        };
        const auto stored = [&](const std::string& name) {
            return api.call("GET", "/storage/v1/object/authenticated/photos/" + folder + name, std::nullopt,
                            world.who("A"))
                       .status == 200;
        };
        const auto files = [&] {
            const auto dir = api.dataDir() / "storage" / "objects";
            return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
        };
        QCOMPARE(upload("answered.jpg"), 200);
        QCOMPARE(upload("answered_thumb.jpg"), 200);
        QCOMPARE(upload("abandoned.jpg"), 200);
        QCOMPARE(upload("icon.jpg"), 200);
        world.insert("A", "responses",
                     {{"request_id", world.ids["R"]},
                      {"member_id", world.ids["ANN"]},
                      {"type", "photos"},
                      {"storage_paths", {folder + "answered.jpg"}},
                      {"thumb_paths", {folder + "answered_thumb.jpg"}},
                      {"photo_count", 1}});
        QCOMPARE(api.call("POST", "/rest/v1/rpc/set_group_icon",
                          json{{"gid", world.ids["G"]}, {"path", folder + "icon.jpg"}}, world.who("A"))
                     .status,
                 204);
        QCOMPARE(files(), 4);
        // Past the grace period of the first four, a fifth comes; then at most 2.5 s (the
        // fifth still within its own grace period) for a sweep to take the abandoned one,
        // its row first and then its file.
        std::this_thread::sleep_for(std::chrono::milliseconds(5500));
        QCOMPARE(upload("fresh.jpg"), 200);
        const auto fresh = std::chrono::steady_clock::now();
        while ((stored("abandoned.jpg") || files() != 4)
               && std::chrono::steady_clock::now() - fresh < std::chrono::milliseconds(2500)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        QVERIFY(stored("answered.jpg"));
        QVERIFY(stored("answered_thumb.jpg"));
        QVERIFY(stored("icon.jpg"));
        QVERIFY(stored("fresh.jpg"));
        QVERIFY(!stored("abandoned.jpg"));
        QCOMPARE(files(), 4);
    }

    // A full disk during an upload, made by a file size limit on the server (its writes then
    // fail as on a full file system): a clean 500 in the storage error shape, no temporary
    // file, no object file, no row, and the name is free once there is room again.
    void fullDiskDuringAnUploadStoresNothing() {
        GroupWorld world(api);
        world.build();
        const auto path = world.fill("{G}/{R}/{ANN}/") + "1700000000000-0-full.jpg";
        const auto upload = [&](const std::string& bytes) {
            return api.call("POST", "/storage/v1/object/photos/" + path, std::nullopt, world.who("A"),
                            {{"Content-Type", "image/jpeg"}}, bytes);
        };
        const auto filesIn = [&](const char* folder) {
            const auto dir = api.dataDir() / "storage" / folder;
            return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
        };
        const auto objectsBefore = filesIn("objects");
        const auto server = static_cast<pid_t>(std::stoi(env("PICTALLY_TEST_SERVER_PID")));
        rlimit unlimited{};
        QCOMPARE(::prlimit(server, RLIMIT_FSIZE, nullptr, &unlimited), 0);
        const rlimit small{256 * 1024, unlimited.rlim_max};
        QCOMPARE(::prlimit(server, RLIMIT_FSIZE, &small, nullptr), 0);
        const auto full = upload(std::string(2 * 1024 * 1024, 'x'));
        QCOMPARE(::prlimit(server, RLIMIT_FSIZE, &unlimited, nullptr), 0);

        QCOMPARE(full.status, 500);
        JCOMPARE(full.body["statusCode"], "500");
        JCOMPARE(full.body["code"], "InternalError");
        QCOMPARE(filesIn("incoming"), 0);
        QCOMPARE(filesIn("objects"), objectsBefore);
        // The service role sees every row: none for the name.
        const auto signedList = api.call("POST", "/storage/v1/object/sign/photos",
                                         json{{"expiresIn", 60}, {"paths", {path}}}, As::service());
        QCOMPARE(signedList.status, 200);
        QVERIFY(signedList.body[0]["signedURL"].is_null());
        QCOMPARE(upload("whole").status, 200);
    }
};

QTEST_GUILESS_MAIN(BackendFaultTest)
#include "backend_fault_test.moc"
