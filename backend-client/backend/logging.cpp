#include "backend/logging.h"

namespace backend {

Q_LOGGING_CATEGORY(lcBackend, "pictally.backend")

} // namespace backend
