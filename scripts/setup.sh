#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing:
#   scripts/setup.sh run    (./run.sh) the [run] section of packages.txt: the build and the
#                           program, and an office suite that shows documents where none is
#   scripts/setup.sh test   (./test.sh) both sections, and the office suite without windows
#                           where none is
# It never removes an installed package: it asks apt for its plan first (apt-get -s) and
# refuses a plan that would remove any, naming the package that asks for the removal,
# what it is for, and the command to run by hand. Installed packages the plan upgrades
# (the new ones need newer versions of them) are named, with both versions, before apt runs.
# It touches no system service but those of the test peers that ./test.sh installs in
# that very call: they are kept from starting during the install and disabled after it.
# A service of an installed package that apt upgrades is restarted as apt does it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-run}
case $mode in
  run | test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
# Refuses service starts to the package scripts while installing (a test points it elsewhere).
policy=${TM_POLICY_RC_D:-/usr/sbin/policy-rc.d}
# The services of test peers this set-up installed, for scripts/setup_test.sh.
record=${TM_SETUP_RECORD:-/var/lib/tallowmere/setup-services}
# apt's locks, and how long to wait for another package manager that holds one.
apt_locks=${TM_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}
lock_wait=${TM_APT_LOCK_WAIT:-600}
apt=(apt-get -o "DPkg::Lock::Timeout=$lock_wait")

# The packages of the sections wanted, the section each comes from and what it is for.
wanted=()
declare -A section_of=() purpose=()
section=""
while IFS= read -r line; do
  read -r pkg _ <<<"${line%%#*}" || true
  [ -n "$pkg" ] || continue
  case $pkg in
    "[run]" | "[test]") section=$pkg; continue ;;
    "["*) echo "setup: unknown section $pkg in $here/packages.txt" >&2; exit 2 ;;
  esac
  section_of[$pkg]=$section
  if [ "${line#*#}" != "$line" ]; then
    read -r "purpose[$pkg]" <<<"${line#*#}" || true
  fi
  if [ "$section" = "[run]" ] || [ "$mode" = test ]; then wanted+=("$pkg"); fi
done < "$here/packages.txt"
purpose[libreoffice-writer]="the word processor Edit shows documents in"
purpose[libreoffice-writer-nogui]="the word processor without windows that opens and prints documents"
section_of[libreoffice-writer]="[run]"
section_of[libreoffice-writer-nogui]="[run]"

# What is installed: package names and the names they provide.
status() {
  dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Provides}\n' 2>/dev/null |
    awk -F'\t' '$1 ~ /^.i/'
}
packages() { status | cut -f2 | LC_ALL=C sort -u; }
declare -A have=()
while read -r pkg; do
  have[$pkg]=1
done < <(status | awk -F'\t' '{
    print $2
    n = split($3, p, /, */)
    for (i = 1; i <= n; i++) { sub(/ .*/, "", p[i]); if (p[i] != "") print p[i] }
  }')
installed() { [ -n "${have[$1]:-}" ]; }

missing=()
# Any Writer serves, with windows or without. Where there is none: beside LibreOffice's
# core without windows (Calc without windows, say) only the Writer without windows
# installs without replacing it; else a new one shows documents for ./run.sh, and may
# do without windows for ./test.sh unless the full suite's core is there.
if ! installed libreoffice-writer && ! installed libreoffice-writer-nogui; then
  if installed libreoffice-core-nogui ||
     { [ "$mode" = test ] && ! installed libreoffice-core; }; then
    missing+=(libreoffice-writer-nogui)
  else
    missing+=(libreoffice-writer)
  fi
fi
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
[ ${#missing[@]} -gt 0 ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then SUDO=sudo; fi
echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
  echo "setup: not root and no sudo: as root, run: apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

# The process holding one of apt's locks ("unattended-upgr (process 812)"), if any.
# fcntl's F_GETLK on the lock file names it on any file system (/proc/locks names the
# file system's own device, which is not the one stat shows on btrfs). perl is part of
# every Debian; the lock files are root's, so a user asks through sudo.
lock_holder() {
  local pid
  # shellcheck disable=SC2086
  pid=$($SUDO perl -MFcntl -MConfig -e '
    my $a = $Config{alignbytes} < 8 ? 4 : 8;  # where struct flock aligns its 64-bit fields
    for my $file (@ARGV) {
      open(my $f, "<", $file) or next;
      my $lock = pack("s s x!$a q q i x!$a", F_WRLCK, 0, 0, 0, 0);
      fcntl($f, F_GETLK, $lock) or next;
      my ($type, $pid) = (unpack("s s x!$a q q i", $lock))[0, 4];
      if ($type != F_UNLCK) { print "$pid\n"; exit }
    }' $apt_locks 2>/dev/null) || return 0
  [ -n "$pid" ] || return 0
  if [ "$pid" -gt 0 ]; then
    echo "$(cat "/proc/$pid/comm" 2>/dev/null || echo "a program") (process $pid)"
  else
    echo "a program"
  fi
}
# Another package manager (a desktop's automatic updates after boot) may hold apt's
# locks: wait for it, and say so. apt-get update does not wait by itself; the
# DPkg::Lock::Timeout on every apt call covers one that takes the lock after this look.
wait_for_apt() {
  local holder waited=0
  holder=$(lock_holder)
  [ -n "$holder" ] || return 0
  echo "setup: waiting for another package manager to finish: $holder holds apt's lock (at most $lock_wait s)" >&2
  while [ -n "$holder" ]; do
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "setup: $holder still holds apt's lock after $lock_wait s; nothing was installed: run the set-up again when it has finished" >&2
      exit 1
    fi
    sleep 1
    waited=$((waited + 1))
    holder=$(lock_holder)
  done
}

# Automatic updates take apt's locks in several steps: one may begin between the look
# and the update, which then fails at once; the update is tried again after it.
for try in 1 2 3; do
  wait_for_apt
  echo "setup: updating apt's package lists" >&2
  $SUDO env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update && break
  if [ "$try" = 3 ] || [ -z "$(lock_holder)" ]; then
    echo "setup: apt could not update its package lists (its messages are above); nothing was installed" >&2
    exit 1
  fi
done
# apt's plan first: one that removes a package (an office suite, another FTP server)
# is the user's to decide. plan_of prints apt's plan of installing the packages given;
# one apt refuses (a package it cannot find) stops the set-up with apt's messages.
plan_of() {
  local plan
  if ! plan=$("${apt[@]}" -s install --no-install-recommends "$@" 2>&1); then
    printf '%s\n' "$plan" >&2
    echo "setup: apt cannot install $*; nothing was installed" >&2
    exit 1
  fi
  printf '%s\n' "$plan"
}
# The packages a plan removes, on one line.
removals() { awk '$1 == "Remv" { printf "%s%s", sep, $2; sep = " " }'; }
# The installed packages a plan upgrades ("Inst name [installed] (new ..."): "name installed new".
upgrades() { awk '$1 == "Inst" && $3 ~ /^\[.*\]$/ { print $2, substr($3, 2, length($3) - 2), substr($4, 2) }'; }

echo "setup: asking apt what installing them would change" >&2
plan=$(plan_of "${missing[@]}")
removed=$(removals <<<"$plan")
if [ -n "$removed" ]; then
  # Which of them asks for the removal: the plan of each alone (apt takes a few seconds each).
  echo "setup: apt would remove $removed; asking apt for the plan of each of the ${#missing[@]} packages alone, to name the one that asks for it" >&2
  named=0 n=0
  for pkg in "${missing[@]}"; do
    n=$((n + 1))
    echo "setup: checking $pkg ($n of ${#missing[@]})" >&2
    alone=$(plan_of "$pkg" | removals)
    [ -n "$alone" ] || continue
    named=1
    if [ "${section_of[$pkg]:-}" = "[test]" ]; then need="the tests need it"; else need="the build and the program need it"; fi
    echo "setup: $pkg${purpose[$pkg]:+ (${purpose[$pkg]})} conflicts with installed packages: installing it would remove $alone; $need." >&2
  done
  if [ "$named" = 0 ]; then
    echo "setup: installing ${missing[*]} together would remove $removed." >&2
  fi
  echo "setup: nothing was installed. To install them and let apt remove those packages, run: ${SUDO:+$SUDO }apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
# Installed packages the new ones need in newer versions: apt upgrades them with the install.
upgraded=$(upgrades <<<"$plan")
if [ -n "$upgraded" ]; then
  echo "setup: the packages to install need newer versions of $(wc -l <<<"$upgraded") installed packages, which apt upgrades with them (a running service among them is restarted in its new version):" >&2
  while read -r name old new; do
    echo "setup:   $name $old -> $new" >&2
  done <<<"$upgraded"
fi

# The test peers' system services (Debian enables vsftpd, nginx, tinyproxy and dante when
# it installs them) that came with the packages this call installed are disabled and
# stopped: the tests start their own servers. Any other service, a user's own nginx
# included, is left as it is.
disable_new_services() {
  local before=$1 file svc ino
  local -a new
  local -A seen=()
  mapfile -t new < <(LC_ALL=C comm -13 <(printf '%s\n' "$before") <(packages))
  [ ${#new[@]} -gt 0 ] || return 0
  while read -r file; do
    svc=${file##*/}
    svc=${svc%.service}
    case $svc in vsftpd | nginx | tinyproxy | danted) ;; *) continue ;; esac
    [ -z "${seen[$svc]:-}" ] || continue
    seen[$svc]=1
    echo "setup: disabling the system service $svc, which came with this install (the tests start their own)" >&2
    if command -v systemctl >/dev/null; then $SUDO systemctl disable -q "$svc" >/dev/null 2>&1 || true; fi
    $SUDO update-rc.d "$svc" disable >/dev/null 2>&1 || true
    if $SUDO service "$svc" status >/dev/null 2>&1; then $SUDO service "$svc" stop >/dev/null 2>&1 || true; fi
    ino=$(stat -L -c %i "$file" 2>/dev/null || echo -)
    $SUDO mkdir -p "$(dirname "$record")"
    echo "$svc $file $ino" | $SUDO tee -a "$record" >/dev/null
  done < <(dpkg-query -L "${new[@]}" 2>/dev/null |
    grep -E '^((/usr)?/lib/systemd/system/[^/]+\.service|/etc/init\.d/[^/]+)$' | sort -r)
}

# The services of the packages installed now (systemd units and init scripts, a name
# each, ".service" left off).
services_of_installed() {
  # shellcheck disable=SC2046
  { dpkg-query -L $(packages) 2>/dev/null || true; } |
    awk '/^((\/usr)?\/lib\/systemd\/system\/[^\/]+\.(service|socket|timer|path)|\/etc\/init\.d\/[^\/]+)$/ {
      sub(/.*\//, ""); sub(/\.service$/, ""); print }' | LC_ALL=C sort -u
}

before=$(packages)
# ./test.sh: services of the packages installed here are started by the tests themselves,
# never by the package scripts. Those that were there before (a user's own nginx, upgraded
# with the install) start and restart as apt has them do. ./run.sh leaves services to Debian.
if [ "$mode" = test ] && [ ! -e "$policy" ] && [ ! -L "$policy" ]; then
  {
    printf '%s\n' '#!/bin/sh' \
      "# Written by Tallowmere's set-up for the length of one install, and removed after it:" \
      '# the services that were there before it start as usual, new ones do not.' \
      'while [ "${1#--}" != "$1" ]; do shift; done' \
      "grep -Fqx -- \"\${1%.service}\" <<'EOF' && exit 0"
    services_of_installed
    printf '%s\n' EOF 'exit 101'
  } | $SUDO tee "$policy" >/dev/null
  trap '$SUDO rm -f "$policy"' EXIT
  $SUDO chmod +x "$policy"
fi
wait_for_apt
echo "setup: apt now fetches, unpacks and sets up the packages and what they need:" >&2
# Ctrl+C: apt stops where it safely can (a download) or finishes unpacking and setting
# up; the set-up then disables the services it brought, as always, and stops as an
# interrupted program does, so ./test.sh goes no further.
interrupted=0
trap 'interrupted=1' INT
# --no-remove: should the plan have changed since it was asked, apt stops rather than remove.
rc=0
$SUDO env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends --no-remove "${missing[@]}" || rc=$?
if [ "$mode" = test ]; then disable_new_services "$before"; fi
trap - INT
if [ "$interrupted" = 1 ]; then
  echo "setup: interrupted: apt has ended (exit $rc); the set-up stops here" >&2
  kill -INT $$
  exit 130  # where SIGINT is ignored (a set-up started in the background)
fi
if [ "$rc" -ne 0 ]; then
  echo "setup: apt failed (exit $rc; its messages are above)" >&2
  exit "$rc"
fi
