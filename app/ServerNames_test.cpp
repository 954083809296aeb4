// Names from the server beyond ASCII in the main window's boxes, busy window, status
// bar, progress window and log, against a real server through the platform client:
// the windows show every letter, the log keeps the letters Windows-1252 holds and
// the code points of the others.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/OrphanFiles.h"
#include "app/Progress.h"
#include "platform/text.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/FtpServer.h"

namespace {

using tmtest::FtpFault;
using tmtest::FtpServer;

// The server's folder and its job with a document, all named beyond ASCII.
const std::string kFolder = "/Diktate f\xC3\xBCr \xE4\xBE\x8B";  // ü, 例
const std::string kJob = "U 0105-001-1234 0000 07 Brief M\xC3\xBCller \xD0\x96.wav";  // ü, Ж
const std::string kJobLogged = "U 0105-001-1234 0000 07 Brief M\xFCller <U+0416>.wav";
const std::string kDoc = "D 0105-001-1234 0000 07 Brief M\xC3\xBCller \xD0\x96 Befund.doc";
const std::string kDocLogged = "D 0105-001-1234 0000 07 Brief M\xFCller <U+0416> Befund.doc";

class ServerNamesTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (const char* d : {"type1", "type3", "Documents", "Headers"}) platform::CreateFolders(d);
    CreateForms();
    frmComFunc->Debug = true;  // the traces name what they touch too
  }

  // The session in kFolder, type3 listed; the job's files were last written on
  // `written` (midnight).
  void ConnectAndList(std::vector<FtpFault> faults, const platform::DateTime& written) {
    for (const std::string& name : {kJob, kDoc}) {
      const std::string path = root.Write(kFolder.substr(1) + "/type3/" + name, "RIFF");
      ASSERT_FALSE(platform::SetModifiedTime(path, written.ToTimeT()));
    }
    FtpServer::Options o;
    o.root = root.path();
    o.faults = std::move(faults);
    server = std::make_unique<FtpServer>(o);
    ASSERT_TRUE(ConnectPlatformClient(*server));
    ASSERT_TRUE(frmComFunc->UnlFTP1->ChangeDir(kFolder));
    frmMainForm->ListView2.Clear();
    frmMainForm->RemoteAttachmentList.clear();
    frmComFunc->FtpListFolder("type3");
    ASSERT_EQ(frmMainForm->ListView2.Count(), 1);
    frmMainForm->ListView2.SetSelected(0, true);
  }

  // The text of a panel of the FTP status bar, as it shows.
  static std::string StatusPanel(int i) {
    return frmMainForm->findChild<QWidget*>("Panel1")->findChildren<QLabel*>().at(i)->text().toStdString();
  }

  tmtest::TempDir root;
  std::unique_ptr<FtpServer> server;
};

TEST_F(ServerNamesTest, NamesBeyondAsciiAsTheFileManagerShowsThem) {
  const platform::DateTime old{2024, 1, 5, 0, 0, 0, 0};  // 62 days before the clock
  struct Case {
    std::string label;
    std::vector<FtpFault> faults;
    std::function<void()> run;
    std::vector<std::string> boxes;   // as they show
    std::vector<std::string> logged;  // lines of the log, after the date
    std::vector<std::string> seen;    // lines of the busy window's memo, the progress window's file line
  } cases[] = {
      {"listing", {},
       [] {
         frmBusy->Memo1->clear();
         frmComFunc->FtpListFolder(kFolder + "/type3");
       },
       {},
       {},
       {"Loading folder " + kFolder + "/type3"}},
      {"refused delete",
       {FtpFault::Reply("DELE", 1, "550 Permission denied.")},
       [&] {
         dialogs.QueueAnswer(platform::IDYES);
         frmMainForm->pmnuDeleteFile2Click();
       },
       {"Do you wish to delete file " + kJob,
        "Could not delete " + kJob + ".  Please check connection and permissions."},
       {"* FtpDelete: type3/" + kJobLogged, "Error deleting type3/" + kJobLogged},
       {}},
      {"attachments found", {}, [] { frmComFunc->ShowRemoteAttachments(); }, {kDoc + "\r\n"}, {}, {}},
      {"server purge", {},
       [&] {
         dialogs.QueueAnswer(platform::IDYES);
         frmMainForm->mnuPurgeFTPFilesClick();
       },
       {"Do you wish to permanently delete all files marked as 'Completed' or 'Uploaded' that are older than 30 days "
        "from the FTP server?  Remember to download all attachments before purging."},
       {"Purged:  type3/" + kJobLogged + " from FTP site.", "Deleted:  type3/" + kDocLogged + " from FTP site."},
       {"Purging " + kJob}},
      {"download", {},
       [&] {
         dialogs.QueueAnswer(platform::IDYES);
         frmMainForm->mnuDownloadSelClick();
       },
       {"Do you wish to download the selected attachments?"},
       {"Downloaded: Documents\\" + kDocLogged, "Downloaded: type3\\" + kJobLogged},
       {"File Name:  " + kDoc, "File Name:  " + kJob}},
      {"orphan that stays on the server",
       {FtpFault::Reply("DELE", 1, "550 Permission denied.")},
       [&] {
         frmMainForm->ListView2.Clear();  // its job gone: the document is an orphan
         QTimer::singleShot(0, [&] {
           auto* w = qobject_cast<TfrmOrphanFiles*>(QApplication::activeModalWidget());
           if (!w) return;
           dialogs.QueueAnswer(platform::IDYES);
           w->btnDownload->click();
           w->reject();
         });
         frmMainForm->mnuOrphanFilesClick();
       },
       {"Do you wish to download and remove the listed files from the FTP site?",
        "Could not remove type3/" + kDoc},
       {},
       {"File Name:  " + kDoc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    platform::DeleteFile("log.txt");
    for (const char* d : {"type3", "Documents"}) {
      std::filesystem::remove_all(d);
      platform::CreateFolders(d);
    }
    ConnectAndList(c.faults, old);
    // The status bar names the server's folder.
    EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], frmComFunc->Host + " /Diktate f\xFCr <U+4F8B>");
    EXPECT_EQ(StatusPanel(2), frmComFunc->Host + " " + kFolder);
    dialogs.boxes.clear();
    frmMainForm->ServerPurgeDays = 30;
    frmMainForm->ProgramMode = 2;
    // What the busy window's memo and the progress window's file line show, whenever
    // the command lets window messages run.
    std::vector<std::string> seen;
    auto look = [&] {
      for (const QString& line : frmBusy->Memo1->toPlainText().split('\n'))
        if (!line.isEmpty() && std::find(seen.begin(), seen.end(), line.toStdString()) == seen.end())
          seen.push_back(line.toStdString());
      const std::string file = frmProgress->lblFileName->text().toStdString();
      if (std::find(seen.begin(), seen.end(), file) == seen.end()) seen.push_back(file);
    };
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, look);
    watcher.start(0);
    c.run();
    look();
    watcher.stop();
    EXPECT_EQ(ShownMessageTexts(), c.boxes);
    const std::string log = tmtest::ReadFile("log.txt");
    for (const std::string& line : c.logged) EXPECT_NE(log.find(": " + line + "\r\n"), std::string::npos) << line << "\n" << log;
    for (const std::string& line : c.seen)
      EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line << "\n" << ::testing::PrintToString(seen);
    server.reset();
  }
}

}  // namespace
