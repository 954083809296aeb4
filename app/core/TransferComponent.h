#pragma once
// The engines' FTP interface over the FTP component (kivFTPS1 of the program), with
// the rules every back end follows: a download the server ends as complete with the
// wrong byte count fails, and what a failed upload left under the file's name is
// removed, or named in the log. The program's FtpBackEnd calls the two functions;
// KivFtpOps is the same interface without windows, for tools and tests.
#include <cstdint>
#include <functional>
#include <string>

#include "app/core/Transfer.h"
#include "net/ftp/KivFtps.h"

namespace transfer {

using LogFn = std::function<void(const std::string&)>;

// Whether the line the component traced says the server began to take the file of
// the running upload (its preliminary "1xx" reply).
bool UploadBegan(TkivFTPS& component, const TkivFTPSPITrailEventParams& line);

// Fetches `remote` into `local` after asking its size; the file must arrive with that
// size, or with `listed` (its listed size, -1: not known) when the server gives none
// (`sized` hears the expected size; 0 when not known). A failure of the component is
// logged as "Download failed: " and its message.
bool ComponentDownload(TkivFTPS& component, const std::string& remote, const std::string& local,
                       const std::function<void(std::int64_t)>& sized, const LogFn& log, std::int64_t listed = -1);

// After the component's last command was answered "550": true when a date query of
// `remote` is answered "550" too (unlike a size query, no transfer type refuses one),
// so the server has no such file; false at any other answer.
bool ConfirmedMissing(TkivFTPS& component, const std::string& remote);

// The size the server holds of `remote`: its SIZE, else its entry in the listing of its
// folder (read by this lookup alone, not by the component's DirList handler);
// kNoSuchFile when SIZE answered "550" and the whole listing lacks the name,
// kSizeUnknown when neither tells.
std::int64_t StoredSize(TkivFTPS& component, const std::string& remote);

// Sends `local` to `remote`. A store the server confirmed fails all the same when the
// server then holds another size than was sent (its SIZE, else its listing's) or no
// such file: the log hears StoreFailure's line and the file is deleted.
// When it fails after `began` (see UploadBegan) the file is deleted again; the
// component logs on again by itself when the session ended.
bool ComponentUpload(TkivFTPS& component, const std::string& local, const std::string& remote,
                     const std::function<bool()>& began, const LogFn& log);

class KivFtpOps : public FtpOps {
 public:
  // Watches the component's trace for UploadBegan (the handler there keeps running).
  KivFtpOps(TkivFTPS& component, LogFn log);
  ~KivFtpOps() override;
  KivFtpOps(const KivFtpOps&) = delete;
  KivFtpOps& operator=(const KivFtpOps&) = delete;
  bool Download(const std::string& remote, const std::string& local, std::int64_t listed) override;
  bool Upload(const std::string& local, const std::string& remote) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& remote) override;
  std::int64_t Size(const std::string& remote) override { return StoredSize(k_, remote); }

 private:
  TkivFTPS& k_;
  LogFn log_;
  TkivFTPS::Handler<TkivFTPSPITrailEventParams> trace_;  // the handler that was there
  bool began_ = false;
};

}  // namespace transfer
