#pragma once
// The word processor on Linux: LibreOffice Writer, driven through a bridge
// process (uno_bridge.py run by /usr/bin/python3 with python3-uno). Every root
// object created here has its own bridge and its own soffice (headless where
// documents cannot be shown) with a fresh user profile; the bridge ends, and takes its soffice with it, when the
// last reference to any object of that root is released (or at "Quit" /
// "FileExit", after which the objects answer with errors). A call fails with
// WordProcessorGone where soffice has ended or did not answer, with a plain
// AutomationError where a running soffice refused it. The bridge and its
// soffice run with the umask 077: the files they make (the lock file beside an
// open document) are the user's alone. A document that another
// LibreOffice holds open is refused, naming who holds it. One copy per document:
// opening one that is open already brings that copy forward. Saves ask nothing
// and never write over a file changed on disk since soffice read or wrote it. A
// call without an answer within AnswerWithin's limit (or 300 s) ends soffice; the
// bridge then removes its lock files and profile (soffice keeps its temporary
// files there), and where the bridge itself does not end, the profile goes here.
//
// It works with whichever Writer is installed, the full one or the window-less
// one. The private profile shows no Start Center when the user closes the last
// document window, and keeps no list of recent documents.
//
// Printing: a printer is a queue the system's print service (CUPS, through
// libcups) lists; its default queue (else the one LibreOffice chose, where the
// service lists it) takes the printout as a PDF of the document, and "FilePrint"
// answers nothing. A queue that does not take it fails the call
// with the service's reason. LibreOffice's placeholder "Generic Printer", which it
// names where the service has no queue, is no printer: without a queue the
// document is written as a PDF into $TM_WORD_PRINT_DIR (default ~/PDF, made 0700),
// a new file of its own at 0600 ("name.pdf", else "name (2).pdf", ...), and
// "FilePrint" answers its path.
// The bridge script lies beside the program (the build and the install put it
// there). Environment: TM_WORD_BRIDGE (another bridge script), TM_WORD_PYTHON
// (default /usr/bin/python3), TM_SOFFICE (default soffice); libcups's own
// (CUPS_SERVER, ...) choose the print service.
#include <string>

#include "platform/word/automation.h"

namespace platform::word {

class LibreOfficeWord : public Provider {
 public:
  ObjectRef Create(const std::string& progId) override;
  // soffice started without a user interface (headless), documents opened
  // read-only, hidden, with every question of the load answered by its abort.
  ObjectRef CreateReader(const std::string& progId) override;

  // Bridges (and so soffice processes) alive in this program.
  static int LiveInstances();
  // The user-profile folder of the soffice behind `object` (empty for objects
  // of other providers); lets tests look for leftover processes.
  static std::string ProfileOf(const Object& object);
};

// The bridge script a new root object starts: TM_WORD_BRIDGE when set, else
// uno_bridge.py in the folder of the running program.
std::string BridgeScriptPath();

}  // namespace platform::word
