// The permission file as the forms use it: log-on check, user list, Security menu.
#include "app/core/Permissions.h"

#include <QCoreApplication>
#include <QTimer>

#include <stdexcept>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Users.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/launch.h"

int TfrmComFunc::LoadPermissions(const std::string& userId, const std::string& role) {
  TfrmMainForm* m = frmMainForm;
  platform::DeleteFile("enc.prm");
  // A server without a permission file is no failure: nothing is logged of it.
  if (!FtpDownloadIfThere("enc.prm", "enc.prm")) {
    if (m) {
      if (m->CurrentUserRecord.empty()) m->CurrentUserRecord.assign(1, '\0');
      m->CurrentUserRecord[0] = '\0';
    }
    return -2;
  }
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  try {
    permissions::DecryptPermissionFile("enc.prm", "perm.dat");
  } catch (const std::exception&) {
    platform::dialogs().MessageBox("Error reading permissions.  Contact the administrator to check permissions.",
                                   "Tallowmere Error", platform::MB_OK | platform::MB_ICONWARNING);
    if (role == "02") return -2;
    // The program cannot go on without the user's rights, but it closes the normal
    // way (settings kept, log written) instead of ending on the spot.
    WriteLog("Error reading permissions file.");
    permissions::RequestClose();
    return -2;
  }
  std::vector<std::string> records = permissions::ReadRecords("perm.dat");
  if (m) m->UserList = records;
  permissions::Lookup l = permissions::FindUser(records, userId, role, m ? m->CurrentUserRecord : std::string());
  // Only a record of the user sets the record and the "validated" text; a file
  // without administrators lets the user in with neither.
  if (l.matched && m) {
    m->CurrentUserRecord = l.record;
    if (l.limitedAdmin) m->LimitedAdminFlag = true;
    m->StatusBar1.Set(3, "User " + userId + " validated, permissions set");
  }
  return l.result;
}

void TfrmComFunc::LoadUserList() {
  if (frmMainForm) frmMainForm->UserList = permissions::ReadRecords("perm.dat");
}

// ---- Security menu: the server copy of the permission file ------------------------------

namespace {

// Limited administrators may not touch the permission file.
bool SecurityDenied(const TfrmMainForm& m) {
  if (!m.LimitedAdminFlag) return false;
  platform::dialogs().MessageBox("Permissions for this function denied.", m.TitleText,
                                 platform::MB_OK | platform::MB_ICONWARNING);
  return true;
}

bool NotConnected(const TfrmMainForm& m) {
  if (frmComFunc && frmComFunc->FtpConnected()) return false;
  platform::dialogs().MessageBox("You must be connected to the FTP site to perform this function.", m.TitleText,
                                 platform::MB_OK);
  return true;
}

}  // namespace

void TfrmMainForm::GetPermissions1Click() {
  if (SecurityDenied(*this) || NotConnected(*this)) return;
  if (platform::dialogs().MessageBox(
          "This function will retrieve a copy of user permissions from the FTP site.  Do you wish to continue?",
          "Get Permissions", platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
    return;
  platform::DeleteFile("enc.prm");
  if (!frmComFunc->FtpDownload("enc.prm", "enc.prm")) {
    platform::dialogs().MessageBox("Permissions could not be received.", TitleText,
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  platform::dialogs().MessageBox("Permissions received.", TitleText, platform::MB_OK | platform::MB_ICONINFORMATION);
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  try {
    permissions::DecryptPermissionFile("enc.prm", "perm.dat");
    if (platform::CopyFile("perm.dat", "perm.ini", platform::CopyMode::Replace))
      throw std::runtime_error("perm.ini not written");
  } catch (const std::exception&) {
    platform::dialogs().MessageBox("Error reading permissions file.", "Tallowmere Error",
                                   platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  frmComFunc->LoadUserList();
  // The users editor lies outside this program; it may be missing.
  platform::StartProgram({platform::FindCompanion("Users.exe").value_or("Users.exe")});
}

void TfrmMainForm::SetPermissions1Click() {
  if (SecurityDenied(*this)) return;
  frmComFunc->LoadUserList();
  if (NotConnected(*this)) return;
  if (platform::dialogs().MessageBox(
          "This function will set new user permissions on the FTP site.  Do you wish to continue?", "Set Permissions",
          platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONQUESTION) != platform::IDYES)
    return;
  // The encrypted copy is only ever a passing file: gone however the command ends.
  struct LocalCopy {
    LocalCopy() { platform::DeleteFile("enc.tmp"); }
    ~LocalCopy() { platform::DeleteFile("enc.tmp"); }
  } localCopy;
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  try {
    permissions::EncryptPermissionFile("perm.ini", "enc.tmp");
  } catch (const std::exception& e) {
    frmComFunc->WriteLog(std::string("Set Permissions: ") + e.what());
    platform::dialogs().MessageBox(e.what(), TitleText, platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  // The server's permission file is replaced only by a whole new one: the upload goes
  // to a staging name first, as every upload does.
  const bool set = frmComFunc->SendFile("enc.tmp", "enc.prm");
  platform::dialogs().MessageBox(set ? "Permissions set." : "Permissions could not be set.", TitleText,
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
}

void TfrmMainForm::Users1Click() {
  if (SecurityDenied(*this)) return;
  if (Timer2) Timer2->stop();
  {
    TfrmUsers users(JobTypeCount, TitleText, [](const std::string& line) {
      if (frmComFunc) frmComFunc->WriteLog(line);
    }, this);
    users.exec();
  }
  if (Timer2 && AnyScheduleFlag()) Timer2->start();
  platform::dialogs().MessageBox(
      "Use the \"Security | Set Permissions\" menu option to copy any new permissions to the FTP site.", TitleText,
      platform::MB_OK);
  frmComFunc->LoadUserList();
}

void TfrmMainForm::RemovePermissions1Click() {
  if (SecurityDenied(*this) || NotConnected(*this)) return;
  if (platform::dialogs().MessageBox(
          "This function will remove all user permissions from the FTP site.  Do you wish to continue?",
          "Remove Permissions", platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONQUESTION) !=
      platform::IDYES)
    return;
  const bool removed = frmComFunc->FtpDelete("enc.prm");
  platform::dialogs().MessageBox(removed ? "Permissions removed from FTP site." : "No permissions exist on FTP site.",
                                 TitleText, platform::MB_OK | platform::MB_ICONINFORMATION);
}
