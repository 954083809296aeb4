// The transfer commands of the main window: Upload and Download Selected on a real
// server through the program's own FTP interface, rows dragged between the lists (by
// synthetic drag events, offscreen), and the edition rules of the server commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QUrl>

#include <memory>

#include "tests/support/AppTestEnv.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/JobListView.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "tests/support/FtpServer.h"

namespace {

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

  void Connect() {
    platform::CreateFolders(root / "type3");
    FtpServer::Options o;
    o.root = root.path();
    server = std::make_unique<FtpServer>(o);
    TUnlFTP& c = *frmComFunc->UnlFTP1;
    c.Host = server->Host();
    c.Port = static_cast<std::uint16_t>(server->Port());
    c.UserName = "user";
    c.Password = "pass";
    c.Passive = true;
    ASSERT_TRUE(c.Connect("tallowmere"));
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

TEST_F(TransferCommands, UploadAndDownloadSelectedThroughTheProgramsInterface) {
  Connect();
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
