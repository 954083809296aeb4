// The local list's Delete, Change Status To and Move Files To commands on the
// started program: their questions and what each answer leaves on disk.
#include "tests/support/AppTestEnv.h"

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
  dialogs.QueueAnswer(platform::IDYES);
  frmComFunc->MoveFilesMenuClick(3);
  EXPECT_TRUE(platform::FileExists(data + "/type3/" + Name("S", 0)));
  EXPECT_EQ(frmMainForm->ListView1.Row(0).Text(jobs::kColType), "type3");
}

}  // namespace
