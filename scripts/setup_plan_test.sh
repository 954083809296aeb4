#!/usr/bin/env bash
# The set-up asks apt for its plan before installing and carries out none that removes
# a package: it names what would go and the command to run by hand, and installs
# nothing. An office suite already there, with windows or without, serves; ./run.sh
# installs only the [run] section. apt-get, dpkg-query, sudo and systemctl are
# stand-ins on PATH here: nothing on the machine is installed or changed.
set -u
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
# Records each call; a simulation answers with the plan of the case.
echo "$*" >>"$STANDIN/calls"
case " $* " in *" -s "*) cat "$STANDIN/plan" ;; esac
EOF
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
cat "$STANDIN/status"
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/systemctl"
cp "$work/bin/systemctl" "$work/bin/update-rc.d"
chmod +x "$work/bin/"*

# Every package of the list (both sections).
listed=$(sed -e 's/#.*//' -e '/^\s*\[/d' "$src/packages.txt" | awk 'NF { print $1 }')

failed=0
fail() {
  echo "FAIL ($name): $*" >&2
  failed=1
}

# name | mode | installed beside the list (pkg or pkg=provided) | of the list missing |
# packages the plan removes | exit | packages of `apt-get install -y` ("-": no install)
cases='
desktop suite, FTP server that vsftpd replaces|test|libreoffice-writer libreoffice-core pure-ftpd|vsftpd|pure-ftpd|1|-
suite replaced by the missing packages|run|libreoffice-writer libreoffice-core|python3-uno cmake|libreoffice-writer libreoffice-calc|1|-
no suite, ./run.sh: one with windows, no test peers|run||python3-uno vsftpd clang||0|libreoffice-writer python3-uno
no suite, ./test.sh: the lighter one and the peers|test||vsftpd microsocks||0|libreoffice-writer-nogui vsftpd microsocks
desktop suite serves ./test.sh|test|libreoffice-writer libreoffice-core|python3-uno||0|python3-uno
suite without windows serves ./run.sh|run|libreoffice-writer-nogui|||0|-
full core without Writer: its Writer for ./test.sh|test|libreoffice-core|||0|libreoffice-writer
a core that provides Writer serves|run|libreoffice-core=libreoffice-writer|||0|-
'
while IFS='|' read -r name mode extra missing removes code install; do
  [ -n "$name" ] || continue
  export STANDIN="$work/$mode"
  rm -rf "$STANDIN"
  mkdir "$STANDIN"
  : >"$STANDIN/calls"
  for pkg in $listed; do
    case " $missing " in *" $pkg "*) continue ;; esac
    printf 'ii \t%s\t\n' "$pkg" >>"$STANDIN/status"
  done
  for pkg in $extra; do
    printf 'ii \t%s\t%s\n' "${pkg%%=*}" "$([ "${pkg#*=}" != "$pkg" ] && echo "${pkg#*=} (= 1:1)")" >>"$STANDIN/status"
  done
  printf 'rc \tlibreoffice-writer-nogui\t\n' >>"$STANDIN/status"  # removed, its configuration kept
  {
    echo "NOTE: This is only a simulation!"
    for pkg in $removes; do echo "Remv $pkg [1:1.0-1]"; done
    echo "Inst some-library (1.0-1 Debian:12/stable [amd64])"
  } >"$STANDIN/plan"

  out=$(PATH="$work/bin:$PATH" TM_POLICY_RC_D="$STANDIN/policy-rc.d" bash "$src/setup.sh" "$mode" 2>&1)
  got=$?
  [ "$got" = "$code" ] || fail "exit $got, not $code: $out"
  installs=$(grep -v -- ' -s ' "$STANDIN/calls" | grep '^install' | tr ' ' '\n' | grep -v '^-\|^install$' | xargs)
  if [ "$install" = - ]; then
    [ -z "$installs" ] || fail "installed $installs"
  else
    [ "$installs" = "$install" ] || fail "installed '$installs', not '$install'"
    grep '^install' "$STANDIN/calls" | grep -v -- ' -s ' | grep -q -- '--no-remove' ||
      fail "the install may remove packages: $(cat "$STANDIN/calls")"
    grep -q -- "-s install --no-install-recommends $install\$" "$STANDIN/calls" ||
      fail "no plan asked before installing: $(cat "$STANDIN/calls")"
  fi
  if [ -n "$removes" ]; then
    grep -q "would remove $removes;" <<<"$out" || fail "the packages it would remove are not named: $out"
    want="apt-get install --no-install-recommends"
    grep -qF "$want" <<<"$out" || fail "no command to run by hand: $out"
  fi
  [ ! -e "$STANDIN/policy-rc.d" ] || fail "left $STANDIN/policy-rc.d behind"
done <<<"$cases"
exit $failed
