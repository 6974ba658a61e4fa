#include "web_pages.h"

#include "crypto.h"
#include "database.h"
#include "http_server.h"
#include "http_util.h"
#include "mailbox.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace pictally::backend {

namespace {

const std::regex secretPattern("^[A-Za-z0-9_-]{1,200}$");

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html>\n<html lang=\"nb\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"robots\" content=\"noindex\"><title>" +
           htmlEscape(title) +
           "</title><style>"
           "body{font-family:system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem;"
           "color:#1c1b1f;line-height:1.5}"
           "h1{font-size:1.6rem}.button{display:inline-block;background:#6750a4;color:#fff;"
           "padding:.8rem 1.4rem;border-radius:2rem;text-decoration:none;font-weight:600}"
           ".small{color:#625b71;font-size:.9rem;margin-top:2rem}</style></head><body>" +
           body + "</body></html>\n";
}

void sendPage(http::Response& res, int status, const std::string& html) {
    res.status = status;
    // The address carries a secret: never hand it on, and run nothing but our own styles.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(html, "text/html; charset=utf-8");
}

void sendInvalid(http::Response& res) {
    sendPage(res, 404,
             page("Pictally", "<h1>Lenken virker ikke</h1><p>Invitasjonen finnes ikke lenger eller er "
                              "skrevet feil. Be den som inviterte deg om en ny lenke.</p>"));
}

// The app link's query: only the parameters the app knows, each a value of the expected form.
std::string appQuery(const http::Request& req, const std::vector<std::string>& names) {
    std::string query;
    for (const auto& name : names) {
        if (!req.has_param(name.c_str())) {
            continue;
        }
        const auto value = req.get_param_value(name.c_str());
        const bool ok = name == "otp" ? std::regex_match(value, secretPattern) : crypto::isUuid(value);
        if (ok) {
            query += (query.empty() ? "?" : "&") + name + "=" + http::urlEncode(value);
        }
    }
    return query;
}

// The app link names the server it came from, so that an app built for another server
// opens it in a window of this one.
std::string withServer(const std::string& appLink, const Settings& settings) {
    return appLink + (appLink.find('?') == std::string::npos ? "?" : "&") +
           "server=" + http::urlEncode(settings.webAppUrl);
}

void sendLinkPage(http::Response& res, const Settings& settings, const std::optional<std::string>& groupName,
                  const std::string& appLink) {
    if (!groupName) {
        sendInvalid(res);
        return;
    }
    sendPage(
        res, 200,
        page("Bli med i " + *groupName + " – Pictally",
             "<h1>Du er invitert til «" + htmlEscape(*groupName) +
                 "»</h1><p>Gruppa samler bildene fra det dere har opplevd sammen i Pictally.</p>"
                 "<p><a class=\"button\" href=\"" +
                 htmlEscape(settings.appUriScheme + "://" + withServer(appLink, settings)) +
                 "\">Åpne i Pictally</a></p>"
                 "<p class=\"small\">Skjer det ingenting? Da har du ikke Pictally på denne maskinen ennå. "
                 "Last ned appen, installer den og trykk på knappen igjen.</p>"));
}

// --- The web app: static files built from web/ ---

// Only names the build makes: no folders beyond assets/, no dot files, nothing to climb with.
const std::regex webFilePattern("^(assets/)?[A-Za-z0-9_-][A-Za-z0-9_.-]{0,127}$");

std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

std::string contentTypeOf(const std::string& name) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (ext == "js") {
        return "text/javascript; charset=utf-8";
    }
    if (ext == "css") {
        return "text/css; charset=utf-8";
    }
    if (ext == "html") {
        return "text/html; charset=utf-8";
    }
    if (ext == "svg") {
        return "image/svg+xml";
    }
    if (ext == "png") {
        return "image/png";
    }
    if (ext == "json" || ext == "webmanifest") {
        return "application/json";
    }
    return "application/octet-stream";
}

bool acceptsGzip(const http::Request& req) {
    return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

// The origin of an address ("https://host:port"), and the same host for WebSockets.
std::string originOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// The page may run only its own scripts and talk only to this backend; it carries secrets in
// its address (codes, tokens), which no other site learns.
std::string webAppPolicy(const Settings& settings) {
    const std::string origin = originOf(settings.publicUrl);
    std::string socket = origin;
    if (socket.rfind("https://", 0) == 0) {
        socket.replace(0, 5, "wss");
    } else if (socket.rfind("http://", 0) == 0) {
        socket.replace(0, 4, "ws");
    }
    return "default-src 'none'; script-src 'self'; worker-src 'self'; style-src 'self'; "
           "img-src 'self' blob: data: " +
           origin + "; media-src 'self' blob: " + origin + "; connect-src 'self' " + origin + " " + socket +
           "; font-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors "
           "'none'";
}

void secureWebHeaders(http::Response& res, const Settings& settings) {
    res.set_header("Content-Security-Policy", webAppPolicy(settings));
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cross-Origin-Opener-Policy", "same-origin");
}

// Sends a built file, compressed when the build made a compressed copy and the client takes it.
bool sendWebFile(const http::Request& req, http::Response& res, const Settings& settings,
                 const std::string& name, const std::string& cacheControl) {
    const auto path = settings.webAppDir / name;
    std::optional<std::string> body;
    bool compressed = false;
    if (acceptsGzip(req)) {
        body = readWhole(path.string() + ".gz");
        compressed = body.has_value();
    }
    if (!body) {
        body = readWhole(path);
    }
    if (!body) {
        return false;
    }
    res.status = 200;
    secureWebHeaders(res, settings);
    res.set_header("Cache-Control", cacheControl);
    res.set_header("Vary", "Accept-Encoding");
    if (compressed) {
        res.set_header("Content-Encoding", "gzip");
    }
    res.set_content(std::move(*body), contentTypeOf(name));
    return true;
}

// The app's page for every address of the app; the page itself reads the address.
bool sendWebApp(const http::Request& req, http::Response& res, const Settings& settings) {
    return sendWebFile(req, res, settings, "index.html", "no-cache");
}

} // namespace

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

void mountWebPages(http::Server& server, db::Pool& pool, const Settings& settings, const Mailbox& mailbox) {
    // Only a development server, told so in its settings, has the mailbox.
    if (mailbox.development()) {
        server.Get("/_dev/mail", [&mailbox](const http::Request& req, http::Response& res) {
            res.set_header("Cache-Control", "no-store");
            // A web page can point any name at 127.0.0.1 (DNS rebinding) and read this list
            // as its own origin; such a request carries the page's host name, not loopback.
            // A proxy's requests say whatever Host their client chose.
            if (!http::isLoopbackHost(req.get_header_value("Host")) || req.viaProxy) {
                http::sendJson(res, 403,
                               nlohmann::json{{"message", "The mailbox answers only on a loopback address"}});
                return;
            }
            http::sendJson(res, 200, mailbox.list());
        });
    }

    // Group names are looked up as the server itself: whoever holds the link may see the name.
    auto groupName = [&pool](const std::string& sql,
                             const std::string& secret) -> std::optional<std::string> {
        try {
            auto lease = pool.acquire();
            const auto r = lease->exec(sql, {secret});
            return r.rows() > 0 ? r.get(0, 0) : std::nullopt;
        } catch (const db::Error& e) {
            std::cerr << "web: database error " << e.sqlstate << '\n';
            return std::nullopt;
        }
    };

    // Hashed names change with their content: a browser may keep them for a year.
    server.Get(
        R"(/web/(assets/[^/]+|icon\.svg|download-worker\.js))", [&settings](const http::Request& req, http::Response& res) {
            const std::string name = req.matches[1];
            const bool hashed = name.rfind("assets/", 0) == 0;
            // The service worker keeps its address, so a browser must ask for it every time.
            const std::string caching = hashed                      ? "public, max-age=31536000, immutable"
                                        : name == "download-worker.js" ? "no-cache"
                                                                       : "public, max-age=3600";
            if (!std::regex_match(name, webFilePattern) || !sendWebFile(req, res, settings, name, caching)) {
                res.status = 404;
                res.set_header("X-Content-Type-Options", "nosniff");
                res.set_content("Not found", "text/plain; charset=utf-8");
            }
        });

    server.Get(R"(/web/join/([^/]+))", [&settings, groupName](const http::Request& req, http::Response& res) {
        if (sendWebApp(req, res, settings)) {
            return;
        }
        const std::string code = req.matches[1];
        if (!std::regex_match(code, secretPattern)) {
            sendInvalid(res);
            return;
        }
        const auto name = groupName("select g.name from public.groups g where g.invite_code = $1", code);
        sendLinkPage(res, settings, name, "join/" + code + appQuery(req, {"m", "r"}));
    });

    server.Get(R"(/web/invitasjon/([^/]+))", [&settings, groupName](const http::Request& req,
                                                                    http::Response& res) {
        if (sendWebApp(req, res, settings)) {
            return;
        }
        const std::string token = req.matches[1];
        if (!std::regex_match(token, secretPattern)) {
            sendInvalid(res);
            return;
        }
        const auto name = groupName("select g.name from public.group_invitation_tokens t"
                                    " join public.group_invitations i on i.id = t.invitation_id"
                                    " join public.groups g on g.id = i.group_id"
                                    " where t.token_hash = private.token_hash($1) and i.status <> 'revoked'",
                                    token);
        sendLinkPage(res, settings, name, "invitasjon/" + token + appQuery(req, {"otp", "r"}));
    });

    // The app's own screens (group list, groups, requests, the answer, the account).
    server.Get(R"(/web/(g/[^/]+|g/[^/]+/bilder|g/[^/]+/foto|r/[^/]+|r/[^/]+/svar|konto))",
               [&settings](const http::Request& req, http::Response& res) {
                   if (!sendWebApp(req, res, settings)) {
                       sendInvalid(res);
                   }
               });

    server.Get(R"(/web/?)", [&settings](const http::Request& req, http::Response& res) {
        if (sendWebApp(req, res, settings)) {
            return;
        }
        sendPage(res, 200,
                 page("Pictally", "<h1>Pictally</h1><p>Her samler dere bildene fra det dere har opplevd "
                                  "sammen. Åpne Pictally-appen for å fortsette.</p>"));
    });
}

} // namespace pictally::backend
