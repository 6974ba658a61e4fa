/*
 * Delivers one mail by holding a whole SMTP conversation over a blocking socket. sendSmtp checks
 * its input, then opens a Session, which connects, switches to TLS when asked, and trades command
 * lines for expected reply codes. The steps run in a fixed order, since the relay accepts each
 * only after the one before. A wrong code, a timeout or a lost connection surfaces as SmtpError
 * and ends the conversation. Session owns the socket and the TLS objects, so they are released
 * however sendSmtp is left.
 */
#include "smtp.h"

#include "crypto.h"
#include "mailbox.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace pictally::backend {

namespace {

std::string base64(const std::string& data) {
    auto text = crypto::base64UrlEncode(data);
    for (auto& c : text) {
        c = c == '-' ? '+' : (c == '_' ? '/' : c);
    }
    // One input byte encodes to two characters and gets two signs, two bytes get one, three bytes
    // none.
    while (text.size() % 4 != 0) {
        text.push_back('=');
    }
    return text;
}

bool isLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// One SMTP conversation over a socket, upgraded to TLS when asked.
class Session {
public:
    Session(const std::string& host, int port) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
            throw SmtpError("cannot resolve the mail relay " + host);
        }
        for (auto* a = found; a && m_fd < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                continue;
            }
            // The 20 seconds bound a single blocking call, not the whole conversation.
            timeval timeout{20, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                m_fd = fd;
            } else {
                ::close(fd);
            }
        }
        freeaddrinfo(found);
        if (m_fd < 0) {
            throw SmtpError("cannot connect to the mail relay " + host + ":" + std::to_string(port));
        }
    }

    ~Session() {
        // SSL_shutdown still writes to the socket, so TLS ends before the descriptor closes.
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        if (m_ctx) {
            SSL_CTX_free(m_ctx);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The objects go into members before the handshake, so a throw from here leaves them to the
    // destructor.
    void startTls(const std::string& host) {
        m_ctx = SSL_CTX_new(TLS_client_method());
        if (!m_ctx) {
            throw SmtpError("cannot set up TLS");
        }
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(m_ctx);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_tlsext_host_name(m_ssl, host.c_str());
        // Chain verification alone would accept a valid certificate of another host; this ties it
        // to the relay's name.
        SSL_set1_host(m_ssl, host.c_str());
        if (SSL_connect(m_ssl) != 1) {
            throw SmtpError("TLS with the mail relay failed (certificate or protocol)");
        }
    }

    void write(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const auto n = m_ssl ? SSL_write(m_ssl, text.data() + sent, static_cast<int>(text.size() - sent))
                                 : ::write(m_fd, text.data() + sent, text.size() - sent);
            if (n <= 0) {
                throw SmtpError("the mail relay closed the connection");
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads one (possibly multi-line) reply and checks its code.
    void expect(int code) {
        while (true) {
            const auto line = readLine();
            if (line.size() < 3) {
                throw SmtpError("the mail relay sent a malformed reply");
            }
            // A hyphen after the code announces more lines: "250-SIZE" continues, "250 HELP" ends
            // the reply. Only the last line's code is compared.
            if (line.size() == 3 || line[3] != '-') {
                if (std::atoi(line.substr(0, 3).c_str()) != code) {
                    throw SmtpError("the mail relay refused: " + line.substr(0, 200));
                }
                return;
            }
        }
    }

    void command(const std::string& line, int code) {
        write(line + "\r\n");
        expect(code);
    }

private:
    // One read may bring several lines; what follows the first stays in m_buffer for the next
    // call.
    std::string readLine() {
        while (true) {
            const auto end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                auto line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            if (m_buffer.size() > 64 * 1024) {
                throw SmtpError("the mail relay sent an overlong reply");
            }
            char chunk[4096];
            const auto n = m_ssl ? SSL_read(m_ssl, chunk, sizeof chunk) : ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0) {
                throw SmtpError("the mail relay closed the connection");
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int m_fd = -1;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_buffer;
};

// "Pictally <noreply@localhost>" gives noreply@localhost; text without brackets comes back whole.
std::string address(const std::string& from) {
    const auto open = from.find('<');
    const auto close = from.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
        return from.substr(open + 1, close - open - 1);
    }
    return from;
}

std::string rfc2822Date() {
    const auto t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return text;
}

// A line break would start a new header, or a new command where the value goes into MAIL FROM or
// RCPT TO.
void rejectLineBreaks(const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) {
        throw SmtpError("mail header values may not contain line breaks");
    }
}

} // namespace

void sendSmtp(const SmtpSettings& settings, const Mail& mail) {
    for (const auto* value : {&mail.to, &mail.subject, &settings.from}) {
        rejectLineBreaks(*value);
    }
    // Checked before the socket opens, so the password does not leave in clear text.
    if (settings.security == "none" && !settings.user.empty() && !isLoopback(settings.host)) {
        throw SmtpError("refusing to send SMTP credentials without TLS to " + settings.host);
    }
    Session session(settings.host, settings.port);
    // With "tls" the handshake comes before the relay's greeting; with "starttls" the greeting and
    // first EHLO are plain.
    if (settings.security == "tls") {
        session.startTls(settings.host);
    }
    session.expect(220);
    session.command("EHLO pictally-backend", 250);
    if (settings.security == "starttls") {
        session.command("STARTTLS", 220);
        session.startTls(settings.host);
        // Capabilities named before TLS no longer count, so the greeting is repeated.
        session.command("EHLO pictally-backend", 250);
    }
    if (!settings.user.empty()) {
        // AUTH PLAIN wants an empty identity, NUL, user, NUL, password. The NULs are built by
        // count because a "\0" literal would convert to an empty string.
        session.command("AUTH PLAIN " + base64(std::string(1, '\0') + settings.user + std::string(1, '\0') +
                                               settings.password),
                        235);
    }
    session.command("MAIL FROM:<" + address(settings.from) + ">", 250);
    session.command("RCPT TO:<" + mail.to + ">", 250);
    session.command("DATA", 354);

    // The body goes base64-encoded: no dot-stuffing, no line-length or 8-bit concerns.
    const auto body = base64(mail.text);
    std::string message =
        "From: " + settings.from + "\r\nTo: <" + mail.to + ">\r\nSubject: =?UTF-8?B?" + base64(mail.subject) +
        "?=\r\nDate: " + rfc2822Date() + "\r\nMessage-ID: <" +
        crypto::sha256Hex(crypto::randomBytes(16)).substr(0, 32) +
        "@pictally-backend>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    // MIME allows 76 characters a line: a body of 100 goes out as 76 and 24.
    for (std::size_t i = 0; i < body.size(); i += 76) {
        message += body.substr(i, 76) + "\r\n";
    }
    // A lone dot ends DATA, and base64 contains no dot that could end it earlier.
    message += ".\r\n";
    session.write(message);
    session.expect(250);
    session.write("QUIT\r\n");
}

} // namespace pictally::backend
