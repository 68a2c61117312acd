#!/usr/bin/env bash
# Builds the Windows-only USB location reader with the MinGW-w64 cross compiler, as this
# machine cannot run it: the file compiled on its own with warnings as errors, then linked into
# a small program against SetupAPI and the configuration manager, which proves the API names
# and the libraries. Nothing is run.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=${KVT_MINGW_CXX:-x86_64-w64-mingw32-g++}
command -v "$cxx" >/dev/null || { echo "check-windows: $cxx not found (scripts/deps.sh)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++17 -Wall -Wextra -Werror -Isrc/device)

"$cxx" "${flags[@]}" -c src/device/usb_location_win.cpp -o "$work/usb_location_win.o"
cat >"$work/main.cpp" <<'MAIN'
#include "usb_location_win.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const std::string name = argc > 1 ? argv[1] : "COM1";
    const std::string path = kvt::usb_location_of_com_port(std::wstring(name.begin(), name.end()));
    std::printf("%s: %s\n", name.c_str(), path.empty() ? "(no USB location)" : path.c_str());
    return 0;
}
MAIN
"$cxx" "${flags[@]}" "$work/main.cpp" "$work/usb_location_win.o" -lsetupapi -lcfgmgr32 \
    -o "$work/usb_location.exe"
echo "check-windows: usb_location_win.cpp compiled and linked"
