#!/usr/bin/env bash
# Place search under load: 50 kept-alive clients for 20 s against a throwaway backend with
# the populated places loaded (run through tests/backend/with-backend.sh and with-places.sh).
# Prints wrk's latency distribution; the goal is a median of at most 20 ms.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
url="${PICTALLY_TEST_BACKEND_URL:?run through with-backend.sh}"
wrk -t2 -c50 -d20s --latency -s "$here/places_search.lua" "$url" | tee /tmp/places_bench.$$ |
  sed -n '/Latency Distribution/,/requests in/p'
median=$(awk '$1 == "50%" { print $2 }' /tmp/places_bench.$$)
echo "median latency: $median (goal <= 20ms)"
grep -E "Non-2xx|Socket errors" /tmp/places_bench.$$ || echo "errors: 0"
rm -f /tmp/places_bench.$$
