#include "platform/fs.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "tests/support/fixtures.h"

namespace platform {
namespace {

TEST(Wildcard, DosRules) {
  struct { const char* pattern; const char* name; bool match; } cases[] = {
      {"*.*", "readme", true},       // "*.*" also takes names without a dot
      {"*.*", "a.b.c", true},
      {"*.*", ".profile", true},
      {"*", "anything.at.all", true},
      {"*.???", "x.wa", true},       // '?' may match nothing at the end
      {"*.???", "x.wav", true},
      {"*.???", "x.w", true},
      {"?.txt", "a.txt", true},
      {"??.txt", "a.txt", true},      // a run of '?' before the dot
      {"x??y", "xy", false},
      {"*.???", "x.wave", false},
      {"*.???", "x", true},          // as "*.*": the dot may match the end of the name
      {"*.???", "a.b.wav", true},
      {"*.wav", "JOB.WAV", true},    // case ignored
      {"*.wav", "job.wav.bak", false},
      {"*.wav", "wav", false},
      {"*.", "noext", true},         // a trailing dot wants names without extension
      {"*.", "has.ext", false},
      {"abc.*", "abc", true},
      {"abc.*", "abc.txt", true},
      {"abc.*", "abcd.txt", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},          // a '?' inside the name needs a character
      {"a?c", "a.c", true},
      {"??Job*", "xxJob1.doc", true},
      {"??Job*", "xJob1.doc", false},
      {"9999*.*", "9999_0001.dss", true},
      {"9999*.*", "0999_0001.dss", false},
      {"type?", "TYPE5", true},
      {"type?", "type", true},       // trailing '?' matches nothing at the end
      {"type?", "type55", false},
      {"", "", true},
      {"", "a", false},
      {"~*", "~tmp.doc", true},
      {"\xC9*", "\xC9t\xE9", true},  // 8-bit bytes compared as bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
  }
}

// The DOS rules read literally, one character of pattern and name at a time, with
// every choice of '*' tried: slow, but plainly what fs.h says.
bool ReferenceMatch(std::string_view p, std::string_view n, std::size_t pi = 0, std::size_t ni = 0) {
  if (pi == p.size()) return ni == n.size();
  const bool end = ni == n.size();
  const char next = pi + 1 < p.size() ? p[pi + 1] : '\0';
  const std::size_t lastDot = n.rfind('.');
  switch (p[pi]) {
    case '*': {
      std::size_t limit = n.size();
      if (next == '.' && lastDot != std::string_view::npos && lastDot >= ni) limit = lastDot;
      for (std::size_t k = ni; k <= limit; ++k)
        if (ReferenceMatch(p, n, pi + 1, k)) return true;
      return false;
    }
    case '?': {
      const std::size_t after = p.find_first_not_of('?', pi);
      if (after == std::string_view::npos || p[after] == '.') {
        if (end || n[ni] == '.') return ReferenceMatch(p, n, pi + 1, ni);
      }
      return !end && ReferenceMatch(p, n, pi + 1, ni + 1);
    }
    case '.':
      if (pi + 1 == p.size() || next == '?' || next == '*') {
        if (end) return ReferenceMatch(p, n, pi + 1, ni);
      }
      return !end && n[ni] == '.' && ReferenceMatch(p, n, pi + 1, ni + 1);
    default:
      return !end && ToLowerAscii(n[ni]) == ToLowerAscii(p[pi]) && ReferenceMatch(p, n, pi + 1, ni + 1);
  }
}

// Every pattern of up to five characters and every name of up to five, over letters
// of both cases, dots and the wildcards, against the literal reading of the rules.
TEST(Wildcard, AgreesWithTheRulesOnEveryShortPatternAndName) {
  auto all = [](std::string_view alphabet, std::size_t longest) {
    std::vector<std::string> out{""};
    for (std::size_t from = 0; out.back().size() < longest;) {
      const std::size_t to = out.size();
      for (std::size_t i = from; i < to; ++i)
        for (char c : alphabet) out.push_back(out[i] + c);
      from = to;
    }
    return out;
  };
  const std::vector<std::string> patterns = all("a.*?", 5), names = all("aA.b", 5);
  int mismatches = 0;
  for (const std::string& p : patterns)
    for (const std::string& n : names)
      if (WildcardMatch(p, n) != ReferenceMatch(p, n) && ++mismatches <= 10)
        ADD_FAILURE() << "\"" << p << "\" vs \"" << n << "\": " << WildcardMatch(p, n);
  EXPECT_EQ(mismatches, 0);
}

// Names and patterns longer than the matcher keeps in place take the same rules.
TEST(Wildcard, LongNamesAndPatterns) {
  const std::string stem(3000, 'x');
  EXPECT_TRUE(WildcardMatch("*.wav", stem + ".WAV"));
  EXPECT_FALSE(WildcardMatch("*.wav", stem + ".wave"));
  EXPECT_TRUE(WildcardMatch("*.???", stem));
  EXPECT_TRUE(WildcardMatch(stem + "*", stem + ".x"));
  EXPECT_FALSE(WildcardMatch(stem + "?", stem.substr(1) + "y"));
  EXPECT_TRUE(WildcardMatch(std::string(600, '?') + "*.doc", std::string(700, 'y') + ".doc"));
  EXPECT_FALSE(WildcardMatch(std::string(600, '?') + "a*.doc", std::string(700, 'y') + ".doc"));
}

TEST(Paths, JoinBaseDirExtension) {
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("a", "/b"), "/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(BaseName("dir/x.wav"), "x.wav");
  EXPECT_EQ(BaseName("x.wav"), "x.wav");
  EXPECT_EQ(DirName("dir/sub/x.wav"), "dir/sub");
  EXPECT_EQ(DirName("x"), "");
  EXPECT_EQ(DirName("/x"), "/");
  EXPECT_EQ(ExtensionOf("d.ir/x.Wav"), ".Wav");
  EXPECT_EQ(ExtensionOf("d.ir/x"), "");
  EXPECT_EQ(ExtensionOf("a.b.c"), ".c");
}

TEST(Listing, PatternKindAndOrder) {
  tmtest::TempDir dir;
  dir.Write("b.WAV", "12345");
  dir.Write("a.wav", "1");
  dir.Write("c.wave", "");
  dir.Write("noext", "");
  dir.Write("type5/inner.wav", "");
  symlink("missing-target", (dir / "dangling.wav").c_str());

  std::vector<std::string> names;
  for (const auto& e : ListFolder(dir.path(), "*.wav", EntryKind::File)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "b.WAV"}));

  auto files = ListFolder(dir.path(), "*.???", EntryKind::File);
  ASSERT_EQ(files.size(), 3u);  // a.wav, b.WAV, noext; not c.wave, not the folder
  EXPECT_EQ(files[1].name, "b.WAV");
  EXPECT_EQ(files[1].size, 5u);
  EXPECT_EQ(files[2].name, "noext");

  names.clear();
  for (const auto& e : ListFolder(dir.path(), "*.*", EntryKind::Any)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "b.WAV", "c.wave", "noext", "type5"}));

  auto folders = ListFolder(dir.path(), "TYPE*", EntryKind::Folder);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].isFolder);

  std::error_code ec;
  EXPECT_TRUE(ListFolder(dir / "nope", "*.*", EntryKind::Any, &ec).empty());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  // ListNames gives the same names from the folder's own type records, links
  // followed: a link to a folder is a folder, a dangling link is nothing.
  symlink("type5", (dir / "link.wav").c_str());
  symlink("a.wav", (dir / "alias.wav").c_str());
  for (EntryKind kind : {EntryKind::File, EntryKind::Folder, EntryKind::Any}) {
    for (const char* pattern : {"*", "*.wav", "*.???"}) {
      SCOPED_TRACE(std::string(pattern) + " " + std::to_string(static_cast<int>(kind)));
      names.clear();
      for (const auto& e : ListFolder(dir.path(), pattern, kind)) names.push_back(e.name);
      EXPECT_EQ(ListNames(dir.path(), pattern, kind), names);
    }
  }
  EXPECT_EQ(ListNames(dir.path(), "*.wav", EntryKind::File),
            (std::vector<std::string>{"a.wav", "alias.wav", "b.WAV"}));
  EXPECT_EQ(ListNames(dir.path(), "*.wav", EntryKind::Folder), (std::vector<std::string>{"link.wav"}));
  EXPECT_TRUE(ListNames(dir / "nope", "*.*", EntryKind::Any, &ec).empty());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// Listings come in the order of their names with ASCII case ignored, then bytewise:
// names that differ in any of their bytes (the first eight or later ones), in case
// alone, in the signs next to the letters ('@', '[', '`', '{') or in 8-bit bytes.
TEST(Listing, OrderOfNamesCaseIgnoredThenBytes) {
  tmtest::TempDir dir;
  const std::string letters = "aAzZ@[`{_.0~\xC9\xD0\xE9";
  std::vector<std::string> names;
  std::uint32_t seed = 7;
  for (int i = 0; i < 400; ++i) {
    std::string name = i % 2 ? "dictation-0312" : "";  // a long shared start for half of them
    for (int k = 0, n = 1 + i % 19; k < n; ++k) {
      seed = seed * 1103515245 + 12345;
      name += letters[(seed >> 16) % letters.size()];
    }
    if (name == "." || name == ".." || std::find(names.begin(), names.end(), name) != names.end()) continue;
    dir.Write(name, "");
    names.push_back(name);
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = ToLowerAscii(c);
    return s;
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const std::string la = lower(a), lb = lower(b);
    auto bytes = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    return la != lb ? bytes(la) < bytes(lb) : bytes(a) < bytes(b);
  });
  EXPECT_EQ(ListNames(dir.path(), "*", EntryKind::File), names);
  std::vector<std::string> listed;
  for (const auto& e : ListFolder(dir.path(), "*", EntryKind::File)) listed.push_back(e.name);
  EXPECT_EQ(listed, names);
}

// A reading of a folder is kept only while nothing was added, removed or renamed
// in it, and never when the folder had just changed before it was read (changes
// within one tick of the file system's clock leave its times alone).
TEST(Listing, FolderChangesTellAReadingThatMayBeStale) {
  tmtest::TempDir dir;
  const std::string folder = dir.path() + "/f";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  platform::FolderChanges changes;
  EXPECT_FALSE(changes.Unchanged(folder));  // nothing remembered yet
  changes.Remember(folder);
  EXPECT_FALSE(changes.Unchanged(folder));  // made just now: its times cannot be trusted
  // Not synchronisation: the rule is about the clock (a folder's times are trusted
  // only once they are older than the file system's time granularity).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  changes.Remember(folder);
  EXPECT_TRUE(changes.Unchanged(folder));
  dir.Write("f/new.hdr", "x");
  EXPECT_FALSE(changes.Unchanged(folder));
  changes.Remember(folder);
  EXPECT_FALSE(changes.Unchanged(folder));  // read right after a change
  EXPECT_FALSE(changes.Unchanged(dir.path()));  // another folder
}

TEST(Lookup, CaseInsensitive) {
  tmtest::TempDir dir;
  dir.Write("type5/Documents/Done/Job1.DOC", "x");
  dir.Write("Exact", "");
  dir.Write("exact", "");
  EXPECT_EQ(FindNoCase(dir.path(), "Type5"), dir / "type5");
  EXPECT_EQ(FindNoCase(dir.path(), "exact"), dir / "exact");  // the exact name first
  EXPECT_EQ(FindNoCase(dir.path(), "EXACT"), dir / "Exact");
  EXPECT_EQ(FindNoCase(dir.path(), "type6"), std::nullopt);
  EXPECT_EQ(FindNoCase(dir.path(), "type5/documents"), std::nullopt);
  EXPECT_EQ(FindNoCase(dir.path(), ".."), std::nullopt);
  EXPECT_EQ(ResolveNoCase(dir.path(), "TYPE5/documents//./DONE/job1.doc"),
            dir / "type5/Documents/Done/Job1.DOC");
  EXPECT_EQ(ResolveNoCase(dir.path(), "type5/../type5"), std::nullopt);
  EXPECT_EQ(ResolveNoCase(dir.path(), "type5/Documents/Missing"), std::nullopt);
}

// Names in `folder` apart from the ones a test made itself: temporary copies
// must never be left behind.
std::vector<std::string> AllNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : ListFolder(folder, "*", EntryKind::Any)) names.push_back(e.name);
  return names;
}

TEST(Move, SameFileSystemNeverReplaces) {
  tmtest::TempDir dir;
  dir.Write("src.wav", "voice");
  dir.Write("good.wav", "good job");
  EXPECT_EQ(MoveNoReplace(dir / "src.wav", dir / "good.wav"), std::errc::file_exists);
  EXPECT_EQ(dir.Read("src.wav"), "voice");
  EXPECT_EQ(dir.Read("good.wav"), "good job");
  EXPECT_EQ(MoveNoReplace(dir / "src.wav", dir / "new.wav"), std::error_code());
  EXPECT_EQ(dir.Read("new.wav"), "voice");
  EXPECT_FALSE(PathExists(dir / "src.wav"));
  EXPECT_EQ(MoveNoReplace(dir / "src.wav", dir / "x.wav"), std::errc::no_such_file_or_directory);
  // Folders move too.
  dir.Write("f/inner", "i");
  EXPECT_EQ(MoveNoReplace(dir / "f", dir / "g"), std::error_code());
  EXPECT_EQ(dir.Read("g/inner"), "i");
}

TEST(Copy, NoReplaceAndReplaceKeepGoodFiles) {
  tmtest::TempDir dir;
  dir.Write("src", std::string(300000, 'a'));
  dir.Write("good", "good");
  ASSERT_EQ(SetModifiedTime(dir / "src", 1000000000), std::error_code());
  EXPECT_EQ(CopyFile(dir / "src", dir / "good"), std::errc::file_exists);
  EXPECT_EQ(dir.Read("good"), "good");
  EXPECT_EQ(CopyFile(dir / "src", dir / "copy"), std::error_code());
  EXPECT_EQ(dir.Read("copy"), std::string(300000, 'a'));
  EXPECT_EQ(GetFileTimes(dir / "copy")->modified, 1000000000);
  EXPECT_EQ(CopyFile(dir / "src", dir / "good", CopyMode::Replace), std::error_code());
  EXPECT_EQ(dir.Read("good"), std::string(300000, 'a'));
  EXPECT_EQ(CopyFile(dir / "missing", dir / "good", CopyMode::Replace),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(dir.Read("good"), std::string(300000, 'a'));
  // A working copy replaces as well, with the same bytes and time.
  dir.Write("scratch", "old");
  EXPECT_EQ(CopyFile(dir / "src", dir / "scratch", CopyMode::Scratch), std::error_code());
  EXPECT_EQ(dir.Read("scratch"), std::string(300000, 'a'));
  EXPECT_EQ(GetFileTimes(dir / "scratch")->modified, 1000000000);
  EXPECT_EQ(CopyFile(dir / "missing", dir / "scratch", CopyMode::Scratch), std::errc::no_such_file_or_directory);
  EXPECT_EQ(dir.Read("scratch"), std::string(300000, 'a'));
  EXPECT_EQ(AllNames(dir.path()), (std::vector<std::string>{"copy", "good", "scratch", "src"}));
}

// Times stamped by this computer's clock: a memory file system is; the process file
// system (the kernel's, not a disk) and a path that is not there count as not.
TEST(FileTimes, StampedByThisClockOnlyOnAKnownLocalFileSystem) {
  EXPECT_TRUE(TimesByThisClock("/dev/shm"));
  EXPECT_FALSE(TimesByThisClock("/proc/self/status"));
  EXPECT_FALSE(TimesByThisClock("/dev/shm/no such folder/x.wav"));
}

// A copy taken only of the file as it was looked at: one that changed since (more
// bytes, another file under the name) is not copied, and nothing is made.
TEST(Copy, OnlyTheFileInTheStateLookedAt) {
  struct Case {
    const char* what;
    std::function<void(const tmtest::TempDir&)> change;
  } cases[] = {
      {"unchanged", [](const tmtest::TempDir&) {}},
      {"written on", [](const tmtest::TempDir& d) { ASSERT_EQ(AppendToFile(d / "rec.wav", "more"), std::error_code()); }},
      {"another file under the name",
       [](const tmtest::TempDir& d) {
         d.Write("other", "RIFF-voice");
         ASSERT_EQ(::rename((d / "other").c_str(), (d / "rec.wav").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::TempDir dir;
    dir.Write("rec.wav", "RIFF-voice");
    const std::optional<FileState> state = StateOf(dir / "rec.wav");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size, 10u);
    c.change(dir);
    const std::error_code ec = CopyFileInState(dir / "rec.wav", dir / "job.wav", *state);
    if (std::string(c.what) == "unchanged") {
      EXPECT_EQ(ec, std::error_code());
      EXPECT_EQ(dir.Read("job.wav"), "RIFF-voice");
      EXPECT_EQ(StateOf(dir / "rec.wav"), state);
    } else {
      EXPECT_EQ(ec, std::errc::device_or_resource_busy);
      EXPECT_EQ(AllNames(dir.path()), std::vector<std::string>{"rec.wav"});
    }
  }
  tmtest::TempDir dir;
  std::error_code ec;
  EXPECT_FALSE(StateOf(dir.path(), &ec));
  EXPECT_EQ(ec, std::errc::is_a_directory);
  EXPECT_FALSE(StateOf(dir / "missing", &ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// A second file system for the moves that must copy: a small tmpfs (it runs out of
// space), with read-only views of folders when asked. The mounts are made in a user and
// mount namespace of their own, so that an ordinary user may make them and none is left
// on the machine: a child process holds the namespace while the object lives, and the
// test reaches the mounts through the child's root (/proc/<child>/root/...). Where no
// namespace can be made, /dev/shm serves when it is another file system than the
// temporary folder's.
class OtherFileSystem {
 public:
  // views: {folder, view}: `view` shows `folder` read-only.
  OtherFileSystem(const tmtest::TempDir& base, const char* size,
                  const std::vector<std::pair<std::string, std::string>>& views = {}) {
    const std::string mnt = base / "mnt";
    CreateFolder(mnt);
    for (const auto& v : views) CreateFolder(v.second);
    if (Hold(mnt, size, views)) {
      path_ = root_ + mnt;
      return;
    }
    struct stat a {}, b {};
    if (views.empty() && stat("/dev/shm", &a) == 0 && stat(base.path().c_str(), &b) == 0 && a.st_dev != b.st_dev) {
      shm_ = std::make_unique<tmtest::ScopedEnv>("TMPDIR", "/dev/shm");
      shmDir_ = std::make_unique<tmtest::TempDir>();
      path_ = shmDir_->path();
    }
  }
  ~OtherFileSystem() {
    if (hold_ >= 0) ::close(hold_);  // the child ends, and its mounts with it
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;

  bool Usable() const { return !path_.empty(); }
  bool Mounted() const { return child_ > 0; }
  // Why nothing could be mounted.
  const std::string& Why() const { return why_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }
  // `p` as the mounts show it (a view's path).
  std::string Seen(const std::string& p) const { return root_ + p; }

 private:
  bool Hold(const std::string& mnt, const std::string& size,
            const std::vector<std::pair<std::string, std::string>>& views) {
    // All the child needs is made before the fork: after it, it only makes system calls.
    const std::string options = "size=" + size;
    const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1";
    // A view keeps the flags of the mount it shows (a namespace may not drop them).
    std::vector<unsigned long> keep;
    for (const auto& v : views) {
      struct statvfs st {};
      if (::statvfs(v.first.c_str(), &st) != 0) return why_ = std::strerror(errno), false;
      const std::pair<unsigned long, unsigned long> flags[] = {
          {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},         {ST_NOEXEC, MS_NOEXEC},
          {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
      unsigned long f = 0;
      for (const auto& [st_flag, ms_flag] : flags)
        if (st.f_flag & st_flag) f |= ms_flag;
      keep.push_back(f);
    }
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return why_ = std::strerror(errno), false;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      why_ = std::strerror(errno);
      ::close(ready[0]);
      ::close(ready[1]);
      return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      auto put = [](const char* file, const char* text, size_t n) {
        const int fd = ::open(file, O_WRONLY);
        const bool ok = fd >= 0 && ::write(fd, text, n) == static_cast<ssize_t>(n);
        if (fd >= 0) ::close(fd);
        return ok;
      };
      int err = 0;
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny", 4) ||
          !put("/proc/self/uid_map", uidMap.data(), uidMap.size()) ||
          !put("/proc/self/gid_map", gidMap.data(), gidMap.size()) ||
          ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, options.c_str()) != 0)
        err = errno;
      for (size_t i = 0; err == 0 && i < views.size(); ++i)
        if (::mount(views[i].first.c_str(), views[i].second.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, views[i].second.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep[i], nullptr) != 0)
          err = errno;
      (void)!::write(ready[1], &err, sizeof err);
      char c;
      while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    int err = -1;
    const bool told = pid > 0 && ::read(ready[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err);
    if (pid < 0) err = errno;
    ::close(ready[0]);
    if (!told || err != 0) {
      why_ = err > 0 ? std::strerror(err) : "the namespace's process ended";
      ::close(hold[1]);
      if (pid > 0) ::waitpid(pid, nullptr, 0);
      return false;
    }
    child_ = pid;
    hold_ = hold[1];
    root_ = "/proc/" + std::to_string(pid) + "/root";
    return true;
  }

  std::string path_, root_, why_;
  pid_t child_ = -1;
  int hold_ = -1;
  std::unique_ptr<tmtest::ScopedEnv> shm_;
  std::unique_ptr<tmtest::TempDir> shmDir_;
};

TEST(Move, AcrossFileSystems) {
  tmtest::TempDir dir;
  OtherFileSystem other(dir, "8m");
  if (!other.Usable()) GTEST_SKIP() << "no second file system: cannot mount a tmpfs and /dev/shm is not separate";
  std::string data(1 << 20, 'v');
  data += "end";
  dir.Write("job.dss", data);
  ASSERT_EQ(SetModifiedTime(dir / "job.dss", 1234567890), std::error_code());

  // The target exists on the other side: nothing moves, nothing changes.
  tmtest::WriteFile(other / "taken.dss", "good");
  EXPECT_EQ(MoveNoReplace(dir / "job.dss", other / "taken.dss"), std::errc::file_exists);
  EXPECT_EQ(tmtest::ReadFile(other / "taken.dss"), "good");
  EXPECT_EQ(dir.Read("job.dss"), data);

  ASSERT_EQ(MoveNoReplace(dir / "job.dss", other / "job.dss"), std::error_code());
  EXPECT_FALSE(PathExists(dir / "job.dss"));
  EXPECT_EQ(tmtest::ReadFile(other / "job.dss"), data);
  EXPECT_EQ(GetFileTimes(other / "job.dss")->modified, 1234567890);
  EXPECT_EQ(AllNames(other.path()), (std::vector<std::string>{"job.dss", "taken.dss"}));

  // And back.
  ASSERT_EQ(MoveNoReplace(other / "job.dss", dir / "back.dss"), std::error_code());
  EXPECT_EQ(dir.Read("back.dss"), data);
  EXPECT_FALSE(PathExists(other / "job.dss"));
}

TEST(Move, AcrossFileSystemsFailureKeepsSource) {
  tmtest::TempDir dir;
  dir.Write("src/small.wav", "small");
  OtherFileSystem other(dir, "64k", {{dir / "src", dir / "ro"}});
  if (!other.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs in a namespace of its own: " << other.Why();

  // No room on the target: the copy fails part way.
  std::string big(1 << 20, 'b');
  dir.Write("big.wav", big);
  EXPECT_EQ(MoveNoReplace(dir / "big.wav", other / "big.wav"), std::errc::no_space_on_device);
  EXPECT_EQ(dir.Read("big.wav"), big);
  EXPECT_TRUE(AllNames(other.path()).empty());  // no partial target, no temporary file

  // The source cannot be deleted (its folder is a read-only view): the copy is
  // taken back and the source stays.
  EXPECT_EQ(MoveNoReplace(other.Seen(dir / "ro") + "/small.wav", other / "small.wav"),
            std::errc::read_only_file_system);
  EXPECT_EQ(dir.Read("src/small.wav"), "small");
  EXPECT_TRUE(AllNames(other.path()).empty());
}

TEST(Files, FactsTimesAndFolders) {
  tmtest::TempDir dir;
  dir.Write("f", "12345");
  EXPECT_TRUE(FileExists(dir / "f"));
  EXPECT_FALSE(FolderExists(dir / "f"));
  EXPECT_TRUE(FolderExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_EQ(FileSize(dir / "f"), 5u);
  EXPECT_EQ(FileSize(dir / "none"), std::nullopt);
  EXPECT_EQ(SetModifiedTime(dir / "f", 946684800), std::error_code());
  auto t = GetFileTimes(dir / "f");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->modified, 946684800);
  EXPECT_GT(t->created, 946684800);  // made just now, whatever the modification time says
  // The access time apart from the other two.
  timespec times[2] = {{1000000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  EXPECT_EQ(GetFileTimes(dir / "f")->accessed, 1000000000);
  EXPECT_EQ(GetFileTimes(dir / "f")->modified, 946684800);
  EXPECT_EQ(SetModifiedTime(dir / "none", 1), std::errc::no_such_file_or_directory);

  EXPECT_EQ(CreateFolders(dir / "a/b/c"), std::error_code());
  EXPECT_TRUE(FolderExists(dir / "a/b/c"));
  EXPECT_EQ(CreateFolders(dir / "a/b/c"), std::error_code());
  EXPECT_EQ(CreateFolder(dir / "a"), std::error_code());
  EXPECT_EQ(CreateFolder(dir / "f"), std::errc::file_exists);
  EXPECT_EQ(CreateFolders(dir / "f/sub"), std::errc::not_a_directory);
  EXPECT_EQ(DeleteFile(dir / "f"), std::error_code());
  EXPECT_EQ(DeleteFile(dir / "f"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(RemoveFolder(dir / "a"), std::errc::directory_not_empty);
  EXPECT_EQ(RemoveFolder(dir / "a/b/c"), std::error_code());
}

TEST(Files, WholeFileWriteThroughLinkKeepsLink) {
  tmtest::TempDir dir;
  dir.Write("real.ini", "old");
  chmod((dir / "real.ini").c_str(), 0640);
  symlink("real.ini", (dir / "link.ini").c_str());
  ASSERT_EQ(WriteWholeFile(dir / "link.ini", "new\r\n"), std::error_code());
  EXPECT_EQ(dir.Read("real.ini"), "new\r\n");
  struct stat st {};
  ASSERT_EQ(lstat((dir / "link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat((dir / "real.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadWholeFile(dir / "none"), std::nullopt);
  EXPECT_EQ(ReadWholeFile(dir.path()), std::nullopt);
  EXPECT_EQ(WriteWholeFile(dir / "nodir/x", "x"), std::errc::no_such_file_or_directory);
}

// A small file's reader takes every byte of a file of any size, also one whose size
// is the reader's own buffer or just past it.
TEST(Files, SmallFileReaderTakesTheWholeFile) {
  tmtest::TempDir dir;
  for (std::size_t size : {0, 1, 300, 65535, 65536, 65537, 200000}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    dir.Write("f", text);
    EXPECT_EQ(ReadSmallFile(dir / "f"), text);
  }
  EXPECT_EQ(ReadSmallFile(dir / "none"), std::nullopt);
  EXPECT_EQ(ReadSmallFile(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Files, PrivateTempDirIsTheOwnersAndGoesWithItsContent) {
  tmtest::TempDir base;
  tmtest::ScopedEnv tmpdir("TMPDIR", base.path());
  std::string path;
  {
    PrivateTempDir dir("tm-x-");
    path = dir.path();
    ASSERT_EQ(path.rfind(base.path() + "/tm-x-", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_FALSE(CreateFolder(path + "/inner"));
    tmtest::WriteFile(path + "/inner/file", "x");
  }
  EXPECT_FALSE(PathExists(path));
  // A temporary folder that cannot take it leaves the path empty.
  tmtest::ScopedEnv missing("TMPDIR", base / "missing");
  EXPECT_EQ(PrivateTempDir("tm-x-").path(), "");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Names, OutsideTextsBecomeOneFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b\\c", "a_b_c"}, {"x\ny\tz\x7f", "x_y_z_"}, {"..", "._"}, {"a...b", "a._.b"},
      {"rec.01", "rec.01"}, {"../../etc/passwd", ".__.__etc_passwd"}, {"caf\xe9", "caf\xe9"}, {"", ""}};
  for (const auto& [in, want] : cases) {
    const std::string out = SafeNamePart(in);
    EXPECT_EQ(out, want) << in;
    for (char c : out) EXPECT_FALSE(IsUnsafeNameChar(c)) << in;
  }
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Every writer leaves its file private, also where an older copy (or the source of
// a copy) let group and others read it.
TEST(PrivateFiles, EveryWriterLeavesItsFileOwnerOnly) {
  tmtest::TempDir dir;
  const std::string source = dir.Write("source.wav", "RIFF voice");
  chmod(source.c_str(), 0644);
  struct Case {
    const char* name;
    std::function<std::error_code(const std::string& path)> write;
    const char* content;
  } cases[] = {
      {"whole file", [](const std::string& p) { return WriteWholeFile(p, "Password=new\r\n"); }, "Password=new\r\n"},
      {"append", [](const std::string& p) { return AppendToFile(p, "line\r\n"); }, "old secret\r\nline\r\n"},
      {"copy replacing", [&](const std::string& p) { return CopyFile(source, p, CopyMode::Replace); }, "RIFF voice"},
      {"scratch copy", [&](const std::string& p) { return CopyFile(source, p, CopyMode::Scratch); }, "RIFF voice"},
      {"staged file", [](const std::string& p) {
         StagedFile staged(p);
         staged.Write("staged");
         return staged.Commit();
       }, "staged"},
      {"made private", [](const std::string& p) { return MakePrivate(p); }, "old secret\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(std::string(c.name) + ".txt", "old secret\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(c.write(path), std::error_code());
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(dir.Read(std::string(c.name) + ".txt"), c.content);
  }
  // A new copy is private too, and the source keeps what it had.
  ASSERT_EQ(CopyFile(source, dir / "new.wav"), std::error_code());
  EXPECT_EQ(ModeOf(dir / "new.wav"), 0600u);
  EXPECT_EQ(ModeOf(source), 0644u);
  // A move is the same file: it keeps its permissions.
  ASSERT_EQ(MoveNoReplace(source, dir / "moved.wav"), std::error_code());
  EXPECT_EQ(ModeOf(dir / "moved.wav"), 0644u);
  // Only regular files are made private.
  ASSERT_EQ(CreateFolder(dir / "folder", 0755), std::error_code());
  EXPECT_EQ(MakePrivate(dir / "folder"), std::error_code());
  EXPECT_EQ(ModeOf(dir / "folder") & 0700, 0700u);
  EXPECT_EQ(MakePrivate(dir / "none"), std::errc::no_such_file_or_directory);
}

// A staging file is a new file of ours whatever had its name before: a stale file
// of an interrupted run is replaced, and a link, symbolic or hard, is removed, so
// the file it leads to is neither written nor emptied.
TEST(StagingFile, IsANewPrivateFileWhateverHadItsName) {
  tmtest::TempDir dir, outside;
  const std::string elsewhere = outside / "report.doc";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
  } cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a stale file others may read", [](const std::string& p) {
         tmtest::WriteFile(p, "stale bytes of an interrupted run");
         chmod(p.c_str(), 0644);
       }},
      {"a link to a file elsewhere", [&](const std::string& p) { ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0); }},
      {"a link to nothing yet", [&](const std::string& p) {
         ASSERT_EQ(symlink((outside / "made.doc").c_str(), p.c_str()), 0);
       }},
      {"a hard link to a file elsewhere", [&](const std::string& p) { ASSERT_EQ(link(elsewhere.c_str(), p.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmtest::WriteFile(elsewhere, "the patient's report");
    const std::string path = dir / "job.wav.partial";
    c.plant(path);
    const int fd = CreateStagingFile(path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, "new", 3), 3);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(dir.Read("job.wav.partial"), "new");
    EXPECT_EQ(outside.Read("report.doc"), "the patient's report");
    EXPECT_FALSE(PathExists(outside / "made.doc"));
    DeleteFile(path);
  }
  // A folder under the name is no file to write: it stays as it was.
  ASSERT_EQ(CreateFolder(dir / "log.tmp"), std::error_code());
  dir.Write("log.tmp/kept.txt", "kept");
  EXPECT_EQ(CreateStagingFile(dir / "log.tmp"), -1);
  EXPECT_EQ(dir.Read("log.tmp/kept.txt"), "kept");
}

// What another process sharing the folder may put under a staging name, in one step
// (a rename over it, or the name taken away).
struct Swap {
  const char* name;
  std::function<void(const std::string& staging)> swap;
};
// The file written, moved aside, goes to `aside` (else beside the name).
std::vector<Swap> Swaps(const std::string& elsewhere, const std::string& aside = "") {
  auto over = [](const std::string& staging, const std::function<void(const std::string&)>& make) {
    make(staging + ".new");
    ASSERT_EQ(rename((staging + ".new").c_str(), staging.c_str()), 0);
  };
  return {
      {"a link to a file elsewhere",
       [=](const std::string& p) {
         over(p, [&](const std::string& n) { ASSERT_EQ(symlink(elsewhere.c_str(), n.c_str()), 0); });
       }},
      // Followed, the name leads to the very file written.
      {"a link to the file written, moved aside",
       [=](const std::string& p) {
         const std::string to = aside.empty() ? p + ".aside" : aside;
         ASSERT_EQ(rename(p.c_str(), to.c_str()), 0);
         ASSERT_EQ(symlink(to.c_str(), p.c_str()), 0);
       }},
      {"another file", [=](const std::string& p) { over(p, [](const std::string& n) { tmtest::WriteFile(n, "other"); }); }},
      {"nothing", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
  };
}

// A staging file takes the target's place only while its name itself leads to the
// file written (a link is looked at, never followed): whatever else was put under
// the name is refused and the target stays.
TEST(Staging, CommitOnlyWhileTheNameLeadsToTheFileWritten) {
  tmtest::TempDir dir, outside;
  const std::string elsewhere = outside / "report.doc";
  std::vector<Swap> cases = Swaps(elsewhere);
  cases.insert(cases.begin(), Swap{"the file written", nullptr});
  for (const Swap& c : cases) {
    SCOPED_TRACE(c.name);
    tmtest::WriteFile(elsewhere, "the patient's report");
    const std::string target = dir.Write("job.wav", "good old copy"), staging = target + ".partial";
    const int fd = CreateStagingFile(staging);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    if (c.swap) c.swap(staging);
    const int refused = !c.swap ? 0 : std::string(c.name) == "nothing" ? ENOENT : ESTALE;
    EXPECT_EQ(CommitStagingFile(staging, target, fd).value(), refused);
    close(fd);
    struct stat st {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target became a link";
    EXPECT_EQ(dir.Read("job.wav"), refused == 0 ? "new" : "good old copy");
    EXPECT_EQ(outside.Read("report.doc"), "the patient's report");
    EXPECT_EQ(PathExists(staging), refused != 0 && refused != ENOENT) << "only a refused name is left";
    unlink(staging.c_str());
    unlink((staging + ".aside").c_str());
  }
  EXPECT_EQ(AllNames(dir.path()), std::vector<std::string>{"job.wav"});
}

// The swaps above, landing at the very moment after each look of a placing (at the
// staging name, and at the file's name in the placing folder right before the rename
// onto the target), on every writer that commits (the plain commit and a copy, either
// replacing a file or placing one where none is, the staged writers' file): the target
// is never a link, holds either what it held or the new bytes, and the commit succeeds
// exactly when it holds the new ones; what was put in the file's way stands under the
// staging name afterwards, the file elsewhere keeps its bytes, and no placing folder
// is left.
std::function<void(const std::string&)> gSwapNow;
PlacingStep gSwapStep;
std::string gLookedStaging;
TEST(Staging, ASwapAfterAnyLookOfThePlacingNeverReachesTheTarget) {
  tmtest::TempDir dir, outside;
  const std::string elsewhere = outside / "report.doc";
  const std::string source = outside.Write("source.wav", "new");
  const std::string target = dir / "job.wav";
  struct Writer {
    const char* name;
    bool replaces;  // a target with an older file, else none
    std::function<std::error_code()> commit;
  };
  auto commit = [&](Placing how) {
    const int fd = CreateStagingFile(target + ".partial");
    EXPECT_EQ(write(fd, "new", 3), 3);
    const std::error_code ec = CommitStagingFile(target + ".partial", target, fd, how);
    close(fd);
    return ec;
  };
  const Writer writers[] = {
      {"commit replacing", true, [&] { return commit(Placing::Replace); }},
      {"commit replacing nothing", false, [&] { return commit(Placing::NoReplace); }},
      {"copy replacing", true, [&] { return CopyFile(source, target, CopyMode::Replace); }},
      {"copy replacing nothing", false, [&] { return CopyFile(source, target, CopyMode::NoReplace); }},
      {"scratch copy", true, [&] { return CopyFile(source, target, CopyMode::Scratch); }},
      {"staged file", true, [&] {
         StagedFile staged(target);
         staged.Write("new");
         return staged.Commit();
       }},
  };
  gPlacingStep = [](PlacingStep step, const std::string& path) {
    if (step == PlacingStep::StagingLooked) gLookedStaging = path;
    if (step != gSwapStep) return;
    if (auto swap = std::exchange(gSwapNow, nullptr)) swap(path);
  };
  for (const PlacingStep step : {PlacingStep::StagingLooked, PlacingStep::FolderLooked}) {
    for (const Writer& w : writers) {
      for (const Swap& s : Swaps(elsewhere, outside / "aside")) {
        SCOPED_TRACE(std::string(step == PlacingStep::StagingLooked ? "at the staging name, " : "in the folder, ") +
                     w.name + ", " + s.name);
        tmtest::WriteFile(elsewhere, "the patient's report");
        const std::string old = w.replaces ? "good old copy" : "";
        if (w.replaces) tmtest::WriteFile(target, old);
        bool swapped = false;
        gSwapStep = step;
        gLookedStaging.clear();
        gSwapNow = [&](const std::string& path) {
          s.swap(path);
          swapped = true;
        };
        const std::error_code ec = w.commit();
        gSwapNow = nullptr;
        ASSERT_TRUE(swapped) << "no commit got that far";
        const bool nothing = std::string(s.name) == "nothing";
        EXPECT_EQ(ec.value(), nothing ? ENOENT : ESTALE) << ec.message();
        if (!nothing) {
          EXPECT_TRUE(ec == std::error_condition(ESTALE, std::generic_category()));
          EXPECT_EQ(ec.message(), "the file was changed by another program while it was put in place");
        }
        struct stat st {};
        if (w.replaces) {
          ASSERT_EQ(lstat(target.c_str(), &st), 0);
          EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target became a link";
          EXPECT_EQ(tmtest::ReadFile(target), old);
        } else {
          EXPECT_FALSE(PathExists(target)) << "something took the target's place";
        }
        EXPECT_EQ(outside.Read("report.doc"), "the patient's report");
        // What was put in the way is back under the staging name, as it was put there.
        std::vector<std::string> left;
        if (w.replaces) left.push_back(BaseName(target));
        if (!nothing) {
          ASSERT_EQ(lstat(gLookedStaging.c_str(), &st), 0) << "what was put in the way is gone";
          if (std::string(s.name) == "another file") {
            EXPECT_EQ(tmtest::ReadFile(gLookedStaging), "other");
          } else {
            ASSERT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(std::filesystem::read_symlink(gLookedStaging).string(),
                      std::string(s.name) == "a link to a file elsewhere" ? elsewhere : outside / "aside");
          }
          left.push_back(BaseName(gLookedStaging));
          std::sort(left.begin(), left.end());
        }
        EXPECT_EQ(AllNames(dir.path()), left) << "only the target and what was put in the way are left";
        unlink(gLookedStaging.c_str());
        unlink((outside / "aside").c_str());
        unlink(target.c_str());
      }
    }
  }
  gPlacingStep = nullptr;
}

// A placing that replaces nothing never replaces a file that appeared at the target
// after it looked there: at either look of the placing the file stays, the commit
// fails with EEXIST, and the file written goes with its names.
TEST(Staging, AFileThatAppearsAtTheTargetMeanwhileIsNeverReplaced) {
  tmtest::TempDir dir, outside;
  const std::string source = outside.Write("source.wav", "new");
  const std::string target = dir / "job.wav";
  const std::function<std::error_code()> writers[] = {
      [&] {
        const int fd = CreateStagingFile(target + ".partial");
        EXPECT_EQ(write(fd, "new", 3), 3);
        const std::error_code ec = CloseAndCommit(fd, target + ".partial", target, Placing::NoReplace);
        return ec;
      },
      [&] { return CopyFile(source, target, CopyMode::NoReplace); },
  };
  gPlacingStep = [](PlacingStep step, const std::string& path) {
    if (step != gSwapStep) return;
    if (auto swap = std::exchange(gSwapNow, nullptr)) swap(path);
  };
  for (const PlacingStep step : {PlacingStep::StagingLooked, PlacingStep::FolderLooked}) {
    for (std::size_t w = 0; w < std::size(writers); ++w) {
      SCOPED_TRACE(std::to_string(w) + (step == PlacingStep::StagingLooked ? " at the staging name" : " in the folder"));
      gSwapStep = step;
      gSwapNow = [&](const std::string&) { tmtest::WriteFile(target, "appeared meanwhile"); };
      EXPECT_EQ(writers[w](), std::errc::file_exists);
      EXPECT_EQ(tmtest::ReadFile(target), "appeared meanwhile");
      EXPECT_EQ(AllNames(dir.path()), std::vector<std::string>{"job.wav"});
      unlink(target.c_str());
    }
  }
  gPlacingStep = nullptr;
}

// The folder a placing goes through is the program user's own and closed to others:
// one that takes its place right after it was made (a link to a folder elsewhere, a
// folder others may write into, another user's folder) is not used. The placing
// fails, the target keeps its bytes, the folder in its place stays as it was and
// nothing of the file written reaches it.
TEST(Staging, APlacingGoesOnlyThroughAFolderOfTheUsersOwn) {
  tmtest::TempDir dir, outside;
  const std::string target = dir / "job.wav";
  const std::string away = outside / "folder";
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> put;
  };
  std::vector<Case> cases = {
      {"a link to a folder elsewhere", [&](const std::string& f) {
         ASSERT_EQ(CreateFolder(away, 0700), std::error_code());
         ASSERT_EQ(symlink(away.c_str(), f.c_str()), 0);
       }},
      {"a folder others may write into", [](const std::string& f) {
         ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
         ASSERT_EQ(chmod(f.c_str(), 0777), 0);
       }},
  };
  if (geteuid() == 0) {
    cases.push_back({"another user's folder", [](const std::string& f) {
                       ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
                       ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
                     }});
  }
  static std::function<void(const std::string&)> put;
  static std::string folder;
  gPlacingStep = [](PlacingStep step, const std::string& path) {
    if (step != PlacingStep::FolderMade || !put) return;
    folder = path;
    ASSERT_EQ(rmdir(path.c_str()), 0);
    std::exchange(put, nullptr)(path);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmtest::WriteFile(target, "good old copy");
    put = c.put;
    StagedFile staged(target);
    ASSERT_EQ(staged.Write("new"), std::error_code());
    EXPECT_TRUE(staged.Commit());
    ASSERT_FALSE(put) << "no placing folder was made";
    EXPECT_EQ(tmtest::ReadFile(target), "good old copy");
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << "the folder in its place was removed";
    EXPECT_EQ(AllNames(folder), std::vector<std::string>{});
    unlink(folder.c_str());
    rmdir(folder.c_str());
    rmdir(away.c_str());
    EXPECT_EQ(AllNames(dir.path()), std::vector<std::string>{"job.wav"});
  }
  gPlacingStep = nullptr;
}

// A program ended within a placing (here right before the rename onto the target)
// leaves its placing folder with the file written in it, and the target with its
// older file. The sweep at the next start removes that folder and its file once it is
// older than the start, and never the target.
TEST(Staging, APlacingEndedMidwayLeavesTheTargetWholeAndItsFolderIsSweptLater) {
  tmtest::TempDir dir;
  const std::string target = dir.Write("job.wav", "good old copy");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    gPlacingStep = [](PlacingStep step, const std::string&) {
      if (step == PlacingStep::FolderLooked) _exit(0);  // as a kill at that moment
    };
    StagedFile staged(target);
    staged.Write("the new copy, whole");
    staged.Commit();
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the placing did not get that far";
  EXPECT_EQ(tmtest::ReadFile(target), "good old copy");
  std::vector<std::string> names = AllNames(dir.path());
  ASSERT_EQ(names.size(), 2u);
  const std::string folder = dir / names[0];
  ASSERT_EQ(names[0].rfind(".tm-", 0), 0u) << names[0];
  EXPECT_EQ(tmtest::ReadFile(folder + "/f"), "the new copy, whole");
  // Changed since the start (another copy of the program may be at it): it stays.
  EXPECT_EQ(RemovePlacingLeftovers(dir.path(), std::time(nullptr) - 60), 0);
  EXPECT_TRUE(PathExists(folder));
  EXPECT_EQ(RemovePlacingLeftovers(dir.path(), std::time(nullptr) + 1), 1);
  EXPECT_EQ(AllNames(dir.path()), std::vector<std::string>{"job.wav"});
  EXPECT_EQ(tmtest::ReadFile(target), "good old copy");
}

// The sweep removes only what a placing leaves: a folder named as the placing names
// them, the user's own, 0700, holding nothing or its "f" (a file or a link, never
// followed), and a download's staging file, a regular file of the user's own under
// that very name, not written since the start. Anything else stays as it is.
TEST(Staging, TheSweepRemovesOnlyThePlacingsOwnFolders) {
  tmtest::TempDir dir, outside;
  const std::string elsewhere = outside.Write("report.doc", "the patient's report");
  const std::string kept = outside / "kept";
  auto folder = [&](const std::string& name, unsigned mode) {
    const std::string path = dir / name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  // What a download left: its staging file (0600), last written `ahead` seconds after
  // the sweep's moment.
  auto download = [&](const std::string& name, int ahead) {
    const std::string path = dir.Write(name, "half a download");
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    if (ahead) {
      const timespec times[2] = {{std::time(nullptr) + ahead, 0}, {std::time(nullptr) + ahead, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    return path;
  };
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the path of what was made
    bool removed;
  };
  std::vector<Case> cases = {
      {"empty", [&] { return folder(".tm-a1B2c3", 0700); }, true},
      {"holding the file written", [&] {
         const std::string f = folder(".tm-Zz9y8X", 0700);
         tmtest::WriteFile(f + "/f", "whole");
         return f;
       }, true},
      {"holding a link", [&] {
         const std::string f = folder(".tm-linkAB", 0700);
         EXPECT_EQ(symlink(elsewhere.c_str(), (f + "/f").c_str()), 0);
         return f;
       }, true},
      {"holding another name", [&] {
         const std::string f = folder(".tm-other1", 0700);
         tmtest::WriteFile(f + "/notes.txt", "someone's");
         return f;
       }, false},
      {"holding f and another name", [&] {
         const std::string f = folder(".tm-fother", 0700);
         tmtest::WriteFile(f + "/f", "kept too");
         tmtest::WriteFile(f + "/notes.txt", "someone's");
         return f;
       }, false},
      {"holding a folder as f", [&] {
         const std::string f = folder(".tm-subdir", 0700);
         EXPECT_EQ(mkdir((f + "/f").c_str(), 0700), 0);
         return f;
       }, false},
      {"open to others", [&] { return folder(".tm-open77", 0755); }, false},
      {"a name of another pattern", [&] { return folder(".tm-toolong1", 0700); }, false},
      {"a name of another pattern, short", [&] { return folder(".tm-short", 0700); }, false},
      {"a file of that name", [&] { return dir.Write(".tm-file12", "a user's"); }, false},
      {"a link to a folder", [&] {
         EXPECT_EQ(mkdir(kept.c_str(), 0700), 0);
         tmtest::WriteFile(kept + "/f", "kept");
         EXPECT_EQ(symlink(kept.c_str(), (dir / ".tm-linked").c_str()), 0);
         return dir / ".tm-linked";
       }, false},
      {"a download's staging file", [&] { return download(".~dlAb3De6.part", 0); }, true},
      {"a download's staging file still written", [&] { return download(".~dlWr1tes.part", 120); }, false},
      {"a download's staging name, too short", [&] { return download(".~dlAb3De.part", 0); }, false},
      {"a download's staging name, too long", [&] { return download(".~dlAb3De67.part", 0); }, false},
      {"a download's staging name, not letters", [&] { return download(".~dlAb-De6.part", 0); }, false},
      {"a download's staging name, another end", [&] { return download(".~dlAb3De6.parts", 0); }, false},
      {"a link of a download's staging name", [&] {
         EXPECT_EQ(symlink(elsewhere.c_str(), (dir / ".~dlL1nked.part").c_str()), 0);
         return dir / ".~dlL1nked.part";
       }, false},
      {"a folder of a download's staging name", [&] { return folder(".~dlF0lder.part", 0700); }, false},
  };
  if (geteuid() == 0) {
    cases.push_back({"another user's", [&] {
                       const std::string f = folder(".tm-nobody", 0700);
                       EXPECT_EQ(chown(f.c_str(), 65534, 65534), 0);
                       return f;
                     }, false});
    cases.push_back({"another user's download staging file", [&] {
                       const std::string f = download(".~dlNobody.part", 0);
                       EXPECT_EQ(chown(f.c_str(), 65534, 65534), 0);
                       return f;
                     }, false});
  }
  std::vector<std::pair<const Case*, std::string>> made;
  for (const Case& c : cases) made.emplace_back(&c, c.make());
  int expected = 0;
  for (const Case& c : cases) expected += c.removed;
  EXPECT_EQ(RemovePlacingLeftovers(dir.path(), std::time(nullptr) + 1), expected);
  for (const auto& [c, path] : made) EXPECT_EQ(PathExists(path), !c->removed) << c->name;
  EXPECT_EQ(tmtest::ReadFile(elsewhere), "the patient's report");
  EXPECT_EQ(tmtest::ReadFile(kept + "/f"), "kept");
  EXPECT_EQ(tmtest::ReadFile(dir / ".tm-other1/notes.txt"), "someone's");
  EXPECT_EQ(tmtest::ReadFile(dir / ".tm-fother/f"), "kept too");
}

// A staging name beside a target whose name is as long as a folder allows (255 bytes,
// 85 letters of three bytes each) is within that length too, and cut between letters:
// a staged file, a copy and a copy that replaces nothing all reach such a target.
TEST(Staging, ATargetOfTheLongestNameStillGetsItsStagingName) {
  tmtest::TempDir dir;
  const std::string source = dir.Write("source.wav", "RIFF voice");
  std::string longest;
  for (int i = 0; i < 85; ++i) longest += "\xe5\xa3\xb0";  // a CJK letter
  ASSERT_EQ(longest.size(), 255u);
  const std::string target = dir / longest;
  {
    StagedFile staged(target);
    ASSERT_GE(staged.fd(), 0) << staged.error().message();
    EXPECT_TRUE(IsValidUtf8(BaseName(staged.path())));
    EXPECT_EQ(staged.Write("staged"), std::error_code());
    EXPECT_EQ(staged.Commit(), std::error_code());
  }
  EXPECT_EQ(tmtest::ReadFile(target), "staged");
  EXPECT_EQ(CopyFile(source, target, CopyMode::Replace), std::error_code());
  EXPECT_EQ(tmtest::ReadFile(target), "RIFF voice");
  ASSERT_EQ(DeleteFile(target), std::error_code());
  EXPECT_EQ(CopyFile(source, target, CopyMode::NoReplace), std::error_code());
  EXPECT_EQ(tmtest::ReadFile(target), "RIFF voice");
  EXPECT_EQ(AllNames(dir.path()), (std::vector<std::string>{"source.wav", longest}));
}

// A staged file is written through the descriptor it was made with and takes the
// target's place only while its name still leads to it: a name swapped meanwhile
// (before or after the data) for a link to a file elsewhere, for a file of someone
// else's, or taken away, is neither written through nor put in the target's place;
// the target and the file elsewhere keep their bytes, and the stranger's file stays.
TEST(StagedFile, ANameSwappedMeanwhileIsNeitherWrittenThroughNorPutInPlace) {
  tmtest::TempDir dir, outside;
  const std::string elsewhere = outside / "report.doc";
  const struct {
    const char* name;
    std::function<void(const std::string& staging)> swap;
  } swaps[] = {
      {"a link to a file elsewhere", [&](const std::string& p) {
         ASSERT_EQ(symlink(elsewhere.c_str(), (p + ".new").c_str()), 0);
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       }},
      {"a file of someone else's", [](const std::string& p) {
         tmtest::WriteFile(p + ".new", "planted");
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       }},
      {"nothing", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
  };
  for (const auto& s : swaps) {
    for (bool beforeTheData : {true, false}) {
      SCOPED_TRACE(std::string(s.name) + (beforeTheData ? ", before the data" : ", after the data"));
      tmtest::WriteFile(elsewhere, "the patient's report");
      const std::string target = dir.Write("servercerts.txt", "good old");
      std::string staging;
      {
        StagedFile staged(target);
        ASSERT_GE(staged.fd(), 0) << staged.error().message();
        staging = staged.path();
        if (beforeTheData) s.swap(staging);
        EXPECT_EQ(staged.Write("new data"), std::error_code());
        if (!beforeTheData) s.swap(staging);
        EXPECT_TRUE(staged.Commit());
      }
      EXPECT_EQ(outside.Read("report.doc"), "the patient's report");
      struct stat st {};
      ASSERT_EQ(lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(dir.Read("servercerts.txt"), "good old");
      if (std::string(s.name) == "a file of someone else's") {
        EXPECT_EQ(tmtest::ReadFile(staging), "planted");
      }
      unlink(staging.c_str());
    }
  }
  // Left alone, it takes the target's place.
  StagedFile staged(dir / "servercerts.txt");
  EXPECT_EQ(staged.Write("new data"), std::error_code());
  EXPECT_EQ(staged.Commit(), std::error_code());
  EXPECT_EQ(dir.Read("servercerts.txt"), "new data");
  EXPECT_EQ(AllNames(dir.path()), std::vector<std::string>{"servercerts.txt"});
}

}  // namespace
}  // namespace platform
