#pragma once

// A small shared world for the storage and function tests: owner Ann (user A) with her own
// slot, member Bob (user B) who claimed his slot with the invite code, a free slot Free,
// outsider C, and an open request R by Ann that asks everyone.

#include "backend_client.h"

#include <map>

namespace backendtest {

struct GroupWorld {
    Client& api;
    std::map<std::string, std::string> ids;    // G, ANN, BOB, FREE, R, CODE, and user ids A, B, C
    std::map<std::string, std::string> tokens; // access tokens of A, B, C

    explicit GroupWorld(Client& client)
        : api(client) {}

    As who(const std::string& user) const { return As::user(tokens.at(user)); }

    std::string fill(std::string text) const {
        for (const auto& [key, value] : ids) {
            const auto placeholder = "{" + key + "}";
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
                text.replace(at, placeholder.size(), value);
            }
        }
        return text;
    }

    std::string insert(const std::string& user, const std::string& table, const json& row) {
        const auto r =
            api.call("POST", "/rest/v1/" + table + "?select=*", row, who(user),
                     {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
        if (r.status != 201) {
            QTest::qFail(("insert into " + table + " failed: " + r.raw).c_str(), __FILE__, __LINE__);
            return {};
        }
        return r.body.value("id", std::string());
    }

    std::string request(const std::string& user, const std::string& group, const std::string& slot,
                        const json& targets) {
        return insert(user, "requests",
                      {{"group_id", group},
                       {"title", "Bilder fra turen"},
                       {"created_by_member_id", slot},
                       {"target_member_ids", targets}});
    }

    // A user who proved an e-mail address with a code; returns the session.
    json confirmedUser(const std::string& email) {
        if (api.call("POST", "/auth/v1/otp", json{{"email", email}}).status != 200) {
            QTest::qFail("otp failed", __FILE__, __LINE__);
        }
        const auto code = api.lastMailTo(email)["code"];
        return api.call("POST", "/auth/v1/verify", json{{"email", email}, {"token", code}, {"type", "email"}})
            .body;
    }

    void build() {
        for (const char* name : {"A", "B", "C"}) {
            const auto session = api.signUp();
            tokens[name] = session["access_token"];
            ids[name] = session["user"]["id"];
        }
        ids["G"] = insert("A", "groups", {{"name", "Hyttetur"}, {"owner_user_id", ids["A"]}});
        ids["ANN"] = insert("A", "members",
                            {{"group_id", ids["G"]}, {"name", "Ann"}, {"claimed_by_user_id", ids["A"]}});
        ids["BOB"] = insert("A", "members", {{"group_id", ids["G"]}, {"name", "Bob"}});
        ids["FREE"] = insert("A", "members", {{"group_id", ids["G"]}, {"name", "Frida"}});
        const auto code = api.call("GET", fill("/rest/v1/groups?select=invite_code&id=eq.{G}"), std::nullopt,
                                   who("A"), {{"Accept", "application/vnd.pgrst.object+json"}});
        ids["CODE"] = code.body.value("invite_code", "");
        const auto claimed = api.call("POST", "/rest/v1/rpc/claim_member_with_code",
                                      json{{"code", ids["CODE"]}, {"p_member_id", ids["BOB"]}}, who("B"));
        if (claimed.raw != "true") {
            QTest::qFail(("claim failed: " + claimed.raw).c_str(), __FILE__, __LINE__);
        }
        ids["R"] = request("A", ids["G"], ids["ANN"], nullptr);
    }
};

} // namespace backendtest
