#!/usr/bin/env bash
# Makes the release an operator installs:
#   build/release/TavikHook-VERSION-win32.zip          what goes on the server
#   build/release/TavikHook-VERSION-win32-symbols.zip  debug information, for crash analysis
#   build/release/SHA256SUMS
# The binaries are those of the windows preset's build (built here if need
# be), stripped, each linked by .gnu_debuglink to its debug file in the
# symbols zip. The same commit gives the same bytes in any folder.
#   scripts/package.sh [--build DIR] [--out DIR]
# --build picks another build folder than the windows preset's, --out
# another output folder than build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build/windows
out=build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="${2:?--build needs a folder}"; shift 2 ;;
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    *) echo "usage: scripts/package.sh [--build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

scripts/setup-debian.sh
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target TavikHook tavikctl tavikhost >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
name="TavikHook-$version-win32"

# Every entry gets the time of the commit, so a rebuild a day later matches.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  epoch=$SOURCE_DATE_EPOCH
elif epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  :
else
  epoch=1767225600  # 2026-01-01, for a tree without its history
fi

mkdir -p "$out"
stage="$out/$name"
symbols="$out/$name-symbols"
rm -rf "$stage" "$symbols"
mkdir -p "$stage/host" "$symbols/host"

objcopy=i686-w64-mingw32-objcopy
ship() {  # ship BINARY DESTINATION-IN-ZIP
  local debug="$symbols/$2.debug"
  # objcopy stamps the PE header with the time unless told a fixed one.
  SOURCE_DATE_EPOCH=0 "$objcopy" --only-keep-debug "$build/bin/$1" "$debug"
  # The link holds the debug file's name and checksum, never a path.
  SOURCE_DATE_EPOCH=0 "$objcopy" --strip-all --add-gnu-debuglink="$debug" "$build/bin/$1" "$stage/$2"
  chmod 0644 "$debug"
  chmod 0755 "$stage/$2"
}
ship TavikHook.dll TavikHook.dll
ship tavikctl.exe tavikctl.exe
ship tavikhost.exe host/tavikhost.exe

python3 scripts/release/operator_docs.py "$stage" "$version"
# The profile functions read LF as well, but Notepad of older Windows does not.
python3 -c 'import sys; sys.path.insert(0, "scripts/release"); from plain_text import crlf
for source, target in zip(sys.argv[1::2], sys.argv[2::2]):
    open(target, "wb").write(crlf(open(source, encoding="ascii").read()).encode("ascii"))' \
  settings/TavikHook.ini "$stage/TavikHook.ini" \
  host/samples/sample-day.scenario "$stage/host/sample-day.scenario" \
  host/samples/sample-day.ini "$stage/host/sample-day.ini"

rm -f "$out/$name.zip" "$out/$name-symbols.zip"
python3 scripts/release/make_zip.py "$out/$name.zip" "$stage" "$epoch"
python3 scripts/release/make_zip.py "$out/$name-symbols.zip" "$symbols" "$epoch"
(cd "$out" && sha256sum "$name.zip" "$name-symbols.zip" >SHA256SUMS)

echo "$out/$name.zip"
(cd "$out" && cat SHA256SUMS)
