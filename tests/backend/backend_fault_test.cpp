// The server when what it depends on fails under it: the database restarting.

#include "backend_client.h"

#include <QtTest>
#include <cstdlib>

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
};

QTEST_GUILESS_MAIN(BackendFaultTest)
#include "backend_fault_test.moc"
