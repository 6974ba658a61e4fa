#pragma once

#include <string_view>

namespace pictally::backend {

// The maintenance commands beside the server itself: `backup`, `verify`, `restore` and
// `migrate` (see backupUsage in backup.cpp).
[[nodiscard]] bool isMaintenanceCommand(std::string_view word);

// Runs one of them with the whole command line (argv[1] is the command); gives the exit status.
int runMaintenanceCommand(int argc, char** argv);

} // namespace pictally::backend
