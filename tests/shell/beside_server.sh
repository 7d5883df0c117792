# Sourced by the scripts that run a command beside a server of their own (run_under_xvfb.sh,
# with_openbox.sh, run_under_sway.sh), once they made their temporary folder `$dir`: at the end, however
# it comes, the command and the server (`$server`, its pid once started) are stopped and the folder goes.
# `run_command COMMAND...` runs the command with no input and exits with its status.
server=
child=
cleanup() {
    [ -z "$child" ] || kill "$child" 2>/dev/null || true  # a test stopped from outside goes with its server
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

run_command() {
    "$@" </dev/null &
    child=$!
    local status=0
    wait "$child" || status=$?
    child=
    exit "$status"
}
