/*
 * Answers where the program's folders are by asking the system afresh on each call; nothing is
 * cached, so a changed variable shows at the next call. The folder lookups treat an empty variable
 * as unset and then fall back, and folders taken from variables lose trailing slashes before a
 * name is appended.
 */
#include "platform/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {
// Takes off the whole run of slashes but keeps the root: "/h//" gives "/h", "//" gives "/".
std::string StripTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string GetEnvOr(const char* name, const std::string& def) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : def;
}

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return StripTrailingSlash(h);
  struct passwd pw, *res = nullptr;
  std::vector<char> buf(16384);
  // A user without an entry gives 0 with res null, so both are checked; pw_dir points into buf and
  // is copied before buf goes.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
    return StripTrailingSlash(res->pw_dir);
  return "/";
}

std::string AppDataDir() {
  std::string v = GetEnvOr("APPDATA", "");
  if (v.empty()) v = GetEnvOr("XDG_DATA_HOME", "");
  if (v.empty()) v = HomeDir() + "/.local/share";
  return StripTrailingSlash(v);
}

std::string ConfigDir() {
  std::string base = GetEnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config");
  return StripTrailingSlash(base) + "/tallowmere";
}

std::string RuntimeDir() {
  std::string rt = GetEnvOr("XDG_RUNTIME_DIR", "");
  if (rt.empty()) return ConfigDir();
  return StripTrailingSlash(rt) + "/tallowmere";
}

std::string TempFolder() { return StripTrailingSlash(GetEnvOr("TMPDIR", "/tmp")); }

std::string ProgramPath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error, so a full buffer may hold a cut path: 4096 of
    // 4096 tries again with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramDir() {
  std::string over = GetEnvOr("TM_PROGRAM_DIR", "");
  if (!over.empty()) return StripTrailingSlash(over);
  std::string p = ProgramPath();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return CurrentDir();
  // For "/tool" the slash is at 0, and substr would give an empty string.
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string CurrentDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

bool SetCurrentDir(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

}  // namespace platform
