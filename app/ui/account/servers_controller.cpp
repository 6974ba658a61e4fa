#include "servers_controller.h"

#include "config.h"
#include "main/launch.h"
#include "main/providers.h"
#include "services/servers/server_links.h"

#include <QVariantMap>

namespace {

const QString builtInName = QStringLiteral("Pictally");

QVariantMap entry(const QString& profile, const QString& name, const QString& host) {
    return {{u"profile"_qs, profile}, {u"name"_qs, name}, {u"host"_qs, host}};
}

QString builtInHost(const ServerLinks& links) {
    const QUrl web = links.builtIn().webAppBaseUrl;
    return ServerDocument{.webAppBaseUrl = web}.host();
}

} // namespace

ServersController::ServersController(QObject* parent)
    : ServersController(Provided<ServerLinks>::instance, parent) {
}

ServersController::ServersController(ServerLinks* links, QObject* parent)
    : QObject(parent)
    , m_links(links) {
}

QString ServersController::currentName() const {
    if (!m_links || !m_links->current()) {
        return builtInName;
    }
    return m_links->current()->document.name;
}

QString ServersController::currentHost() const {
    if (!m_links) {
        return ServerDocument{.webAppBaseUrl = QUrl(QString::fromUtf8(config::webAppBaseUrl))}.host();
    }
    return m_links->current() ? m_links->current()->document.host() : builtInHost(*m_links);
}

QVariantList ServersController::others() const {
    QVariantList out;
    if (!m_links) {
        return out;
    }
    if (m_links->current()) {
        out.append(entry(QString(), builtInName, builtInHost(*m_links)));
    }
    for (const auto& binding : m_links->remembered()) {
        if (!m_links->current() || binding.profile != m_links->current()->profile) {
            out.append(entry(binding.profile, binding.document.name, binding.document.host()));
        }
    }
    return out;
}

void ServersController::setAdding(bool adding) {
    if (adding != m_adding) {
        m_adding = adding;
        if (!adding) {
            m_address.clear();
        }
        Q_EMIT changed();
    }
}

void ServersController::setAddress(const QString& address) {
    if (address != m_address) {
        m_address = address;
        Q_EMIT changed();
    }
}

void ServersController::openServer(const QString& profile) {
    if (m_links) {
        m_links->openServerWindow(profile);
    }
}

bool ServersController::isLink(const QString& text) const {
    return m_links && m_links->isOpenableLink(text);
}

void ServersController::openLink(const QString& text) {
    if (m_links) {
        launch(m_links->open(text));
    }
}

void ServersController::refresh() {
    Q_EMIT changed();
}

void ServersController::add() {
    if (!m_links || m_busy) {
        return;
    }
    m_busy = true;
    Q_EMIT changed();
    launch([](QPointer<ServersController> self, QPointer<ServerLinks> links, QString typed) -> QCoro::Task<> {
        bool opened = false;
        try {
            auto adding = links->addServer(typed);
            opened = co_await std::move(adding);
        } catch (...) {
            if (self) {
                self->m_busy = false;
                Q_EMIT self->changed();
            }
            throw;
        }
        if (self) {
            self->m_busy = false;
            if (opened) {
                self->setAdding(false);
            }
            Q_EMIT self->changed();
        }
    }(this, m_links, m_address));
}
