#!/usr/bin/python3
"""Gives the process ID of the bridge's soffice, once the bridge has reaped it, to
another program, and tells whether that program outlived the bridge's end.

  reaped_pid.py BRIDGE

Run as the only process of a PID namespace of its own (unshare --user
--map-root-user --pid --fork --mount-proc), where it may choose the next process
ID: it starts the bridge (BRIDGE, run by this Python), kills soffice from outside
as a crash or the user would, lets the bridge find it gone (and so reap it),
starts `sleep` in a session of its own under soffice's former process ID, ends the
bridge and prints "survived" or "killed". Prints "skip: <why>" when the process ID
could not be given again."""
import json
import os
import signal
import subprocess
import sys
import time


def reap_orphans(keep):
    """Reaps, as the system's init does, what soffice left to this first process of
    the namespace (its killed children keep soffice's group, and so its process ID,
    in use until then); `keep` is left alone."""
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in (os.getpid(), keep):
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == os.getpid():
            try:
                os.waitpid(int(name), 0)
            except ChildProcessError:
                pass


def main():
    bridge = subprocess.Popen([sys.executable, sys.argv[1], "Word.Basic"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    hello = json.loads(bridge.stdout.readline())
    if not hello.get("ok"):
        print("skip: the word processor did not start: %s" % hello.get("error"))
        return
    office = hello["pid"]
    os.killpg(office, signal.SIGKILL)
    deadline = time.time() + 30
    while time.time() < deadline:
        # The bridge looks at its soffice (and reaps it) when it answers this.
        bridge.stdin.write(json.dumps({"op": "invoke", "obj": 0, "name": "HeldDocuments", "args": []}) + "\n")
        bridge.stdin.flush()
        bridge.stdout.readline()
        try:
            os.kill(office, 0)
        except ProcessLookupError:
            break  # reaped: the process ID is free
        time.sleep(0.2)
    else:
        print("skip: the bridge did not reap soffice")
        return
    reap_orphans(bridge.pid)
    with open("/proc/sys/kernel/ns_last_pid", "w") as f:
        f.write(str(office - 1))
    other = subprocess.Popen(["sleep", "120"], start_new_session=True)
    if other.pid != office:
        other.kill()
        print("skip: process ID %d went to %d" % (office, other.pid))
        return
    bridge.stdin.write(json.dumps({"op": "shutdown"}) + "\n")
    bridge.stdin.flush()
    bridge.wait(60)
    time.sleep(0.5)
    print("survived" if other.poll() is None else "killed")
    other.kill()
    other.wait()


if __name__ == "__main__":
    main()
