#!/usr/bin/env bash
# Runs scripts/demo headless and checks, apart from what the demo says of itself, that it ended
# with exit code 0, that every sample fax was printed exactly once with a footer on each page, and
# that it left nothing running behind it.
#   demo_test.sh ROOT OUT
set -uo pipefail
root="$1" out="$2"
rm -rf "$out"
"$root/scripts/demo" --headless --out "$out"
status=$?
fail() { echo "FAILED: $*"; exit 1; }
# shellcheck source=demo_leftovers.sh
source "$(dirname "${BASH_SOURCE[0]}")/demo_leftovers.sh"
[[ $status -eq 0 ]] || fail "scripts/demo ended with exit code $status"

declare -A expected=([referral-letter]=1 [purchase-order]=3 [scanned-note]=1 [delivery-notice]=1)
shopt -s nullglob
printed=("$out"/printed/*.pdf)
[[ ${#printed[@]} -eq ${#expected[@]} ]] ||
    fail "${#printed[@]} printed files, expected ${#expected[@]}: ${printed[*]}"
for name in "${!expected[@]}"; do
    files=("$out"/printed/*-"$name".pdf)
    [[ ${#files[@]} -eq 1 ]] || fail "$name printed ${#files[@]} times"
    pages="$(pdfinfo "${files[0]}" | awk '/^Pages:/ { print $2 }')"
    [[ "$pages" -eq "${expected[$name]}" ]] || fail "$name has $pages pages"
    for ((page = 1; page <= pages; page++)); do
        pdftotext -f "$page" -l "$page" "${files[0]}" - |
            grep -qE "^From \+.* · Received .* · Page $page of $pages\$" ||
            fail "$name page $page has no footer"
    done
done

demo_left_nothing "$out"
echo "demo passed: every fax printed once, stamped; nothing left running"
