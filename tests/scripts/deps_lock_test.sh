#!/usr/bin/env bash
# scripts/deps.sh against a package manager whose lock another install holds for its first
# tries: it must wait and then install, not fail. A lock that is never freed and any other
# failure must still end it with an error.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
echo "unknown ok not-installed"
FAKE
# Fails like a held lock while the counter is above 0, then records what it was asked.
cat >"$work/apt-get" <<'FAKE'
#!/usr/bin/env bash
dir=$(dirname "$0")
left=$(cat "$dir/locked")
if [[ "$left" == forever || "$left" -gt 0 ]]; then
    [[ "$left" != forever ]] && echo $((left - 1)) >"$dir/locked"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    exit 100
fi
if [[ -f "$dir/broken" ]]; then
    echo "E: Unable to locate package foo" >&2
    exit 100
fi
echo "$*" >>"$dir/calls"
FAKE
chmod +x "$work/dpkg-query" "$work/apt-get"
export KVT_DEPS_DPKG_QUERY="$work/dpkg-query" KVT_DEPS_APT_GET="$work/apt-get" KVT_DEPS_LOCK_RETRY_S=0.1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo 3 >"$work/locked"
if ! "$root/scripts/deps.sh" >"$work/out" 2>&1; then
    fail "a lock held for three tries ended deps.sh: $(cat "$work/out")"
fi
grep -q "waiting" "$work/out" || fail "no word of the wait"
grep -q "^-o DPkg::Lock::Timeout=60 update" "$work/calls" || fail "update not run"
grep -q "^-o DPkg::Lock::Timeout=60 install .*cmake" "$work/calls" || fail "install not run"

rm -f "$work/calls"
echo 0 >"$work/locked"
touch "$work/broken"
"$root/scripts/deps.sh" >"$work/out" 2>&1 && fail "another failure was taken as success"
grep -q "waiting" "$work/out" && fail "another failure was waited on"
rm -f "$work/broken"

echo forever >"$work/locked"
sed "s/^lock_wait_s=900$/lock_wait_s=1/" "$root/scripts/deps.sh" >"$work/deps_short.sh"
bash "$work/deps_short.sh" >"$work/out" 2>&1 && fail "a lock never freed was taken as success"

[[ $failures -eq 0 ]] && echo "deps.sh lock handling: all checks passed"
exit $((failures > 0))
