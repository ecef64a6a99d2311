#!/usr/bin/env bash
# scripts/demo started from another folder, with fakes of dpkg-query (everything installed), of
# cmake and of the built mic-peer, which prints how it was called: the recording's file is named
# by its whole path. Prints what failed and exits 1; silent when all is well.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/build" "$work/elsewhere"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
touch "$work/build/build.ninja"
printf '#!/bin/sh\necho "mic-peer $*"\n' >"$work/build/mic-peer"
chmod +x "$work/bin"/* "$work/build/mic-peer"

got=$(cd "$work/elsewhere" &&
    PATH=$work/bin:$PATH MIC_DEMO_BUILD_DIR=$work/build MIC_JOBS=1 "$repo/scripts/demo" 2>&1)
expected="== building mic-helper and mic-peer
== recording three seconds into $repo/capture.wav
mic-peer --list --record 3 --output $repo/capture.wav"
if [[ $got != "$expected" ]]; then
    printf 'scripts/demo from another folder:\n  got:      %q\n  expected: %q\n' "$got" "$expected"
    exit 1
fi
