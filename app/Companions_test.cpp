// The commands that start companion programs, the help and the opener, from the
// started program: stand-ins in the program folder and on PATH write down how
// they were started; what is missing says so in a box and in the log.
#include <QAction>

#include <filesystem>
#include <functional>

#include "tests/support/AppTestEnv.h"
#include "app/Attachments.h"
#include "app/core/Companions.h"
#include "app/Tips.h"

namespace {

// The name holds spaces and double quotes, so a command that split or unquoted the path on its way
// to a program would fail the comparisons with the recorded arguments.
const std::string kJob = "N 0307-001-1234 0000 07 \"Smith\" visit.dss";

// A test calls Start, then SelectJob if the command needs a job, then Trigger, then Started. The
// recorders write to the one file named by record, so a launch has to be read before the next one.
class CompanionsWindowTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The messages expected below name this folder as the place searched for xdg-open, so a test
    // decides through it alone whether an opener exists.
    bin = tmp / "no-programs";
    platform::CreateFolders(bin);
    tmtest::WriteRecordingProgram(bin + "/xdg-open", record);
  }

  // The data folder has to be set up before the program starts. The edition is set afterwards,
  // because frmMainForm exists only then, and boxes shown during the start are dropped so that a
  // test counts just those of its command.
  void Start(int edition = 1) {
    UseDataFolder("JobTypes=1\r\n");
    ProgramTest::Start();
    frmMainForm->ProgramMode = edition;
    dialogs.boxes.clear();
  }

  // Needs a started program. The file is written before the list is loaded, or it would have no
  // row; SelectAll also takes the rows of any other job a test has put there.
  void SelectJob() {
    tmp.Write("data/type1/" + kJob, "voice");
    frmComFunc->LoadLocalJobs("");
    frmMainForm->ListView1.SelectAll();
  }

  // How the program the command started was started: its path and arguments.
  std::string Started() {
    // The companion runs as a process of its own, so its record may appear after the command has
    // returned. Removing it afterwards keeps the next case from reading an old launch.
    std::string text = tmtest::WaitForFile(record);
    std::filesystem::remove(record);
    return text;
  }

  // A failed ASSERT leaves this function but not the test that called it; it keeps the null action
  // from being triggered.
  void Trigger(const std::string& control) {
    auto* a = qobject_cast<QAction*>(frmMainForm->Control(control));
    ASSERT_NE(a, nullptr) << control;
    a->trigger();
  }

  std::string bin, record = tmp / "started";
};

// The button and the menu item differ in edition 1: with a job selected, btnTunewell still starts
// the recorder, as it looks at the edition first, while mnuTunewell looks at the selection first
// and plays the job.
TEST_F(CompanionsWindowTest, CommandsStartTheirProgramWithItsArguments) {
  tmtest::WriteRecordingProgram(programDir + "/Quillbox.exe", record);
  tmtest::WriteRecordingProgram(programDir + "/Foliodesk.exe", record);
  // With this player in the program folder, playback does not go on to the desktop's opener.
  tmtest::WriteRecordingProgram(programDir + "/Tunewell.exe", record);
  tmp.Write("program/tallowmere.chm", "help");
  const std::string voice = data + "/type1/" + kJob;
  struct Case {
    const char* control;
    int edition;
    bool selected;
    std::string started;
  } cases[] = {
      {"mnuRecordFile", 1, true, programDir + "/Quillbox.exe\n"},
      {"btnTunewell", 1, true, programDir + "/Quillbox.exe\n"},
      {"btnTunewell", 2, true, programDir + "/Tunewell.exe\n" + voice + "\n"},
      {"mnuTunewell", 1, false, programDir + "/Quillbox.exe\n"},
      {"mnuTunewell", 1, true, programDir + "/Tunewell.exe\n" + voice + "\n"},
      {"pmnuPlaySoundFile", 2, true, programDir + "/Tunewell.exe\n" + voice + "\n"},
      {"mnuFoliodesk", 2, false, programDir + "/Foliodesk.exe\n"},
      {"btnFoliodesk", 2, false, programDir + "/Foliodesk.exe\n"},
      {"ViewAllAttachments1", 2, false, bin + "/xdg-open\n" + data + "/Documents\n"},
      {"pmnuShowFolder", 2, true, bin + "/xdg-open\n" + data + "/type1\n"},
      {"mnuContents", 2, false, bin + "/xdg-open\n" + programDir + "/tallowmere.chm\n"},
      {"btnHelp", 2, false, bin + "/xdg-open\n" + programDir + "/tallowmere.chm\n"},
      {"mnuOnlineHelp", 2, false,
       bin + "/xdg-open\n" + std::string(kMakerWebAddress) + "support/index.php?title=Tallowmere\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " edition " + std::to_string(c.edition));
    Start(c.edition);
    if (c.selected) SelectJob();
    Trigger(c.control);
    // The expected text is the program's path and then its arguments, one to a line, so an extra
    // or a split argument shows as a further line.
    EXPECT_EQ(Started(), c.started);
    EXPECT_TRUE(dialogs.boxes.empty());
    EndForms();
  }
}

// The program folder holds no companion and no help file here, and the opener is removed, so each
// command ends in its message.
TEST_F(CompanionsWindowTest, WhatIsMissingSaysSoInABoxAndTheLog) {
  std::filesystem::remove(bin + "/xdg-open");
  struct Case {
    const char* control;
    bool selected;
    std::string text, caption;
    unsigned flags;
  };
  const unsigned info = platform::MB_OK | platform::MB_ICONINFORMATION;
  const std::string noOpener = ":\r\nxdg-open was not found in " + bin + ".";
  const std::string voice = data + "/type1/" + kJob;
  const Case cases[] = {
      {"mnuRecordFile", false, "Quillbox was not found in " + programDir + ".", "Tallowmere", info},
      {"mnuFoliodesk", false, "Foliodesk was not found in " + programDir + ".", "Tallowmere", info},
      {"mnuContents", false, "tallowmere.chm was not found in " + programDir + ".", "Tallowmere", info},
      {"mnuTunewell", true, "Could not open " + voice + noOpener, "Tallowmere", info},  // playback ends at the opener
      {"mnuOnlineHelp", false, "Could not open " + companions::OnlineHelpAddress(kMakerWebAddress) + noOpener,
       "Tallowmere", info},
      {"ViewAllAttachments1", false, "Could not open " + data + "/Documents" + noOpener, "Tallowmere", info},
      {"pmnuShowFolder", false, "Please select a file to view.", "Show in Folder",
       platform::MB_OK | platform::MB_ICONEXCLAMATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Start(2);
    if (c.selected) SelectJob();
    // The log is emptied after the start and the job loading, so that what is found in it comes
    // from the command.
    platform::DeleteFile(data + "/log.txt");
    Trigger(c.control);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, c.text);
    EXPECT_EQ(dialogs.boxes[0].caption, c.caption);
    EXPECT_EQ(dialogs.boxes[0].flags, c.flags);
    // The log takes it as one line, an opener's reason first (the log cuts long
    // lines), and the status panel shows that line whole: the file and the reason.
    const std::size_t open = c.text.find(noOpener);
    // 15 is the length of "Could not open ". For a target /d/Documents, noOpener starts at 27, and
    // substr(15, 12) gives the target back. The reason loses its full stop inside the parentheses.
    const std::string line = open == std::string::npos
                                 ? c.text
                                 : "Could not open (xdg-open was not found in " + bin + "): " +
                                       c.text.substr(15, open - 15);
    // The request to select a file is the one text without "not found": it goes straight to a box,
    // not through NotStarted, and so must be absent from the log.
    const bool logged = c.text.find("not found") != std::string::npos;
    // A line shorter than 110 characters is expected whole, a longer one cut there. Comparing with
    // logged checks presence and absence alike.
    EXPECT_EQ(tmtest::ReadFile(data + "/log.txt").find(": " + line.substr(0, 110) + "\r\n") != std::string::npos,
              logged);
    if (logged) {
      EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], line);
    }
    EndForms();
  }
}

TEST_F(CompanionsWindowTest, AnOpenerThatCannotOpenSaysWhatAndWhyInABoxAndTheLog) {
  tmp.Write("no-programs/xdg-open", "#!/bin/sh\nexit 4\n");
  // Without the execute permission the script could not be started, and the message would not be
  // about its exit status.
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string why = "xdg-open ended with exit status 4.";
  // The actions are kept as functions because each case starts the program anew: frmMainForm must
  // be read when the action runs, not when the table is built.
  const std::pair<std::string, std::function<void()>> cases[] = {
      {data + "/log.txt", [] { frmMainForm->ViewLog1Click(); }},
      {data + "/Documents", [this] { Trigger("ViewAllAttachments1"); }},
      {companions::OnlineHelpAddress(kMakerWebAddress), [this] { Trigger("mnuOnlineHelp"); }},
      {kMakerWebAddress, [] { TfrmTips(frmMainForm).Label7MouseUp(); }},
  };
  for (const auto& [target, act] : cases) {
    SCOPED_TRACE(target);
    Start(2);
    act();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Could not open " + target + ":\r\n" + why});
    const std::string line = "Could not open (xdg-open ended with exit status 4): " + target;
    EXPECT_NE(tmtest::ReadFile(data + "/log.txt").find(": " + line.substr(0, 110)), std::string::npos);
    EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], line);
    EndForms();
  }
}

// The boxes name a voice file or folder as the file manager shows it, every letter
// whole; the log keeps the letters Windows-1252 holds and the code points of the rest.
TEST_F(CompanionsWindowTest, BoxesAndTheLogNameFilesBeyondAsciiAsTheFileManagerShowsThem) {
  std::filesystem::remove(bin + "/xdg-open");
  // The name holds ü, which Windows-1252 has as the byte FC, and 例, which it lacks and which the
  // log writes as <U+4F8B>.
  const std::string job = "N 0307-001-1234 0000 07 \xC3\xBC \xE4\xBE\x8B.wav";
  Start(2);
  tmp.Write("data/type1/" + job, "voice");
  frmComFunc->LoadLocalJobs("");
  frmMainForm->ListView1.SelectAll();
  Trigger("mnuTunewell");
  const std::string voice = data + "/type1/" + job;
  EXPECT_EQ(ShownMessageTexts(),
            std::vector<std::string>{"Could not open " + voice + ":\r\nxdg-open was not found in " + bin + "."});
  // The status panel shows the log line whole; the log cuts it at 110 characters,
  // never inside the mark of a letter.
  const std::string line = "Could not open (xdg-open was not found in " + bin + "): " + data +
                           "/type1/N 0307-001-1234 0000 07 \xFC <U+4F8B>.wav";
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], line);
  // That mark is eight characters long and may lie across position 110, depending on the length of
  // the temporary path, so the cut is computed and not fixed.
  EXPECT_NE(tmtest::ReadFile(data + "/log.txt").find(": " + line.substr(0, platform::PathTextCutLength(line, 110)) +
                                                      "\r\n"),
            std::string::npos);
}

// Edition 2 asks for a selection; the same command in edition 1 starts the recorder, as the table
// above checks.
TEST_F(CompanionsWindowTest, PlaybackWithoutSelectionDependsOnTheEdition) {
  Start(2);
  Trigger("mnuTunewell");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No jobs have been selected."});
  EXPECT_FALSE(platform::FileExists(record));
}

TEST_F(CompanionsWindowTest, OnlyTheFirstSelectedJobIsPlayed) {
  Start(2);
  tmp.Write("data/type1/U 0307-002-1234 0000 07 knee.dss", "voice");
  SelectJob();
  ASSERT_EQ(frmMainForm->ListView1.SelectedCount(), 2);
  // The expected job is taken from the list, so the test does not depend on how the two rows are
  // sorted.
  const jobs::JobRow& first = frmMainForm->ListView1.Row(frmMainForm->ListView1.SelectedRows().front());
  Trigger("mnuTunewell");
  // There is no Tunewell.exe in the program folder here, so the file goes to the opener, with one
  // path although two rows are selected.
  EXPECT_EQ(Started(), bin + "/xdg-open\n" + data + "/" + first.folder + "/" + first.caption + "\n");
}

TEST_F(CompanionsWindowTest, DocumentManagerNamesTheDataFolderOnlyForAnInstallFolderStore) {
  // The command asks for Foliodesk.exe; the lower-case name without an extension must be found as
  // well.
  tmtest::WriteRecordingProgram(programDir + "/foliodesk", record);
  for (bool useInstallDir : {false, true}) {
    SCOPED_TRACE(useInstallDir);
    platform::RegIniFile reg(platform::Hive::CurrentUser, kProductKey);
    // The setting is written before Start so that it decides the data folder: with true, that is
    // the program folder, and the command writes its path with a closing slash to AppDataDir.
    reg.WriteBool("Settings", "UseInstallDir", useInstallDir);
    Start(2);
    // What another program wrote meanwhile stays unless the store is the program folder.
    reg.WriteString("Settings", "AppDataDir", "/elsewhere/");
    Trigger("mnuFoliodesk");
    EXPECT_EQ(Started(), programDir + "/foliodesk\n");
    EXPECT_EQ(reg.ReadString("Settings", "AppDataDir", ""), useInstallDir ? programDir + "/" : "/elsewhere/");
    EndForms();
  }
}

// Both the box's caption and its text are made from the main window's CaptionText.
TEST_F(CompanionsWindowTest, AboutShowsTheCaptionMakerAndVersion) {
  Start();
  Trigger("btnAbout");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "About Tallowmere Dictator Plugin");
  EXPECT_EQ(dialogs.boxes[0].text, "Tallowmere Dictator Plugin\r\nCorrimande\r\nVersion 6.2.8");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
}

TEST_F(CompanionsWindowTest, AttachmentsWindowPlaysItsJob) {
  Start(2);
  SelectJob();
  // The window plays the job it was last given, so SetJob comes before the click; row 0 is the one
  // job SelectJob has loaded.
  frmAttachments->SetJob(AttachmentsJobForRow(0));
  frmAttachments->mnuPlayClick();
  EXPECT_EQ(Started(), bin + "/xdg-open\n" + data + "/type1/" + kJob + "\n");
}

TEST_F(CompanionsWindowTest, ServerListDoubleClickListsTheJobsAttachments) {
  Start(2);
  // The double click has no action to trigger, so the handler is run by its name. With no job
  // selected, the message shows that the request reached the attachments command.
  frmMainForm->RunCommand("ListView2DblClick", "ListView2");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No jobs have been selected."});
}

}  // namespace
