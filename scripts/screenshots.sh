#!/bin/sh
# Makes the README's pictures of the plug-in's two dialogs: the about box
# (docs/about.png) and the settings dialog (docs/settings.png), and the same
# in Japanese (docs/about-ja.png, docs/settings-ja.png). The 32-bit module
# and its host program are built (build/win32, or PELORIN_BUILD), and the
# host opens each dialog (spihost --about, --settings) under 32-bit wine on a
# virtual display of its own (xvfb-run), in a wine prefix of its own
# (build/screenshots/wineprefix), with the interface language of LC_ALL;
# each dialog is photographed from the display once its window is up, then
# closed. PELORIN_SHOTS writes the pictures elsewhere.
#
# Wine draws the windows' frames and title bars itself here (its X11 driver
# neither managed by nor decorated by a window manager, of which there is
# none on the virtual display), so the pictures show the dialogs whole.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build=${PELORIN_BUILD:-build/win32}
shots=${PELORIN_SHOTS:-docs}
work=$(pwd)/build/screenshots
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target pelorin spihost
mkdir -p "$work" "$shots"

# The module in a folder of the script's own, so that the settings file that
# the dialog reads is none that a user or a test left beside the build.
cp "$build/plugin/pelorin.spi" "$work/pelorin.spi"
rm -f "$work/pelorin.ini"

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  PELORIN_WINEPREFIX="$WINEPREFIX" "$build/wine-run" --prepare
  key='HKCU\Software\Wine\X11 Driver'
  wine reg add "$key" /v Managed /t REG_SZ /d N /f >/dev/null
  wine reg add "$key" /v Decorated /t REG_SZ /d N /f >/dev/null
  wineserver -k || true
  wineserver -w || true
fi

# shot.sh HOST MODULE LOCALE OPTION TITLE PNG, on the virtual display: opens
# the dialog, waits for its window by its title, photographs the window and
# ends the host.
cat > "$work/shot.sh" <<'EOF'
#!/bin/sh
set -eu
host=$1 module=$2 locale=$3 option=$4 title=$5 png=$6
LC_ALL=$locale wine "$host" "$module" "$option" >/dev/null 2>&1 &
pid=$!
id=""
for _ in $(seq 1 150); do
  id=$(xwininfo -root -tree 2>/dev/null | grep "\"$title\"" | awk '{print $1}' | head -n 1)
  [ -n "$id" ] && break
  sleep 0.2
done
if [ -z "$id" ]; then
  echo "no window \"$title\" appeared" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
sleep 1  # let it paint
import -window "$id" "$png"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
EOF

host=$(pwd)/$build/tools/spihost/spihost.exe
shot="sh '$work/shot.sh' '$host' '$work/pelorin.spi'"
xvfb-run -a -s "-screen 0 800x600x24" sh -c "
  $shot C --about 'About pelorin' '$shots/about.png' &&
  $shot C --settings 'pelorin settings' '$shots/settings.png' &&
  $shot ja_JP.UTF-8 --about 'pelorin について' '$shots/about-ja.png' &&
  $shot ja_JP.UTF-8 --settings 'pelorin の設定' '$shots/settings-ja.png'
  status=\$?; wineserver -k 2>/dev/null; exit \$status"
echo "screenshots: $shots/about.png, $shots/settings.png, $shots/about-ja.png, $shots/settings-ja.png"
