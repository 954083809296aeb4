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
std::shared_ptr<Provider> g_provider;

bool ParseInt(const std::string& s, int* out) {
  std::string_view t = TrimBlanks(s);
  if (t.empty()) return false;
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
      std::snprintf(buf, sizeof buf, "%.15g", std::get<double>(v_));
      return buf;
    }
    case Type::Date: {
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
    case Type::Boolean: return std::get<bool>(v_) ? -1 : 0;
    case Type::Double: {
      double d = std::get<double>(v_);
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
    if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &d.year, &d.month, &d.day, &d.hour,
                    &d.minute, &d.second) == 6 &&
        d.IsValid())
      return d;
  }
  throw AutomationError("Type mismatch: the value is not a date.");
}

ObjectRef Variant::AsObject() const {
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

std::shared_ptr<Provider> CurrentProvider() {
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

namespace {
thread_local int t_idleWhileWaiting = 0;
}  // namespace

IdleWhileWaiting::IdleWhileWaiting() { ++t_idleWhileWaiting; }
IdleWhileWaiting::~IdleWhileWaiting() { --t_idleWhileWaiting; }
bool IdleWhileWaiting::Active() { return t_idleWhileWaiting > 0; }

namespace {
thread_local int t_answerWithin = 0;
}  // namespace

AnswerWithin::AnswerWithin(int seconds) : previous_(t_answerWithin) { t_answerWithin = seconds; }
AnswerWithin::~AnswerWithin() { t_answerWithin = previous_; }
int AnswerWithin::Seconds() { return t_answerWithin; }

std::string AnswerWithin::NoAnswerText(int seconds) {
  return "The word processor did not answer within " + std::to_string(seconds) +
         " seconds (it may be waiting for an answer in a window of its own), so it was ended; "
         "changes not saved there are lost.";
}

WordBasicOutcome RunOnWordBasic(ObjectRef& holder, const std::function<void(Object&)>& calls,
                                const std::function<void(Object&)>& retry) {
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
