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
// on a development server (dev-mailbox), the mailbox at /_dev/mail.
void mountWebPages(http::Server& server, db::Pool& pool, const Settings& settings, const Mailbox& mailbox);

// HTML text with &, <, >, " and ' escaped.
[[nodiscard]] std::string htmlEscape(const std::string& text);

} // namespace pictally::backend
