#pragma once
// Job file names and status letters.
//
// A job has no record of its own: the name of its voice file is the record.
// Fixed columns (1-based): 1 status letter, 2 "~" or blank, 3-6 "mmdd",
// 7 "-", 8-10 day sequence, 11 "-", 12-16 dictator ID, 17-21 transcriber ID,
// 22-23 location, 24 blank, then the tail and the extension.
//
// Everything here works on plain texts so that the list, the importers and the
// transfer code share one reading of a name.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jobs {

// Jobs of one day are numbered 1..999; the fixed columns have room for three
// digits only, so the importers refuse a job past this number.
constexpr int kMaxDaySequence = 999;
inline bool DaySequenceFree(int sequence) { return sequence >= 1 && sequence <= kMaxDaySequence; }
// The message and log text when a day's job numbers are used up.
std::string DaySequenceExhaustedText(std::string_view mmdd);

// A host whose lower-case name contains this word belongs to the server family
// that renames jobs' tails: job identity then stops at the dictator ID.
constexpr std::string_view kSameJobHostMarker = "harbinlow";

struct JobFileName {
  char status = 'N';
  bool statMark = false;      // "~" in position 2
  std::string date;           // "mmdd"
  int sequence = 0;           // day sequence, written with at least 3 digits
  std::string dictator;       // 5 characters
  std::string transcriber = "0000 ";
  std::string location = "00"; // 2 characters
  std::string tail;           // may be empty
  std::string ext;            // dot included; may be empty

  // Reads a name laid out in the fixed columns; the day sequence is the whole
  // digit run, so a name past the 999th job still reads its own number.
  // Returns nothing for a name that does not follow the layout.
  static std::optional<JobFileName> Parse(std::string_view name);
  std::string Build() const;
};

// 1-based, length-limited substring that never fails (short names give short
// or empty texts).
std::string Cols(std::string_view s, size_t from, size_t count);
// The same as a view into `s`.
std::string_view ColsView(std::string_view s, size_t from, size_t count);

// The files of a job's folders (Headers, Documents) by positions 3-16 of their
// names, the job number and dictator every file of a job carries: a folder read
// once for work over many jobs, its names kept in one block of text.
class JobFileIndex {
 public:
  // Room for `names` names of `bytes` bytes in all.
  void Reserve(std::size_t names, std::size_t bytes);
  // Adds a name; a lookup gives the names of a key in the order they were added.
  void Add(std::string_view name);
  // Orders what was added for lookups: once, after the last Add.
  void Seal();
  // Passes the names that have the key of `jobName` to `visit` (a bool of a
  // std::string_view: true to stop) in the order they were added; whether one
  // stopped it.
  template <class Visit>
  bool ForEach(std::string_view jobName, Visit&& visit) const {
    const std::string_view key = ColsView(jobName, 3, 14);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [this](const Entry& e, std::string_view k) { return KeyOf(e) < k; });
    for (; at != entries_.end() && KeyOf(*at) == key; ++at)
      if (visit(NameOf(*at))) return true;
    return false;
  }

 private:
  struct Entry {
    std::size_t offset, length;
  };
  std::string_view NameOf(const Entry& e) const { return std::string_view(text_).substr(e.offset, e.length); }
  std::string_view KeyOf(const Entry& e) const { return ColsView(NameOf(e), 3, 14); }

  std::string text_;
  std::vector<Entry> entries_;  // by key, each key's names in the order added
};

// Status texts and images; `first` is the first one or two characters of a name.
std::string StatusText(std::string_view first);
int StatusImage(std::string_view first);
// State image of a row from its letter and its document state
// (0 none, -1 one word-processor document, else the number of attached files).
int DocumentStateImage(char letter, int documentState);

// `users` holds permission records: the ID first, the name in characters 6-30.
std::string LookupUserName(const std::vector<std::string>& users, std::string_view id);

// The permission records by their 5-character user IDs, for looking up the names
// of many jobs: the same answers as LookupUserName without a walk of the records
// for each. The records must outlive the index and stay unchanged.
class UserNames {
 public:
  explicit UserNames(const std::vector<std::string>& users);
  std::string Lookup(std::string_view id) const;

 private:
  const std::vector<std::string>& users_;
  std::unordered_map<std::string_view, std::size_t> byId_;  // the first record of each ID
};

std::string LocationText(std::string_view twoChars);

bool HostRule(std::string_view host);
bool SameJob(std::string_view a, std::string_view b, bool hostRule);
std::string JobMask(std::string_view name, bool hostRule);

// The name a status change gives: letter in position 1; "~" added while the
// letter being replaced is S and keepStat is set; transcriber (5 characters)
// replaces positions 17-21 when not empty.
std::string ChangedStatusName(std::string_view name, char letter, bool keepStat,
                              std::string_view transcriber);

// Day sequence of a name: the digit run from position 8; 1 when it is not a
// number (fewer than three digits).
int DaySequence(std::string_view name);

// Kilobytes per minute of a voice file by its extension (local or server form).
struct VoiceSizes {
  int wav = 60, dss = 102, mp3 = 350, vox = 180;
  int PerMinute(std::string_view name) const;
};

// --- names on the server ---

// The extensions a server name may carry, besides the built-in ones.
struct ServerExts {
  std::string addlExt1 = ".aif";
  std::string addlExt2 = ".wma";
};

// The name a job's voice file has on the server: status "N" kept, "e"/"E" become "E",
// "S" becomes "N~", any other letter "N"; with `encrypted` the extension takes the
// encryption mark: ".ds2", ".m4a", ".mp4", ".mpg" and ".wma" (any case) are written in
// lower case with "_" appended, every other name has its last character replaced by "_".
std::string VoiceTransferName(std::string_view localName, bool encrypted);
// The name a header file or document has on the server: the local name, "_" appended
// when `encrypted`.
std::string AttachmentTransferName(std::string_view localName, bool encrypted);
// A voice file's server name back to its local name: an extension with the encryption
// mark (".wa_" ".vo_" ".mp_" ".ds_" ".ds2_" ".ms_" ".dv_" ".m4a_" ".mp4_" ".mpg_" ".wma_",
// and the marked forms of the two further extensions, compared in lower case) becomes
// the plain one; any other name stays as it is.
std::string LocalVoiceName(std::string_view serverName, const ServerExts& exts);
// Whether two server names are the same file apart from the encryption mark: each
// loses one trailing "_", then they compare exactly.
bool NamesMatch(std::string_view a, std::string_view b);

// The name a file has on the server while it goes up: beside its target, in the same
// folder, until it is checked whole there and renamed onto the target. "~up", 16 hex
// digits of the job the target belongs to (positions 3-16 of its name, which every
// file of a job shares), "-", 16 hex digits of the writer, ".part": 41 bytes whatever
// the target. No job name reads like it (positions 3-16 never begin with a digit),
// and a writer that chose its number at random never meets another's file.
std::string ServerStagingName(std::string_view target, std::uint64_t writer);
// The name an older copy under `target` takes while the new one is renamed onto
// `target`, on a server that will not rename onto a file: "~up", the job's 16 hex
// digits, "-", 16 hex digits of the whole target name, ".old" (40 bytes). Found by a
// later run, it tells the job and, among the names of the job's files, which one it
// held, so that it can go back under that name.
std::string ServerAsideName(std::string_view target);
// The staging name the new copy of `target` waits under while the older copy moves
// aside: the form above with, for the writer's digits, the target's 16 hex digits of
// its moved-aside name (no writer that chose its number at random meets it). While it
// is on the server beside the moved-aside copy, the new copy never took `target`'s name.
std::string ServerWaitingName(std::string_view target);
// Whether a server name is one of those (of any target).
bool IsServerAsideName(std::string_view name);
// Whether `aside` is the name the older copy under `target` takes.
bool IsServerAsideOf(std::string_view aside, std::string_view target);
// Whether a server name is one of the staging names above, or one moved aside (of any
// job and writer).
bool IsServerStagingName(std::string_view name);
// Whether the staging or moved-aside name `staging` was written for a file of the job
// of `name` (by any writer).
bool IsServerStagingOf(std::string_view staging, std::string_view name);

// Whether the lower-case extension of `name` occurs in `exts` (".wav.vox...") as
// written: a list in capitals matches nothing.
bool ExtensionListed(std::string_view name, std::string_view exts);

// --- operations on the job store (paths relative to the data folder) ---

// Path of one of a job's files: "Headers/<name>" for ".hdr", "Documents/<name>"
// otherwise; ".*" takes the first word-processor document. Empty when none.
std::string FindJobFile(std::string_view name, std::string_view ext, bool hostRule,
                        std::string_view docExts);

// Highest day sequence used on `mmdd` in the job-type folders 1..max(9, count).
int NextJobNumber(std::string_view mmdd, int jobTypeCount);

// Renames folder/oldName to folder/newName without ever replacing a file.
// A name that does not change is a success. On failure `error` gets the reason.
bool RenameJob(const std::string& folder, const std::string& oldName,
               const std::string& newName, std::string& error);

// The highest job-type number of a job-type list ("1,3,5-8" gives 8), at least
// `minimum`. Numbers have at most two digits ("123" reads as 12); blanks inside a
// number are skipped ("1 2" is 12); any other character ends the number; only the
// first 48 characters count.
int HighestJobType(const std::string& list, int minimum);

}  // namespace jobs
