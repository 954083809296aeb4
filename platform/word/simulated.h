#pragma once
// An in-process word processor for logic tests. It answers the operations the
// program uses with the same names, arguments and results as the real one, keeps
// documents as plain text files, and lets a test look inside and break things:
//  - a document file is text; "[[bookmark NAME]]" marks a bookmark's place and a
//    first line "[[protected]]" marks a protected document (changes only as
//    tracked revisions: a document's "ProtectionType" reads 0, else -1); saving
//    writes the same form back;
//  - every call is logged ("FileOpen /path", "FilePrint 0", "FileClose 2",
//    "Documents.Open /path", "Quit False"), printing adds the path to Printed;
//  - FailAt makes a later call of a named operation fail, as a word processor
//    that refuses it (it goes on running), FailCreate the next creations; KillAll
//    ends every instance as if the user closed the program (calls on it then fail
//    with WordProcessorGone, as does one that HangAt keeps without an answer);
//  - LiveInstances counts the instances neither quit, exited nor released.
// Statistics: pages are form feeds + 1, paragraphs and lines are the non-empty
// lines, words are blank-separated runs, characters without spaces exclude
// blanks, tabs and line ends; bytes are the file's size; the creation date is
// the document's own (SetCreationDate) or else `creationDate`. "FindEditorWindow"
// finds a window when an open document's file name begins with the text given
// (window titles are file names here). As the real one, it refuses to open a
// document that another live instance holds open, and "CloseDocument" saves and
// closes a held one; "HeldDocuments" lists what an instance holds open, and after
// "LeaveToUser" an instance outlives its object (it still counts as live). One copy per document: opening a document the instance has
// open already makes that copy the active one (its window comes to the front,
// "raise <path>" in the log) instead of reading the file again; "FileClose" then
// lets go of one opening, and the last one closes it. A save never
// writes over a file that was changed on disk since the instance read or wrote
// it: it fails, and the document stays open with its changes.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/word/automation.h"

namespace platform::word {

class SimulatedWord : public Provider, public std::enable_shared_from_this<SimulatedWord> {
 public:
  SimulatedWord();
  ~SimulatedWord() override;
  ObjectRef Create(const std::string& progId) override;
  // A reader ("create reader <progId>" in the log): it opens what is on disk, also a
  // document another instance holds, and never shows a window.
  ObjectRef CreateReader(const std::string& progId) override;

  // The call log, one line per call: the operation (with the collection's name
  // for calls below the root, "Documents.Open"), a blank and the arguments.
  std::vector<std::string> Calls() const;
  void ClearCalls();
  std::vector<std::string> Printed() const;
  // Number of root objects created so far / alive now.
  int Created() const;
  int LiveInstances() const;
  // The next call named `operation` (any object) after `skip` successful ones
  // fails; several may be armed at once.
  void FailAt(const std::string& operation, int skip = 0);
  // The next `count` creations fail.
  void FailCreate(int count = 1);
  // Every live instance ends (its documents are closed without saving).
  void KillAll();
  // The user types `text` at the end of the document at `path` where an instance
  // holds it open (a review left open), in the window of it in front (the copy
  // opened or raised last); false when none does.
  bool TypeInto(const std::string& path, const std::string& text);
  // Copies of the document at `path` open in live instances.
  int OpenCopies(const std::string& path) const;
  // The next call named `operation` after `skip` answered ones gets no answer, as
  // from a word processor stuck on a question: it fails with AnswerWithin's text
  // where the caller set a limit ("The word processor does not answer." otherwise),
  // and the instance ends.
  void HangAt(const std::string& operation, int skip = 0);

  DateTime creationDate{2024, 3, 4, 9, 30, 15, 0};
  // Empty: a printer takes every printout. Else there is no printer, and
  // "FilePrint" answers the path of the PDF the real word processor would save in
  // this folder ("<folder>/<document name without extension>.pdf"; nothing is written).
  std::string pdfFolder;
  // Empty: documents are shown. Else the word processor cannot show windows and
  // "AppShow" answers this text.
  std::string noWindows;
  // The creation date of the document at `path`; nullopt: it has none, and reading
  // it fails as the real word processor's unset property does.
  void SetCreationDate(const std::string& path, std::optional<DateTime> date);

  // Internal: shared with the objects.
  struct State;
  std::shared_ptr<State> state() const { return state_; }

 private:
  ObjectRef CreateRoot(const std::string& progId, bool reader);
  std::shared_ptr<State> state_;
};

// Reads a simulated document back: its text without markers, its bookmarks and
// whether it is protected. For tests that check what a save left on disk.
struct SimulatedDocument {
  std::string text;
  std::map<std::string, size_t> bookmarks;  // name -> offset in text
  bool isProtected = false;
  static SimulatedDocument Parse(const std::string& fileContent);
  std::string Serialize() const;
};

}  // namespace platform::word
