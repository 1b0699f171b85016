#!/bin/sh
# dialog-prefix.sh WINE-RUN PREFIX: makes the wine prefix of the dialog
# tests. It is the runner's prefix (no crash debugger) whose graphics driver
# is wine's display-less one, so that windows and dialogs open without a
# display. The driver is chosen when wine's desktop starts, so the prefix's
# server is stopped once the setting is made; the first test starts it anew.
set -eu
run=$1
export PELORIN_WINEPREFIX="$2" WINEPREFIX="$2" WINEDEBUG=-all
"$run" --prepare
"$run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null
wineserver -k || true
wineserver -w || true
