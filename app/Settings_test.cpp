// The settings dialog on the started program: its controls, what OK keeps and
// writes, and what the command does after the dialog has gone.
#include "app/Settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <functional>
#include <memory>

#include "tests/support/AppTestEnv.h"
#include "tests/support/FtpServer.h"

namespace {

// Tests start the program on an ftp.ini of their own, then take one of two routes. Some build the
// dialog directly and call its handlers without showing it, so what they see comes from the dialog
// alone. The others go through RunCommand, which runs the main window's command around a modal
// dialog and so also covers what the command does once the dialog has closed. Results are read
// from the controls, from the fields of frmMainForm and frmComFunc, and from the file on disk.
// Start has to come first, since those forms are used right after it.
class SettingsWindowTest : public apptest::ProgramTest {
 protected:
  // Hides the base class's Start so that the data folder and its ftp.ini are in place before the
  // program starts on them.
  void Start(const std::string& ftpIni) {
    UseDataFolder(ftpIni);
    ProgramTest::Start();
  }
  std::string Ini() const { return tmtest::ReadFile(data + "/ftp.ini"); }

  // Runs the Settings command; `inside` runs once in the dialog while it shows,
  // and a dialog still open afterwards is cancelled.
  void RunCommand(const std::function<void(TfrmSettings&)>& inside) {
    bool seen = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* d = qobject_cast<TfrmSettings*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible()) return;
      // Stopped before `inside` runs: a message box opened from there spins its own event loop, in
      // which a live timer could fire again.
      timer.stop();
      seen = true;
      inside(*d);
      // Without this a dialog that a check kept open would leave the command below waiting
      // forever.
      if (d->isVisible()) d->reject();
    });
    timer.start();
    // Blocks until the dialog closes, so the timer has to be running already; it ticks in the
    // dialog's own event loop.
    frmMainForm->mnuSettingsClick();
    EXPECT_TRUE(seen);
  }
};

TEST_F(SettingsWindowTest, ShowsTheSettingsAndKeepsWhatOkTakes) {
  Start("Host=ftp.clinic.test\r\nWebUser=dr.ames\r\nWebPass=pw\r\nImportID=77777\r\nUserName=u1\r\nPassword=p1\r\n"
        "JobTypes=1-12\r\n");
  frmMainForm->Location = 5;
  // Import types count from 1 and combo box rows from 0, so type 3 is row 2 and type 12 is row 11.
  frmMainForm->ImportType = {3, 12, 1, 1, 1};
  TfrmSettings d(frmMainForm);
  d.FormShow();
  EXPECT_EQ(d.windowTitle(), "Settings");
  EXPECT_EQ(d.edtHost->text(), "ftp.clinic.test");
  // The dialog shows WebUser here, not UserName; OK below leaves the "u1" of UserName as it was.
  EXPECT_EQ(d.edtUserName->text(), "dr.ames");
  EXPECT_EQ(d.edtLocation->text(), "05");
  EXPECT_EQ(d.edtImpIDs[0]->text(), "77777");
  EXPECT_EQ(d.edtJobRange->text(), "1-12");
  EXPECT_EQ(d.lblJobTypes->text(), "User's Job Type:");
  // isHidden tells a control hidden on purpose even though the dialog is never shown; isVisible
  // would be false for every control.
  EXPECT_TRUE(d.cboImportTypes[0]->isHidden());
  EXPECT_TRUE(d.chkSchedPurgFtp->isHidden());
  ASSERT_EQ(d.cboImportTypes[1]->count(), 12);
  EXPECT_EQ(d.cboImportTypes[1]->itemText(11), "type12");
  EXPECT_EQ(d.cboImportTypes[1]->currentIndex(), 11);
  EXPECT_EQ(d.cboImportTypes[0]->currentIndex(), 2);
  EXPECT_EQ(d.edtPassword->echoMode(), QLineEdit::Password);
  d.edtPasswordDblClick();
  EXPECT_EQ(d.edtPassword->echoMode(), QLineEdit::Normal);

  d.edtHost->setText("ftp.other.test");
  d.edtImportID->setText("1234");
  EXPECT_EQ(d.edtImpIDs[0]->text(), "1234");  // the row-1 ID follows
  d.edtJobRange->setText("1,3,5-8");
  EXPECT_EQ(d.edtJobTypes->text(), "1,3,5-8");
  d.edtAddlExt1->setText("AIF");
  // Setting the text moves no focus, so the exit handler that adds the dot and lowers the case is
  // called by hand.
  d.edtAddlExt1Exit();
  EXPECT_EQ(d.edtAddlExt1->text(), ".aif");
  d.edtArchiveDays->setText("0");
  d.OKBtnClick();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // OK pads the four-character ID with a blank to five, and the padded form reaches both fields,
  // the memory and the file.
  EXPECT_EQ(d.edtImportID->text(), "1234 ");
  EXPECT_EQ(d.edtImpIDs[0]->text(), "1234 ");
  EXPECT_EQ(frmComFunc->Host, "ftp.other.test");
  EXPECT_EQ(frmComFunc->UserName, "u1");
  // The count is the highest type named, not how many are listed: "1,3,5-8" names six types but
  // gives 8.
  EXPECT_EQ(frmMainForm->JobTypeCount, 8);
  EXPECT_EQ(frmMainForm->ImportID[0], "1234 ");
  EXPECT_EQ(frmMainForm->ImportType[0], 3);
  EXPECT_EQ(frmMainForm->AddlExt1, ".aif");
  // The 0 entered for the archive days is replaced by 120 instead of keeping the dialog open.
  EXPECT_EQ(frmMainForm->ArchiveDays, 120);
  auto* connect = qobject_cast<QAction*>(frmMainForm->Control("ConnectButton"));
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->toolTip(), "Connect to ftp.other.test");
  const std::string ini = Ini();
  // Each text includes the line end, so a value with anything after it, or an ID without its
  // blank, does not match.
  for (const char* line : {"Host=ftp.other.test\r\n", "ImportID=1234 \r\n", "JobTypes=1,3,5-8\r\n",
                           "AddlExt1=.aif\r\n", "ArchiveDays=120\r\n"})
    EXPECT_NE(ini.find(line), std::string::npos) << line;
}

TEST_F(SettingsWindowTest, TheDataFolderAndArchiveButtons) {
  Start("");
  TfrmSettings d(frmMainForm);
  d.FormShow();
  EXPECT_EQ(d.edtAppData->text().toStdString(), frmMainForm->DataFolder);
  // Checked first so that picking a folder can be seen to clear it.
  d.chkUseInstallDir->setChecked(true);
  dialogs.QueueFolder(tmp / "chosen");
  d.bbtnSelNewDirClick("bbtnSelAppData");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Select Data Folder!");
  EXPECT_EQ(dialogs.boxes[0].initial, frmMainForm->DataFolder);  // the browser starts there
  EXPECT_EQ(d.edtAppData->text().toStdString(), tmp / "chosen");
  EXPECT_FALSE(d.chkUseInstallDir->isChecked());

  // "View" hands the data folder to the desktop's opener.
  const std::string mark = tmp / "opened";
  tmp.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + mark + ".part\" && /bin/mv \"" + mark + ".part\" \"" +
                                mark + "\"\n");
  ::chmod((tmp / "bin/xdg-open").c_str(), 0700);
  {
    tmtest::ScopedEnv path("PATH", tmp / "bin");
    d.bbtnView->click();
  }
  // The opener is a separate process, so its mark is awaited for up to 400 times 25 ms, ten
  // seconds.
  for (int i = 0; i < 400 && !platform::PathExists(mark); ++i) QThread::msleep(25);
  // The script prints one line per argument, so this also shows that the folder was passed as a
  // single argument.
  EXPECT_EQ(tmtest::ReadFile(mark), tmp / "chosen\n");

  d.edtArchiveDir->setText("/old/archive");
  dialogs.QueueFolder(std::nullopt);  // cancelled
  d.bbtnSelNewDirClick("bbtnSelNewDir");
  EXPECT_EQ(dialogs.boxes[1].caption, "Select Archive Directory!");
  EXPECT_EQ(dialogs.boxes[1].initial, "/old/archive");
  EXPECT_EQ(d.edtArchiveDir->text(), "/old/archive");
}

TEST_F(SettingsWindowTest, CancelWritesNothingAndTlsPortsTurnThePlatformClientOff) {
  for (int port : {21, 990, 2500, 11754}) {
    SCOPED_TRACE(port);
    Start("WinInet=1\r\nFTPPort=" + std::to_string(port) + "\r\n");
    // Set after the start, so a false value below can only come from the command.
    frmComFunc->WinInet = true;  // as a user may have had it before changing the port
    const std::string before = Ini();
    RunCommand([](TfrmSettings& d) {
      d.edtHost->setText("changed.test");
      d.CancelBtn->click();
    });
    EXPECT_EQ(Ini(), before);
    EXPECT_NE(frmComFunc->Host, "changed.test");
    // The client is turned off even though the dialog was cancelled; of these ports only 21 keeps
    // it.
    EXPECT_EQ(frmComFunc->WinInet, port == 21);
    // Ends this round's forms so the next port can start the program afresh.
    EndForms();
  }
}

TEST_F(SettingsWindowTest, AfterOkTheSchedulerKeepsItsCount) {
  Start("SchedMin=10\r\n");
  frmMainForm->SchedTickCount = 3;
  RunCommand([](TfrmSettings& d) {
    d.chkSchedUpld->setChecked(true);
    d.OKBtn->click();
  });
  EXPECT_TRUE(frmMainForm->Timer2->isActive());
  // Ten minutes less the three ticks already counted leaves 7; a restarted count would say 10.
  EXPECT_EQ(frmMainForm->StatusBar1.text[3], "Next scheduled process in 7 minutes");

  RunCommand([](TfrmSettings& d) {
    d.chkSchedUpld->setChecked(false);
    d.OKBtn->click();
  });
  EXPECT_FALSE(frmMainForm->Timer2->isActive());
  EXPECT_EQ(frmMainForm->StatusBar1.text[3], "");
}

TEST_F(SettingsWindowTest, MoreJobTypesReloadTheLocalListFewerDoNot) {
  Start("JobTypes=9\r\n");
  const std::string job = "N 0307-001-1234 0000 07 visit.wav";
  // Written after the start, so the job can appear only once the local list is read again.
  tmp.Write("data/type11/" + job, "voice");
  ASSERT_EQ(RowOf(job), -1);
  RunCommand([](TfrmSettings& d) {
    d.edtJobTypes->setText("5");
    d.OKBtn->click();
  });
  EXPECT_EQ(frmMainForm->JobTypeCount, 5);
  // Going from 9 types to 5 brings no reload.
  EXPECT_EQ(RowOf(job), -1);
  RunCommand([](TfrmSettings& d) {
    d.edtJobTypes->setText("1-11");
    d.OKBtn->click();
  });
  EXPECT_EQ(frmMainForm->JobTypeCount, 11);
  // Type 11 is now within the range, and the list was reloaded to include its folder.
  EXPECT_GE(RowOf(job), 0);
}

TEST_F(SettingsWindowTest, ADataFolderChangeIsRecordedAndTheProgramClosesNormally) {
  Start("");
  const std::string elsewhere = tmp / "elsewhere/";
  // Queued beforehand, because OK asks for confirmation while the click is still being handled.
  dialogs.QueueAnswer(platform::IDYES);
  RunCommand([&](TfrmSettings& d) {
    d.edtAppData->setText(QString::fromStdString(elsewhere));
    d.OKBtn->click();
  });
  platform::RegIniFile reg(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator");
  EXPECT_EQ(reg.ReadString("Settings", "AppDataDir", ""), elsewhere);
  // The normal close path ran: it writes the window's state to ftp.ini.
  EXPECT_NE(Ini().find("CurSort1="), std::string::npos);
}

TEST_F(SettingsWindowTest, EnablingSslWhileOnThePlatformClientLogsOff) {
  tmtest::TempDir root;
  tmtest::FtpServer::Options o;
  o.root = root.path();
  o.users = {{"dict", "s3cret", ""}};
  tmtest::FtpServer server(o);
  Start("WinInet=1\r\n");
  ASSERT_TRUE(frmComFunc->WinInet);
  // The program's own connection, so the log-off below is seen on the object the command works
  // with.
  TUnlFTP& c = *frmComFunc->UnlFTP1;
  c.Host = server.Host();
  c.Port = static_cast<std::uint16_t>(server.Port());
  c.UserName = "dict";
  c.Password = "s3cret";
  c.Passive = true;
  ASSERT_TRUE(c.Connect("tallowmere"));

  // Turning it off again while connected does nothing.
  RunCommand([](TfrmSettings& d) {
    d.chkEnableSSL->setChecked(false);
    d.OKBtn->click();
  });
  EXPECT_TRUE(c.Connected);
  RunCommand([](TfrmSettings& d) {
    d.chkEnableSSL->setChecked(true);
    d.OKBtn->click();
  });
  // Turning SSL on drops the platform client and ends the session it held.
  EXPECT_FALSE(frmComFunc->WinInet);
  EXPECT_FALSE(c.Connected);
}

}  // namespace
