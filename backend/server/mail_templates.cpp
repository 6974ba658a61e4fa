#include "mail_templates.h"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pictally::backend {

namespace {

std::string text(const nlohmann::json& at, const char* key, const std::filesystem::path& file) {
    const auto it = at.find(key);
    if (it == at.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw std::runtime_error(file.string() + ": missing text \"" + key + "\"");
    }
    return it->get<std::string>();
}

MailTemplate mailTemplate(const nlohmann::json& all, const char* key, const std::filesystem::path& file) {
    const auto it = all.find(key);
    if (it == all.end() || !it->is_object()) {
        throw std::runtime_error(file.string() + ": missing mail \"" + key + "\"");
    }
    return {text(*it, "subject", file), text(*it, "text", file)};
}

} // namespace

MailTemplates loadMailTemplates(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read the mail texts in " + file.string());
    }
    const auto all = nlohmann::json::parse(in, nullptr, false);
    if (!all.is_object()) {
        throw std::runtime_error(file.string() + " is not a JSON object");
    }
    return {text(all, "someone", file), mailTemplate(all, "invite", file),
            mailTemplate(all, "reminder", file)};
}

std::string renderTemplate(const std::string& text, const std::map<std::string, std::string>& values) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto open = text.find('{', at);
        const auto close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) {
            break;
        }
        const auto value = values.find(text.substr(open + 1, close - open - 1));
        if (value == values.end()) {
            out.append(text, at, open + 1 - at); // not a placeholder: go on after the brace
            at = open + 1;
            continue;
        }
        out.append(text, at, open - at);
        out += value->second;
        at = close + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

namespace {

bool looksLikeAddress(const std::string& word) {
    if (word.find("://") != std::string::npos || word.find('@') != std::string::npos) {
        return true;
    }
    // A dot between a letter, digit or hyphen and two letters: a domain name.
    for (std::size_t i = 1; i + 2 < word.size(); ++i) {
        const auto before = static_cast<unsigned char>(word[i - 1]);
        if (word[i] == '.' && (std::isalnum(before) || before == '-') &&
            std::isalpha(static_cast<unsigned char>(word[i + 1])) &&
            std::isalpha(static_cast<unsigned char>(word[i + 2]))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string subjectName(const std::string& name) {
    constexpr std::size_t maxCharacters = 40;
    std::string joined;
    std::size_t at = 0;
    while (at < name.size()) {
        const auto start = name.find_first_not_of(" \t\r\n", at);
        if (start == std::string::npos) {
            break;
        }
        auto end = name.find_first_of(" \t\r\n", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const auto word = name.substr(start, end - start);
        joined += joined.empty() ? "" : " ";
        joined += looksLikeAddress(word) ? "…" : word;
        at = end;
    }
    // Cut at a character boundary (UTF-8: not before a continuation byte).
    std::size_t characters = 0;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if ((static_cast<unsigned char>(joined[i]) & 0xC0) != 0x80 && ++characters > maxCharacters) {
            return joined.substr(0, i) + "…";
        }
    }
    return joined;
}

std::map<std::string, std::string> subjectValues(std::map<std::string, std::string> values) {
    for (auto& [key, value] : values) {
        value = subjectName(value);
    }
    return values;
}

} // namespace pictally::backend
