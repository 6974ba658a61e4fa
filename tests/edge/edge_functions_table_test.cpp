// One table of function calls run against both runtimes of the edge functions: the C++ ones in
// pictally-backend and the TypeScript ones of backend/functions served by Deno (see
// with-edge-runner.sh). Each runtime gets a world of its own in the same database and must
// answer every row as the table says, with the same mail and file effects; the mails of both
// must read the same word for word.

#include "exif_jpeg.h"
#include "group_world.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <regex>
#include <set>
#include <tuple>

using namespace backendtest;

namespace {

// The metadata segments of `metadataJpeg` (a JPEG of metadata only, as exif_jpeg.h writes
// them) put into a real picture and turned into HEIC by heif-enc, which keeps them as the
// file's Exif and XMP items; empty when ImageMagick or heif-enc fails.
std::string heicWith(const std::string& metadataJpeg) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("picture.jpg");
    const QString in = dir.filePath("in.jpg");
    const QString out = dir.filePath("out.heic");
    auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    if (!run("convert", {"-size", "96x64", "gradient:steelblue-orange", picture})) {
        return {};
    }
    QFile pictureFile(picture);
    if (!pictureFile.open(QIODevice::ReadOnly)) {
        return {};
    }
    const std::string real = pictureFile.readAll().toStdString();
    // Between the start and end markers of the metadata JPEG, right after the picture's start.
    const std::string jpeg =
        real.substr(0, 2) + metadataJpeg.substr(2, metadataJpeg.size() - 4) + real.substr(2);
    QFile inFile(in);
    if (!inFile.open(QIODevice::WriteOnly) ||
        inFile.write(jpeg.data(), static_cast<qint64>(jpeg.size())) != static_cast<qint64>(jpeg.size())) {
        return {};
    }
    inFile.close();
    if (!run("heif-enc", {"-q", "50", "-o", out, in})) {
        return {};
    }
    QFile result(out);
    return result.open(QIODevice::ReadOnly) ? result.readAll().toStdString() : std::string();
}

struct Runtime {
    std::string name;
    std::string url;
};

struct Row {
    const char* what;
    const char* function;
    const char* caller; // A owner, B member, C stranger, D member with a confirmed address, "" none
    const char* body;   // JSON with {placeholders} of the world; "" sends no body
    int status;
    const char* reply;  // the whole expected reply
    const char* mailTo; // the one mail the call sends, "" for none
    const char* mailSubject;
};

// The table. Rows run in order and build on each other (a rate limit follows a sent mail).
// An HS256 token with the given claims; "none" as secret leaves it unsigned.
std::string token(const json& claims, const std::string& secret) {
    const auto part = [](const std::string& text) {
        return QByteArray::fromStdString(text)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    const auto signedPart = part(json{{"alg", secret == "none" ? "none" : "HS256"}, {"typ", "JWT"}}.dump()) +
                            "." + part(claims.dump());
    if (secret == "none") {
        return signedPart + ".";
    }
    const auto mac = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(signedPart), QByteArray::fromStdString(secret), QCryptographicHash::Sha256);
    return signedPart + "." +
           mac.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

const Row rows[] = {
    {"no token", "send-group-invite", "", R"({"memberId": "{FREE}"})", 401,
     R"({"code": 401, "message": "Missing authorization header"})", "", ""},
    {"token signed with another secret", "send-group-invite", "FORGED", R"({"memberId": "{FREE}"})", 401,
     R"({"code": 401, "message": "Invalid JWT"})", "", ""},
    {"expired token", "send-group-invite", "EXPIRED", R"({"memberId": "{FREE}"})", 401,
     R"({"code": 401, "message": "Invalid JWT"})", "", ""},
    {"unsigned token", "send-group-invite", "UNSIGNED", R"({"memberId": "{FREE}"})", 401,
     R"({"code": 401, "message": "Invalid JWT"})", "", ""},
    {"token of the anon role", "send-group-invite", "ANON", R"({"memberId": "{FREE}"})", 401,
     R"({"code": 401, "message": "Invalid JWT"})", "", ""},
    {"unknown function", "no-such-function", "A", "{}", 404,
     R"({"code": "NOT_FOUND", "message": "Requested function was not found"})", "", ""},
    {"body not an object", "send-group-invite", "A", "[1, 2]", 400,
     R"({"error": "The body must be a JSON object"})", "", ""},
    {"email not a string", "send-group-invite", "A", R"({"memberId": "{FREE}", "email": 7})", 400,
     R"({"error": "email must be a string"})", "", ""},
    {"unknown slot", "send-group-invite", "A", R"({"memberId": "6f1c0f5e-0000-4000-8000-000000000000"})", 200,
     R"({"result": "not_found"})", "", ""},
    {"stranger invites", "send-group-invite", "C", R"({"memberId": "{FREE}", "email": "frida@example.com"})",
     200, R"({"result": "not_authorized"})", "", ""},
    {"claimed slot", "send-group-invite", "A", R"({"memberId": "{BOB}", "email": "bob@example.com"})", 200,
     R"({"result": "not_authorized"})", "", ""},
    {"bad address", "send-group-invite", "A", R"({"memberId": "{FREE}", "email": "frida at example.com"})",
     200, R"({"result": "invalid_email"})", "", ""},
    {"no address", "send-group-invite", "A", R"({"memberId": "{FREE}"})", 200, R"({"result": "no_email"})",
     "", ""},
    {"invitation sent", "send-group-invite", "A", R"({"memberId": "{FREE}", "email": " {FRIDA_EMAIL} "})",
     200, R"({"result": "sent"})", "{FRIDA_EMAIL}", "Du er invitert til «Hyttetur» i Pictally"},
    {"again within a minute", "send-group-invite", "B", R"({"memberId": "{FREE}"})", 200,
     R"({"result": "rate_limited"})", "", ""},

    {"stranger notifies", "notify-new-request", "C", R"({"requestId": "{R}"})", 200,
     R"({"result": "not_authorized"})", "", ""},
    {"new request to all", "notify-new-request", "A", R"({"requestId": "{R}"})", 200,
     R"({"result": "ok", "queued": 2})", "", ""},
    {"answer to the asker", "notify-response", "B", R"({"requestId": "{R}"})", 200,
     R"({"result": "ok", "queued": 1})", "", ""},
    {"unknown request", "notify-response", "B", R"({"requestId": "not-a-uuid"})", 200,
     R"({"result": "not_found"})", "", ""},

    {"reminder by a non-asker", "send-request-reminder", "B", R"({"requestId": "{R_DINA}"})", 200,
     R"({"result": "not_authorized"})", "", ""},
    {"everyone answered", "send-request-reminder", "A", R"({"requestId": "{R_DONE}"})", 200,
     R"({"result": "none_missing"})", "", ""},
    {"nobody reachable", "send-request-reminder", "A", R"({"requestId": "{R_BOB}"})", 200,
     R"({"result": "no_devices"})", "", ""},
    {"reminder sent", "send-request-reminder", "A", R"({"requestId": "{R_DINA}"})", 200,
     R"({"result": "sent"})", "{DINA_EMAIL}", "Påminnelse: «Bilder fra turen»"},
    {"second reminder the same day", "send-request-reminder", "A", R"({"requestId": "{R_DINA}"})", 200,
     R"({"result": "rate_limited"})", "", ""},

    {"paths not a list", "extract-photo-exif", "A", R"({"groupId": "{G}", "paths": "{PHOTO}"})", 400,
     R"({"error": "paths must list up to 1000 storage paths"})", "", ""},
    {"stranger reads EXIF", "extract-photo-exif", "C", R"({"groupId": "{G}", "paths": ["{PHOTO}"]})", 200,
     R"({"result": "not_authorized"})", "", ""},
    {"EXIF read", "extract-photo-exif", "A",
     R"({"groupId": "{G}", "paths": ["{PHOTO}", "{TEXT_FILE}", "{G}/{R}/{BOB}/missing.jpg", "{OTHER_PHOTO}"]})",
     200, R"({"result": "ok", "updated": 1})", "", ""},

    {"account deleted", "delete-account", "B", "", 200, R"({"result": "ok"})", "", ""},
};

} // namespace

class EdgeFunctionsTableTest : public QObject {
    Q_OBJECT

private:
    Client api;
    std::map<std::string, std::vector<json>> m_mails; // runtime → its mails, in table order

    static std::set<std::string> mailFiles(const std::filesystem::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            if (name.ends_with(".json") && name[0] != '.') {
                names.insert(name);
            }
        }
        return names;
    }

    json rest(const std::string& path) { return api.call("GET", path, std::nullopt, As::service()).body; }

    Reply upload(GroupWorld& world, const std::string& user, const std::string& path,
                 const std::string& bytes) {
        return api.call("POST", "/storage/v1/object/photos/" + path, std::nullopt, world.who(user),
                        {{"Content-Type", "image/jpeg"}}, bytes);
    }

    // Ann's group as in group_world.h, plus Dina (user D, a confirmed address) in a slot of her
    // own, three requests by Ann (only Bob, who has answered; only Bob; only Dina), Bob's photo
    // with EXIF and a text file, and a photo of Ann's.
    void build(GroupWorld& world, const std::string& runtime) {
        world.build();
        auto& ids = world.ids;
        // Ann's claims, signed wrongly, expired, unsigned, or for the anon role.
        const auto claims = jwtClaims(world.tokens["A"]);
        world.tokens["FORGED"] = token(claims, "not the project's secret");
        auto expired = claims;
        expired["exp"] = claims["exp"].get<long long>() - 7200;
        world.tokens["EXPIRED"] = token(expired, api.jwtSecret());
        world.tokens["UNSIGNED"] = token(claims, "none");
        auto anon = claims;
        anon["role"] = "anon";
        world.tokens["ANON"] = token(anon, api.jwtSecret());
        ids["FRIDA_EMAIL"] = "frida." + runtime + "@example.com";
        ids["DINA_EMAIL"] = "dina." + runtime + "@example.com";
        const auto dina = world.confirmedUser(ids["DINA_EMAIL"]);
        world.tokens["D"] = dina["access_token"];
        ids["D"] = dina["user"]["id"];
        ids["DINA"] =
            api.call("POST", "/rest/v1/rpc/add_group_member",
                     json{{"p_group_id", ids["G"]}, {"p_name", "Dina"}, {"p_email", nullptr}}, world.who("A"))
                .body.value("id", "");
        QCOMPARE(api.call("POST", "/rest/v1/rpc/claim_member_with_code",
                          json{{"code", ids["CODE"]}, {"p_member_id", ids["DINA"]}}, world.who("D"))
                     .raw,
                 std::string("true"));
        // A name that looks like a placeholder of the mail texts stays as it is.
        QCOMPARE(api.call("PATCH", world.fill("/rest/v1/members?id=eq.{FREE}"),
                          json{{"name", "Frida {link}"}}, As::service())
                     .status,
                 204);
        ids["R_DONE"] = world.request("A", ids["G"], ids["ANN"], json::array({ids["BOB"]}));
        QCOMPARE(
            api.call("POST", "/rest/v1/responses",
                     json{{"request_id", ids["R_DONE"]}, {"member_id", ids["BOB"]}, {"type", "noPhotos"}},
                     world.who("B"))
                .status,
            201);
        ids["R_BOB"] = world.request("A", ids["G"], ids["ANN"], json::array({ids["BOB"]}));
        ids["R_DINA"] = world.request("A", ids["G"], ids["ANN"], json::array({ids["DINA"]}));

        ids["PHOTO"] = world.fill("{G}/{R}/{BOB}/1-0-exif.jpg");
        ids["TEXT_FILE"] = world.fill("{G}/{R}/{BOB}/1-1-tekst.jpg");
        ids["ANN_PHOTO"] = world.fill("{G}/{R}/{ANN}/1-0-ann.jpg");
        for (const auto& [user, path, bytes] : {std::tuple{"B", ids["PHOTO"], exifJpeg(true)},
                                                std::tuple{"B", ids["TEXT_FILE"], std::string("tekst")},
                                                std::tuple{"A", ids["ANN_PHOTO"], exifJpeg(false)}}) {
            const auto r = upload(world, user, path, bytes);
            QCOMPARE(r.status, 200);
            ids["ID:" + path] = r.body.value("Id", "");
        }
        // A photo in a group of the stranger's: named by a member of another group, never read.
        const auto other = world.insert("C", "groups", {{"name", "Annen"}, {"owner_user_id", ids["C"]}});
        const auto slot = world.insert(
            "C", "members", {{"group_id", other}, {"name", "C"}, {"claimed_by_user_id", ids["C"]}});
        const auto request = world.request("C", other, slot, nullptr);
        ids["OTHER_PHOTO"] = other + "/" + request + "/" + slot + "/1-0-annen.jpg";
        QCOMPARE(upload(world, "C", ids["OTHER_PHOTO"], exifJpeg(true)).status, 200);
    }

    // Effects beyond the reply and the mail, checked after the row that causes them.
    void checkEffects(const std::string& row, GroupWorld& world, const json& mail) {
        if (row == "invitation sent") {
            // The link opens the invitation and signs the invitee in with the address.
            std::smatch m;
            const auto text = mail.value("text", "");
            const std::regex link(R"((http://[^/\s]+/web/invitasjon/[A-Za-z0-9_-]+)\?otp=([0-9a-f]+))");
            QVERIFY2(text.starts_with("Hei Frida {link}!\n\nAnn har invitert deg til gruppa «Hyttetur»"),
                     text.c_str());
            QVERIFY2(std::regex_search(text, m, link), text.c_str());
            QCOMPARE(mail.value("link", ""), m[0].str());
            const auto verified =
                api.call("POST", "/auth/v1/verify", json{{"token_hash", m[2].str()}, {"type", "email"}});
            QCOMPARE(verified.status, 200);
            JCOMPARE(verified.body["user"]["email"], world.ids["FRIDA_EMAIL"]);
            JCOMPARE(rest(world.fill("/rest/v1/members?select=invite_email&id=eq.{FREE}"))[0]["invite_email"],
                     world.ids["FRIDA_EMAIL"]);
        } else if (row == "new request to all") {
            JCOMPARE(
                rest(world.fill("/rest/v1/notification_outbox?select=recipient_user_id&kind=eq.new_request"
                                "&request_id=eq.{R}&order=recipient_user_id")),
                json::array({{{"recipient_user_id", std::min(world.ids["B"], world.ids["D"])}},
                             {{"recipient_user_id", std::max(world.ids["B"], world.ids["D"])}}}));
        } else if (row == "reminder sent") {
            QCOMPARE(rest(world.fill("/rest/v1/reminder_log?request_id=eq.{R_DINA}")).size(), std::size_t(1));
        } else if (row == "EXIF read") {
            const auto meta = rest(world.fill(
                "/rest/v1/photo_meta?select=storage_path,member_id,taken_at,lat,lng&group_id=eq.{G}"));
            QCOMPARE(meta.size(), std::size_t(1));
            JCOMPARE(meta[0]["storage_path"], world.ids["PHOTO"]);
            JCOMPARE(meta[0]["member_id"], world.ids["BOB"]);
            JCOMPARE(meta[0]["taken_at"], "2024-06-01T12:30:05+00:00");
            QVERIFY(std::abs(meta[0]["lat"].get<double>() - 59.9139) < 1e-4);
            QVERIFY(std::abs(meta[0]["lng"].get<double>() - 10.7522) < 1e-4);
            QCOMPARE(rest("/rest/v1/photo_meta?storage_path=eq." + enc(world.ids["OTHER_PHOTO"])).size(),
                     std::size_t(0));
        } else if (row == "account deleted") {
            // Bob's two files went with their rows, Ann's and the stranger's stayed; so did his
            // slot (now free), without his answer; and he can no longer sign in.
            const auto objects = api.dataDir() / "storage" / "objects";
            QVERIFY(!std::filesystem::exists(objects / world.ids["ID:" + world.ids["PHOTO"]]));
            QVERIFY(!std::filesystem::exists(objects / world.ids["ID:" + world.ids["TEXT_FILE"]]));
            QVERIFY(std::filesystem::exists(objects / world.ids["ID:" + world.ids["ANN_PHOTO"]]));
            const auto signedList = api.call("POST", "/storage/v1/object/sign/photos",
                                             json{{"expiresIn", 60},
                                                  {"paths",
                                                   {world.ids["PHOTO"], world.ids["TEXT_FILE"],
                                                    world.ids["ANN_PHOTO"], world.ids["OTHER_PHOTO"]}}},
                                             As::service());
            QVERIFY(signedList.body[0]["signedURL"].is_null());
            QVERIFY(signedList.body[1]["signedURL"].is_null());
            QVERIFY(signedList.body[2]["signedURL"].is_string());
            QVERIFY(signedList.body[3]["signedURL"].is_string());
            QCOMPARE(rest(world.fill("/rest/v1/photo_meta?group_id=eq.{G}")).size(), std::size_t(0));
            QCOMPARE(rest(world.fill("/rest/v1/responses?member_id=eq.{BOB}")).size(), std::size_t(0));
            JCOMPARE(rest(world.fill(
                         "/rest/v1/members?select=claimed_by_user_id&id=eq.{BOB}"))[0]["claimed_by_user_id"],
                     nullptr);
            QCOMPARE(rest(world.fill("/rest/v1/members?select=id&group_id=eq.{G}")).size(), std::size_t(4));
            QCOMPARE(api.call("GET", "/auth/v1/user", std::nullopt, world.who("B")).status, 403);
        }
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(api.configured() && !env("PICTALLY_TEST_EDGE_URL").empty(),
                 "run through tests/backend/with-backend.sh and tests/edge/with-edge-runner.sh");
    }

    void table_data() {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("url");
        QTest::newRow("pictally-backend")
            << "cpp" << QString::fromStdString(env("PICTALLY_TEST_BACKEND_URL"));
        QTest::newRow("deno") << "ts" << QString::fromStdString(env("PICTALLY_TEST_EDGE_URL"));
    }

    void captureTimes_data() { table_data(); }

    // Capture times as real files carry them, read by both runtimes: an offset the file names
    // wins; a bare wall clock is read in the caller's time zone, daylight saving included, or
    // as UTC without a (known) zone; XMP stands in where EXIF has no time.
    void captureTimes() {
        QFETCH(QString, runtime);
        QFETCH(QString, url);
        GroupWorld world(api);
        world.build();
        struct Case {
            const char* what;
            CaptureFields fields;
            const char* zone; // nullptr: none sent
            const char* stored;
            bool heic = false; // the same fields in a HEIC's Exif and XMP items
        };
        const Case cases[] = {
            {"offset written wins over the zone",
             {.dateTimeOriginal = "2024:06:01 14:30:05", .offsetTimeOriginal = "+02:00"}, "America/New_York",
             "2024-06-01T12:30:05+00:00"},
            {"no offset, summer date", {.dateTimeOriginal = "2008:10:22 16:28:39"}, "Europe/Oslo",
             "2008-10-22T14:28:39+00:00"},
            {"no offset, winter date", {.dateTimeOriginal = "2009:01:15 12:00:00"}, "Europe/Oslo",
             "2009-01-15T11:00:00+00:00"},
            {"no offset, no zone", {.dateTimeOriginal = "2008:10:22 16:28:39"}, nullptr, "2008-10-22T16:28:39+00:00"},
            {"no offset, unknown zone", {.dateTimeOriginal = "2008:10:22 16:28:39"}, "Mars/Olympus_Mons",
             "2008-10-22T16:28:39+00:00"},
            {"zone that is no name", {.dateTimeOriginal = "2008:10:22 16:28:39"}, "'; drop table x; --",
             "2008-10-22T16:28:39+00:00"},
            {"DateTime with OffsetTime", {.dateTime = "2020:02:02 10:00:00", .offsetTime = "-05:00"}, "Europe/Oslo",
             "2020-02-02T15:00:00+00:00"},
            {"DateTime without offset", {.dateTime = "2020:07:02 10:00:00"}, "Europe/Oslo",
             "2020-07-02T08:00:00+00:00"},
            {"XMP only, no offset", {.xmpDateTimeOriginal = "2008-10-22T16:28:39"}, "Europe/Oslo",
             "2008-10-22T14:28:39+00:00"},
            {"XMP CreateDate with offset", {.xmpCreateDate = "2019-07-01T08:00:00.25+09:00"}, "Europe/Oslo",
             "2019-06-30T23:00:00+00:00"},
            {"HEIC, offset written wins over the zone",
             {.dateTimeOriginal = "2024:06:01 14:30:05", .offsetTimeOriginal = "+02:00"},
             "America/New_York",
             "2024-06-01T12:30:05+00:00",
             true},
            {"HEIC, no offset, summer date",
             {.dateTimeOriginal = "2008:10:22 16:28:39"},
             "Europe/Oslo",
             "2008-10-22T14:28:39+00:00",
             true},
            {"HEIC, DateTime with OffsetTime",
             {.dateTime = "2020:02:02 10:00:00", .offsetTime = "-05:00"},
             "Europe/Oslo",
             "2020-02-02T15:00:00+00:00",
             true},
        };
        httplib::Client functions(url.toStdString());
        functions.set_read_timeout(60, 0);
        int n = 0;
        for (const auto& c : cases) {
            const auto context = runtime.toStdString() + ": " + c.what;
            const auto path = world.fill("{G}/{R}/{ANN}/" + std::to_string(++n) +
                                         (c.heic ? "-0-IMG_0042.HEIC" : "-0-time.jpg"));
            const auto bytes = c.heic ? heicWith(captureJpeg(c.fields)) : captureJpeg(c.fields);
            QVERIFY2(!bytes.empty(),
                     (context + ": the HEIC could not be made (ImageMagick, heif-enc)").c_str());
            QVERIFY2(upload(world, "A", path, bytes).status == 200, context.c_str());
            json body{{"groupId", world.ids["G"]}, {"paths", {path}}};
            if (c.zone) {
                body["timeZone"] = c.zone;
            }
            const auto result = functions.Post(
                "/functions/v1/extract-photo-exif",
                {{"apikey", api.publishableKey()}, {"Authorization", "Bearer " + world.tokens.at("A")}}, body.dump(),
                "application/json");
            QVERIFY2(result, context.c_str());
            QVERIFY2(json::parse(result->body, nullptr, false) == json({{"result", "ok"}, {"updated", 1}}),
                     (context + " answered " + result->body).c_str());
            const auto meta = rest("/rest/v1/photo_meta?select=taken_at&storage_path=eq." + enc(path));
            QVERIFY2(meta.size() == 1, context.c_str());
            QVERIFY2(meta[0]["taken_at"] == c.stored, (context + ": " + meta[0]["taken_at"].dump()).c_str());
        }
    }

    void heicPlace_data() { table_data(); }

    // A phone's HEIC carries its place in the Exif item's GPS fields, read by both runtimes.
    void heicPlace() {
        QFETCH(QString, runtime);
        QFETCH(QString, url);
        GroupWorld world(api);
        world.build();
        const auto heic = heicWith(exifJpeg(true));
        QVERIFY2(!heic.empty(), "the HEIC could not be made (ImageMagick, heif-enc)");
        const auto path = world.fill("{G}/{R}/{ANN}/1-0-IMG_0042.HEIC");
        QCOMPARE(upload(world, "A", path, heic).status, 200);
        httplib::Client functions(url.toStdString());
        functions.set_read_timeout(60, 0);
        const json body{{"groupId", world.ids["G"]}, {"paths", {path}}};
        const auto result = functions.Post(
            "/functions/v1/extract-photo-exif",
            {{"apikey", api.publishableKey()}, {"Authorization", "Bearer " + world.tokens.at("A")}},
            body.dump(), "application/json");
        QVERIFY(result);
        QCOMPARE(QString::fromStdString(result->body), QStringLiteral(R"({"result":"ok","updated":1})"));
        const auto meta = rest("/rest/v1/photo_meta?select=taken_at,lat,lng&storage_path=eq." + enc(path));
        QCOMPARE(meta.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(meta[0]["taken_at"].get<std::string>()),
                 QStringLiteral("2024-06-01T12:30:05+00:00"));
        QVERIFY2(std::abs(meta[0]["lat"].get<double>() - 59.9139) < 1e-4, meta.dump().c_str());
        QVERIFY2(std::abs(meta[0]["lng"].get<double>() - 10.7522) < 1e-4, meta.dump().c_str());
    }

    void table() {
        QFETCH(QString, runtime);
        QFETCH(QString, url);
        const Runtime rt{runtime.toStdString(), url.toStdString()};
        GroupWorld world(api);
        build(world, rt.name);
        if (QTest::currentTestFailed()) {
            return;
        }
        httplib::Client functions(rt.url);
        functions.set_read_timeout(60, 0);
        const auto mailFolder = api.dataDir() / "mail";
        auto& mails = m_mails[rt.name];
        for (const auto& row : rows) {
            const auto context = rt.name + ": " + row.what;
            httplib::Headers headers = {{"apikey", api.publishableKey()}};
            if (*row.caller) {
                headers.emplace("Authorization", "Bearer " + world.tokens.at(row.caller));
            }
            const auto before = mailFiles(mailFolder);
            const auto result = functions.Post("/functions/v1/" + std::string(row.function), headers,
                                               world.fill(row.body), "application/json");
            QVERIFY2(result, context.c_str());
            QVERIFY2(result->status == row.status,
                     (context + " answered " + std::to_string(result->status) + ": " + result->body).c_str());
            QVERIFY2(json::parse(result->body, nullptr, false) == json::parse(row.reply),
                     (context + " answered " + result->body).c_str());
            QVERIFY2(result->get_header_value("Content-Type").starts_with("application/json"),
                     context.c_str());

            std::vector<json> sent;
            for (const auto& name : mailFiles(mailFolder)) {
                if (!before.contains(name)) {
                    std::ifstream in(mailFolder / name);
                    sent.push_back(json::parse(in, nullptr, false));
                }
            }
            QVERIFY2(sent.size() == (*row.mailTo ? 1U : 0U), (context + ": " + json(sent).dump()).c_str());
            if (*row.mailTo) {
                JCOMPARE(sent[0]["to"], world.fill(row.mailTo));
                JCOMPARE(sent[0]["subject"], row.mailSubject);
                // Compared across runtimes below, without what differs by nature.
                auto text = sent[0].value("text", "");
                text = std::regex_replace(text, std::regex(R"(/invitasjon/[^\s]+)"), "/invitasjon/<lenke>");
                text = std::regex_replace(text, std::regex(R"(\b(frida|dina)\.(cpp|ts)@)"), "$1@");
                mails.push_back({{"row", row.what},
                                 {"subject", sent[0]["subject"]},
                                 {"text", text},
                                 {"type", sent[0]["type"]}});
            }
            checkEffects(row.what, world, sent.empty() ? json() : sent[0]);
            if (QTest::currentTestFailed()) {
                qWarning("%s: failed", context.c_str());
                return;
            }
        }
    }

    void bothRuntimesWriteTheSameMails() {
        QCOMPARE(m_mails["cpp"].size(), std::size_t(2));
        JCOMPARE(m_mails["ts"], m_mails["cpp"]);
    }
};

QTEST_GUILESS_MAIN(EdgeFunctionsTableTest)
#include "edge_functions_table_test.moc"
