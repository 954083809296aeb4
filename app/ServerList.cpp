#include "app/core/ServerList.h"

#include <QCoreApplication>

#include <exception>
#include <memory>
#include <utility>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "platform/clock.h"
#include "platform/text.h"

// ---- TfrmComFunc: listing a folder into the server list ---------------------------------

namespace {

// Start of the series of listings that the busy window's "Seconds:" panel times.
std::int64_t gListingStartSeconds = 0;

std::int64_t NowSeconds() { return platform::clock().MonotonicMs() / 1000; }

// The permission records as a listing began, indexed by user ID, so that each row
// of a folder does not walk every record for its two names. The index has a copy
// of its own: the listing lets window messages run, and a change of the records
// meanwhile must not leave it pointing at text that is gone.
struct ListingUsers {
  explicit ListingUsers(const std::vector<std::string>& users) : records(users), index(records) {}
  const std::vector<std::string> records;
  const jobs::UserNames index;
};
std::unique_ptr<ListingUsers> gListingUsers;

}  // namespace

serverlist::Settings TfrmComFunc::ListingSettings() const {
  const TfrmComFunc& f = *this;
  serverlist::Settings s;
  s.filterDays = f.FilterDays;
  if (!frmMainForm) return s;
  const TfrmMainForm& m = *frmMainForm;
  s.timeZone = m.TimeZone;
  s.doFilter = m.DoFilter;
  s.importId = m.ImportID[0];
  s.locFilter = m.LocFilter;
  s.location = m.Location;
  s.hideComp = m.HideComp;
  s.addlExt1 = m.AddlExt1;
  s.addlExt2 = m.AddlExt2;
  s.sizes = jobs::VoiceSizes{m.WavSize, m.DssSize, m.Mp3Size, m.VoxSize};
  s.users = &m.UserList;
  if (gListingUsers) {
    s.users = &gListingUsers->records;
    s.userNames = &gListingUsers->index;
  }
  return s;
}

bool TfrmComFunc::FtpListFolder(const std::string& folder) {
  FolderEntryCount = 0;
  if (frmBusy) {
    frmBusy->AddLine("Loading folder " + platform::PathText(folder));
    frmBusy->SetPanel(0, "Folder:  " + platform::PathText(folder));
    if (frmBusy->PanelText(2).empty()) gListingStartSeconds = NowSeconds();
  }
  if (!frmMainForm) return false;
  // A listing inside another gives the outer one its index back when it ends.
  std::unique_ptr<ListingUsers> outer =
      std::exchange(gListingUsers, std::make_unique<ListingUsers>(frmMainForm->UserList));
  struct Restore {
    std::unique_ptr<ListingUsers>& outer;
    ~Restore() { gListingUsers = std::move(outer); }
  } restore{outer};
  frmMainForm->ListView2.BeginUpdate();
  frmMainForm->StatusBarFTP.Set(2, Host + " " + platform::PathText(FtpCurrentDir()));
  bool result;
  if (WinInet) {
    result = UnlFTP1->ListDir(folder);
    if (!result) WriteLog("Dir listing failed: " + platform::PathText(folder));
  } else if (!ResumeKivSession()) {
    WriteLog("Dir list failed: " + platform::PathText(folder));
    result = false;
  } else {
    result = true;
    try {
      kivFTPS1->SetTransferMode(tmBinary);
      kivFTPS1->SetRemoteFile(folder);
      kivFTPS1->ListDirectoryLong();
    } catch (const std::exception& e) {
      WriteLog(std::string("Dir list failed: ") + e.what());
      result = false;
    }
  }
  // What the lists show of a folder whose listing failed may be incomplete: the
  // engines decide nothing on it until it is listed again.
  const std::string name = platform::ToLowerAscii(serverlist::FolderName(folder));
  if (result)
    UnlistedFolders.erase(name);
  else
    UnlistedFolders.insert(name);
  frmMainForm->ListView2.EndUpdate();
  if (frmBusy) {
    frmBusy->SetPanel(1, "Files:  " + std::to_string(frmMainForm->ListView2.Count()));
    frmBusy->SetPanel(2, "Seconds:  " + std::to_string(NowSeconds() - gListingStartSeconds));
  }
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  return result;
}

void TfrmComFunc::WinInetDirEntry(TUnlFTP* sender, const wininet::WIN32_FIND_DATAA& entry) {
  if (!frmMainForm) return;
  auto outcome = serverlist::AddFindData(frmMainForm->ListView2, frmMainForm->RemoteAttachmentList,
                                         ListingSettings(), sender->CurrentDir, entry, platform::clock().Now());
  if (outcome == serverlist::EntryOutcome::Row && frmBusy && frmBusy->isVisible()) {
    ++FolderEntryCount;
    if (FolderEntryCount % 100 == 0)
      frmBusy->ReplaceLastLine("Please wait.  Loading folder " +
                               platform::PathText(serverlist::FolderName(sender->CurrentDir)) + ", file " +
                               std::to_string(FolderEntryCount));
  }
}

void TfrmComFunc::kivFTPS1DirList(TkivFTPS& sender, TkivFTPSDirListEventParams& p) {
  if (!frmMainForm) return;
  // A name that is no safe local file name is not listed.
  for (unsigned char c : p.FileName)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return;
  const platform::DateTime now = platform::clock().Now();
  platform::DateTime listed = now;
  try {
    listed = serverlist::ParseListDate(p.FileTime, now);
  } catch (const std::exception&) {
  }
  const std::string folder = sender.RemoteFile();
  // The size is the listing's 32-bit number: past 2 GiB it is read unsigned.
  auto outcome = serverlist::AddEntry(frmMainForm->ListView2, frmMainForm->RemoteAttachmentList,
                                      ListingSettings(), serverlist::Handler::Component, folder, p.FileName,
                                      static_cast<std::uint32_t>(p.FileSize), listed, now);
  if (outcome == serverlist::EntryOutcome::Row && frmBusy && frmBusy->isVisible()) {
    ++FolderEntryCount;
    if (FolderEntryCount % 100 == 0)
      frmBusy->ReplaceLastLine("Please wait.  Loading folder " + platform::PathText(serverlist::FolderName(folder)) +
                               ", file " +
                               std::to_string(FolderEntryCount));
  }
}

platform::DateTime TfrmComFunc::ParseDosListDate(const std::string& text) { return serverlist::ParseDosListDate(text); }

platform::DateTime TfrmComFunc::ParseUnixListDate(const std::string& text) {
  return serverlist::ParseUnixListDate(text, platform::clock().Now());
}
