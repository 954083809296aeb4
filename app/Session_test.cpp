// Session start: the rules of the job-type list and the permission records, and a
// whole log-on against a real FTP server that holds a permission file made by
// `openssl enc`.
#include "app/core/Session.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <memory>

#include "tests/support/AppTestEnv.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/FtpBackEnd.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "app/core/ServerList.h"
#include "app/core/Permissions.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using tmtest::FtpServer;

TEST(HighestJobType, Table) {
  struct {
    const char* list;
    int want;
  } cases[] = {{"9", 9}, {"1,3,5-8", 8}, {"1 2", 12}, {"123", 12}, {"", 1}, {",,", 1}, {"20,3", 20}, {"3-15", 15}};
  for (auto& c : cases) EXPECT_EQ(TfrmComFunc::HighestJobType(c.list, 1), c.want) << c.list;
  EXPECT_EQ(TfrmComFunc::HighestJobType("", 9), 9);
}

TEST(FtpBackEnd, TlsModeByPort) {
  using ftpbackend::TlsStart;
  struct {
    int port;
    TlsStart start;
    bool protP;
  } cases[] = {{21, TlsStart::None, false},      {2121, TlsStart::None, false},   {2500, TlsStart::Explicit, true},
               {990, TlsStart::Implicit, true},  {11754, TlsStart::Implicit, false}, {0, TlsStart::None, false}};
  for (auto& c : cases) {
    EXPECT_EQ(ftpbackend::TlsStartForPort(c.port), c.start) << c.port;
    EXPECT_EQ(ftpbackend::SendsProtP(c.port), c.protP) << c.port;
  }
}

TEST(JobTypeFolders, Walker) {
  struct {
    const char* list;
    bool author;
    std::vector<int> want;
  } cases[] = {
      {"1,3,5-8", true, {1, 3, 5, 6, 7, 8}},
      {"3,3", true, {3}},
      {"8-5", true, {}},
      {"12", true, {12}},
      {"9", true, {9}},
      {"9", false, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"1, 2 -4", true, {1, 2, 3, 4}},
      {"0,2", true, {2}},
      {"123,4", true, {12, 4}},
      {"2-3,3-4", false, {2, 3, 4}},
  };
  for (auto& c : cases) {
    std::vector<int> listed;
    std::string text;
    session::ListJobTypeFolders(c.list, TfrmComFunc::HighestJobType(c.list, 1), c.author, text, [&](int n) {
      listed.push_back(n);
      return true;
    });
    EXPECT_EQ(listed, c.want) << c.list;
  }
  // A cancel stops the walk after the folder being listed.
  std::vector<int> listed;
  std::string text;
  session::ListJobTypeFolders("1,3,5-8", 8, true, text, [&](int n) {
    listed.push_back(n);
    return n < 5;
  });
  EXPECT_EQ(listed, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(text, " 1, 3, 5,");
}

// A permission record: ID, name, grant 1, two flags, user type, grants 2-5, flag.
std::string Record(const std::string& id, const std::string& type, const std::string& g1, const std::string& g2,
                   const std::string& g3 = "00") {
  std::string name = "Dr Test";
  name.resize(25, ' ');
  return id + name + g1 + "01" + type + g2 + g3 + "00" + "00" + "N";
}

TEST(Permissions, GrantsAndUserLookup) {
  std::string r = Record("00012", "01", "03", "05");
  ASSERT_EQ(r.size(), 45u);
  EXPECT_EQ(session::Grant(r, 0), 3);
  EXPECT_EQ(session::Grant(r, 1), 5);
  EXPECT_EQ(session::Grant(r, 2), 0);
  EXPECT_EQ(session::GrantText(r, 1), "05");
  EXPECT_EQ(session::Grant(std::string(30, ' ') + " 7", 0), 7);
  EXPECT_EQ(session::Grant(std::string(30, ' ') + "x7", 0), 0);
  EXPECT_EQ(session::Grant("short", 0), 0);

  std::vector<std::string> records = {Record("00012", "02", "01", "00"), Record("00012", "01", "03", "05"),
                                      Record("0004 ", "01", "07", "00"), Record("00012", "01", "04", "00")};
  auto l = permissions::FindUser(records, "00012", "01", "");
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.record, records[3]);  // the later record wins
  EXPECT_EQ(permissions::FindUser(records, "0004 ", "01", "").result, 0);
  EXPECT_EQ(permissions::FindUser(records, "00013", "01", "").result, -1);
  // Role 01 with only a record of type 02 for that user: not found.
  EXPECT_EQ(permissions::FindUser({Record("00077", "02", "01", "00")}, "00077", "01", "").result, -1);
  // Role 02: a type 03 record makes a limited administrator.
  auto admin = permissions::FindUser({Record("00001", "02", "01", "00"), Record("00077", "03", "02", "00")}, "00077",
                                     "02", "");
  EXPECT_EQ(admin.result, 0);
  EXPECT_TRUE(admin.limitedAdmin);
  // Role 02 with no administrator in the file lets everyone in; with one, not.
  auto open = permissions::FindUser({Record("00012", "01", "01", "00")}, "99999", "02", "kept");
  EXPECT_EQ(open.result, 0);
  EXPECT_FALSE(open.matched);  // let in, but with no record of its own: nothing validated
  EXPECT_EQ(open.record, "kept");
  EXPECT_TRUE(admin.matched);
  EXPECT_EQ(permissions::FindUser({Record("00001", "02", "01", "00")}, "99999", "02", "").result, -1);
}

TEST(Permissions, RecordsEndAtTheTemplateOrAGap) {
  tmtest::TempDir d;
  std::string t = permissions::kRecordTemplate;
  d.Write("p.ini", "[Startup]\r\nU0=" + Record("00012", "01", "03", "05") + "\r\nU1=" + Record("00013", "01", "01", "00") +
                       "xxxx\r\nU2=" + t + "\r\nU3=" + Record("00014", "01", "01", "00") + "\r\n");
  auto records = permissions::ReadRecords(d / "p.ini");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].size(), 45u);  // cut to 45 characters
  d.Write("gap.ini", "[Startup]\r\nU0=" + Record("00012", "01", "03", "05") + "\r\nU2=" + Record("00013", "01", "01", "00") + "\r\n");
  EXPECT_EQ(permissions::ReadRecords(d / "gap.ini").size(), 1u);
  EXPECT_TRUE(permissions::ReadRecords(d / "missing.ini").empty());
}

TEST(LoginReply, MergeRules) {
  tmtest::TempDir d;
  const std::string ini = d / "ftp.ini", reply = d / "settings.ini";
  auto value = [&](const char* key) { return platform::GetPrivateProfileString("Startup", key, "<none>", 100, ini); };
  struct Case {
    const char* reply;
    const char* importId;
    const char* jobTypes;
    const char* wavSize;
  } cases[] = {
      {"Success=1\r\nImportID=00012\r\nJobTypes=1,3\r\nWavSize=61\r\n", "00012", "1,3", "61"},
      {"Success=1\r\nJobTypes=   \r\n", "", "5", ""},  // no ImportID empties it; blank JobTypes kept
      {"Success=1\r\n", "", "5", ""},
  };
  for (auto& c : cases) {
    tmtest::WriteFile(ini, "[Startup]\r\nImportID=00099\r\nJobTypes=5\r\nWavSize=60\r\nHost=h\r\n");
    tmtest::WriteFile(reply, std::string("[Startup]\r\n") + c.reply);
    session::MergeLoginReply(reply, ini);
    EXPECT_EQ(value("ImportID"), c.importId) << c.reply;
    EXPECT_EQ(value("JobTypes"), c.jobTypes) << c.reply;
    EXPECT_EQ(value("WavSize"), c.wavSize) << c.reply;
    EXPECT_EQ(value("Host"), "h");
  }
  for (auto [text, ok] : std::vector<std::pair<const char*, bool>>{
           {"Success=1", true}, {"Success=7", true}, {"Success=0", false}, {"Success=true", false},
           {"Success=", false}, {"Reason=x", false}}) {
    tmtest::WriteFile(reply, std::string("[Startup]\r\n") + text + "\r\n");
    EXPECT_EQ(session::LoginSucceeded(reply), ok) << text;
  }
  EXPECT_EQ(session::UserIdText("12"), "12   ");
  EXPECT_EQ(session::UserIdText("1234567"), "12345");
}

// ---- against a real server ---------------------------------------------------------------

class SessionTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The server's files carry real times: the session compares them with the real clock.
    platform::setClock(nullptr);
    permissions::ClearCloseRequest();
    CreateForms();
    frmMainForm->ProgramMode = 1;
    frmMainForm->ImportID[0] = "00012";
  }
  void StartServer() {
    FtpServer::Options o;
    o.root = root_.path();
    o.users = {{"dict", "s3cret", ""}};
    server_ = std::make_unique<FtpServer>(o);
    frmComFunc->Host = server_->Host();
    frmComFunc->FTPPort = server_->Port();
    frmComFunc->UserName = "dict";
    frmComFunc->Password = "s3cret";
    frmComFunc->PassiveMode = true;
    frmComFunc->WinInet = true;
  }
  // enc.prm on the server: perm.ini encrypted by the openssl command line.
  void PutPermissionFile(const std::string& permIni) {
    const std::string plain = scratch_ / "perm.ini";
    tmtest::WriteFile(plain, permIni);
    std::string key;
    for (unsigned char c : std::string(permissions::kKeyText)) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      key += hex;
    }
    key.resize(64, '0');
    auto r = tmtest::RunProcess({"openssl", "enc", "-aes-256-ecb", "-K", key, "-in", plain, "-out", root_ / "enc.prm"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The shared form's platform client, set for the test server's user (not connected).
  TUnlFTP& Client() {
    TUnlFTP& c = *frmComFunc->UnlFTP1;
    c.Host = server_->Host();
    c.Port = static_cast<std::uint16_t>(server_->Port());
    c.UserName = "dict";
    c.Password = "s3cret";
    return c;
  }
  void Touch(const std::string& rel, int daysAgo, std::size_t size = 1024) {
    std::string p = root_.Write(rel, std::string(size, 'v'));
    platform::SetModifiedTime(p, std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400);
  }

  tmtest::TempDir root_, scratch_;
  std::unique_ptr<FtpServer> server_;
};

// A server without a permission file: the log-on goes on without a record of the user,
// logs nothing of the file and keeps its connection, on either back end. A file that
// is there and cannot be fetched still says why in the log.
TEST_F(SessionTest, AMissingPermissionFileIsNoFailure) {
  StartServer();
  root_.Write("type9/.keep", "");
  struct Case {
    const char* what;
    bool there;
    std::vector<tmtest::FtpFault> faults;
    const char* logged;  // the log's word on the file (none: nothing)
  } cases[] = {
      {"no permission file", false, {}, nullptr},
      {"one the server will not send", true, {tmtest::FtpFault::Reply("RETR", 0, "451 Local error in processing.")},
       "451 Local error in processing."},
      {"one the server refuses as if it had none", true, {tmtest::FtpFault::Reply("RETR", 0, "550 Permission denied.")},
       "550 Permission denied."},
  };
  for (const bool winInet : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (winInet ? ", platform client" : ", component"));
      frmComFunc->WinInet = winInet;
      if (c.there)
        PutPermissionFile("[Startup]\r\nU0=" + Record("00012", "01", "09", "00") + "\r\n");
      else
        std::filesystem::remove(root_ / "enc.prm");
      server_->SetFaults(c.faults);
      server_->ClearCommands();
      platform::DeleteFile("log.txt");
      frmMainForm->CurrentUserRecord = Record("00012", "01", "09", "00");
      ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
      ASSERT_FALSE(frmMainForm->CurrentUserRecord.empty());
      EXPECT_EQ(frmMainForm->CurrentUserRecord[0], '\0');
      EXPECT_FALSE(platform::FileExists("enc.prm"));
      EXPECT_EQ(server_->Commands("USER").size(), 1u);
      const std::string log = tmtest::ReadFile("log.txt");
      if (c.logged) {
        // The platform client's texts of it name the file, which the log keeps out.
        if (!winInet) {
          EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
      } else {
        for (const char* word : {"550", "failed", "No such file", "rror"})
          EXPECT_EQ(log.find(word), std::string::npos) << word << "\n" << log;
      }
      ASSERT_TRUE(frmComFunc->FtpLogoff());
    }
  }
}

TEST_F(SessionTest, LogOnListsTheGrantedFoldersAndSyncsLocalJobs) {
  StartServer();
  PutPermissionFile("[Startup]\r\nU0=" + Record("00001", "02", "01", "00") + "\r\nU1=" +
                    Record("00012", "01", "03", "05") + "\r\n");
  const std::string job = "C 0301-001-00012TRX0103 dictation.wav";
  Touch("type3/" + job, 2, 120 * 1024);
  Touch("type3/C 0301-001-00012TRX0103 dictation.hdr_", 2, 100);
  Touch("type3/S 0301-001-00012TRX0103 dictation report.doc_", 2, 100);
  Touch("type3/C 0301-002-00012TRX0103 stale.wav", 150);          // older than FilterDays
  Touch("type3/N 0301-003-00012TRX0103 waiting.wav", 150);        // new jobs stay listed
  Touch("type5/U 0302-001-00012TRX0103 other.dss", 1, 102 * 1024);
  Touch("type7/U 0302-002-00012TRX0103 hidden.wav", 1);           // not granted
  // The local copy of the first job, still "Transferred" by an old transcriber.
  platform::CreateFolders("type3");
  tmtest::WriteFile("type3/T 0301-001-000120000 03 dictation.wav", "x");
  frmComFunc->LoadLocalJobs("");
  ASSERT_EQ(frmMainForm->ListView1.Count(), 1);

  server_->ClearCommands();
  ASSERT_TRUE(frmComFunc->FtpLogon());
  EXPECT_EQ(server_->Commands("LIST"), (std::vector<std::string>{"LIST type3", "LIST type5"}));
  EXPECT_TRUE(frmComFunc->FtpConnected());
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[1], "Admin granted access to folders:   03, 05");
  EXPECT_EQ(frmMainForm->CurrentUserRecord.substr(0, 5), "00012");
  EXPECT_EQ(frmMainForm->UserList.size(), 2u);

  const jobs::JobList& list = frmMainForm->ListView2;
  std::map<std::string, int> rows;
  for (int i = 0; i < list.Count(); ++i) rows[list.Row(i).caption] = i;
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_TRUE(rows.count(job));
  ASSERT_TRUE(rows.count("N 0301-003-00012TRX0103 waiting.wav"));
  const jobs::JobRow& r = list.Row(rows[job]);
  EXPECT_EQ(r.Text(jobs::kColType), "type3");
  EXPECT_EQ(r.Text(jobs::kColSize), "120KB");
  EXPECT_EQ(r.Text(jobs::kColLength), "2.00min");
  // The listing's date (a Unix listing gives minutes) as the list shows dates.
  platform::DateTime listed = platform::DateTime::FromTimeT(std::time(nullptr) - 2 * 86400);
  listed.second = 0;
  listed.millisecond = 0;
  EXPECT_EQ(r.Text(jobs::kColDateModified), jobs::ListDateTimeText(listed));
  EXPECT_EQ(list.Row(rows["U 0302-001-00012TRX0103 other.dss"]).Text(jobs::kColLength), "1.00min");

  ASSERT_EQ(frmMainForm->RemoteAttachmentList.size(), 2u);
  EXPECT_EQ(frmMainForm->RemoteAttachmentList[0].JobType, 3);
  // One document (and a header, which does not count): the one-document picture.
  EXPECT_EQ(frmComFunc->RemoteDocumentState(rows[job]), -1);

  // The local job took the server's letter and transcriber.
  EXPECT_TRUE(platform::FileExists("type3/C 0301-001-00012TRX0103 dictation.wav"));
  EXPECT_FALSE(platform::FileExists("type3/T 0301-001-000120000 03 dictation.wav"));

  // Log off: logged-out state, connection closed.
  EXPECT_TRUE(frmComFunc->FtpLogoff());
  EXPECT_FALSE(frmComFunc->FtpConnected());
  EXPECT_EQ(frmMainForm->ListView2.Count(), 0);
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], "Not connected");
  EXPECT_EQ(server_->Commands("QUIT").size(), 1u);
}

TEST_F(SessionTest, OneGrantNarrowsTheJobTypesOtherwiseTheListIsWalked) {
  StartServer();
  struct Case {
    const char* what;
    std::string permIni;  // empty: no permission file on the server
    const char* jobTypes;
    std::vector<std::string> lists;
    const char* jobTypesAfter;
    const char* panel1;
  } cases[] = {
      {"one grant below the count", "[Startup]\r\nU0=" + Record("00012", "01", "05", "00") + "\r\n", "9",
       {"LIST type5"}, "5", "Admin granted access to folders:   05"},
      {"one grant equal to the count", "[Startup]\r\nU0=" + Record("00012", "01", "09", "00") + "\r\n", "9",
       {"LIST type9"}, "9", "Admin granted access to folders:   09"},
      {"no permission file: the count's folder", "", "9", {"LIST type9"}, "9",
       "Displaying files in FTP type folders:  9"},
      {"not in the file: the list is walked", "[Startup]\r\nU0=" + Record("00013", "01", "05", "00") + "\r\n",
       "2,4-5", {"LIST type2", "LIST type4", "LIST type5"}, "2,4-5", "Displaying files in FTP type folders:  2,4-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(root_ / "enc.prm");
    if (!c.permIni.empty()) PutPermissionFile(c.permIni);
    frmMainForm->JobTypes = c.jobTypes;
    frmMainForm->JobTypeCount = TfrmComFunc::HighestJobType(c.jobTypes, 1);
    platform::WritePrivateProfileString("Startup", "JobTypes", c.jobTypes, "ftp.ini");
    server_->ClearCommands();
    ASSERT_TRUE(frmComFunc->FtpLogon());
    EXPECT_EQ(server_->Commands("LIST"), c.lists);
    EXPECT_EQ(frmMainForm->JobTypes, c.jobTypesAfter);
    EXPECT_EQ(frmMainForm->JobTypeCount, TfrmComFunc::HighestJobType(c.jobTypesAfter, 1));
    EXPECT_EQ(platform::GetPrivateProfileString("Startup", "JobTypes", "", 100, "ftp.ini"), c.jobTypesAfter);
    EXPECT_EQ(frmMainForm->StatusBarFTP.text[1], c.panel1);
    frmComFunc->FtpLogoff();
  }
}

TEST_F(SessionTest, ListingAFolderShowsItsProgressInTheBusyWindow) {
  StartServer();
  for (int i = 0; i < 150; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "type3/N 0301-%03d-00012TRX0103 a.wav", i);
    Touch(name, 1, 10);
  }
  Touch("type3/N 0301-000-00012TRX0103 a.hdr_", 1, 10);
  TUnlFTP& c = Client();
  c.Passive = true;
  ASSERT_TRUE(c.Connect("tallowmere"));
  frmBusy->show();
  frmBusy->Memo1->clear();
  ASSERT_TRUE(frmComFunc->FtpListFolder("type3"));
  EXPECT_EQ(frmComFunc->FolderEntryCount, 150);  // voice entries only
  EXPECT_EQ(frmBusy->PanelText(0), "Folder:  type3");
  EXPECT_EQ(frmBusy->PanelText(1), "Files:  150");
  EXPECT_EQ(frmBusy->PanelText(2).rfind("Seconds:  ", 0), 0u);
  const std::string memo = frmBusy->MemoText();
  EXPECT_NE(memo.find("Please wait.  Loading folder type3, file 100"), std::string::npos) << memo;
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], frmComFunc->Host + " /");
  // The next folder appends to the list and counts from 0 again.
  Touch("type5/N 0302-001-00012TRX0103 b.wav", 1, 10);
  ASSERT_TRUE(frmComFunc->FtpListFolder("type5"));
  EXPECT_EQ(frmComFunc->FolderEntryCount, 1);
  EXPECT_EQ(frmBusy->PanelText(1), "Files:  151");
  EXPECT_EQ(frmMainForm->RemoteAttachmentList.size(), 1u);
  frmBusy->hide();
}

TEST_F(SessionTest, ExitWhileConnectedAsksFirst) {
  StartServer();
  // Not connected: closing goes on without a question.
  EXPECT_TRUE(frmComFunc->ConfirmExit());
  EXPECT_TRUE(dialogs.boxes.empty());
  TUnlFTP& c = Client();
  ASSERT_TRUE(c.Connect("tallowmere"));
  struct {
    int answer;
    bool goesOn;
  } cases[] = {{platform::IDCANCEL, false}, {platform::IDOK, true}};
  for (auto& k : cases) {
    dialogs.boxes.clear();
    dialogs.QueueAnswer(k.answer);
    EXPECT_EQ(frmComFunc->ConfirmExit(), k.goesOn) << k.answer;
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Do you wish to disconnect and exit?");
    EXPECT_EQ(dialogs.boxes[0].caption, "Exit Program");
    EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OKCANCEL | platform::MB_ICONQUESTION);
    // Cancel keeps the session; OK logs off.
    EXPECT_EQ(frmComFunc->FtpConnected(), !k.goesOn);
    EXPECT_EQ(server_->Commands("QUIT").size(), k.goesOn ? 1u : 0u);
  }
}

TEST_F(SessionTest, WhileATransferRunsConnectAndRefreshDoNothing) {
  StartServer();
  TUnlFTP& c = Client();
  ASSERT_TRUE(c.Connect("tallowmere"));
  auto* button = qobject_cast<QAction*>(frmMainForm->Control("ConnectButton"));
  ASSERT_NE(button, nullptr);
  button->setChecked(true);
  frmProgress->show();
  server_->ClearCommands();
  frmMainForm->RunCommand("mnuConnectToFTPClick");
  frmMainForm->RunCommand("pmnuRefresh2Click");
  EXPECT_TRUE(button->isChecked());
  EXPECT_TRUE(frmComFunc->FtpConnected());
  EXPECT_TRUE(server_->Commands().empty());
  frmProgress->hide();
}

TEST_F(SessionTest, IsInLocalListFindsALocalCopyOfAServerJob) {
  platform::CreateFolders("type3");
  platform::DateTime now = platform::clock().Now();
  serverlist::Settings s;
  for (const char* name : {"C 0301-001-00012TRX0103 a.wa_", "N 0301-003-00012TRX0103 c.wav"})
    serverlist::AddEntry(frmMainForm->ListView2, frmMainForm->RemoteAttachmentList, s, serverlist::Handler::Platform,
                         "type3", name, 2048, now, now);
  ASSERT_EQ(frmMainForm->ListView2.Count(), 2);
  // An empty local list holds nothing.
  EXPECT_FALSE(frmMainForm->IsInLocalList(0));
  tmtest::WriteFile("type3/T 0301-001-00012TRX0103 a.wav", "x");
  frmComFunc->LoadLocalJobs("");
  ASSERT_EQ(frmMainForm->ListView1.Count(), 1);
  EXPECT_TRUE(frmMainForm->IsInLocalList(0));
  EXPECT_FALSE(frmMainForm->IsInLocalList(1));
}

TEST_F(SessionTest, FailedListingLogsTheBackEndOff) {
  StartServer();
  frmMainForm->InitialDir = "no-such-folder";
  EXPECT_FALSE(frmComFunc->FtpLogon());
  EXPECT_FALSE(frmComFunc->FtpConnected());
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], "Not connected");
  // The session was closed, not left open behind the "Not connected".
  EXPECT_EQ(server_->Commands("QUIT").size(), 1u);
  auto log = tmtest::ReadFile("log.txt");
  EXPECT_NE(log.find("Unable to connect to folder no-such-folder"), std::string::npos);
  EXPECT_NE(log.find("Logged out."), std::string::npos);
}

TEST_F(SessionTest, FailedLogOnLeavesThePanelsSayingNotConnected) {
  for (bool winInet : {false, true}) {
    SCOPED_TRACE(winInet);
    StartServer();
    frmComFunc->WinInet = winInet;
    server_.reset();  // nothing listens on its port any more
    EXPECT_FALSE(frmComFunc->FtpLogon());
    EXPECT_FALSE(frmComFunc->FtpConnected());
    EXPECT_EQ(frmMainForm->StatusBarFTP.text[1], "Not connected");
    EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], "Not connected");
  }
}

TEST_F(SessionTest, UnreadablePermissionFileEndsTheSessionThroughTheNormalClose) {
  StartServer();
  root_.Write("enc.prm", "this is no ciphertext at all");
  dialogs.QueueAnswer(platform::IDOK);
  EXPECT_FALSE(frmComFunc->FtpLogon());
  EXPECT_TRUE(permissions::CloseRequested());
  ASSERT_EQ(dialogs.boxes.size(), 1u);  // no question about disconnecting
  EXPECT_EQ(dialogs.boxes[0].text, "Error reading permissions.  Contact the administrator to check permissions.");
  EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere Error");
  EXPECT_FALSE(frmComFunc->FtpConnected());
  EXPECT_EQ(server_->Commands("QUIT").size(), 1u);
  auto log = tmtest::ReadFile("log.txt");
  EXPECT_NE(log.find("Error reading permissions file."), std::string::npos);
}

TEST_F(SessionTest, SecurityCommandsFetchAndRemoveTheServersPermissionFile) {
  StartServer();
  const std::string plain = "[Startup]\r\nU0=" + Record("00001", "02", "01", "00") + "\r\nU1=" +
                            Record("00012", "01", "03", "05") + "\r\n";
  PutPermissionFile(plain);
  tmtest::WriteFile("perm.ini", "the administrator's own copy");
  auto boxTexts = [&] {
    std::vector<std::string> texts;
    for (const auto& b : dialogs.boxes) texts.push_back(b.text);
    dialogs.boxes.clear();
    return texts;
  };
  const std::string notConnected = "You must be connected to the FTP site to perform this function.";
  const std::string getQuestion =
      "This function will retrieve a copy of user permissions from the FTP site.  Do you wish to continue?";
  const std::string removeQuestion =
      "This function will remove all user permissions from the FTP site.  Do you wish to continue?";

  // Not connected, then a limited administrator: nothing happens beyond the message.
  frmMainForm->RunCommand("GetPermissions1Click");
  frmMainForm->RunCommand("RemovePermissions1Click");
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{notConnected, notConnected}));
  TUnlFTP& c = Client();
  c.Passive = true;
  ASSERT_TRUE(c.Connect("tallowmere"));
  frmMainForm->LimitedAdminFlag = true;
  frmMainForm->RunCommand("GetPermissions1Click");
  frmMainForm->RunCommand("RemovePermissions1Click");
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Permissions for this function denied.",
                                                  "Permissions for this function denied."}));
  frmMainForm->LimitedAdminFlag = false;
  EXPECT_EQ(tmtest::ReadFile("perm.ini"), "the administrator's own copy");

  // No: nothing is fetched.
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->RunCommand("GetPermissions1Click");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Get Permissions");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
  boxTexts();
  EXPECT_EQ(tmtest::ReadFile("perm.ini"), "the administrator's own copy");

  // Yes: the server's file decrypted over perm.ini, and the user list read from it.
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("GetPermissions1Click");
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{getQuestion, "Permissions received."}));
  EXPECT_EQ(tmtest::ReadFile("perm.ini"), plain);
  EXPECT_EQ(frmMainForm->UserList.size(), 2u);

  // Remove: No keeps the file (No is the default button), Yes deletes it, a second
  // Yes finds nothing to delete.
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->RunCommand("RemovePermissions1Click");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Remove Permissions");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONQUESTION);
  boxTexts();
  EXPECT_TRUE(platform::FileExists(root_ / "enc.prm"));
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("RemovePermissions1Click");
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{removeQuestion, "Permissions removed from FTP site."}));
  EXPECT_FALSE(platform::FileExists(root_ / "enc.prm"));
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("RemovePermissions1Click");
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{removeQuestion, "No permissions exist on FTP site."}));

  // Nothing on the server to fetch: perm.ini stays as it was.
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("GetPermissions1Click");
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{getQuestion, "Permissions could not be received."}));
  EXPECT_EQ(tmtest::ReadFile("perm.ini"), plain);

  // A file that does not decrypt: the error, and perm.ini untouched.
  root_.Write("enc.prm", "this is no ciphertext at all");
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("GetPermissions1Click");
  EXPECT_EQ(boxTexts(),
            (std::vector<std::string>{getQuestion, "Permissions received.", "Error reading permissions file."}));
  EXPECT_EQ(tmtest::ReadFile("perm.ini"), plain);
}

TEST_F(SessionTest, BackEndOperationsProgressAndKeepAlive) {
  StartServer();
  frmComFunc->Debug = true;
  TUnlFTP& c = Client();
  c.Passive = true;
  // Not connected: the keep-alive sends nothing.
  frmComFunc->Timer1Timer();
  ASSERT_TRUE(c.Connect("tallowmere"));
  EXPECT_EQ(frmComFunc->Timer1->interval(), 60000);
  EXPECT_TRUE(frmComFunc->Timer1->isActive());
  frmComFunc->Timer1Timer();
  EXPECT_EQ(server_->Commands("NOOP").size(), 1u);

  QProgressBar* bar = frmMainForm->ProgressBar1;
  ASSERT_NE(bar, nullptr);
  root_.Write("big.bin", std::string(300 * 1024, 'b'));
  bar->setValue(0);
  ASSERT_TRUE(frmComFunc->FtpDownload("big.bin", "big.bin"));
  EXPECT_EQ(frmComFunc->TransferTotal, 300 * 1024);
  EXPECT_EQ(bar->value(), 100);
  EXPECT_EQ(frmProgress->ProgressBar1->value(), 100);
  EXPECT_EQ(frmProgress->lblProgress->text().toStdString(), "Bytes Tranferred:  307200 of 307200");

  // Upload: the total is the local size and the bar runs up to 100 again.
  bar->setValue(0);
  ASSERT_TRUE(frmComFunc->FtpUpload("big.bin", "copy.bin"));
  EXPECT_EQ(frmComFunc->TransferTotal, 300 * 1024);
  EXPECT_EQ(bar->value(), 100);
  EXPECT_EQ(root_.Read("copy.bin").size(), 300u * 1024);

  // A size that cannot be told is 0: the bar stays where it was, the transfer is tried.
  bar->setValue(37);
  EXPECT_FALSE(frmComFunc->FtpDownload("missing.bin", "missing.bin"));
  EXPECT_EQ(frmComFunc->TransferTotal, 0);
  EXPECT_EQ(bar->value(), 37);

  EXPECT_TRUE(frmComFunc->FtpMakeDir("type4"));
  EXPECT_TRUE(frmComFunc->FtpRename("copy.bin", "type4/copy.bin"));
  EXPECT_TRUE(frmComFunc->FtpDelete("type4/copy.bin"));
  EXPECT_TRUE(frmComFunc->FtpSetDir("type4"));
  EXPECT_EQ(frmComFunc->FtpCurrentDir(), "type4");
  EXPECT_TRUE(frmComFunc->FtpCheckConnection());
  auto log = tmtest::ReadFile("log.txt");
  for (const char* line : {"* FtpMakeDir: type4", "* FtpRename: copy.bin", "* FtpDelete: type4/copy.bin",
                           "Error downloading missing.bin", "Resetting connection."})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Status texts: those naming a staging or permission file stay out of sight.
  frmBusy->show();
  frmMainForm->StatusBarFTP.Set(1, "before");
  frmComFunc->WinInetStatus(&c, "Receiving files:  x.tmp");
  frmComFunc->WinInetStatus(&c, "Getting enc.prm");
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[1], "before");
  frmComFunc->WinInetStatus(&c, "Sending files:  Request sent");
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[1], "Sending files:  Request sent");
  EXPECT_NE(frmBusy->MemoText().find("Sending files:  Request sent"), std::string::npos);
  EXPECT_EQ(frmBusy->MemoText().find("x.tmp"), std::string::npos);
  frmBusy->hide();

  // Refresh: log off, log on again with the session in memory, NOOP.
  server_->ClearCommands();
  frmMainForm->RunCommand("pmnuRefresh2Click");
  auto commands = server_->Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "QUIT");
  EXPECT_EQ(server_->Commands("USER").size(), 1u);
  EXPECT_EQ(commands.back(), "NOOP");
  EXPECT_TRUE(frmComFunc->FtpConnected());
  EXPECT_TRUE(frmComFunc->FtpInterrupt());
  log = tmtest::ReadFile("log.txt");
  for (const char* line : {"* FtpLogoff", "* FtpLogon", "* LoadFtpFiles: ", "* SyncUp: ", "* FtpInterrupt"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

// The component back end (WinInet off) on the same session: the rows it lists match
// the platform back end's, transfers are whole, the keep-alive stays out of a running
// transfer, and the password is shown nowhere.
TEST_F(SessionTest, ComponentBackEndListsAsThePlatformOneAndTransfers) {
  StartServer();
  PutPermissionFile("[Startup]\r\nU0=" + Record("00012", "01", "03", "05") + "\r\n");
  Touch("type3/C 0301-001-00012TRX0103 dictation.wav", 2, 120 * 1024);
  Touch("type3/C 0301-001-00012TRX0103 dictation.hdr_", 2, 100);
  Touch("type3/N 0301-003-00012TRX0103 waiting one.wav", 3, 50 * 1024);
  Touch("type5/U 0302-001-00012TRX0103 other.dss", 1, 102 * 1024);
  ASSERT_TRUE(frmComFunc->FtpLogon());
  const auto platformRows = ServerRows();
  ASSERT_TRUE(frmComFunc->FtpLogoff());

  frmComFunc->WinInet = false;
  server_->ClearCommands();
  ASSERT_TRUE(frmComFunc->FtpLogon());
  EXPECT_TRUE(frmComFunc->FtpConnected());
  EXPECT_EQ(server_->Commands("LIST"), (std::vector<std::string>{"LIST type3", "LIST type5"}));
  EXPECT_EQ(ServerRows(), platformRows);
  EXPECT_EQ(platformRows.size(), 3u);

  // A keep-alive while a transfer runs sends nothing; the transfer goes on.
  std::string big(700 * 1024, '\0');
  std::mt19937 gen(7);
  for (auto& c : big) c = static_cast<char>(gen());
  root_.Write("big.bin", big);
  int ticks = 0;
  frmComFunc->kivFTPS1->OnTransfer = [&](TkivFTPS& s, TkivFTPSTransferEventParams& p) {
    if (++ticks == 2) frmComFunc->Timer1Timer();
    frmComFunc->kivFTPS1Transfer(s, p);
  };
  ASSERT_TRUE(frmComFunc->FtpDownload("big.bin", "big.bin"));
  EXPECT_EQ(tmtest::ReadFile("big.bin"), big);
  EXPECT_TRUE(server_->Commands("NOOP").empty());
  EXPECT_EQ(frmComFunc->TransferTotal, static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(frmMainForm->ProgressBar1->value(), 100);
  ASSERT_TRUE(frmComFunc->FtpUpload("big.bin", "type5/copy.bin"));
  EXPECT_EQ(root_.Read("type5/copy.bin"), big);
  // A refused download keeps the local file and fails.
  EXPECT_FALSE(frmComFunc->FtpDownload("missing.bin", "big.bin"));
  EXPECT_EQ(tmtest::ReadFile("big.bin"), big);
  EXPECT_TRUE(frmComFunc->FtpSetDir("type5"));
  EXPECT_NE(frmComFunc->FtpCurrentDir().find("type5"), std::string::npos);
  EXPECT_TRUE(frmComFunc->FtpNoop());
  ASSERT_TRUE(frmComFunc->FtpLogoff());
  EXPECT_FALSE(frmComFunc->FtpConnected());

  const std::string log = tmtest::ReadFile("log.txt");
  EXPECT_NE(log.find("Download failed: 141: 550"), std::string::npos) << log;
  EXPECT_EQ(log.find("PASS"), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(frmBusy->MemoText().find("s3cret"), std::string::npos);
}

// A job folder whose listing breaks off (426 in the middle of LIST, or 421 and the
// server hangs up) or is refused (550) shows an incomplete picture: the scheduled upload decides nothing
// there (the signed job is not sent beside the server's copy the listing missed), says
// why, and leaves the job waiting. Once the folder is listed again, the whole server
// copy is renamed for the signed job. Either back end.
TEST_F(SessionTest, AFolderWhoseListingFailedWaitsForTheNextListing) {
  StartServer();
  const std::string job = "e 0301-001-00012TRX0103 discharge.wav", onServer = "N" + job.substr(1);
  const std::string bytes(40000, 'v');
  root_.Write("type3/" + onServer, bytes);
  platform::CreateFolders("type3");
  frmMainForm->JobTypes = "3";
  frmMainForm->JobTypeCount = 3;
  frmMainForm->SchedUpload = true;  // the scheduler's run asks nothing
  struct Case {
    const char* what;
    tmtest::FtpFault fault;
  } cases[] = {
      {"426 in the middle of LIST", tmtest::FtpFault::Drop("LIST", 1, 0)},
      {"421 at LIST", tmtest::FtpFault::ReplyAndClose("LIST", 1, "421 Service not available, closing control connection.")},
      // pyftpdlib's answer to any error while it reads a folder.
      {"550 to LIST", tmtest::FtpFault::Reply("LIST", 1, "550 Permission denied.")},
  };
  for (const bool winInet : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (winInet ? ", platform client" : ", component"));
      frmComFunc->WinInet = winInet;
      tmtest::WriteFile("type3/" + job, bytes);
      frmComFunc->LoadLocalJobs("");
      platform::DeleteFile("log.txt");
      server_->SetFaults({c.fault});
      frmComFunc->FtpLogon();
      server_->SetFaults({});
      frmComFunc->FtpNoop();  // the keep-alive: the component logs on again after a hang-up
      server_->ClearCommands();
      frmMainForm->mnuUploadNewClick();
      EXPECT_TRUE(server_->Commands("STOR").empty()) << ::testing::PrintToString(server_->Commands());
      EXPECT_EQ(root_.Read("type3/" + onServer), bytes);
      EXPECT_FALSE(platform::PathExists(root_ / ("type3/E" + job.substr(1))));
      EXPECT_TRUE(platform::FileExists("type3/" + job));
      const std::string log = tmtest::ReadFile("log.txt");
      EXPECT_NE(log.find("The listing of type3 failed: its jobs are not uploaded until it is listed again"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("*** Error:  Upload Failed - " + job), std::string::npos) << log;

      // Listed again: the server's whole copy becomes the signed job's, nothing is sent.
      frmComFunc->Reconnect();
      server_->ClearCommands();
      frmMainForm->mnuUploadNewClick();
      EXPECT_TRUE(server_->Commands("STOR").empty()) << ::testing::PrintToString(server_->Commands());
      EXPECT_EQ(root_.Read("type3/E" + job.substr(1)), bytes);
      EXPECT_TRUE(platform::FileExists("type3/E" + job.substr(1)));
      frmComFunc->FtpLogoff();
      // The next case starts from the server's older copy and the local signed job again.
      fs::rename(root_ / ("type3/E" + job.substr(1)), root_ / ("type3/" + onServer));
      platform::DeleteFile("type3/E" + job.substr(1));
    }
  }
}

// The record of a folder whose listing failed belongs to its session: a new session
// that does not list that folder (the user's job types changed) refuses none of its
// uploads. Either back end.
TEST_F(SessionTest, AFailedListingIsForgottenWithItsSession) {
  StartServer();
  const std::string job = "N 0301-001-00012TRX0103 discharge.wav", bytes(30000, 'v');
  root_.Write("type2/.keep", "");
  root_.Write("type3/.keep", "");
  platform::CreateFolders("type3");
  frmMainForm->SchedUpload = true;  // the scheduler's run asks nothing
  for (const bool winInet : {true, false}) {
    SCOPED_TRACE(winInet ? "platform client" : "component");
    frmComFunc->WinInet = winInet;
    tmtest::WriteFile("type3/" + job, bytes);
    frmComFunc->LoadLocalJobs("");
    // The first session's listing of type3 breaks off.
    frmMainForm->JobTypes = "3";
    frmMainForm->JobTypeCount = 3;
    server_->SetFaults({tmtest::FtpFault::Drop("LIST", 1, 0)});
    frmComFunc->FtpLogon();
    server_->SetFaults({});
    ASSERT_TRUE(frmComFunc->FtpLogoff());
    // The next one lists type2 only.
    frmMainForm->JobTypes = "2";
    frmMainForm->JobTypeCount = 2;
    ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
    EXPECT_EQ(server_->Commands("LIST").back(), "LIST type2");
    platform::DeleteFile("log.txt");
    frmMainForm->mnuUploadNewClick();
    const std::string log = tmtest::ReadFile("log.txt");
    EXPECT_EQ(log.find("The listing of type3 failed"), std::string::npos) << log;
    EXPECT_TRUE(root_.Read("type3/" + job) == bytes) << log;
    EXPECT_TRUE(platform::FileExists("type3/T" + job.substr(1)));
    ASSERT_TRUE(frmComFunc->FtpLogoff());
    fs::remove(root_ / ("type3/" + job));
    platform::DeleteFile("type3/T" + job.substr(1));
  }
}

// A server that answers the session's first RETR, the permission file's, with 421 and
// hangs up: on either back end the session is made again before the next action, so
// the log-on lists the job folder and both jobs download.
TEST_F(SessionTest, AHangUpAtThePermissionFileLeavesTheSessionWorking) {
  StartServer();
  PutPermissionFile("[Startup]\r\nU0=" + Record("00012", "01", "03", "00") + "\r\n");
  const std::vector<std::string> jobs = {"C 0301-001-00012TRX0103 one.wav", "C 0301-002-00012TRX0103 two.wav"};
  for (const std::string& job : jobs) Touch("type3/" + job, 2, 5000);
  frmMainForm->JobTypes = "3";
  frmMainForm->JobTypeCount = 3;
  for (const bool winInet : {true, false}) {
    SCOPED_TRACE(winInet ? "platform client" : "component");
    frmComFunc->WinInet = winInet;
    platform::DeleteFile("log.txt");
    server_->SetFaults(
        {tmtest::FtpFault::ReplyAndClose("RETR", 1, "421 Service not available, closing control connection.")});
    server_->ClearCommands();
    ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
    server_->SetFaults({});
    const std::string log = tmtest::ReadFile("log.txt");
    EXPECT_EQ(log.find("Error listing folder"), std::string::npos) << log;
    EXPECT_EQ(server_->Commands("LIST"), std::vector<std::string>{"LIST type3"});
    EXPECT_EQ(server_->Commands("USER").size(), 2u) << ::testing::PrintToString(server_->Commands());
    EXPECT_EQ(ServerRows().size(), 2u) << log;
    for (const std::string& job : jobs) {
      ASSERT_TRUE(frmComFunc->FtpDownload("type3/" + job, job)) << tmtest::ReadFile("log.txt");
      EXPECT_EQ(tmtest::ReadFile(job), std::string(5000, 'v'));
      platform::DeleteFile(job);
    }
    ASSERT_TRUE(frmComFunc->FtpLogoff());
  }
}

}  // namespace
