#include "app/core/TransferComponent.h"

#include <algorithm>
#include <exception>

namespace transfer {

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
// remains (deleted, or "550" to the delete and to a date query, which unlike a size
// query no transfer type refuses). The component logs on again by itself when the
// session ended.
bool RemovePartial(TkivFTPS& k, const std::string& remote) {
  auto notFound = [&] { return k.LastReply().compare(0, 3, "550") == 0; };
  try {
    k.DeleteFile(remote);
    return true;
  } catch (const std::exception&) {
    if (!notFound()) return false;
  }
  try {
    k.SetRemoteFile(remote);
    return k.FileTime().empty() && notFound();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool UploadBegan(TkivFTPS& component, const TkivFTPSPITrailEventParams& line) {
  return line.Direction == 1 && !line.Message.empty() && line.Message[0] == '1' && !component.Idle();
}

bool ComponentDownload(TkivFTPS& k, const std::string& remote, const std::string& local,
                       const std::function<void(std::int64_t)>& sized, const LogFn& log) {
  k.SetRemoteFile(remote);
  // A failed size query reads -1: there is then no total, and nothing to compare.
  const std::int64_t total = std::max(k.FileSize(), 0);
  if (sized) sized(total);
  return FetchWhole(
      remote, local, total,
      [&](const std::string& into) {
        k.SetLocalFile(into);
        return Call("Download failed: ", log, [&] { k.Download(); });
      },
      log);
}

bool ComponentUpload(TkivFTPS& k, const std::string& local, const std::string& remote,
                     const std::function<bool()>& began, const LogFn& log) {
  k.SetLocalFile(local);
  k.SetRemoteFile(remote);
  if (Call("Upload failed: ", log, [&] { k.Upload(); })) return true;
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

bool KivFtpOps::Download(const std::string& remote, const std::string& local) {
  return ComponentDownload(k_, remote, local, {}, log_);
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
