#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <climits>
#include <filesystem>
#include <utility>

#include "platform/env.h"
#include "platform/text.h"

namespace platform {

namespace {

std::error_code Errno(int e) { return std::error_code(e, std::generic_category()); }
std::error_code LastError() { return Errno(errno); }

// ---- wildcard tokens ----
enum class Tok : unsigned char { Char, Star, DosStar, Qm, DosQm, DosDot };
struct Token {
  Tok kind;
  char c = 0;
};

// The pattern in the form the DOS rules need: '*' before a '.' only runs up to
// the name's last dot; '?' before a '.' or at the end may match nothing at a dot or
// the end of the name; '.' before '?', '*' or at the end also matches the end.
// One token a pattern character, kept in place for patterns of ordinary length:
// a folder of many thousand names is matched without an allocation per name.
class Tokens {
 public:
  explicit Tokens(std::string_view p) : size_(p.size()) {
    Token* t = inline_;
    if (p.size() > kInline) {
      heap_.resize(p.size());
      t = heap_.data();
    }
    data_ = t;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const char next = i + 1 < p.size() ? p[i + 1] : '\0';
      const bool atEnd = i + 1 == p.size();
      switch (p[i]) {
        case '*': t[i] = {next == '.' ? Tok::DosStar : Tok::Star}; break;
        case '?': {
          // A run of '?' right before a '.' or the end of the pattern.
          const std::size_t after = p.find_first_not_of('?', i);
          t[i] = {after == std::string_view::npos || p[after] == '.' ? Tok::DosQm : Tok::Qm};
          break;
        }
        case '.': t[i] = (atEnd || next == '?' || next == '*') ? Token{Tok::DosDot} : Token{Tok::Char, '.'}; break;
        default: t[i] = {Tok::Char, ToLowerAscii(p[i])};
      }
    }
  }
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;

  // Whether `name` matches, ASCII case ignored. The positions of the name that the
  // tokens so far can reach are carried from token to token (one pass a token over
  // the span of reachable positions, nothing allocated for a name of ordinary length).
  bool Match(std::string_view name) const {
    const std::size_t n = name.size();
    const std::size_t lastDot = name.rfind('.');
    unsigned char bufA[kInlineName + 1], bufB[kInlineName + 1];
    std::vector<unsigned char> heapA, heapB;
    unsigned char* cur = bufA;
    unsigned char* next = bufB;
    if (n > kInlineName) {
      heapA.resize(n + 1);
      heapB.resize(n + 1);
      cur = heapA.data();
      next = heapB.data();
    }
    // cur[lo..hi] holds the reachable positions; cur[lo] and cur[hi] are reachable.
    std::size_t lo = 0, hi = 0;
    cur[0] = 1;
    for (std::size_t ti = 0; ti < size_; ++ti) {
      const Token& tk = data_[ti];
      const bool star = tk.kind == Tok::Star || tk.kind == Tok::DosStar;
      if (lo == hi && tk.kind == Tok::DosStar) {
        // '*' and the '.' after it (what makes it a DOS star) in one step from one
        // position: the star runs up to the name's last dot, and the dot token then
        // takes a dot within that run, or the name's end when the run reaches it
        // and the dot may match the end. Only the name's dots are looked at.
        const Token& dot = data_[++ti];
        const std::size_t limit = lastDot == std::string_view::npos || lastDot < lo ? n : lastDot;
        const std::size_t end = std::min(limit + 1, n);  // the star's run holds dots before here
        std::fill(cur + lo, cur + n + 1, 0);             // every position reached lies in [lo, n]
        std::size_t first = n + 1, last = 0;
        auto reach = [&](std::size_t k) {
          cur[k] = 1;
          first = std::min(first, k);
          last = std::max(last, k);
        };
        for (std::size_t k = lo; k < end; ++k) {
          const void* at = std::memchr(name.data() + k, '.', end - k);
          if (!at) break;
          k = static_cast<std::size_t>(static_cast<const char*>(at) - name.data());
          reach(k + 1);
        }
        if (dot.kind == Tok::DosDot && limit == n) reach(n);
        if (first > n) return false;
        lo = first;
        hi = last;
        continue;
      }
      if (lo == hi && !star) {
        // One reachable position (what a run of letters leaves): the token moves it
        // on, keeps it or ends the match, without a pass over the positions.
        const std::size_t i = lo;
        const bool end = i == n;
        std::size_t to = i;
        switch (tk.kind) {
          case Tok::Char:
            if (end || ToLowerAscii(name[i]) != tk.c) return false;
            to = i + 1;
            break;
          case Tok::Qm:
            if (end) return false;
            to = i + 1;
            break;
          case Tok::DosQm: to = end || name[i] == '.' ? i : i + 1; break;
          case Tok::DosDot:
            if (!end && name[i] != '.') return false;
            to = end ? i : i + 1;
            break;
          case Tok::Star:
          case Tok::DosStar: break;
        }
        cur[to] = 1;
        lo = hi = to;
        continue;
      }
      // Every position this token reaches lies in [lo, bound].
      const std::size_t bound = star ? n : std::min(hi + 1, n);
      std::fill(next + lo, next + bound + 1, 0);
      std::size_t filledTo = lo;  // DosStar: next[lo, filledTo) is already set
      for (std::size_t i = lo; i <= hi; ++i) {
        if (!cur[i]) continue;
        const bool end = i == n;
        switch (tk.kind) {
          case Tok::Char:
            if (!end && ToLowerAscii(name[i]) == tk.c) next[i + 1] = 1;
            break;
          case Tok::Qm:
            if (!end) next[i + 1] = 1;
            break;
          case Tok::DosQm: next[end || name[i] == '.' ? i : i + 1] = 1; break;
          case Tok::DosDot:
            if (end)
              next[i] = 1;
            else if (name[i] == '.')
              next[i + 1] = 1;
            break;
          case Tok::Star: std::fill(next + i, next + n + 1, 1); i = hi; break;  // everything from here on
          case Tok::DosStar: {
            // Never past the name's last dot.
            const std::size_t limit = lastDot == std::string_view::npos || lastDot < i ? n : lastDot;
            for (std::size_t k = std::max(i, filledTo); k <= limit; ++k) next[k] = 1;
            filledTo = std::max(filledTo, limit + 1);
            break;
          }
        }
      }
      std::size_t newLo = lo, newHi = bound;
      while (newLo <= bound && !next[newLo]) ++newLo;
      if (newLo > bound) return false;
      while (!next[newHi]) --newHi;
      lo = newLo;
      hi = newHi;
      std::swap(cur, next);
    }
    return hi == n;
  }

 private:
  static constexpr std::size_t kInline = 128;      // pattern characters
  static constexpr std::size_t kInlineName = 512;  // name bytes (a file name has at most 255)
  Token inline_[kInline];
  std::vector<Token> heap_;
  const Token* data_;
  std::size_t size_;
};

// Eight bytes of a name as one number that orders as the bytes do with ASCII
// letters in lower case: the first byte weighs most.
std::uint64_t LowerWord(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const std::uint64_t low7 = x & ~kHigh;
  const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'A');  // high bit of each byte: its low seven >= 'A'
  const std::uint64_t pastZ = low7 + kOnes * (0x7F - 'Z');     // high bit: its low seven > 'Z'
  const std::uint64_t upper = atLeastA & ~pastZ & ~x & kHigh;  // an ASCII byte 'A'..'Z'
  x |= upper >> 2;                                             // + 0x20: its lower case
  if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
  return x;
}

// Case ignored first, then bytewise; compared in place, eight bytes at a time (a
// large folder sorts its names some hundred thousand times).
bool LessByName(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t la = LowerWord(a.data() + i), lb = LowerWord(b.data() + i);
    if (la != lb) return la < lb;
  }
  for (; i < n; ++i) {
    const auto la = static_cast<unsigned char>(ToLowerAscii(a[i]));
    const auto lb = static_cast<unsigned char>(ToLowerAscii(b[i]));
    if (la != lb) return la < lb;
  }
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

struct NameAndType {
  std::string name;
  unsigned char type;  // d_type: DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN ...
  // The name's first sixteen bytes as LowerWord gives them (zeros past its end): two
  // names whose keys differ are in the order of their keys.
  std::uint64_t key[2];
};

// The entries of a folder with the type its directory records, sorted by name.
std::vector<NameAndType> SortedEntries(const std::string& folder, std::error_code* error) {
  std::vector<NameAndType> entries;
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) {
    if (error) *error = LastError();
    return entries;
  }
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    NameAndType& entry = entries.emplace_back(NameAndType{e->d_name, e->d_type, {}});
    char start[16] = {};
    std::memcpy(start, entry.name.data(), std::min(entry.name.size(), sizeof start));
    entry.key[0] = LowerWord(start);
    entry.key[1] = LowerWord(start + 8);
  }
  closedir(d);
  // Most names differ in their first sixteen bytes: their keys decide, and only
  // names that share those bytes (without regard to case) are compared whole.
  std::sort(entries.begin(), entries.end(), [](const NameAndType& a, const NameAndType& b) {
    if (a.key[0] != b.key[0]) return a.key[0] < b.key[0];
    if (a.key[1] != b.key[1]) return a.key[1] < b.key[1];
    return LessByName(a.name, b.name);
  });
  return entries;
}

std::vector<std::string> Names(const std::string& folder, std::error_code* error) {
  std::vector<std::string> names;
  for (auto& e : SortedEntries(folder, error)) names.push_back(std::move(e.name));
  return names;
}

std::string FolderOf(const std::string& path) {
  std::string dir = DirName(path);
  return dir.empty() ? "." : dir;
}

// A fresh hidden name beside `target` for data on its way there; fd open for writing.
// The name holds as much of the target's name as fits in the longest name a folder
// holds (cut between letters), so a target of that length still gets its staging name.
constexpr std::string_view kTempMark = ".tm";  // then six letters or digits of mkostemp

int OpenTempBeside(const std::string& target, std::string& tempPath) {
  const std::string kMark = std::string(kTempMark) + "XXXXXX";
  const std::string base = BaseName(target);
  const std::size_t room = NAME_MAX - 1 - kMark.size();
  tempPath = JoinPath(FolderOf(target), "." + base.substr(0, Utf8CutLength(base, room)) + std::string(kMark));
  std::vector<char> buf(tempPath.begin(), tempPath.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  tempPath = buf.data();
  return fd;
}

// Whether a name is one OpenTempBeside makes: ".", (part of) the target's name, the
// mark and six letters or digits.
bool IsTempBesideName(std::string_view name) {
  constexpr std::size_t kTail = kTempMark.size() + 6;
  return name.size() > 1 + kTail && name[0] == '.' && name.substr(name.size() - kTail, kTempMark.size()) == kTempMark &&
         std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::error_code WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code NameLeadsTo(const std::string& path, int fd);

// Everything from `in`'s position on, written at `out`'s.
std::error_code CopyBytes(int in, int out) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return {};
    if (std::error_code ec = WriteAll(out, buf.data(), static_cast<std::size_t>(n))) return ec;
  }
}

// Copies the regular file `from` to a temporary file beside `to`, with its
// modification time, synced unless not `durable`, and puts it at `to` (CloseAndCommit).
// A move keeps the source's permissions; a copy is private.
enum class CopyAccess { KeepMode, Private };
FileState StateFromStat(const struct stat& st) {
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

// `state`: the file opened must be in this state (else EBUSY).
std::error_code CopyThroughTemp(const std::string& from, const std::string& to, CopyAccess access, Placing how,
                                bool durable = true, const FileState* state = nullptr) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return LastError();
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::error_code ec = S_ISDIR(st.st_mode) ? Errno(EISDIR) : Errno(errno ? errno : EINVAL);
    close(in);
    return ec;
  }
  if (state && StateFromStat(st) != *state) {
    close(in);
    return Errno(EBUSY);
  }
  std::string temp;
  int out = OpenTempBeside(to, temp);
  if (out < 0) {
    std::error_code ec = LastError();
    close(in);
    return ec;
  }
  std::error_code ec = CopyBytes(in, out);
  if (!ec && fchmod(out, access == CopyAccess::KeepMode ? st.st_mode & 07777 : kPrivateFileMode) != 0)
    ec = LastError();
  if (!ec) {
    timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0) ec = LastError();
  }
  if (!ec && durable && fsync(out) != 0) ec = LastError();
  close(in);
  // The commit removes the name after a failure while it leads to the copy: what
  // another put under it is not ours to delete.
  if (!ec) return CloseAndCommit(out, temp, to, how);
  if (!NameLeadsTo(temp, out)) unlink(temp.c_str());
  close(out);
  return ec;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) { return Tokens(pattern).Match(name); }

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() || (!b.empty() && b.front() == '/')) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string ExtensionOf(std::string_view path) {
  std::string base = BaseName(path);
  auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

std::vector<DirEntry> ListFolder(const std::string& folder, std::string_view pattern, EntryKind kind,
                                 std::error_code* error) {
  std::vector<DirEntry> out;
  if (error) error->clear();
  const Tokens toks(pattern);
  // Entries are looked at relative to the folder itself: no path walk per entry.
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (error) *error = LastError();
    return out;
  }
  std::vector<NameAndType> entries = SortedEntries(folder, error);
  out.reserve(entries.size());
  for (NameAndType& entry : entries) {
    std::string& name = entry.name;
    if (!toks.Match(name)) continue;
    DirEntry e;
    struct statx sx {};
    if (statx(dir, name.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &sx) == 0) {
      e.isFolder = S_ISDIR(sx.stx_mode);
      e.size = static_cast<std::uint64_t>(sx.stx_size);
      e.modified = sx.stx_mtime.tv_sec;
      e.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    } else {
      // A kernel or sandbox without statx (ENOSYS, or EPERM from a filter): the plain
      // status call, without a birth time.
      struct stat st {};
      const bool noStatx = errno == ENOSYS || errno == EPERM;
      if (!noStatx || fstatat(dir, name.c_str(), &st, 0) != 0) continue;  // dangling link, raced away
      e.isFolder = S_ISDIR(st.st_mode);
      e.size = static_cast<std::uint64_t>(st.st_size);
      e.modified = st.st_mtim.tv_sec;
      e.created = st.st_ctim.tv_sec;
    }
    if ((kind == EntryKind::File && e.isFolder) || (kind == EntryKind::Folder && !e.isFolder)) continue;
    if (e.isFolder) e.size = 0;
    e.name = std::move(name);
    out.push_back(std::move(e));
  }
  close(dir);
  return out;
}

std::optional<FolderChanges::Stamp> FolderChanges::StampOf(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), ns(st.st_mtim),
               ns(st.st_ctim)};
}

void FolderChanges::Remember(const std::string& folder) {
  stamp_ = StampOf(folder);
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  constexpr std::int64_t kClockTick = 2'000'000'000;  // the coarsest file system times: two seconds
  trusted_ = stamp_ && nowNs - std::max(stamp_->modifiedNs, stamp_->changedNs) >= kClockTick;
}

bool FolderChanges::Unchanged(const std::string& folder) const {
  return trusted_ && StampOf(folder) == stamp_;
}

std::vector<std::string> ListNames(const std::string& folder, std::string_view pattern, EntryKind kind,
                                   std::error_code* error) {
  std::vector<std::string> out;
  if (error) error->clear();
  const Tokens toks(pattern);
  std::vector<NameAndType> entries = SortedEntries(folder, error);
  out.reserve(entries.size());
  for (auto& e : entries) {
    if (!toks.Match(e.name)) continue;
    bool isFolder = e.type == DT_DIR;
    if (e.type == DT_LNK || e.type == DT_UNKNOWN) {  // the directory does not tell: ask the entry
      struct stat st {};
      if (stat(JoinPath(folder, e.name).c_str(), &st) != 0) continue;  // dangling link, raced away
      isFolder = S_ISDIR(st.st_mode);
    }
    if ((kind == EntryKind::File && isFolder) || (kind == EntryKind::Folder && !isFolder)) continue;
    out.push_back(std::move(e.name));
  }
  return out;
}

std::optional<std::string> FindNoCase(const std::string& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::nullopt;
  std::string exact = JoinPath(folder.empty() ? "." : folder, name);
  struct stat st {};
  if (lstat(exact.c_str(), &st) == 0) return exact;
  for (const std::string& n : Names(folder, nullptr))
    if (EqualsNoCase(n, name)) return JoinPath(folder.empty() ? "." : folder, n);
  return std::nullopt;
}

std::optional<std::string> ResolveNoCase(const std::string& base, std::string_view relPath) {
  std::string cur = base;
  std::size_t pos = 0;
  while (pos <= relPath.size()) {
    std::size_t slash = relPath.find('/', pos);
    std::string_view part = relPath.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    pos = slash == std::string_view::npos ? relPath.size() + 1 : slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    auto found = FindNoCase(cur, part);
    if (!found) return std::nullopt;
    cur = *found;
  }
  return cur;
}

bool IsUnsafeNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || c == '/' || c == '\\';
}

std::string SafeNamePart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnsafeNameChar(c) || (c == '.' && !out.empty() && out.back() == '.'))
      out += '_';
    else
      out += c;
  }
  return out;
}

std::error_code MoveNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
    // No such flag on this file system: a hard link refuses an existing target.
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return LastError();
    if (!S_ISREG(st.st_mode)) return Errno(e);
    if (link(from.c_str(), to.c_str()) != 0) return LastError();
    if (unlink(from.c_str()) != 0) {
      std::error_code ec = LastError();
      unlink(to.c_str());
      return ec;
    }
    return {};
  }
  if (e != EXDEV) return Errno(e);

  // Another file system: copy, place without replacing, and only then let go of
  // the source. Whatever fails, the source stays and no partial target remains.
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return Errno(EXDEV);
  if (PathExists(to)) return Errno(EEXIST);
  if (std::error_code ec = CopyThroughTemp(from, to, CopyAccess::KeepMode, Placing::NoReplace)) return ec;
  if (unlink(from.c_str()) != 0) {
    std::error_code ec = LastError();
    unlink(to.c_str());  // the copy we just made; the source is still whole
    return ec;
  }
  return {};
}

namespace {

// A private copy; `state`, where given, is the state the source must be in.
std::error_code PrivateCopy(const std::string& from, const std::string& to, CopyMode mode, const FileState* state) {
  if (mode == CopyMode::NoReplace && PathExists(to)) return Errno(EEXIST);
  return CopyThroughTemp(from, to, CopyAccess::Private,
                         mode == CopyMode::NoReplace ? Placing::NoReplace : Placing::Replace,
                         mode != CopyMode::Scratch, state);
}

}  // namespace

std::error_code CopyFile(const std::string& from, const std::string& to, CopyMode mode) {
  return PrivateCopy(from, to, mode, nullptr);
}

std::error_code CopyFileInState(const std::string& from, const std::string& to, const FileState& state,
                                CopyMode mode) {
  return PrivateCopy(from, to, mode, &state);
}

std::optional<FileState> StateOf(const std::string& path, std::error_code* error) {
  struct stat st {};
  std::error_code ec;
  if (stat(path.c_str(), &st) != 0)
    ec = LastError();
  else if (!S_ISREG(st.st_mode))
    ec = Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  else
    return StateFromStat(st);
  if (error) *error = ec;
  return std::nullopt;
}

bool TimesByThisClock(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlayfs
    case 0x4D44:      // vfat, msdos
    case 0x2011BAB0:  // exfat
    case 0x5346544E:  // ntfs
    case 0x7366746E:  // ntfs3
      return true;
    default:
      return false;
  }
}

std::error_code CopyInto(const std::string& from, int fd) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return LastError();
  struct stat st {};
  std::error_code ec;
  if (fstat(in, &st) != 0)
    ec = LastError();
  else if (!S_ISREG(st.st_mode))
    ec = Errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  else
    ec = CopyBytes(in, fd);
  close(in);
  return ec;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileTimes> GetFileTimes(const std::string& path) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_CTIME | STATX_BTIME | STATX_ATIME, &sx) != 0)
    return std::nullopt;
  FileTimes t;
  t.modified = sx.stx_mtime.tv_sec;
  t.modifiedNs = static_cast<long>(sx.stx_mtime.tv_nsec);
  t.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  t.accessed = sx.stx_atime.tv_sec;
  return t;
}

std::error_code SetModifiedTime(const std::string& path, std::time_t when) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = when;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return LastError();
  return {};
}

std::error_code CreateFolder(const std::string& path, unsigned mode) {
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  int e = errno;
  if (e == EEXIST && FolderExists(path)) return {};
  return Errno(e);
}

std::error_code CreateFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return Errno(ENOENT);
  if (FolderExists(path)) return {};
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/') continue;
    if (std::error_code ec = CreateFolder(part, mode))
      return ec == std::errc::file_exists ? Errno(ENOTDIR) : ec;
  }
  return {};
}

std::error_code DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return LastError();
  return {};
}

std::error_code RemoveFolder(const std::string& path) {
  if (rmdir(path.c_str()) != 0) return LastError();
  return {};
}

namespace {

// The bytes of a file, read until a read returns nothing or, with `shortReadEnds`,
// less than it asked for.
std::optional<std::string> ReadFileText(const std::string& path, bool shortReadEnds) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;  // also a folder (EISDIR)
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (shortReadEnds && static_cast<std::size_t>(n) < sizeof buf) break;
  }
  close(fd);
  return data;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) { return ReadFileText(path, false); }

std::optional<std::string> ReadSmallFile(const std::string& path) { return ReadFileText(path, true); }

std::error_code MakePrivate(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == kPrivateFileMode) return {};
  if (fchmod(fd, kPrivateFileMode) != 0) return LastError();
  return {};
}

std::error_code MakePrivate(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == kPrivateFileMode) return {};
  if (chmod(path.c_str(), kPrivateFileMode) != 0) return LastError();
  return {};
}

std::error_code WriteWholeFile(const std::string& path, std::string_view data) {
  // Through a link to its target, so the link stays a link.
  std::string target = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }
  bool existed = stat(target.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) return Errno(EISDIR);
  StagedFile staged(target);
  if (staged.fd() < 0) return staged.error();
  if (std::error_code ec = staged.Write(data)) return ec;
  // No fsync: the rename already keeps a crash of the program from leaving a
  // half file, and settings dialogs write dozens of keys one call at a time.
  return staged.Commit();
}

std::error_code AppendToFile(const std::string& path, std::string_view data) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return LastError();
  // A file of another owner cannot be made private by us; its line is still written.
  MakePrivate(fd);
  std::error_code ec = WriteAll(fd, data.data(), data.size());
  if (close(fd) != 0 && !ec) ec = LastError();
  return ec;
}

int CreateStagingFile(const std::string& path) {
  // Removing the name removes a link itself, never what it points to; a name that
  // comes back meanwhile makes the exclusive creation fail rather than be followed.
  unlink(path.c_str());
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
}

void (*gPlacingStep)(PlacingStep step, const std::string& path) = nullptr;

namespace {
constexpr std::string_view kDownloadStagingHead = ".~dl", kDownloadStagingTail = ".part";
}  // namespace

int CreateDownloadStagingFile(const std::string& target, std::string& path) {
  std::string name = JoinPath(FolderOf(target), std::string(kDownloadStagingHead) + "XXXXXX" +
                                                    std::string(kDownloadStagingTail));
  // mkostemps: O_CREAT | O_EXCL, mode 0600.
  const int fd = mkostemps(name.data(), static_cast<int>(kDownloadStagingTail.size()), O_CLOEXEC);
  path = fd >= 0 ? name : std::string();
  return fd;
}

bool IsDownloadStagingName(std::string_view name) {
  // The six letters are those mkostemps picks: letters and digits.
  return name.size() == kDownloadStagingHead.size() + 6 + kDownloadStagingTail.size() &&
         name.substr(0, kDownloadStagingHead.size()) == kDownloadStagingHead &&
         name.substr(name.size() - kDownloadStagingTail.size()) == kDownloadStagingTail &&
         std::all_of(name.begin() + kDownloadStagingHead.size(), name.end() - kDownloadStagingTail.size(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::string DownloadFileText(const std::string& local, const std::string& remote) {
  return PathText(IsDownloadStagingName(BaseName(local)) ? remote : local);
}

namespace {

constexpr char kPlacingMark[] = ".tm-";  // the placing folders: ".tm-" and six letters of mkdtemp

// ESTALE of a placing, with a text that says what happened.
class PlacingCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "placing"; }
  std::string message(int) const override {
    return "the file was changed by another program while it was put in place";
  }
  std::error_condition default_error_condition(int e) const noexcept override {
    return std::error_condition(e, std::generic_category());
  }
};
std::error_code Replaced() {
  static const PlacingCategory category;
  return std::error_code(ESTALE, category);
}

// Whether the name `path` (in the folder `dir`) itself is the open regular file `fd`:
// a link under the name is the link, never what it leads to. ESTALE when something
// else is there.
std::error_code NameLeadsTo(int dir, const char* path, int fd) {
  struct stat mine {}, now {};
  if (fstat(fd, &mine) != 0) return LastError();
  if (fstatat(dir, path, &now, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (!S_ISREG(now.st_mode) || !S_ISREG(mine.st_mode) || now.st_dev != mine.st_dev || now.st_ino != mine.st_ino)
    return Replaced();
  return {};
}
std::error_code NameLeadsTo(const std::string& path, int fd) { return NameLeadsTo(AT_FDCWD, path.c_str(), fd); }

bool FileSystemLacksFlag(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP; }

// A folder the program user alone can change: the user's own, a folder (no link), and
// closed to group and others.
bool OwnPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Moves "f" of `dir` (looked at: the file `fd`) to `target`, and looks at the target
// afterwards: it must be the file `fd` itself, since whoever can change the folder may
// have put something else under "f" between that look and the rename. When it is not,
// that something leaves the target again (into "f"), and the target gets back what it
// held: Replace exchanges the two names, so the target's older file waits in "f" until
// the look has passed (and goes back on a failure); without that exchange in the file
// system, the older file is replaced at once. ESTALE then.
// Success leaves in "f" the target's older file or nothing; a failure, what was there
// in place of the file written, or the file written itself.
std::error_code PutInPlace(int dir, const std::string& target, Placing how, int fd) {
  const char* to = target.c_str();
  enum class Done { Renamed, Exchanged, Linked } done = Done::Renamed;
  bool placed = false;
  if (how == Placing::Replace) {
    if (renameat2(dir, "f", AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
      done = Done::Exchanged;
      placed = true;
    } else if (FileSystemLacksFlag(errno)) {
      if (renameat(dir, "f", AT_FDCWD, to) != 0) return LastError();
      placed = true;
    } else if (errno != ENOENT) {
      return LastError();
    }
    // ENOENT: no target to exchange with (or no "f"): placed as one that replaces nothing.
  }
  if (!placed) {
    if (renameat2(dir, "f", AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
      done = Done::Renamed;
    } else if (!FileSystemLacksFlag(errno)) {
      return LastError();
    } else if (linkat(dir, "f", AT_FDCWD, to, 0) == 0) {  // a second name also refuses an existing one
      done = Done::Linked;
    } else {
      return LastError();
    }
  }
  struct stat older {};
  if (!NameLeadsTo(AT_FDCWD, to, fd)) {
    // A folder that stood under the target's name is no file to replace: it goes back.
    if (done != Done::Exchanged || fstatat(dir, "f", &older, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(older.st_mode))
      return {};
    renameat2(dir, "f", AT_FDCWD, to, RENAME_EXCHANGE);
    return Errno(EISDIR);
  }
  switch (done) {
    case Done::Exchanged: renameat2(dir, "f", AT_FDCWD, to, RENAME_EXCHANGE); break;
    case Done::Renamed: renameat2(AT_FDCWD, to, dir, "f", RENAME_NOREPLACE); break;
    case Done::Linked: {
      // The target is only a second name of what is in "f": that name goes.
      struct stat there {}, inFolder {};
      if (fstatat(AT_FDCWD, to, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          fstatat(dir, "f", &inFolder, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == inFolder.st_dev &&
          there.st_ino == inFolder.st_ino)
        unlinkat(AT_FDCWD, to, 0);
      break;
    }
  }
  return Replaced();
}

// Puts what `staging` names at `target` only when it is the file `fd`, through a folder
// of its own beside the target (0700, made here, held open): the name is first moved
// into that folder, looked at there, and only then renamed onto the target, which is
// looked at once more (PutInPlace). Whatever was put in the way of the file written,
// under the staging name or in the folder, goes back under the staging name (ESTALE),
// never deleted; after any other failure the file written is gone from both names. The
// target is never touched but by that rename.
std::error_code PlaceThroughOwnFolder(const std::string& staging, int fd, const std::string& target, Placing how) {
  std::string folder = JoinPath(FolderOf(target), std::string(kPlacingMark) + "XXXXXX");
  if (!mkdtemp(folder.data())) return LastError();
  if (gPlacingStep) gPlacingStep(PlacingStep::FolderMade, folder);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat made {};
  if (dir < 0) {
    const std::error_code ec = LastError();
    rmdir(folder.c_str());  // ours when still empty there; a link in its place (ELOOP) is not removed
    return ec;
  }
  if (fstat(dir, &made) != 0 || !OwnPrivateFolder(made)) {
    close(dir);  // another's folder put in the place of the one just made: it stays
    return Replaced();
  }
  std::error_code ec;
  if (renameat(AT_FDCWD, staging.c_str(), dir, "f") != 0) {
    ec = LastError();
  } else if ((ec = NameLeadsTo(dir, "f", fd))) {
    ec = Replaced();
  } else {
    if (gPlacingStep) gPlacingStep(PlacingStep::FolderLooked, JoinPath(folder, "f"));
    ec = PutInPlace(dir, target, how, fd);
  }
  const bool written = !NameLeadsTo(dir, "f", fd);
  if (!ec || written)
    unlinkat(dir, "f", 0);  // the target's older file, or the file written that was not placed
  else
    renameat2(dir, "f", AT_FDCWD, staging.c_str(), RENAME_NOREPLACE);  // what another put in the way
  // The folder goes only while its name still leads to it (and when it is empty): what
  // could not go back stays in it.
  struct stat now {};
  if (lstat(folder.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
    rmdir(folder.c_str());
  close(dir);
  return ec;
}

}  // namespace

std::error_code CommitStagingFile(const std::string& staging, const std::string& target, int fd, Placing how) {
  if (std::error_code ec = NameLeadsTo(staging, fd)) return ec;
  if (gPlacingStep) gPlacingStep(PlacingStep::StagingLooked, staging);
  return PlaceThroughOwnFolder(staging, fd, target, how);
}

int RemovePlacingLeftovers(const std::string& folder, std::time_t unchangedSince) {
  // A link put in the folder's place is never followed: what it leads to is not ours.
  const int parent = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent < 0) return 0;
  int removed = 0;
  for (const std::string& name : ListNames(folder, std::string(kPlacingMark) + "??????", EntryKind::Folder)) {
    // Only the names mkdtemp makes: the mark and six letters or digits.
    if (name.size() != sizeof kPlacingMark - 1 + 6 || name.compare(0, sizeof kPlacingMark - 1, kPlacingMark) != 0 ||
        !std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    const int dir = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat st {}, f {};
    // Ours, 0700 as mkdtemp makes it, and still since before the start: a placing of
    // another copy of the program at work in the folder is left to finish.
    const bool ours = fstat(dir, &st) == 0 && OwnPrivateFolder(st) && (st.st_mode & 07777) == 0700 &&
                      st.st_mtim.tv_sec < unchangedSince;
    // A placing puts nothing in it but the file "f"; anything else is not ours to judge.
    bool onlyF = ours;
    if (ours) {
      const int listing = dup(dir);
      DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
      if (!d) {
        if (listing >= 0) close(listing);
        onlyF = false;
      }
      while (d)
        if (dirent* e = readdir(d)) {
          if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && std::strcmp(e->d_name, "f")) onlyF = false;
        } else {
          closedir(std::exchange(d, nullptr));
        }
    }
    if (onlyF && fstatat(dir, "f", &f, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(f.st_mode)) unlinkat(dir, "f", 0);
    close(dir);
    if (onlyF && unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  // A file a program ended mid-way left on its way to its target: a download's staging
  // file, or a writer's file beside its target. A regular file of the user's own under
  // that very name (a link is never followed, only another's name is left), not written
  // since before `unchangedSince`: another copy of the program may still be writing it.
  for (const std::string& name : ListNames(folder, ".*")) {
    struct stat st {};
    if ((IsDownloadStagingName(name) || IsTempBesideName(name)) &&
        fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_mtim.tv_sec < unchangedSince &&
        unlinkat(parent, name.c_str(), 0) == 0)
      ++removed;
  }
  close(parent);
  return removed;
}

std::error_code CloseAndCommit(int fd, const std::string& staging, const std::string& target, Placing how) {
  const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) {
    const std::error_code ec = LastError();
    if (!NameLeadsTo(staging, fd)) unlink(staging.c_str());
    close(fd);
    return ec;
  }
  std::error_code ec;
  if (close(fd) != 0) ec = LastError();
  if (!ec) ec = CommitStagingFile(staging, target, held, how);
  if (ec && !NameLeadsTo(staging, held)) unlink(staging.c_str());
  close(held);
  return ec;
}

StagedFile::StagedFile(const std::string& target) : target_(target) {
  std::string temp;
  fd_ = OpenTempBeside(target, temp);  // mkostemp: a new file, 0600
  if (fd_ < 0) {
    error_ = LastError();
    return;
  }
  path_ = temp;
}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Discard() {
  if (fd_ < 0) return;
  if (!NameLeadsTo(path_, fd_)) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

std::error_code StagedFile::Write(std::string_view data) {
  if (fd_ < 0) return error_ ? error_ : Errno(EBADF);
  return WriteAll(fd_, data.data(), data.size());
}

std::error_code StagedFile::Commit(bool durable) {
  if (fd_ < 0) return error_ ? error_ : Errno(EBADF);
  if (durable && fsync(fd_) != 0) {
    const std::error_code ec = LastError();
    Discard();
    return ec;
  }
  const std::error_code ec = CloseAndCommit(std::exchange(fd_, -1), path_, target_);
  path_.clear();
  return ec;
}

PrivateTempDir::PrivateTempDir(std::string_view prefix) {
  std::string pattern = TempFolder() + "/" + std::string(prefix) + "XXXXXX";
  if (mkdtemp(pattern.data())) path_ = pattern;  // mkdtemp makes it 0700
}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void DeleteWhileItIs(const std::string& path, int fd) {
  if (fd >= 0 && !NameLeadsTo(path, fd)) unlink(path.c_str());
}

}  // namespace platform
