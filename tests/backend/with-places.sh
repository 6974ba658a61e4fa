#!/usr/bin/env bash
# Runs a command against the backend of with-backend.sh after loading the populated places
# into its database:  with-backend.sh <server> with-places.sh <command> [args...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/../../backend/places/load-places.sh" "$PICTALLY_TEST_DATABASE"
exec "$@"
