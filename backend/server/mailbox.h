#pragma once

#include <filesystem>
#include <string>

namespace pictally::backend {

// The local mailbox: every e-mail the backend sends is written as one JSON file (mode 0600)
// into <data>/mail/, where a person or a test can read the code and follow the link.
struct Mail {
    std::string to;
    std::string subject;
    std::string text;
    std::string kind;  // signup, magiclink, email_change
    std::string code;
    std::string link;
};

class Mailbox {
public:
    explicit Mailbox(std::filesystem::path folder);
    void send(const Mail &mail);

private:
    std::filesystem::path m_folder;
};

}  // namespace pictally::backend
