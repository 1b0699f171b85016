#!/bin/sh
# Installs the Debian packages of scripts/packages that are missing.
# Run as root on Debian 12; does nothing when everything is there.
set -eu
here=$(dirname "$0")
want=$(grep -v '^#' "$here/packages" | grep -v '^$')
missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if echo "$missing" | grep -q ':i386'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends $missing
