#!/usr/bin/env bash
# Makes the README's screenshot: builds vorla, starts it under a private Xvfb (software GL) on the
# given paths (default: the sample pictures made below), waits for its first frame and saves the
# window to docs/screenshot.png.  Usage: scripts/screenshot.sh [PATH...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=${KZ_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target vorla

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -eq 0 ]; then
    # A small folder of generated pictures, so the shot needs no files from outside the repository.
    mkdir -p "$work/pictures"
    convert -size 1600x1000 gradient:'#1d3b5a-#d98c3f' -fill '#f4e9d8' -draw 'circle 1150,330 1150,450' \
        -fill '#0e1f2e' -draw 'polygon 0,1000 420,520 760,780 1100,460 1600,900 1600,1000' \
        "$work/pictures/01-dusk.jpg"
    convert -size 1200x1200 plasma:'#2f6b3a-#a8d5a2' "$work/pictures/02-moss.jpg"
    set -- "$work/pictures"
fi
mkdir -p docs
out="$PWD/docs/screenshot.png"

# Runs inside the Xvfb: start the viewer (default settings, in a folder of its own, the info line
# on), wait for its canvas, let the first picture arrive, grab.
cat > "$work/shoot.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
out=$1; shift
XDG_CONFIG_HOME="$WORK/config" KZ_TRACE=1 build/src/shell/vorla --info "$@" 2>"$WORK/trace.log" &
pid=$!
for _ in $(seq 200); do
    grep -q 'attach px=' "$WORK/trace.log" 2>/dev/null && break
    sleep 0.05
done
# The first picture decodes and uploads after attachment; once it is on screen the window goes idle,
# so wait until the process has used no CPU for a second (at most a minute on a busy machine).
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
last=$(cpu); still=0
for _ in $(seq 240); do
    sleep 0.25
    now=$(cpu)
    if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last=$now
    [ "$still" -ge 4 ] && break
done
# The viewer's own top-level window, whatever size it chose for this screen.
win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
if [ -n "$win" ]; then import -window "$win" "$out"; else import -window root -crop 1280x800+0+0 +repage "$out"; fi
kill "$pid"
INNER
chmod +x "$work/shoot.sh"
WORK="$work" tests/shell/run_under_xvfb.sh "$work/shoot.sh" "$out" "$@"
echo "wrote $out"
