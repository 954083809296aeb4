#!/usr/bin/python3
"""The user at a word processor the program started: reaches that soffice through
its pipe (as the program's bridge does) and does what a user does in its windows.

  office_user.py <pipe> copies <path>        prints how many copies of the document are open
  office_user.py <pipe> type <path> <text>   types the text at the end of each open copy
  office_user.py <pipe> save <path>          saves each open copy, as its Save button does

Each command prints the number of open copies.

Run by Debian's /usr/bin/python3 (python3-uno). Paths and texts are UTF-8."""
import sys
import time

import uno


def documents(desktop, path):
    url = uno.systemPathToFileUrl(path)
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
    pipe, command, path = sys.argv[1:4]
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for attempt in range(50):
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            if attempt == 49:
                raise
            time.sleep(0.1)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    copies = documents(desktop, path)
    if command == "copies":
        print(len(copies))
    elif command == "type":
        for doc in copies:
            text = doc.getText()
            text.insertString(text.getEnd(), sys.argv[4], False)
        print(len(copies))
    elif command == "save":
        for doc in copies:
            doc.store()
        print(len(copies))
    else:
        sys.exit("unknown command: %s" % command)


if __name__ == "__main__":
    main()
