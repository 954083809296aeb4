// The transfer commands of the main window: Upload and Download Selected on a real
// server through the program's own FTP interface (on either back end), rows dragged
// between the lists (by synthetic drag events, offscreen), the edition rules of the
// server commands and the orphan files window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "tests/support/AppTestEnv.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/JobListView.h"
#include "app/MainForm.h"
#include "app/OrphanFiles.h"
#include "app/Progress.h"
#include "app/Status.h"
#include "app/core/JobName.h"
#include "tests/support/FtpServer.h"

namespace {

namespace fs = std::filesystem;
using tmtest::FtpServer;

class TransferCommands : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    platform::setClock(nullptr);  // the server's files carry real times
    for (const char* d : {"type1", "type2", "type3", "type4", "type5", "type6", "type7", "type8", "type9", "Documents",
                          "Headers"})
      platform::CreateFolders(d);
    CreateForms();
    frmMainForm->CommandTrace = [this](const std::string& h, const std::string&) { commands.push_back(h); };
  }

  // A session on the FTP component (the program's default back end), or on the
  // platform client; the test logs it on itself.
  void Connect(bool component = false) {
    platform::CreateFolders(root / "type3");
    FtpServer::Options o;
    o.root = root.path();
    server = std::make_unique<FtpServer>(o);
    if (component) {
      frmComFunc->WinInet = false;
      TkivFTPS& k = *frmComFunc->kivFTPS1;
      k.SetRemoteHost(server->Host());
      k.SetRemotePort(server->Port());
      k.SetUser("user");
      k.SetPassword("pass");
      ASSERT_NO_THROW(k.Logon());
      return;
    }
    ASSERT_TRUE(ConnectPlatformClient(*server));
  }
  void ListServer() {
    frmMainForm->ListView2.Clear();
    frmMainForm->RemoteAttachmentList.clear();
    frmComFunc->FtpListFolder("type3");
  }

  // Drag events as the desktop delivers them, on the report view of `target`.
  bool Drag(JobListView* target, const QMimeData& mime) {
    QWidget* viewport = target->ReportView()->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return enter.isAccepted() && drop.isAccepted();
  }
  static std::unique_ptr<QMimeData> RowsOf(JobListView* source) {
    return std::unique_ptr<QMimeData>(source->Model()->mimeData({source->Model()->index(0, 0)}));
  }

  tmtest::TempDir root;
  std::unique_ptr<FtpServer> server;
  std::vector<std::string> commands;
};

class TransferCommandsOn : public TransferCommands, public ::testing::WithParamInterface<bool> {};

TEST_P(TransferCommandsOn, UploadAndDownloadSelectedThroughTheProgramsInterface) {
  Connect(GetParam());
  const std::string job = "N 0312-001-1234 0000 07 a.wav";
  tmtest::WriteFile("type3/" + job, std::string(5000, 'v'));
  frmComFunc->LoadLocalJobs("");
  frmMainForm->ListView1.SelectAll();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("mnuUploadSelClick");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you wish to upload the selected file(s)"});
  EXPECT_EQ(tmtest::ReadFile(root / ("type3/" + job)), std::string(5000, 'v'));
  EXPECT_EQ(frmMainForm->ListView1.Row(0).caption, "T 0312-001-1234 0000 07 a.wav");
  ASSERT_EQ(frmMainForm->ListView2.Count(), 1);
  EXPECT_FALSE(frmProgress->isVisible());
  EXPECT_TRUE(frmMainForm->ListView1View->isEnabled());
  EXPECT_EQ(frmMainForm->TransferFileNumber, 0);

  // Into an empty store: the job arrives and takes its local letter.
  platform::DeleteFile("type3/T 0312-001-1234 0000 07 a.wav");
  frmComFunc->LoadLocalJobs("");
  ListServer();
  frmMainForm->ListView2.SelectAll();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("mnuDownloadSelClick");
  EXPECT_EQ(tmtest::ReadFile("type3/T 0312-001-1234 0000 07 a.wav"), std::string(5000, 'v'));
  EXPECT_EQ(frmMainForm->ListView1.Count(), 1);
  EXPECT_FALSE(platform::PathExists("x.tmp"));
}

// A processor on the server takes each new job file away. On a server that will not
// rename onto a file and refuses deletes, the older copy an upload moved aside stays
// there; the job sent again never brings it back: the service gets the newer dictation
// twice, never the older one after it. log.txt names the older copy that stays, with
// every word of the line.
TEST_P(TransferCommandsOn, AnOlderDictationNeverFollowsTheNewerOne) {
  Connect(GetParam());
  tmtest::TempDir taken;
  server->SetFaults({tmtest::FtpFault::NoRenameOver(), tmtest::FtpFault::Take(taken.path()),
                     tmtest::FtpFault::Reply("DELE", 0, "550 Permission denied.")});
  const std::string job = "N 0312-001-1234 0000 07 a.wav";
  tmtest::WriteFile(root / ("type3/" + job), "the older dictation");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    tmtest::WriteFile("type3/" + job, "the newer dictation");  // as the job is sent again
    platform::DeleteFile("type3/T" + job.substr(1));
    ListServer();
    frmComFunc->LoadLocalJobs("");
    frmMainForm->ListView1.SelectAll();
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->RunCommand("mnuUploadSelClick");
    EXPECT_EQ(frmMainForm->ListView1.Row(0).caption, "T" + job.substr(1));
  }
  std::map<std::string, std::string> delivered;
  for (const auto& e : fs::directory_iterator(taken.path()))
    delivered[e.path().filename().string()] = tmtest::ReadFile(e.path().string());
  EXPECT_EQ(delivered, (std::map<std::string, std::string>{{"1 " + job, "the newer dictation"},
                                                           {"2 " + job, "the newer dictation"}}));
  // The log's messages, each with the lines it went on in.
  std::vector<std::string> messages;
  const std::string text = tmtest::ReadFile("log.txt");
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = text.substr(at, end - at);
    const std::string message = line.substr(line.find(": ") + 2);
    if (message.rfind("  ", 0) == 0 && !messages.empty())
      messages.back() += message.substr(2);
    else
      messages.push_back(message);
  }
  const std::string aside = "type3/" + jobs::ServerAsideName(job);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Not removed from the server: " + aside + " (the older copy of type3/" + job + ")"),
            messages.end())
      << text;
  EXPECT_EQ(tmtest::ReadFile(root / aside), "the older dictation");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, TransferCommandsOn, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "component" : "platform"); });

// The orphan files window lists the server files of no listed job; Download and
// Remove fetches them as they lie on the server (an encrypted one stays encrypted)
// and removes them there. It runs in the dictating author's edition too; a limited
// administrator is refused before anything is sent.
TEST_F(TransferCommands, OrphanFilesWindow) {
  Connect(true);
  const std::string job = "U 0312-001-1234 5678 07 a.wa_", own = "U 0312-001-1234 5678 07 anote.doc_";
  const std::string orphanDoc = "U 0312-002-1234 5678 07 bnote.doc_", orphanHdr = "_ 0312-003-1234 5678 07 cDoe, Jo.hdr";
  const std::string encrypted = "\x9c\x01 ciphertext of a note, as the server holds it";
  tmtest::WriteFile(root / ("type3/" + job), "voice");
  tmtest::WriteFile(root / ("type3/" + own), "own note");
  tmtest::WriteFile(root / ("type3/" + orphanDoc), encrypted);
  tmtest::WriteFile(root / ("type3/" + orphanHdr), "header");
  ListServer();
  frmMainForm->ProgramMode = 1;

  frmMainForm->LimitedAdminFlag = true;
  server->ClearCommands();
  frmMainForm->RunCommand("mnuOrphanFilesClick");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Permissions for this function denied."});
  EXPECT_TRUE(server->Commands().empty());

  frmMainForm->LimitedAdminFlag = false;
  dialogs.boxes.clear();
  std::vector<std::string> shown, left;
  bool opened = false;
  QTimer::singleShot(0, [&] {
    auto* w = qobject_cast<TfrmOrphanFiles*>(QApplication::activeModalWidget());
    if (!w) return;
    opened = true;
    shown = w->Lines();
    dialogs.QueueAnswer(platform::IDYES);
    w->btnDownload->click();
    left = w->Lines();
    w->reject();
  });
  frmMainForm->RunCommand("mnuOrphanFilesClick");
  ASSERT_TRUE(opened);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"type3/" + orphanDoc, "type3/" + orphanHdr}));
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Do you wish to download and remove the listed files from the FTP site?",
                                                      "Number of files downloaded:  2"}));
  EXPECT_EQ(tmtest::ReadFile("Documents/" + orphanDoc), encrypted);
  EXPECT_EQ(tmtest::ReadFile("Documents/" + orphanHdr), "header");
  EXPECT_FALSE(platform::PathExists(root / ("type3/" + orphanDoc)));
  EXPECT_FALSE(platform::PathExists(root / ("type3/" + orphanHdr)));
  EXPECT_EQ(tmtest::ReadFile(root / ("type3/" + own)), "own note");
  EXPECT_EQ(tmtest::ReadFile(root / ("type3/" + job)), "voice");
}

TEST_F(TransferCommands, RowsDraggedOntoTheOtherListRunTheCommandAfterTheDrop) {
  jobs::JobRow row;
  row.caption = "N 0312-001-1234 0000 07 a.wav";
  frmMainForm->ListView1.AddRow(row);
  frmMainForm->ListView2.AddRow(row);
  JobListView* local = frmMainForm->ListView1View;
  JobListView* remote = frmMainForm->ListView2View;

  struct Case {
    const char* what;
    JobListView* from;
    JobListView* to;
    std::vector<std::string> want;
  } cases[] = {
      {"local onto server", local, remote, {"mnuUploadSelClick"}},
      {"server onto local", remote, local, {"mnuDownloadSelClick"}},
      {"local onto itself", local, local, {}},
      {"server onto itself", remote, remote, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    commands.clear();
    auto mime = RowsOf(c.from);
    EXPECT_EQ(Drag(c.to, *mime), !c.want.empty());
    EXPECT_TRUE(commands.empty()) << "the command runs after the drop returned";
    QApplication::processEvents();
    EXPECT_EQ(commands, c.want);
  }

  // Rows of another instance, and other kinds of data: refused.
  commands.clear();
  auto other = RowsOf(local);
  other->setData(kJobRowsMime, "1:" + other->data(kJobRowsMime).split(':')[1]);
  EXPECT_FALSE(Drag(remote, *other));
  QMimeData text;
  text.setText("N 0312-001-1234 0000 07 a.wav");
  EXPECT_FALSE(Drag(remote, text));
  QApplication::processEvents();
  EXPECT_TRUE(commands.empty());
}

TEST_F(TransferCommands, DesktopFilesDroppedOnAListStillImport) {
  const std::string file = tmp.Write("desk/a.wav", "A");
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QFile::decodeName(file.c_str()))});
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->setAcceptDrops(true);  // as its start-up makes it
  EXPECT_TRUE(Drag(frmMainForm->ListView1View, mime));
  QApplication::processEvents();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you wish to import?"});
}

// The dictating author's edition refuses Delete and Create Folders before anything
// reaches the server; the other editions run them.
TEST_F(TransferCommands, EditionRulesOfTheServerCommands) {
  Connect();
  const std::string job = "U 0312-001-1234 5678 07 a.wav";
  tmtest::WriteFile(root / ("type3/" + job), "voice");
  tmtest::WriteFile(root / "type3/U 0312-001-1234 5678 07 anote.doc", "note");
  ListServer();
  frmMainForm->ListView2.SelectAll();
  server->ClearCommands();
  frmMainForm->ProgramMode = 1;
  frmMainForm->RunCommand("pmnuDeleteFile2Click");
  frmMainForm->ListView2KeyDown(Qt::Key_Delete);
  frmMainForm->RunCommand("mnuCreateFoldersClick");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>(3, "Permissions for this function denied."));
  EXPECT_TRUE(server->Commands().empty());

  dialogs.boxes.clear();
  frmMainForm->ProgramMode = 2;
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->ListView2KeyDown(Qt::Key_Delete);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you wish to delete file " + job});
  EXPECT_EQ(server->Commands("DELE"), (std::vector<std::string>{"DELE type3/" + job,
                                                                "DELE type3/U 0312-001-1234 5678 07 anote.doc"}));
  EXPECT_EQ(frmMainForm->ListView2.Count(), 0);

  dialogs.boxes.clear();
  frmMainForm->JobTypeCount = 12;
  frmMainForm->InitialDir = "jobs";
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("mnuCreateFoldersClick");
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{
                "Do you wish to create folders on the FTP server named \"type1\" through \"type12\" in the current "
                "folder \"jobs\"?",
                "Operation successful."}));
  EXPECT_EQ(server->Commands("MKD").size(), 12u);
  EXPECT_TRUE(platform::FolderExists(root / "type12"));
}

}  // namespace

namespace {

// Upload New picks the rows waiting to go (N, S, e), shows its progress every 20 rows
// of the busy window, and asks before the upload; not connected, it says so.
TEST_F(TransferCommands, UploadNewSelectsTheWaitingJobs) {
  const char letters[] = "NSeETUCD";
  for (int i = 0; i < 45; ++i) {
    jobs::JobRow row;
    char name[64];
    std::snprintf(name, sizeof name, "%c 0312-%03d-1234 0000 07 a.wav", letters[i % 8], i + 1);
    row.caption = name;
    frmMainForm->ListView1.AddRow(row);
  }
  std::vector<std::string> memo;
  QObject::connect(frmBusy->Memo1, &QPlainTextEdit::textChanged, [&] {
    memo.push_back(frmBusy->Memo1->toPlainText().split('\n').last().toStdString());
  });
  frmMainForm->RunCommand("mnuUploadNewClick");
  std::vector<std::string> percents;
  for (const auto& m : memo)
    if (m.rfind("Please wait.  Preparing upload", 0) == 0 && (percents.empty() || percents.back() != m))
      percents.push_back(m);
  EXPECT_EQ(percents, (std::vector<std::string>{"Please wait.  Preparing upload.", "Please wait.  Preparing upload: 0%",
                                                "Please wait.  Preparing upload: 44%",
                                                "Please wait.  Preparing upload: 88%"}));
  for (int i = 0; i < 45; ++i) {
    const char l = frmMainForm->ListView1.Row(i).caption[0];
    EXPECT_EQ(frmMainForm->ListView1.Row(i).selected, l == 'N' || l == 'S' || l == 'e') << i;
  }
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"You must be connected to the FTP site to perform this function."});
  EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere Administrator");
  EXPECT_TRUE(frmMainForm->isEnabled());
}

}  // namespace

namespace {

// The server ends the session while the window shows it connected (it restarted):
// Upload New, Upload Selected, Download Selected and Download New open it again and
// run, on either back end. When it cannot be opened again (the server stays down),
// the window leaves its connected state and says why; the next command then only
// says that it is not connected.
class LostSession : public TransferCommands, public ::testing::WithParamInterface<bool> {
 protected:
  // A server of its own address (one for each back end and test: `firstAddress` and the
  // next one) and a fixed port, so that it can come back there.
  std::string Host() const { return "127.0.0." + std::to_string(firstAddress + (GetParam() ? 1 : 0)); }
  void StartServer() {
    FtpServer::Options o;
    o.host = Host();
    o.port = 2121;
    o.root = root.path();
    server = std::make_unique<FtpServer>(o);
  }
  void LogOn() {
    frmComFunc->WinInet = GetParam();
    frmComFunc->Host = Host();
    frmComFunc->FTPPort = 2121;
    frmComFunc->UserName = "user";
    frmComFunc->Password = "pass";
    frmComFunc->PassiveMode = true;
    frmMainForm->JobTypes = "3";
    frmMainForm->JobTypeCount = 3;
    ASSERT_TRUE(frmComFunc->FtpLogon()) << tmtest::ReadFile("log.txt");
  }
  static QAction* Action(const char* name) { return qobject_cast<QAction*>(frmMainForm->Control(name)); }
  static void Select(jobs::JobList& list, const std::string& part) {
    list.ClearSelection();
    for (int i = 0; i < list.Count(); ++i)
      if (list.Row(i).caption.find(part) != std::string::npos) list.SetSelected(i, true);
    list.NotifySelection();
  }
  static std::string LocalFile(const std::string& part) {
    for (const auto& e : fs::directory_iterator("type3"))
      if (e.path().filename().string().find(part) != std::string::npos) return tmtest::ReadFile(e.path().string());
    return {};
  }

  int firstAddress = 71;
};

TEST_P(LostSession, TransferCommandsOpenItAgainOrLeaveTheConnectedState) {
  const std::string a = "N 0312-001-1234 0000 07 a.wav", c = "C 0312-003-1234 0000 07 c.wav",
                    d = "C 0312-004-1234 0000 07 d.wav";
  tmtest::WriteFile("type3/" + a, std::string(5000, 'a'));
  root.Write("type3/" + c, std::string(3000, 'c'));
  root.Write("type3/" + d, std::string(4000, 'd'));
  frmComFunc->LoadLocalJobs("");
  StartServer();
  LogOn();
  ASSERT_EQ(frmMainForm->ListView2.Count(), 2);
  ASSERT_TRUE(Action("ConnectButton")->isChecked());

  struct Step {
    const char* command;
    std::function<void()> select;
    const char* question;
    std::function<void()> check;
  };
  const std::vector<Step> steps = {
      {"mnuUploadNewClick", [] {}, "Do you wish to upload the selected file(s)",
       [&] {
         EXPECT_TRUE(tmtest::ReadFile(root / ("type3/" + a)) == std::string(5000, 'a'));
         EXPECT_EQ(frmMainForm->ListView1.Row(0).caption, "T" + a.substr(1));
       }},
      {"mnuUploadSelClick", [] { Select(frmMainForm->ListView1, "0312-001"); },
       "Do you wish to upload the selected file(s)",
       [&] {
         // One store (to its staging name), renamed onto the job's name.
         EXPECT_EQ(server->Commands("STOR").size(), 1u);
         EXPECT_EQ(server->Commands("RNTO"), std::vector<std::string>{"RNTO type3/" + a});
         EXPECT_TRUE(tmtest::ReadFile(root / ("type3/" + a)) == std::string(5000, 'a'));
       }},
      {"mnuDownloadSelClick", [] { Select(frmMainForm->ListView2, "0312-003"); },
       "Do you wish to download the selected attachments?",
       [&] { EXPECT_TRUE(LocalFile("0312-003") == std::string(3000, 'c')); }},
      {"mnuDownloadNewClick", [] {}, "Do you wish to download all new attachments?",
       [&] { EXPECT_TRUE(LocalFile("0312-004") == std::string(4000, 'd')); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    server.reset();
    StartServer();
    s.select();
    dialogs.boxes.clear();
    platform::DeleteFile("log.txt");
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->RunCommand(s.command);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{s.question});
    s.check();
    EXPECT_EQ(server->Commands("USER").size(), 1u) << ::testing::PrintToString(server->Commands());
    EXPECT_NE(tmtest::ReadFile("log.txt").find("Logging on again."), std::string::npos) << tmtest::ReadFile("log.txt");
    EXPECT_TRUE(Action("ConnectButton")->isChecked());
  }

  // The server stays away: the command says why and the window is logged out.
  server.reset();
  Select(frmMainForm->ListView1, "0312-001");
  dialogs.boxes.clear();
  frmMainForm->RunCommand("mnuUploadSelClick");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  const std::string said = dialogs.boxes[0].text;
  EXPECT_EQ(said.rfind("The connection to the FTP site " + Host() + " was lost and could not be made again:\r\n\r\n", 0),
            0u)
      << said;
  // The reason: the connection was refused.
  EXPECT_NE(said.find(GetParam() ? "Error Number: 12029: ERROR_INTERNET_CANNOT_CONNECT\r\n\r\nYou are" : "10061"),
            std::string::npos)
      << said;
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONWARNING);
  EXPECT_FALSE(frmComFunc->FtpConnected());
  EXPECT_FALSE(Action("ConnectButton")->isChecked());
  EXPECT_EQ(Action("mnuConnectToFTP")->text().toStdString(), "Connect to &FTP");
  EXPECT_EQ(frmMainForm->ListView2.Count(), 0);
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], "Not connected");

  // Logged out, the next command neither logs on nor asks: it says so.
  StartServer();
  dialogs.boxes.clear();
  frmMainForm->RunCommand("mnuDownloadNewClick");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"You must be connected to the FTP site to perform this function."});
  EXPECT_TRUE(server->Commands().empty());
}

// Status Summary's Detail Report and Purge FTP Files open a lost session again the same
// way, or leave the connected state and say why; logged out, they say that they need a
// connection.
TEST_P(LostSession, DetailReportAndServerPurgeOpenItAgainOrLeaveTheConnectedState) {
  firstAddress = 81;
  // The report is written, and opened by an opener that opens nothing.
  platform::CreateFolders(tmp / "no-programs");
  tmtest::WriteFile(tmp / "no-programs/xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "no-programs/xdg-open").c_str(), 0700);
  tmtest::ScopedEnv path("PATH", tmp / "no-programs");
  const std::string c = "C 0312-003-1234 0000 07 c.wav", old = "C 0212-004-1234 0000 07 d.wav";
  root.Write("type3/" + c, std::string(3000, 'c'));
  root.Write("type3/" + old, std::string(4000, 'd'));
  // Finished forty days ago: the server purge takes it.
  ASSERT_FALSE(platform::SetModifiedTime(root / ("type3/" + old), std::time(nullptr) - 40 * 86400));
  frmMainForm->ProgramMode = 2;
  StartServer();
  LogOn();
  ASSERT_EQ(frmMainForm->ListView2.Count(), 2);
  ASSERT_TRUE(Action("ConnectButton")->isChecked());
  // The status tab's one group, "C ", is picked for the detail report.
  jobs::JobList& groups = frmStatus->List(statussum::kTabStatus);
  ASSERT_EQ(groups.Count(), 1);
  groups.SetSelected(0, true);
  frmStatus->SetCurrentTab(statussum::kTabStatus);
  auto* detail = frmStatus->findChild<QAction*>("btnDetailReport");
  ASSERT_NE(detail, nullptr);

  struct Step {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> said;
    std::function<void()> check;
  };
  const std::vector<Step> steps = {
      {"detail report", [&] { detail->trigger(); }, {},
       [&] {
         const std::string report = tmtest::ReadFile("report3.txt");
         EXPECT_NE(report.find("0312-003"), std::string::npos) << report;
         EXPECT_NE(report.find("0212-004"), std::string::npos) << report;
       }},
      {"server purge",
       [&] {
         dialogs.QueueAnswer(platform::IDYES);
         frmMainForm->RunCommand("mnuPurgeFTPFilesClick");
       },
       {"Do you wish to permanently delete all files marked as 'Completed' or 'Uploaded' that are older than 30 days "
        "from the FTP server?  Remember to download all attachments before purging."},
       [&] {
         EXPECT_EQ(server->Commands("DELE"), std::vector<std::string>{"DELE type3/" + old});
         EXPECT_FALSE(platform::PathExists(root / ("type3/" + old)));
         EXPECT_TRUE(platform::PathExists(root / ("type3/" + c)));
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    server.reset();
    StartServer();
    dialogs.boxes.clear();
    platform::DeleteFile("log.txt");
    platform::DeleteFile("report3.txt");
    s.run();
    EXPECT_EQ(MessageTexts(), s.said);
    s.check();
    EXPECT_EQ(server->Commands("USER").size(), 1u) << ::testing::PrintToString(server->Commands());
    EXPECT_NE(tmtest::ReadFile("log.txt").find("Logging on again."), std::string::npos) << tmtest::ReadFile("log.txt");
    EXPECT_TRUE(Action("ConnectButton")->isChecked());
  }

  // The server stays away: the detail report says why and the window is logged out.
  server.reset();
  dialogs.boxes.clear();
  platform::DeleteFile("report3.txt");
  detail->trigger();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text.rfind("The connection to the FTP site " + Host() + " was lost and could not be made again:", 0),
            0u)
      << dialogs.boxes[0].text;
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONWARNING);
  EXPECT_FALSE(platform::PathExists("report3.txt"));
  EXPECT_FALSE(frmComFunc->FtpConnected());
  EXPECT_FALSE(Action("ConnectButton")->isChecked());

  // Logged out, both say that they need a connection and send nothing.
  StartServer();
  dialogs.boxes.clear();
  detail->trigger();
  frmMainForm->RunCommand("mnuPurgeFTPFilesClick");
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                "You must be connected to the FTP site in order to create the detail report.",
                                "You must be connected to the FTP site in order to purge files."}));
  EXPECT_TRUE(server->Commands().empty());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LostSession, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "platform" : "component"); });

}  // namespace

namespace {

// Download New with nothing new on the server (a job the local list holds as it is, a
// job the transcription side works on) says so after its question; a scheduled run
// says nothing. Nothing is fetched either way.
TEST_F(TransferCommands, DownloadNewWithNothingNewSaysSo) {
  Connect(true);
  tmtest::WriteFile("type3/U 0312-001-1234 0000 07 a.wav", "sent");
  root.Write("type3/U 0312-001-1234 0000 07 a.wav", "sent");
  root.Write("type3/A 0312-002-1234 0000 07 b.wav", "in transcription");
  frmComFunc->LoadLocalJobs("");
  ListServer();
  ASSERT_EQ(frmMainForm->ListView2.Count(), 2);
  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "scheduled" : "by the user");
    frmMainForm->SchedDnload = scheduled;
    dialogs.boxes.clear();
    server->ClearCommands();
    if (!scheduled) dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->RunCommand("mnuDownloadNewClick");
    EXPECT_EQ(MessageTexts(), scheduled ? std::vector<std::string>{}
                                        : (std::vector<std::string>{"Do you wish to download all new attachments?",
                                                                    "No new files were found to download."}));
    if (!scheduled) {
      EXPECT_EQ(dialogs.boxes[1].caption, "Download Files");
      EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    }
    EXPECT_TRUE(server->Commands("RETR").empty());
    EXPECT_EQ(frmMainForm->ListView2.SelectedCount(), 0);
  }
}

// Upload New with no job waiting to go says so and asks nothing; a scheduled run
// says nothing. Nothing is sent either way.
TEST_F(TransferCommands, UploadNewWithNothingNewSaysSo) {
  Connect(true);
  tmtest::WriteFile("type3/T 0312-001-1234 0000 07 a.wav", "sent");
  tmtest::WriteFile("type3/E 0312-002-1234 0000 07 b.wav", "signed and sent");
  frmComFunc->LoadLocalJobs("");
  frmMainForm->ListView1.SelectAll();
  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "scheduled" : "by the user");
    frmMainForm->SchedUpload = scheduled;
    dialogs.boxes.clear();
    server->ClearCommands();
    frmMainForm->RunCommand("mnuUploadNewClick");
    EXPECT_EQ(MessageTexts(), scheduled ? std::vector<std::string>{}
                                        : std::vector<std::string>{"No new files were found to upload."});
    if (!scheduled) {
      EXPECT_EQ(dialogs.boxes[0].caption, "Upload Files");
      EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    }
    EXPECT_TRUE(server->Commands("STOR").empty());
    EXPECT_EQ(frmMainForm->ListView1.SelectedCount(), 0);
  }
}

}  // namespace
