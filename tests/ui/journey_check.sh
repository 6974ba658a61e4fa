#!/usr/bin/env bash
# Two people's whole way through the program (a11y/journey.py), each in a window of their
# own, against a throwaway backend, on a virtual display with a session bus and accessibility
# bus of its own and no window manager.
#
#   journey_check.sh <pictally> <pictally-backend>
set -euo pipefail

app="$1"
server="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# A display number of its own: two checks starting at once must not race for :99.
# Debian's Python has the accessibility bindings; another python3 first on PATH may not.
python=/usr/bin/python3
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS PICTALLY_PROFILE
exec "$here/../backend/with-backend.sh" "$server" \
  xvfb-run -a -n $((100 + RANDOM % 800)) -e /dev/stderr -s "-screen 0 1280x800x24" \
  dbus-run-session -- "$python" "$here/a11y/journey.py" "$app"
