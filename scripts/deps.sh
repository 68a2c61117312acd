#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: does nothing when
# everything is present. `--dev` adds the tools for looking at windows (Xvfb, openbox, ImageMagick).
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qtbase5-dev qttools5-dev qttools5-dev-tools libqt5serialport5-dev
    libqcustomplot-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libeigen3-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
)
if [[ "${1:-}" == "--dev" ]]; then
    packages+=(xvfb xauth openbox imagemagick x11-utils xdotool)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "deps: installing ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
