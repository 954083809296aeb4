#!/usr/bin/env bash
# The set-up asks apt for its plan before installing and carries out none that removes
# a package: it names the package that asks for the removal, what it is for, and the
# command to run by hand, and installs nothing. An office suite already there, with
# windows or without, serves; ./run.sh installs only the [run] section. It waits for
# another package manager that holds apt's lock, and shows apt's progress. It says what
# it asks apt before it asks, and names the installed packages apt upgrades before apt
# runs. It disables only the test peers' services that came with its own install, never
# one that was there before, which restarts as apt has it when its package is upgraded;
# ./run.sh touches no service at all. Ctrl+C during the install stops the set-up once apt
# has ended.
# apt-get, dpkg-query, id, sudo, systemctl, update-rc.d, service and stat are stand-ins on
# PATH here, keeping the state of packages and services in files: nothing on the machine
# is installed or changed.
set -u
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/bash
# Records each call. A simulation answers with the removals and upgrades of the case, per
# package; an install prints apt's progress and installs the packages with what they
# depend on, their services enabled and started unless policy-rc.d forbids it, and
# upgrades installed packages, restarting their running services unless policy-rc.d
# forbids it (the service then runs its old, deleted binary: "stale"). Ctrl+C in the
# case that asks: apt, setting up packages, finishes all the same.
echo "$*" >>"$STANDIN/calls"
. "$STANDIN/../hold_lock"
sim=0 cmd="" prev="" pkgs=()
for arg; do
  case $prev/$arg in
    -o/*) ;;
    */-s) sim=1 ;;
    */-*) ;;
    */update | */install) [ -n "$cmd" ] && pkgs+=("$arg") || cmd=$arg ;;
    *) pkgs+=("$arg") ;;
  esac
  prev=$arg
done
# -qq: nothing but errors.
case " $* " in *" -qq "*) exec >/dev/null ;; esac
case $cmd in
  update)
    # A package manager that takes the lock just before the update, in the case that asks.
    if [ -e "$STANDIN/update-race" ]; then
      rm "$STANDIN/update-race"
      hold_lock 60
      echo "E: Could not get lock $STANDIN/lock. It is held by process 1 (python3)" >&2
      exit 100
    fi
    # apt-get update does not wait for the lock.
    if [ -e "$STANDIN/locked" ]; then
      echo "E: Could not get lock $STANDIN/lock. It is held by process 1 (python3)" >&2
      exit 100
    fi
    echo "Hit:1 http://deb.debian.org/debian bookworm InRelease" ;;
  install)
    if [ $sim = 1 ]; then
      echo "NOTE: This is only a simulation!"
      for pkg in "${pkgs[@]}"; do
        for rm in $(cat "$STANDIN/removes/$pkg" 2>/dev/null); do echo "Remv $rm [1:1.0-1]"; done
      done
      if [ ${#pkgs[@]} -gt 1 ]; then
        for rm in $(cat "$STANDIN/removes/+" 2>/dev/null); do echo "Remv $rm [1:1.0-1]"; done
      fi
      for up in $(cat "${pkgs[@]/#/$STANDIN/upgrades/}" 2>/dev/null | sort -u); do
        echo "Inst $up [1.0-1] (1.0-2 Debian:12/stable [amd64])"
      done
      for pkg in "${pkgs[@]}"; do echo "Inst $pkg (1.0-1 Debian:12/stable [amd64])"; done
      exit 0
    fi
    cat "$TM_POLICY_RC_D" >"$STANDIN/policy-seen" 2>/dev/null || echo none >"$STANDIN/policy-seen"
    # Whether policy-rc.d lets the service $1 do $2 (none there: yes).
    allowed() { [ ! -x "$TM_POLICY_RC_D" ] || { "$TM_POLICY_RC_D" "$1" "$2"; [ $? != 101 ]; }; }
    if [ -e "$STANDIN/interrupt" ]; then
      trap '' INT  # dpkg is setting packages up: apt finishes
      kill -INT 0
      sleep 0.2
    fi
    for up in $(cat "${pkgs[@]/#/$STANDIN/upgrades/}" 2>/dev/null | sort -u); do
      echo "Get:1 http://deb.debian.org/debian bookworm/main amd64 $up amd64 1.0-2 [1000 kB]"
      echo "Unpacking $up (1.0-2) over (1.0-1) ..."
      echo "Setting up $up (1.0-2) ..."
      for file in $(cat "$STANDIN/files/$up" 2>/dev/null); do
        svc=${file##*/} svc=${svc%.service}
        grep -qx "$svc" "$STANDIN/running" || continue
        if allowed "$svc.service" restart; then echo "$svc" >>"$STANDIN/restarted"; else echo "$svc" >>"$STANDIN/stale"; fi
      done
    done
    for pkg in "${pkgs[@]}" $(cat "${pkgs[@]/#/$STANDIN/deps/}" 2>/dev/null); do
      echo "Get:1 http://deb.debian.org/debian bookworm/main amd64 $pkg amd64 1.0-1 [1000 kB]"
      echo "Setting up $pkg (1.0-1) ..."
      printf 'ii \t%s\t\n' "$pkg" >>"$STANDIN/status"
      for file in $(cat "$STANDIN/files/$pkg" 2>/dev/null); do
        svc=${file##*/} svc=${svc%.service}
        echo "$svc" >>"$STANDIN/enabled"
        echo "$svc" >>"$STANDIN/rclinks"
        if allowed "$svc" start; then echo "$svc" | tee -a "$STANDIN/started" >>"$STANDIN/running"; fi
      done
    done
    exit "$(cat "$STANDIN/install-exit" 2>/dev/null || echo 0)" ;;
esac
EOF
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
if [ "$1" = -L ]; then
  shift
  for pkg; do cat "$STANDIN/files/$pkg" 2>/dev/null; done
else
  cat "$STANDIN/status"
fi
EOF
cat >"$work/bin/id" <<'EOF'
#!/bin/sh
if [ "$1" = -u ]; then echo "$STANDIN_UID"; else exec /usr/bin/id "$@"; fi
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
echo "$*" >>"$STANDIN/sudo"
exec "$@"
EOF
# The service tools keep each state in a file of names: enabled under systemd, started
# by init links, running. Every call is logged.
cat >"$work/bin/systemctl" <<'EOF'
#!/bin/sh
echo "systemctl $*" >>"$STANDIN/service-calls"
verb=$1
shift
[ "$1" != -q ] || shift
case $verb in
  disable) sed -i "/^$1\$/d" "$STANDIN/enabled" ;;
  stop) sed -i "/^$1\$/d" "$STANDIN/running" ;;
  is-enabled) grep -qx "$1" "$STANDIN/enabled" && echo enabled || { echo disabled; exit 1; } ;;
  is-active) grep -qx "$1" "$STANDIN/running" || exit 3 ;;
  *) exit 1 ;;
esac
EOF
cat >"$work/bin/update-rc.d" <<'EOF'
#!/bin/sh
echo "update-rc.d $*" >>"$STANDIN/service-calls"
case $2 in
  disable) sed -i "/^$1\$/d" "$STANDIN/rclinks" ;;
  *) exit 1 ;;
esac
EOF
cat >"$work/bin/service" <<'EOF'
#!/bin/sh
echo "service $*" >>"$STANDIN/service-calls"
case $2 in
  stop) sed -i "/^$1\$/d" "$STANDIN/running" ;;
  status) grep -qx "$1" "$STANDIN/running" || exit 3 ;;
  *) exit 1 ;;
esac
EOF
# On btrfs, stat shows a file's device as its subvolume's, which is not the device
# /proc/locks names: in the cases that ask, stat shows another device.
cat >"$work/bin/stat" <<'EOF'
#!/bin/bash
[ -e "$STANDIN/btrfs" ] && set -- "${@//%d/4242}"
exec /usr/bin/stat "$@"
EOF
chmod +x "$work/bin/"*
# Another process holds apt's lock (a POSIX lock, as apt takes it): until a second after
# the set-up has said that it waits for it (its output goes to $STANDIN/out), at most
# $1 seconds; with a second argument, $1 seconds whatever the set-up says.
cat >"$work/hold_lock" <<'EOF'
hold_lock() {
  /usr/bin/python3 -c 'import fcntl, os, sys, time
f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); open(sys.argv[2], "w").close()
end = time.monotonic() + float(sys.argv[4])
def waits():
    try:
        return sys.argv[5] == "" and b"waiting for another package manager" in open(sys.argv[3], "rb").read()
    except OSError:
        return False
while time.monotonic() < end and not waits(): time.sleep(0.1)
if waits(): time.sleep(1)
os.remove(sys.argv[2])' "$STANDIN/lock" "$STANDIN/locked" "$STANDIN/out" "$1" "${2:-}" &
  holder=$!
  for _ in $(seq 300); do [ -e "$STANDIN/locked" ] && break; sleep 0.1; done
}
EOF
. "$work/hold_lock"

# Every package of the list (both sections).
listed=$(sed -e 's/#.*//' -e '/^\s*\[/d' "$src/packages.txt" | awk 'NF { print $1 }')

failed=0
fail() {
  echo "FAIL ($name): $*" >>"$STANDIN/failures"
  failed=1
}
has() { grep -qx "$1" "$STANDIN/$2"; }

# Flags: user (not root; sudo there), enabled=a,b (the user's own services, enabled and
# running), policy (a policy-rc.d of the user's that lets services start), lock=W (another
# process holds apt's lock until the set-up says it waits, and a second more; the set-up
# waits at most W seconds), stuck=W (it holds the lock for good), race (another process
# takes the lock just as apt updates its lists, as with lock=), btrfs (stat shows
# another device than /proc/locks), aptfails (the install fails half way), upgrades=pkg:a,b
# (installing pkg upgrades the installed a and b from 1.0-1 to 1.0-2), interrupt (Ctrl+C
# while apt sets packages up).
# Removals: pkg:a,b (installing pkg alone removes a and b; + for the packages together).
# Says: texts of the output, in this order, separated by ";".
#
# name | mode | flags | installed beside the list (pkg or pkg=provided) | of the list missing |
# removals | exit | packages of `apt-get install -y` ("-": no install) | services disabled | says
cases='
desktop suite, vsftpd beside proftpd: named with its purpose, the command with sudo; what is asked said first|test|user|libreoffice-writer libreoffice-core proftpd-basic proftpd-core|vsftpd nginx-light clang|vsftpd:proftpd-basic,proftpd-core|1|-|-|setup: asking apt what installing them would change;apt would remove proftpd-basic proftpd-core;setup: checking vsftpd (1 of 3);setup: vsftpd (an FTP server the tests start on loopback) conflicts with installed packages: installing it would remove proftpd-basic proftpd-core; the tests need it.;setup: checking clang (3 of 3);nothing was installed;run: sudo apt-get install --no-install-recommends vsftpd nginx-light clang
suite replaced by a missing package of the build, as root|run||libreoffice-writer libreoffice-core|python3-uno cmake|python3-uno:libreoffice-writer,libreoffice-calc|1|-|-|setup: python3-uno conflicts with installed packages: installing it would remove libreoffice-writer libreoffice-calc; the build and the program need it.;run: apt-get install --no-install-recommends cmake python3-uno
a removal that only the packages together ask for|test||libreoffice-writer libreoffice-core|vsftpd microsocks|+:libfoo1|1|-|-|installing vsftpd microsocks together would remove libfoo1.
no suite, ./run.sh: one with windows, no test peers, the user'"'"'s nginx left alone|run|user enabled=nginx,tinyproxy||python3-uno vsftpd clang||0|libreoffice-writer python3-uno|-|
no suite, ./test.sh: the lighter one and the peers; only vsftpd disabled|test|enabled=nginx||vsftpd microsocks||0|libreoffice-writer-nogui vsftpd microsocks|vsftpd|disabling the system service vsftpd
./test.sh with nothing missing touches no service|test|enabled=nginx,vsftpd,tinyproxy,danted|libreoffice-writer libreoffice-core|||0|-|-|
nginx of nginx-common, a dependency, disabled; a dependency'"'"'s other service left|test||libreoffice-writer libreoffice-core|nginx-light xvfb||0|nginx-light xvfb|nginx|
a policy-rc.d there already is kept; the peers it let start are stopped|test|user policy|libreoffice-writer libreoffice-core|tinyproxy dante-server||0|tinyproxy dante-server|danted tinyproxy|
another package manager holds apt'"'"'s lock: the set-up waits and says so|run|lock=20|libreoffice-writer libreoffice-core|cmake||0|cmake|-|setup: waiting for another package manager to finish: python3 (process
the lock on btrfs, as a user: the set-up finds its holder all the same and waits|run|user btrfs lock=20|libreoffice-writer libreoffice-core|cmake||0|cmake|-|setup: waiting for another package manager to finish: python3 (process
a package manager takes the lock as apt updates: the set-up waits and tries again|run|race|libreoffice-writer libreoffice-core|cmake||0|cmake|-|setup: waiting for another package manager to finish: python3 (process
the lock still held when the wait ends: nothing installed|test|stuck=1|libreoffice-writer libreoffice-core|vsftpd||1|-|-|still holds apt'"'"'s lock after 1 s;nothing was installed
apt fails half way: the peer it installed is disabled all the same|test|aptfails|libreoffice-writer libreoffice-core|vsftpd||100|vsftpd|vsftpd|apt failed (exit 100
Ctrl+C while apt sets up: apt finishes, the new peer is disabled, the set-up stops interrupted|test|interrupt|libreoffice-writer libreoffice-core|vsftpd||130|vsftpd|vsftpd|Setting up vsftpd;setup: interrupted
the user'"'"'s nginx upgraded with the peers: named first, restarted; the new vsftpd kept from starting|test|user enabled=nginx upgrades=vsftpd:nginx-common,libssl3|libreoffice-writer libreoffice-core nginx-common|vsftpd||0|vsftpd|vsftpd|need newer versions of 2 installed packages;setup:   libssl3 1.0-1 -> 1.0-2;setup:   nginx-common 1.0-1 -> 1.0-2;apt now fetches;Unpacking nginx-common (1.0-2) over (1.0-1)
./run.sh: the Writer one update behind, upgraded for the new one, named first|run|upgrades=libreoffice-writer:libreoffice-core,libreoffice-common|libreoffice-core libreoffice-common|python3-uno||0|libreoffice-writer python3-uno|-|setup:   libreoffice-common 1.0-1 -> 1.0-2;setup:   libreoffice-core 1.0-1 -> 1.0-2;apt now fetches
desktop suite serves ./test.sh|test||libreoffice-writer libreoffice-core|python3-uno||0|python3-uno|-|
suite without windows serves ./run.sh|run||libreoffice-writer-nogui|||0|-|-|
full core without Writer: its Writer for ./test.sh|test||libreoffice-core|||0|libreoffice-writer|-|
a core that provides Writer serves|run||libreoffice-core=libreoffice-writer|||0|-|-|
Calc without windows, ./run.sh: the Writer without windows beside it|run||libreoffice-core-nogui libreoffice-calc-nogui|||0|libreoffice-writer-nogui|-|
Calc without windows, ./test.sh: the Writer without windows beside it|test||libreoffice-core-nogui libreoffice-calc-nogui|||0|libreoffice-writer-nogui|-|
'
# The cases run side by side, each in a folder of its own; their failures are shown
# when all have ended.
n=0
pids=()
while IFS='|' read -r name mode flags extra missing removals code install disabled says; do
  [ -n "$name" ] || continue
  n=$((n + 1))
  export STANDIN="$work/case$n"
  (
    trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null' EXIT
    mkdir -p "$STANDIN/removes" "$STANDIN/upgrades" "$STANDIN/files" "$STANDIN/deps"
    touch "$STANDIN/calls" "$STANDIN/sudo" "$STANDIN/service-calls" "$STANDIN/status" \
      "$STANDIN/enabled" "$STANDIN/rclinks" "$STANDIN/running" "$STANDIN/started" \
      "$STANDIN/restarted" "$STANDIN/stale"
    # The services the test peers bring (nginx's comes with nginx-common), and one that is
    # no test peer's.
    for svc in vsftpd:vsftpd nginx-common:nginx tinyproxy:tinyproxy dante-server:danted dbus:dbus; do
      printf '/lib/systemd/system/%s.service\n/etc/init.d/%s\n' "${svc#*:}" "${svc#*:}" >"$STANDIN/files/${svc%%:*}"
    done
    echo nginx-common >"$STANDIN/deps/nginx-light"
    echo dbus >"$STANDIN/deps/xvfb"
    for pkg in $listed; do
      case " $missing " in *" $pkg "*) continue ;; esac
      printf 'ii \t%s\t\n' "$pkg" >>"$STANDIN/status"
    done
    for pkg in $extra; do
      printf 'ii \t%s\t%s\n' "${pkg%%=*}" "$([ "${pkg#*=}" != "$pkg" ] && echo "${pkg#*=} (= 1:1)")" >>"$STANDIN/status"
    done
    printf 'rc \tlibreoffice-writer-nogui\t\n' >>"$STANDIN/status"  # removed, its configuration kept
    for entry in $removals; do
      tr ',' ' ' <<<"${entry#*:}" >"$STANDIN/removes/${entry%%:*}"
    done
    export STANDIN_UID=0
    own=() wait=20 holder=""
    for flag in $flags; do
      case $flag in
        user) STANDIN_UID=1000 ;;
        enabled=*)
          IFS=, read -ra own <<<"${flag#*=}"
          printf '%s\n' "${own[@]}" | tee -a "$STANDIN/enabled" "$STANDIN/rclinks" >>"$STANDIN/running" ;;
        policy) printf '#!/bin/sh\nexit 0\n' >"$STANDIN/policy-rc.d"; chmod +x "$STANDIN/policy-rc.d" ;;
        lock=*) wait=${flag#lock=}; hold_lock 60 ;;
        stuck=*) wait=${flag#stuck=}; hold_lock 120 for-good ;;
        race) touch "$STANDIN/update-race" ;;
        btrfs) touch "$STANDIN/btrfs" ;;
        aptfails) echo 100 >"$STANDIN/install-exit" ;;
        upgrades=*)
          entry=${flag#upgrades=}
          tr ',' '\n' <<<"${entry#*:}" >"$STANDIN/upgrades/${entry%%:*}" ;;
        interrupt) touch "$STANDIN/interrupt" ;;
      esac
    done
    [ ! -e "$STANDIN/policy-rc.d" ] || cp "$STANDIN/policy-rc.d" "$STANDIN/policy-before"

    # In a process group of its own, with Ctrl+C not ignored, as in a terminal (a job in the
    # background ignores it): Ctrl+C reaches it and what it runs.
    PATH="$work/bin:$PATH" TM_POLICY_RC_D="$STANDIN/policy-rc.d" TM_SETUP_RECORD="$STANDIN/record" \
      TM_APT_LOCKS="$STANDIN/lock" TM_APT_LOCK_WAIT=$wait \
      perl -e '$SIG{INT} = "DEFAULT"; setpgrp; exec @ARGV' bash "$src/setup.sh" "$mode" >"$STANDIN/out" 2>&1
    got=$?
    out=$(cat "$STANDIN/out")
    if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; holder=""; fi
    [ "$got" = "$code" ] || fail "exit $got, not $code: $out"

    # What was installed, after a plan that was asked first; every apt call waits for the
    # lock; apt's progress is shown.
    real=$(grep -Ev -- '(^| )-s ' "$STANDIN/calls" | grep -E '(^| )install ')
    installs=$(sed -E 's/(^|.* )install //' <<<"$real" | tr ' ' '\n' | grep -v '^-' | xargs)
    grep -v -- '-o DPkg::Lock::Timeout=[1-9]' "$STANDIN/calls" | grep -q . &&
      fail "an apt call that does not wait for the lock: $(cat "$STANDIN/calls")"
    if [ "$install" = - ]; then
      [ -z "$installs" ] || fail "installed $installs"
    else
      [ "$installs" = "$install" ] || fail "installed '$installs', not '$install'"
      grep -q -- '--no-remove' <<<"$real" ||
        fail "the install may remove packages: $(cat "$STANDIN/calls")"
      grep -q -- "-s install --no-install-recommends $install\$" "$STANDIN/calls" ||
        fail "no plan asked before installing: $(cat "$STANDIN/calls")"
      grep -q "^Hit:1 " <<<"$out" || fail "apt's update is not shown: $out"
      grep -q "^Get:1 .* amd64 ${install%% *} " <<<"$out" || fail "apt's download is not shown: $out"
      if [ "$STANDIN_UID" != 0 ]; then
        grep -Eq "apt-get( .*)? install .*$install" "$STANDIN/sudo" || fail "not installed through sudo"
      fi
    fi

    # What it says, in order.
    IFS=';' read -ra texts <<<"$says"
    rest=$out
    for text in "${texts[@]}"; do
      if [[ $rest == *"$text"* ]]; then
        rest=${rest#*"$text"}
      else
        fail "does not say '$text' (after the texts before it): $out"
      fi
    done
    [ "$STANDIN_UID" != 0 ] || ! grep -q "run: sudo" <<<"$out" || fail "sudo for root: $out"
    grep -Eq 'lock=|stuck=|race' <<<"$flags" || ! grep -q "waiting for" <<<"$out" ||
      fail "says it waits with no lock held: $out"
    for pkg in $missing; do
      case " $removals " in *" $pkg:"*) continue ;; esac
      ! grep -q "^setup: $pkg .*conflicts" <<<"$out" || fail "$pkg is named as conflicting: $out"
    done

    # Services: those of peers installed here are disabled and stopped and recorded; no
    # other is touched; ./run.sh touches none and blocks no starts.
    for svc in $(awk '
        $1 == "systemctl" && $2 ~ /^(disable|stop|enable|start|restart|mask)$/ { print $NF }
        $1 == "update-rc.d" { print $2 }
        $1 == "service" && $3 != "status" { print $2 }' "$STANDIN/service-calls" | sort -u); do
      case " $disabled " in *" $svc "*) ;; *) fail "touched the service $svc: $(cat "$STANDIN/service-calls")" ;; esac
    done
    if [ "$disabled" != - ]; then
      for svc in $disabled; do
        ! has "$svc" enabled || fail "$svc is still enabled"
        ! has "$svc" rclinks || fail "$svc still starts by its init link"
        ! has "$svc" running || fail "$svc is still running"
      done
      recorded=$(cut -d' ' -f1 "$STANDIN/record" 2>/dev/null | sort | xargs)
      [ "$recorded" = "$disabled" ] || fail "recorded '$recorded', not '$disabled'"
    else
      [ ! -e "$STANDIN/record" ] || fail "recorded $(cat "$STANDIN/record")"
    fi
    for svc in "${own[@]}"; do
      has "$svc" enabled && has "$svc" rclinks && has "$svc" running || fail "the user's $svc was changed"
    done
    # A running service whose package apt upgraded runs the new version.
    [ ! -s "$STANDIN/stale" ] || fail "kept from restarting after its upgrade: $(cat "$STANDIN/stale")"
    if [ "$install" != - ] && [ ! -e "$STANDIN/policy-before" ]; then
      if [ "$mode" = test ]; then
        [ ! -s "$STANDIN/started" ] || fail "services were free to start during the install: $(cat "$STANDIN/started")"
      else
        [ "$(cat "$STANDIN/policy-seen" 2>/dev/null || echo none)" = none ] || fail "./run.sh blocked service starts"
      fi
    fi
    if [ -e "$STANDIN/policy-before" ]; then
      cmp -s "$STANDIN/policy-before" "$STANDIN/policy-rc.d" || fail "the policy-rc.d that was there is gone or changed"
    else
      [ ! -e "$STANDIN/policy-rc.d" ] || fail "left $STANDIN/policy-rc.d behind"
    fi
    exit $failed
  ) &
  pids+=($!)
done <<<"$cases"
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
  [ ! -e "$work/case$((i + 1))/failures" ] || cat "$work/case$((i + 1))/failures" >&2
done
exit $failed
