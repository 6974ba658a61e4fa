#pragma once

#include "smtp.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace pictally::backend {

// Outgoing mail. Without an SMTP relay every e-mail is written as one JSON file (mode 0600)
// into <data>/mail/, where a person or a test can read the code and follow the link; with a
// relay it is sent as real mail instead.
struct Mail {
    std::string to;
    std::string subject;
    std::string text;
    std::string kind; // signup, magiclink, email_change
    std::string code;
    std::string link;
};

class Mailbox {
public:
    Mailbox(std::filesystem::path folder, SmtpSettings smtp);
    // Throws SmtpError (relay) or std::runtime_error (folder) when the mail cannot be sent.
    void send(const Mail& mail);
    // Every mail written to the folder, oldest first (empty when mail goes to a relay).
    [[nodiscard]] nlohmann::json list() const;
    [[nodiscard]] bool local() const { return !m_smtp.enabled(); }

private:
    std::filesystem::path m_folder;
    SmtpSettings m_smtp;
};

} // namespace pictally::backend
