#!/usr/bin/env bash
# Runs a command under its own headless Wayland compositor (sway with its pixman renderer, no
# Xwayland) on Mesa's software GL: run_under_sway.sh COMMAND [ARGS...]. The output is 1280 x 800, drawn
# 60 times a second, or SWAY_REFRESH_HZ times: a screen read with grim (which waits for the next frame the
# compositor draws) sees every frame it draws when a read takes less than one of them.
#
# sway refuses to run as root: as root it runs as nobody (setpriv), in a private runtime folder that
# user owns, and the command (root) reaches it through the socket's full path in WAYLAND_DISPLAY.
# Where the compositor itself cannot start (no user to switch to, a sandbox that forbids it), the
# command does not run and the script exits 77, which ctest counts as skipped; its reason is printed.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
for tool in sway grim wtype; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: install the $tool package" >&2; exit 1; }
done

dir=$(mktemp -d)
. "${BASH_SOURCE%/*}/beside_server.sh"
chmod 755 "$dir"
mkdir -m 700 "$dir/runtime"
cat >"$dir/config" <<'EOF'
xwayland disable
output HEADLESS-1 resolution 1280x800 position 0 0
default_border none
default_floating_border none
focus_follows_mouse no
EOF
refresh=${SWAY_REFRESH_HZ:-}
if [ -n "$refresh" ]; then
    [[ "$refresh" =~ ^[1-9][0-9]?$ ]] || { echo "SWAY_REFRESH_HZ must be 1 to 99, not $refresh" >&2; exit 2; }
    echo "output HEADLESS-1 mode --custom 1280x800@${refresh}Hz" >>"$dir/config"
fi
chmod 644 "$dir/config"

as_user=()
if [ "$(id -u)" = 0 ]; then
    command -v setpriv >/dev/null || { echo "setpriv is missing: install the util-linux package" >&2; exit 1; }
    chown 65534:65534 "$dir/runtime"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

env -i PATH="$PATH" HOME="$dir" XDG_RUNTIME_DIR="$dir/runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway --config "$dir/config" </dev/null >"$dir/sway.log" 2>&1 &
server=$!

socket=
for _ in $(seq 200); do  # up to 10 s for the compositor to take its socket
    socket=$(find "$dir/runtime" -maxdepth 1 -type s -name 'wayland-*' 2>/dev/null | head -n1)
    [ -n "$socket" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$socket" ]; then
    echo "SKIPPED: the Wayland compositor (sway, headless) did not start here; its log:" >&2
    cat "$dir/sway.log" >&2
    exit 77
fi

unset DISPLAY
export WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland
export QT_QPA_PLATFORM=wayland
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
run_command "$@"
