#pragma once

// A small synchronous client for the backend tests: one call is one HTTP exchange with the
// server that tests/backend/with-backend.sh started. Reads its address and keys from the
// environment the fixture sets.

#include <QByteArray>
#include <QString>
#include <QTest>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

// Compares as JSON text, so that a failure prints both values.
#define JCOMPARE(actual, expected)                                                                           \
    QCOMPARE(QString::fromStdString(nlohmann::json(actual).dump()),                                          \
             QString::fromStdString(nlohmann::json(expected).dump()))

namespace backendtest {

using nlohmann::json;

inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Percent-encodes a query value.
inline std::string enc(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', digits[c >> 4], digits[c & 15]};
        }
    }
    return out;
}

// The claims of a JWT (no signature check).
inline json jwtClaims(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    const auto payload =
        QByteArray::fromBase64(QByteArray::fromStdString(token.substr(first + 1, second - first - 1)),
                               QByteArray::Base64UrlEncoding);
    return json::parse(payload.toStdString(), nullptr, false);
}

struct Reply {
    int status = 0;
    std::string raw;
    json body; // discarded when the body is not JSON
    httplib::Headers headers;
    [[nodiscard]] std::string header(const char* name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }

    // What an exchange gave; status -1 when no answer came.
    static Reply of(const httplib::Result& result) {
        Reply reply;
        if (!result) {
            reply.status = -1;
            return reply;
        }
        reply.status = result->status;
        reply.raw = result->body;
        reply.headers = result->headers;
        reply.body = json::parse(reply.raw, nullptr, false);
        return reply;
    }
};

// Who is calling: the publishable key alone, the secret key, or a user's access token.
struct As {
    enum Kind { Anon, Service, User, NoKey } kind = Anon;
    std::string token;
    static As anon() { return {Anon, {}}; }
    static As service() { return {Service, {}}; }
    static As user(const std::string& accessToken) { return {User, accessToken}; }
    static As bearer(const std::string& anyToken) { return {User, anyToken}; }
    static As noKey() { return {NoKey, {}}; }
};

class Client {
public:
    Client()
        : m_url(env("PICTALLY_TEST_BACKEND_URL"))
        , m_publishable(env("PICTALLY_TEST_PUBLISHABLE_KEY"))
        , m_secret(env("PICTALLY_TEST_SECRET_KEY"))
        , m_dataDir(env("PICTALLY_TEST_DATA_DIR"))
        , m_http(m_url) {
        m_http.set_read_timeout(30, 0);
        m_http.set_url_encode(false); // paths are percent-encoded by the tests (see enc())
    }

    [[nodiscard]] bool configured() const { return !m_url.empty() && !m_publishable.empty(); }
    [[nodiscard]] const std::string& publishableKey() const { return m_publishable; }
    [[nodiscard]] const std::string& secretKey() const { return m_secret; }
    [[nodiscard]] const std::filesystem::path& dataDir() const { return m_dataDir; }

    Reply call(const std::string& method, const std::string& path,
               const std::optional<json>& body = std::nullopt, const As& as = As::anon(),
               httplib::Headers headers = {}, const std::optional<std::string>& rawBody = {}) {
        if (as.kind != As::NoKey) {
            const auto& key = as.kind == As::Service ? m_secret : m_publishable;
            headers.emplace("apikey", key);
            headers.emplace("Authorization", "Bearer " + (as.kind == As::User ? as.token : key));
        }
        std::string payload = rawBody ? *rawBody : (body ? body->dump() : std::string());
        httplib::Result result(nullptr, httplib::Error::Unknown);
        if (method == "GET") {
            result = m_http.Get(path, headers);
        } else if (method == "POST") {
            result = m_http.Post(path, headers, payload, "application/json");
        } else if (method == "PATCH") {
            result = m_http.Patch(path, headers, payload, "application/json");
        } else if (method == "PUT") {
            result = m_http.Put(path, headers, payload, "application/json");
        } else if (method == "DELETE") {
            result = m_http.Delete(path, headers, payload, "application/json");
        }
        return Reply::of(result);
    }

    // A new anonymous user; returns the whole session.
    json signUp(const json& data = json::object()) {
        const auto r = call("POST", "/auth/v1/signup", json{{"data", data}});
        if (r.status != 200) {
            QTest::qFail(("anonymous sign-up failed: " + r.raw).c_str(), __FILE__, __LINE__);
        }
        return r.body;
    }

    // The newest mail sent to `to` (the server writes each mail as a JSON file).
    json lastMailTo(const std::string& to) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::filesystem::path newest;
            json found;
            if (std::filesystem::exists(m_dataDir / "mail")) {
                for (const auto& entry : std::filesystem::directory_iterator(m_dataDir / "mail")) {
                    if (entry.path().extension() != ".json" || entry.path().filename().string()[0] == '.') {
                        continue;
                    }
                    std::ifstream in(entry.path());
                    const auto mail = json::parse(in, nullptr, false);
                    if (mail.is_object() && mail.value("to", "") == to &&
                        entry.path().filename() > newest.filename()) {
                        newest = entry.path();
                        found = mail;
                    }
                }
            }
            if (!found.is_null()) {
                return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    [[nodiscard]] std::string jwtSecret() const {
        std::ifstream in(m_dataDir / "jwt_secret");
        std::string secret;
        std::getline(in, secret);
        return secret;
    }

private:
    std::string m_url;
    std::string m_publishable;
    std::string m_secret;
    std::filesystem::path m_dataDir;
    httplib::Client m_http;
};

} // namespace backendtest
