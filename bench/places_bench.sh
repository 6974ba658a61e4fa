#!/usr/bin/env bash
# Place search under load: 50 kept-alive clients for 20 s against a throwaway backend with
# the populated places loaded (run through tests/backend/with-backend.sh and with-places.sh,
# with the per-client search limit lifted: every client here comes from one address, so the
# limit would turn most of the run into refusals, and the figures into the time to say no).
# Prints wrk's latency distribution; the goal is a median of at most 20 ms, and the run fails
# when any search was not answered with 2xx or a socket failed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
url="${PICTALLY_TEST_BACKEND_URL:?run through with-backend.sh}"
out=$(mktemp "${TMPDIR:-/tmp}/places_bench.XXXXXX")
trap 'rm -f "$out"' EXIT
wrk -t2 -c50 -d20s --latency -s "$here/places_search.lua" "$url" | tee "$out" |
  sed -n '/Latency Distribution/,/requests in/p'
median=$(awk '$1 == "50%" { print $2 }' "$out")
echo "median latency: $median (goal <= 20ms)"
# "Non-2xx or 3xx responses: N" and "Socket errors: connect A, read B, write C, timeout D"
# appear only when there were any.
refused=$(awk -F': ' '/Non-2xx or 3xx responses/ { print $2 }' "$out")
sockets=$(awk '/Socket errors/ { n = 0; for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) n += $i + 0; print n }' "$out")
errors=$(( ${refused:-0} + ${sockets:-0} ))
echo "errors: $errors (goal 0)"
[ "$errors" -eq 0 ] || { echo "places_bench: $errors searches were not answered" >&2; exit 1; }
