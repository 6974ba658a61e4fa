#!/usr/bin/env bash
# Test fixture: a second throwaway backend beside one that with-backend.sh started, for tests
# of an app that reaches two servers.
#
#   with-backend.sh <pictally-backend> with-second-backend.sh <pictally-backend> <command> [args...]
#
# The command sees the outer backend as PICTALLY_TEST_SECOND_BACKEND_URL,
# PICTALLY_TEST_SECOND_PUBLISHABLE_KEY and PICTALLY_TEST_SECOND_DATA_DIR, and the inner one
# under the usual names (with-backend.sh).
set -euo pipefail

server="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export PICTALLY_TEST_SECOND_BACKEND_URL="$PICTALLY_TEST_BACKEND_URL"
export PICTALLY_TEST_SECOND_PUBLISHABLE_KEY="$PICTALLY_TEST_PUBLISHABLE_KEY"
export PICTALLY_TEST_SECOND_DATA_DIR="$PICTALLY_TEST_DATA_DIR"
exec "$here/../backend/with-backend.sh" "$server" "$@"
