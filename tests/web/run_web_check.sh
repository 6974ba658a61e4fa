#!/usr/bin/env bash
# Runs a browser check of the web app: skips (77) where the built app, the check's packages or
# Chromium are missing (./dev test installs and builds all three), else runs the rest of the
# command line with the server serving the built app.
#
#   run_web_check.sh <built web app> <command...>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
web="$1"
shift
if [ ! -f "$web/index.html" ]; then
  echo "the web app is not built (npm ci in web/, then the build; ./dev test does both)" >&2
  exit 77
fi
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  echo "puppeteer-core is not installed (npm ci in tests/web; ./dev test does)" >&2
  exit 77
fi
if ! command -v chromium >/dev/null 2>&1 && [ ! -x /usr/bin/chromium ]; then
  echo "chromium is not installed (./dev setup)" >&2
  exit 77
fi
export PICTALLY_TEST_SERVER_ARGS="${PICTALLY_TEST_SERVER_ARGS:-} --web-app-dir $web"
exec "$@"
