#include "app/core/TransferComponent.h"

#include <algorithm>
#include <exception>

#include "platform/fs.h"
#include "platform/text.h"

namespace transfer {

bool ConfirmedMissing(TkivFTPS& k, const std::string& remote) {
  auto notFound = [&] { return k.LastReply().compare(0, 3, "550") == 0; };
  if (!notFound()) return false;
  try {
    k.SetRemoteFile(remote);
    return k.FileTime().empty() && notFound();
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// One call of the component: false when it raises, with `failure` and the message in
// the log (no line when `failure` is empty).
template <class F>
bool Call(const char* failure, const LogFn& log, F&& call) {
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    if (*failure && log) log(std::string(failure) + e.what());
    return false;
  }
}

// Removes what a failed upload left under `remote`: true when nothing of that name
// remains (deleted, or confirmed missing after "550" to the delete). The component
// logs on again by itself when the session ended.
bool RemovePartial(TkivFTPS& k, const std::string& remote) {
  try {
    k.DeleteFile(remote);
    return true;
  } catch (const std::exception&) {
    return ConfirmedMissing(k, remote);
  }
}

// The size of `remote` in the listing of its folder; kNoSuchFile when the listing
// came whole without it, kSizeUnknown when it broke off first. The entries go to this
// lookup alone, not to the handler the component has.
std::int64_t ListedSize(TkivFTPS& k, const std::string& remote) {
  const std::string folder = platform::DirName(remote), name = platform::BaseName(remote);
  std::int64_t size = kNoSuchFile;
  struct Restore {
    TkivFTPS& k;
    TkivFTPS::Handler<TkivFTPSDirListEventParams> handler;
    ~Restore() { k.OnDirList = std::move(handler); }
  } restore{k, k.OnDirList};
  k.OnDirList = [&](TkivFTPS&, TkivFTPSDirListEventParams& p) {
    // The listing's size is a 32-bit number: past 2 GiB it is read unsigned.
    if (!p.IsDir && p.FileName == name) size = static_cast<std::uint32_t>(p.FileSize);
  };
  try {
    k.SetRemoteFile(folder);
    k.ListDirectoryLong();
  } catch (const std::exception&) {
    // An entry that was listed whole before the listing broke off still counts.
    if (size == kNoSuchFile) size = kSizeUnknown;
  }
  return size;
}

}  // namespace

std::int64_t StoredSize(TkivFTPS& k, const std::string& remote) {
  k.SetRemoteFile(remote);
  // A refused query (or a size past 2 GiB) reads below 0.
  const int told = k.FileSize();
  if (told >= 0) return told;
  // Only a server that said "550" to the size query may have no such file; to any other
  // refusal a listing without the name tells nothing sure.
  const bool unavailable = k.LastReply().compare(0, 3, "550") == 0;
  const std::int64_t listed = ListedSize(k, remote);
  return listed == kNoSuchFile && !unavailable ? kSizeUnknown : listed;
}

bool UploadBegan(TkivFTPS& component, const TkivFTPSPITrailEventParams& line) {
  return line.Direction == 1 && !line.Message.empty() && line.Message[0] == '1' && !component.Idle();
}

bool ComponentDownload(TkivFTPS& k, const std::string& remote, const std::string& local,
                       const std::function<void(std::int64_t)>& sized, const LogFn& log, std::int64_t listed) {
  k.SetRemoteFile(remote);
  // A refused, failed or unreadable size query reads below 0: the listing's size is
  // then the one the file must arrive with.
  const std::int64_t expected = ExpectedSize(k.FileSize(), listed);
  if (sized) sized(std::max<std::int64_t>(expected, 0));
  return FetchWhole(
      remote, local, expected,
      [&](const std::string& into) {
        // `into` is the engine's own staging file: the download replaces it.
        const bool overwrite = k.Overwrite();
        k.SetOverwrite(true);
        k.SetLocalFile(into);
        const bool fetched = Call("Download failed: ", log, [&] { k.Download(); });
        k.SetOverwrite(overwrite);
        return fetched;
      },
      log);
}

bool ComponentUpload(TkivFTPS& k, const std::string& local, const std::string& remote,
                     const std::function<bool()>& began, const LogFn& log) {
  k.SetLocalFile(local);
  k.SetRemoteFile(remote);
  const std::int64_t sent = static_cast<std::int64_t>(platform::FileSize(local).value_or(0));
  if (Call("Upload failed: ", log, [&] { k.Upload(); })) {
    // The server's 226 alone proves nothing: what it holds must be what went.
    const std::string failure = StoreFailure(remote, StoredSize(k, remote), sent);
    if (failure.empty()) return true;
    if (log) log(failure);
    if (!RemovePartial(k, remote) && log)
      log("Upload failed: a partial file may remain on the server: " + platform::PathText(remote));
    return false;
  }
  if (!began()) return false;  // nothing arrived under the name
  // The component removes nothing itself, and its next command logs on again (back
  // in the session's folder) when the session ended.
  CleanFailedUpload(
      remote, [] { return false; }, [] { return true; }, [&](const std::string& path) { return RemovePartial(k, path); },
      log);
  return false;
}

KivFtpOps::KivFtpOps(TkivFTPS& component, LogFn log) : k_(component), log_(std::move(log)), trace_(k_.OnPITrail) {
  k_.OnPITrail = [this](TkivFTPS& sender, TkivFTPSPITrailEventParams& line) {
    if (transfer::UploadBegan(sender, line)) began_ = true;
    if (trace_) trace_(sender, line);
  };
}

KivFtpOps::~KivFtpOps() { k_.OnPITrail = trace_; }

bool KivFtpOps::Download(const std::string& remote, const std::string& local, std::int64_t listed) {
  return ComponentDownload(k_, remote, local, {}, log_, listed);
}

bool KivFtpOps::Upload(const std::string& local, const std::string& remote) {
  began_ = false;
  return ComponentUpload(k_, local, remote, [this] { return began_; }, log_);
}

bool KivFtpOps::Rename(const std::string& from, const std::string& to) {
  return Call("Rename failed: ", log_, [&] {
    k_.SetRemoteFile(from);
    k_.RenameFile(to);
  });
}

bool KivFtpOps::Delete(const std::string& remote) {
  return Call("Delete failed: ", log_, [&] { k_.DeleteFile(remote); });
}

}  // namespace transfer
