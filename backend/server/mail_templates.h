#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace pictally::backend {

// The texts of the mails the functions send, shared with the TypeScript functions of a hosted
// project (backend/functions/_shared/mail_templates.json). Placeholders are `{name}`.
struct MailTemplate {
    std::string subject;
    std::string text;
};

struct MailTemplates {
    std::string someone; // stands in for a sender without a name
    MailTemplate invite;
    MailTemplate reminder;
};

// Throws std::runtime_error when the file is missing or lacks a text.
MailTemplates loadMailTemplates(const std::filesystem::path& file);

// Fills `{name}` placeholders in one pass: a value is never read as a placeholder itself, and
// a placeholder without a value stays as it is.
std::string renderTemplate(const std::string& text, const std::map<std::string, std::string>& values);

// A name as a subject line may carry it: what looks like an address (a URL, an e-mail address,
// a domain) becomes "…", and the rest is cut to 40 characters. A subject is what a mail
// client shows before anything else, so other people's words there stay short and point
// nowhere; the body shows them in full.
std::string subjectName(const std::string& name);
std::map<std::string, std::string> subjectValues(std::map<std::string, std::string> values);

} // namespace pictally::backend
