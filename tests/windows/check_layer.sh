#!/usr/bin/env bash
# Sorvane.exe with the simulated TynC.dll beside it as a layer in front of
# alt_tync's TynC.dll in another folder (TYNC_NEXT), under Wine: it prints
# what the demo prints, a fault of the next library is reported with its
# TYNC-LIB- rule, a relative path or the layer's own DLL is refused, and a
# copy of the layer's DLL in another folder is taken as the next library.
#   check_layer.sh WINE MINGW_BUILD_DIR EXPECTED_DEMO_OUTPUT
set -euo pipefail
wine=$1 build=$2 expected=$3
unset TYNC_SIM TYNC_SIM_TRACE ALT_TYNC_BREAK ALT_TYNC_CAMERAS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
windows_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
alt=$(windows_path "$(cd "$build/alt" && pwd)/TynC.dll")
own=$(windows_path "$(cd "$build" && pwd)/TynC.dll")
failed=0 passed=0

# run NAME EXPECTED_STATUS STDOUT_FILE_OR_LINE STDERR_PATTERN ENV...
run() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4 status=0
  shift 4
  env "$@" "$wine" "$build/Sorvane.exe" >"$work/out" 2>"$work/err" || status=$?
  tr -d '\r' <"$work/out" >"$work/out.lf"
  tr -d '\r' <"$work/err" >"$work/err.lf"
  local ok=1
  [ "$status" = "$want_status" ] || ok=0
  if [ -f "$want_out" ]; then diff -q "$want_out" "$work/out.lf" >/dev/null || ok=0
  else [ "$(tail -1 "$work/out.lf")" = "$want_out" ] || ok=0; fi
  if [ -z "$want_err" ]; then [ ! -s "$work/err.lf" ] || ok=0
  else grep -q -- "$want_err" "$work/err.lf" || ok=0; fi
  if [ "$ok" = 1 ]; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAILED $name: exit $status"; cat "$work/out.lf" "$work/err.lf"
  fi
}

run "in front of alt_tync" 0 "$expected" "" TYNC_NEXT="$alt"
run "a next library that stores no handle" 1 "Could not open camera or no camera available. Error code: 0" \
  "tync: TYNC-LIB-NO-HANDLE: " TYNC_NEXT="$alt" ALT_TYNC_BREAK=no_handle
run "a relative path" 1 "Could not start Tyn system. Error code: -91" "it is not an absolute path" TYNC_NEXT=TynC.dll
run "the layer's own DLL" 1 "Could not start Tyn system. Error code: -91" "it names this library itself" \
  TYNC_NEXT="$own"
# A copy of the layer's DLL in another folder, of the same name, is another
# library: it acts as the simulated cameras behind the layer.
mkdir "$work/copy"
cp "$build/TynC.dll" "$work/copy/TynC.dll"
run "a copy of the layer's DLL" 0 "$expected" "" TYNC_NEXT="$(windows_path "$work/copy/TynC.dll")"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
