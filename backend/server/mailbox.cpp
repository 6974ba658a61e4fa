#include "mailbox.h"

#include "crypto.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unistd.h>

namespace pictally::backend {

Mailbox::Mailbox(std::filesystem::path folder, SmtpSettings smtp, bool development, MailLimits limits)
    : m_folder(std::move(folder))
    , m_smtp(std::move(smtp))
    , m_development(development)
    , m_perClient(limits.perClient, std::chrono::hours(1))
    , m_perRecipient(limits.perRecipient, std::chrono::hours(1)) {
    if (m_development) {
        std::filesystem::create_directories(m_folder);
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
}

void Mailbox::send(const Mail& mail, const std::string& client) {
    if (!available()) {
        throw MailUnavailable("no SMTP relay is set (smtp-host), so no mail can be sent");
    }
    auto recipient = mail.to;
    std::transform(recipient.begin(), recipient.end(), recipient.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (m_perClient.exhausted(client) || m_perRecipient.exhausted(recipient)) {
        throw MailRateLimited("mail rate limit reached");
    }
    m_perClient.add(client);
    m_perRecipient.add(recipient);
    if (m_smtp.enabled()) {
        sendSmtp(m_smtp, mail);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const nlohmann::json body = {{"to", mail.to},           {"subject", mail.subject}, {"text", mail.text},
                                 {"type", mail.kind},       {"code", mail.code},       {"link", mail.link},
                                 {"sent_at", millis / 1000}};
    const auto name =
        std::to_string(millis) + "-" + crypto::sha256Hex(crypto::randomBytes(8)).substr(0, 8) + ".json";
    const auto path = m_folder / name;
    const auto tmp = m_folder / ("." + name + ".tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot write mail into " + m_folder.string());
    }
    const auto text = body.dump(2) + "\n";
    const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write mail into " + m_folder.string());
    }
    std::filesystem::rename(tmp, path);
}

nlohmann::json Mailbox::list() const {
    std::vector<std::filesystem::path> files;
    if (!m_development) {
        return nlohmann::json::array();
    }
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
        const auto name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.empty() && name[0] != '.' &&
            entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    // Names start with the time in milliseconds, all of the same width for centuries to come.
    std::sort(files.begin(), files.end());
    auto out = nlohmann::json::array();
    for (const auto& file : files) {
        std::ifstream in(file);
        auto mail = nlohmann::json::parse(in, nullptr, false);
        if (mail.is_object()) {
            out.push_back(std::move(mail));
        }
    }
    return out;
}

} // namespace pictally::backend
