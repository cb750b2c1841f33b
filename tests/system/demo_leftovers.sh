# shellcheck shell=bash
# Sourced by the demo's tests: fails unless the demo run that OUT's account names was stopped
# whole, its run directory removed and none of its processes left running.
#   demo_left_nothing OUT
demo_left_nothing() {
    local out="$1" run entry
    run="$(sed -n 's/.*run directory \(\/tmp\/telvora-demo\.[A-Za-z0-9]*\)).*/\1/p' "$out/account.txt")"
    [[ -n "$run" ]] || fail "the account does not name the run directory"
    [[ ! -e "$run" ]] || fail "$run was left behind"
    for entry in /proc/[0-9]*; do
        if tr '\0' '\n' 2>/dev/null <"$entry/environ" | grep -qxF "TELVORA_DEMO_RUN=$run"; then
            fail "process ${entry#/proc/} of the demo is still running: $(tr '\0' ' ' <"$entry/cmdline")"
        fi
    done
}
