#pragma once

#include "settings.h"

namespace pictally::backend {

namespace http {
class Server;
} // namespace http

class Mailbox;

namespace db {
class Pool;
} // namespace db

// What a browser sees: the pages behind join and invitation links (under /web, the default
// address the app builds links with), which open the desktop app through its URI scheme, and,
// in local mode, the mailbox at /_dev/mail.
void mountWebPages(http::Server& server, db::Pool& pool, const Settings& settings, const Mailbox& mailbox);

// Local mode: mail stays in the mailbox folder and the server listens on loopback only.
[[nodiscard]] bool localMode(const Settings& settings, const Mailbox& mailbox);

// HTML text with &, <, >, " and ' escaped.
[[nodiscard]] std::string htmlEscape(const std::string& text);

} // namespace pictally::backend
