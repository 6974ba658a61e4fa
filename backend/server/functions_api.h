#pragma once

#include "gateway.h"
#include "mail_templates.h"
#include "settings.h"

namespace pictally::backend {

namespace http {
class Server;
} // namespace http

class AuthApi;
class Mailbox;
class StorageApi;

namespace db {
class Pool;
} // namespace db

// The edge functions under /functions/v1/<name>. Each runs the SQL function in the schema
// "edge" that holds its rules, in one transaction under the caller's role and claims, and does
// only what SQL cannot: e-mail, one-time sign-in tokens, reading and removing files.
class FunctionsApi {
public:
    FunctionsApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, const Settings& settings,
                 Mailbox& mailbox, AuthApi& auth, const StorageApi& storage);
    void mount(http::Server& server);

private:
    db::Pool& m_pool;
    const Keys& m_keys;
    SessionCheck& m_sessions;
    const Settings& m_settings;
    Mailbox& m_mailbox;
    AuthApi& m_auth;
    const StorageApi& m_storage;
    MailTemplates m_templates;
};

} // namespace pictally::backend
