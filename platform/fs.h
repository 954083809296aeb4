#pragma once
// Files and folders the way the program expects them from its original platform:
// DOS wildcards, names found without regard to case, moves and copies that never
// replace a good file, and file times. Paths are byte strings with '/' separators.
//
// Error results are std::error_code values carrying errno codes
// (std::generic_category); an empty code means success.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// ---- names ----------------------------------------------------------------
// DOS wildcard match of a single file name (no folders), ASCII case ignored:
//  '*' any run of characters ('*' right before a '.' never runs past the name's last
//  dot); '?' exactly one character, except that a run of '?' right before a '.' or
//  the pattern's end may also match nothing at a dot or the name's end; a '.' before
//  '?', '*' or the pattern's end also matches the name's end. So "*.*" matches every
//  name, also one without a dot; "*.???" matches "x.wa", "x.wav" and "x" but not
//  "x.wave"; "*." matches "abc" but not "abc.txt"; "abc.*" matches "abc".
bool WildcardMatch(std::string_view pattern, std::string_view name);

// "a" + "/" + "b" without doubling the separator; b is returned alone when absolute
// or when a is empty.
std::string JoinPath(std::string_view a, std::string_view b);
// The last path element ("dir/x.wav" -> "x.wav").
std::string BaseName(std::string_view path);
// Everything before the last separator, without it ("dir/x.wav" -> "dir"; "x" -> "";
// "/x" -> "/").
std::string DirName(std::string_view path);
// The extension with its dot ("x.Wav" -> ".Wav"; "x" -> ""; ".profile" -> ".profile"
// as the framework does; only the last path element is looked at).
std::string ExtensionOf(std::string_view path);

// ---- listing --------------------------------------------------------------
enum class EntryKind { File, Folder, Any };

struct DirEntry {
  std::string name;        // the name only
  bool isFolder = false;
  std::uint64_t size = 0;  // bytes (0 for folders)
  std::time_t modified = 0;
  std::time_t created = 0;  // as GetFileTimes gives it
};

// Entries of `folder` whose names match the DOS wildcard `pattern` and the kind,
// sorted by name (case ignored, then bytewise); "." and ".." are never listed.
// Symbolic links are followed for kind, size and time. A missing or unreadable
// folder gives an empty list (and sets *error when given).
std::vector<DirEntry> ListFolder(const std::string& folder, std::string_view pattern,
                                 EntryKind kind = EntryKind::Any,
                                 std::error_code* error = nullptr);

// The names ListFolder gives, without sizes and times: the folder's own record of
// each entry's type decides the kind, so no entry is looked at but links (and
// entries of file systems that do not record types).
std::vector<std::string> ListNames(const std::string& folder, std::string_view pattern,
                                   EntryKind kind = EntryKind::Any, std::error_code* error = nullptr);

// Whether a folder's entries may have changed since it was read, for keeping what
// was learnt from a listing: Remember() right before listing it, Unchanged()
// later. The folder's identity and times tell; a folder changed within two
// seconds before it was read never counts as unchanged, since more changes within
// the same tick of the file system's clock would leave its times as they were.
class FolderChanges {
 public:
  void Remember(const std::string& folder);
  bool Unchanged(const std::string& folder) const;

 private:
  struct Stamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> StampOf(const std::string& folder);
  std::optional<Stamp> stamp_;
  bool trusted_ = false;
};

// ---- case-insensitive lookup ---------------------------------------------
// The path of the entry of `folder` named `name` without regard to ASCII case:
// the exact name when it exists, else the first match in sorted order; nullopt
// when none matches ("Type5" finds "type5").
std::optional<std::string> FindNoCase(const std::string& folder, std::string_view name);
// The same for a relative path ("Documents/Done/x.doc"), element by element from
// `base`; "." elements are skipped, ".." is refused (nullopt).
std::optional<std::string> ResolveNoCase(const std::string& base, std::string_view relPath);

// ---- names from outside ----------------------------------------------------
// Names that come from outside (file headers, dropped files, a recorder's source
// names, server listings) must never carry a path into the store: a character
// that is no part of one file name is a control character, '/' or '\\'.
bool IsUnsafeNameChar(char c);
// `text` made safe to be part of one file name: each unsafe character becomes
// "_", and a dot that follows a dot becomes "_" (no ".." survives).
std::string SafeNamePart(std::string_view text);

// ---- moves and copies ------------------------------------------------------
// Moves a file (or folder, on one file system) and never replaces `to`:
// EEXIST when `to` exists. On one file system this is one atomic rename. Across
// file systems (files only) the data is copied to a temporary name beside `to`,
// synced, linked to `to` without replacing, and only then the source is deleted;
// on any failure the temporary copy is removed and the source is kept.
std::error_code MoveNoReplace(const std::string& from, const std::string& to);

enum class CopyMode { NoReplace, Replace, Scratch };
// Copies a regular file with its modification time; the copy is private whatever
// the source allowed (a file copied in is the program's). The data goes to a temporary
// name beside `to` first and reaches `to` only when complete, so a failed copy
// never leaves a partial file under `to` nor harms an existing one.
// NoReplace fails with EEXIST when `to` exists; Replace replaces it atomically.
// Both sync the copy to disk. Scratch replaces as Replace does without that sync:
// for a working copy that nothing needs after a crash (a transfer's staging file).
std::error_code CopyFile(const std::string& from, const std::string& to,
                         CopyMode mode = CopyMode::NoReplace);

// One state of a file: the file itself (device and inode), its size and its
// modification and status-change times in nanoseconds. A write, a truncation or a
// change of the times gives another state (the status-change time no program can set
// back), and so does another file put under the name.
struct FileState {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const FileState&) const = default;
};
// The state of the regular file at `path` (links followed); nullopt for anything else
// (`error`: EISDIR for a folder, EINVAL for another kind of file) or when it cannot be
// looked at (`error`: why).
std::optional<FileState> StateOf(const std::string& path, std::error_code* error = nullptr);
// CopyFile that copies only the file in `state`: the file it opens under `from` must
// be in that state, else EBUSY and nothing is made. (Whether it stayed so while its
// bytes were read, the caller tells by the state of `from` after the copy.)
std::error_code CopyFileInState(const std::string& from, const std::string& to, const FileState& state,
                                CopyMode mode = CopyMode::NoReplace);
// Whether the file system holding `path` stamps its files' times by this computer's
// clock (a local disk, a memory card in a reader), so that their age can be told by
// it: not a network share or a FUSE mount, whose times come from elsewhere. A kind it
// does not know counts as not.
bool TimesByThisClock(const std::string& path);

// ---- facts and folders ------------------------------------------------------
bool FileExists(const std::string& path);    // a regular file (links followed)
bool FolderExists(const std::string& path);  // a folder (links followed)
bool PathExists(const std::string& path);    // anything, a dangling link included
std::optional<std::uint64_t> FileSize(const std::string& path);

struct FileTimes {
  std::time_t modified = 0;
  std::time_t created = 0;   // birth time where the file system keeps one, else the
                             // status-change time
  long modifiedNs = 0;       // nanoseconds of the modification time
  std::time_t accessed = 0;  // the last access
};
std::optional<FileTimes> GetFileTimes(const std::string& path);
// Sets the modification (and access) time, in seconds since the epoch.
std::error_code SetModifiedTime(const std::string& path, std::time_t when);

// One folder; success when it exists afterwards as a folder. `mode` (less the
// umask) applies to a folder made here; an existing one keeps its own.
std::error_code CreateFolder(const std::string& path, unsigned mode = 0777);
// The folder and every missing parent, each made with `mode`.
std::error_code CreateFolders(const std::string& path, unsigned mode = 0777);
// Deletes a file (not a folder); ENOENT when it did not exist.
std::error_code DeleteFile(const std::string& path);
// Removes an empty folder.
std::error_code RemoveFolder(const std::string& path);

// ---- private files -----------------------------------------------------------
// Every file the program writes (settings, jobs, documents, headers, reports, the
// log) may hold patient data or secrets, so it is private: readable and writable by
// its owner alone (0600), also when an older copy let others read it. The writers
// below (WriteWholeFile, AppendToFile, CopyFile, CreateStagingFile, StagedFile) leave
// their file private; a file made by other means is made so by MakePrivate.
inline constexpr unsigned kPrivateFileMode = 0600;
// Gives the open regular file, or the one at `path` (links followed), the private
// mode when it has any other; anything but a regular file is left as it is.
std::error_code MakePrivate(int fd);
std::error_code MakePrivate(const std::string& path);

// Appends `data` to the file (made when missing), opened close-on-exec and closed
// again; the file is private afterwards.
std::error_code AppendToFile(const std::string& path, std::string_view data);

// Opens for writing (close-on-exec) a new, empty file of the owner's alone (0600) under
// `path`, the fixed name of a staging or temporary file ("x.wav.partial", "log.tmp").
// Whatever has that name already (a stale file of an interrupted run, a link planted
// there) is removed first, never followed, and the file is created exclusively, so no
// file elsewhere is ever written or emptied through the name. The descriptor, or -1
// (errno set) when it cannot be made.
int CreateStagingFile(const std::string& path);

// The same for a download on its way to `target`, under a fresh name of fixed length
// in the target's folder: ".~dl", six random letters and ".part" (15 bytes, whatever the
// target's length), so any name a folder holds can be downloaded to. Created
// exclusively (never through a link, never another's file); the name goes to `path`.
int CreateDownloadStagingFile(const std::string& target, std::string& path);
// Whether a file name is one of those download staging names.
bool IsDownloadStagingName(std::string_view name);
// How a text names the local file a download from `remote` is written to: `local` as
// PathText writes it, or, where it is such a staging name (which tells a reader
// nothing), `remote`, the file on its way.
std::string DownloadFileText(const std::string& local, const std::string& remote);

enum class Placing { Replace, NoReplace };
// Puts a staging file in `target`'s place only while `staging` itself (never what a
// link there leads to) names the regular file still open as `fd`, the file written:
// a link or another file under the name is refused (ESTALE) and stays under it, a name
// that is gone gives ENOENT, and the target stays as it was. The name is moved into a
// folder of the program user's own (0700, made beside the target for the moment,
// refused when anything else stands in its place) and looked at again there before it
// is renamed onto the target; after the rename the target itself is looked at: it must
// be the file written (device and inode of `fd`; a link there is not followed). When
// something else was put in the file's way meanwhile, the placing fails (ESTALE, whose
// text says that another program changed the file while it was put in place), that
// something goes back under the staging name (never deleted) and the target holds
// again what it held. So the target holds at every moment either what it held or the
// file written, and a success means it is the file written. Replace replaces an
// existing target (never a folder: EISDIR); NoReplace fails with EEXIST when the target
// exists, also when it appeared after the look. Past the look, a failure leaves the
// file written under no name. `fd` stays open (the caller closes it).
std::error_code CommitStagingFile(const std::string& staging, const std::string& target, int fd,
                                  Placing how = Placing::Replace);
// The same for a writer done with its descriptor: `fd` is closed first (a write the
// file system could not keep may show only at the close, and then nothing is put in
// place) while a second descriptor holds the file through the commit. `fd` is closed
// whatever the result; after a failure the staging name is removed while it still
// leads to the file (whatever else is there stays).
std::error_code CloseAndCommit(int fd, const std::string& staging, const std::string& target,
                               Placing how = Placing::Replace);

// A program ended within a placing leaves its folder beside the target: ".tm-" and six
// letters, holding the file written or the target's older file as "f" (the target
// itself holds its older file or the new one, whole). Removes those of `folder` that
// are the program user's own, 0700 and unchanged since before `unchangedSince` (a
// placing of another copy of the program at work is left alone), with their "f"; one
// that holds anything else stays. A download ended so leaves its staging file
// (CreateDownloadStagingFile), and a writer its file beside the target (".", the
// target's name, ".tm" and six letters: StagedFile, CopyFile, WriteWholeFile): those of
// `folder` go too, when they are regular files of the program user's own (a link is
// not followed) not written since before `unchangedSince` (another copy of the program
// may still be writing one). A link in `folder`'s own place is not followed (nothing
// is removed). The count removed, folders and files.
int RemovePlacingLeftovers(const std::string& folder, std::time_t unchangedSince);

// For tests only: called at each step of a placing with the name it looked at, to
// change what the name leads to at that very moment: the staging name right after the
// look at it, the placing folder right after it was made, and its "f" right after the
// look there, before the rename onto the target. Nothing in the program sets it.
enum class PlacingStep { StagingLooked, FolderMade, FolderLooked };
extern void (*gPlacingStep)(PlacingStep step, const std::string& path);

// The bytes of the regular file `from`, written at `fd`'s position.
std::error_code CopyInto(const std::string& from, int fd);
// A path that opens the very file open as `fd` (the process's own descriptor folder),
// whatever its name leads to meanwhile: for code that takes a path to read a file the
// caller made and holds open.
std::string DescriptorPath(int fd);
// Removes the name `path` only while it is the open regular file `fd`: whatever another
// program put under the name meanwhile (a link, another file) stays.
void DeleteWhileItIs(const std::string& path, int fd);

// A new, empty file of the owner's alone (0600) under a fresh hidden name beside
// `target` (within the longest name a folder holds, whatever the target's length),
// open for writing, for data on its way there. The data goes through fd()
// (or Write), never through the name, which others may change meanwhile; Commit puts
// the file in the target's place (CommitStagingFile). Uncommitted, it is closed and
// its name removed (while the name still leads to it) when the object ends.
// path() is empty and fd() -1 when it could not be made (error() says why).
class StagedFile {
 public:
  explicit StagedFile(const std::string& target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  std::error_code error() const { return error_; }
  // All of `data` at the descriptor's position.
  std::error_code Write(std::string_view data);
  // Closes the file (synced to disk first when `durable`) and renames it over the target.
  std::error_code Commit(bool durable = false);

 private:
  void Discard();
  std::string target_;
  std::string path_;
  int fd_ = -1;
  std::error_code error_;
};

// A new folder of the owner's alone (mode 0700) below the temporary folder
// ($TMPDIR, else /tmp), named <prefix><random>; it is removed with everything in
// it when the object ends. path() is empty when it could not be made.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(std::string_view prefix);
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whole-file helpers for the program's small text files (bytes kept as they are).
std::optional<std::string> ReadWholeFile(const std::string& path);
// The same for a regular file read by the thousand (the header files of a list's
// load): the reading ends at the first read that gives less than it asked for,
// which in a regular file is its end, so a small file takes one read instead of two.
// Not for pipes, devices or /proc files, whose reads may come short before the end.
std::optional<std::string> ReadSmallFile(const std::string& path);
// Writes through a temporary file and an atomic rename; the file is private
// afterwards, whatever an older copy allowed.
std::error_code WriteWholeFile(const std::string& path, std::string_view data);

}  // namespace platform
