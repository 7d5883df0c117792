#!/usr/bin/env bash
# Runs a command with openbox managing the windows of $DISPLAY, for the window tests whose frames,
# focus or full screen depend on a window manager: run_under_xvfb.sh with_openbox.sh COMMAND...
# Openbox starts on the display with its stock configuration (decorated windows, 1-px border and a
# title bar), the command runs once openbox manages windows, and openbox goes with the command.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "$0: no DISPLAY: run it under run_under_xvfb.sh" >&2; exit 1; }
command -v openbox >/dev/null || { echo "openbox is missing: install the openbox package" >&2; exit 1; }
command -v xprop >/dev/null || { echo "xprop is missing: install the x11-utils package" >&2; exit 1; }

dir=$(mktemp -d)
. "${BASH_SOURCE%/*}/beside_server.sh"

# A home of its own: no user configuration, and its cache and session files stay out of the tree.
# Openbox runs the --startup command once it has taken the screen and manages windows.
HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" \
    openbox --sm-disable --startup "touch $dir/ready" </dev/null >"$dir/openbox.log" 2>&1 &
server=$!

managing() {
    [ -e "$dir/ready" ] || return 1
    # The root window names openbox's check window once it has the screen.
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id # 0x'
}
for _ in $(seq 200); do  # up to 10 s
    managing && break
    kill -0 "$server" 2>/dev/null || { echo "openbox exited" >&2; cat "$dir/openbox.log" >&2; exit 1; }
    sleep 0.05
done
managing || { echo "openbox did not take the screen" >&2; cat "$dir/openbox.log" >&2; exit 1; }

run_command "$@"
