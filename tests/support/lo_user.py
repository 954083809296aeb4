#!/usr/bin/python3
"""Acts as the user at a LibreOffice the program started: connects to the soffice
whose private profile is PROFILE (over the pipe it accepts on) and

  type PATH TEXT          types TEXT at the end of the open document PATH
  close PATH CloseDoc|CloseWin
                          closes the document PATH as its menu or Ctrl+W does,
                          and waits until it is closed
  frames                  writes the desktop's frames, one a line:
                          "<visible 0|1>\\t<controller>\\t<title>", after the
                          profile's settings are written to disk

Run by Debian's /usr/bin/python3 (python3-uno). Exits 1 with a reason on stderr."""
import os
import sys
import time

import uno


def pipe_of(profile):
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
    sys.exit("lo_user: no soffice runs with the profile %s" % profile)


def connect(profile):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe_of(profile))
    return ctx, ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)


def document(desktop, path):
    url = uno.systemPathToFileUrl(os.path.abspath(path))
    components = desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        c = components.nextElement()
        if hasattr(c, "getURL") and c.getURL() == url:
            return c
    return None


def main():
    profile, command = sys.argv[1], sys.argv[2]
    ctx, desktop = connect(profile)
    if command == "type":
        doc = document(desktop, sys.argv[3])
        if doc is None:
            sys.exit("lo_user: %s is not open" % sys.argv[3])
        text = doc.getText()
        text.insertString(text.getEnd(), sys.argv[4], False)
    elif command == "close":
        doc = document(desktop, sys.argv[3])
        if doc is None:
            sys.exit("lo_user: %s is not open" % sys.argv[3])
        frame = doc.getCurrentController().getFrame()
        helper = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
        helper.executeDispatch(frame, ".uno:" + sys.argv[4], "", 0, ())
        # The close itself runs a moment later; what follows it (a Start Center) too.
        deadline = time.time() + 60
        while document(desktop, sys.argv[3]) is not None:
            if time.time() > deadline:
                sys.exit("lo_user: %s did not close" % sys.argv[3])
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
        sys.exit("lo_user: unknown command %s" % command)


if __name__ == "__main__":
    main()
