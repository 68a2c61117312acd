#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: does nothing when
# everything is present. The windows need a CJK font with every sign the forms use (WenQuanYi
# Micro Hei draws ℃ blank), a colour emoji font (the forms' 🔋, ✅) and Qt's own Chinese
# translation (standard buttons and file dialogs in Chinese mode). The MinGW-w64 cross compiler
# builds the Windows-only USB location reader in CI (scripts/check-windows.sh).
# `--dev` adds the tools for looking at windows (Xvfb, openbox, ImageMagick) and for profiling
# (perf, heaptrack, valgrind, strace) and ccache for local rebuilds.
#
# When another install holds the package manager's lock (unattended upgrades, a second build on
# the same machine) it waits for it, up to 15 minutes, instead of failing.
# Seams for its test: KVT_DEPS_APT_GET and KVT_DEPS_DPKG_QUERY replace the two commands (and
# then no sudo is used), KVT_DEPS_LOCK_RETRY_S the pause between tries.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qtbase5-dev qttools5-dev qttools5-dev-tools libqt5serialport5-dev
    libqcustomplot-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libeigen3-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libcurl4-openssl-dev
    fonts-wqy-zenhei fonts-noto-color-emoji qttranslations5-l10n
    g++-mingw-w64-x86-64-posix
)
if [[ "${1:-}" == "--dev" ]]; then
    packages+=(xvfb xauth openbox imagemagick x11-utils xdotool linux-perf ccache heaptrack valgrind strace)
fi

dpkg_query=(${KVT_DEPS_DPKG_QUERY:-dpkg-query})
apt_get=(${KVT_DEPS_APT_GET:-apt-get})
retry_s=${KVT_DEPS_LOCK_RETRY_S:-5}
lock_wait_s=900

missing=()
for p in "${packages[@]}"; do
    if ! "${dpkg_query[@]}" -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "deps: installing ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 && -z "${KVT_DEPS_APT_GET:-}" ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# apt-get with its own wait for the dpkg lock, and tries again while the lists or the dpkg
# lock stay taken (apt-get update does not wait on its own).
apt_get_waiting() {
    local deadline=$((SECONDS + lock_wait_s)) out status
    while true; do
        status=0
        out=$("${sudo_cmd[@]}" "${apt_get[@]}" -o DPkg::Lock::Timeout=60 "$@" 2>&1) || status=$?
        [[ -n "$out" ]] && printf '%s\n' "$out"
        [[ $status -eq 0 ]] && return 0
        if grep -qiE 'could not get lock|unable to acquire|is another process using it' <<<"$out" \
            && ((SECONDS < deadline)); then
            echo "deps: another install holds the package manager's lock; waiting" >&2
            sleep "$retry_s"
            continue
        fi
        return "$status"
    done
}

apt_get_waiting update -qq
apt_get_waiting install -y -qq --no-install-recommends "${missing[@]}"
