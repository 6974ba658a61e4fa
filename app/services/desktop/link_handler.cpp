#include "link_handler.h"

#include "desktop_links.h"
#include "main/messenger.h"
#include "router/route_table.h"
#include "router/router.h"
#include "state/app_state.h"

#include "backend/auth_client.h"
#include "backend/backend_error.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLinks, "pictally.links")

LinkHandler::LinkHandler(QString scheme, CompleteSession completeSession, AppState& state, Router& router,
                         Messenger& messenger)
    : m_scheme(std::move(scheme))
    , m_completeSession(std::move(completeSession))
    , m_state(&state)
    , m_router(&router)
    , m_messenger(&messenger)
{
}

QCoro::Task<> LinkHandler::open(QUrl link)
{
    if (!link.isValid() || link.scheme().compare(m_scheme, Qt::CaseInsensitive) != 0) {
        co_return;
    }
    if (isAuthCallback(link)) {
        QPointer<AppState> state = m_state;
        QPointer<Messenger> messenger = m_messenger;
        try {
            co_await m_completeSession(link);
        } catch (const backend::BackendError& error) {
            if (error.code() == backend::AuthClient::SwitchDeclinedCode) {
                // The user chose to keep the account; nothing changed.
                co_return;
            }
            qCInfo(lcLinks) << "the sign-in link was not completed:" << error.what();
            if (messenger) {
                messenger->show(QStringLiteral("Innloggingslenken virket ikke – be om en ny."));
            }
            co_return;
        } catch (const std::exception& error) {
            qCInfo(lcLinks) << "the sign-in link was not completed:" << error.what();
            // The user followed the link to sign in and would otherwise see nothing happen.
            if (messenger) {
                messenger->show(QStringLiteral("Innloggingslenken virket ikke – be om en ny."));
            }
            co_return;
        }
        // From now on the snapshot is the signed-in user's.
        if (state) {
            co_await state->load();
        }
        co_return;
    }
    if (const auto location = initialLocationFor(link, m_scheme); location && m_router) {
        // The screen only: codes, tokens and sign-in hashes stay out of the log.
        qCInfo(lcLinks).noquote() << "opened" << resolveLocation(*location).constLast().screenName();
        m_router->push(*location);
    }
}
