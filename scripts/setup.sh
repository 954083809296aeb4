#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing:
#   scripts/setup.sh run    (./run.sh) the [run] section of packages.txt: the build and the
#                           program, and an office suite that shows documents where none is
#   scripts/setup.sh test   (./test.sh) both sections, and the office suite without windows
#                           where none is
# It never removes or replaces an installed package: it asks apt for its plan first
# (apt-get -s) and refuses a plan that would remove any, naming them and the command to
# run by hand.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-run}
case $mode in
  run | test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
# Refuses service starts to the package scripts while installing (a test points it elsewhere).
policy=${TM_POLICY_RC_D:-/usr/sbin/policy-rc.d}

# The packages of the sections wanted.
wanted=()
section=""
while read -r line; do
  line=${line%%#*}
  line=${line%%[[:space:]]*}
  [ -n "$line" ] || continue
  case $line in
    "[run]" | "[test]") section=$line; continue ;;
    "["*) echo "setup: unknown section $line in $here/packages.txt" >&2; exit 2 ;;
  esac
  if [ "$section" = "[run]" ] || [ "$mode" = test ]; then wanted+=("$line"); fi
done < "$here/packages.txt"

# What is installed: package names and the names they provide.
declare -A have=()
while read -r pkg; do
  have[$pkg]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Provides}\n' 2>/dev/null |
  awk -F'\t' '$1 ~ /^.i/ {
    print $2
    n = split($3, p, /, */)
    for (i = 1; i <= n; i++) { sub(/ .*/, "", p[i]); if (p[i] != "") print p[i] }
  }')
installed() { [ -n "${have[$1]:-}" ]; }

missing=()
# Any Writer serves, with windows or without; a new one shows documents for ./run.sh,
# and may do without windows for ./test.sh unless the full suite's core is there.
if ! installed libreoffice-writer && ! installed libreoffice-writer-nogui; then
  if [ "$mode" = test ] && ! installed libreoffice-core; then
    missing+=(libreoffice-writer-nogui)
  else
    missing+=(libreoffice-writer)
  fi
fi
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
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
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# apt's plan first: one that removes a package (an office suite, another FTP server)
# is the user's to decide.
if ! plan=$(apt-get -s install --no-install-recommends "${missing[@]}" 2>&1); then
  printf '%s\n' "$plan" >&2
  echo "setup: apt cannot install ${missing[*]}; nothing was installed" >&2
  exit 1
fi
removed=$(awk '$1 == "Remv" { printf "%s%s", sep, $2; sep = " " }' <<<"$plan")
if [ -n "$removed" ]; then
  echo "setup: installing ${missing[*]} would remove $removed; nothing was installed." >&2
  echo "setup: to install them and let apt remove those, as root, run: apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
# Services installed here are started by the tests themselves, never by the package scripts.
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod +x "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi
# --no-remove: should the plan have changed since it was asked, apt stops rather than remove.
$SUDO apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}" >/dev/null
disable_services
