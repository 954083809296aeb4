#pragma once
// Late-bound automation of the word processor: objects are driven by operation
// names with positional arguments, the way an automation client talks to an
// out-of-process word processor. The program names two kinds of root object:
//  - "Word.Basic": the macro-command object (FileOpen, AppShow, FilePrint, ...);
//  - "Word.Application": the application object (Documents, Selection, Quit, ...).
// "AppShow" answers nothing when the documents are shown, and a text saying why
// where the word processor cannot show them (no desktop, no user interface).
// Behind Create() sits a Provider: LibreOffice through a bridge process for real
// documents, or the simulated word processor for logic tests.
// Operation and property names match without regard to ASCII case.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/clock.h"

namespace platform::word {

class Object;
using ObjectRef = std::shared_ptr<Object>;

// A failed automation call (the word processor refused it, ended, or could not be
// reached). Texts are Windows-1252 bytes.
class AutomationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A call that failed because the word processor is gone: its process ended (the
// user closed it, it crashed, it was ended at "Quit" or "FileExit") or it did not
// answer and was ended. Any other AutomationError is the answer of a word processor
// that still runs, with what it holds open.
class WordProcessorGone : public AutomationError {
 public:
  using AutomationError::AutomationError;
};

// A call the word processor did not answer within AnswerWithin's limit: it was
// ended, with what it held open. `held` names the documents the program had
// opened there and not closed, as of its last answer (a stuck word processor
// cannot be asked any more).
class WordProcessorNoAnswer : public WordProcessorGone {
 public:
  WordProcessorNoAnswer(const std::string& text, std::vector<std::string> held)
      : WordProcessorGone(text), held(std::move(held)) {}
  std::vector<std::string> held;
};

// A call the word processor did not answer within AnswerWithin's limit, where the
// caller asked for it to be let go of rather than ended: it runs on, the user's, with
// what it holds open (see AnswerWithin::Late::LeaveToUser).
class WordProcessorLetGo : public WordProcessorGone {
 public:
  using WordProcessorGone::WordProcessorGone;
};

// One argument or result. Conversions follow what a caller of an automation
// interface expects: numbers and booleans read as text, numeric texts read as
// numbers; a conversion that makes no sense throws AutomationError.
class Variant {
 public:
  enum class Type { Empty, Text, Integer, Boolean, Double, Date, Object };

  Variant() = default;
  Variant(std::string text) : v_(std::move(text)) {}
  Variant(const char* text) : v_(std::string(text)) {}
  Variant(int value) : v_(value) {}
  Variant(bool value) : v_(value) {}
  Variant(double value) : v_(value) {}
  Variant(DateTime value) : v_(value) {}
  Variant(ObjectRef object) : v_(std::move(object)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsEmpty() const { return type() == Type::Empty; }

  std::string AsText() const;
  int AsInteger() const;
  bool AsBoolean() const;
  double AsDouble() const;
  // Throws for a value that is no real date and time (text not in the form
  // "yyyy-mm-dd hh:mm:ss", or a date that names no day).
  DateTime AsDate() const;
  // Throws unless the value is an object.
  ObjectRef AsObject() const;

  bool operator==(const Variant& other) const = default;

 private:
  std::variant<std::monostate, std::string, int, bool, double, DateTime, ObjectRef> v_;
};

using Args = std::vector<Variant>;

class Object {
 public:
  virtual ~Object() = default;
  // A method, with or without result (an Empty variant when there is none).
  virtual Variant Invoke(const std::string& name, const Args& args = {}) = 0;
  // A property read, optionally indexed ("Item" with a name).
  virtual Variant Get(const std::string& name, const Args& args = {}) = 0;
  // A property write.
  virtual void Put(const std::string& name, const Variant& value) = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // A new root object for the programmatic identifier; throws AutomationError
  // when the word processor cannot be started or the identifier is unknown.
  virtual ObjectRef Create(const std::string& progId) = 0;
  // The same for reading documents as they are on disk (reports, job properties),
  // in a word processor of its own that shows nothing, ever ("Visible" and
  // "AppShow" show no window): it opens every document read-only, hidden and
  // without any question, also one another word processor holds open (and
  // locked), and it never saves one.
  virtual ObjectRef CreateReader(const std::string& progId) = 0;
};

// Creates a root object through the provider in use.
ObjectRef Create(const std::string& progId);
// Creates a root object for reading through the provider in use.
ObjectRef CreateReader(const std::string& progId);

// The provider in use. Until SetProvider is called it is chosen once by the
// environment variable TM_WORD_PROVIDER: "simulated" for the in-process word
// processor, anything else (or nothing) for LibreOffice.
std::shared_ptr<Provider> CurrentProvider();
// Installs a provider (nullptr: choose again from the environment on next use).
void SetProvider(std::shared_ptr<Provider> provider);

// Brings a document window of the word processor behind `wordBasic` to the front:
// the first of its windows whose title, cut to 10 characters, equals `titleStart`
// (the start of the opened file's name, at most 10 characters) is un-minimised,
// raised and activated. False when none was found or the word processor could
// not be asked.
bool RaiseEditorWindow(Object& wordBasic, const std::string& titleStart);

// While one lives on a thread, every wait of that thread for the word processor's
// answer runs the thread's idle hook (platform/msg) about every 20 ms, so that
// the windows keep painting and a Cancel button takes presses while the word
// processor starts or works. Whoever opens one keeps the program's other commands
// away meanwhile (a disabled main window); a call that reaches the same word
// processor from inside the hook fails instead of waiting for itself.
class IdleWhileWaiting {
 public:
  IdleWhileWaiting();
  ~IdleWhileWaiting();
  IdleWhileWaiting(const IdleWhileWaiting&) = delete;
  IdleWhileWaiting& operator=(const IdleWhileWaiting&) = delete;
  // True while one lives on the calling thread.
  static bool Active();
};

// While one lives on a thread, a call of that thread to the word processor that
// has no answer within `seconds` fails at once, instead of after the usual limit
// of 300 s: the word processor is taken to be stuck (on a question in a window the
// user may not see, or hung) and is ended, and with it its open documents (their
// lock files go) and its profile. For saves and closes, which take seconds.
// With Late::LeaveToUser the word processor is not ended but let go of, with what it
// holds open: it is the user's from then on (LeaveToUser), and the call fails as
// from one that has gone. For the program's close, which must never drop a change.
class AnswerWithin {
 public:
  enum class Late { End, LeaveToUser };
  explicit AnswerWithin(int seconds, Late late = Late::End);
  ~AnswerWithin();
  AnswerWithin(const AnswerWithin&) = delete;
  AnswerWithin& operator=(const AnswerWithin&) = delete;
  // The limit in force on the calling thread; 0: none.
  static int Seconds();
  // What becomes of a word processor that lets the limit pass.
  static Late WhenLate();
  // What such a call fails with.
  static std::string NoAnswerText(int seconds, Late late = Late::End);

 private:
  int previous_;
  Late previousLate_;
};

// Makes the word processor behind `wordBasic` (the shared macro-command object) let
// go of the document at `path` where it holds it open, as a review the user left
// open: the changes made to it there are saved, then it is closed, so that another
// word processor can open the file. It is never saved over a file that was changed
// on disk since it was opened there, and a save that would ask a question fails
// saying so; the document then stays open there with its changes. True when it held the document; false when it
// held none, also when it has ended. Throws AutomationError when it held the
// document and could not save or close it.
bool CloseHeldDocument(Object& wordBasic, const std::string& path);

// A document the word processor behind the shared macro-command object holds open:
// a review the user left there, or one the user opened in its windows.
struct HeldDocument {
  std::string name;      // the file's path; the window's title for one never saved to a file
  bool unsaved = false;  // it has changes not saved to its file
};
// The documents the word processor behind `wordBasic` holds open; none when it has
// ended. Throws AutomationError when it cannot be asked.
std::vector<HeldDocument> HeldDocuments(Object& wordBasic);
// The names of those of `held` with changes not saved.
std::vector<std::string> UnsavedNames(const std::vector<HeldDocument>& held);

// Hands the word processor behind `wordBasic` to the user: it outlives the program
// with the documents it holds open and their changes, and is never ended from here
// (releasing the object lets go of it).
void LeaveToUser(Object& wordBasic);

// True when `a` and `b` name the same operation (ASCII case ignored).
bool SameName(const std::string& a, const std::string& b);

// How a caller's calls on the shared macro-command object went.
enum class WordBasicOutcome {
  FirstAttempt,  // the calls ran on the object as it was
  Recreated,     // there was none or its word processor was gone: a new one was created and the calls ran there
  Unavailable,   // a new object was needed and none could be created
};

// The creation rule of the shared "Word.Basic" object held in `holder`: run
// `calls` on it; when there is no object yet, or its word processor is gone
// (WordProcessorGone), release the old object, create a new one into `holder` and
// run `retry` on it. Any other failure of `calls` is the answer of a word processor
// that still runs: it propagates to the caller and the object stays, with the
// documents open there (a review the user left open), and nothing is run twice (a
// print a queue refused, or took and then failed, is not sent again). Errors of
// `retry` propagate to the caller. `retry` defaults to `calls`.
WordBasicOutcome RunOnWordBasic(ObjectRef& holder, const std::function<void(Object&)>& calls,
                                const std::function<void(Object&)>& retry = {});

}  // namespace platform::word
