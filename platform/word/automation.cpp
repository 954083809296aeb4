/*
 * Converts the values exchanged with the word processor, picks the provider that makes its root
 * objects, and wraps common calls on a Word.Basic object. Create and CreateReader go through
 * CurrentProvider, which settles on one provider at first use and shares it between threads under
 * a mutex. The objects are driven by name, and their Variant results are read through conversions
 * that throw AutomationError where a value does not fit. IdleWhileWaiting and AnswerWithin are
 * scopes that set per-thread state, which the LibreOffice bridge reads while it waits.
 * RunOnWordBasic replaces a held object once its word processor has gone.
 */
#include "platform/word/automation.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/text.h"
#include "platform/word/libreoffice.h"
#include "platform/word/simulated.h"

namespace platform::word {

namespace {

std::mutex g_providerMutex;
// Guarded by g_providerMutex; null means that the next CurrentProvider call chooses from the
// environment.
std::shared_ptr<Provider> g_provider;

// Accepts a text only when all of it, apart from outer blanks, is a decimal int: "12" passes,
// "12a" stops at the 'a' and fails. On failure *out is left as it was.
bool ParseInt(const std::string& s, int* out) {
  std::string_view t = TrimBlanks(s);
  if (t.empty()) return false;
  // strtol needs a terminating NUL, which a string_view does not promise.
  std::string copy(t);
  char* end = nullptr;
  long v = std::strtol(copy.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

std::string Variant::AsText() const {
  switch (type()) {
    case Type::Empty: return {};
    case Type::Text: return std::get<std::string>(v_);
    case Type::Integer: return std::to_string(std::get<int>(v_));
    case Type::Boolean: return std::get<bool>(v_) ? "True" : "False";
    case Type::Double: {
      char buf[64];
      // Fifteen digits keep binary noise out of the text: 0.1 gives "0.1", where seventeen would
      // give "0.10000000000000001". The bridge also writes this text as the number in its JSON
      // line.
      std::snprintf(buf, sizeof buf, "%.15g", std::get<double>(v_));
      return buf;
    }
    case Type::Date: {
      // AsDate reads this same layout back, for example "2024-03-05 07:08:09".
      const DateTime& d = std::get<DateTime>(v_);
      return std::to_string(d.year) + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day) + " " +
             TwoDigits(d.hour) + ":" + TwoDigits(d.minute) + ":" + TwoDigits(d.second);
    }
    case Type::Object: break;
  }
  throw AutomationError("Type mismatch: an object has no text value.");
}

int Variant::AsInteger() const {
  switch (type()) {
    case Type::Empty: return 0;
    case Type::Integer: return std::get<int>(v_);
    // True counts as -1, the Basic convention, so compare with 0 rather than 1.
    case Type::Boolean: return std::get<bool>(v_) ? -1 : 0;
    case Type::Double: {
      double d = std::get<double>(v_);
      // The range is tested first because casting a double that does not fit is undefined; NaN
      // fails the test and throws. The cast cuts toward zero, so adding half rounds halves away
      // from it: 2.5 becomes 3 and -2.5 becomes -3.
      if (d >= INT32_MIN && d <= INT32_MAX) return static_cast<int>(d < 0 ? d - 0.5 : d + 0.5);
      break;
    }
    case Type::Text: {
      int v = 0;
      if (ParseInt(std::get<std::string>(v_), &v)) return v;
      break;
    }
    default: break;
  }
  throw AutomationError("Type mismatch: the value is not an integer.");
}

bool Variant::AsBoolean() const {
  switch (type()) {
    case Type::Empty: return false;
    case Type::Boolean: return std::get<bool>(v_);
    case Type::Integer: return std::get<int>(v_) != 0;
    case Type::Double: return std::get<double>(v_) != 0;
    // The words are tried before the number, so "True" and "-1" are true and "0" is false. An
    // empty text throws, unlike an Empty variant.
    case Type::Text: {
      const std::string& s = std::get<std::string>(v_);
      if (EqualsNoCase(s, "true")) return true;
      if (EqualsNoCase(s, "false")) return false;
      int v = 0;
      if (ParseInt(s, &v)) return v != 0;
      break;
    }
    default: break;
  }
  throw AutomationError("Type mismatch: the value is not a boolean.");
}

double Variant::AsDouble() const {
  switch (type()) {
    case Type::Double: return std::get<double>(v_);
    case Type::Empty: return 0;
    case Type::Integer:
    case Type::Boolean:
    case Type::Text: return AsInteger();
    default: break;
  }
  throw AutomationError("Type mismatch: the value is not a number.");
}

DateTime Variant::AsDate() const {
  // A date that names no day (0-0-0 of an unset property) is no date.
  if (type() == Type::Date && std::get<DateTime>(v_).IsValid()) return std::get<DateTime>(v_);
  if (type() == Type::Text) {
    DateTime d;
    const std::string& s = std::get<std::string>(v_);
    // All six fields must be read; a bare "2024-03-05" fills three and throws.
    if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &d.year, &d.month, &d.day, &d.hour,
                    &d.minute, &d.second) == 6 &&
        d.IsValid())
      return d;
  }
  throw AutomationError("Type mismatch: the value is not a date.");
}

ObjectRef Variant::AsObject() const {
  // A null reference is refused too, so callers may dereference the result.
  if (type() == Type::Object && std::get<ObjectRef>(v_)) return std::get<ObjectRef>(v_);
  throw AutomationError("Object required.");
}

bool SameName(const std::string& a, const std::string& b) { return EqualsNoCase(a, b); }

bool RaiseEditorWindow(Object& wordBasic, const std::string& titleStart) {
  try {
    return wordBasic.Invoke("FindEditorWindow", {titleStart.substr(0, 10)}).AsBoolean();
  } catch (const std::exception&) {
    return false;
  }
}

bool CloseHeldDocument(Object& wordBasic, const std::string& path) {
  return wordBasic.Invoke("CloseDocument", {path}).AsBoolean();
}

std::vector<HeldDocument> HeldDocuments(Object& wordBasic) {
  // Entries of a flag ('*' unsaved, '-' not) and the name, each ended by a NUL.
  const std::string list = wordBasic.Invoke("HeldDocuments").AsText();
  std::vector<HeldDocument> held;
  // For "*a.doc", NUL, "-b.doc", NUL, the first pass finds the end at 6, takes the five characters
  // from 1 as an unsaved "a.doc", and goes on at 7.
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    // Skips an entry without a name; for an empty one the length end - at - 1 would wrap around.
    if (end > at + 1) held.push_back({list.substr(at + 1, end - at - 1), list[at] == '*'});
    at = end + 1;
  }
  return held;
}

std::vector<std::string> UnsavedNames(const std::vector<HeldDocument>& held) {
  std::vector<std::string> names;
  for (const HeldDocument& d : held)
    if (d.unsaved) names.push_back(d.name);
  return names;
}

void LeaveToUser(Object& wordBasic) { wordBasic.Invoke("LeaveToUser"); }

std::shared_ptr<Provider> CurrentProvider() {
  // Held through the choice, so that two threads calling first get the same provider.
  std::lock_guard lock(g_providerMutex);
  if (!g_provider) {
    const char* choice = std::getenv("TM_WORD_PROVIDER");
    if (choice && EqualsNoCase(choice, "simulated"))
      g_provider = std::make_shared<SimulatedWord>();
    else
      g_provider = std::make_shared<LibreOfficeWord>();
  }
  return g_provider;
}

void SetProvider(std::shared_ptr<Provider> provider) {
  std::lock_guard lock(g_providerMutex);
  g_provider = std::move(provider);
}

ObjectRef Create(const std::string& progId) { return CurrentProvider()->Create(progId); }
ObjectRef CreateReader(const std::string& progId) { return CurrentProvider()->CreateReader(progId); }

namespace {
// A count rather than a flag, so that an inner scope's end does not switch off an outer one.
thread_local int t_idleWhileWaiting = 0;
}  // namespace

IdleWhileWaiting::IdleWhileWaiting() { ++t_idleWhileWaiting; }
IdleWhileWaiting::~IdleWhileWaiting() { --t_idleWhileWaiting; }
bool IdleWhileWaiting::Active() { return t_idleWhileWaiting > 0; }

namespace {
thread_local int t_answerWithin = 0;
thread_local AnswerWithin::Late t_whenLate = AnswerWithin::Late::End;
}  // namespace

// The new pair replaces the outer one even when its limit is longer. Scopes must end in reverse
// order: with 10 inside 60, the inner end restores 60.
AnswerWithin::AnswerWithin(int seconds, Late late) : previous_(t_answerWithin), previousLate_(t_whenLate) {
  t_answerWithin = seconds;
  t_whenLate = late;
}
AnswerWithin::~AnswerWithin() {
  t_answerWithin = previous_;
  t_whenLate = previousLate_;
}
int AnswerWithin::Seconds() { return t_answerWithin; }
AnswerWithin::Late AnswerWithin::WhenLate() { return t_whenLate; }

std::string AnswerWithin::NoAnswerText(int seconds, Late late) {
  const std::string head = "The word processor did not answer within " + std::to_string(seconds) +
                           " seconds (it may be waiting for an answer in a window of its own), ";
  if (late == Late::LeaveToUser)
    return head + "so it was left running with the documents it holds open: save them there.";
  return head + "so it was ended; changes not saved there are lost.";
}

WordBasicOutcome RunOnWordBasic(ObjectRef& holder, const std::function<void(Object&)>& calls,
                                const std::function<void(Object&)>& retry) {
  // WordProcessorNoAnswer and WordProcessorLetGo derive from WordProcessorGone, so a missed time
  // limit also leads to a new instance. The first run may have got partway by then, which is why a
  // caller can pass a different retry.
  if (holder) {
    try {
      calls(*holder);
      return WordBasicOutcome::FirstAttempt;
    } catch (const WordProcessorGone&) {
      // Only a word processor that has gone is replaced.
    }
  }
  // Let go of the old instance first so a dead or stuck word processor is not
  // left running beside the new one.
  holder.reset();
  // Covers the creation alone: errors of the rerun below reach the caller, and the new object
  // stays in holder.
  try {
    holder = Create("Word.Basic");
  } catch (const std::exception&) {
    holder.reset();
    return WordBasicOutcome::Unavailable;
  }
  (retry ? retry : calls)(*holder);
  return WordBasicOutcome::Recreated;
}

}  // namespace platform::word
