#include "functions_api.h"

#include "auth_api.h"
#include "crypto.h"
#include "database.h"
#include "exif.h"
#include "http_server.h"
#include "http_util.h"
#include "mailbox.h"
#include "storage_api.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

namespace pictally::backend {

using nlohmann::json;

namespace {

constexpr std::size_t maxExifPaths = 1000;

struct FunctionError {
    int status;
    std::string message;
};

// The caller must be a signed-in user: functions act for a person.
std::optional<Caller> userCaller(const http::Request& req, http::Response& res, const Keys& keys,
                                 SessionCheck& sessions) {
    const auto key = checkApiKey(req, res, keys);
    if (!key) {
        return std::nullopt;
    }
    const auto token = presentedToken(req, keys);
    if (!token) {
        http::sendJson(res, 401, json{{"code", 401}, {"message", "Missing authorization header"}});
        return std::nullopt;
    }
    if (tokenRole(*token, std::string()) != "authenticated" ||
        !crypto::isUuid(token->claims.value("sub", std::string()))) {
        http::sendJson(res, 401, json{{"code", 401}, {"message", "Invalid JWT"}});
        return std::nullopt;
    }
    if (!sessions.alive(token->claims)) {
        http::sendJson(res, 401, json{{"code", 401}, {"message", "Invalid JWT"}});
        return std::nullopt;
    }
    return tokenCaller(*key, *token, "authenticated");
}

std::string stringField(const json& body, const char* key) {
    const auto it = body.find(key);
    return (it != body.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

json call(db::Connection& c, const std::string& sql, const db::Params& params) {
    return json::parse(c.exec(sql, params).text(0, 0));
}

// Back to the server's own role inside the transaction (for the auth tables).
void actAsServer(db::Connection& c) {
    c.exec("select set_config('role', 'none', true)");
}

} // namespace

FunctionsApi::FunctionsApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, const Settings& settings,
                           Mailbox& mailbox, AuthApi& auth, const StorageApi& storage)
    : m_pool(pool)
    , m_keys(keys)
    , m_sessions(sessions)
    , m_settings(settings)
    , m_mailbox(mailbox)
    , m_auth(auth)
    , m_storage(storage)
    , m_templates(loadMailTemplates(settings.sqlDir / "functions" / "_shared" / "mail_templates.json")) {
}

void FunctionsApi::mount(http::Server& server) {
    using Handler = std::function<json(db::Connection&, const Caller&, const json&, const http::Request&)>;
    std::map<std::string, Handler> functions;

    auto sendMail = [this](const Mail& mail, const http::Request& req) {
        try {
            m_mailbox.send(mail, req.remoteAddress);
        } catch (const MailRateLimited&) {
            throw FunctionError{429, "Too many e-mails; try again later"};
        } catch (const MailUnavailable& e) {
            std::cerr << "functions: " << e.what() << '\n';
            throw FunctionError{500, "The e-mail could not be sent"};
        } catch (const std::exception& e) {
            std::cerr << "functions: sending mail failed: " << e.what() << '\n';
            throw FunctionError{500, "The e-mail could not be sent"};
        }
    };

    functions["send-group-invite"] = [=, this](db::Connection& c, const Caller& caller, const json& body,
                                               const http::Request& req) {
        const auto memberId = stringField(body, "memberId");
        if (body.contains("email") && !body["email"].is_null() && !body["email"].is_string()) {
            throw FunctionError{400, "email must be a string"};
        }
        if (!crypto::isUuid(memberId)) {
            return json{{"result", "not_found"}};
        }
        const db::Param email = body.contains("email") && body["email"].is_string()
                                    ? db::Param(body["email"].get<std::string>())
                                    : std::nullopt;
        // A control character (NUL above all) would cut the address short on its way into SQL,
        // so the stored address and the mail's recipient would differ.
        if (email && std::any_of(email->begin(), email->end(),
                                 [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; })) {
            return json{{"result", "invalid_email"}};
        }
        db::Transaction tx(c);
        actAs(c, caller, req);
        auto out = call(c, "select edge.send_group_invite($1::uuid, $2)::text", {memberId, email});
        if (out.value("result", "") == "sent") {
            actAsServer(c);
            const auto address = out.value("email", "");
            const auto link = m_settings.webAppUrl + "/invitasjon/" + out.value("token", "") +
                              "?otp=" + http::urlEncode(m_auth.signInTokenHash(c, address));
            const std::map<std::string, std::string> values = {
                {"group", out.value("group_name", "")},
                {"member", out.value("member_name", "")},
                {"inviter", out["inviter_name"].is_string() ? out["inviter_name"].get<std::string>()
                                                            : m_templates.someone},
                {"link", link}};
            sendMail({address, renderTemplate(m_templates.invite.subject, subjectValues(values)),
                      renderTemplate(m_templates.invite.text, values), "invite", "", link},
                     req);
        }
        tx.commit();
        return json{{"result", out.value("result", "")}};
    };

    auto notify = [=](const std::string& kind) -> Handler {
        return
            [kind](db::Connection& c, const Caller& caller, const json& body, const http::Request& req) {
                const auto requestId = stringField(body, "requestId");
                if (!crypto::isUuid(requestId)) {
                    return json{{"result", "not_found"}};
                }
                db::Transaction tx(c);
                actAs(c, caller, req);
                auto out = call(c, "select edge.notify_request($1::uuid, $2)::text", {requestId, kind});
                tx.commit();
                return out;
            };
    };
    functions["notify-new-request"] = notify("new_request");
    functions["notify-response"] = notify("new_response");

    functions["send-request-reminder"] = [=, this](db::Connection& c, const Caller& caller, const json& body,
                                                   const http::Request& req) {
        const auto requestId = stringField(body, "requestId");
        if (!crypto::isUuid(requestId)) {
            return json{{"result", "not_authorized"}};
        }
        db::Transaction tx(c);
        actAs(c, caller, req);
        auto out = call(c, "select edge.send_request_reminder($1::uuid)::text", {requestId});
        if (out.value("result", "") == "sent") {
            for (const auto& to : out["emails"]) {
                const std::map<std::string, std::string> values = {
                    {"name", to.value("name", "")},
                    {"title", out.value("title", "")},
                    {"group", out.value("group_name", "")},
                    {"asker", out["asker_name"].is_string() ? out["asker_name"].get<std::string>()
                                                            : m_templates.someone}};
                // One member past their mail limit does not keep the others from theirs.
                try {
                    sendMail({to.value("email", ""),
                              renderTemplate(m_templates.reminder.subject, subjectValues(values)),
                              renderTemplate(m_templates.reminder.text, values), "reminder", "", ""},
                             req);
                } catch (const FunctionError& e) {
                    if (e.status != 429) {
                        throw;
                    }
                }
            }
        }
        tx.commit();
        return json{{"result", out.value("result", "")}};
    };

    functions["extract-photo-exif"] = [this](db::Connection& c, const Caller& caller, const json& body,
                                             const http::Request& req) {
        const auto groupId = stringField(body, "groupId");
        const auto paths = body.find("paths");
        if (paths == body.end() || !paths->is_array() || paths->size() > maxExifPaths ||
            !std::all_of(paths->begin(), paths->end(), [](const json& p) { return p.is_string(); })) {
            throw FunctionError{400, "paths must list up to 1000 storage paths"};
        }
        if (!crypto::isUuid(groupId)) {
            return json{{"result", "not_authorized"}};
        }
        json objects;
        {
            db::Transaction tx(c);
            actAs(c, caller, req);
            objects = call(c,
                           "select coalesce(edge.photo_objects($1::uuid,"
                           " array(select jsonb_array_elements_text($2::jsonb)))::text, 'null')",
                           {groupId, paths->dump()});
        }
        if (objects.is_null()) {
            return json{{"result", "not_authorized"}};
        }
        // Files are read without holding a transaction open; one bad file skips only itself.
        std::vector<std::pair<std::string, PhotoMeta>> found;
        for (const auto& object : objects) {
            const auto file = m_storage.fileOf(object.value("id", ""));
            if (!file) {
                continue;
            }
            if (auto meta = readPhotoMeta(*file)) {
                found.emplace_back(object.value("name", ""), *meta);
            }
        }
        int updated = 0;
        db::Transaction tx(c);
        actAs(c, caller, req);
        // The caller's time zone reads the capture times that carry no offset, as the camera's
        // clock showed them; one the database does not know counts as none (UTC).
        std::optional<std::string> zone;
        if (const auto asked = body.find("timeZone");
            asked != body.end() && asked->is_string() && looksLikeTimeZone(asked->get<std::string>())) {
            c.exec("savepoint zone");
            try {
                c.exec("select now() at time zone $1::text", {asked->get<std::string>()});
                c.exec("release savepoint zone");
                zone = asked->get<std::string>();
            } catch (const db::Error&) {
                c.exec("rollback to savepoint zone");
            }
        }
        for (const auto& [path, meta] : found) {
            auto number = [](const std::optional<double>& v) {
                return v ? db::Param(std::to_string(*v)) : std::nullopt;
            };
            const auto taken = storedTime(meta, zone);
            c.exec("savepoint photo");
            try {
                c.exec("select edge.save_photo_meta($1::uuid, $2, case when $6::text is null then $3::timestamptz"
                       " else timezone($6::text, $3::timestamp) end, $4::float8, $5::float8)",
                       {groupId, path, taken ? db::Param(taken->text) : std::nullopt, number(meta.lat),
                        number(meta.lng), taken ? db::Param(taken->zone) : std::nullopt});
                c.exec("release savepoint photo");
                ++updated;
            } catch (const db::Error& e) {
                std::cerr << "functions: photo metadata skipped: " << e.sqlstate << '\n';
                c.exec("rollback to savepoint photo");
            }
        }
        tx.commit();
        return json{{"result", "ok"}, {"updated", updated}};
    };

    functions["delete-account"] = [this](db::Connection& c, const Caller& caller, const json&,
                                         const http::Request& req) {
        db::Transaction tx(c);
        actAs(c, caller, req);
        const auto out = call(c, "select edge.delete_account()::text", {});
        tx.commit();
        m_sessions.forgetUser(caller.claims.value("sub", std::string()));
        std::vector<std::string> ids;
        for (const auto& object : out["objects"]) {
            ids.push_back(object.value("id", ""));
        }
        m_storage.removeFiles(c, ids);
        return json{{"result", "ok"}};
    };

    server.Post(R"(/functions/v1/([A-Za-z0-9_-]+))", [this, functions](const http::Request& req,
                                                                       http::Response& res) {
        const auto caller = userCaller(req, res, m_keys, m_sessions);
        if (!caller) {
            return;
        }
        const auto fn = functions.find(req.matches[1]);
        if (fn == functions.end()) {
            http::sendJson(res, 404,
                           json{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
            return;
        }
        const auto body = http::parseBody(req.body, json::object());
        if (!body.is_object()) {
            http::sendJson(res, 400, json{{"error", "The body must be a JSON object"}});
            return;
        }
        try {
            auto lease = m_pool.acquire();
            http::sendJson(res, 200, fn->second(*lease, *caller, body, req));
        } catch (const FunctionError& e) {
            http::sendJson(res, e.status, json{{"error", e.message}});
        } catch (const db::Error& e) {
            std::cerr << "functions: database error " << e.sqlstate << ": " << e.what() << '\n';
            http::sendJson(res, 500, json{{"error", "Internal error"}});
        }
    });
}

} // namespace pictally::backend
