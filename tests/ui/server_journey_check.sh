#!/usr/bin/env bash
# An app built for one throwaway backend joins a group of a second one in the real window
# (a11y/server_journey.py), on a virtual display with buses of its own.
#
#   server_journey_check.sh <pictally> <pictally-backend>
set -euo pipefail

app="$1"
server="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python=/usr/bin/python3
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS PICTALLY_PROFILE
export PICTALLY_TEST_SERVER_ARGS="--name Hyttegjengen"
exec "$here/../backend/with-backend.sh" "$server" \
  "$here/../app-backend/with-second-backend.sh" "$server" \
  xvfb-run -a -n $((100 + RANDOM % 800)) -e /dev/stderr -s "-screen 0 1280x800x24" \
  dbus-run-session -- "$python" "$here/a11y/server_journey.py" "$app"
