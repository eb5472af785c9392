#!/bin/sh
# Makes a fresh Wine prefix for the Windows tests and keeps one wineserver
# running for all of them, so that each run of Sorvane.exe starts quickly.
#   wine_prefix.sh start|stop PREFIX WINE WINESERVER
set -e
action=$1 prefix=$2 wine=$3 wineserver=$4
export WINEPREFIX="$prefix" WINEDEBUG=-all
case "$action" in
start)
    rm -rf "$prefix"
    mkdir -p "$prefix"
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    echo "Wine prefix ready: $prefix"
    ;;
stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
