#!/usr/bin/python3
"""The user at a word processor the program started: reaches the soffice whose
private profile folder is PROFILE (over the pipe it accepts on, as the program's
bridge does) and does what a user does in its windows.

  office_user.py PROFILE copies PATH          prints how many copies of the document are open
  office_user.py PROFILE type PATH TEXT       types TEXT at the end of each open copy, prints
                                              how many there were
  office_user.py PROFILE save PATH            saves each open copy, as its Save button does,
                                              prints how many there were
  office_user.py PROFILE close PATH CloseDoc|CloseWin
                                              closes the document as its menu or Ctrl+W does,
                                              and waits until it is closed
  office_user.py PROFILE frames               writes the desktop's frames, one a line:
                                              "<visible 0|1>\\t<controller>\\t<title>", after
                                              the profile's settings are written to disk

Run by Debian's /usr/bin/python3 (python3-uno). Paths and texts are UTF-8. Exits 1
with a reason on standard error."""
import os
import sys
import time

import uno


def pipe_of(profile):
    """The pipe of the soffice started with the profile folder `profile`, from its
    command line."""
    url = "-env:UserInstallation=" + uno.systemPathToFileUrl(profile)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().decode("utf-8", errors="replace").split("\0")
        except OSError:
            continue
        if url not in args:
            continue
        for a in args:
            if a.startswith("--accept=pipe,name="):
                return a[len("--accept=pipe,name="):].split(";")[0]
    sys.exit("office_user: no soffice runs with the profile %s" % profile)


def connect(profile):
    pipe = pipe_of(profile)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    # A soffice that is busy (starting, or with the program's bridge) may take a
    # moment to take another connection.
    for attempt in range(50):
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception as e:
            if attempt == 49:
                sys.exit("office_user: cannot reach the soffice of %s: %s" % (profile, e))
            time.sleep(0.1)
    return ctx, ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)


def documents(desktop, path):
    """The open copies of the document at `path`."""
    url = uno.systemPathToFileUrl(os.path.abspath(path))
    found = []
    components = desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        c = components.nextElement()
        try:
            if c.getURL() == url:
                found.append(c)
        except Exception:
            pass  # no document (or one going away)
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: office_user.py PROFILE COMMAND [ARGUMENTS]")
    profile, command = sys.argv[1], sys.argv[2]
    ctx, desktop = connect(profile)
    if command in ("copies", "type", "save"):
        copies = documents(desktop, sys.argv[3])
        for doc in copies:
            if command == "type":
                text = doc.getText()
                text.insertString(text.getEnd(), sys.argv[4], False)
            elif command == "save":
                doc.store()
        print(len(copies))
    elif command == "close":
        path = sys.argv[3]
        copies = documents(desktop, path)
        if not copies:
            sys.exit("office_user: %s is not open" % path)
        frame = copies[0].getCurrentController().getFrame()
        helper = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
        helper.executeDispatch(frame, ".uno:" + sys.argv[4], "", 0, ())
        # The close itself runs a moment later; what follows it (a Start Center) too.
        deadline = time.time() + 60
        while documents(desktop, path):
            if time.time() > deadline:
                sys.exit("office_user: %s did not close" % path)
            time.sleep(0.1)
        time.sleep(1)
    elif command == "frames":
        provider = ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.configuration.ConfigurationProvider", ctx)
        provider.flush()
        frames = desktop.getFrames()
        for i in range(frames.getCount()):
            f = frames.getByIndex(i)
            c = f.getController()
            print("%d\t%s\t%s" % (f.getContainerWindow().isVisible(),
                                  c.ImplementationName if c is not None else "", f.Title))
    else:
        sys.exit("office_user: unknown command %s" % command)


if __name__ == "__main__":
    try:
        main()
        code = 0
    except SystemExit as e:
        if isinstance(e.code, str):
            sys.stderr.write(e.code + "\n")
        code = e.code if isinstance(e.code, int) else 0 if e.code is None else 1
    sys.stdout.flush()
    sys.stderr.flush()
    # Out at once, past the interpreter's own ending: there, the UNO connection's
    # writer thread still runs while the runtime is taken apart, and now and then
    # dies of a segmentation fault after the work was done (seen on a busy machine).
    os._exit(code)
