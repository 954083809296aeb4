/*
 * Reads and builds the fixed-column names that serve as job records, and derives from them status
 * texts, search masks, server names and job numbers. The column helpers count from 1 and give
 * short or empty text for short names, so most functions here take a name of any length. Positions
 * 3-16 (date, number, dictator) identify a job: the file index, the comparison, the mask and the
 * hashed staging names all start from them. Functions at the end apply these readings to folders
 * on disk, with paths relative to the working directory.
 */
#include "app/core/JobName.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/fs.h"
#include "platform/text.h"

namespace jobs {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `text` serves a plain name and `statText` one with "~" in position 2; `image` is the list
// picture, which StatusImage overrides for "N~".
struct StatusEntry {
  char letter;
  const char* text;
  const char* statText;
  int image;
};

// Letters are compared exactly, so "e" (signature pending) and "E" (signed) are two different
// states. A letter without an entry here shows as "Other" and has no image.
constexpr StatusEntry kStatus[] = {
    {'N', "New", "Stat", 1},
    {'S', "Stat", "Stat", 0},
    {'D', "Downloaded", "Stat Downloaded", 2},
    {'C', "Completed", "Stat Completed", 3},
    {'U', "Uploaded", "Stat Uploaded", 3},
    {'Q', "Sent for QA", "Stat Sent for QA", 3},
    {'R', "Being Reviewed", "Stat Being Review", 3},
    {'A', "Attachment", "Stat Attachment", 3},
    {'M', "Marked for QA", "Stat Marked for QA", 3},
    {'T', "Transferred", "Stat Transferred", 2},
    {'e', "Signature Pending", "Stat Signature Pending", 3},
    {'E', "Signed Electronically", "Stat Signed Electronically", 3},
    {'L', "Locked", "Locked", 4},
};

const StatusEntry* FindStatus(char letter) {
  for (const auto& e : kStatus)
    if (e.letter == letter) return &e;
  return nullptr;
}

// The extension of a bare name, from its last "." (empty when there is none).
std::string_view ExtOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot);
}

bool StatForm(std::string_view first) { return first.size() >= 2 && first[1] == '~'; }

}  // namespace

std::string Cols(std::string_view s, size_t from, size_t count) { return std::string(ColsView(s, from, count)); }

// The range check comes first because substr throws when its start is past the end; a count that
// is too large is simply cut. Columns 3, count 14 of "N 0314-001-ABCDE0000 01 note.wav" give
// "0314-001-ABCDE".
std::string_view ColsView(std::string_view s, size_t from, size_t count) {
  if (from < 1 || from > s.size()) return {};
  return s.substr(from - 1, count);
}

void JobFileIndex::Reserve(std::size_t names, std::size_t bytes) {
  entries_.reserve(names);
  text_.reserve(bytes);
}

// Entries hold offsets, not views: appending may move the text block, which would leave earlier
// views dangling.
void JobFileIndex::Add(std::string_view name) {
  entries_.push_back({text_.size(), name.size()});
  text_.append(name);
}

// The sort must be stable to keep names of one key in the order they were added. ForEach finds its
// key by binary search, so its answers hold only once this has run after the last Add.
void JobFileIndex::Seal() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [this](const Entry& a, const Entry& b) { return KeyOf(a) < KeyOf(b); });
}

// Every position is checked in turn and the first mismatch gives nothing. After the number the
// columns are counted from the end of the digit run, so "N 0314-1000-ABCDE0000 01.wav" still
// yields its dictator although everything has moved by one.
std::optional<JobFileName> JobFileName::Parse(std::string_view name) {
  // status, mark, mmdd, "-"
  if (name.size() < 7) return std::nullopt;
  JobFileName j;
  j.status = name[0];
  if (name[1] != '~' && name[1] != ' ') return std::nullopt;
  j.statMark = name[1] == '~';
  for (size_t i = 2; i < 6; ++i)
    if (!IsDigit(name[i])) return std::nullopt;
  j.date = std::string(name.substr(2, 4));
  if (name[6] != '-') return std::nullopt;
  size_t p = 7;
  size_t runEnd = p;
  while (runEnd < name.size() && IsDigit(name[runEnd])) ++runEnd;
  // At least three digits are required by the layout; at most nine keep the value within an int,
  // so stoi below cannot overflow.
  if (runEnd - p < 3 || runEnd - p > 9) return std::nullopt;
  j.sequence = std::stoi(std::string(name.substr(p, runEnd - p)));
  p = runEnd;
  if (p >= name.size() || name[p] != '-') return std::nullopt;
  ++p;
  // Twelve characters are the dictator (5), the transcriber (5) and the location (2); the check
  // covers the three reads below.
  if (name.size() < p + 12) return std::nullopt;
  j.dictator = std::string(name.substr(p, 5));
  j.transcriber = std::string(name.substr(p + 5, 5));
  j.location = std::string(name.substr(p + 10, 2));
  p += 12;
  // The extension is looked for only behind the location, so a dot inside an ID is not taken for
  // one. " note.wav" gives the tail "note" and ".wav"; a bare ".wav" gives an empty tail.
  std::string_view rest = name.substr(p);
  j.ext = std::string(ExtOf(rest));
  rest.remove_suffix(j.ext.size());
  if (!rest.empty()) {
    if (rest[0] != ' ') return std::nullopt;
    j.tail = std::string(rest.substr(1));
  }
  return j;
}

std::string JobFileName::Build() const {
  char head[64];
  // Width pads and precision cuts, so IDs and location keep their columns whatever their length.
  // The number gets at least three digits: 7 is written "007", 1000 in full. All of it stays well
  // below 64 bytes.
  std::snprintf(head, sizeof head, "%c%c%.4s-%.3d-%-5.5s%-5.5s%-2.2s", status, statMark ? '~' : ' ',
                date.c_str(), sequence, dictator.c_str(), transcriber.c_str(), location.c_str());
  std::string r = head;
  // The blank goes in even before an extension without a tail; Parse reads " .wav" back as an
  // empty tail.
  if (!tail.empty() || !ext.empty()) r += ' ';
  r += tail;
  r += ext;
  return r;
}

std::string DaySequenceExhaustedText(std::string_view mmdd) {
  return "All 999 job numbers of " + std::string(mmdd) +
         " are in use.  No further job can be made today.";
}

std::string StatusText(std::string_view first) {
  if (first.empty()) return "Other";
  const StatusEntry* e = FindStatus(first[0]);
  if (!e) return "Other";
  return StatForm(first) ? e->statText : e->text;
}

int StatusImage(std::string_view first) {
  if (first.empty()) return -1;
  const StatusEntry* e = FindStatus(first[0]);
  if (!e) return -1;
  // A new job marked "~" gets the picture of the S state, though its letter's own entry says 1.
  if (first[0] == 'N' && StatForm(first)) return 0;
  return e->image;
}

// Without documents (0) no letter has an image. The signing and review letters have a fixed one;
// for the others the count decides: -1 gives 6, one file 0, two or more 1.
int DocumentStateImage(char letter, int d) {
  if (d == 0) return -1;
  switch (letter) {
    case 'E': return 7;
    case 'M': return 2;
    case 'Q': return 3;
    case 'R': return 4;
    case 'e': return 5;
    case 'A': case 'C': case 'D': case 'L': case 'N': case 'S': case 'T': case 'U':
      if (d == -1) return 6;
      if (d == 1) return 0;
      return d >= 2 ? 1 : -1;
    default: return -1;
  }
}

namespace {

// The name of a permission record: characters 6-30 without their blanks.
std::string RecordName(const std::string& line) {
  std::string name = Cols(line, 6, 25);
  // Only blanks at the two ends are cut, those inside the name stay; a record too short or blank
  // there gives an empty name.
  size_t b = name.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = name.find_last_not_of(' ');
  return name.substr(b, e - b + 1);
}

constexpr size_t kUserIdLength = 5;

}  // namespace

// The first record that begins with `id` wins, so an ID shorter than five characters can match a
// longer one. An unknown ID is returned as it is, giving the caller something to show.
std::string LookupUserName(const std::vector<std::string>& users, std::string_view id) {
  // An empty ID would match the first record and name a stranger.
  if (id.empty()) return {};
  for (const auto& line : users)
    if (line.size() >= id.size() && std::string_view(line).substr(0, id.size()) == id) return RecordName(line);
  return std::string(id);
}

// The keys are views into the records themselves, hence the demand that these stay unchanged.
// try_emplace keeps the first record of a repeated ID, as the walk does, and a record under five
// characters could not match a whole ID there either.
UserNames::UserNames(const std::vector<std::string>& users) : users_(users) {
  byId_.reserve(users.size());
  for (size_t i = 0; i < users.size(); ++i)
    if (users[i].size() >= kUserIdLength) byId_.try_emplace(std::string_view(users[i]).substr(0, kUserIdLength), i);
}

std::string UserNames::Lookup(std::string_view id) const {
  // IDs of other lengths (from names too short to hold a whole one) are rare:
  // they take the walk.
  if (id.size() != kUserIdLength) return LookupUserName(users_, id);
  auto it = byId_.find(id);
  return it == byId_.end() ? std::string(id) : RecordName(users_[it->second]);
}

// One character that is not a digit, a blank included, empties the whole text.
std::string LocationText(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return {};
  return std::string(s);
}

bool HostRule(std::string_view host) {
  return platform::ToLowerAscii(host).find(kSameJobHostMarker) != std::string::npos;
}

// The status and transcriber never take part, as both change during a job's life. Without the host
// rule the location and tail must agree too.
bool SameJob(std::string_view a, std::string_view b, bool hostRule) {
  if (Cols(a, 3, 14) != Cols(b, 3, 14)) return false;
  if (hostRule) return true;
  // `c` is the position of the last character before the extension. For "N 0314-001-ABCDE0000 01
  // note.wav" it is 28, so the 7 characters "01 note" are compared; `b` is read over the same
  // stretch.
  size_t c = a.size() - ExtOf(a).size();
  if (c > 21 && Cols(a, 22, c - 21) != Cols(b, 22, c - 21)) return false;
  return true;
}

std::string JobMask(std::string_view name, bool hostRule) {
  std::string mask = Cols(name, 3, 14);
  size_t c = name.size() - ExtOf(name).size();
  if (c > 21) {
    mask += "?????";
    if (!hostRule) mask += Cols(name, 22, c - 21);
  }
  return mask;
}

std::string ChangedStatusName(std::string_view name, char letter, bool keepStat,
                              std::string_view transcriber) {
  std::string n(name);
  if (n.empty()) return n;
  // This has to come before the new letter is written, because it asks for the old one.
  if (n[0] == 'S' && keepStat && n.size() >= 2) n[1] = '~';
  n[0] = letter;
  // Sixteen characters are the least for which erase and insert have a valid position; a name of
  // exactly that length gets the ID appended.
  if (!transcriber.empty() && n.size() >= 16) {
    n.erase(16, 5);
    // An ID from an 8-bit file becomes the file system's UTF-8; one taken from a
    // server name (already UTF-8) stays as it is.
    n.insert(16, platform::FileNameText(transcriber));
  }
  return n;
}

// Looks at nothing but the digits, so it also reads names that Parse refuses. The run is cut at
// nine digits to fit an int.
int DaySequence(std::string_view name) {
  if (name.size() < 8) return 1;
  size_t p = 7, e = p;
  while (e < name.size() && e - p < 9 && IsDigit(name[e])) ++e;
  if (e - p < 3) return 1;
  return std::stoi(std::string(name.substr(p, e - p)));
}

int VoiceSizes::PerMinute(std::string_view name) const {
  // Called for every row of a list's totals: no text is made for it.
  const std::string_view raw = ExtOf(name);
  // Five bytes hold the longest extensions compared below, ".ds2_" and ".wa_" among them; there is
  // no terminator, so the view takes its length from `raw`.
  char lower[5];
  if (raw.size() > sizeof lower) return vox;  // longer than every extension named below
  for (size_t i = 0; i < raw.size(); ++i) lower[i] = platform::ToLowerAscii(raw[i]);
  const std::string_view ext(lower, raw.size());
  if (ext == ".wav" || ext == ".wa_") return wav;
  if (ext == ".dss" || ext == ".ds2" || ext == ".ds_" || ext == ".ds2_") return dss;
  if (ext == ".mp3" || ext == ".mp_") return mp3;
  return vox;
}

std::string VoiceTransferName(std::string_view localName, bool encrypted) {
  std::string n(localName);
  if (!n.empty()) {
    if (n[0] == 'e' || n[0] == 'E') {
      n[0] = 'E';
    } else if (n[0] == 'S') {
      n[0] = 'N';
      if (n.size() > 1) n[1] = '~';
    } else if (n[0] != 'N') {
      n[0] = 'N';
    }
  }
  if (!encrypted || n.empty()) return n;
  std::string ext = platform::ToLowerAscii(ExtOf(n));
  // These are marked by appending because replacing the last letter would lose which one it was:
  // ".ds2" would become ".ds_", which LocalVoiceName turns into ".dss", and ".mp4" would come back
  // as ".mp3".
  static const std::string_view kAppended[] = {".ds2", ".m4a", ".mp4", ".mpg", ".wma"};
  for (std::string_view e : kAppended)
    if (ext == e) return n.substr(0, n.size() - ext.size()) + ext + "_";
  n.back() = '_';
  return n;
}

std::string AttachmentTransferName(std::string_view localName, bool encrypted) {
  return std::string(localName) + (encrypted ? "_" : "");
}

std::string LocalVoiceName(std::string_view serverName, const ServerExts& exts) {
  std::string n(serverName);
  if (n.empty() || n.back() != '_') return n;
  const std::string ext = platform::ToLowerAscii(ExtOf(n));
  // Builds the replaced-letter form of a configured extension: ".aif" gives ".ai_".
  auto marked = [](const std::string& e) { return e.empty() ? std::string("_") : e.substr(0, e.size() - 1) + "_"; };
  const std::pair<std::string, std::string> table[] = {
      {".wa_", ".wav"},  {".vo_", ".vox"},   {".mp_", ".mp3"},   {".ds_", ".dss"},
      {".ds2_", ".ds2"}, {".ms_", ".msv"},   {".dv_", ".dvf"},   {".m4a_", ".m4a"},
      {".mp4_", ".mp4"}, {".mpg_", ".mpg"},  {".wma_", ".wma"},
      {platform::ToLowerAscii(marked(exts.addlExt1)), exts.addlExt1},
      {platform::ToLowerAscii(marked(exts.addlExt2)), exts.addlExt2},
  };
  // The first match wins, so built-in forms go before the two configured ones, and an empty
  // configured extension is passed over. The result takes the table's spelling: "x.WA_" becomes
  // "x.wav".
  for (const auto& [server, local] : table)
    if (!local.empty() && ext == server) return n.substr(0, n.size() - ext.size()) + local;
  return n;
}

bool NamesMatch(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '_') a.remove_suffix(1);
  if (!b.empty() && b.back() == '_') b.remove_suffix(1);
  return a == b;
}

namespace {

constexpr std::string_view kStagingHead = "~up", kStagingTail = ".part", kAsideTail = ".old";

// Leading zeros keep the width at 16, which the length and position checks of the staging names
// rely on; the 17th byte is the terminator.
std::string Hex16(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// The product wraps modulo 2^64 as unsigned arithmetic does. Bytes are taken unsigned so that
// letters beyond ASCII hash alike on every platform; later runs recompute these values to
// recognise names left on the server.
std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The staging names' part that tells the job: FNV-1a of positions 3-16.
std::string StagingJobPart(std::string_view name) { return std::string(kStagingHead) + Hex16(Fnv1a(ColsView(name, 3, 14))) + "-"; }

// "~up", 16 hex digits, "-", 16 hex digits, then `tail`.
bool HasStagingForm(std::string_view name, std::string_view tail) {
  // The length is compared first, which keeps each substr and index after it in range.
  if (name.size() != kStagingHead.size() + 16 + 1 + 16 + tail.size() ||
      name.substr(0, kStagingHead.size()) != kStagingHead || name.substr(name.size() - tail.size()) != tail ||
      name[kStagingHead.size() + 16] != '-')
    return false;
  const std::string_view digits = name.substr(kStagingHead.size(), 16 + 1 + 16);
  // Index 16 is the dash already checked. The cast matters because isxdigit is undefined for
  // negative char values.
  for (std::size_t i = 0; i < digits.size(); ++i)
    if (i != 16 && !std::isxdigit(static_cast<unsigned char>(digits[i]))) return false;
  return true;
}

}  // namespace

std::string ServerStagingName(std::string_view target, std::uint64_t writer) {
  return StagingJobPart(target) + Hex16(writer) + std::string(kStagingTail);
}

// The first hash is shared by all files of a job; the second, over the whole target name, tells
// its files apart.
std::string ServerAsideName(std::string_view target) {
  return StagingJobPart(target) + Hex16(Fnv1a(target)) + std::string(kAsideTail);
}

// With the target's hash in the writer's place, a later run can work out this name from the target
// alone.
std::string ServerWaitingName(std::string_view target) { return ServerStagingName(target, Fnv1a(target)); }

bool IsServerAsideName(std::string_view name) { return HasStagingForm(name, kAsideTail); }

bool IsServerAsideOf(std::string_view aside, std::string_view target) { return aside == ServerAsideName(target); }

bool IsServerStagingName(std::string_view name) {
  return HasStagingForm(name, kStagingTail) || HasStagingForm(name, kAsideTail);
}

// The compared part is "~up", 16 digits and the dash, 20 bytes; the form check before it ensures
// they are there.
bool IsServerStagingOf(std::string_view staging, std::string_view name) {
  return IsServerStagingName(staging) && staging.substr(0, kStagingHead.size() + 17) == StagingJobPart(name);
}

bool ExtensionListed(std::string_view name, std::string_view exts) {
  std::string ext = platform::ToLowerAscii(ExtOf(name));
  // A name without extension would match any list as the empty text: not a voice file.
  if (ext.empty()) return false;
  return exts.find(ext) != std::string_view::npos;
}

namespace {

// The actual name of a folder of the data folder, found without regard to case.
std::string FolderNoCase(const std::string& name) {
  // The search starts in the working directory, which must be the data folder. Without a match the
  // name is used as given.
  auto found = platform::FindNoCase(".", name);
  return found ? platform::BaseName(*found) : name;
}

}  // namespace

std::string FindJobFile(std::string_view name, std::string_view ext, bool hostRule,
                        std::string_view docExts) {
  const bool header = ext == ".hdr";
  const std::string folder = FolderNoCase(header ? "Headers" : "Documents");
  // Header names begin with "_", documents with any character. For ".*" the pattern admits every
  // extension, so the loop narrows the hits by `docExts`; the first one left is taken.
  const std::string pattern =
      std::string(header ? "_?" : "??") + JobMask(name, hostRule) + "*" + std::string(ext);
  for (const auto& e : platform::ListFolder(folder, pattern, platform::EntryKind::File)) {
    if (e.name.empty() || e.name[0] == '~') continue;  // the word processor's lock files
    if (ext == ".*" && !ExtensionListed(e.name, docExts)) continue;
    return folder + "/" + e.name;
  }
  return {};
}

int NextJobNumber(std::string_view mmdd, int jobTypeCount) {
  // Every folder the list shows is searched, so a job moved into a type folder
  // beyond the configured count still keeps its number from being handed out again.
  const int folders = std::max(9, jobTypeCount);
  const std::string pattern = "??" + std::string(mmdd) + "*.*";
  // The result is the highest number in use, not a free one, and 0 when the day has no jobs. A
  // matching file whose number cannot be read counts as 1.
  int n = 0;
  for (int t = 1; t <= folders; ++t) {
    const std::string folder = FolderNoCase("type" + std::to_string(t));
    for (const auto& e : platform::ListFolder(folder, pattern, platform::EntryKind::File))
      n = std::max(n, DaySequence(e.name));
  }
  return n;
}

bool RenameJob(const std::string& folder, const std::string& oldName, const std::string& newName,
               std::string& error) {
  // Leaves early so that a job's own file is not taken for one that stands in the way.
  if (oldName == newName) return true;
  const std::string dir = folder.empty() ? std::string(".") : folder;
  std::error_code ec = platform::MoveNoReplace(platform::JoinPath(dir, oldName),
                                               platform::JoinPath(dir, newName));
  if (ec) {
    error = ec == std::errc::file_exists ? "a file of the new name exists" : ec.message();
    return false;
  }
  // Runs only after the move succeeded, and its outcome does not change the result: the job
  // already has its new name.
  platform::MakePrivate(platform::JoinPath(dir, newName));  // a job from an older install may have been readable
  return true;
}

int HighestJobType(const std::string& list, int minimum) {
  // The added "." ends the last number, so the loop needs no extra step after it: "1,3,5-8."
  // compares 1, 3, 5 and 8 in turn.
  const std::string text = list.substr(0, 48) + ".";
  int result = minimum;
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      if (digits.size() < 2) digits += c;
      continue;
    }
    result = std::max(result, digits.empty() ? 0 : std::stoi(digits));
    digits.clear();
  }
  return result;
}

}  // namespace jobs
