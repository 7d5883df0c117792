#!/usr/bin/env bash
# Runs a command under its own Xvfb with Mesa's software rasteriser (llvmpipe). Xvfb picks a free
# display itself and reports it through -displayfd, so parallel runs never race for a number. The
# screen is 1280 x 1024 unless KZ_XVFB_SCREEN says otherwise (WIDTHxHEIGHTxDEPTH).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing: install the xvfb package" >&2; exit 1; }

dir=$(mktemp -d)
. "${BASH_SOURCE%/*}/beside_server.sh"
Xvfb -displayfd 3 -screen 0 "${KZ_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!

for _ in $(seq 200); do  # up to 10 s for the server to come up
    [ -s "$dir/display" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$dir/display")"
export QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=xcb_glx
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
run_command "$@"
