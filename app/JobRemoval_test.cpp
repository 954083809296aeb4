// The local list's Delete, Change Status To and Move Files To commands on the
// started program: their questions and what each answer leaves on disk.
#include <memory>

#include <sys/stat.h>

#include <QItemSelectionModel>
#include <QTreeView>

#include "app/JobListView.h"
#include "platform/word/simulated.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/FtpServer.h"

namespace {

const std::string kTail = " 0307-001-1234 0000 07 visit.wav";

class JobRemovalTest : public apptest::ProgramTest {
 protected:
  void Start(const std::string& ftpIni = "") {
    UseDataFolder("JobTypes=3\r\n" + ftpIni);
    ProgramTest::Start();
    dialogs.boxes.clear();
  }
  // Jobs in type1 (status letter + kTail with a distinct number), all selected.
  void SelectJobs(const std::string& letters) {
    for (std::size_t i = 0; i < letters.size(); ++i) tmp.Write("data/type1/" + Name(letters, i), "RIFF");
    frmComFunc->LoadLocalJobs("");
    frmMainForm->ListView1.SelectAll();
  }
  static std::string Name(const std::string& letters, std::size_t i) {
    std::string name = letters[i] + kTail;
    name[12] = static_cast<char>('1' + i);
    return name;
  }
};

TEST_F(JobRemovalTest, DeleteAsksOnceMoreForNewOrStatJobs) {
  struct Case {
    std::vector<int> answers;
    std::size_t boxes;
    bool removed;
  } cases[] = {
      {{platform::IDNO}, 1, false},
      {{platform::IDYES, platform::IDNO}, 2, false},
      {{platform::IDYES, platform::IDYES}, 2, true},
  };
  Start();
  for (const Case& c : cases) {
    SelectJobs("UNS");
    dialogs.boxes.clear();
    for (int a : c.answers) dialogs.QueueAnswer(a);
    frmMainForm->RunCommand("pmnuDeleteFile1Click", "pmnuDeleteFile1");
    ASSERT_EQ(dialogs.boxes.size(), c.boxes);
    EXPECT_EQ(dialogs.boxes[0].text,
              "Selected files will be permanently deleted!  Do you wish to permanently delete selected local files?");
    EXPECT_EQ(dialogs.boxes[0].flags & platform::MB_DEFMASK, platform::MB_DEFBUTTON2);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(platform::PathExists(data + "/type1/" + Name("UNS", i)), !c.removed) << i;
    EXPECT_EQ(frmMainForm->ListView1.Count(), c.removed ? 0 : 3);
  }
}

// A job whose document the program's word processor holds open for review (with
// typing not saved) is neither purged nor archived, nor is that document: it waits
// for a later run, and the log says so. The list shows what the archive run left.
TEST_F(JobRemovalTest, PurgeAndArchiveRunsLeaveAJobUnderReview) {
  auto sim = std::make_shared<platform::word::SimulatedWord>();
  platform::word::SetProvider(sim);
  tmp.Write("archive/.keep", "");
  Start("FTPPurgeDays=21\r\nArchiveDays=30\r\nDoArchive=1\r\nArchiveDir=" + tmp / "archive" + "\r\n");
  const std::string reviewed = Name("UU", 0), other = Name("UU", 1);
  const std::string doc = "D" + reviewed.substr(1, reviewed.size() - 5) + " report.doc";
  const std::string otherDoc = "D" + other.substr(1, other.size() - 5) + " report.doc";
  for (const std::string& f : {"type1/" + reviewed, "type1/" + other, "Documents/" + doc, "Documents/" + otherDoc})
    tmp.Write("data/" + f, "Findings.\n");
  // 40 days old: older than both the purge's and the archive's days.
  const std::time_t old = clock.Now().AddDays(-40).ToTimeT();
  for (const std::string& f : {"type1/" + reviewed, "type1/" + other, "Documents/" + doc, "Documents/" + otherDoc})
    ASSERT_FALSE(platform::SetModifiedTime(data + "/" + f, old));
  frmComFunc->LoadLocalJobs("");
  platform::word::ObjectRef& shared = frmMainForm->WordBasicObject;
  shared = platform::word::Create("Word.Basic");
  shared->Invoke("FileOpen", {data + "/Documents/" + doc});
  ASSERT_TRUE(sim->TypeInto(data + "/Documents/" + doc, "Typed."));
  struct Case {
    const char* run;
    std::function<void()> step;
    std::string movedOther;  // where the other job's voice file went, empty: deleted
    std::string line;
  } cases[] = {
      {"archive run", [] { frmComFunc->ArchiveJobs(); }, tmp / "archive/2024/type1/" + other,
       "Not archived, open in the word processor: " + reviewed},
      {"purge", [] { frmMainForm->PurgeLocalFiles(); }, tmp / "archive/2024/type1/" + other,
       "Not purged, open in the word processor: " + reviewed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    if (!platform::FileExists(data + "/type1/" + other)) {  // the other job back for this run
      ASSERT_FALSE(platform::MoveNoReplace(c.movedOther, data + "/type1/" + other));
      ASSERT_FALSE(platform::SetModifiedTime(data + "/type1/" + other, old));
      frmComFunc->LoadLocalJobs("");
    }
    c.step();
    EXPECT_TRUE(platform::FileExists(data + "/type1/" + reviewed));
    EXPECT_TRUE(platform::FileExists(data + "/Documents/" + doc));
    EXPECT_FALSE(platform::FileExists(data + "/type1/" + other));
    EXPECT_TRUE(platform::FileExists(c.movedOther));
    EXPECT_GE(RowOf(reviewed), 0);
    EXPECT_EQ(RowOf(other), -1) << "the list shows what the run left";
    EXPECT_EQ(sim->OpenCopies(data + "/Documents/" + doc), 1);
    const std::string log = tmtest::ReadFile(data + "/log.txt");
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  EXPECT_EQ(platform::word::UnsavedNames(platform::word::HeldDocuments(*shared)),
            std::vector<std::string>{data + "/Documents/" + doc});

  // A word processor that cannot tell what it holds: nothing is moved by this run.
  ASSERT_FALSE(platform::MoveNoReplace(tmp / "archive/2024/type1/" + other, data + "/type1/" + other));
  ASSERT_FALSE(platform::SetModifiedTime(data + "/type1/" + other, old));
  sim->HangAt("HeldDocuments");
  frmComFunc->ArchiveJobs();
  EXPECT_TRUE(platform::FileExists(data + "/type1/" + other));
  EXPECT_NE(tmtest::ReadFile(data + "/log.txt").find("Archive run left for a later run: the word processor did not "
                                                     "tell"),
            std::string::npos);
  sim->KillAll();
  platform::word::SetProvider(nullptr);
}

// After Delete and Purge the status panel counts the rows and the selection that are
// left, and the view selects what the list still has selected.
TEST_F(JobRemovalTest, TheStatusPanelAndTheSelectionFollowEveryRemoval) {
  Start();
  auto shownSelection = [] {
    return static_cast<int>(frmMainForm->ListView1View->ReportView()->selectionModel()->selectedRows().size());
  };
  auto click = [](const std::string& name) {  // as the user's click selects one row
    jobs::JobList& list = frmMainForm->ListView1;
    list.ClearSelection();
    list.SetSelected(RowOf(name), true);
    list.NotifySelection();
    frmMainForm->ListView1Click(list);
  };
  SelectJobs("UUU");
  click(Name("UUU", 1));
  ASSERT_EQ(frmMainForm->StatusBar1.text[0], "1 job(s) selected (3 Total)");
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("pmnuDeleteFile1Click", "pmnuDeleteFile1");
  ASSERT_EQ(frmMainForm->ListView1.Count(), 2);
  EXPECT_EQ(frmMainForm->StatusBar1.text[0], "0 job(s) selected (2 Total)");
  EXPECT_EQ(shownSelection(), 0);

  // The purge takes the old job; the selected one stays selected.
  ASSERT_FALSE(platform::SetModifiedTime(data + "/type1/" + Name("UUU", 0),
                                         platform::DateTime{2024, 1, 2, 0, 0, 0, 0}.ToTimeT()));
  click(Name("UUU", 2));
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("mnuPurgeLocalFilesClick", "mnuPurgeLocalFiles");
  ASSERT_EQ(frmMainForm->ListView1.Count(), 1);
  EXPECT_EQ(frmMainForm->StatusBar1.text[0], "1 job(s) selected (1 Total)");
  EXPECT_EQ(shownSelection(), 1);
}

TEST_F(JobRemovalTest, ChangeStatusToAndMoveFilesTo) {
  Start();
  frmMainForm->RunCommand("StatusToClick", "Stat1");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No jobs have been selected."});
  SelectJobs("U");
  dialogs.boxes.clear();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("StatusToClick", "Stat1");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you wish to change the status for the file(s) to Stat?"});
  EXPECT_TRUE(platform::FileExists(data + "/type1/" + Name("S", 0)));

  frmMainForm->ListView1.SelectAll();
  dialogs.boxes.clear();
  dialogs.QueueAnswer(platform::IDNO);
  frmComFunc->MoveFilesMenuClick(3);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you wish to move the selected file(s) to type3?"});
  EXPECT_TRUE(platform::FileExists(data + "/type1/" + Name("S", 0)));
  // A job an older install left readable to others ends private, as after any rename.
  ASSERT_EQ(::chmod((data + "/type1/" + Name("S", 0)).c_str(), 0644), 0);
  dialogs.QueueAnswer(platform::IDYES);
  frmComFunc->MoveFilesMenuClick(3);
  EXPECT_TRUE(platform::FileExists(data + "/type3/" + Name("S", 0)));
  EXPECT_EQ(frmMainForm->ListView1.Row(0).Text(jobs::kColType), "type3");
  struct stat st {};
  ASSERT_EQ(::stat((data + "/type3/" + Name("S", 0)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The server purge against a real server: the platform client logged on, type3
// listed into the server list.
class ServerPurgeTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (const char* d : {"type1", "type3", "Documents", "Headers"}) platform::CreateFolders(d);
    platform::CreateFolders(root / "type3");
    CreateForms();
  }

  // A server file last written on `day` (midnight).
  void ServerFile(const std::string& name, const platform::DateTime& day) {
    const std::string path = root.Write("type3/" + name, "RIFF");
    ASSERT_FALSE(platform::SetModifiedTime(path, day.ToTimeT()));
  }

  void ConnectAndList() {
    tmtest::FtpServer::Options o;
    o.root = root.path();
    server = std::make_unique<tmtest::FtpServer>(o);
    ASSERT_TRUE(ConnectPlatformClient(*server));
    frmMainForm->ListView2.Clear();
    frmMainForm->RemoteAttachmentList.clear();
    frmComFunc->FtpListFolder("type3");
  }

  std::vector<std::string> ServerNames() const {
    return platform::ListNames(root / "type3", "*", platform::EntryKind::File);
  }
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    for (const auto& r : frmMainForm->ListView2.Rows()) names.push_back(r.caption);
    return names;
  }

  tmtest::TempDir root;
  std::unique_ptr<tmtest::FtpServer> server;
};

TEST_F(ServerPurgeTest, OldFinishedJobsGoWithTheirAttachmentsAndRows) {
  const platform::DateTime old{2024, 1, 5, 0, 0, 0, 0};     // 62 days before the clock
  const platform::DateTime recent{2024, 3, 1, 0, 0, 0, 0};  // 6 days before
  ServerFile("U 0105-001-1234 0000 07 a.wav", old);
  ServerFile("D 0105-001-1234 0000 07 areport.doc", old);   // its attachment
  ServerFile("C 0105-002-1234 0000 07 b.wav", old);
  ServerFile("N 0105-003-1234 0000 07 c.wav", old);          // not finished
  ServerFile("D 0105-003-1234 0000 07 creport.doc", old);   // the kept job's
  ServerFile("U 0301-004-1234 0000 07 d.wav", recent);       // not old enough
  for (int edition : {1, 2}) {
    SCOPED_TRACE(edition);
    ConnectAndList();
    ASSERT_EQ(frmMainForm->ListView2.Count(), 4);
    frmMainForm->ProgramMode = edition;
    dialogs.boxes.clear();
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->RunCommand("mnuPurgeFTPFilesClick", "mnuPurgeFTPFiles");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Delete FTP Files");
    if (edition == 1) {
      // The author's edition has no server purge: the answer changes nothing.
      EXPECT_EQ(ServerNames().size(), 6u);
      EXPECT_EQ(frmMainForm->ListView2.Count(), 4);
      continue;
    }
    EXPECT_EQ(ServerNames(), (std::vector<std::string>{"D 0105-003-1234 0000 07 creport.doc",
                                                       "N 0105-003-1234 0000 07 c.wav",
                                                       "U 0301-004-1234 0000 07 d.wav"}));
    std::vector<std::string> listed = ListedNames();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"N 0105-003-1234 0000 07 c.wav", "U 0301-004-1234 0000 07 d.wav"}));
    EXPECT_TRUE(frmMainForm->isEnabled());
  }
}

}  // namespace
