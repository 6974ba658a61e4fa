#!/usr/bin/env bash
# Type-checks the edge functions and the runner under Deno and runs edge_shared_test.ts, with
# Deno and the packages from `npm ci` in tests/edge (./dev test runs it); skipped without them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deno="$here/node_modules/.bin/deno"
if [ ! -x "$deno" ] || [ ! -d "$here/node_modules/nodemailer" ]; then
  echo "Deno and the functions' packages are not installed; run ./dev test (or npm ci in tests/edge)" >&2
  exit 77
fi
# Deno keeps its type-check cache in DENO_DIR (the build folder under CTest).
if [ -z "${DENO_DIR:-}" ]; then
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/pictally-deno-check.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  export DENO_DIR="$tmp"
fi
export DENO_NO_UPDATE_CHECK=1 NO_COLOR=1
cd "$here"
"$deno" check --config deno.json --no-remote runner.ts ../../backend/functions/*/index.ts
"$deno" test --config deno.json --no-remote --allow-net=127.0.0.1,mail.example.com --allow-env --allow-sys \
  edge_shared_test.ts
