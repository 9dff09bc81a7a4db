#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the core
# natively under the sanitizers and a short run of each fuzz target, while
# the Windows build goes on beside them; then the DLL in the reference host
# under Wine, as many tests at a time as there are cores, each in a Wine
# prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/test.sh [PART] [-j JOBS]
  (no PART)      everything: native, fuzz, then every Wine test
  --native       the platform-free core, natively under ASan and UBSan
  --fuzz         a few seconds of each fuzz target
  --wine         every test of the windows preset under Wine (the DLL in the
                 host, FTP, farm, report page, release and script tests)
  --test REGEX   the Wine tests whose names match, e.g. --test ftp_limits or
                 --test 'HookTest\.' (ctest -R)
  -j JOBS        tests at a time (default: the number of cores)
Each Wine test gets a fresh prefix of its own (scripts/with-wine.sh --slots).
EOF
}

part=all
regex=""
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --native | --fuzz | --wine) part=${1#--}; shift ;;
    --test) part=wine; regex=${2:?--test needs a name or a regex}; shift 2 ;;
    -j) jobs=${2:?-j needs a number}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
  echo "test.sh: -j wants a whole number of 1 or more" >&2
  exit 2
fi

scripts/setup-debian.sh

native() {
  cmake --preset native >/dev/null
  cmake --build --preset native
  ctest --preset native -j "$jobs"
}
# A few seconds of every fuzz target: enough to catch a parser that a
# change broke on its seed inputs or near them.
fuzz() { scripts/fuzz.sh 3; }
# Every prefix of a run is a copy of one booted prefix that nothing runs
# in: kept between runs in the build folder, and booted again when Wine
# changes.
wine_template() {
  local template=build/wine-template stamp
  stamp="$(wine --version) $(stat -c %Y /usr/share/wine/wine.inf 2>/dev/null || true)"
  if [ "$(cat "$template.stamp" 2>/dev/null)" != "$stamp" ] || [ ! -f "$template/system.reg" ]; then
    rm -rf "$template" "$template.new" "$template.stamp"
    mkdir -p build
    env -u TAVIK_WINE_TEMPLATE scripts/wine-prefix.sh "$template.new"
    mv "$template.new" "$template"
    echo "$stamp" >"$template.stamp"
  fi
  TAVIK_WINE_TEMPLATE="$(pwd)/$template"
  export TAVIK_WINE_TEMPLATE
}
wine_tests() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  wine_template
  local filter=()
  [ -z "$regex" ] || filter=(-R "$regex")
  # One slot a test at a time; a slot is a prefix with its own registry,
  # wineserver and desktop, so no test sees another's counters or lock.
  scripts/with-wine.sh --slots "$jobs" ctest --preset windows-slots \
    -j "$jobs" "${filter[@]}"
}

case "$part" in
  native) native ;;
  fuzz) fuzz ;;
  wine) wine_tests ;;
  all)
    # The native part and the fuzz runs beside the Windows build; their
    # output comes when they end, so it is not mixed with the build's.
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavikhook-test.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    (native && fuzz) >"$scratch/native.log" 2>&1 &
    native_pid=$!
    wine_template >"$scratch/template.log" 2>&1 &
    template_pid=$!
    cmake --preset windows >/dev/null
    cmake --build --preset windows
    wait "$template_pid" || { cat "$scratch/template.log" >&2; exit 1; }
    native_status=0
    wait "$native_pid" || native_status=$?
    cat "$scratch/native.log"
    [ "$native_status" -eq 0 ] || { echo "test.sh: the native or the fuzz part failed" >&2; exit "$native_status"; }
    wine_tests
    ;;
esac
