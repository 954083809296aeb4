/*
 * Simulates Word behind the Object interface, with in-memory documents that are read from and
 * saved to plain files. Creating a word processor yields a root object on a new Instance, and
 * calls on it hand out further objects that share this Instance and one State. Invoke, Get and Put
 * lock the State's mutex and normally go through Enter, which logs the call and applies armed
 * hangs and failures, before the call touches a document. Destroying the root object ends its
 * instance unless that was left to the user. The SimulatedWord methods arm faults, act as the user
 * and read back what happened.
 */
#include "platform/word/simulated.h"

#include "platform/fs.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/text.h"

namespace platform::word {

namespace {

// Counts only at the very start of a file; Parse strips it and Serialize puts it back, so it never
// appears in a document's text.
constexpr std::string_view kProtectedLine = "[[protected]]\n";
constexpr std::string_view kBookmarkOpen = "[[bookmark ";
constexpr std::string_view kBookmarkClose = "]]";

struct Doc {
  std::string path;
  SimulatedDocument content;
  bool modified = false;
  std::string onDisk;  // the file as the instance last read or wrote it
  int opens = 1;       // "FileClose" lets go of one; the last one closes it
  int front = 0;       // larger: its window came to the front later
};

// A half-open span [start, end) of byte offsets into the document's text; start == end is a bare
// insertion point.
struct Selection {
  std::shared_ptr<Doc> doc;
  size_t start = 0, end = 0;
};

// One running word processor. Its docs hold at most one Doc per path, because Open raises a
// document that is already there instead of loading it again.
struct Instance {
  bool basic = false;
  bool reader = false;  // reads what is on disk, shows nothing
  bool alive = true;
  bool visible = false;
  bool leftToUser = false;  // it outlives the program's object
  bool letGo = false;       // the program's object let go of it: its calls fail as on one gone
  std::vector<std::shared_ptr<Doc>> docs;
  std::shared_ptr<Doc> active;
  Selection selection;
};

}  // namespace

// Owned jointly by SimulatedWord and the objects it hands out, so it can outlive SimulatedWord.
// The mutex guards all of it, including the instances and documents reached through it.
struct SimulatedWord::State {
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::string> printed;
  int created = 0;
  int live = 0;
  int failCreate = 0;
  // Operation name and the number of matching calls to let pass before the fault strikes; hangs
  // has the same form.
  std::vector<std::pair<std::string, int>> failures;
  std::vector<std::pair<std::string, int>> hangs;
  // One counter for all instances, so the front values of documents in different instances can be
  // compared.
  int fronts = 0;
  // Weak, so that keeping track of an instance does not keep it alive; users must lock() and skip
  // the expired ones.
  std::vector<std::weak_ptr<Instance>> instances;
  std::vector<std::shared_ptr<Instance>> leftToUser;  // outlive the program's objects
  // This pointer and the next two point at members of SimulatedWord, so a change there is seen by
  // the next call. They are null before the first creation and after SimulatedWord is destroyed.
  DateTime* creationDate = nullptr;
  std::string* pdfFolder = nullptr;
  std::string* noWindows = nullptr;
  // No entry means the common creationDate applies; an entry without a value means that reading
  // the date fails.
  std::map<std::string, std::optional<DateTime>> documentDates;
};

namespace {

using State = SimulatedWord::State;

std::string ArgText(const Variant& v) {
  if (v.type() == Variant::Type::Object) return "<object>";
  return v.AsText();
}

std::string ReadFile(const std::string& path) {
  std::optional<std::string> data = ReadWholeFile(path);
  if (!data) throw AutomationError("Word cannot open the document: " + path);
  return *data;
}

// Expects the mutex to be held. The check of alive makes a second call harmless, so live drops
// once per instance however it ends: by quitting, by a hang, by KillAll or with its root object.
void Kill(State& st, Instance& inst) {
  if (!inst.alive) return;
  inst.alive = false;
  inst.docs.clear();
  inst.active.reset();
  inst.selection = {};
  --st.live;
}

// Counts the steps from blank to non-blank, so runs of blanks do not matter: "a  b" gives 2 and a
// text of blanks gives 0.
int CountWords(const std::string& text) {
  int words = 0;
  bool in = false;
  for (char c : text) {
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (!blank && !in) ++words;
    in = !blank;
  }
  return words;
}

// getline splits at \n only, so an empty line of a CRLF file still holds "\r"; ignoring \r and \f
// keeps it from counting. "a\r\n\r\nb" gives 2.
int CountNonEmptyLines(const std::string& text) {
  int lines = 0;
  std::string line;
  std::istringstream s(text);
  while (std::getline(s, line)) {
    if (std::string_view(TrimBlanks(line)).find_first_not_of("\r\f") != std::string_view::npos)
      ++lines;
  }
  return lines;
}

// One class serves every object of the simulated model; kind_ decides which names it answers to.
// The public methods take the mutex, which is not recursive, so the private ones rely on it being
// held and must not call the public ones.
class SimObject : public Object {
 public:
  enum class Kind { Root, Documents, Document, Properties, Bookmarks, Bookmark, Selection,
                    Range, CurValues, Summary };

  SimObject(std::shared_ptr<State> st, std::shared_ptr<Instance> inst, Kind kind,
            std::shared_ptr<Doc> doc = {}, std::string name = {}, size_t /*start*/ = 0,
            size_t end = 0)
      : st_(std::move(st)), inst_(std::move(inst)), kind_(kind), doc_(std::move(doc)),
        name_(std::move(name)), end_(end) {}

  // Only the root ends the instance; dropping a document or range object changes nothing. Never
  // let a root object be destroyed while the mutex is held, as this would lock it a second time.
  ~SimObject() override {
    if (kind_ != Kind::Root) return;
    std::lock_guard lock(st_->mutex);
    if (!inst_->leftToUser) Kill(*st_, *inst_);
  }

  // CloseDocument and HeldDocuments on an ended Word.Basic instance are logged and answered with
  // "nothing held" instead of throwing. They bypass Enter, so they use up no armed failure. An
  // instance that was let go is still alive and does not take this way: its calls throw in Enter.
  Variant Invoke(const std::string& name, const Args& args) override {
    std::lock_guard lock(st_->mutex);
    // A word processor that has ended holds nothing.
    if (inst_->basic && kind_ == Kind::Root && SameName(name, "CloseDocument") && !inst_->alive) {
      st_->calls.push_back(name + " " + ArgText(args.at(0)));
      return false;
    }
    if (inst_->basic && kind_ == Kind::Root && SameName(name, "HeldDocuments") && !inst_->alive) {
      st_->calls.push_back(name);
      return std::string();
    }
    Enter(name, args);
    return inst_->basic && kind_ == Kind::Root ? BasicCall(name, args) : Call(name, args);
  }

  Variant Get(const std::string& name, const Args& args) override {
    std::lock_guard lock(st_->mutex);
    Enter(name, args);
    return Property(name, args);
  }

  // Only Visible and WindowState can be set, and only on a root that is not Word.Basic.
  // WindowState is accepted without effect, and a reader stays invisible whatever is asked.
  void Put(const std::string& name, const Variant& value) override {
    std::lock_guard lock(st_->mutex);
    Enter(name, {value});
    if (kind_ == Kind::Root && !inst_->basic &&
        (SameName(name, "Visible") || SameName(name, "WindowState"))) {
      if (SameName(name, "Visible")) inst_->visible = value.AsBoolean() && !inst_->reader;
      return;
    }
    Unknown(name);
  }

 private:
  // The prefix of a log line. The root has none, so opening a file logs "FileOpen <path>" on a
  // Word.Basic root but "Documents.Open <path>" on the collection.
  static const char* KindName(Kind k) {
    switch (k) {
      case Kind::Root: return "";
      case Kind::Documents: return "Documents.";
      case Kind::Document: return "Document.";
      case Kind::Properties: return "Properties.";
      case Kind::Bookmarks: return "BookMarks.";
      case Kind::Bookmark: return "Bookmark.";
      case Kind::Selection: return "Selection.";
      case Kind::Range: return "Range.";
      case Kind::CurValues: return "CurValues.";
      case Kind::Summary: return "FileSummaryInfo.";
    }
    return "";
  }

  // Logs the call, then fails it when the instance is gone or a failure is armed.
  void Enter(const std::string& name, const Args& args) {
    std::string line = KindName(kind_) + name;
    for (const Variant& a : args) line += " " + ArgText(a);
    // Logged before any check, so calls that go on to fail are in the log too.
    st_->calls.push_back(line);
    if (!inst_->alive || inst_->letGo)
      throw WordProcessorGone("The remote server machine does not exist or is unavailable.");
    // Hangs and failures are matched by the bare name without the kind prefix, so one armed for
    // "Close" strikes a Close on whichever object gets it first. Property reads and writes count
    // as calls as well.
    for (auto it = st_->hangs.begin(); it != st_->hangs.end(); ++it) {
      if (!SameName(it->first, name)) continue;
      if (it->second > 0) {
        --it->second;
        // Only the first hang armed for a name counts down, so several run one after another:
        // skips of 1 and 0 strike at the second and third call.
        break;
      }
      st_->hangs.erase(it);
      const int limit = AnswerWithin::Seconds();
      // The instance stays alive with its documents, so they still count as open and block other
      // instances from opening them, while letGo makes every later call from the program fail.
      if (limit > 0 && AnswerWithin::WhenLate() == AnswerWithin::Late::LeaveToUser) {
        LeaveToUser();  // it runs on, stuck, with what it holds
        inst_->letGo = true;
        throw WordProcessorLetGo(AnswerWithin::NoAnswerText(limit, AnswerWithin::Late::LeaveToUser));
      }
      // The paths are collected first because Kill empties docs, and the exception has to tell the
      // caller what was lost.
      std::vector<std::string> held;
      for (const auto& d : inst_->docs) held.push_back(d->path);
      Kill(*st_, *inst_);
      if (limit > 0) throw WordProcessorNoAnswer(AnswerWithin::NoAnswerText(limit), held);
      throw WordProcessorGone("The word processor does not answer.");
    }
    for (auto it = st_->failures.begin(); it != st_->failures.end(); ++it) {
      if (!SameName(it->first, name)) continue;
      if (it->second > 0) {
        --it->second;
        // Unlike hangs, all failures armed for the name count down until one strikes: with skips
        // of 1 and 0 the first call fails through the second entry, and the next call through the
        // first.
        continue;
      }
      st_->failures.erase(it);
      throw AutomationError("Simulated failure of " + name + ".");
    }
  }

  // The State takes a share in the instance, which keeps it running after the root object is gone
  // until KillAll drops it. The early return keeps it from being listed twice.
  void LeaveToUser() {
    if (inst_->leftToUser) return;
    inst_->leftToUser = true;
    st_->leftToUser.push_back(inst_);
  }

  [[noreturn]] void Unknown(const std::string& name) const {
    throw AutomationError("Unknown name: " + name);
  }

  std::shared_ptr<Doc> Active() const {
    if (!inst_->active) throw AutomationError("This command is not available because no document is open.");
    return inst_->active;
  }

  // Checks in order: the file must exist, no other live instance may hold it, and a copy already
  // held here is raised rather than read again, so its unsaved edits survive. Paths are compared
  // as exact strings.
  std::shared_ptr<Doc> Open(const std::string& path) {
    if (!std::filesystem::is_regular_file(path))
      throw AutomationError("Word cannot open the document: " + path);
    for (auto& w : st_->instances) {
      auto other = w.lock();
      if (inst_->reader) break;  // read-only: another's lock does not matter
      if (!other || other == inst_ || !other->alive) continue;
      for (const auto& d : other->docs)
        if (d->path == path)
          throw AutomationError("The document is open elsewhere (in another word processor): close it there first.");
    }
    for (const auto& d : inst_->docs) {
      if (d->path != path) continue;
      // Each FileClose must undo one of these openings before the document really closes.
      ++d->opens;
      inst_->active = d;
      inst_->selection = {d, 0, 0};
      d->front = ++st_->fronts;
      st_->calls.push_back("raise " + path);
      return d;
    }
    auto doc = std::make_shared<Doc>();
    doc->path = path;
    doc->onDisk = ReadFile(path);
    doc->content = SimulatedDocument::Parse(doc->onDisk);
    doc->front = ++st_->fronts;
    inst_->docs.push_back(doc);
    inst_->active = doc;
    inst_->selection = {doc, 0, 0};
    return doc;
  }

  // Drops the document without saving and ignores its open count. Pass a pointer of your own, not
  // a reference into inst_->docs or to inst_->active, as both change here.
  void Close(const std::shared_ptr<Doc>& doc) {
    std::erase(inst_->docs, doc);
    inst_->active = inst_->docs.empty() ? nullptr : inst_->docs.back();
    if (inst_->selection.doc == doc) inst_->selection = {inst_->active, 0, 0};
  }

  static void Save(Doc& doc) {
    // A file that has vanished reads as no value, which also differs from onDisk, so the save is
    // refused then too.
    if (ReadWholeFile(doc.path) != doc.onDisk)
      throw AutomationError(
          "The file was changed on disk since the word processor opened it, so it was not saved there (that "
          "would write over the other changes).");
    const std::string bytes = doc.content.Serialize();
    if (WriteWholeFile(doc.path, bytes)) throw AutomationError("Word cannot save the document: " + doc.path);
    // Updated only after the write succeeded; otherwise the next save would take this instance's
    // own change for someone else's.
    doc.onDisk = bytes;
    doc.modified = false;
  }

  // Replaces [start, end) of the document's text, moving bookmarks behind it.
  static void Replace(Doc& doc, size_t start, size_t end, const std::string& text) {
    std::string& t = doc.content.text;
    // start is limited first because std::clamp needs its lower bound not to exceed the upper one.
    start = std::min(start, t.size());
    end = std::clamp(end, start, t.size());
    t.replace(start, end - start, text);
    for (auto& [name, off] : doc.content.bookmarks) {
      if (off >= end && off > start) off = off - (end - start) + text.size();
      else if (off > start) off = start;
    }
    doc.modified = true;
  }

  ObjectRef Make(Kind kind, std::shared_ptr<Doc> doc = {}, std::string name = {},
                 size_t start = 0, size_t end = 0) const {
    return std::make_shared<SimObject>(st_, inst_, kind, std::move(doc), std::move(name), start,
                                       end);
  }

  Variant BasicCall(const std::string& name, const Args& args) {
    if (SameName(name, "FileOpen")) {
      if (args.empty()) throw AutomationError("Argument not optional.");
      Open(args[0].AsText());
      return {};
    }
    if (SameName(name, "AppShow")) {
      // A refusal comes back as text giving the reason, not as an exception; an empty result means
      // the window is shown.
      if (inst_->reader) return std::string("it reads documents only");
      inst_->visible = true;
      if (st_->noWindows && !st_->noWindows->empty()) return *st_->noWindows;
      return {};
    }
    if (SameName(name, "AppHide")) { inst_->visible = false; return {}; }
    // Nothing is written: the path is recorded, and with a pdfFolder the answer is where the PDF
    // would be. For "/docs/a.doc" and the folder "/out" that is "/out/a.pdf".
    if (SameName(name, "FilePrint")) {
      const std::string path = Active()->path;
      st_->printed.push_back(path);
      if (!st_->pdfFolder || st_->pdfFolder->empty()) return {};
      return *st_->pdfFolder + "/" + std::filesystem::path(path).stem().string() + ".pdf";
    }
    if (SameName(name, "FileClose")) {
      // With 2 the document closes without saving; without an argument the
      // simulated word processor does the same (it never asks). One opened more
      // than once stays open for the other openings.
      if (Active()->opens > 1) --Active()->opens;
      else Close(Active());
      return {};
    }
    if (SameName(name, "FileExit")) {
      Kill(*st_, *inst_);
      return {};
    }
    if (SameName(name, "CloseDocument")) {
      if (args.empty()) throw AutomationError("Argument not optional.");
      bool held = false;
      // Walks a copy because Close erases from inst_->docs. Saving comes first, so if it throws,
      // the document stays open with its edits.
      for (auto& d : std::vector(inst_->docs)) {
        if (d->path != args[0].AsText()) continue;
        if (d->modified) Save(*d);
        Close(d);
        held = true;
      }
      return held;
    }
    if (SameName(name, "HeldDocuments")) {
      std::string list;
      // Each entry is a flag, the path and a NUL: "*" marks unsaved changes, "-" none. An edited
      // a.doc and an untouched b.doc give "*a.doc\0-b.doc\0".
      for (const auto& d : inst_->docs) list += (d->modified ? "*" : "-") + d->path + '\0';
      return list;
    }
    if (SameName(name, "LeaveToUser")) {
      LeaveToUser();
      return {};
    }
    // Active() is called only for its exception when no document is open; the figures themselves
    // are worked out when BuiltIn is asked for them.
    if (SameName(name, "DocumentStatistics")) { Active(); return {}; }
    if (SameName(name, "CurValues")) return Make(Kind::CurValues, Active());
    // Compares only the first 10 characters of the file name: "Report2024.doc" is found by
    // "Report2024", while the shorter "a.doc" needs its full name.
    if (SameName(name, "FindEditorWindow")) {
      const std::string start = args.empty() ? std::string() : args[0].AsText();
      for (const auto& d : inst_->docs)
        if (std::filesystem::path(d->path).filename().string().substr(0, 10) == start) return true;
      return false;
    }
    Unknown(name);
  }

  Variant Call(const std::string& name, const Args& args) {
    auto arg = [&](size_t i) -> const Variant& {
      if (i >= args.size()) throw AutomationError("Argument not optional.");
      return args[i];
    };
    switch (kind_) {
      case Kind::Root:
        if (SameName(name, "Quit")) { Kill(*st_, *inst_); return {}; }
        break;
      case Kind::Documents:
        if (SameName(name, "Open")) return Make(Kind::Document, Open(arg(0).AsText()));
        if (SameName(name, "Close")) {
          // Without an argument, changes are dropped. With true, a save that fails stops the loop,
          // leaving that document and the later ones open.
          bool save = !args.empty() && args[0].AsBoolean();
          auto docs = inst_->docs;
          for (auto& d : docs) {
            if (save && d->modified) Save(*d);
            Close(d);
          }
          return {};
        }
        break;
      case Kind::Document:
        if (SameName(name, "Select")) {
          inst_->active = doc_;
          inst_->selection = {doc_, 0, doc_->content.text.size()};
          return {};
        }
        if (SameName(name, "Protect")) {
          doc_->content.isProtected = true;
          doc_->modified = true;
          return {};
        }
        break;
      case Kind::Bookmarks:
        if (SameName(name, "Exists")) return doc_->content.bookmarks.count(arg(0).AsText()) > 0;
        if (SameName(name, "Item")) return Bookmark(arg(0).AsText());
        break;
      case Kind::Bookmark:
        if (SameName(name, "Select")) {
          // Looked up at each use, so edits made since the object was created are taken into
          // account. Bookmark() checked that the name exists and Replace only moves bookmarks, so
          // at() finds it.
          size_t off = doc_->content.bookmarks.at(name_);
          inst_->active = doc_;
          inst_->selection = {doc_, off, off};
          return {};
        }
        break;
      case Kind::Selection:
        if (SameName(name, "TypeText")) {
          Selection& s = inst_->selection;
          if (!s.doc) throw AutomationError("No selection.");
          Replace(*s.doc, s.start, s.end, arg(0).AsText());
          // Collapses the selection behind the typed text, so the next TypeText continues there:
          // typing "xy" over a selected "abcd" and then "z" gives "xyz".
          s.start = s.end = s.start + arg(0).AsText().size();
          return {};
        }
        break;
      case Kind::Range:
        if (SameName(name, "InsertAfter")) {
          // An empty span at end_ makes this a pure insertion that overwrites nothing.
          Replace(*doc_, end_, end_, arg(0).AsText());
          return {};
        }
        break;
      default: break;
    }
    Unknown(name);
  }

  Variant Bookmark(const std::string& name) {
    if (!doc_->content.bookmarks.count(name)) throw AutomationError("The requested member of the collection does not exist.");
    return Make(Kind::Bookmark, doc_, name);
  }

  Variant Property(const std::string& name, const Args& args) {
    switch (kind_) {
      case Kind::Root:
        // Word.Basic offers no properties on its root; everything there goes through BasicCall.
        if (inst_->basic) break;
        if (SameName(name, "Documents")) return Make(Kind::Documents);
        if (SameName(name, "ActiveDocument")) return Make(Kind::Document, Active());
        if (SameName(name, "Selection")) return Make(Kind::Selection);
        if (SameName(name, "Visible")) return inst_->visible;
        break;
      case Kind::Document:
        if (SameName(name, "BuiltInDocumentProperties")) return Make(Kind::Properties, doc_);
        if (SameName(name, "BookMarks")) return Make(Kind::Bookmarks, doc_);
        // 0: only tracked revisions allowed; -1: not protected.
        if (SameName(name, "ProtectionType")) return doc_->content.isProtected ? 0 : -1;
        if (SameName(name, "TrackRevisions")) return doc_->content.isProtected;
        break;
      case Kind::Bookmarks:
        if (SameName(name, "Item") && !args.empty()) return Bookmark(args[0].AsText());
        break;
      case Kind::Bookmark:
        if (SameName(name, "Range")) {
          size_t off = doc_->content.bookmarks.at(name_);
          // The range gets the offset as a fixed number; unlike the bookmark, it does not follow
          // later edits.
          return Make(Kind::Range, doc_, {}, off, off);
        }
        break;
      case Kind::Selection:
        if (SameName(name, "Range")) {
          const Selection& s = inst_->selection;
          if (!s.doc) throw AutomationError("No selection.");
          return Make(Kind::Range, s.doc, {}, s.start, s.end);
        }
        break;
      case Kind::Properties:
        if (SameName(name, "Item") && !args.empty()) return BuiltIn(args[0].AsText());
        break;
      case Kind::CurValues:
        if (SameName(name, "FileSummaryInfo")) return Make(Kind::Summary, doc_);
        break;
      case Kind::Summary: {
        // Translates the Word.Basic field names, so both object models get their figures from
        // BuiltIn. CurValues, then FileSummaryInfo, then NumPages ends up at "Number of pages".
        static const std::pair<const char*, const char*> kMap[] = {
            {"NumPages", "Number of pages"},   {"NumParas", "Number of paragraphs"},
            {"NumLines", "Number of lines"},   {"NumWords", "Number of words"},
            {"NumChars", "Number of characters"}, {"CreateDate", "Creation date"}};
        for (auto& [field, prop] : kMap)
          if (SameName(name, field)) return BuiltIn(prop);
        break;
      }
      default: break;
    }
    Unknown(name);
  }

  // Figures are computed from the current text, unsaved edits included, except the number of
  // bytes, which is the size of the file on disk, or 0 if that cannot be read.
  Variant BuiltIn(const std::string& prop) const {
    const std::string& t = doc_->content.text;
    if (SameName(prop, "Creation date")) {
      auto own = st_->documentDates.find(doc_->path);
      if (own == st_->documentDates.end()) return st_->creationDate ? *st_->creationDate : DateTime{};
      if (!own->second) throw AutomationError("The document property is not set: " + prop);
      return *own->second;
    }
    if (SameName(prop, "Title") || SameName(prop, "Subject") || SameName(prop, "Keywords"))
      return std::string();
    // Form feeds separate pages, so two of them make 3 pages and an empty text still has 1.
    if (SameName(prop, "Number of pages"))
      return static_cast<int>(std::count(t.begin(), t.end(), '\f')) + 1;
    if (SameName(prop, "Number of paragraphs") || SameName(prop, "Number of lines"))
      return CountNonEmptyLines(t);
    if (SameName(prop, "Number of words")) return CountWords(t);
    if (SameName(prop, "Number of characters"))
      return static_cast<int>(std::count_if(t.begin(), t.end(), [](char c) {
        return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f';
      }));
    if (SameName(prop, "Number of characters (with spaces)"))
      return static_cast<int>(std::count_if(t.begin(), t.end(), [](char c) {
        return c != '\n' && c != '\r' && c != '\f';
      }));
    if (SameName(prop, "Number of bytes")) {
      std::error_code ec;
      auto size = std::filesystem::file_size(doc_->path, ec);
      return ec ? 0 : static_cast<int>(size);
    }
    throw AutomationError("Invalid procedure call or argument: " + prop);
  }

  std::shared_ptr<State> st_;
  std::shared_ptr<Instance> inst_;
  Kind kind_;
  std::shared_ptr<Doc> doc_;
  std::string name_;
  size_t end_;  // a range is only ever added to at its end
};

}  // namespace

SimulatedWord::SimulatedWord() : state_(std::make_shared<State>()) {}

// Objects may still hold the State after this, so the pointers to members of SimulatedWord must be
// cleared; BuiltIn and BasicCall test them for null.
SimulatedWord::~SimulatedWord() {
  std::lock_guard lock(state_->mutex);
  state_->creationDate = nullptr;
  state_->pdfFolder = nullptr;
  state_->noWindows = nullptr;
}

ObjectRef SimulatedWord::Create(const std::string& progId) { return CreateRoot(progId, false); }
ObjectRef SimulatedWord::CreateReader(const std::string& progId) { return CreateRoot(progId, true); }

// The attempt is logged before it can fail, but a failed one counts neither as created nor as
// live. Each increase of live here is matched by one Kill.
ObjectRef SimulatedWord::CreateRoot(const std::string& progId, bool reader) {
  std::lock_guard lock(state_->mutex);
  state_->creationDate = &creationDate;
  state_->pdfFolder = &pdfFolder;
  state_->noWindows = &noWindows;
  state_->calls.push_back((reader ? "create reader " : "create ") + progId);
  if (state_->failCreate > 0) {
    --state_->failCreate;
    throw AutomationError("Invalid class string");
  }
  auto inst = std::make_shared<Instance>();
  inst->reader = reader;
  if (SameName(progId, "Word.Basic")) inst->basic = true;
  else if (!SameName(progId, "Word.Application"))
    throw AutomationError("Invalid class string");
  ++state_->created;
  ++state_->live;
  state_->instances.push_back(inst);
  return std::make_shared<SimObject>(state_, inst, SimObject::Kind::Root);
}

std::vector<std::string> SimulatedWord::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

void SimulatedWord::ClearCalls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
}

std::vector<std::string> SimulatedWord::Printed() const {
  std::lock_guard lock(state_->mutex);
  return state_->printed;
}

int SimulatedWord::Created() const {
  std::lock_guard lock(state_->mutex);
  return state_->created;
}

int SimulatedWord::LiveInstances() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

// With skip 0 the next call of that name fails; with 2, two calls pass and the third fails. Each
// arming strikes once.
void SimulatedWord::FailAt(const std::string& operation, int skip) {
  std::lock_guard lock(state_->mutex);
  state_->failures.emplace_back(operation, skip);
}

void SimulatedWord::SetCreationDate(const std::string& path, std::optional<DateTime> date) {
  std::lock_guard lock(state_->mutex);
  state_->documentDates[path] = date;
}

// Adds to what is still pending, so calls with 1 and 2 make the next three creations fail.
void SimulatedWord::FailCreate(int count) {
  std::lock_guard lock(state_->mutex);
  state_->failCreate += count;
}

void SimulatedWord::KillAll() {
  std::lock_guard lock(state_->mutex);
  for (auto& w : state_->instances)
    if (auto inst = w.lock()) Kill(*state_, *inst);
  // Must come after the loop: this may release the last share in an instance, whose weak pointer
  // would then expire before Kill could lower live.
  state_->leftToUser.clear();
}

// Plays the user typing at the end of the document, so nothing is logged and no armed fault
// strikes. If several instances hold the path, the copy that came to the front last gets the text;
// false means none has it open.
bool SimulatedWord::TypeInto(const std::string& path, const std::string& text) {
  std::lock_guard lock(state_->mutex);
  std::shared_ptr<Doc> front;
  for (auto& w : state_->instances) {
    auto inst = w.lock();
    if (!inst || !inst->alive) continue;
    for (auto& d : inst->docs)
      if (d->path == path && (!front || d->front > front->front)) front = d;
  }
  if (!front) return false;
  front->content.text += text;
  front->modified = true;
  return true;
}

// Counts the instances holding the path, not the openings: a document opened twice in one instance
// counts once.
int SimulatedWord::OpenCopies(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  int copies = 0;
  for (auto& w : state_->instances) {
    auto inst = w.lock();
    if (!inst || !inst->alive) continue;
    copies += static_cast<int>(std::count_if(inst->docs.begin(), inst->docs.end(),
                                             [&](const auto& d) { return d->path == path; }));
  }
  return copies;
}

void SimulatedWord::HangAt(const std::string& operation, int skip) {
  std::lock_guard lock(state_->mutex);
  state_->hangs.emplace_back(operation, skip);
}

// Takes the markers out of the text and records where they stood: "ab[[bookmark x]]cd" becomes the
// text "abcd" with x at 2. A marker that is never closed stays as ordinary text, and of two
// bookmarks with one name the later wins.
SimulatedDocument SimulatedDocument::Parse(const std::string& fileContent) {
  SimulatedDocument doc;
  std::string_view rest = fileContent;
  if (rest.substr(0, kProtectedLine.size()) == kProtectedLine) {
    doc.isProtected = true;
    rest.remove_prefix(kProtectedLine.size());
  }
  for (;;) {
    size_t open = rest.find(kBookmarkOpen);
    size_t close = open == std::string_view::npos
                       ? std::string_view::npos
                       : rest.find(kBookmarkClose, open + kBookmarkOpen.size());
    if (close == std::string_view::npos) {
      doc.text += rest;
      break;
    }
    doc.text += rest.substr(0, open);
    std::string name(rest.substr(open + kBookmarkOpen.size(), close - open - kBookmarkOpen.size()));
    // The offset is in the text without markers, so the part before this marker must have been
    // appended already.
    doc.bookmarks[name] = doc.text.size();
    rest.remove_prefix(close + kBookmarkClose.size());
  }
  return doc;
}

// The reverse of Parse. Bookmarks must be written by rising offset, as off - pos would wrap around
// otherwise; those at the same offset come out in name order. No offset may lie beyond the end of
// the text, or substr throws.
std::string SimulatedDocument::Serialize() const {
  std::vector<std::pair<size_t, std::string>> marks;
  for (auto& [name, off] : bookmarks) marks.emplace_back(off, name);
  std::sort(marks.begin(), marks.end());
  std::string out = isProtected ? std::string(kProtectedLine) : std::string();
  size_t pos = 0;
  for (auto& [off, name] : marks) {
    out += text.substr(pos, off - pos);
    out += std::string(kBookmarkOpen) + name + std::string(kBookmarkClose);
    pos = off;
  }
  out += text.substr(pos);
  return out;
}

}  // namespace platform::word
