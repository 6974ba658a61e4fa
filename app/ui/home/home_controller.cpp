#include "home_controller.h"

#include "main/launch.h"
#include "main/providers.h"
#include "models/errors.h"

HomeController::HomeController(QObject* parent)
    : QObject(parent)
    , m_state(Provided<AppState>::instance)
{
    if (!m_state) {
        throw InvalidStateError(QStringLiteral("appStateProvider må overstyres"));
    }
    connect(m_state, &AppState::changed, this, &HomeController::changed);
}

HomeController::Status HomeController::status() const
{
    if (m_state->loaded()) {
        return Status::loaded;
    }
    // A retry clears the store's error without notifying; the error view stays, with its
    // button busy, until the new load ends.
    return m_state->hasLoadError() || m_retrying ? Status::failed : Status::loading;
}

void HomeController::retry()
{
    if (m_retrying) {
        return;
    }
    m_retrying = true;
    Q_EMIT changed();
    launch([](QPointer<HomeController> self, QPointer<AppState> state) -> QCoro::Task<> {
        co_await state->load();
        if (self) {
            self->m_retrying = false;
            Q_EMIT self->changed();
        }
    }(this, m_state));
}
