// A local job's windows opened from the main window: the attachments window, the
// job header dialog and the double-click rule, on the offscreen platform.
#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <functional>

#include "tests/support/AppTestEnv.h"
#include "app/Attachments.h"
#include "app/core/HeaderFile.h"
#include "app/JobListView.h"
#include "app/NewDoc.h"

namespace {

const std::string kJob = " 0307-001-1234 0000 07 visit.wav";  // after the status letter
const std::string kStem = " 0307-001-1234 0000 07 visit";     // document names go on from here

// A modal window that came up: its object name and caption.
struct Opened {
  std::string name, caption;
  bool operator==(const Opened&) const = default;
};

// Job and Document write files into the data folder, Start brings the program up on it, and Select
// reloads the list before it picks a row, so files may be written before or after Start. The
// windows open with exec(), which returns only when they close; RunClosingModals is what closes
// them.
class JobWindowsTest : public apptest::ProgramTest {
 protected:
  // Lines in ftpIni need their own \r\n, as they are put straight after JobTypes. Boxes from the
  // start are dropped, so a test counts only those of its own commands.
  void Start(const std::string& ftpIni = "") {
    UseDataFolder("JobTypes=1\r\n" + ftpIni);
    ProgramTest::Start();
    dialogs.boxes.clear();
  }

  // A job in type1 with this status letter; its row in the list after a reload.
  void Job(char letter) { tmp.Write("data/type1/" + std::string(1, letter) + kJob, "RIFF"); }
  void Document(const std::string& relName) { tmp.Write("data/Documents/" + relName, "text"); }
  // Leaves exactly one row selected. A failed ASSERT here ends only this helper; the test itself
  // goes on.
  void Select(char letter) {
    frmComFunc->LoadLocalJobs("");
    jobs::JobList& list = frmMainForm->ListView1;
    list.ClearSelection();
    const int row = RowOf(letter + kJob);
    ASSERT_GE(row, 0);
    list.SetSelected(row, true);
    list.NotifySelection();
  }

  // Runs `action`. Each modal window it brings up is recorded, `inside` runs in it,
  // and then it is closed with Cancel.
  std::vector<Opened> RunClosingModals(const std::function<void()>& action,
                                       const std::function<void(QDialog*)>& inside = {}) {
    std::vector<Opened> opened;
    // exec() runs its own event loop inside action(), and the timer keeps firing there, which is
    // how a window gets closed while action() has not returned. Local variables can be captured by
    // reference because the timer ends with this function.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!w || !w->isVisible()) return;
      opened.push_back({w->objectName().toStdString(), w->windowTitle().toStdString()});
      timer.stop();  // a window opened from `inside` is looked after by `inside`
      if (inside) inside(w);
      // reject() ends the window's exec(), and action() goes on behind it; the timer is started
      // again for a further window action() may open.
      w->reject();
      timer.start();
    });
    timer.start();
    action();
    return opened;
  }

  void Trigger(const char* control) {
    auto* a = qobject_cast<QAction*>(frmMainForm->Control(control));
    ASSERT_NE(a, nullptr) << control;
    a->trigger();
  }
};

TEST_F(JobWindowsTest, SharedWindowsAreMadeAtStartOwnedByTheMainWindowAndHidden) {
  Start();
  ASSERT_NE(frmNewDoc, nullptr);
  ASSERT_NE(frmAttachments, nullptr);
  EXPECT_EQ(frmNewDoc->parent(), frmMainForm);
  EXPECT_EQ(frmAttachments->parent(), frmMainForm);
  EXPECT_FALSE(frmNewDoc->isVisible());
  EXPECT_FALSE(frmAttachments->isVisible());
  // They end with the main window, and nothing points at them afterwards.
  EndForms();
  EXPECT_EQ(frmNewDoc, nullptr);
  EXPECT_EQ(frmAttachments, nullptr);
}

// The job exists but is not selected. The attachments commands, double click and Enter end in the
// same information box; the properties commands have a text, caption and icon of their own.
TEST_F(JobWindowsTest, NothingSelectedGivesTheMessageOfEachCommand) {
  Job('U');
  Start();
  struct Case {
    std::function<void()> run;
    const char* what;
    std::string text, caption;
    unsigned flags;
  };
  const unsigned info = platform::MB_OK | platform::MB_ICONINFORMATION;
  const unsigned excl = platform::MB_OK | platform::MB_ICONEXCLAMATION;
  const std::string noJobs = "No jobs have been selected.", noFile = "Please select a file to view.";
  const Case cases[] = {
      {[&] { Trigger("mnuEditWordDoc"); }, "File menu attachments", noJobs, "Tallowmere", info},
      {[&] { Trigger("btnEditWordDoc"); }, "tool button attachments", noJobs, "Tallowmere", info},
      {[&] { Trigger("pmnuEditWordDoc"); }, "popup attachments", noJobs, "Tallowmere", info},
      {[&] { Trigger("mnuProperties"); }, "File menu properties", noFile, "Properties", excl},
      {[&] { Trigger("btnProperties"); }, "tool button properties", noFile, "Properties", excl},
      {[&] { Trigger("pmnuProperties"); }, "popup properties", noFile, "Properties", excl},
      {[&] { frmMainForm->ListView1View->OnDblClick(); }, "double click", noJobs, "Tallowmere", info},
      {[&] { frmMainForm->ListView1KeyDown(Qt::Key_Return); }, "Enter", noJobs, "Tallowmere", info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.boxes.clear();
    // Message boxes are recorded in dialogs and not opened as windows, so an empty result means
    // neither job window came up.
    EXPECT_TRUE(RunClosingModals(c.run).empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, c.text);
    EXPECT_EQ(dialogs.boxes[0].caption, c.caption);
    EXPECT_EQ(dialogs.boxes[0].flags, c.flags);
  }
}

// ShowAttachments stops Timer2 in both cases but starts it again only when a schedule is set: with
// SchedUpload=1 it runs before and after the window, without it at neither time.
TEST_F(JobWindowsTest, AttachmentsOpenModallyForTheJobWhileTheSchedulerWaits) {
  Job('C');
  Document("C" + kStem + " report.doc");
  Document("C 0307-002-1234 0000 07 other report.doc");  // another job's document
  struct Case {
    const char* ftpIni;
    bool timerAfter;
  } cases[] = {{"SchedUpload=1\r\n", true}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ftpIni);
    Start(c.ftpIni);
    Select('C');
    ASSERT_EQ(frmMainForm->Timer2->isActive(), c.timerAfter);
    // Both start at the opposite of what is expected, so the checks fail if the window never
    // opened.
    bool modal = false, timerInside = true;
    std::vector<std::string> captions;
    const auto opened = RunClosingModals([] { frmMainForm->RunCommand("mnuEditWordDocClick", "btnEditWordDoc"); },
                                         [&](QDialog* w) {
                                           modal = w->isModal();
                                           captions = frmAttachments->Captions();
                                           timerInside = frmMainForm->Timer2->isActive();
                                         });
    EXPECT_EQ(opened, (std::vector<Opened>{{"frmAttachments", "Attachments for C" + kJob}}));
    EXPECT_TRUE(modal);
    EXPECT_EQ(captions, std::vector<std::string>{"C" + kStem + " report.doc"});
    EXPECT_FALSE(timerInside);
    EXPECT_EQ(frmMainForm->Timer2->isActive(), c.timerAfter);
    EXPECT_TRUE(dialogs.boxes.empty());
    EndForms();
  }
}

TEST_F(JobWindowsTest, PropertiesShowTheHeaderAndReloadItsColumnsAfterwards) {
  Job('U');
  Start();
  // The header file has '_' where the voice file has its status letter, so its name is not tied to
  // one status; the patient's name follows the stem: "_ 0307-001-1234 0000 07 visitSmith,
  // Ann.hdr".
  const std::string header = data + "/Headers/_" + kStem + "Smith, Ann.hdr";
  headers::JobHeaderFields before{};
  before[headers::kPatientLastName] = "Smith";
  before[headers::kPatientFirstName] = "Ann";
  ASSERT_TRUE(headers::WriteHeaderFile(header, before));
  Select('U');
  const int row = RowOf("U" + kJob);
  ASSERT_EQ(frmMainForm->ListView1.Row(row).Text(jobs::kColFirstHeader + int(headers::kPatientLastName)), "Smith");

  // The opener asks for the properties form even when the dialog was last used for
  // a new document; another program changes the header file meanwhile.
  frmNewDoc->NewDocumentFlag = 1;
  std::string shownFile, shownLast;
  const auto opened = RunClosingModals([] { frmMainForm->RunCommand("mnuPropertiesClick", "mnuProperties"); },
                                       [&](QDialog*) {
                                         shownFile = frmNewDoc->lblVoiceFile->text().toStdString();
                                         shownLast = frmNewDoc->Values()[headers::kPatientLastName];
                                         headers::JobHeaderFields after = before;
                                         after[headers::kPatientLastName] = "Smythe";
                                         after[headers::kMiscField2] = "late note";
                                         // The dialog is closed with Cancel after this;
                                         // ShowProperties reloads the row however it closed, so
                                         // the row must go from Smith to Smythe and gain the note.
                                         ASSERT_TRUE(headers::WriteHeaderFile(header, after));
                                       });
  EXPECT_EQ(opened, (std::vector<Opened>{{"frmNewDoc", "File Properties"}}));
  EXPECT_EQ(shownFile, "U" + kJob);
  EXPECT_EQ(shownLast, "Smith");
  const jobs::JobRow& r = frmMainForm->ListView1.Row(RowOf("U" + kJob));
  EXPECT_EQ(r.Text(jobs::kColFirstHeader + int(headers::kPatientLastName)), "Smythe");
  EXPECT_EQ(r.Text(jobs::kColFirstHeader + int(headers::kMiscField2)), "late note");
  EXPECT_TRUE(dialogs.boxes.empty());
}

// Two windows are open one inside the other here. RunClosingModals has stopped its timer while the
// inner function runs, so the inner window has to be closed by the test itself.
TEST_F(JobWindowsTest, AttachmentsWindowOpensThePropertiesOfItsJob) {
  Job('C');
  Document("C" + kStem + " report.doc");
  Start();
  Select('C');
  std::vector<Opened> inner;
  const auto opened = RunClosingModals([] { frmMainForm->mnuEditWordDocClick(); }, [&](QDialog*) {
    // Queued before mnuPropClick is called, because that call blocks in the dialog's event loop;
    // the shot fires there, notes the dialog and closes it.
    QTimer::singleShot(0, [&] {
      if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        inner.push_back({w->objectName().toStdString(), w->windowTitle().toStdString()});
        w->reject();
      }
    });
    frmAttachments->mnuPropClick();
  });
  EXPECT_EQ(opened, (std::vector<Opened>{{"frmAttachments", "Attachments for C" + kJob}}));
  EXPECT_EQ(inner, (std::vector<Opened>{{"frmNewDoc", "File Properties"}}));
}

// The documents are asked first and the status letter second: a state other than 0 opens the
// attachments, then U or E opens the properties, and what is left plays the voice file. So U with
// two documents gives frmAttachments, U with none or a lock file alone frmNewDoc, and T without
// documents no window.
TEST_F(JobWindowsTest, DoubleClickAndEnterChooseByDocumentsAndStatus) {
  // The desktop's opener plays a voice file when no player is installed.
  const std::string record = tmp / "played";
  platform::CreateFolders(tmp / "no-programs");
  tmtest::WriteRecordingProgram(tmp / "no-programs/xdg-open", record);
  struct Case {
    char letter;
    std::vector<std::string> documents;  // below Documents
    const char* window;                  // "" for none: the voice file is played
  } cases[] = {
      {'C', {"C" + kStem + " report.doc"}, "frmAttachments"},
      {'N', {"done/P" + kStem + " notes.txt"}, "frmAttachments"},  // any file counts, in Done too
      {'U', {"D" + kStem + " a.doc", "P" + kStem + " b.txt"}, "frmAttachments"},
      {'U', {}, "frmNewDoc"},
      {'E', {}, "frmNewDoc"},
      {'U', {"~$" + kStem + " report.doc"}, "frmNewDoc"},  // a lock file is no document
      {'e', {}, ""},  // lower case: signature pending, not signed
      {'N', {}, ""},
      {'T', {}, ""},
  };
  for (const Case& c : cases) {
    for (bool byKey : {false, true}) {
      SCOPED_TRACE(std::string(1, c.letter) + (byKey ? " Enter" : " double click"));
      platform::CreateFolders(data + "/Documents/done");
      for (const std::string& d : c.documents) Document(d);
      Job(c.letter);
      Start();
      Select(c.letter);
      std::vector<std::string> windows;
      for (const Opened& o : RunClosingModals([&] {
             if (byKey) {
               // The key goes to the tree view itself, so its way from the view to
               // ListView1KeyDown is covered too.
               QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
               QCoreApplication::sendEvent(frmMainForm->ListView1View->ReportView(), &enter);
             } else {
               frmMainForm->ListView1View->OnDblClick();
             }
           }))
        windows.push_back(o.name);
      EXPECT_EQ(windows, *c.window ? std::vector<std::string>{c.window} : std::vector<std::string>{});
      if (*c.window) {
        EXPECT_FALSE(platform::FileExists(record));
      } else {
        // The recording program writes its own path and then its argument, one to a line. It is a
        // process of its own, so the file has to be waited for.
        EXPECT_EQ(tmtest::WaitForFile(record),
                  tmp / "no-programs/xdg-open\n" + data + "/type1/" + c.letter + kJob + "\n");
        // A record left behind would satisfy the next wait and fail the FileExists check of a
        // window case.
        platform::DeleteFile(record);
      }
      EXPECT_TRUE(dialogs.boxes.empty());
      EndForms();
      // The cases use the same stem, so documents left here would count for the next job too.
      std::filesystem::remove_all(data + "/Documents");
      platform::DeleteFile(data + "/type1/" + c.letter + kJob);
    }
  }
}

// Two files give 2 even when one is a word-processor document: State returns -1 only for a count
// of 1. A lone report.doc therefore gives -1, a lone scan.pdf 1, and report.doc with scan.pdf 2.
TEST_F(JobWindowsTest, DocumentStateCountsTheJobsFiles) {
  struct Case {
    std::vector<std::string> documents;
    int state;
  } cases[] = {
      {{}, 0},
      {{"done/D" + kStem + " report.doc"}, -1},
      {{"D" + kStem + " report.DOCX"}, -1},
      {{"done/D" + kStem + " report.doc", "P" + kStem + " scan.pdf"}, 2},
      {{"P" + kStem + " scan.pdf"}, 1},
      {{"done/~" + kStem + " report.doc"}, 0},
      {{"D 0307-011-1234 0000 07 visit report.doc"}, 0},  // another job's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.documents.empty() ? "none" : c.documents.front());
    platform::CreateFolders(data + "/Documents/done");
    for (const std::string& d : c.documents) Document(d);
    Job('D');
    Start();
    frmComFunc->LoadLocalJobs("");
    EXPECT_EQ(frmComFunc->LocalDocumentState(RowOf("D" + kJob)), c.state);
    EndForms();
    std::filesystem::remove_all(data + "/Documents");
  }
}

}  // namespace
