#!/usr/bin/env bash
# The test peers' system services that the set-up installed (./test.sh records each one
# it disabled) stay disabled: neither enabled under systemd nor started by an init link.
# A service the set-up did not install, a user's own nginx or vsftpd, is the user's: it
# is not looked at, nor is one whose file was removed or installed again since (another
# inode). With nothing recorded there is nothing to check, and the test is skipped.
set -u
record=${TM_SETUP_RECORD:-/var/lib/tallowmere/setup-services}
failed=0
checked=0
if [ -r "$record" ]; then
  while read -r svc file ino; do
    [ -n "$svc" ] || continue
    [ "$(stat -L -c %i "$file" 2>/dev/null)" = "$ino" ] || continue
    checked=1
    if [ "$(systemctl is-enabled "$svc" 2>/dev/null)" = enabled ]; then
      echo "FAIL: $svc, installed by the set-up, is enabled under systemd" >&2
      failed=1
    fi
    if compgen -G "/etc/rc[2-5].d/S*$svc" >/dev/null; then
      echo "FAIL: $svc, installed by the set-up, starts at boot: $(compgen -G "/etc/rc[2-5].d/S*$svc" | tr '\n' ' ')" >&2
      failed=1
    fi
  done <"$record"
fi
if [ "$checked" = 0 ]; then
  echo "the set-up installed no test peer's service here ($record): nothing to check"
  exit 77
fi
exit $failed
