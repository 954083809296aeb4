// Set Permissions on a real FTP server: perm.ini goes up encrypted under a passing
// name and replaces enc.prm only when whole; the passing copies never stay. Secrets
// never reach a report or the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/Status.h"
#include "app/Users.h"
#include "app/core/JobName.h"
#include "app/core/Permissions.h"
#include "app/core/UnlFTP.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/FtpServer.h"

namespace {

using tmtest::FtpFault;
using tmtest::FtpServer;

// Runs the permission commands through the main form against an FTP server in a temporary folder,
// then judges them by the message boxes, the commands the server received and the files left
// behind. The fixture writes this text to perm.ini before each test, and a test that needs a
// session calls Connect, with faults if the server is to refuse a step. Answers to questions are
// queued before the command runs. Success is proved by decrypting the server's enc.prm and
// comparing it with this text.
const std::string kPermIni = "[Startup]\r\nU0=00001Ada Admin                00  02\r\nU1=00012Dr Ada Quill             0305"
                             "01\r\n";
const std::string kQuestion = "This function will set new user permissions on the FTP site.  Do you wish to continue?";

class SetPermissionsTest : public apptest::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    platform::setClock(nullptr);  // the server's files carry real times
    tmtest::WriteFile("perm.ini", kPermIni);
  }
  // Returns void because ASSERT_TRUE leaves by a plain return. Tests that need an older enc.prm
  // write it to root_ before calling this.
  void Connect(std::vector<FtpFault> faults = {}) {
    FtpServer::Options o;
    o.root = root_.path();
    o.users = {{"admin", kPassword, ""}};
    o.faults = std::move(faults);
    server_ = std::make_unique<FtpServer>(o);
    frmComFunc->Password = kPassword;
    ASSERT_TRUE(ConnectPlatformClient(*server_, "admin", kPassword));
  }
  // The server's enc.prm decrypted.
  std::string ServerPermissions() {
    // The plain text goes to scratch_, not root_, so it does not land in the folder that
    // NoPassingCopies searches.
    permissions::DecryptPermissionFile(root_ / "enc.prm", scratch_ / "plain");
    return scratch_.Read("plain");
  }
  // Takes the texts and empties the list, so a later check sees just the boxes shown after this
  // call.
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts = MessageTexts();
    dialogs.boxes.clear();
    return texts;
  }
  // Checks the fixed name enc.tmp on both sides, then the top level of the server's folder for
  // staging names, without entering subfolders.
  void NoPassingCopies() {
    EXPECT_FALSE(platform::PathExists("enc.tmp"));
    EXPECT_FALSE(platform::PathExists(root_ / "enc.tmp"));
    for (const auto& e : std::filesystem::directory_iterator(root_.path()))
      EXPECT_FALSE(jobs::IsServerStagingName(e.path().filename().string())) << e.path();
  }

  // Shares the word "unmistakable" with the encryption password below, so one search finds the
  // tail of either even if the characters before it were altered.
  static constexpr char kPassword[] = "Pw-q7Zr4!unmistakable";
  // Declared before server_: members are destroyed in reverse order, so the server goes before the
  // folder it serves.
  tmtest::TempDir root_, scratch_;
  std::unique_ptr<FtpServer> server_;
};

// No answer is queued, as both refusals come before the question. With the flag set the permission
// check speaks first, although there is no connection either.
TEST_F(SetPermissionsTest, DeniedAndNotConnected) {
  frmMainForm->LimitedAdminFlag = true;
  frmMainForm->RunCommand("SetPermissions1Click");
  frmMainForm->LimitedAdminFlag = false;
  frmMainForm->RunCommand("SetPermissions1Click");
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[0].text, "Permissions for this function denied.");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONWARNING);
  EXPECT_EQ(dialogs.boxes[1].text, "You must be connected to the FTP site to perform this function.");
  EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_OK);
  NoPassingCopies();
}

TEST_F(SetPermissionsTest, SetThenGetGivesBackPermIni) {
  Connect();
  // Answering No must end the command after one box, with no STOR sent.
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->RunCommand("SetPermissions1Click");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Set Permissions");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONQUESTION);
  EXPECT_TRUE(server_->Commands("STOR").empty());
  dialogs.boxes.clear();

  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("SetPermissions1Click");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kQuestion, "Permissions set."}));
  // Stored under a staging name, then renamed onto enc.prm.
  const std::vector<std::string> stored = server_->Commands("STOR");
  // The command list still covers the declined run, so a count of one means that the accepted run
  // stored once.
  ASSERT_EQ(stored.size(), 1u);
  // Each entry is the whole command line, so substr(5) drops "STOR " and leaves the name.
  EXPECT_TRUE(jobs::IsServerStagingName(stored[0].substr(5))) << stored[0];
  EXPECT_EQ(server_->Commands("RNTO"), std::vector<std::string>{"RNTO enc.prm"});
  EXPECT_EQ(ServerPermissions(), kPermIni);
  NoPassingCopies();

  // Overwrites the local file first, so the match below can come just from what the server sent
  // back.
  tmtest::WriteFile("perm.ini", "changed locally");
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("GetPermissions1Click");
  EXPECT_EQ(tmtest::ReadFile("perm.ini"), kPermIni);
}

TEST_F(SetPermissionsTest, AFailedUploadKeepsTheServersFile) {
  root_.Write("enc.prm", "the server's permissions, byte for byte");
  Connect({FtpFault::AfterData("STOR", 0, "552 Quota exceeded.")});
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("SetPermissions1Click");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kQuestion, "Permissions could not be set."}));
  EXPECT_EQ(root_.Read("enc.prm"), "the server's permissions, byte for byte");
  // Shows that an upload was tried; otherwise the unchanged enc.prm would prove nothing.
  EXPECT_FALSE(server_->Commands("STOR").empty());
  NoPassingCopies();
}

TEST_F(SetPermissionsTest, AServerThatWillNotRenameOntoAFile) {
  root_.Write("enc.prm", "old");
  // The 550 reply must not surface: the command still reports success and enc.prm holds the new
  // text.
  Connect({FtpFault::Reply("RNTO", 1, "550 Rename failed: the file exists.")});
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("SetPermissions1Click");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kQuestion, "Permissions set."}));
  EXPECT_EQ(ServerPermissions(), kPermIni);
  // The older file moved aside to a staging name and went once the new one was in place.
  const std::vector<std::string> deleted = server_->Commands("DELE");
  // The single DELE names a staging file, so enc.prm itself was not deleted to make room.
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_TRUE(jobs::IsServerStagingName(deleted[0].substr(5))) << deleted[0];
  NoPassingCopies();
}

TEST_F(SetPermissionsTest, AMissingPermIniSaysSoAndSendsNothing) {
  platform::DeleteFile("perm.ini");
  root_.Write("enc.prm", "old");
  Connect();
  // The question comes before perm.ini is looked at, so Yes is needed to reach the error in the
  // second box.
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("SetPermissions1Click");
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_OK | platform::MB_ICONERROR);
  EXPECT_TRUE(server_->Commands("STOR").empty());
  EXPECT_EQ(root_.Read("enc.prm"), "old");
  NoPassingCopies();
}

TEST_F(SetPermissionsTest, SecretsReachNoReportAndNoLog) {
  const std::string encryptPassword = "Enc-k3Yv9~unmistakable";
  frmMainForm->EncryptPassword = encryptPassword;
  // Encryption is on with its own password, so the last check also shows that the permission file
  // gets no second layer from it.
  frmMainForm->EncryptFiles = true;
  Connect({FtpFault::AfterData("STOR", 1, "552 Quota exceeded.")});
  // A failed and a good upload, the users report, every summary report, a detail report.
  for (int i = 0; i < 2; ++i) {
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->RunCommand("SetPermissions1Click");
  }
  {
    // The callback sends the form's log lines to the log that is searched below.
    TfrmUsers users(9, "Tallowmere", [](const std::string& l) { frmComFunc->WriteLog(l); });
    users.FormShow();
    users.Preview1Click();
  }
  jobs::JobRow row;
  row.caption = "C 0301-001-00012TRX0103 a.wav";
  row.sub = {"Completed", "0301-001", "type3", "Dr Ada Quill", "Tess Rix", "North", "120KB", "1.10min", ""};
  frmMainForm->ListView2.AddRow(row);
  frmMainForm->SyncUp();
  for (int tab = 0; tab < statussum::kTabCount; ++tab) {
    frmStatus->SetCurrentTab(tab);
    frmStatus->btnSummaryReportClick();
    // The detail report follows the selection of the first row, on every tab.
    frmStatus->List(tab).SetSelected(0, true);
    frmStatus->btnDetailReportClick();
  }
  frmComFunc->WriteLog("end of test");
  for (const char* file : {"log.txt", "users.txt", "status_summary.txt", "report3.txt"}) {
    const std::string text = tmtest::ReadFile(file);
    // An empty text would pass the three searches below without showing anything.
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_EQ(text.find(kPassword), std::string::npos) << file;
    EXPECT_EQ(text.find(encryptPassword), std::string::npos) << file;
    EXPECT_EQ(text.find("unmistakable"), std::string::npos) << file;
  }
  EXPECT_EQ(ServerPermissions(), kPermIni) << "the permission file is sent as it was encrypted";
}

}  // namespace
