# Sourced by scripts/demo, scripts/test and bench/run: the one install step and the build's job
# count.
#
#     source scripts/packages.sh
#     install_missing g++ cmake ninja-build   # exits 1 when they cannot be installed
#     cmake --build build -j "$(build_jobs)"
#
# MIC_JOBS sets the number of build and test jobs (default: every CPU).

# install_missing PACKAGE...: installs the Debian packages that are not installed yet: with
# apt-get as root, else through sudo where it runs without asking for a password; else names them
# in one line and exits 1.
install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    local as_root=()
    if [[ $(id -u) != 0 ]]; then
        # sudo's own password prompt or refusal would be the only line the user sees, and
        # names no package.
        if ! command -v sudo >/dev/null || ! sudo -n true 2>/dev/null; then
            echo "missing Debian packages; as root, run: apt-get install ${missing[*]}" >&2
            exit 1
        fi
        as_root=(sudo -n)
    fi
    echo "== installing ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_jobs: the number of jobs, from MIC_JOBS or the CPU count; exits 1 for a MIC_JOBS that is
# not a whole number above 0.
build_jobs() {
    local jobs=${MIC_JOBS:-$(nproc)}
    if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
        echo "MIC_JOBS must be a whole number above 0, not '$jobs'" >&2
        exit 1
    fi
    echo "$jobs"
}
