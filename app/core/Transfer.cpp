#include "app/core/Transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include "app/core/FileCipher.h"
#include "app/core/UnlFTP.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace transfer {

namespace {

std::string Lower(std::string_view s) { return platform::ToLowerAscii(s); }

std::string TypeFolder(int number) { return "type" + std::to_string(number); }

// The bucket of a name: positions 3-16, which job identity compares first, without a
// trailing "_" (in a short name the mark of an encrypted file falls among them).
std::string JobKey(std::string_view name) {
  std::string key = jobs::Cols(name, 3, 14);
  while (!key.empty() && key.back() == '_') key.pop_back();
  return key;
}

bool IsHeaderName(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return ext == ".hdr" || ext == ".hdr_";
}

std::string WithoutMark(std::string name) {
  if (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Positions 17-21 of a name when it has all five, else nothing (no change).
std::string Transcriber(std::string_view name) {
  std::string t = jobs::Cols(name, 17, 5);
  return t.size() == 5 ? t : std::string();
}

// The file a download put under the staging name `name`, read from here on through the
// descriptor opened on it, never again by name (others may change the name meanwhile):
// what the name leads to must itself be a regular file of the user's own with no other
// name; a link there is never followed, and anything else is no download. path() leads
// to that very file; the name goes when the object ends, while it still leads to it.
class Arrived {
 public:
  explicit Arrived(std::string name) : name_(std::move(name)) {
    fd_ = ::open(name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Arrived() {
    if (fd_ < 0) return;
    platform::DeleteWhileItIs(name_, fd_);
    ::close(fd_);
  }
  Arrived(const Arrived&) = delete;
  Arrived& operator=(const Arrived&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::string path() const { return platform::DescriptorPath(fd_); }

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace

// ---- back-end rules -------------------------------------------------------------------------

std::int64_t ExpectedSize(std::int64_t told, std::int64_t listed) { return told > 0 ? told : listed; }

std::string StoreFailure(const std::string& remote, std::int64_t held, std::int64_t sent) {
  if (held == kSizeUnknown || held == sent) return {};
  if (held == kNoSuchFile) return "Upload failed: " + platform::PathText(remote) + " is not on the server after its store";
  return "Upload failed: " + platform::PathText(remote) + " arrived with " + std::to_string(held) + " of " +
         std::to_string(sent) + " bytes";
}

bool FetchWhole(const std::string& remote, const std::string& local, std::int64_t expected,
                const std::function<bool(const std::string& into)>& fetch,
                const std::function<void(const std::string&)>& log) {
  // The staging name is a fresh one of fixed length beside `local` (so any name the
  // server lists that a folder holds can be fetched), made here exclusively: nothing
  // but what the back end puts in its place is ever under it.
  std::string into;
  const int reserved = platform::CreateDownloadStagingFile(local, into);
  if (reserved < 0) {
    const int error = errno;
    if (log)
      log("Download failed: " + platform::PathText(remote) + " could not be stored as " + platform::PathText(local) +
          ": " + std::strerror(error));
    return false;
  }
  ::close(reserved);
  if (!fetch(into)) {
    platform::DeleteFile(into);
    return false;
  }
  // What arrived is looked at and put in place through one descriptor, opened without
  // following a link: the file measured is the file that takes `local`'s place.
  const int fd = ::open(into.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  const std::int64_t got = fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  if (expected > 0 && got != expected) {
    if (fd >= 0) ::close(fd);
    platform::DeleteFile(into);
    if (log)
      log("Download failed: " + platform::PathText(remote) + " arrived with " + std::to_string(got) + " of " +
          std::to_string(expected) + " bytes");
    return false;
  }
  bool placed = false;
  if (fd >= 0) {
    placed = !platform::CommitStagingFile(into, local, fd);
    ::close(fd);
  }
  if (!placed) {
    platform::DeleteFile(into);
    if (log)
      log("Download failed: " + platform::PathText(remote) + " could not be stored as " + platform::PathText(local));
    return false;
  }
  return true;
}

void CleanFailedUpload(const std::string& remote, const std::function<bool()>& alive,
                       const std::function<bool()>& reconnect,
                       const std::function<bool(const std::string&)>& remove,
                       const std::function<void(const std::string&)>& log) {
  // On a live connection a second try fares no better than the client's own: only a
  // lost one is made again for it.
  if (!alive() && reconnect() && remove(remote)) return;
  if (log) log("Upload failed: a partial file may remain on the server: " + platform::PathText(remote));
}

bool UnlFtpOps::Download(const std::string& remote, const std::string& local, std::int64_t listed) {
  return FetchWhole(
      remote, local, ExpectedSize(c_.GetFileSize(remote), listed),
      [&](const std::string& into) { return c_.Download(remote, into); }, log_);
}

bool UnlFtpOps::Upload(const std::string& local, const std::string& remote) {
  if (c_.Upload(remote, local)) return true;
  if (!c_.PartialLeft) return false;  // nothing arrived, or the client removed it
  const std::string folder = c_.CurrentDir;
  CleanFailedUpload(
      remote, [this] { return c_.CheckConnection(); },
      [this, folder] {
        c_.Disconnect();
        return c_.Connect("tallowmere") && (folder.empty() || folder == c_.CurrentDir || c_.ChangeDir(folder));
      },
      [this](const std::string& p) { return c_.RemovePartial(p); }, log_);
  return false;
}

bool UnlFtpOps::Rename(const std::string& from, const std::string& to) { return c_.Rename(from, to); }

bool UnlFtpOps::Delete(const std::string& remote) { return c_.DeleteFile(remote); }

std::int64_t UnlFtpOps::Size(const std::string& remote) { return c_.StoredSize(remote); }

// ---- lookups ----------------------------------------------------------------------------

JobIndex::JobIndex(const std::vector<std::string>& names) {
  for (int i = 0; i < static_cast<int>(names.size()); ++i) Add(i, names[i]);
}

void JobIndex::Add(int row, std::string_view name) {
  std::vector<int>& rows = rows_[JobKey(name)];
  rows.insert(std::upper_bound(rows.begin(), rows.end(), row), row);
}

const std::vector<int>& JobIndex::Candidates(std::string_view name) const {
  static const std::vector<int> kNone;
  auto it = rows_.find(JobKey(name));
  return it == rows_.end() ? kNone : it->second;
}

void JobIndex::Remove(int row) {
  for (auto& [key, rows] : rows_) {
    rows.erase(std::remove(rows.begin(), rows.end(), row), rows.end());
    for (int& r : rows)
      if (r > row) --r;
  }
}

std::vector<int> JobIndex::Matches(const std::vector<std::string>& names, std::string_view name, bool hostRule,
                                   bool rowFirst) const {
  std::vector<int> out;
  for (int row : Candidates(name))
    if (row < static_cast<int>(names.size()) &&
        (rowFirst ? jobs::SameJob(names[row], name, hostRule) : jobs::SameJob(name, names[row], hostRule)))
      out.push_back(row);
  return out;
}

std::vector<int> JobIndex::Matches(const jobs::JobList& list, std::string_view name, bool hostRule,
                                   bool rowFirst) const {
  std::vector<int> out;
  for (int row : Candidates(name)) {
    if (row >= list.Count()) continue;
    const std::string& other = list.Row(row).caption;
    if (rowFirst ? jobs::SameJob(other, name, hostRule) : jobs::SameJob(name, other, hostRule)) out.push_back(row);
  }
  return out;
}

namespace {

std::vector<std::string> Captions(const jobs::JobList& list) {
  std::vector<std::string> names;
  names.reserve(list.Count());
  for (const jobs::JobRow& r : list.Rows()) names.push_back(r.caption);
  return names;
}

std::vector<std::string> AttachmentNames(const std::vector<AttachmentEntry>& list) {
  std::vector<std::string> names;
  names.reserve(list.size());
  for (const AttachmentEntry& e : list) names.push_back(e.FileName);
  return names;
}

}  // namespace

std::string ChooseStaging(const std::string& base) {
  const std::string first = base + ".tmp";
  if (platform::PathExists(first) && platform::DeleteFile(first)) return base + "_.tmp";
  return first;
}

bool UploadNewTakes(const std::string& caption) {
  return !caption.empty() && (caption[0] == 'N' || caption[0] == 'S' || caption[0] == 'e');
}

void SelectNewUploads(jobs::JobList& local, const std::function<void(int index)>& tick) {
  for (int i = 0; i < local.Count(); ++i) {
    if (i % 20 == 0 && tick) tick(i);
    local.SetSelected(i, UploadNewTakes(local.Row(i).caption));
  }
  local.NotifySelection();
}

void SelectNewDownloads(jobs::JobList& server, const jobs::JobList& local, const platform::DateTime& today,
                        int days, bool hostRule, const std::function<void(int index)>& tick,
                        const std::function<bool()>& cancelled) {
  const platform::DateTime oldest = today.AddDays(-days);
  const std::vector<std::string> localNames = Captions(local);
  const JobIndex index(localNames);
  for (int i = 0; i < server.Count(); ++i) {
    const std::string& name = server.Row(i).caption;
    auto date = platform::ParseDateTime(server.Row(i).Text(jobs::kColDateModified));
    if (!date || !(oldest < *date)) continue;
    if (i % 20 == 0 && tick) tick(i);
    const char s = name.empty() ? '\0' : name[0];
    if (std::string_view("UNSCDE").find(s) == std::string_view::npos || s == '\0') {
      server.SetSelected(i, false);
    } else {
      bool selected = true;
      for (int r : index.Matches(localNames, name, hostRule, true)) {
        const char l = localNames[r][0];
        if (l == 'E') {
          selected = false;
          continue;
        }
        if (l == 'U') {
          if (s == 'E') {
            selected = true;
            break;
          }
          selected = false;
          continue;
        }
        selected = s == 'U' || s == 'E';
        break;
      }
      server.SetSelected(i, selected);
    }
    if (cancelled && cancelled()) break;
  }
  server.NotifySelection();
}

void DeselectNotDownloadable(jobs::JobList& server) {
  for (int i : server.SelectedRows()) {
    const std::string& n = server.Row(i).caption;
    if (!n.empty() && std::string_view("AMQR").find(n[0]) != std::string_view::npos) server.SetSelected(i, false);
  }
  server.NotifySelection();
}

// ---- engine ---------------------------------------------------------------------------------

Engine::Engine(Lists lists, FtpOps& ftp, TRijndael& cipher, Settings settings, Hooks hooks, int& fileNumber,
               int& fileCount)
    : lists_(lists),
      ftp_(ftp),
      cipher_(cipher),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      fileNumber_(fileNumber),
      fileCount_(fileCount),
      writer_((std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()) {}

std::string Engine::Counter() const {
  return std::to_string(fileNumber_) + " of " + std::to_string(fileCount_);
}

std::vector<std::string> Engine::LocalNames() const { return Captions(lists_.local); }

// ---- upload -----------------------------------------------------------------------------------

std::vector<std::string> Engine::JobDocuments(const std::string& jobName) const {
  std::vector<std::string> out;
  const std::string voice = settings_.voiceExts + settings_.exts.addlExt1 + settings_.exts.addlExt2;
  const std::string pattern = "??" + jobs::JobMask(jobName, HostRule()) + "*.*";
  for (const platform::DirEntry& e : platform::ListFolder("Documents", pattern, platform::EntryKind::Any)) {
    const std::string ext = Lower(platform::ExtensionOf(e.name));
    if (!ext.empty() && voice.find(ext) != std::string::npos) continue;
    out.push_back("Documents/" + e.name);
  }
  return out;
}

void Engine::UploadSelected() {
  const std::vector<int> rows = lists_.local.SelectedRows();
  fileNumber_ = 0;
  fileCount_ = static_cast<int>(rows.size());
  serverIndex_ = JobIndex(Captions(lists_.server));
  attachmentsIndexed_ = false;
  std::set<std::string> named;  // unlisted folders the log named in this run
  for (int row : rows) {
    if (Cancelled()) break;
    ++fileNumber_;
    const std::string name = lists_.local.Row(row).caption;
    const std::string folder = lists_.local.Row(row).Text(jobs::kColType);
    if (Unlisted(folder)) {
      // What the server holds of this job is not known: sending could put a second
      // copy beside the one the listing missed. The job stays as it is.
      if (named.insert(Lower(folder)).second)
        Log("The listing of " + platform::PathText(folder) + " failed: its jobs are not uploaded until it is listed again");
      Log("*** Error:  Upload Failed - " + platform::PathText(name));
      continue;
    }

    SweepLeftovers(row, false);
    const std::string header = jobs::FindJobFile(name, ".hdr", HostRule(), settings_.store.docExts);
    if (!header.empty()) {
      const std::string sent = jobs::AttachmentTransferName(platform::BaseName(header), settings_.encrypt);
      if (!SendFile(header, folder + "/" + sent)) {
        ForgetFailedAttachment(row, sent);
        Log("*** Error:  Upload Failed - " + platform::PathText(header));
        continue;
      }
      RecordAttachmentUpload(row, sent);
    }
    bool documentsSent = true;
    for (const std::string& doc : JobDocuments(name)) {
      const std::string sent = jobs::AttachmentTransferName(platform::BaseName(doc), settings_.encrypt);
      if (!SendFile(doc, folder + "/" + sent)) {
        ForgetFailedAttachment(row, sent);
        documentsSent = false;
        break;
      }
      RecordAttachmentUpload(row, sent);
    }
    if (!documentsSent) {
      Log("*** Error:  Upload Failed - " + platform::PathText(name));
      continue;
    }
    if (!UploadJob(row)) {
      Log("*** Error:  Upload Failed - " + platform::PathText(name));
      continue;
    }
    SweepLeftovers(row, true);
    if (hooks_.stateImage) {
      const std::string now = lists_.local.Row(row).caption;
      for (int i : serverIndex_.Matches(lists_.server, now, HostRule(), true)) {
        jobs::JobRow& r = lists_.server.MutableRow(i);
        if (r.caption.empty()) continue;
        r.stateImage = hooks_.stateImage(r.caption[0], i, false);
        lists_.server.NotifyRowChanged(i);
      }
    }
  }
  if (hooks_.sortServerList) hooks_.sortServerList();
  fileNumber_ = 0;
}

bool Engine::UploadJob(int row) {
  const std::string name = lists_.local.Row(row).caption;
  const std::string folder = lists_.local.Row(row).Text(jobs::kColType);
  const std::string source = platform::JoinPath(lists_.local.Row(row).folder, name);
  const std::string sent = jobs::VoiceTransferName(name, settings_.encrypt);
  int found = -1;
  for (int i : serverIndex_.Matches(lists_.server, name, HostRule(), true)) {
    if (Lower(folder) == Lower(lists_.server.Row(i).Text(jobs::kColType))) {
      found = i;
      break;
    }
  }
  std::string staging;  // the voice file as the job sends it, once staged
  if (!name.empty() && (name[0] == 'e' || name[0] == 'E')) {
    // Only a server copy that holds what the job sends stands for the signed job: one
    // an interrupted upload cut short (or another take) is replaced like any other.
    // Without a row in the lists, the copy an earlier run sent under the "E" name may
    // still be there (a listing filter hides signed jobs, or its folder was not listed).
    if ((staging = Stage(source)).empty()) return false;
    if (found >= 0 ? stagedSize_ == static_cast<std::int64_t>(lists_.server.Row(found).size) && RenameSigned(found)
                   : ftp_.Size(folder + "/" + sent) == stagedSize_) {
      Status("Status:  Renamed " + platform::PathText(found >= 0 ? lists_.server.Row(found).caption : sent));
      jobs::ChangeLocalStatus(lists_.local, row, 'E', true, "", settings_.store, hooks_.log);
      return true;
    }
  }
  if (staging.empty() && (staging = Stage(source)).empty()) return false;
  // An older copy under the name the job sends is replaced by the rename; one under
  // another name goes once the new one is whole on the server, and before that takes
  // the job's name: never two server copies of one job.
  const bool sameName = found >= 0 && lists_.server.Row(found).caption == sent &&
                        lists_.server.Row(found).Text(jobs::kColType) == folder;
  const auto forgetOlder = [&] {
    lists_.server.RemoveRow(found);
    serverIndex_.Remove(found);
  };
  const auto dropOlder = [&] {
    const jobs::JobRow& r = lists_.server.Row(found);
    if (!ftp_.Delete(r.Text(jobs::kColType) + "/" + r.caption)) return false;
    forgetOlder();
    return true;
  };
  if (!Send(staging, folder + "/" + sent, found >= 0 && !sameName ? std::function<bool()>(dropOlder) : nullptr)) {
    // The older copy moved aside and could not come back: the list mirrors the server
    // (the job's next upload puts the copy back).
    if (sameName && olderGone_) forgetOlder();
    return false;
  }
  if (sameName) forgetOlder();
  FinishUpload(row, sent);
  return true;
}

bool Engine::RenameSigned(int serverRow) {
  jobs::JobRow& r = lists_.server.MutableRow(serverRow);
  const std::string folder = r.Text(jobs::kColType), old = r.caption;
  if (old.empty()) return false;
  std::string renamed = old;
  renamed[0] = 'E';
  // A copy that already bears the name is not renamed onto itself.
  if (renamed != old && !ftp_.Rename(folder + "/" + old, folder + "/" + renamed)) return false;
  r.caption = renamed;
  r.image = jobs::StatusImage(jobs::Cols(renamed, 1, 2));
  r.SetText(jobs::kColStatus, "Signed Electronically");
  lists_.server.NotifyRowChanged(serverRow);
  return true;
}

bool Engine::SendFile(const std::string& local, const std::string& remote) {
  olderGone_ = false;
  const std::string staging = Stage(local);
  return !staging.empty() && Send(staging, remote);
}

int Engine::SendStaging::Make(const std::string& name) {
  Release();
  fd_ = platform::CreateStagingFile(name);
  if (fd_ >= 0) name_ = name;
  return fd_;
}

void Engine::SendStaging::Release() {
  if (fd_ < 0) return;
  platform::DeleteWhileItIs(name_, fd_);
  ::close(fd_);
  fd_ = -1;
  name_.clear();
}

std::string Engine::Stage(const std::string& local) {
  stagedSize_ = -1;
  const bool encrypt = settings_.encrypt && local != "enc.tmp";
  int fd = sendStaging_.Make("x.tmp");
  if (fd < 0) fd = sendStaging_.Make("x_.tmp");
  if (fd < 0) {
    Log("Error uploading: " + std::string(encrypt ? "Encryption failed " : "Copy failed ") + platform::PathText(local) +
        (encrypt ? " (Rijndael: Could not open output file)" : ""));
    return {};
  }
  if (encrypt) {
    if (hooks_.pump) hooks_.pump();
    try {
      filecipher::EncryptFile(cipher_, settings_.passPhrase, local, fd);
    } catch (const std::exception& e) {
      sendStaging_.Release();
      Log("Error uploading: Encryption failed " + platform::PathText(local) + " (" + e.what() + ")");
      return {};
    }
  } else if (platform::CopyInto(local, fd)) {
    sendStaging_.Release();
    Log("Error uploading: Copy failed " + platform::PathText(local));
    return {};
  }
  struct stat st {};
  stagedSize_ = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  return platform::DescriptorPath(fd);
}

bool Engine::Send(const std::string& staging, const std::string& remote, const std::function<bool()>& dropOlder) {
  FileName("FileName:  " + platform::PathText(platform::BaseName(remote)));
  FileNum("Transferring File:  " + Counter());
  return StoreStaged(staging, remote, dropOlder);
}

bool Engine::StoreStaged(const std::string& staging, const std::string& remote,
                         const std::function<bool()>& dropOlder) {
  olderGone_ = false;
  const std::string folder = platform::DirName(remote), target = platform::BaseName(remote);
  const std::string stored = platform::JoinPath(folder, jobs::ServerStagingName(target, writer_));
  // The back end checks the size and removes what a failed store left, or names it.
  if (!ftp_.Upload(staging, stored)) return false;
  if (dropOlder && !dropOlder()) {
    if (!ftp_.Delete(stored)) NameLeftover(stored);
    return false;
  }
  if (ftp_.Rename(stored, remote)) return true;
  // Some servers will not rename onto an existing file: the copy there moves aside (to
  // the name that tells a later run which file it was) and goes once the new one took
  // its name, or comes back when that fails too. Meanwhile the new copy waits under a
  // name tied to that file: a run that dies in between leaves it beside the older copy,
  // which tells the job's next upload that the new copy never took the name and the
  // older one goes back under it (SweepLeftovers); an older copy found alone goes.
  const std::string aside = platform::JoinPath(folder, jobs::ServerAsideName(target));
  const std::string waiting = platform::JoinPath(folder, jobs::ServerWaitingName(target));
  // A copy a dead run left waiting there is no use any more: the name is this one's.
  bool waits = ftp_.Rename(stored, waiting);
  if (!waits && ftp_.Size(waiting) >= 0 && ftp_.Delete(waiting)) {
    ForgetRecord(waiting);
    waits = ftp_.Rename(stored, waiting);
  }
  if (!waits) {
    RefusedRename(stored, remote);
    if (!ftp_.Delete(stored)) NameLeftover(stored);
    return false;
  }
  if (!ftp_.Rename(remote, aside)) {
    // The name may have come free meanwhile (a processor on the server took the file).
    if (ftp_.Rename(waiting, remote)) return true;
    // An older copy still aside, which the server keeps refusing to delete, blocks the way.
    if (ftp_.Size(aside) >= 0)
      Log("Upload failed: " + platform::PathText(remote) + " cannot be replaced: its older copy " +
          platform::PathText(aside) + " is still on the server, which will neither delete it nor rename onto a file. Delete " +
          platform::PathText(aside) + " on the server (or ask the service to), then upload again.");
    else
      RefusedRename(waiting, remote);
    if (!ftp_.Delete(waiting)) NameLeftover(waiting);
    return false;
  }
  if (ftp_.Rename(waiting, remote)) {
    if (!ftp_.Delete(aside)) NameOlderCopy(aside, remote);
    return true;
  }
  RefusedRename(waiting, remote);
  if (ftp_.Rename(aside, remote)) {
    if (!ftp_.Delete(waiting)) NameLeftover(waiting);
  } else {
    // The new copy stays waiting beside the older one, and the records show both: the
    // job's next upload, also in this session, puts the older copy back first.
    olderGone_ = true;
    NameLeftover(aside);
    NameLeftover(waiting);
    RecordLeftover(aside, ftp_.Size(aside));
    RecordLeftover(waiting, stagedSize_);
  }
  return false;
}

void Engine::RecordLeftover(const std::string& path, std::int64_t size) {
  const std::string folder = Lower(platform::DirName(path));
  if (folder.rfind("type", 0) != 0) return;  // only the job-type folders have records
  AttachmentEntry entry{platform::BaseName(path), serverlist::LeadingNumber(jobs::Cols(folder, 5, 2)), size};
  for (AttachmentEntry& e : lists_.attachments)
    if (e.FileName == entry.FileName && TypeFolder(e.JobType) == folder) {
      e = entry;  // one record of a file, as the listing makes
      return;
    }
  lists_.attachments.push_back(std::move(entry));
  attachmentsIndexed_ = false;
}

void Engine::RefusedRename(const std::string& uploaded, const std::string& remote) const {
  Log("Upload failed: " + platform::PathText(remote) + ": the server refused to rename the uploaded file " +
      platform::PathText(platform::BaseName(uploaded)) + " to it (uploads need a server that allows renaming, RNFR/RNTO)");
}

std::vector<std::string> Engine::ServerNamesOf(int row) const {
  const std::string name = lists_.local.Row(row).caption;
  std::vector<std::string> names;
  if (name.empty()) return names;
  std::vector<std::string> attachments = JobDocuments(name);
  const std::string header = jobs::FindJobFile(name, ".hdr", HostRule(), settings_.store.docExts);
  if (!header.empty()) attachments.push_back(header);
  for (bool encrypted : {false, true}) {
    // The voice file under every letter an upload gives it ("N", "N~", "E").
    for (char letter : {'N', 'S', 'E'}) names.push_back(jobs::VoiceTransferName(letter + name.substr(1), encrypted));
    for (const std::string& path : attachments)
      names.push_back(jobs::AttachmentTransferName(platform::BaseName(path), encrypted));
  }
  return names;
}

void Engine::SweepLeftovers(int row, bool jobDone) {
  const std::string name = lists_.local.Row(row).caption;
  const std::string listed = lists_.local.Row(row).Text(jobs::kColType);
  const std::string folder = Lower(listed);
  auto& list = lists_.attachments;
  std::vector<AttachmentEntry> left;  // the job's leftovers in its folder, as listed
  // Staging names of one job share the bucket of any of them.
  for (int i : AttachmentIndex().Candidates(jobs::ServerStagingName(name, 0)))
    if (TypeFolder(list[i].JobType) == folder && jobs::IsServerStagingOf(list[i].FileName, name))
      left.push_back(list[i]);
  if (left.empty()) return;
  const auto isLeft = [&](const std::string& n) {
    return std::any_of(left.begin(), left.end(), [&](const AttachmentEntry& e) { return e.FileName == n; });
  };
  std::vector<std::string> names;  // the names the job's files may have (when asked)
  const std::string voiceExts = serverlist::VoiceExtensionText(settings_.list.addlExt1, settings_.list.addlExt2);
  for (const AttachmentEntry& e : left) {
    const std::string path = folder + "/" + e.FileName;
    std::string restored;  // the name the file went back under
    bool gone = false;
    if (jobs::IsServerAsideName(e.FileName)) {
      // An older copy moved aside by a run that ended before it was deleted.
      if (names.empty()) names = ServerNamesOf(row);
      auto it = std::find_if(names.begin(), names.end(),
                             [&](const std::string& n) { return jobs::IsServerAsideOf(e.FileName, n); });
      if (it == names.end()) continue;  // of a file the job no longer has: kept
      const std::string target = folder + "/" + *it;
      // The new copy still waiting beside it never took the name: the older copy goes
      // back under the name while that is surely free (renamed there, it could replace
      // a copy the server did not tell of). Otherwise a newer copy took the name (and
      // may have gone on from there): the older one goes, never back.
      const bool newerTookIt = jobDone || !isLeft(jobs::ServerWaitingName(*it));
      const std::int64_t held = newerTookIt ? kSizeUnknown : ftp_.Size(target);
      if (!newerTookIt && held == kNoSuchFile && ftp_.Rename(path, target)) {
        restored = *it;
        Log("Restored: " + platform::PathText(target) + " (the older copy a failed upload had moved aside)");
      } else if ((newerTookIt || held >= 0) && !(gone = ftp_.Delete(path))) {
        NameOlderCopy(path, target);
      }
    } else if (jobDone) {
      // Written by a run that died, or moved aside by an older version of the
      // program (whose older copies cannot be told from the new ones): they go only
      // once the job's new copy took its name.
      if (!(gone = ftp_.Delete(path))) NameLeftover(path);
    }
    if (!gone && restored.empty()) continue;
    ForgetRecord(path);
    if (restored.empty()) continue;
    // The records mirror the server: the file is a job's voice file or an attachment again.
    const std::string ext = Lower(platform::ExtensionOf(restored));
    if (!ext.empty() && voiceExts.find(ext) != std::string::npos) {
      const platform::DateTime now = hooks_.now ? hooks_.now() : platform::DateTime{};
      serverIndex_.Add(lists_.server.AddRow(serverlist::ServerRow(restored, listed,
                                                                  static_cast<std::uint64_t>(e.FileSize), now,
                                                                  settings_.list)),
                       restored);
    } else {
      list.push_back(AttachmentEntry{restored, e.JobType, e.FileSize});
    }
  }
}

void Engine::ForgetRecord(const std::string& path) {
  const std::string folder = Lower(platform::DirName(path)), name = platform::BaseName(path);
  auto& list = lists_.attachments;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].FileName == name && TypeFolder(list[i].JobType) == folder) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      attachmentsIndexed_ = false;  // the records after it moved up
      return;
    }
}

void Engine::NameLeftover(const std::string& path) const {
  Log("Upload failed: a staging file may remain on the server: " + platform::PathText(path));
}

void Engine::NameOlderCopy(const std::string& aside, const std::string& target) const {
  Log("Not removed from the server: " + platform::PathText(aside) + " (the older copy of " + platform::PathText(target) +
      ")");
}

bool Engine::Unlisted(const std::string& folder) const {
  return lists_.unlisted && lists_.unlisted->count(Lower(folder)) > 0;
}

void Engine::ForgetFailedAttachment(int row, const std::string& sent) {
  // A failed upload left the older copy under its name, and its record stays, unless
  // the copy was deleted to make room for the new one: then the record goes, so that
  // the records keep mirroring the server; the local file goes up again with its job.
  if (!olderGone_) return;
  const std::string folder = Lower(lists_.local.Row(row).Text(jobs::kColType));
  auto& list = lists_.attachments;
  for (int i : AttachmentIndex().Candidates(sent))
    if (list[i].FileName == sent && TypeFolder(list[i].JobType) == folder) {
      list.erase(list.begin() + i);
      attachmentIndex_.Remove(i);
      return;
    }
}

void Engine::FinishUpload(int row, const std::string& transferName) {
  Status("Transfer Complete");
  const jobs::JobRow& local = lists_.local.Row(row);
  const std::string folder = local.Text(jobs::kColType);
  const platform::DateTime now = hooks_.now ? hooks_.now() : platform::DateTime{};
  // The row holds the size the server's copy has (what was sent); it shows the job's.
  jobs::JobRow added = serverlist::ServerRow(transferName, folder, static_cast<std::uint64_t>(stagedSize_), now,
                                             settings_.list);
  added.SetText(jobs::kColSize, local.Text(jobs::kColSize));
  added.SetText(jobs::kColLength, local.Text(jobs::kColLength));
  serverIndex_.Add(lists_.server.AddRow(std::move(added)), transferName);
  if (transferName.empty() || transferName[0] != 'E')
    jobs::ChangeLocalStatus(lists_.local, row, 'T', true, "", settings_.store, hooks_.log);
  Log("Uploaded: " + folder + "\\" + platform::PathText(transferName));
}

void Engine::RecordAttachmentUpload(int row, const std::string& sent) {
  const jobs::JobRow& local = lists_.local.Row(row);
  const std::string folder = Lower(local.Text(jobs::kColType));
  const std::string localName = local.caption;
  Log(std::string(IsHeaderName(sent) ? "Uploaded: Headers\\" : "Uploaded: Documents\\") + platform::PathText(sent));
  bool found = false;
  auto& list = lists_.attachments;
  // Every record the rules below can pick shares the bucket of `sent`: the same name
  // but for the mark "_", or for the letter, or for the letter and positions 17-21.
  const std::vector<int> candidates = AttachmentIndex().Candidates(sent);
  int removed = 0;  // records before the candidate that left the list
  for (int c : candidates) {
    const int i = c - removed;
    const std::string name = list[i].FileName;
    if (TypeFolder(list[i].JobType) != folder) continue;
    bool superseded = false;
    if (name == sent) {
      found = true;
      list[i].FileSize = stagedSize_;  // the record mirrors the new copy
    } else if (jobs::NamesMatch(name, sent)) {
      superseded = true;  // the other encryption form of the same file
    } else if (!sent.empty() && sent[0] == 'S' && jobs::NamesMatch(name, "U" + sent.substr(1))) {
      superseded = true;  // a signed document replaces the unsigned one
    } else if (!name.empty() && name[0] == 'P' && name.size() >= 21 && localName.size() >= 21) {
      std::string asUploaded = name;
      asUploaded[0] = 'U';
      asUploaded.replace(16, 5, localName.substr(16, 5));
      superseded = jobs::NamesMatch(sent, asUploaded);
    }
    // A superseded record whose delete failed stays: the list mirrors the server.
    if (superseded && ftp_.Delete(folder + "/" + name)) {
      list.erase(list.begin() + i);
      attachmentIndex_.Remove(i);
      ++removed;
    }
  }
  if (!found) {
    list.push_back(AttachmentEntry{sent, serverlist::LeadingNumber(jobs::Cols(folder, 5, 2)), stagedSize_});
    attachmentIndex_.Add(static_cast<int>(list.size()) - 1, sent);
  }
}

JobIndex& Engine::AttachmentIndex() {
  if (!attachmentsIndexed_) {
    attachmentIndex_ = JobIndex(AttachmentNames(lists_.attachments));
    attachmentsIndexed_ = true;
  }
  return attachmentIndex_;
}

JobIndex& Engine::LocalIndex() {
  if (!localIndexed_) {
    localIndex_ = JobIndex(LocalNames());
    localIndexed_ = true;
  }
  return localIndex_;
}

// ---- download -----------------------------------------------------------------------------

bool Engine::IsInLocalList(int serverRow) {
  return !LocalIndex().Matches(lists_.local, lists_.server.Row(serverRow).caption, HostRule()).empty();
}

void Engine::DownloadSelected() {
  staging_ = ChooseStaging("x");
  const std::vector<int> rows = lists_.server.SelectedRows();
  fileNumber_ = 0;
  fileCount_ = static_cast<int>(rows.size());
  localIndexed_ = false;
  const std::vector<AttachmentEntry> attachments = lists_.attachments;  // not changed by a download
  const std::vector<std::string> attachmentNames = AttachmentNames(attachments);
  const JobIndex attachmentIndex(attachmentNames);
  for (int row : rows) {
    if (Cancelled()) break;
    ++fileNumber_;
    const std::string name = lists_.server.Row(row).caption;
    bool attachmentsArrived = true;
    for (int a : attachmentIndex.Matches(attachmentNames, name, HostRule())) {
      const AttachmentEntry& e = attachments[a];
      FileName("File Name:  " + platform::PathText(e.FileName));
      FileNum("Transferring File:  " + Counter() + "   (Attachment)");
      if (!ftp_.Download(TypeFolder(e.JobType) + "/" + e.FileName, staging_, e.FileSize)) {
        Log("*** Error:  Download Failed - " + platform::PathText(name));
        attachmentsArrived = false;
        break;
      }
      if (!FetchAttachment(e)) {
        attachmentsArrived = false;
        break;
      }
    }
    if (!attachmentsArrived) continue;
    if (!IsInLocalList(row) && !name.empty() && name[0] != 'L' && !DownloadVoiceFile(row)) continue;
    UpdateLocalStatus(name);
  }
}

// Places the attachment that arrived in the staging file.
bool Engine::FetchAttachment(const AttachmentEntry& e) {
  const std::string& name = e.FileName;
  const std::string folder = IsHeaderName(name) ? "Headers" : "Documents";
  bool done = false;
  if (const Arrived arrived(staging_); arrived.ok()) {
    if (!name.empty() && name.back() == '_')
      done = filecipher::DecryptFile(cipher_, settings_.passPhrase, arrived.path(), folder + "/" + WithoutMark(name),
                                     hooks_.log);
    else
      done = !platform::CopyFile(arrived.path(), folder + "/" + name, platform::CopyMode::Replace);
  }
  if (!done) {
    Log("*** Error:  Attachment Download Failed - " + platform::PathText(name));
    return false;
  }
  Status("Download Complete");
  Log("Downloaded: " + folder + "\\" + platform::PathText(name));
  if (!name.empty() && (name[0] == 'S' || name[0] == 'U')) {
    std::string older = WithoutMark(name);
    older[0] = name[0] == 'S' ? 'U' : 'P';
    const std::string path = "Documents/" + older;
    if (platform::FileExists(path) && hooks_.moveToArchive) hooks_.moveToArchive(path);
  }
  return true;
}

bool Engine::DownloadVoiceFile(int serverRow) {
  staging_ = ChooseStaging("x");
  const jobs::JobRow& r = lists_.server.Row(serverRow);
  const std::string name = r.caption;
  FileName("File Name:  " + platform::PathText(name));
  FileNum("Transferring File:  " + Counter() + "   (Voice File)");
  if (!ftp_.Download(r.Text(jobs::kColType) + "/" + name, staging_, static_cast<std::int64_t>(r.size))) {
    Log("*** Error:  Download Failed - " + platform::PathText(name));
    return false;
  }
  return StoreDownloadedVoiceFile(serverRow, staging_);
}

bool Engine::StoreDownloadedVoiceFile(int serverRow, const std::string& staging) {
  const jobs::JobRow& r = lists_.server.Row(serverRow);
  const std::string name = r.caption;
  const std::string folder = r.Text(jobs::kColType);
  const std::string local = jobs::LocalVoiceName(name, settings_.exts);
  const std::string target = folder + "/" + local;
  bool stored = false;
  // A local file of that name (one the list does not show) is kept as it is.
  if (const Arrived arrived(staging); arrived.ok() && !platform::PathExists(target)) {
    if (!name.empty() && name.back() == '_')
      stored = filecipher::DecryptFile(cipher_, settings_.passPhrase, arrived.path(), target, hooks_.log);
    else
      stored = !platform::CopyFile(arrived.path(), target, platform::CopyMode::NoReplace);
  }
  if (!stored) {
    Log("*** Error:  Download Failed - " + platform::PathText(name));
    return false;
  }
  Status("Download Complete");
  if (hooks_.addLocalJob) hooks_.addLocalJob(target);
  localIndexed_ = false;  // the new row, and the list may have been sorted again
  Log("Downloaded: " + folder + "\\" + platform::PathText(local));
  return true;
}

void Engine::UpdateLocalStatus(const std::string& serverName) {
  if (serverName.empty()) return;
  const char s = serverName[0];
  const std::string transcriber = Transcriber(serverName);
  for (int r : LocalIndex().Matches(lists_.local, serverName, HostRule())) {
    if (s == 'N' || s == 'S')
      jobs::ChangeLocalStatus(lists_.local, r, 'T', true, transcriber, settings_.store, hooks_.log);
    else
      jobs::ChangeLocalStatus(lists_.local, r, s, false, transcriber, settings_.store, hooks_.log);
    jobs::JobRow& row = lists_.local.MutableRow(r);
    if (hooks_.stateImage && !row.caption.empty()) {
      row.stateImage = hooks_.stateImage(row.caption[0], r, true);
      lists_.local.NotifyRowChanged(r);
    }
  }
}

// ---- server administration ----------------------------------------------------------------

bool Engine::DeleteServerJob(int row) {
  const std::string name = lists_.server.Row(row).caption;
  const std::string folder = lists_.server.Row(row).Text(jobs::kColType);
  // The voice file first: when it cannot go, the job keeps all its files.
  if (!ftp_.Delete(folder + "/" + name)) return false;
  Log("Deleted:  " + platform::PathText(folder + "/" + name) + " from FTP site.");
  lists_.server.RemoveRow(row);
  DeleteFtpJob(name, folder);
  return true;
}

void Engine::DeleteFtpJob(const std::string& name, const std::string& folder) {
  auto& list = lists_.attachments;
  for (std::size_t i = 0; i < list.size();) {
    if (SameJob(name, list[i].FileName) && Lower(folder) == TypeFolder(list[i].JobType)) {
      const std::string path = folder + "/" + list[i].FileName;
      if (ftp_.Delete(path)) {
        Log("Deleted:  " + platform::PathText(path) + " from FTP site.");
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    ++i;
  }
}

void Engine::MoveSelected(int target) {
  const std::string targetFolder = TypeFolder(target) + "/";
  const std::vector<int> rows = lists_.server.SelectedRows();
  fileNumber_ = 0;
  fileCount_ = static_cast<int>(rows.size());
  const JobIndex attachmentIndex(AttachmentNames(lists_.attachments));  // records only change their folder here
  for (int row : rows) {
    const std::string name = lists_.server.Row(row).caption;
    FileName("File Name:  " + platform::PathText(name));
    if (Cancelled()) break;
    ++fileNumber_;
    const std::string folder = lists_.server.Row(row).Text(jobs::kColType);
    const std::string source = folder + "/";
    if (Lower(source) == Lower(targetFolder)) continue;
    std::vector<int> own;
    for (int i : attachmentIndex.Candidates(name))
      if (SameJob(name, lists_.attachments[i].FileName) && Lower(folder) == TypeFolder(lists_.attachments[i].JobType))
        own.push_back(i);
    // An attachment that does not move ends this job's attachment moves (it stays, with
    // its record, where it is: the job's attachments are found in any folder); the
    // voice file moves next. A voice file that does not move ends the command.
    for (int i : own) {
      AttachmentEntry& e = lists_.attachments[i];
      if (!MoveFtpFile(source + e.FileName, targetFolder + e.FileName, false, e.FileSize)) break;
      e.JobType = target;  // where it is now
    }
    if (!MoveFtpFile(source + name, targetFolder + name, true,
                     static_cast<std::int64_t>(lists_.server.Row(row).size)))
      break;
    Log("Moved:  " + platform::PathText(source + name) + " to " + targetFolder);
    lists_.server.MutableRow(row).SetText(jobs::kColType, TypeFolder(target));
    lists_.server.MutableRow(row).folder = TypeFolder(target);
    lists_.server.NotifyRowChanged(row);
  }
  fileNumber_ = 0;
}

bool Engine::MoveFtpFile(const std::string& from, const std::string& to, bool voice, std::int64_t listed) {
  const std::string suffix = voice ? "   (Voice File)" : "   (Attachment)";
  const std::string staging = "y.tmp";
  platform::DeleteFile(staging);
  auto warn = [this](const std::string& text) {
    if (hooks_.warn) hooks_.warn(text, "Move File");
  };
  if (Cancelled()) return false;
  FileNum("Moving File (Downloading):  " + Counter() + suffix);
  const auto notFetched = [&] {
    warn("Error moving " + platform::PathText(from) +
         ".  Could not download.  Please check connection and permissions.");
    return false;
  };
  if (!ftp_.Download(from, staging, listed)) return notFetched();
  // What arrived goes up from the very file the download wrote (its name goes however
  // the move ends).
  const Arrived arrived(staging);
  if (!arrived.ok()) return notFetched();
  if (Cancelled()) return false;
  FileNum("Moving File (Uploading):  " + Counter() + suffix);
  if (!StoreStaged(arrived.path(), to)) {
    warn("Error moving to " + platform::PathText(to) +
         ".  Could not upload.  Please check connection and permissions.");
    return false;
  }
  if (!ftp_.Delete(from)) {
    warn("Error moving " + platform::PathText(from) + ".  Could not delete.  Please check connection and permissions.");
    return false;
  }
  return true;
}

std::vector<std::string> Engine::OrphanLines() const {
  const std::vector<std::string> serverNames = Captions(lists_.server);
  const JobIndex index(serverNames);
  std::vector<std::string> lines;
  for (const AttachmentEntry& e : lists_.attachments)
    if (!Unlisted(TypeFolder(e.JobType)) && index.Matches(serverNames, e.FileName, HostRule(), true).empty())
      lines.push_back(TypeFolder(e.JobType) + "/" + e.FileName);
  return lines;
}

int Engine::DeleteOrphans(std::vector<std::string>& lines) {
  int deleted = 0;
  for (std::size_t i = 0; i < lines.size();) {
    if (ftp_.Delete(lines[i])) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      ++deleted;
    } else {
      ++i;
    }
  }
  return deleted;
}

int Engine::DownloadOrphans(std::vector<std::string>& lines, std::string& stuck) {
  const std::size_t total = lines.size();
  int done = 0;
  stuck.clear();
  for (std::size_t i = 0; i < lines.size();) {
    const std::string line = lines[i];
    const auto slash = line.find('/');
    const std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
    FileName("File Name:  " + platform::PathText(name));
    FileNum("Transferring File:  " + std::to_string(done + 1) + " of " + std::to_string(total));
    std::int64_t listed = -1;
    for (const AttachmentEntry& e : lists_.attachments)
      if (TypeFolder(e.JobType) + "/" + e.FileName == line) listed = e.FileSize;
    if (!ftp_.Download(line, "Documents/" + name, listed)) {
      ++i;
      continue;
    }
    if (!ftp_.Delete(line)) {
      stuck = line;
      break;
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    ++done;
  }
  return done;
}

}  // namespace transfer
