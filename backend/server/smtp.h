#pragma once

#include <stdexcept>
#include <string>

namespace pictally::backend {

struct Mail;

// Where real mail goes when the server is given an SMTP relay.
struct SmtpSettings {
    std::string host; // empty: no relay, mail goes to the mailbox folder
    int port = 587;
    std::string security = "starttls"; // starttls | tls | none (none only to a loopback relay)
    std::string user;
    std::string password; // read from --smtp-password-file, never from the command line
    std::string from = "Pictally <noreply@localhost>";
    [[nodiscard]] bool enabled() const { return !host.empty(); }
};

class SmtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends one plain-text UTF-8 mail through the relay; throws SmtpError on any failure.
void sendSmtp(const SmtpSettings& settings, const Mail& mail);

} // namespace pictally::backend
