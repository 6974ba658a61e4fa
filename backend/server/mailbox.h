#pragma once

#include "rate_limiter.h"
#include "smtp.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace pictally::backend {

// Outgoing mail: sent through the SMTP relay, or, in development only, written as one JSON file
// (mode 0600) into <data>/mail/, where a person or a test can read the code and follow the
// link. With neither, every send fails with MailUnavailable. Every mail is charged to one limit
// per client address and one per recipient, whichever path asked for it.
struct Mail {
    std::string to;
    std::string subject;
    std::string text;
    std::string kind; // signup, magiclink, email_change
    std::string code;
    std::string link;
};

class MailUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MailRateLimited : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MailLimits {
    int perClient = 60;    // an hour
    int perRecipient = 10; // an hour
};

class Mailbox {
public:
    Mailbox(std::filesystem::path folder, SmtpSettings smtp, bool development, MailLimits limits);
    // Throws MailRateLimited when `client` or the recipient used up its mail, MailUnavailable
    // without a way to send, SmtpError (relay) or std::runtime_error (folder) on failure.
    void send(const Mail& mail, const std::string& client);
    // Every mail written to the development folder, oldest first.
    [[nodiscard]] nlohmann::json list() const;
    [[nodiscard]] bool development() const { return m_development; }
    [[nodiscard]] bool available() const { return m_development || m_smtp.enabled(); }

private:
    std::filesystem::path m_folder;
    SmtpSettings m_smtp;
    bool m_development;
    RateLimiter m_perClient;
    RateLimiter m_perRecipient;
};

} // namespace pictally::backend
