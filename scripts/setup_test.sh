#!/usr/bin/env bash
# The set-up leaves none of the test peers enabled as a system service: each one
# that is installed is neither enabled under systemd nor started by an init link.
set -u
failed=0
for svc in vsftpd nginx tinyproxy danted; do
  [ -e "/etc/init.d/$svc" ] || [ -e "/lib/systemd/system/$svc.service" ] || continue
  state=$(systemctl is-enabled "$svc" 2>/dev/null)
  if [ "$state" = enabled ]; then
    echo "FAIL: $svc is enabled under systemd" >&2
    failed=1
  fi
  if compgen -G "/etc/rc[2-5].d/S*$svc" >/dev/null; then
    echo "FAIL: $svc starts at boot: $(compgen -G "/etc/rc[2-5].d/S*$svc" | tr '\n' ' ')" >&2
    failed=1
  fi
done
exit $failed
