#!/usr/bin/env bash
# Runs supabase_js_check.mjs (or the script and arguments given) with the client installed by
# `npm ci` (./dev test does that).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ ! -d "$here/node_modules/@supabase/supabase-js" ]; then
  echo "@supabase/supabase-js is not installed; run ./dev test (or npm ci in tests/backend)" >&2
  exit 77
fi
[ $# -gt 0 ] || set -- "$here/supabase_js_check.mjs"
exec node "$@"
