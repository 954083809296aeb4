#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  pkg=${pkg%%#*}; pkg=$(echo "$pkg" | xargs)
  [ -n "$pkg" ] || continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$here/packages.txt"
SUDO=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then SUDO=sudo; fi

# vsftpd, nginx, tinyproxy and dante are test peers: the tests start their own
# servers on loopback. Debian enables them as system services when it installs
# them, which would leave the machine serving FTP to its local accounts, web pages
# and proxies: they are stopped and disabled, on every run.
disable_services() {
  local svc
  for svc in vsftpd nginx tinyproxy danted; do
    [ -e "/etc/init.d/$svc" ] || [ -e "/lib/systemd/system/$svc.service" ] || continue
    if [ "$(systemctl is-enabled "$svc" 2>/dev/null)" = enabled ] ||
       compgen -G "/etc/rc[2-5].d/S*$svc" >/dev/null; then
      if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
        echo "setup: the system service $svc is enabled; as root, run: systemctl disable --now $svc" >&2
        continue
      fi
      echo "setup: disabling the system service $svc (the tests start their own)" >&2
      $SUDO systemctl disable -q "$svc" >/dev/null 2>&1 || true
      $SUDO update-rc.d "$svc" disable >/dev/null 2>&1 || true
    fi
    if [ -d /run/systemd/system ]; then
      if systemctl is-active -q "$svc" 2>/dev/null; then $SUDO systemctl stop "$svc" || true; fi
    elif [ -x "/etc/init.d/$svc" ] && "/etc/init.d/$svc" status >/dev/null 2>&1; then
      $SUDO "/etc/init.d/$svc" stop >/dev/null || true
    fi
  done
}

if [ ${#missing[@]} -eq 0 ]; then
  disable_services
  exit 0
fi
echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
  echo "setup: not root and no sudo: as root, run: apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
# Services installed here are started by the tests themselves, never by the package scripts.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
disable_services
