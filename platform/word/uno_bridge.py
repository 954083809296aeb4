#!/usr/bin/python3
"""Drives one LibreOffice instance for the automation layer (platform/word).

Started by the program with Debian's /usr/bin/python3 (it needs python3-uno).
It starts its own headless soffice with a fresh user profile in a temporary
folder, then answers requests, one JSON object per line on stdin, with one JSON
object per line on stdout. It understands the operations the program uses of
the word processor's "Word.Basic" and "Word.Application" objects and carries
them out on LibreOffice Writer.

Texts travel as Latin-1 code points standing for the program's 8-bit bytes:
file paths are those bytes as the file system has them, document texts are
Windows-1252.

Request:  {"op": "invoke"|"get"|"put"|"release", "obj": n, "name": s, "args": [v...]}
          {"op": "shutdown"}
Value:    {"t": "e"} | {"t": "s", "v": s} | {"t": "i", "v": n} | {"t": "b", "v": b}
          | {"t": "f", "v": x} | {"t": "date", "v": [y, mo, d, h, mi, s]} | {"t": "o", "v": n}
Answer:   {"ok": true, "result": v} | {"ok": false, "error": s[, "gone": true]}
          ("gone": soffice has ended or no longer answers: the call can only be made
          again on a new word processor; without it soffice runs on, with what it
          holds open)
The first line written is {"ok": true, "pid": <soffice pid>, "profile": <folder>}
or a failure.

Everything the bridge and its soffice create (lock files beside the documents,
saved documents, printouts) is the user's alone: both run with the umask 077.

A document is open at most once: opened again, the open copy comes forward. A
save never shows a question nobody may see, and never writes over a file that was
changed on disk since this soffice read or wrote it. However soffice ends (also
killed by the program when it stopped answering), the bridge removes the lock
files it left and its profile.
"""
import calendar
import ctypes
import ctypes.util
import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


# --- the print service ---------------------------------------------------------
# libcups waits minutes for a print service that does not answer (a CUPS daemon
# that is stopped or stuck). Its calls run in a process of their own, this script
# with "--print-service", which is ended when its answer is late. That part needs
# no UNO, so it comes before UNO is loaded.

class CupsOption(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", ctypes.c_char_p)]


class CupsDest(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("instance", ctypes.c_char_p), ("is_default", ctypes.c_int),
                ("num_options", ctypes.c_int), ("options", ctypes.POINTER(CupsOption))]


def libcups():
    """The print service's client library (LibreOffice itself needs it), or None
    where there is none."""
    try:
        cups = ctypes.CDLL(ctypes.util.find_library("cups") or "libcups.so.2")
    except OSError:
        return None
    cups.cupsGetDests2.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(CupsDest))]
    cups.cupsFreeDests.argtypes = [ctypes.c_int, ctypes.POINTER(CupsDest)]
    cups.cupsPrintFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                   ctypes.POINTER(CupsOption)]
    cups.cupsLastErrorString.restype = ctypes.c_char_p
    cups.cupsServer.restype = ctypes.c_char_p
    return cups


def serve_print_request(request):
    """One request of the print service's process: "queues" answers every queue
    the service lists (name, instance, whether it is the default, its options);
    "submit" hands a file to a queue with options and answers the service's
    reason when it does not take it."""
    cups = libcups()
    if cups is None:
        return {"queues": []}
    if request["op"] == "queues":
        dests = ctypes.POINTER(CupsDest)()
        count = cups.cupsGetDests2(None, ctypes.byref(dests))
        try:
            return {"queues": [{"name": os.fsdecode(d.name),
                                "instance": os.fsdecode(d.instance) if d.instance else None,
                                "default": bool(d.is_default),
                                "options": [[os.fsdecode(d.options[i].name), os.fsdecode(d.options[i].value)]
                                            for i in range(d.num_options)]}
                               for d in (dests[i] for i in range(count))]}
        finally:
            cups.cupsFreeDests(count, dests)
    options = [(os.fsencode(n), os.fsencode(v)) for n, v in request["options"]]
    array = (CupsOption * max(len(options), 1))(*[CupsOption(n, v) for n, v in options])
    if cups.cupsPrintFile(os.fsencode(request["queue"]), os.fsencode(request["path"]),
                          os.fsencode(request["title"]), len(options), array) == 0:
        return {"refused": (cups.cupsLastErrorString() or b"").decode("utf-8", errors="replace")}
    return {}


if __name__ == "__main__" and sys.argv[1:2] == ["--print-service"]:
    sys.stdout.write(json.dumps(serve_print_request(json.loads(sys.stdin.read()))))
    sys.exit(0)


class ServiceSilent(Exception):
    """The print service did not answer in time."""


def ask_print_service(request, seconds):
    """The answer of the print service's process to `request`; ServiceSilent when
    it has none within `seconds` (the process is ended then)."""
    try:
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--print-service"],
                              input=json.dumps(request), capture_output=True, text=True, timeout=seconds)
    except subprocess.TimeoutExpired:
        raise ServiceSilent()
    try:
        return json.loads(done.stdout)
    except ValueError:
        return {"refused": "the print service's client failed (%s)" % done.stderr.strip()[-200:]}


def print_service_name():
    """Where the print service is, as libcups names it (CUPS_SERVER, client.conf)."""
    cups = libcups()
    name = os.fsdecode(cups.cupsServer() or b"") if cups is not None else ""
    if not name:
        return "the system's"
    # A local socket is named by its path; a server on the network by host and port.
    return name if name.startswith("/") else "%s:%d" % (name, cups.ippPort())


import uno
import unohelper
from com.sun.star.beans import PropertyValue
from com.sun.star.document import XDocumentEventListener
from com.sun.star.lang import DisposedException
from com.sun.star.task import XInteractionHandler

PROG_ID = sys.argv[1] if len(sys.argv) > 1 else "Word.Application"
# How long the print service may take to list its queues, and to take a printout.
LOOK_UP_SECONDS = 10
HAND_OVER_SECONDS = 20
# "reader": a word processor for reading documents as they are on disk (reports):
# no user interface at all, every document opened read-only, hidden, and without
# any question (also one another LibreOffice holds open and locked).
READER = len(sys.argv) > 2 and sys.argv[2] == "reader"


class Failure(Exception):
    pass


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def as_bytes(text):
    return text.encode("latin-1")


def path_arg(value):
    return os.path.abspath(os.fsdecode(as_bytes(value)))


def doc_text_arg(value):
    return as_bytes(value).decode("cp1252", errors="replace")


def to_wire_text(text):
    return text.encode("cp1252", errors="replace").decode("latin-1")


def same(a, b):
    return a.lower() == b.lower()


def why_no_windows():
    """Why documents cannot be shown: no desktop to show them on, or a LibreOffice
    without a window system plug-in (the "nogui" packages have none). None when
    they can."""
    soffice = shutil.which(os.environ.get("TM_SOFFICE", "soffice")) or "/usr/bin/soffice"
    program = os.path.dirname(os.path.realpath(soffice))
    if not any(glob.glob(os.path.join(program, "libvclplug_%s*.so" % kind))
               for kind in ("gtk3", "gtk4", "kf5", "qt5", "qt6", "gen")):
        return ("the LibreOffice installed here has no user interface "
                "(install libreoffice-writer to review documents)")
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        return "there is no desktop to show it on"
    return None


def url_of(component):
    """The file URL of a document ("" for one never saved, or closed meanwhile)."""
    try:
        return component.getURL()
    except Exception:
        return ""


def lock_file(path):
    return os.path.join(os.path.dirname(path), ".~lock.%s#" % os.path.basename(path))


def disk_state(path):
    """What tells a change of the file on disk: its inode, size and time."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


class Refusal(unohelper.Base, XInteractionHandler):
    """Answers every question of a save with its abort: nobody is there to see
    a window the word processor would show. Keeps what was asked."""

    def __init__(self):
        self.asked = []

    def handle(self, request):
        asked = request.getRequest()
        self.asked.append(getattr(asked, "typeName", None) or type(asked).__name__)
        for c in request.getContinuations():
            if c.queryInterface(uno.getTypeByName("com.sun.star.task.XInteractionAbort")):
                c.select()
                return


class SaveWatch(unohelper.Base, XDocumentEventListener):
    """Follows the saves the user makes in the document's own window, so that
    they are not taken for a change made by someone else."""

    def __init__(self, doc):
        self.doc = doc

    def documentEventOccured(self, event):
        if event.EventName in ("OnSaveDone", "OnSaveAsDone"):
            self.doc.saved_on_disk()

    def disposing(self, source):
        pass


def lock_holder(path):
    """Who holds `path` open according to LibreOffice's lock file beside it
    (".~lock.<name>#": user name, system user, host, time, profile), or None
    when there is no lock file."""
    lock = lock_file(path)
    try:
        with open(lock, "rb") as f:
            fields = f.read(4096).decode("utf-8", errors="replace").rstrip(";\r\n").split(",")
    except FileNotFoundError:
        return None
    except OSError:
        return "another program"
    fields += [""] * 4
    user = fields[0] or fields[1]
    who = "LibreOffice of %s on %s" % (user, fields[2]) if user and fields[2] else "another program"
    return who + (" since %s" % fields[3] if fields[3] else "")


def end_processes_of(profile):
    """Ends every process started with the profile folder `profile` (soffice and
    what it started), found by its command line. Each is signalled through a pidfd
    taken before its command line is read: a process ID that went to another
    program meanwhile is never signalled."""
    needle = os.fsencode(os.path.basename(profile))
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            fd = os.pidfd_open(int(name))
        except OSError:
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                args = f.read().split(b"\0")
            if any(a.startswith(b"-env:UserInstallation=") and needle in a for a in args):
                signal.pidfd_send_signal(fd, signal.SIGKILL)
        except OSError:
            pass
        finally:
            os.close(fd)


class Office:
    """One soffice process with its own profile, reached over a named pipe."""

    def __init__(self, reader=False):
        self.reader = reader
        self.proc = None
        self.alive = False
        # Set when the user kept a changed document open at "FileExit": that
        # soffice is theirs from then on and is never ended from here.
        self.left_to_user = False
        # Every document this soffice has opened: a soffice that did not end on its
        # own leaves its lock files beside them.
        self.opened = set()
        self.profile = tempfile.mkdtemp(prefix="tm-lo-profile-")
        try:
            self.start()
        except BaseException:
            # Whatever stopped the start (no soffice, no answer, a signal), the
            # profile made for it goes too.
            self.end()
            raise

    # How long soffice may take to answer on its pipe: a first start with a new
    # profile takes more than a minute on a machine that is busy.
    START_SECONDS = 180

    # The private profile's settings, written before its first start. Closing the
    # last document window shows no Start Center over the program (without its
    # module, LibreOffice has nothing to show there), and no list of recent
    # documents (names and thumbnails of patients' documents) is kept.
    SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Setup/Office/Factories">\
<node oor:name="com.sun.star.frame.StartModule" oor:op="remove"/></item>
<item oor:path="/org.openoffice.Office.Common/History">\
<prop oor:name="PickListSize" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""

    def write_settings(self):
        user = os.path.join(self.profile, "user")
        os.makedirs(user, mode=0o700, exist_ok=True)
        with open(os.path.join(user, "registrymodifications.xcu"), "x", encoding="utf-8") as f:
            f.write(self.SETTINGS)

    # A soffice on a desktop can end at once, before it answers: while it starts,
    # an X error ends it (status 1: "BadWindow" from Xlib's default handler) when a
    # window it looks at goes away meanwhile, as the windows of another LibreOffice
    # starting at the same moment do. Such a start is made again, this many times
    # in all, with the profile as new.
    START_ATTEMPTS = 4

    def start(self):
        deadline = time.time() + self.START_SECONDS
        for attempt in range(1, self.START_ATTEMPTS + 1):
            if self.start_once(deadline, last=attempt == self.START_ATTEMPTS):
                return
            # What the ended start left (also a process it started) goes before the next.
            end_processes_of(self.profile)
            for entry in os.listdir(self.profile):
                shutil.rmtree(os.path.join(self.profile, entry), ignore_errors=True)

    def start_once(self, deadline, last):
        """One start of soffice; False when it ended before it answered and `last`
        is not set (a start worth making again)."""
        self.write_settings()
        self.pipe = "tm_word_%d_%d" % (os.getpid(), int(time.time() * 1000))
        self.no_windows = "it reads documents only" if self.reader else why_no_windows()
        self.gui = self.no_windows is None
        mode = ["--invisible"] if self.gui else ["--headless", "--invisible"]
        # soffice's own temporary files lie in its profile, so that they go with it
        # also when soffice had to be killed.
        scratch = os.path.join(self.profile, "tmp")
        os.makedirs(scratch, mode=0o700, exist_ok=True)
        self.proc = subprocess.Popen(
            [os.environ.get("TM_SOFFICE", "soffice")] + mode +
            ["--norestore", "--nologo", "--nodefault", "--nolockcheck", "--nofirststartwizard",
             "-env:UserInstallation=" + uno.systemPathToFileUrl(self.profile),
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, TMPDIR=scratch),
            # A soffice the user keeps at "FileExit" (a changed document) must
            # outlive the bridge's process group; end() ends soffice's own group
            # otherwise, and the program ends it so when the bridge is stuck.
            start_new_session=True)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        while True:
            try:
                self.ctx = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe)
                break
            except Exception:
                if self.proc.poll() is not None:
                    if not last and time.time() < deadline:
                        return False
                    raise Failure("LibreOffice could not be started: soffice ended with status %d."
                                  % self.proc.returncode)
                if time.time() > deadline:
                    raise Failure("LibreOffice could not be started: soffice did not answer within "
                                  "%d seconds." % self.START_SECONDS)
                time.sleep(0.1)
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", self.ctx)
        self.alive = True
        return True

    def answers(self):
        """soffice still runs and answers on its connection."""
        if not self.alive or self.proc is None or self.proc.poll() is not None:
            return False
        try:
            self.ctx.getServiceManager()
            return True
        except Exception:
            return False

    def check(self):
        if not self.alive:
            raise Failure("The word processor has ended.")

    def load(self, path, visible):
        self.check()
        if not os.path.isfile(path):
            raise Failure("Word cannot open the document: %s" % path)
        try:
            with open(path, "rb"):
                pass
        except OSError as e:
            raise Failure("The file cannot be read: %s" % e.strerror)
        if self.reader:
            # Read-only takes no lock and asks about none; any other question of
            # the load (a damaged file, say) is answered by its abort.
            args = (prop("Hidden", True), prop("ReadOnly", True), prop("InteractionHandler", Refusal()))
        else:
            self.opened.add(path)
            args = (prop("Hidden", not visible), prop("ReadOnly", False))
        doc = self.desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, args)
        if doc is None or not hasattr(doc, "Text"):
            if doc is not None:
                doc.close(True)
            # LibreOffice refuses, without a word, a document another one has open.
            holder = None if self.reader else lock_holder(path)
            if holder is not None:
                raise Failure("The document is open elsewhere (in %s): close it there first." % holder)
            raise Failure("Word cannot open the document: %s" % path)
        return doc

    def end(self):
        """Ends soffice (politely, then by force) and removes the profile."""
        self.alive = False
        if self.left_to_user:
            return
        try:
            if self.proc is not None and self.proc.poll() is None:
                try:
                    self.desktop.terminate()
                except Exception:
                    pass
                try:
                    self.proc.wait(15)
                except subprocess.TimeoutExpired:
                    self.kill()
        finally:
            # Ended, or killed by the program: whatever it started and left goes too.
            end_processes_of(self.profile)
            self.remove_own_locks()
            shutil.rmtree(self.profile, ignore_errors=True)

    def kill(self):
        """Ends soffice's process group by force. Only while soffice has not been
        reaped: until then its process ID, which names the group, cannot have gone
        to another program."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except OSError:
                pass
        self.proc.wait()

    def remove_own_locks(self):
        """Removes the lock files this soffice left beside its documents: only
        those that name its own profile, never another LibreOffice's."""
        own = uno.systemPathToFileUrl(self.profile)
        for path in self.opened:
            lock = lock_file(path)
            try:
                with open(lock, "rb") as f:
                    fields = f.read(4096).decode("utf-8", errors="replace").strip().rstrip(";").split(",")
                if fields[-1].rstrip("/") == own.rstrip("/"):
                    os.remove(lock)
            except OSError:
                pass


class Document:
    """An open Writer document with the program's view of it."""

    def __init__(self, office, path, model):
        self.office = office
        self.path = path
        self.model = model
        # Opened this many times and not closed ("FileClose" lets go of one).
        self.opens = 1
        self.saved_on_disk()
        try:
            model.addDocumentEventListener(SaveWatch(self))
        except Exception:
            pass

    def saved_on_disk(self):
        """The file as this word processor last read or wrote it."""
        self.on_disk = disk_state(self.path)

    def controller(self):
        return self.model.getCurrentController()

    def held(self):
        """Still open: the user has not closed its window."""
        try:
            self.model.isModified()
            return True
        except DisposedException:
            return False

    def save(self):
        """Saves the document without a question in a window nobody may see: a
        file that was changed on disk since it was opened here (another copy or
        another program) is not written over, and a save that would have to ask
        fails, saying so."""
        if disk_state(self.path) != self.on_disk:
            raise Failure("The file was changed on disk since the word processor opened it, so it "
                          "was not saved there (that would write over the other changes).")
        refusal = Refusal()
        try:
            self.model.storeSelf((prop("InteractionHandler", refusal),))
        except Exception as e:
            why = " (it asked: %s)" % ", ".join(refusal.asked) if refusal.asked else ""
            raise Failure("The document could not be saved%s: %s" % (why, e))
        if refusal.asked:
            raise Failure("The document could not be saved: the word processor asked: %s"
                          % ", ".join(refusal.asked))
        self.saved_on_disk()

    def close(self, save):
        if save and self.model.isModified():
            self.save()
        self.model.close(True)

    def statistic(self, name):
        m = self.model
        # Reading the counts makes Writer bring its statistics up to date.
        counts = {"ParagraphCount": m.ParagraphCount, "WordCount": m.WordCount,
                  "CharacterCount": m.CharacterCount}
        for nv in m.DocumentProperties.DocumentStatistics:
            counts.setdefault(nv.Name, nv.Value)
        if name == "NonWhitespaceCharacterCount" and name not in counts:
            counts[name] = sum(1 for c in m.Text.getString() if not c.isspace())
        return counts[name]

    def line_count(self):
        vc = self.controller().getViewCursor()
        vc.gotoStart(False)
        lines = 1
        while True:
            # From the end of a line, moving down fails only on the last one.
            vc.gotoEndOfLine(False)
            if not vc.goDown(1, False):
                break
            lines += 1
        vc.gotoStart(False)
        return lines

    def builtin(self, name):
        n = name.lower()
        props = self.model.DocumentProperties
        if n == "creation date":
            d = props.CreationDate
            if d.Year == 0:
                # Never set: no date, as an unset property of the word processor.
                raise Failure("The document has no creation date.")
            fields = [d.Year, d.Month, d.Day, d.Hours, d.Minutes, d.Seconds]
            if getattr(d, "IsUTC", False) or self.office_open_xml():
                # Word's own files keep the date in UTC ("...Z"), and Writer hands
                # it on unconverted: the program works in local time.
                local = time.localtime(calendar.timegm(tuple(fields) + (0, 0, 0)))
                fields = list(local[:6])
            return {"t": "date", "v": fields}
        if n in ("title", "subject"):
            return {"t": "s", "v": to_wire_text(getattr(props, name.capitalize()))}
        if n == "keywords":
            return {"t": "s", "v": to_wire_text(", ".join(props.Keywords))}
        if n == "number of pages":
            return {"t": "i", "v": int(self.controller().PageCount)}
        if n == "number of paragraphs":
            return {"t": "i", "v": int(self.statistic("ParagraphCount"))}
        if n == "number of lines":
            return {"t": "i", "v": self.line_count()}
        if n == "number of words":
            return {"t": "i", "v": int(self.statistic("WordCount"))}
        if n == "number of characters":
            return {"t": "i", "v": int(self.statistic("NonWhitespaceCharacterCount"))}
        if n == "number of characters (with spaces)":
            return {"t": "i", "v": int(self.statistic("CharacterCount"))}
        if n == "number of bytes":
            return {"t": "i", "v": os.path.getsize(self.path)}
        raise Failure("Invalid procedure call or argument: %s" % name)

    def office_open_xml(self):
        """Loaded from a Word 2007 and later file (.docx)."""
        try:
            args = {p.Name: p.Value for p in self.model.getArgs()}
        except Exception:
            return False
        name = str(args.get("FilterName", ""))
        return "2007" in name or "Office Open XML" in name or "OOXML" in name

    def print_out(self):
        """Prints on the default queue of the system's print service and answers
        None; where there is none, writes a PDF and answers its path. A queue that
        does not take the printout fails with the service's reason. Either way the
        printout is a PDF of the document first, and that PDF holds a patient's
        document: it is the user's alone (0600, a folder made for it 0700), a new
        file under a name no other file or link has, complete before it takes
        that name."""
        silent = None
        try:
            queue = self.print_queue()
        except ServiceSilent:
            queue = None
            silent = ("The print service (%s) did not answer within %d seconds, so the document was not "
                      "printed: it was saved as %%s." % (print_service_name(), LOOK_UP_SECONDS))
        if queue is not None:
            staging = tempfile.mkdtemp(prefix="tm-print-")
            try:
                staged = self.export_pdf(staging)
                self.submit(queue, staged)
                return None
            finally:
                shutil.rmtree(staging, ignore_errors=True)
        saved = self.save_pdf()
        if silent:
            raise Failure(silent % os.fsencode(saved).decode("latin-1"))
        return saved

    def print_queue(self):
        """The queue of the system's print service a printout goes to, as (name,
        options): the service's default queue (a default that is an instance,
        "queue/duplex", is its queue with the instance's options), else the printer
        LibreOffice chose when the service lists it; None when there is no such
        queue. LibreOffice names a placeholder ("Generic Printer") where the service
        has no queue at all; that is no printer. ServiceSilent when the service
        does not answer."""
        queues = ask_print_service({"op": "queues"}, LOOK_UP_SECONDS)["queues"]
        chosen = [q for q in queues if q["default"]]
        if not chosen and queues:
            # LibreOffice is asked only of a service that answers: it would wait as long.
            preferred = {p.Name: p.Value for p in self.model.getPrinter()}.get("Name")
            chosen = [q for q in queues if preferred and q["name"] == preferred and not q["instance"]]
        return (chosen[0]["name"], chosen[0]["options"]) if chosen else None

    def submit(self, queue, path):
        """Hands the file at `path` to the print service's queue; the service's
        reason when it does not take it."""
        name, options = queue
        try:
            answer = ask_print_service({"op": "submit", "queue": name, "options": options, "path": path,
                                        "title": os.fsdecode(os.path.basename(self.path))}, HAND_OVER_SECONDS)
        except ServiceSilent:
            raise Failure("The print service (%s) did not answer within %d seconds while it took the document "
                          "for %s: it may still print it; look at the printer before you print it again."
                          % (print_service_name(), HAND_OVER_SECONDS, name))
        if "refused" in answer:
            raise Failure("The document could not be printed on %s: %s" % (
                name, answer["refused"] or "the print service refused it."))

    def save_pdf(self):
        """Writes the printout as a PDF of its own into the print folder; its path."""
        folder = os.environ.get("TM_WORD_PRINT_DIR") or os.path.join(os.path.expanduser("~"), "PDF")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        stem = os.path.splitext(os.path.basename(self.path))[0]
        staging = tempfile.mkdtemp(prefix=".tm-print-", dir=folder)
        try:
            staged = self.export_pdf(staging)
            n = 1
            target = os.path.join(folder, stem + ".pdf")
            while True:
                try:
                    # A link never replaces a file or follows a link of that name.
                    os.link(staged, target)
                    return target
                except FileExistsError:
                    n += 1
                    target = os.path.join(folder, "%s (%d).pdf" % (stem, n))
                except OSError as e:
                    raise Failure("The printout could not be saved in %s: %s" % (folder, e.strerror))
        finally:
            shutil.rmtree(staging, ignore_errors=True)

    def export_pdf(self, staging):
        """Writes the document as "printout.pdf" into the private folder `staging`."""
        staged = os.path.join(staging, "printout.pdf")
        self.model.storeToURL(uno.systemPathToFileUrl(staged), (prop("FilterName", "writer_pdf_Export"),))
        os.chmod(staged, 0o600)
        return staged

    def is_protected(self):
        """Changes can only be made as tracked changes: recording is on and locked."""
        key = self.model.getPropertyValue("RedlineProtectionKey")
        return bool(self.model.RecordChanges) and len(key.value) > 0

    def protect(self):
        # Changes from now on are recorded as tracked changes, and recording
        # cannot be switched off without the key.
        self.model.RecordChanges = True
        self.model.setPropertyValue("RedlineProtectionKey",
                                    uno.ByteSequence(hashlib.sha1(b"").digest()))


class Bridge:
    def __init__(self, prog_id, reader=False):
        self.basic = same(prog_id, "Word.Basic")
        if not self.basic and not same(prog_id, "Word.Application"):
            raise Failure("Invalid class string")
        self.office = Office(reader)
        self.objects = {0: ("root", None)}
        self.next_handle = 1
        self.docs = []
        self.active = None
        self.visible = False
        self.minimised = False

    # --- object handles -------------------------------------------------
    def handle(self, kind, data=None):
        h = self.next_handle
        self.next_handle += 1
        self.objects[h] = (kind, data)
        return {"t": "o", "v": h}

    def active_doc(self):
        if self.active is None or self.active not in self.docs:
            raise Failure("This command is not available because no document is open.")
        return self.active

    def held_copy(self, path):
        """The open document of `path`, if any (one the user closed is let go)."""
        for d in list(self.docs):
            if os.path.realpath(d.path) != os.path.realpath(path):
                continue
            if d.held():
                return d
            self.forget(d)
        return None

    def forget(self, doc):
        if doc in self.docs:
            self.docs.remove(doc)
        if self.active is doc or self.active not in self.docs:
            self.active = self.docs[-1] if self.docs else None

    def open(self, path):
        """Opens `path`; a document already open here is not loaded again from
        disk (a second copy would lack what was typed into the first): its window
        comes to the front instead."""
        doc = self.held_copy(path)
        if doc is not None:
            doc.opens += 1
            self.active = doc
            if self.visible and self.gui():
                self.bring_forward(doc)
            return doc
        doc = Document(self.office, path, self.office.load(path, self.visible and self.gui()))
        self.docs.append(doc)
        self.active = doc
        if self.minimised and self.visible and self.gui():
            self.minimise(doc)
        return doc

    def bring_forward(self, doc):
        try:
            frame = doc.controller().getFrame()
            window = frame.getContainerWindow()
            window.setVisible(True)
            window.IsMinimized = False
            window.toFront()
            frame.activate()
        except Exception:
            pass

    def minimise(self, doc):
        try:
            doc.controller().getFrame().getContainerWindow().IsMinimized = True
        except Exception:
            pass

    def find_editor_window(self, start):
        """Raises the first frame whose title, cut to 10 characters, is `start`
        (bytes of a file name's beginning): un-minimised, in front, active."""
        frames = self.office.desktop.getFrames()
        for i in range(frames.getCount()):
            frame = frames.getByIndex(i)
            try:
                title = frame.Title
            except Exception:
                continue
            if os.fsencode(title)[:10] != start:
                continue
            if self.gui():
                window = frame.getContainerWindow()
                try:
                    window.IsMinimized = False
                    window.toFront()
                    frame.activate()
                except Exception:
                    pass
            return True
        return False

    def close_doc(self, doc, save):
        """Closes the document; one that could not be saved stays open (and
        known here), with the changes made to it."""
        doc.close(save)
        self.forget(doc)

    def gui(self):
        return self.office.gui

    def ended(self):
        """soffice has ended (or was ended): it holds nothing any more."""
        return not self.office.alive or self.office.proc.poll() is not None

    def components(self):
        """Every document this soffice holds open, the program's and any the user
        opened in its windows."""
        found = []
        enum = self.office.desktop.getComponents().createEnumeration()
        while enum.hasMoreElements():
            c = enum.nextElement()
            if hasattr(c, "isModified"):
                found.append(c)
        return found

    def held_documents(self):
        """The documents this soffice holds open, each as a flag ("*": changes not
        saved, "-": none) and its name (the file's path, or the window's title for a
        document never saved to a file), each entry ended by a NUL. Nothing once
        soffice has ended."""
        if self.ended():
            return ""
        entries = []
        for c in self.components():
            try:
                url = url_of(c)
                if url:
                    name = os.fsencode(uno.fileUrlToSystemPath(url)).decode("latin-1")
                else:
                    name = to_wire_text(c.getCurrentController().getFrame().Title)
                entries.append(("*" if c.isModified() else "-") + name + "\0")
            except DisposedException:
                pass  # closed meanwhile
        return "".join(entries)

    def leave_to_user(self):
        """From now on soffice is the user's: it outlives the bridge with what it
        holds open, and is never ended from here."""
        self.office.left_to_user = True

    def close_held(self, path):
        """Closes the open document of `path`, saving the changes made to it; True
        when one was open. A word processor that has ended holds nothing."""
        if self.ended():
            return False
        d = self.held_copy(path)
        if d is None:
            # One the user opened in a window of this soffice.
            url = uno.systemPathToFileUrl(path)
            model = next((c for c in self.components() if url_of(c) == url), None)
            if model is None:
                return False
            d = Document(self.office, path, model)
            self.docs.append(d)
        try:
            self.close_doc(d, True)
        except Failure:
            raise
        except Exception as e:
            raise Failure("The changes to the document could not be saved: %s" % e)
        return True

    def show_documents(self, visible):
        """Shows or hides the windows of the open documents (where there are any)."""
        if not self.gui():
            return
        for d in list(self.docs):
            if not d.held():
                self.forget(d)  # the user closed its window
        for d in self.docs:
            window = d.controller().getFrame().getContainerWindow()
            window.setVisible(visible)
            if visible:
                try:
                    window.toFront()  # a top-level window comes to the front
                except Exception:
                    pass
        if visible and self.active in self.docs:
            self.bring_forward(self.active)  # the one the program works on, in front of them

    def exit_word(self):
        """"FileExit": the word processor ends through its own termination, which
        asks about documents the user changed where it can show windows. When the
        user keeps one, it stays running for them: nothing is discarded and it is
        never killed while it asks."""
        if not self.gui():
            self.quit()
            return
        for d in list(self.docs):
            try:
                if not d.model.isModified():
                    d.model.close(True)
            except Exception:
                pass
        self.docs = []
        self.active = None
        try:
            ended = self.office.desktop.terminate()
        except Exception:
            ended = True  # the connection went with the process
        if not ended:
            self.office.left_to_user = True
        self.office.end()

    def quit(self):
        if self.office.left_to_user:
            return
        for d in list(self.docs):
            try:
                d.model.close(True)
            except Exception:
                pass
        self.docs = []
        self.active = None
        self.office.end()

    # --- calls ------------------------------------------------------------
    def call(self, op, handle, name, args):
        if handle not in self.objects:
            raise Failure("Object has been released.")
        if self.basic and op == "invoke" and handle == 0 and same(name, "CloseDocument"):
            return {"t": "b", "v": self.close_held(path_arg(args[0]["v"]))}
        if self.basic and op == "invoke" and handle == 0 and same(name, "HeldDocuments"):
            return {"t": "s", "v": self.held_documents()}
        if self.basic and op == "invoke" and handle == 0 and same(name, "LeaveToUser"):
            self.leave_to_user()
            return {"t": "e"}
        self.office.check()
        kind, data = self.objects[handle]
        method = getattr(self, "%s_%s" % (op, kind), None)
        if method is None:
            raise Failure("Unknown name: %s" % name)
        return method(data, name, args)

    def invoke_root(self, _, name, args):
        if self.basic:
            return self.basic_call(name, args)
        if same(name, "Quit"):
            self.quit()
            return {"t": "e"}
        raise Failure("Unknown name: %s" % name)

    def basic_call(self, name, args):
        if same(name, "FileOpen"):
            self.open(path_arg(args[0]["v"]))
        elif same(name, "AppShow"):
            # Answers why the documents cannot be shown, where they cannot.
            self.visible = True
            self.show_documents(True)
            if not self.gui():
                return {"t": "s", "v": to_wire_text(self.office.no_windows)}
        elif same(name, "AppHide"):
            self.visible = False
            self.show_documents(False)
        elif same(name, "FilePrint"):
            saved = self.active_doc().print_out()
            if saved is not None:
                return {"t": "s", "v": os.fsencode(saved).decode("latin-1")}
        elif same(name, "FileClose"):
            # Without an argument nothing is saved either: there is nobody to ask.
            # A document opened more than once (a review left open, then printed)
            # stays open, with its changes, for the other openings.
            doc = self.active_doc()
            if doc.opens > 1:
                doc.opens -= 1
            else:
                self.close_doc(doc, False)
        elif same(name, "FileExit"):
            self.exit_word()
        elif same(name, "DocumentStatistics"):
            self.active_doc()
        elif same(name, "CurValues"):
            return self.handle("curvalues", self.active_doc())
        elif same(name, "FindEditorWindow"):
            return {"t": "b", "v": self.find_editor_window(as_bytes(args[0]["v"])[:10])}
        else:
            raise Failure("Unknown name: %s" % name)
        return {"t": "e"}

    def get_root(self, _, name, args):
        if self.basic:
            raise Failure("Unknown name: %s" % name)
        if same(name, "Documents"):
            return self.handle("documents")
        if same(name, "ActiveDocument"):
            return self.handle("document", self.active_doc())
        if same(name, "Selection"):
            return self.handle("selection", self.active_doc())
        if same(name, "Visible"):
            return {"t": "b", "v": self.visible}
        raise Failure("Unknown name: %s" % name)

    def put_root(self, _, name, args):
        if not self.basic and same(name, "Visible"):
            self.visible = bool(args[0]["v"])
            self.show_documents(self.visible)
            return {"t": "e"}
        if not self.basic and same(name, "WindowState"):
            # 2: minimised; the windows of documents opened from now on start so.
            self.minimised = int(args[0]["v"]) == 2
            return {"t": "e"}
        raise Failure("Unknown name: %s" % name)

    def invoke_documents(self, _, name, args):
        if same(name, "Open"):
            return self.handle("document", self.open(path_arg(args[0]["v"])))
        if same(name, "Close"):
            save = bool(args and args[0]["v"])
            errors = []
            for d in list(self.docs):
                try:
                    self.close_doc(d, save)
                except Exception as e:
                    errors.append(str(e))
            if errors:
                raise Failure("; ".join(errors))
            return {"t": "e"}
        raise Failure("Unknown name: %s" % name)

    def get_document(self, doc, name, args):
        if same(name, "BuiltInDocumentProperties"):
            return self.handle("properties", doc)
        if same(name, "BookMarks"):
            return self.handle("bookmarks", doc)
        if same(name, "ProtectionType"):
            # 0: only tracked revisions allowed; -1: not protected.
            return {"t": "i", "v": 0 if doc.is_protected() else -1}
        if same(name, "TrackRevisions"):
            return {"t": "b", "v": bool(doc.model.RecordChanges)}
        raise Failure("Unknown name: %s" % name)

    def invoke_document(self, doc, name, args):
        if same(name, "Select"):
            self.active = doc
            vc = doc.controller().getViewCursor()
            vc.gotoStart(False)
            vc.gotoEnd(True)
            return {"t": "e"}
        if same(name, "Protect"):
            doc.protect()
            return {"t": "e"}
        raise Failure("Unknown name: %s" % name)

    def get_properties(self, doc, name, args):
        if same(name, "Item") and args:
            return doc.builtin(args[0]["v"])
        raise Failure("Unknown name: %s" % name)

    def bookmark(self, doc, bm_name):
        marks = doc.model.getBookmarks()
        if not marks.hasByName(bm_name):
            raise Failure("The requested member of the collection does not exist.")
        return self.handle("bookmark", (doc, bm_name))

    def invoke_bookmarks(self, doc, name, args):
        if same(name, "Exists"):
            return {"t": "b", "v": bool(doc.model.getBookmarks().hasByName(args[0]["v"]))}
        if same(name, "Item"):
            return self.bookmark(doc, args[0]["v"])
        raise Failure("Unknown name: %s" % name)

    def get_bookmarks(self, doc, name, args):
        if same(name, "Item") and args:
            return self.bookmark(doc, args[0]["v"])
        raise Failure("Unknown name: %s" % name)

    def invoke_bookmark(self, data, name, args):
        doc, bm_name = data
        if same(name, "Select"):
            self.active = doc
            anchor = doc.model.getBookmarks().getByName(bm_name).getAnchor()
            doc.controller().select(anchor)
            return {"t": "e"}
        raise Failure("Unknown name: %s" % name)

    def get_bookmark(self, data, name, args):
        doc, bm_name = data
        if same(name, "Range"):
            return self.handle("range", (doc, doc.model.getBookmarks().getByName(bm_name).getAnchor()))
        raise Failure("Unknown name: %s" % name)

    def invoke_selection(self, doc, name, args):
        if same(name, "TypeText"):
            vc = doc.controller().getViewCursor()
            vc.setString(doc_text_arg(args[0]["v"]))
            vc.collapseToEnd()
            return {"t": "e"}
        raise Failure("Unknown name: %s" % name)

    def get_selection(self, doc, name, args):
        if same(name, "Range"):
            vc = doc.controller().getViewCursor()
            return self.handle("range", (doc, vc.getText().createTextCursorByRange(vc)))
        raise Failure("Unknown name: %s" % name)

    def invoke_range(self, data, name, args):
        doc, rng = data
        if same(name, "InsertAfter"):
            end = rng.getEnd()
            end.getText().insertString(end, doc_text_arg(args[0]["v"]), False)
            return {"t": "e"}
        raise Failure("Unknown name: %s" % name)

    def get_curvalues(self, doc, name, args):
        if same(name, "FileSummaryInfo"):
            return self.handle("summary", doc)
        raise Failure("Unknown name: %s" % name)

    SUMMARY = {"numpages": "Number of pages", "numparas": "Number of paragraphs",
               "numlines": "Number of lines", "numwords": "Number of words",
               "numchars": "Number of characters", "createdate": "Creation date"}

    def get_summary(self, doc, name, args):
        if name.lower() in self.SUMMARY:
            return doc.builtin(self.SUMMARY[name.lower()])
        raise Failure("Unknown name: %s" % name)


def write(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def refusal(bridge, text):
    """The answer to a call that failed; it says so where soffice itself is gone."""
    answer = {"ok": False, "error": text}
    if not bridge.office.answers():
        answer["gone"] = True
    return answer


def main():
    os.umask(0o077)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        bridge = Bridge(PROG_ID, READER)
    except Failure as e:
        write({"ok": False, "error": str(e)})
        return 1
    except Exception as e:
        write({"ok": False, "error": "LibreOffice could not be started: %s" % e})
        return 1
    try:
        write({"ok": True, "pid": bridge.office.proc.pid,
               "profile": to_wire_text(bridge.office.profile)})
        for line in sys.stdin:
            if not line.strip():
                continue
            try:
                req = json.loads(line)
                op = req.get("op")
                if op == "shutdown":
                    break
                if op == "release":
                    bridge.objects.pop(req.get("obj"), None)
                    continue
                result = bridge.call(op, req.get("obj", 0), req.get("name", ""), req.get("args", []))
                answer = {"ok": True, "result": result}
            except Failure as e:
                answer = refusal(bridge, str(e))
            except Exception as e:
                answer = refusal(bridge, to_wire_text("%s: %s" % (type(e).__name__, e)))
            # What it holds open, as of this answer: the program names them if this
            # soffice gets stuck later and has to be ended.
            answer["held"] = [os.fsencode(d.path).decode("latin-1") for d in bridge.docs]
            write(answer)
    finally:
        try:
            bridge.quit()
        except Exception:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
