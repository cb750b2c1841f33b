#!/usr/bin/env bash
# Stops the soak with SIGTERM, then with SIGHUP, while its controller runs, and checks that it left
# nothing behind: no controller, no cloud simulator, no printer service, no run folder.
#   soak_signal_test.sh ROOT BUILD
set -uo pipefail
root="$1" build="$2"
work="$(mktemp -d)"
printer_tool="$root/tests/fixtures/test_printer/test-printer"
trap '"$printer_tool" stop-all "$work/registry" >/dev/null 2>&1; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

start_time() { awk '{ print $22 }' "/proc/$1/stat" 2>/dev/null; }
now_us() { echo "${EPOCHREALTIME/./}"; }
wait_until() { # seconds command...: polls every 0.1 s
    local deadline=$(($(now_us) + $1 * 1000000))
    shift
    until "$@"; do
        (($(now_us) >= deadline)) && return 1
        sleep 0.1
    done
}

for signal in TERM HUP; do
    log="$work/soak-$signal.log"
    rm -rf "$work/registry"
    "$root/tools/soak/soak" --build "$build" --faxes 60 --kills 12 --settle 30 \
        --registry "$work/registry" >"$log" 2>&1 &
    soak=$!
    controller_running() { pgrep -P "$soak" -f telvora-soak-program >/dev/null; }
    wait_until 60 controller_running || { cat "$log"; fail "$signal: the soak's controller never ran"; }

    run="$(sed -n 's/^soak: seed [0-9]*, run folder \(.*\)$/\1/p' "$log")"
    [[ -d "$run" ]] || fail "$signal: no run folder in: $(cat "$log")"
    instance="$(cat "$work/registry"/* 2>/dev/null | head -1)"
    [[ -d "$instance" ]] || fail "$signal: no printer service recorded"
    # What the soak started, each with its start time, so that a number used again is no match.
    started=()
    for pid in $(pgrep -P "$soak") "$(cat "$instance/daemon.pid")"; do
        started+=("$pid:$(start_time "$pid")")
    done

    kill -"$signal" "$soak"
    wait "$soak"
    status=$?
    [[ $status -ne 0 ]] || fail "$signal: the soak ended with 0 as if it had finished"
    grep -q "stopped by SIG$signal" "$log" || fail "$signal: the soak did not say why it stopped"

    [[ ! -e "$run" ]] || fail "$signal: the run folder $run was left"
    [[ ! -e "$instance" ]] || fail "$signal: the printer service's folder $instance was left"
    for entry in "${started[@]}"; do
        pid="${entry%%:*}"
        if [[ -n "$(start_time "$pid")" && "$(start_time "$pid")" == "${entry#*:}" ]]; then
            fail "$signal: process $pid is still running: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
        fi
    done
    echo "SIG$signal: the soak stopped (exit $status) and left nothing behind"
done
