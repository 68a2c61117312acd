#!/usr/bin/env bash
# Compiles every header of the project on its own (-fsyntax-only), so a header that needs another
# header and does not include it fails here instead of compiling by the luck of include order.
# Each header takes the compile command of the source of the same name, else of a source that
# includes it, else of one beside it; without the precompiled header. Needs a configured build with
# compile_commands.json (the dev preset writes one). A header that its own source includes first
# is already compiled on its own by a build that compiles each file alone (the dev preset), so it
# is skipped unless --all is given; so is a header that another source includes first.
# Usage: scripts/check-headers.sh [--all] [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
all=0
if [[ "${1:-}" == "--all" ]]; then all=1; shift; fi
build=${1:-build/dev}
db="$build/compile_commands.json"
[[ -f "$db" ]] || { echo "check-headers: no $db (configure the build first)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One "file<TAB>command" line per entry, the command unescaped from JSON. CMake writes each
# field on a line of its own.
sed -n 's/^  "command": "\(.*\)",$/\1/p; s/^  "file": "\(.*\)"\(,\)\{0,1\}$/\1/p' "$db" \
    | sed 's/\\"/"/g; s/\\\\/\\/g' | paste - - | awk -F'\t' '{ print $2 "\t" $1 }' > "$work/commands"

# The header each source of the build includes first: compiled on its own there already. The
# project's header names are unique, so a name is one header.
cut -f1 "$work/commands" | grep -E "^$root/.*\.cpp$" | grep -v "^$root/build/" \
    | xargs awk '/^#include/ { if (match($0, /"[^"]+"/)) { n = substr($0, RSTART + 1, RLENGTH - 2);
        sub(/.*\//, "", n); print n } nextfile }' | sort -u > "$work/firsts"

check_one() {
    local header=$1 dir name stem cmd includer log
    dir="$root/$(dirname "$header")"
    name=$(basename "$header")
    stem=${name%.h}
    log="$work/$(tr / _ <<<"$header").log"
    # The flags of the source of the same name, else of a source that includes the header
    # (one beside it first), so the include folders and definitions are the ones it is used with.
    cmd=$(awk -F'\t' -v f="$dir/$stem.cpp" '$1 == f { print $2; exit }' "$work/commands")
    if [[ $all -eq 0 ]] && grep -qxF "$name" "$work/firsts"; then
        echo covered >> "$work/covered"
        return 0
    fi
    if [[ -z "$cmd" ]]; then
        includer=$(cut -f1 "$work/commands" | grep -E '\.cpp$' \
            | xargs grep -lF "#include \"$name\"" 2>/dev/null \
            | awk -v d="$dir/" '{ print (index($0, d) == 1 ? 0 : 1) "\t" $0 }' | sort | head -1 \
            | cut -f2 || true)
        [[ -n "$includer" ]] \
            && cmd=$(awk -F'\t' -v f="$includer" '$1 == f { print $2; exit }' "$work/commands")
    fi
    if [[ -z "$cmd" ]]; then
        # Included only by other headers: a source that includes one of those.
        local outer
        for outer in $(git ls-files '*.h' | xargs grep -lF "#include \"$name\"" || true); do
            includer=$(cut -f1 "$work/commands" | grep -E '\.cpp$' \
                | xargs grep -lF "#include \"$(basename "$outer")\"" 2>/dev/null | head -1 || true)
            [[ -n "$includer" ]] \
                && cmd=$(awk -F'\t' -v f="$includer" '$1 == f { print $2; exit }' "$work/commands")
            [[ -n "$cmd" ]] && break
        done
    fi
    if [[ -z "$cmd" ]]; then
        # Else a source beside it.
        cmd=$(awk -F'\t' -v d="$dir/" 'index($1, d) == 1 && substr($1, length(d) + 1) !~ /\// \
            { print $2; exit }' "$work/commands")
    fi
    if [[ -z "$cmd" ]]; then
        # A folder the build leaves out (the benchmarks, the look programs) has nothing to check.
        if ! cut -f1 "$work/commands" | grep -qF "$dir/"; then
            echo "$header" >> "$work/outside"
            return 0
        fi
        echo "check-headers: $header: no source in the build to take the flags of" >&2
        return 1
    fi
    # Drop the output, the source and the precompiled header; compile a unit of the header alone.
    cmd=$(sed -E 's/ -o [^ ]+//; s/ -c [^ ]+$//; s/ -include [^ ]+cmake_pch\.hxx//g; s/ -Winvalid-pch//g' \
        <<<"$cmd")
    if ! (cd "$root/$build" \
        && printf '#include "%s"\n' "$root/$header" | eval "$cmd -fsyntax-only -x c++ -") \
        > "$log" 2>&1; then
        echo "check-headers: $header does not compile on its own:" >&2
        head -20 "$log" >&2
        return 1
    fi
}
export -f check_one
export root build work all

count=$(git ls-files '*.h' | wc -l)
if git ls-files '*.h' | xargs -P "$(nproc)" -I{} bash -c 'check_one "$1"' _ {}; then
    covered=$(cat "$work/covered" 2>/dev/null | wc -l || true)
    outside=$(cat "$work/outside" 2>/dev/null | wc -l || true)
    echo "check-headers: $((count - outside)) headers compile on their own ($covered of them as" \
        "the first include of a source in the build); $outside are in folders this" \
        "build leaves out"
else
    echo "check-headers: some headers do not compile on their own" >&2
    exit 1
fi
