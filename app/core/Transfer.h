#pragma once
// The upload and download engines and the administrator's server commands, on the
// plain models of the program (the local list, the server list and the server's
// attachment records) and one FTP interface. The forms show the windows, ask the
// questions and hand their hooks in; everything that decides what is sent, fetched,
// renamed, deleted or archived lives here.
//
// Data safety: a job is never reported done before all its files went or arrived
// whole; a failure leaves the local job, its documents and the server's copy as they
// were. Every upload goes to a staging name beside its target
// (jobs::ServerStagingName), is checked whole there and only then takes the target's
// name: what a cut or dropped store left is never seen under a job's name.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/JobName.h"
#include "app/core/LocalJobList.h"
#include "app/core/ServerList.h"
#include "platform/clock.h"

class TRijndael;
class TUnlFTP;

namespace transfer {

// The server as the engines reach it: the FtpBackEnd operations of TfrmComFunc. None
// throws; each answers whether it succeeded and has logged its own failure.
class FtpOps {
 public:
  virtual ~FtpOps() = default;
  // `listed` is the file's size as the listing gave it (-1: not known): the size the
  // download must bring when the server tells none itself.
  virtual bool Download(const std::string& remote, const std::string& local, std::int64_t listed) = 0;
  // A store counts only when the server then holds as many bytes as were sent (its
  // SIZE, or its listing where SIZE gives nothing; StoreFailure); a file it cut is
  // removed again. The engines store only to staging names.
  virtual bool Upload(const std::string& local, const std::string& remote) = 0;
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Delete(const std::string& remote) = 0;
  // The size the server holds of `remote` (its SIZE, else its listing's);
  // kSizeUnknown when it tells none, kNoSuchFile when it has no such file.
  virtual std::int64_t Size(const std::string& remote) = 0;
};

// ---- rules every back end's download and upload follow ----

// What a size lookup answers when it finds no size. The server tells none: no SIZE,
// and no listing of the folder to read it from.
constexpr std::int64_t kSizeUnknown = -1;
// The server has no such file: SIZE answered "550" and a complete listing of the
// folder does not hold the name.
constexpr std::int64_t kNoSuchFile = -2;

// Whether a store of `sent` bytes to `remote` that the server confirmed counts, by
// what it then holds (`held`: a size, kSizeUnknown or kNoSuchFile): empty when it
// holds as many bytes or tells no size at all, else the line the log hears:
// "Upload failed: <remote> arrived with N of M bytes", or, when the file is gone,
// "Upload failed: <remote> is not on the server after its store".
std::string StoreFailure(const std::string& remote, std::int64_t held, std::int64_t sent);

// The size a download must arrive with: the one the server told for the transfer
// (SIZE, or its reply to RETR), else the one its listing gave (`listed`; -1 when
// none). 0 or less: not known.
std::int64_t ExpectedSize(std::int64_t told, std::int64_t listed);

// A download that the server ended as complete may still be cut short (a "226" after
// part of the file), or run long. `fetch` downloads into `into`, a new, empty staging
// file of a fixed-length name beside `local` (platform::CreateDownloadStagingFile),
// which the back end replaces with the file it fetched; that file takes
// `local`'s place only when it holds `expected` bytes (ExpectedSize; 0 or less: not
// known, not compared). Otherwise it is removed, `log` hears
// "Download failed: " + remote + " arrived with N of M bytes" (the name as
// platform::PathText writes it, as in every line below) and the answer is false;
// a file already at `local` stays as it was.
bool FetchWhole(const std::string& remote, const std::string& local, std::int64_t expected,
                const std::function<bool(const std::string& into)>& fetch,
                const std::function<void(const std::string&)>& log);

// After an upload that failed once its store began: when the control connection is
// gone, the client could not remove what arrived of the file, so log on again
// (`reconnect`, back in the session's folder) and delete `remote` (`remove` answers
// true when the file is gone, also when the server has none of that name). When that
// cannot be done, `log` names the file:
// "Upload failed: a partial file may remain on the server: " + remote.
void CleanFailedUpload(const std::string& remote, const std::function<bool()>& alive,
                       const std::function<bool()>& reconnect,
                       const std::function<bool(const std::string&)>& remove,
                       const std::function<void(const std::string&)>& log);

// The FTP interface over a platform client alone (no windows), with the two rules
// above: for tools and tests that drive the engines without the program's forms.
class UnlFtpOps : public FtpOps {
 public:
  UnlFtpOps(TUnlFTP& client, std::function<void(const std::string&)> log) : c_(client), log_(std::move(log)) {}
  bool Download(const std::string& remote, const std::string& local, std::int64_t listed) override;
  bool Upload(const std::string& local, const std::string& remote) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& remote) override;
  std::int64_t Size(const std::string& remote) override;

 private:
  TUnlFTP& c_;
  std::function<void(const std::string&)> log_;
};

struct Settings {
  bool encrypt = false;                // EncryptFiles
  std::string passPhrase = "brackish"; // EncryptPassword
  jobs::ServerExts exts;               // AddlExt1, AddlExt2
  std::string voiceExts = ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma";  // VoiceExts
  jobs::JobStoreSettings store;        // job identity (host), local rows, status changes
  serverlist::Settings list;           // server rows as the listing builds them
};

// What the engines tell the windows and ask of them. Every hook may be empty. Their
// texts are Windows-1252; a file or folder name in them, the local file system's or
// the server's, is written as platform::PathText writes it.
struct Hooks {
  std::function<void(const std::string&)> log;        // log.txt
  std::function<void(const std::string&)> status;     // FTP status bar, message panel
  std::function<void(const std::string&)> fileName;   // progress window, file name line
  std::function<void(const std::string&)> fileNum;    // progress window, file number line
  std::function<bool()> cancelled;                    // the progress window's Cancel
  std::function<void()> pump;                         // let pending window messages run
  // State image of a row of the local (local = true) or server list for its letter.
  std::function<int(char letter, int row, bool local)> stateImage;
  // Removes a local file as the archive setting says (true when it is gone).
  std::function<bool(const std::string& path)> moveToArchive;
  // Adds the local job file `path` to the local list; its row, or -1.
  std::function<int(const std::string& path)> addLocalJob;
  // Sorts the server list by its remembered column.
  std::function<void()> sortServerList;
  // A message box: text and caption.
  std::function<void(const std::string& text, const std::string& caption)> warn;
  std::function<platform::DateTime()> now;
};

// The models the engines work on.
struct Lists {
  jobs::JobList& local;
  jobs::JobList& server;
  std::vector<AttachmentEntry>& attachments;
  // The server folders ("type3", lower case) whose last listing failed: what the two
  // lists above show of them may be incomplete, so nothing is decided on it (no upload
  // into them, no orphans found in them) until they are listed again.
  const std::set<std::string>* unlisted = nullptr;
};

// Rows of a job list looked up by the characters job identity compares first (3-16):
// a lookup answers what a walk of the list from its first row would, in list order.
// Names that differ only by the "_" of an encrypted file share their candidates too.
class JobIndex {
 public:
  JobIndex() = default;
  explicit JobIndex(const std::vector<std::string>& names);
  void Add(int row, std::string_view name);
  // The row left its list: the rows after it move up one.
  void Remove(int row);
  // In ascending order, every row that may be the same job as `name`, or the same
  // file in the other encryption form; the caller's own rule decides among them.
  const std::vector<int>& Candidates(std::string_view name) const;
  // The rows whose names denote the same job as `name`, in ascending order. Job
  // identity reads its first name's length: `name` is that one unless `rowFirst`.
  std::vector<int> Matches(const std::vector<std::string>& names, std::string_view name, bool hostRule,
                           bool rowFirst = false) const;
  // The same over the captions of a job list.
  std::vector<int> Matches(const jobs::JobList& list, std::string_view name, bool hostRule,
                           bool rowFirst = false) const;

 private:
  std::unordered_map<std::string, std::vector<int>> rows_;
};

// The staging file of a transfer: "x.tmp" (or `base` + ".tmp"), or "x_.tmp" when the
// first exists and cannot be deleted. Paths relative to the current (data) folder.
std::string ChooseStaging(const std::string& base = "x");

// Whether Upload New takes the job named `caption`: its name begins with "N", "S" or "e".
bool UploadNewTakes(const std::string& caption);

// Upload New's choice: rows UploadNewTakes are selected, the others not. `tick` runs
// at every 20th row (index), `cancelled` is asked after it.
void SelectNewUploads(jobs::JobList& local, const std::function<void(int index)>& tick);

// Download New's choice among the server rows dated after `today` minus `days`.
// `tick` runs at every 20th row of the window; `cancelled` ends the walk.
void SelectNewDownloads(jobs::JobList& server, const jobs::JobList& local, const platform::DateTime& today,
                        int days, bool hostRule, const std::function<void(int index)>& tick,
                        const std::function<bool()>& cancelled);

// Download Selected: rows of letter "A", "M", "Q" or "R" lose their selection.
void DeselectNotDownloadable(jobs::JobList& server);

class Engine {
 public:
  Engine(Lists lists, FtpOps& ftp, TRijndael& cipher, Settings settings, Hooks hooks, int& fileNumber,
         int& fileCount);

  // ---- upload ----
  // The loop over the selected local rows (counters, header, documents, voice file).
  void UploadSelected();
  // The voice file of local row `row`. A signed job ("e", "E") whose server copy holds
  // what the job would send only gets that copy renamed to "E" (or, already so named,
  // nothing, also when the lists do not show it); any other server copy of the job is
  // deleted first. False when the job must count as failed.
  bool UploadJob(int row);
  // Stages `local` ("x.tmp", encrypted when set) and sends it to `remote` by way of a
  // staging name (see StoreStaged).
  bool SendFile(const std::string& local, const std::string& remote);
  void FinishUpload(int row, const std::string& transferName);
  void RecordAttachmentUpload(int row, const std::string& sentName);
  // The header file and documents of a local job, paths relative to the data folder.
  std::vector<std::string> JobDocuments(const std::string& jobName) const;

  // ---- download ----
  void DownloadSelected();
  bool DownloadVoiceFile(int serverRow);
  bool StoreDownloadedVoiceFile(int serverRow, const std::string& staging);
  bool IsInLocalList(int serverRow);

  // ---- server administration ----
  // Deletes the voice file of server row `row`, then (only once it is gone) its
  // attachments; the row goes from the list. False when the voice file stays.
  bool DeleteServerJob(int row);
  // The attachments of the job `name` in `folder` ("type3"): deleted on the server
  // and dropped from the records; a failed delete keeps its record.
  void DeleteFtpJob(const std::string& name, const std::string& folder);
  // Moves the selected server rows to job type `target` (1..count), attachments first;
  // an attachment that does not move ends that job's attachment moves and its voice
  // file moves next; a voice file that does not move ends the command.
  void MoveSelected(int target);
  // Download to "y.tmp" (`listed`: its listed size, -1 not known), upload to `to`,
  // delete `from`.
  bool MoveFtpFile(const std::string& from, const std::string& to, bool voice, std::int64_t listed);
  // "typeN/name" of every attachment record whose job has no row in the server list.
  std::vector<std::string> OrphanLines() const;
  // Deletes the file of each line; the lines whose file went leave `lines`. The count.
  int DeleteOrphans(std::vector<std::string>& lines);
  // Fetches each line's file as it is (encrypted ones stay encrypted) into Documents,
  // then deletes it on the server; its line then leaves `lines`. A failed download
  // keeps its line and goes on; a failed delete ends the pass with that line in
  // `stuck`. The count of files fetched and removed.
  int DownloadOrphans(std::vector<std::string>& lines, std::string& stuck);

 private:
  bool Cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }
  void Log(const std::string& t) const {
    if (hooks_.log) hooks_.log(t);
  }
  void Status(const std::string& t) const {
    if (hooks_.status) hooks_.status(t);
  }
  void FileName(const std::string& t) const {
    if (hooks_.fileName) hooks_.fileName(t);
  }
  void FileNum(const std::string& t) const {
    if (hooks_.fileNum) hooks_.fileNum(t);
  }
  bool HostRule() const { return jobs::HostRule(settings_.store.host); }
  bool SameJob(std::string_view a, std::string_view b) const { return jobs::SameJob(a, b, HostRule()); }
  std::string Counter() const;
  bool FetchAttachment(const AttachmentEntry& entry);
  void UpdateLocalStatus(const std::string& serverName);
  std::vector<std::string> LocalNames() const;
  void ForgetFailedAttachment(int row, const std::string& sent);
  bool Unlisted(const std::string& folder) const;
  // Renames server row `serverRow`'s file to its "E" name (unless it has it); false
  // when the server refused.
  bool RenameSigned(int serverRow);
  // Staging of one file to send: a new file of the engine's own under "x.tmp" (or
  // "x_.tmp" when that one cannot be made; never through a link there) holding `local`,
  // encrypted when set, and written through the descriptor it was made with; its size
  // in stagedSize_. The answer is the path to send it by: one that leads to the file
  // held open (platform::DescriptorPath), never again through the name, which others
  // may change meanwhile. Empty, with the reason logged, when it failed.
  std::string Stage(const std::string& local);
  bool Send(const std::string& staging, const std::string& remote, const std::function<bool()>& dropOlder = {});
  // The one way a file goes up: `staging` is stored under this engine's staging name
  // beside `remote` and checked whole there; then `dropOlder` runs (when given; false
  // ends the upload: it removes a copy of the job under another name) and the staging
  // name is renamed onto `remote` (on a server that will not rename onto a file, the
  // new copy waits under jobs::ServerWaitingName while the file of that name moves
  // aside, and that one comes back when the rename fails again). A failure removes
  // what this upload stored and leaves what stands under `remote`; the log names a
  // file it could not remove.
  bool StoreStaged(const std::string& staging, const std::string& remote,
                   const std::function<bool()>& dropOlder = {});
  // What runs that ended midway left in the folder of the job of local row `row` (the
  // staging names of the job among the server's records): an older copy moved aside
  // goes back under its name only while the new copy that was to replace it still
  // waits beside it (it never took the name) and the server shows the name free;
  // otherwise a newer copy took the name and the older one goes. What was stored
  // under a staging name goes only when `jobDone` (the job's new copy took its name).
  // The server never gets an older copy back after a newer one.
  void SweepLeftovers(int row, bool jobDone);
  // The record of the server file `path` ("type3/name") goes: the file is gone.
  void ForgetRecord(const std::string& path);
  // A record of the server file `path` that an upload left, of `size` bytes.
  void RecordLeftover(const std::string& path, std::int64_t size);
  // The log names a staging or moved-aside file that stays on the server.
  void NameLeftover(const std::string& path) const;
  // The log names an older copy moved aside that the server would not delete.
  void NameOlderCopy(const std::string& aside, const std::string& target) const;
  // The log says the server refused to rename `uploaded` onto `remote`.
  void RefusedRename(const std::string& uploaded, const std::string& remote) const;
  // The names the files of the job of local row `row` may have on the server.
  std::vector<std::string> ServerNamesOf(int row) const;

  Lists lists_;
  FtpOps& ftp_;
  TRijndael& cipher_;
  Settings settings_;
  Hooks hooks_;
  int& fileNumber_;
  int& fileCount_;
  std::uint64_t writer_;  // this engine's part of its staging names, chosen at random
  bool olderGone_ = false;  // the last StoreStaged failed with the file under its target's name moved off it
  std::int64_t stagedSize_ = -1;  // bytes of the last staging file
  // The file staged last for sending, held open until the next one or the engine's end;
  // its name then goes while it still leads to it.
  class SendStaging {
   public:
    SendStaging() = default;
    SendStaging(const SendStaging&) = delete;
    SendStaging& operator=(const SendStaging&) = delete;
    ~SendStaging() { Release(); }
    // A new file under `name` (platform::CreateStagingFile); the descriptor, or -1.
    int Make(const std::string& name);
    void Release();
    int fd() const { return fd_; }

   private:
    int fd_ = -1;
    std::string name_;
  };
  SendStaging sendStaging_;
  std::string staging_;  // the download's staging file
  JobIndex& LocalIndex();
  JobIndex& AttachmentIndex();
  JobIndex localIndex_;  // the local rows by job (built at first use)
  bool localIndexed_ = false;
  JobIndex serverIndex_;  // during an upload: the server rows by job
  JobIndex attachmentIndex_;  // the attachment records by job (built at first use)
  bool attachmentsIndexed_ = false;
};

}  // namespace transfer
