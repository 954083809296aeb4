#include "platform/word/libreoffice.h"
#include "platform/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/msg/window.h"

namespace platform::word {

namespace {

std::atomic<int> g_live{0};

// --- a small JSON reader and writer, enough for the bridge's lines ----------

struct JsonMember;

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool b = false;
  double n = 0;
  std::string s;  // bytes: code points up to 255 as one byte, others as '?'
  std::vector<Json> a;
  std::vector<JsonMember> o;  // a member type of its own: a pair of an incomplete Json is no element

  const Json* Find(const std::string& key) const;
};

// A member of an object: its key and value.
struct JsonMember {
  std::string first;
  Json second;
};

const Json* Json::Find(const std::string& key) const {
  for (auto& [k, v] : o)
    if (k == key) return &v;
  return nullptr;
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : t_(text) {}
  std::optional<Json> Read() {
    Json v;
    if (!Value(v)) return std::nullopt;
    Blanks();
    if (i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  void Blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || t_[i_] == '\n'))
      ++i_;
  }
  bool Literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool Hex4(unsigned* out) {
    if (i_ + 4 > t_.size()) return false;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    *out = v;
    return true;
  }
  bool String(std::string& out) {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    ++i_;
    while (i_ < t_.size()) {
      char c = t_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        // The bridge writes ASCII only; a raw byte is kept as it is.
        out += c;
        continue;
      }
      if (i_ >= t_.size()) return false;
      char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && Literal("\\u")) {
            unsigned low = 0;
            if (!Hex4(&low)) return false;
          }
          out += cp <= 0xFF ? static_cast<char>(cp) : '?';
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool Value(Json& v) {
    Blanks();
    if (i_ >= t_.size()) return false;
    char c = t_[i_];
    if (c == '{') {
      ++i_;
      v.type = Json::Type::Object;
      Blanks();
      if (i_ < t_.size() && t_[i_] == '}') { ++i_; return true; }
      for (;;) {
        Blanks();
        std::string key;
        if (!String(key)) return false;
        Blanks();
        if (i_ >= t_.size() || t_[i_++] != ':') return false;
        Json item;
        if (!Value(item)) return false;
        v.o.push_back({std::move(key), std::move(item)});
        Blanks();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == ',') { ++i_; continue; }
        if (t_[i_] == '}') { ++i_; return true; }
        return false;
      }
    }
    if (c == '[') {
      ++i_;
      v.type = Json::Type::Array;
      Blanks();
      if (i_ < t_.size() && t_[i_] == ']') { ++i_; return true; }
      for (;;) {
        Json item;
        if (!Value(item)) return false;
        v.a.push_back(std::move(item));
        Blanks();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == ',') { ++i_; continue; }
        if (t_[i_] == ']') { ++i_; return true; }
        return false;
      }
    }
    if (c == '"') {
      v.type = Json::Type::String;
      return String(v.s);
    }
    if (Literal("true")) { v.type = Json::Type::Bool; v.b = true; return true; }
    if (Literal("false")) { v.type = Json::Type::Bool; return true; }
    if (Literal("null")) return true;
    size_t start = i_;
    while (i_ < t_.size() && std::strchr("+-0123456789.eE", t_[i_])) ++i_;
    if (start == i_) return false;
    std::string num(t_.substr(start, i_ - start));
    char* end = nullptr;
    v.n = std::strtod(num.c_str(), &end);
    v.type = Json::Type::Number;
    return *end == '\0';
  }

  std::string_view t_;
  size_t i_ = 0;
};

// Bytes as Latin-1 code points, everything outside printable ASCII escaped.
std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// --- the bridge process ------------------------------------------------------


class Bridge {
 public:
  Bridge(const std::string& progId, bool reader) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw AutomationError(std::string("Cannot start the word processor: ") + std::strerror(errno));
    fd_ = fds[0];
    const char* pyEnv = std::getenv("TM_WORD_PYTHON");
    std::string python = pyEnv && *pyEnv ? pyEnv : "/usr/bin/python3";
    std::string script = BridgeScriptPath();
    platform::SpawnOptions options;
    options.stdinFd = fds[1];
    options.stdoutFd = fds[1];
    std::string error;
    std::vector<std::string> argv = {python, script, progId};
    if (reader) argv.push_back("reader");
    pid_ = platform::Spawn(argv, options, &error);
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fd_);
      throw AutomationError("Cannot start the word processor: " + error);
    }
    ++g_live;
    // The bridge gives soffice three minutes to start (a busy machine needs more
    // than one), and answers then at the latest.
    std::optional<Json> hello = ReadLine(std::chrono::seconds(240));
    if (!hello || !Ok(*hello)) {
      std::string why = hello ? ErrorText(*hello) : "the word processor did not answer.";
      End();
      throw AutomationError("Cannot start the word processor: " + why);
    }
    if (const Json* p = hello->Find("profile")) profile_ = p->s;
  }

  ~Bridge() { End(); }

  const std::string& profile() const { return profile_; }

  Json Call(const std::string& op, int handle, const std::string& name, const Args& args) {
    // A call from inside the idle hook of a wait for this word processor would wait
    // for itself.
    if (caller_.load() == std::this_thread::get_id()) throw AutomationError("The word processor is busy.");
    std::lock_guard lock(mutex_);
    CallerScope scope(caller_);
    if (pid_ <= 0) throw WordProcessorGone("The word processor has ended.");
    std::string line = "{\"op\":" + JsonString(op) + ",\"obj\":" + std::to_string(handle) +
                       ",\"name\":" + JsonString(name) + ",\"args\":[";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) line += ',';
      line += Encode(args[i]);
    }
    line += "]}\n";
    if (!Send(line)) {
      EndLocked();
      throw WordProcessorGone("The word processor does not answer.");
    }
    // Printing a long document is the slowest call; a caller may ask for less.
    const int limit = AnswerWithin::Seconds();
    bool late = false;
    std::optional<Json> answer = ReadLine(std::chrono::seconds(limit > 0 ? limit : 300), &late);
    if (!answer) {
      if (late && limit > 0 && AnswerWithin::WhenLate() == AnswerWithin::Late::LeaveToUser) {
        // soffice runs on with what it holds open, the user's from now on.
        LetGoLocked();
        throw WordProcessorLetGo(AnswerWithin::NoAnswerText(limit, AnswerWithin::Late::LeaveToUser));
      }
      // A soffice that keeps the bridge waiting ends first, so that the bridge
      // gets its answer (an error) and clears up after it.
      if (late) KillOffice();
      EndLocked();
      if (late && limit > 0) throw WordProcessorNoAnswer(AnswerWithin::NoAnswerText(limit), held_);
      throw WordProcessorGone("The word processor does not answer.");
    }
    if (const Json* held = answer->Find("held"); held && held->type == Json::Type::Array) {
      held_.clear();
      for (const Json& h : held->a) held_.push_back(h.s);
    }
    if (!Ok(*answer)) {
      // The bridge says whether soffice itself has gone meanwhile.
      const Json* gone = answer->Find("gone");
      if (gone && gone->type == Json::Type::Bool && gone->b) throw WordProcessorGone(ErrorText(*answer));
      throw AutomationError(ErrorText(*answer));
    }
    const Json* result = answer->Find("result");
    return result ? *result : Json{};
  }

  void Release(int handle) {
    if (caller_.load() == std::this_thread::get_id()) return;  // the bridge lets it go at its end
    std::lock_guard lock(mutex_);
    if (pid_ > 0) Send("{\"op\":\"release\",\"obj\":" + std::to_string(handle) + "}\n");
  }

  // A value from the bridge: text, number, boolean, date or the handle of an object.
  Variant Decode(const Json& v, const std::shared_ptr<Bridge>& self);

 private:
  static bool Ok(const Json& j) {
    const Json* ok = j.Find("ok");
    return ok && ok->type == Json::Type::Bool && ok->b;
  }
  static std::string ErrorText(const Json& j) {
    const Json* e = j.Find("error");
    return e && !e->s.empty() ? e->s : "The word processor refused the call.";
  }

  std::string Encode(const Variant& v) {
    switch (v.type()) {
      case Variant::Type::Empty: return "{\"t\":\"e\"}";
      case Variant::Type::Text: return "{\"t\":\"s\",\"v\":" + JsonString(v.AsText()) + "}";
      case Variant::Type::Integer: return "{\"t\":\"i\",\"v\":" + std::to_string(v.AsInteger()) + "}";
      case Variant::Type::Boolean:
        return std::string("{\"t\":\"b\",\"v\":") + (v.AsBoolean() ? "true" : "false") + "}";
      case Variant::Type::Double: return "{\"t\":\"f\",\"v\":" + v.AsText() + "}";
      case Variant::Type::Date: {
        DateTime d = v.AsDate();
        return "{\"t\":\"date\",\"v\":[" + std::to_string(d.year) + "," + std::to_string(d.month) +
               "," + std::to_string(d.day) + "," + std::to_string(d.hour) + "," +
               std::to_string(d.minute) + "," + std::to_string(d.second) + "]}";
      }
      case Variant::Type::Object: break;
    }
    throw AutomationError("Objects cannot be passed to the word processor.");
  }

  bool Send(const std::string& line) {
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // Nothing when the bridge ended, sent no line or let the time pass (`late`).
  std::optional<Json> ReadLine(std::chrono::seconds limit, bool* late = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return JsonReader(line).Read();
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (late) *late = true;
        return std::nullopt;
      }
      // While the program asks for it, its windows get their turn between short waits.
      const bool idle = IdleWhileWaiting::Active();
      if (idle) msg::RunIdleHookIfDue(kIdleMs);
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), idle ? kIdleMs : 1000)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::nullopt;
      if (r == 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  void End() {
    std::lock_guard lock(mutex_);
    EndLocked();
  }

  // Asks the bridge to end (it quits soffice and removes the profile), waits a
  // while, then ends the whole process group by force.
  void EndLocked() {
    if (pid_ <= 0) return;
    Send("{\"op\":\"shutdown\"}\n");
    ::shutdown(fd_, SHUT_WR);
    bool reaped = WaitForBridge(400);  // up to 20 s
    if (!reaped) {
      // A bridge stuck on its soffice (a question in a window of its own at the
      // close) gets its answer once soffice has gone, and clears up after it:
      // its lock files, its profile.
      KillOffice();
      reaped = WaitForBridge(200);
    }
    // Whatever is still in the group goes now, and a profile the bridge could not
    // remove goes here.
    ::kill(-pid_, SIGKILL);
    if (!reaped) {
      ::waitpid(pid_, nullptr, 0);
      std::error_code ec;
      if (!profile_.empty() && std::filesystem::path(profile_).filename().string().starts_with("tm-lo-profile-"))
        std::filesystem::remove_all(profile_, ec);
    }
    ::close(fd_);
    fd_ = -1;
    pid_ = -1;
    --g_live;
  }

  // Lets go of soffice without ending it: only the bridge ends (soffice runs in a
  // session of its own, and keeps its profile and lock files).
  void LetGoLocked() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(fd_);
    fd_ = -1;
    pid_ = -1;
    --g_live;
  }

  // Inside a call whose caller asked for it, the windows get their turn meanwhile
  // (a call back from there is refused as busy).
  bool WaitForBridge(int turnsOf50ms) {
    const bool idle = IdleWhileWaiting::Active() && caller_.load() == std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50 * turnsOf50ms);
    for (;;) {
      pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (idle) msg::RunIdleHookIfDue(kIdleMs);
      ::usleep((idle ? kIdleMs : 50) * 1000);
    }
  }

  // Ends soffice and what it started: every process whose command line names the
  // bridge's profile folder, each signalled through a pidfd taken before its
  // command line is read, so that a process ID that went to another program (the
  // bridge may have reaped soffice meanwhile) is never signalled.
  void KillOffice() {
    const std::string folder = std::filesystem::path(profile_).filename().string();
    if (!folder.starts_with("tm-lo-profile-")) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(name), 0));
      if (fd < 0) continue;
      std::string args;
      if (int cmd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC); cmd >= 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(cmd, buf, sizeof buf)) > 0;) args.append(buf, static_cast<size_t>(n));
        ::close(cmd);
      }
      for (size_t at = 0; at < args.size();) {
        const size_t end = std::min(args.find('\0', at), args.size());
        const std::string_view arg(args.data() + at, end - at);
        if (arg.starts_with("-env:UserInstallation=") && arg.find(folder) != std::string_view::npos) {
          ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
          break;
        }
        at = end + 1;
      }
      ::close(fd);
    }
  }

  static constexpr int kIdleMs = 20;

  // The thread inside Call, for the time of the call.
  class CallerScope {
   public:
    explicit CallerScope(std::atomic<std::thread::id>& caller) : caller_(caller) {
      caller_.store(std::this_thread::get_id());
    }
    ~CallerScope() { caller_.store(std::thread::id()); }

   private:
    std::atomic<std::thread::id>& caller_;
  };

  std::mutex mutex_;
  std::atomic<std::thread::id> caller_{};
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::string profile_;
  std::vector<std::string> held_;  // the documents it held open at its last answer
};

class BridgeObject : public Object {
 public:
  BridgeObject(std::shared_ptr<Bridge> bridge, int handle)
      : bridge_(std::move(bridge)), handle_(handle) {}
  ~BridgeObject() override {
    if (handle_ != 0) bridge_->Release(handle_);
  }

  Variant Invoke(const std::string& name, const Args& args) override {
    return bridge_->Decode(bridge_->Call("invoke", handle_, name, args), bridge_);
  }
  Variant Get(const std::string& name, const Args& args) override {
    return bridge_->Decode(bridge_->Call("get", handle_, name, args), bridge_);
  }
  void Put(const std::string& name, const Variant& value) override {
    bridge_->Call("put", handle_, name, {value});
  }

  const Bridge& bridge() const { return *bridge_; }

 private:
  std::shared_ptr<Bridge> bridge_;
  int handle_;
};

Variant Bridge::Decode(const Json& v, const std::shared_ptr<Bridge>& self) {
  const Json* t = v.Find("t");
  const Json* value = v.Find("v");
  std::string type = t ? t->s : "e";
  if (type == "e" || !value) return {};
  if (type == "s") return value->s;
  if (type == "i") return static_cast<int>(value->n);
  if (type == "b") return value->b;
  if (type == "f") return value->n;
  if (type == "o") return ObjectRef(std::make_shared<BridgeObject>(self, static_cast<int>(value->n)));
  if (type == "date" && value->a.size() == 6) {
    DateTime d;
    int* fields[] = {&d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second};
    for (int i = 0; i < 6; ++i) *fields[i] = static_cast<int>(value->a[i].n);
    return d;
  }
  throw AutomationError("The word processor sent a value that cannot be read.");
}

}  // namespace

namespace {

ObjectRef CreateRoot(const std::string& progId, bool reader) {
  if (!SameName(progId, "Word.Basic") && !SameName(progId, "Word.Application"))
    throw AutomationError("Invalid class string");
  auto bridge = std::make_shared<Bridge>(progId, reader);
  return std::make_shared<BridgeObject>(std::move(bridge), 0);
}

}  // namespace

ObjectRef LibreOfficeWord::Create(const std::string& progId) { return CreateRoot(progId, false); }
ObjectRef LibreOfficeWord::CreateReader(const std::string& progId) { return CreateRoot(progId, true); }

int LibreOfficeWord::LiveInstances() { return g_live.load(); }

std::string LibreOfficeWord::ProfileOf(const Object& object) {
  auto* b = dynamic_cast<const BridgeObject*>(&object);
  return b ? b->bridge().profile() : std::string();
}

std::string BridgeScriptPath() {
  if (const char* env = std::getenv("TM_WORD_BRIDGE"); env && *env) return env;
  // The real program file, not the program folder a test may name (TM_PROGRAM_DIR).
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("uno_bridge.py") : (self.parent_path() / "uno_bridge.py").string();
}

}  // namespace platform::word
