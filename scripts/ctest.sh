#!/usr/bin/env bash
# Runs ctest in the build folder given first (the other arguments go to ctest) with a
# temporary folder of its own, and fails when the tests leave anything in it: every
# fixture removes its folders, keys and server files when its test process ends.
set -uo pipefail
build=$1; shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tm-ctest-XXXXXX") || exit 1
# Like /tmp itself: tests that run a program as another user need to reach their files.
chmod 1777 "$tmp"
# Qt makes a runtime folder in the temporary folder when the session has none.
runtime=${XDG_RUNTIME_DIR:-}
[ -n "$runtime" ] || runtime=$(mktemp -d "${TMPDIR:-/tmp}/tm-runtime-XXXXXX") || exit 1
cd "$build" || exit 1
# No test shows a window on the session's display: a test that needs a desktop
# starts one of its own (tests/support/Xvfb), every other runs without any.
unset DISPLAY WAYLAND_DISPLAY
XDG_RUNTIME_DIR=$runtime TMPDIR=$tmp QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@"
rc=$?
if [ -n "$(find "$tmp" -mindepth 1 -maxdepth 1 -print -quit)" ]; then
  echo "ctest: the tests left these in the temporary folder:" >&2
  find "$tmp" -mindepth 1 -maxdepth 2 -printf '  %P\n' >&2
  rc=1
fi
rm -rf "$tmp"
[ "$runtime" = "${XDG_RUNTIME_DIR:-}" ] || rm -rf "$runtime"
exit $rc
