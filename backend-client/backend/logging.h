#pragma once

#include <QLoggingCategory>

namespace backend {

//! Logging category of the backend client. Never receives tokens, keys or bodies.
Q_DECLARE_LOGGING_CATEGORY(lcBackend)

} // namespace backend
