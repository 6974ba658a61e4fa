// Mail through an SMTP relay: with relay settings pictally-backend sends the sign-in code as
// real mail (here to a small relay this test runs) instead of writing it to the mailbox folder.

#include "backend_client.h"

#include <QTest>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace backendtest;

namespace {

// Accepts connections one after another and answers like a relay; keeps each conversation.
class FakeRelay {
public:
    explicit FakeRelay(int port) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(m_listener, 4) == 0;
        if (m_ok) {
            m_thread = std::thread([this] { serve(); });
        }
    }
    ~FakeRelay() { stop(); }
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    [[nodiscard]] bool listening() const { return m_ok; }
    void stop() {
        if (m_listener >= 0) {
            ::shutdown(m_listener, SHUT_RDWR);
            ::close(m_listener);
            m_listener = -1;
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::vector<std::string> conversations() {
        std::lock_guard lock(m_mutex);
        return m_conversations;
    }

private:
    void serve() {
        while (true) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::string transcript;
            std::string buffer;
            bool inData = false;
            auto say = [&](const std::string& line) {
                (void)!::write(client, line.data(), line.size());
            };
            say("220 fake relay\r\n");
            char chunk[4096];
            for (ssize_t n; (n = ::read(client, chunk, sizeof chunk)) > 0;) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                for (auto end = buffer.find("\r\n"); end != std::string::npos; end = buffer.find("\r\n")) {
                    const auto line = buffer.substr(0, end);
                    buffer.erase(0, end + 2);
                    transcript += line + "\n";
                    if (inData) {
                        if (line == ".") {
                            inData = false;
                            say("250 queued\r\n");
                        }
                    } else if (line.rfind("EHLO", 0) == 0) {
                        say("250-fake relay\r\n250 AUTH PLAIN\r\n");
                    } else if (line.rfind("AUTH PLAIN", 0) == 0) {
                        say("235 ok\r\n");
                    } else if (line == "DATA") {
                        inData = true;
                        say("354 go on\r\n");
                    } else if (line == "QUIT") {
                        say("221 bye\r\n");
                    } else {
                        say("250 ok\r\n");
                    }
                }
            }
            ::close(client);
            std::lock_guard lock(m_mutex);
            m_conversations.push_back(transcript);
        }
    }

    int m_listener = -1;
    bool m_ok = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_conversations;
};

std::string decodeBody(const std::string& conversation) {
    const auto start = conversation.find("\n\n");
    const auto end = conversation.rfind("\n.\n");
    QByteArray encoded;
    for (const auto& c : conversation.substr(start + 2, end - start - 2)) {
        if (c != '\n') {
            encoded.append(c);
        }
    }
    return QByteArray::fromBase64(encoded).toStdString();
}

} // namespace

class BackendSmtpTest : public QObject {
    Q_OBJECT

private:
    Client api;

private Q_SLOTS:
    void signInCodeIsSentThroughTheRelay() {
        QVERIFY2(api.configured() && !env("PICTALLY_TEST_SMTP_PORT").empty(),
                 "run with PICTALLY_TEST_FAKE_SMTP=1");
        FakeRelay relay(std::stoi(env("PICTALLY_TEST_SMTP_PORT")));
        QVERIFY(relay.listening());
        const std::string email = "relé@example.com";
        QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", email}}).status, 200);
        relay.stop();
        const auto conversations = relay.conversations();
        QCOMPARE(conversations.size(), std::size_t(1));
        const auto& c = conversations[0];

        const std::string login =
            std::string(1, '\0') + "pictally" + std::string(1, '\0') + env("PICTALLY_TEST_SMTP_PASSWORD");
        QVERIFY(c.find("AUTH PLAIN " + QByteArray::fromStdString(login).toBase64().toStdString() + "\n") !=
                std::string::npos);
        QVERIFY(c.find("MAIL FROM:<noreply@example.com>\n") != std::string::npos);
        QVERIFY(c.find("RCPT TO:<" + email + ">\n") != std::string::npos);
        QVERIFY(c.find("Subject: =?UTF-8?B?") != std::string::npos);
        QVERIFY(c.find("\nQUIT\n") != std::string::npos);

        const auto body = decodeBody(c);
        const auto at = body.find("Koden din er ");
        QVERIFY2(at != std::string::npos, body.c_str());
        const auto code = body.substr(at + 13, 6);
        QVERIFY(body.find("/auth/v1/verify?token=") != std::string::npos);
        // Nothing went to the mailbox folder, and the mailed code signs in.
        QVERIFY(api.lastMailTo(email).is_null());
        const auto verified =
            api.call("POST", "/auth/v1/verify", json{{"email", email}, {"token", code}, {"type", "email"}});
        QCOMPARE(verified.status, 200);
        // With a relay the server is not in local mode: there is no mailbox to list.
        QCOMPARE(api.call("GET", "/_dev/mail", std::nullopt, As::noKey()).status, 404);
    }

    void unreachableRelayIsAnError() {
        const auto r = api.call("POST", "/auth/v1/otp", json{{"email", "ingen-rele@example.com"}}, As::anon(),
                                {{"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(r.status, 500);
        JCOMPARE(r.body["code"], "unexpected_failure");
        // No code was kept for a mail that never left: asking again is not rate-limited.
        FakeRelay relay(std::stoi(env("PICTALLY_TEST_SMTP_PORT")));
        QVERIFY(relay.listening());
        QCOMPARE(api.call("POST", "/auth/v1/otp", json{{"email", "ingen-rele@example.com"}}).status, 200);
    }
};

QTEST_APPLESS_MAIN(BackendSmtpTest)
#include "backend_smtp_test.moc"
