#pragma once
// Voice file import: how a new job is named and stored. The commands that use
// these (folder import, dropped files, a job path sent by another program and
// the message-file command) are members of TfrmMainForm, defined in app/Import.cpp.
//
// New names follow fixed formats (F is the job-type folder, D "mmdd", s the day
// sequence, Loc the location as two digits, ID the 5-character user ID, src the
// source name without folder and extension, ext its lower-case extension):
//   K  a source already named like a job: F/<its name with "N" first>, no number
//   A  F/<L> D-sss-<author, 4 wide> 0000 Loc src J-<job number> W<ext>   (header)
//   B  as A without src                                                 (header)
//   C  F/N D-sss-<ID>0000 Loc src<ext>
//   D  F/N D-sss-<ID>0000 Loc <ext>
//   M  Type<n>/N D-sss-<ID>0000 Loc message.wav
// Texts taken from source names and file headers pass through platform::SafeNamePart, so a
// new name is always one file name inside F.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"

namespace importer {

// What the recorder's file header gives for one file.
struct DssHeader {
  std::string authorId;   // empty when the header names no author
  int jobNumber = 0;
  std::string workType;   // as recorded, blanks included
  bool priority = false;
};

// Rule K: a source name longer than 26 characters whose 7th character is "-" and
// 21st a blank is kept, with "N" as its first character.
std::optional<std::string> KeptName(std::string_view sourceName);

// The name parts of a source file: src (without extension) and ext (lower case,
// dot included), both made safe.
struct SourceParts {
  std::string src;
  std::string ext;
};
SourceParts SplitSourceName(std::string_view sourceName);

// Rules A (append) and B: a name from the recorder's header.
std::string HeaderRuleName(std::string_view folder, std::string_view date, int sequence,
                           const DssHeader& header, int location, const SourceParts& source,
                           bool append);
// Rules C (append) and D: a name from the import slot's user ID.
std::string PlainRuleName(std::string_view folder, std::string_view date, int sequence,
                          std::string_view userId, int location, const SourceParts& source,
                          bool append);
// Rule M: the blank message job, in "Type<jobTypeCount>".
std::string MessageRuleName(int jobTypeCount, std::string_view date, int sequence,
                            std::string_view userId, int location);

// The folder import passes over names beginning with "_" or ".", "dummy.wav" (in
// any case) and files that are not voice files by `voiceExts` (".wav.dss...").
bool PassedOver(std::string_view name, std::string_view voiceExts);

// Today's date text D: "mmdd".
std::string DateText(int month, int day);

// Copies `source` to `target` and sets the new file's times to `now`. Never
// replaces a file: an existing `target` gives Exists and nothing changes.
enum class StoreResult { Stored, Exists, Failed, Changed };
StoreResult StoreJob(const std::string& source, const std::string& target, std::time_t now,
                     std::string* error = nullptr);

// ---- sources that stopped changing ------------------------------------------------------
// A recorder, or a program copying from one, writes a dictation into the import folder
// over seconds to minutes. A source is taken only once it has stopped changing: its
// state (the file, its size and times) the same at two looks kSettleMs apart, and no
// process holding it open for writing, as far as platform::HeldForWriting can tell.
inline constexpr std::int64_t kSettleMs = 5000;

// A source and its state at the look.
struct Looked {
  std::string path;
  platform::FileState state;
};
// A source that could not be looked at, and why.
struct Missed {
  std::string path;
  std::string reason;
};
// The regular files among `paths` as they are now, in order; the others (a name that
// went, a folder, a pipe) go to `missed`.
std::vector<Looked> Look(const std::vector<std::string>& paths, std::vector<Missed>* missed = nullptr);
// Moves the sources that some process holds open for writing to `busy` (paths).
void SetAsideHeld(std::vector<Looked>& sources, std::vector<std::string>& busy);
// Whether `source` had already stood unchanged for kSettleMs when it was looked at
// (`now`, by the program's clock): its modification and status-change times that long
// before, stamped by this computer's clock (platform::TimesByThisClock). A write moves
// the status-change time, which no program can set back. Such a source needs no wait
// for a second look.
bool SettledAlready(const Looked& source, const platform::DateTime& now);

// StoreJob of a source looked at kSettleMs before: only the file still in the state
// looked at is copied (that is the second look), and the source is looked at once more
// after the copy. When it is not in that state (a writer went on, another file took
// its name), the job is not made, nothing is left under `target` and the answer is
// Changed.
StoreResult StoreSettledJob(const Looked& source, const std::string& target, std::time_t now,
                            std::string* error = nullptr);

// What the imports took from the import folders, by name, size and modification
// time, so that the scheduled import never makes a job of an unchanged file again
// (with neither the delete nor the rename option the source stays where it was). A
// file of the data folder, private; a record that cannot be read counts as empty.
class ImportRecord {
 public:
  static constexpr const char* kFileName = "imported.txt";
  explicit ImportRecord(std::string file = kFileName);
  bool Has(const Looked& source) const;
  void Add(const Looked& source);
  // `folder` was listed and holds `present`: what the record keeps of it is only what
  // is still there unchanged. A folder not listed (a recorder not plugged in) keeps
  // its entries.
  void Listed(const std::string& folder, const std::vector<Looked>& present);
  // Writes the record when it changed.
  std::error_code Save();

 private:
  struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const Entry&) const = default;
  };
  static Entry EntryOf(const Looked& source);
  std::string file_;
  std::vector<Entry> entries_;
  bool changed_ = false;
};

// After a good copy: deletes the source (deleteSource) or renames it to "_" + its
// name in its folder (renameSource; "__" + its name when that is taken, and so
// on), so a later import passes over it. A failure keeps the source as it is and
// is told to `log`.
void DisposeSource(const std::string& source, bool deleteSource, bool renameSource,
                   const std::function<void(const std::string&)>& log);

// Checks a job path sent by another program: an absolute path of an existing
// regular file, without control characters. Empty when acceptable, else why not.
std::string SentPathProblem(std::string_view path);

// Sends `path` (made absolute against the current folder) to the running
// instance. Returns the process exit code: 0 accepted, 1 refused or unreachable
// (the reason goes to `error`).
int SendJobPath(const std::string& path, std::string* error = nullptr);

}  // namespace importer
