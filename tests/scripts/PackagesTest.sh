#!/usr/bin/env bash
# The install step and the job count of scripts/packages.sh, with fakes of id, dpkg-query, sudo
# and apt-get that write down how they were called. Prints what failed and exits 1; silent when
# all is well.
set -uo pipefail
packages=$(cd "$(dirname "$0")/../../scripts" && pwd)/packages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect NAME ACTUAL EXPECTED
    if [[ $2 != "$3" ]]; then
        printf '%s:\n  got:      %q\n  expected: %q\n' "$1" "$2" "$3"
        failures=$((failures + 1))
    fi
}

# run_case USER_ID SUDO PACKAGE...: runs install_missing with only the fakes and a few plain tools
# on PATH, "have" being the one package installed; prints "status|stdout|stderr|calls". SUDO is
# "yes" (runs anything), "password" (asks for a password: refuses with -n, else prompts) or "no"
# (none on PATH).
run_case() {
    local user=$1 sudo=$2
    shift 2
    local bin=$work/bin-$RANDOM
    mkdir -p "$bin"
    for tool in grep env cat true; do
        ln -s "$(type -P "$tool")" "$bin/$tool"
    done
    printf '#!/bin/sh\necho %s\n' "$user" >"$bin/id"
    printf '#!/bin/sh\n[ "$3" = have ] && echo "install ok installed"\nexit 0\n' >"$bin/dpkg-query"
    printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$work" >"$bin/apt-get"
    if [[ $sudo == yes ]]; then
        printf '#!/bin/sh\necho "sudo $1 $2" >>"%s/calls"\n[ "$1" = -n ] && shift\nexec "$@"\n' \
            "$work" >"$bin/sudo"
    elif [[ $sudo == password ]]; then
        printf '#!/bin/sh\necho "sudo $1 $2" >>"%s/calls"\n%s\n%s\nexit 1\n' "$work" \
            '[ "$1" = -n ] && { echo "sudo: a password is required" >&2; exit 1; }' \
            'echo "[sudo] password for user: " >&2' >"$bin/sudo"
    fi
    chmod +x "$bin"/*
    rm -f "$work/calls"
    local out err status
    out=$(PATH=$bin "$BASH" -c 'source "$0"; install_missing "$@"' "$packages" "$@" 2>"$work/err")
    status=$?
    err=$(cat "$work/err")
    echo "$status|$out|$err|$(cat "$work/calls" 2>/dev/null | tr '\n' ';')"
}

expect "as root" "$(run_case 0 yes have g++ cmake)" \
    "0|== installing g++ cmake||apt-get update -qq;apt-get install -y -qq --no-install-recommends g++ cmake;"
expect "not root, with sudo" "$(run_case 1000 yes g++ have)" \
    "0|== installing g++||sudo -n true;sudo -n env;apt-get update -qq;sudo -n env;apt-get install -y -qq --no-install-recommends g++;"
expect "not root, sudo wants a password" "$(run_case 1000 password g++ have cmake)" \
    "1||missing Debian packages; as root, run: apt-get install g++ cmake|sudo -n true;"
expect "not root, without sudo" "$(run_case 1000 no g++ have cmake)" \
    "1||missing Debian packages; as root, run: apt-get install g++ cmake|"
expect "nothing missing" "$(run_case 1000 no have)" "0|||"

jobs() {  # jobs VALUE: "status|stdout|stderr" of build_jobs with MIC_JOBS=VALUE
    local out status
    out=$(MIC_JOBS=$1 bash -c 'source "$0"; build_jobs' "$packages" 2>"$work/err")
    status=$?
    echo "$status|$out|$(cat "$work/err")"
}
expect "MIC_JOBS=3" "$(jobs 3)" "0|3|"
expect "MIC_JOBS=0" "$(jobs 0)" "1||MIC_JOBS must be a whole number above 0, not '0'"
expect "MIC_JOBS=many" "$(jobs many)" "1||MIC_JOBS must be a whole number above 0, not 'many'"
expect "MIC_JOBS unset" "$(MIC_JOBS='' bash -c 'source "$0"; build_jobs' "$packages")" "$(nproc)"

exit $((failures > 0))
