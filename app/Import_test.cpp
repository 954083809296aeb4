// Voice file import: the naming rules, the folder import with its source options,
// dropped files, job paths sent by another process, and the message-file command.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AppTestEnv.h"
#include "app/Attachments.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/core/Import.h"
#include "app/MainForm.h"
#include "app/Pause.h"
#include "app/Progress.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/registry.h"
#include "tests/support/FileHolder.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace {

importer::SourceParts Parts(const char* name) { return importer::SplitSourceName(name); }

}  // namespace

// ---- naming rules ---------------------------------------------------------------------

TEST(ImportNames, FormatsOfTheRules) {
  importer::DssHeader priority{"AB12", 55, " LETTER ", true};
  importer::DssHeader plain{"AB12", 55, "", false};
  importer::DssHeader longAuthor{"ABCDEF", 7, "X", false};
  struct Case {
    std::string got, want;
  } cases[] = {
      {importer::PlainRuleName("type5", "0312", 1, "1234 ", 7, Parts("rec01.WAV"), true),
       "type5/N 0312-001-1234 0000 07 rec01.wav"},
      {importer::PlainRuleName("type5", "0312", 1, "1234 ", 7, Parts("rec01.WAV"), false),
       "type5/N 0312-001-1234 0000 07 .wav"},
      {importer::PlainRuleName("type5", "0312", 12, "98765", 3, Parts("a.b.Mp3"), true),
       "type5/N 0312-012-987650000 03 a.b.mp3"},
      // A user ID is five characters wide: padded, or cut.
      {importer::PlainRuleName("type1", "0101", 1, "12", 0, Parts("x.wav"), true),
       "type1/N 0101-001-12   0000 00 x.wav"},
      {importer::PlainRuleName("type1", "0101", 1, "1234567", 0, Parts("x.wav"), true),
       "type1/N 0101-001-123450000 00 x.wav"},
      // Past 999 the number simply gets longer.
      {importer::PlainRuleName("type1", "0101", 1000, "1234 ", 10, Parts("x.wav"), true),
       "type1/N 0101-1000-1234 0000 10 x.wav"},
      {importer::HeaderRuleName("type5", "0312", 1, priority, 7, Parts("rec01.DSS"), true),
       "type5/S 0312-001-AB12 0000 07 rec01 J-55 W-LETTER.dss"},
      {importer::HeaderRuleName("type5", "0312", 1, plain, 7, Parts("rec01.dss"), true),
       "type5/N 0312-001-AB12 0000 07 rec01 J-55 .dss"},
      {importer::HeaderRuleName("type5", "0312", 2, priority, 7, Parts("rec01.dss"), false),
       "type5/S 0312-002-AB12 0000 07 J-55 W-LETTER.dss"},
      {importer::HeaderRuleName("type5", "0312", 2, longAuthor, 7, Parts("r.wma"), false),
       "type5/N 0312-002-ABCD 0000 07 J-7 W-X.wma"},
      {importer::MessageRuleName(5, "0312", 4, "1234 ", 7), "Type5/N 0312-004-1234 0000 07 message.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ImportNames, JobShapedNamesAreKeptWithLetterN) {
  EXPECT_EQ(importer::KeptName("S 0312-004-1234 0000 07 x.wav").value_or("-"), "N 0312-004-1234 0000 07 x.wav");
  EXPECT_EQ(importer::KeptName("T~0101-017-555551234 01 tail.DSS").value_or("-"), "N~0101-017-555551234 01 tail.DSS");
  for (const char* notKept : {"S 0312-004-1234 0000 07.wa",      // 26 characters: too short
                              "S 0312_004-1234 0000 07 x.wav",   // no "-" at 7
                              "S 0312-004-1234 0000_07 x.wav",   // no blank at 21
                              "rec01.wav", ""})
    EXPECT_FALSE(importer::KeptName(notKept)) << notKept;
}

TEST(ImportNames, OutsideTextsNeverLeaveTheTypeFolder) {
  importer::DssHeader hostile{"../..", 1, "/../../etc/passwd\n", false};
  importer::DssHeader dotted{"AB12", 1, "X.", false};
  const std::string names[] = {
      importer::HeaderRuleName("type5", "0312", 1, hostile, 7, Parts("..\\..\\x.dss"), true),
      importer::PlainRuleName("type5", "0312", 1, "../a/", 7, Parts("a\r\nb/../.wav"), true),
      importer::KeptName("S 0312-004-1234 0000 07 ../../x/y.wav").value_or(""),
      // A dot before the extension's own dot.
      importer::PlainRuleName("type5", "0312", 1, "1234 ", 7, Parts("a..wav"), true),
      importer::HeaderRuleName("type5", "0312", 1, dotted, 7, Parts("a.dss"), false),
      importer::KeptName("S 0312-004-1234 0000 07 x..wav").value_or(""),
  };
  EXPECT_EQ(names[3], "type5/N 0312-001-1234 0000 07 a_.wav");
  EXPECT_EQ(names[4], "type5/N 0312-001-AB12 0000 07 J-1 W-X_.dss");
  // A kept name keeps its extension.
  EXPECT_EQ(names[5], "N 0312-004-1234 0000 07 x_.wav");
  for (const std::string& name : names) {
    const std::string file = name.substr(name.find('/') + 1);
    EXPECT_EQ(file.find('/'), std::string::npos) << name;
    EXPECT_EQ(file.find('\\'), std::string::npos) << name;
    EXPECT_EQ(file.find(".."), std::string::npos) << name;
    EXPECT_TRUE(std::none_of(file.begin(), file.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << name;
  }
}

TEST(ImportNames, NamesTheFolderImportPassesOver) {
  const std::string exts = ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma.aif.wma";
  struct Case {
    const char* name;
    bool passedOver;
  } cases[] = {{"rec01.WAV", false}, {"b.dss", false},    {"c.aif", false},     {"_x.wav", true},
               {".x", true},         {".x.wav", true},    {"dummy.wav", true},  {"Dummy.WAV", true},
               {"dummy.dss", false}, {"notes.txt", true}, {"noextension", true}, {"a.doc", true}};
  for (const Case& c : cases) EXPECT_EQ(importer::PassedOver(c.name, exts), c.passedOver) << c.name;
}

// ---- the commands against a data folder ---------------------------------------------

class ImportFixture : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    clock.Set(platform::DateTime{2024, 3, 12, 10, 30, 0, 0});
    rec = tmp / "rec";
    platform::CreateFolders(rec);
  }

  // Starts the program on a data folder whose ftp.ini has `extra` besides the
  // settings every test here shares.
  void Start(const std::string& extra = "") {
    UseDataFolder("JobTypes=1,5\r\nLocation=7\r\nImportID=1234\r\n"
                  "ImportDir=" + rec + "\r\nImportDir1=\r\nImportDir2=\r\n"
                  "ImportDir3=\r\nImportDir4=\r\n" + extra);
    ProgramTest::Start();
    dialogs.boxes.clear();
  }

  std::vector<std::string> Jobs(const std::string& folder = "type5") const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListFolder(data + "/" + folder, "*", platform::EntryKind::File))
      names.push_back(e.name);
    return names;
  }
  std::vector<std::string> Sources() const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListFolder(rec, "*", platform::EntryKind::Any)) names.push_back(e.name);
    return names;
  }
  std::string Log() const { return tmtest::ReadFile(data + "/log.txt"); }

  std::string rec;
};

TEST_F(ImportFixture, FolderImportNamesCopiesListsLogsAndCounts) {
  struct Case {
    int appendImp;
    std::string job;
  } cases[] = {{1, "N 0312-001-1234 0000 07 rec01.wav"}, {0, "N 0312-001-1234 0000 07 .wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appendImp);
    tmtest::WriteFile(rec + "/rec01.WAV", "RIFF-voice");
    for (const char* skipped : {"_x.wav", ".x", "dummy.wav", "notes.txt"}) tmtest::WriteFile(rec + "/" + skipped, "x");
    Start("AppendImp=" + std::to_string(c.appendImp) + "\r\n");
    dialogs.QueueAnswer(platform::IDYES);

    frmMainForm->mnuImportFilesClick();

    EXPECT_EQ(Jobs(), std::vector<std::string>{c.job});
    EXPECT_EQ(tmtest::ReadFile(data + "/type5/" + c.job), "RIFF-voice");
    auto times = platform::GetFileTimes(data + "/type5/" + c.job);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->modified, clock.Now().ToTimeT());
    // Neither delete nor rename is set: every source stays.
    EXPECT_EQ(Sources().size(), 5u);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "Do you wish to import files?  Settings may be changed by selecting Tools | Settings.");
    EXPECT_EQ(dialogs.boxes[0].caption, "Import Files");
    EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
    EXPECT_EQ(dialogs.boxes[1].text, "1 files imported.");
    EXPECT_EQ(dialogs.boxes[1].caption, "Tallowmere");
    EXPECT_NE(Log().find("Imported file: type5/" + c.job), std::string::npos);
    const int row = RowOf(c.job);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(frmMainForm->ListView1.Row(row).selected);
    EXPECT_EQ(frmMainForm->ListView1.Row(row).Text(jobs::kColType), "type5");

    TearDown();
    platform::DeleteFile(data + "/type5/" + c.job);
    platform::DeleteFile(data + "/log.txt");
    SetUp();
  }
}

TEST_F(ImportFixture, AnsweringNoImportsNothing) {
  tmtest::WriteFile(rec + "/rec01.wav", "v");
  Start();
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->mnuImportFilesClick();
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(ImportFixture, ARunningTransferKeepsTheImportFromStarting) {
  tmtest::WriteFile(rec + "/rec01.wav", "v");
  Start("DeleteImp=1\r\n");
  frmProgress->show();
  frmMainForm->mnuImportFilesClick();
  // Not even the question: the transfer's window stays in front and the source stays.
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(Sources(), std::vector<std::string>{"rec01.wav"});
  EXPECT_TRUE(frmProgress->isVisible());
  frmProgress->hide();

  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuImportFilesClick();
  EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-001-1234 0000 07 rec01.wav"});
}

TEST_F(ImportFixture, ScheduledImportAsksNothingAndShowsNoCount) {
  tmtest::WriteFile(rec + "/rec01.wav", "v");
  Start("SchedImport=1\r\nSchedMin=10\r\n");
  frmMainForm->mnuImportFilesClick();
  EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-001-1234 0000 07 rec01.wav"});
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(frmMainForm->StatusBar1.text[3], "Next scheduled process in 10 minutes");
}

TEST_F(ImportFixture, MenuItemsAndToolButtonRunTheCommands) {
  tmtest::WriteFile(rec + "/rec01.wav", "v");
  Start("SchedImport=1\r\n");
  auto trigger = [](const char* name) {
    auto* action = qobject_cast<QAction*>(frmMainForm->Control(name));
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
  };
  trigger("btnImportFiles");
  EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-001-1234 0000 07 rec01.wav"});
  trigger("mnuImportFiles");
  EXPECT_EQ(Jobs().size(), 2u);
  dialogs.QueueAnswer(platform::IDNO);
  trigger("mnuMessageFile");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text.rfind("This function will create an blank message file", 0), 0u);
}

TEST_F(ImportFixture, DaySequenceContinuesAcrossImportsAndTypeFolders) {
  // An older job of the same day in another type folder, and one of another day.
  tmp.Write("data/type2/T 0312-007-1111 0000 07 old.wav", "o");
  tmp.Write("data/type5/N 0311-050-1111 0000 07 older.wav", "o");
  tmtest::WriteFile(rec + "/rec01.wav", "1");
  Start("SchedImport=1\r\nRenameImp=1\r\n");
  frmMainForm->mnuImportFilesClick();

  // A job-shaped source keeps its name and takes no number.
  tmtest::WriteFile(rec + "/S 0312-004-1234 0000 07 kept.wav", "k");
  tmtest::WriteFile(rec + "/rec02.wav", "2");
  tmtest::WriteFile(rec + "/rec03.wav", "3");
  frmMainForm->mnuImportFilesClick();

  EXPECT_EQ(Jobs(), (std::vector<std::string>{"N 0311-050-1111 0000 07 older.wav",
                                              "N 0312-004-1234 0000 07 kept.wav",
                                              "N 0312-008-1234 0000 07 rec01.wav",
                                              "N 0312-009-1234 0000 07 rec02.wav",
                                              "N 0312-010-1234 0000 07 rec03.wav"}));
  EXPECT_EQ(tmtest::ReadFile(data + "/type5/N 0312-010-1234 0000 07 rec03.wav"), "3");
}

TEST_F(ImportFixture, SourceIsDeletedOrRenamedOnlyAfterAGoodCopy) {
  struct Case {
    std::string options;
    std::vector<std::string> sourcesAfter;
  } cases[] = {
      {"DeleteImp=1\r\n", {}},
      {"RenameImp=1\r\n", {"_rec01.wav"}},
      {"DeleteImp=1\r\nRenameImp=1\r\n", {}},
      {"DeleteImp=2\r\nRenameImp=0\r\n", {"rec01.wav"}},  // only 1 switches an option on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    tmtest::WriteFile(rec + "/rec01.wav", "v");
    Start("SchedImport=1\r\n" + c.options);
    frmMainForm->mnuImportFilesClick();
    EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-001-1234 0000 07 rec01.wav"});
    EXPECT_EQ(Sources(), c.sourcesAfter);

    // A second import finds nothing new when the source was deleted or renamed.
    frmMainForm->mnuImportFilesClick();
    EXPECT_EQ(Jobs().size(), c.sourcesAfter == std::vector<std::string>{"rec01.wav"} ? 2u : 1u);

    TearDown();
    for (const auto& j : Jobs()) platform::DeleteFile(data + "/type5/" + j);
    for (const auto& s : Sources()) platform::DeleteFile(rec + "/" + s);
    SetUp();
  }

  // A copy that fails (the type folder is gone) leaves the source where it was,
  // whatever the options say.
  tmtest::WriteFile(rec + "/rec01.wav", "v");
  Start("SchedImport=1\r\nDeleteImp=1\r\n");
  ASSERT_FALSE(platform::RemoveFolder(data + "/type5"));
  frmMainForm->mnuImportFilesClick();
  EXPECT_EQ(Sources(), std::vector<std::string>{"rec01.wav"});
  EXPECT_NE(Log().find("Import failed (No such file or directory): " + rec + "/rec01.wav"), std::string::npos);
}

TEST_F(ImportFixture, ASourceThatCannotBeImportedSaysWhyInTheLogAndTheCount) {
  // Its name appended makes the job's name longer than the file system allows.
  const std::string name = std::string(240, 'a') + ".wav";
  tmtest::WriteFile(rec + "/" + name, "v");
  Start("AppendImp=1\r\n");
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuImportFilesClick();
  EXPECT_TRUE(Jobs().empty());
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text,
            "0 files imported.\r\n\r\nCould not import " + rec + "/" + name + ":\r\nFile name too long");
  EXPECT_NE(Log().find(": Import failed (File name too long): " + rec), std::string::npos);
}

TEST_F(ImportFixture, EachMissingImportFolderIsLogged) {
  UseDataFolder("JobTypes=1,5\r\nImportID=1234\r\nImportDir=" + tmp / "gone" + "\r\nImportDir1=\r\n" +
                "ImportDir2=" + rec + "\r\nImportDir3=" + tmp / "also gone" + "\r\nImportDir4=\r\n");
  ProgramTest::Start();
  dialogs.boxes.clear();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuImportFilesClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, "0 files imported.");
  std::vector<std::string> logged;
  const std::string log = Log();
  for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = log.substr(at, end - at);
    if (line.find("Import folder") != std::string::npos) logged.push_back(line.substr(line.find(": ") + 2));
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"Import folder not found: " + tmp / "gone",
                                              "Import folder not found: " + tmp / "also gone"}));
}

// Names beyond ASCII read in the log as the file manager shows them: the letters
// Windows-1252 holds as themselves, the others by their code point; the boxes show
// every letter.
TEST_F(ImportFixture, NamesBeyondAsciiInTheLogAndTheBoxes) {
  const std::string folder = rec + "/Diktate f\xC3\xBCr \xE4\xBE\x8B";
  const std::string gone = tmp / "weg \xE4\xBE\x8B";
  platform::CreateFolders(folder);
  tmtest::WriteFile(folder + "/Brief M\xC3\xBCller \xE4\xBE\x8B.wav", "voice");
  // Its name appended makes the job's name longer than the file system allows.
  std::string tooLong;
  for (int i = 0; i < 80; ++i) tooLong += "\xE4\xBE\x8B";
  tooLong += ".wav";
  tmtest::WriteFile(folder + "/" + tooLong, "v");
  Start("AppendImp=1\r\n");
  frmMainForm->ImportDir[0] = folder;
  frmMainForm->ImportDir[1] = gone;
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuImportFilesClick();
  ASSERT_EQ(Jobs().size(), 1u);
  const std::string job = Jobs()[0];
  EXPECT_EQ(job.substr(job.size() - 21), "Brief M\xC3\xBCller \xE4\xBE\x8B.wav");
  const std::string log = Log();
  EXPECT_NE(log.find("Imported file: type5/" + platform::PathText(job) + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Brief M\xFCller <U+4F8B>.wav\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Import folder not found: " + platform::PathText(gone) + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Import failed (File name too long): " + platform::PathText(rec)), std::string::npos) << log;
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(platform::ShownText(dialogs.boxes[1].text),
            "1 files imported.\r\n\r\nCould not import " + folder + "/" + tooLong + ":\r\nFile name too long");

  // A dropped file that is no voice file is named whole.
  const std::string notes = tmp.Write("desk/Notizen f\xC3\xBCr \xE4\xBE\x8B.txt", "T");
  dialogs.boxes.clear();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->WMDropFiles({notes});
  EXPECT_EQ(ShownMessageTexts(), (std::vector<std::string>{"Do you wish to import?",
                                                           notes + " is an invalid sound file type.",
                                                           "0 files imported."}));
}

TEST_F(ImportFixture, EachSlotNamesItsJobsWithItsOwnUserIdInSlotOrder) {
  const std::string second = tmp / "rec2", fifth = tmp / "rec5";
  platform::CreateFolders(second);
  platform::CreateFolders(fifth);
  tmtest::WriteFile(rec + "/a.wav", "1");
  tmtest::WriteFile(second + "/b.wav", "2");
  tmtest::WriteFile(fifth + "/c.dss", "5");
  Start("SchedImport=1\r\nImportType4=2\r\n");
  frmMainForm->ImportDir[1] = second;
  frmMainForm->ImportID[1] = "1002 ";
  frmMainForm->ImportDir[2] = tmp / "no-such-folder";  // a folder that is gone finds nothing
  frmMainForm->ImportDir[4] = fifth;
  frmMainForm->ImportID[4] = "55555";
  frmMainForm->mnuImportFilesClick();
  // Every slot files into the highest job type, whatever its own type says.
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"N 0312-001-1234 0000 07 a.wav", "N 0312-002-1002 0000 07 b.wav",
                                              "N 0312-003-555550000 07 c.dss"}));
  EXPECT_TRUE(Jobs("type2").empty());
}

TEST_F(ImportFixture, ARenamedSourceNeverReplacesAnEarlierOne) {
  // The recorder reused a name whose earlier recording was imported and renamed.
  tmtest::WriteFile(rec + "/_rec01.wav", "yesterday");
  tmtest::WriteFile(rec + "/__rec01.wav", "the day before");
  tmtest::WriteFile(rec + "/rec01.wav", "today");
  Start("SchedImport=1\r\nRenameImp=1\r\n");
  frmMainForm->mnuImportFilesClick();
  EXPECT_EQ(Sources(), (std::vector<std::string>{"___rec01.wav", "__rec01.wav", "_rec01.wav"}));
  EXPECT_EQ(tmtest::ReadFile(rec + "/_rec01.wav"), "yesterday");
  EXPECT_EQ(tmtest::ReadFile(rec + "/__rec01.wav"), "the day before");
  EXPECT_EQ(tmtest::ReadFile(rec + "/___rec01.wav"), "today");
  // The next run finds nothing to import again.
  frmMainForm->mnuImportFilesClick();
  EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-001-1234 0000 07 rec01.wav"});
}

TEST_F(ImportFixture, AnExistingJobIsNeverOverwritten) {
  const std::string job = "N 0312-004-1234 0000 07 kept.wav";
  tmp.Write("data/type5/" + job, "the good job");
  tmtest::WriteFile(rec + "/S 0312-004-1234 0000 07 kept.wav", "another recording");
  tmtest::WriteFile(rec + "/rec01.wav", "v");
  Start("DeleteImp=1\r\n");
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuImportFilesClick();

  EXPECT_EQ(tmtest::ReadFile(data + "/type5/" + job), "the good job");
  // The clashing source is kept for the user; the other one went its way.
  EXPECT_EQ(Sources(), std::vector<std::string>{"S 0312-004-1234 0000 07 kept.wav"});
  EXPECT_EQ(tmtest::ReadFile(data + "/type5/N 0312-005-1234 0000 07 rec01.wav"), "v");
  EXPECT_NE(Log().find("Import skipped, job exists: type5/" + job), std::string::npos);
  EXPECT_EQ(dialogs.boxes.back().text, "1 files imported.");
}

TEST_F(ImportFixture, SourceOnAReadOnlyFolderIsKept) {
  tmtest::WriteFile(rec + "/rec01.wav", "v");
  tmtest::WriteFile(rec + "/rec02.wav", "w");
  // Make the recorder folder read-only: a read-only bind mount as root (who
  // ignores permission bits), the permission bits otherwise.
  const std::string view = tmp / "ro";
  bool mounted = false;
  if (geteuid() == 0) {
    platform::CreateFolder(view);
    if (mount(rec.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "cannot bind-mount";
    mounted = mount(nullptr, view.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!mounted) {
      umount2(view.c_str(), MNT_DETACH);
      GTEST_SKIP() << "cannot remount read-only";
    }
  } else {
    ASSERT_EQ(chmod(rec.c_str(), 0555), 0);
  }
  const std::string folder = mounted ? view : rec;
  for (const char* options : {"DeleteImp=1\r\n", "RenameImp=1\r\n"}) {
    SCOPED_TRACE(options);
    Start(std::string("SchedImport=1\r\n") + options);
    frmMainForm->ImportDir[0] = folder;
    frmMainForm->mnuImportFilesClick();
    EndForms();
  }
  if (mounted) umount2(view.c_str(), MNT_DETACH);
  chmod(rec.c_str(), 0755);

  EXPECT_EQ(Sources(), (std::vector<std::string>{"rec01.wav", "rec02.wav"}));
  EXPECT_EQ(tmtest::ReadFile(rec + "/rec01.wav"), "v");
  // The jobs were made all the same (once per import), and the log says why the
  // sources are still there.
  EXPECT_EQ(Jobs().size(), 4u);
  EXPECT_NE(Log().find("Unable to delete imported file: "), std::string::npos);
  EXPECT_NE(Log().find("Unable to rename imported file: "), std::string::npos);
}

TEST_F(ImportFixture, AnImportDoesNotNestInsideAnother) {
  tmtest::WriteFile(rec + "/rec01.wav", "1");
  tmtest::WriteFile(rec + "/rec02.wav", "2");
  Start("SchedImport=1\r\n");
  // A command that comes up while the running import lets window messages run
  // (the scheduler's tick, a menu click) must not start a second import.
  int nested = 0;
  bool pauseShown = false, animating = false;
  std::string fileLine;
  QTimer::singleShot(0, frmMainForm, [&] {
    ++nested;
    // Meanwhile the pause window shows, animates and names the file.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* pause = qobject_cast<TfrmPause*>(w)) {
        pauseShown = pause->isVisible();
        animating = pause->AnimationActive();
        fileLine = pause->lblCurFile->text().toStdString();
      }
    }
    frmMainForm->mnuImportFilesClick();
  });
  frmMainForm->mnuImportFilesClick();
  EXPECT_EQ(nested, 1);
  EXPECT_TRUE(pauseShown);
  EXPECT_TRUE(animating);
  EXPECT_EQ(fileLine, "File:  " + rec + "/rec01.wav");
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TfrmPause*>(w), nullptr);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"N 0312-001-1234 0000 07 rec01.wav",
                                              "N 0312-002-1234 0000 07 rec02.wav"}));
  // Once the import has ended the next one runs.
  frmMainForm->mnuImportFilesClick();
  EXPECT_EQ(Jobs().size(), 4u);
}

TEST_F(ImportFixture, UsedUpDayNumbersStopTheImportAndKeepTheSources) {
  tmp.Write("data/type3/T 0312-999-1111 0000 07 last.wav", "o");
  tmtest::WriteFile(rec + "/rec01.wav", "1");
  tmtest::WriteFile(rec + "/S 0312-004-1234 0000 07 kept.wav", "k");
  Start("SchedImport=1\r\nDeleteImp=1\r\n");
  frmMainForm->mnuImportFilesClick();
  // The job-shaped name needs no number and still comes in; rec01 waits.
  EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-004-1234 0000 07 kept.wav"});
  EXPECT_EQ(Sources(), std::vector<std::string>{"rec01.wav"});
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
}

TEST_F(ImportFixture, OddCharactersInASourceNameStayInsideTheTypeFolder) {
  tmtest::WriteFile(rec + "/a\tb..c.wav", "v");
  Start("SchedImport=1\r\n");
  frmMainForm->mnuImportFilesClick();
  EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-001-1234 0000 07 a_b._c.wav"});
}

// ---- recordings still being written ------------------------------------------------

namespace {

// A recorder writing a dictation into the import folder at 100 KB for each second of
// the scripted clock, whenever window messages run (the import lets them run while it
// waits), a piece at a time: each piece opened, appended and closed, as a copy over a
// network share writes, so only the file's size and times tell that it grows.
class Recorder {
 public:
  Recorder(const platform::FakeClock& clock, std::string path, int seconds)
      : clock_(clock), path_(std::move(path)), total_(seconds * kPerSecond), start_(clock.MonotonicMs()) {
    tmtest::WriteFile(path_, "RIFF");
    QObject::connect(&timer_, &QTimer::timeout, [this] { WriteUpTo((clock_.MonotonicMs() - start_) / 1000); });
    timer_.start(0);
  }
  // The recording ends: the rest is written.
  void Finish() {
    timer_.stop();
    WriteUpTo(total_ / kPerSecond);
  }
  // What the whole recording holds.
  std::string Whole() const {
    std::string whole = "RIFF";
    for (std::int64_t at = 0; at < total_; at += kPerSecond) whole += Piece(at);
    return whole;
  }
  std::int64_t Written() const { return written_; }

 private:
  static constexpr std::int64_t kPerSecond = 100000;
  static std::string Piece(std::int64_t at) { return std::string(kPerSecond, static_cast<char>('a' + at / kPerSecond % 26)); }
  void WriteUpTo(std::int64_t seconds) {
    while (written_ < std::min(seconds * kPerSecond, total_)) {
      ASSERT_EQ(platform::AppendToFile(path_, Piece(written_)), std::error_code());
      written_ += kPerSecond;
    }
  }
  const platform::FakeClock& clock_;
  std::string path_;
  std::int64_t total_, start_, written_ = 0;
  QTimer timer_;
};

std::string StillWrittenText(const std::vector<std::string>& paths) {
  std::string text =
      "Not imported, still being written (changed in the last 5 seconds, or open for writing); import again once "
      "the recording has ended:";
  for (const std::string& p : paths) text += "\r\n" + p;
  return text;
}

}  // namespace

// The scheduled import of a recorder folder while a dictation is still being written
// into it, with the source deleted or renamed after the import: the tick leaves it as
// it is; once the recording has ended, the next tick makes it a job, whole.
TEST_F(ImportFixture, ARecordingStillBeingWrittenIsTakenWholeAtALaterTick) {
  struct Case {
    std::string option;
    std::vector<std::string> sourcesAfter;
  } cases[] = {{"DeleteImp=1\r\n", {}}, {"RenameImp=1\r\n", {"_dict02.wav"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Start("SchedImport=1\r\nSchedMin=1\r\nUserName=someone\r\n" + c.option);
    // The run's other steps would look for a server: only the import runs.
    for (auto& [name, step] : frmMainForm->Scheduler().Steps())
      if (name != sched::kImport) step = [] {};
    const std::string job = data + "/type5/N 0312-001-1234 0000 07 dict02.wav";
    Recorder recorder(clock, rec + "/dict02.wav", 30);
    clock.Advance(2000);  // two seconds into the dictation

    ASSERT_TRUE(QMetaObject::invokeMethod(frmMainForm->Timer2, "timeout"));
    EXPECT_GT(recorder.Written(), 200000) << "the recorder wrote on while the import looked";
    EXPECT_FALSE(platform::PathExists(job));
    EXPECT_EQ(Sources(), std::vector<std::string>{"dict02.wav"});
    EXPECT_NE(Log().find("Import postponed, still being written: " + rec + "/dict02.wav"), std::string::npos) << Log();

    recorder.Finish();
    ASSERT_TRUE(QMetaObject::invokeMethod(frmMainForm->Timer2, "timeout"));
    EXPECT_TRUE(tmtest::ReadFile(job) == recorder.Whole()) << platform::FileSize(job).value_or(0);
    EXPECT_EQ(Sources(), c.sourcesAfter);
    EXPECT_TRUE(dialogs.boxes.empty());

    TearDown();
    platform::DeleteFile(job);
    for (const auto& f : Sources()) platform::DeleteFile(rec + "/" + f);
    platform::DeleteFile(data + "/log.txt");
    SetUp();
  }
}

// Import Files leaves a source that is still being written where it is, whatever
// tells it (another program holds it open for writing; it changed within the settling
// time; it changed while it was copied), and its closing box says so; the next Import
// Files once the writer is done takes it whole.
TEST_F(ImportFixture, ImportFilesSaysWhichRecordingsAreStillBeingWritten) {
  static std::string written;  // the source the writer goes on with during its copy
  struct Case {
    const char* what;
    std::function<std::function<void()>(const std::string&)> startWriter;  // answers: the writer's end
  } cases[] = {
      {"open for writing, nothing written for a while",
       [](const std::string& path) -> std::function<void()> {
         auto holder = std::make_shared<tmtest::FileHolder>(path, O_WRONLY | O_APPEND);
         EXPECT_TRUE(holder->Started());
         return [holder] { holder->End(); };
       }},
      {"written to while the import looks",
       [this](const std::string& path) -> std::function<void()> {
         auto recorder = std::make_shared<Recorder>(clock, path, 60);
         return [recorder] { recorder->Finish(); };
       }},
      {"written to while it is copied",
       [](const std::string& path) -> std::function<void()> {
         written = path;
         // When the copy of its own job is about to take the job's name.
         platform::gPlacingStep = [](platform::PlacingStep step, const std::string& at) {
           if (step == platform::PlacingStep::StagingLooked && at.find("dict03") != std::string::npos)
             platform::AppendToFile(written, " and more");
         };
         return [] { platform::gPlacingStep = nullptr; };
       }},
  };
  // What stays of an imported source: nothing, or the source under its renamed name.
  struct Option {
    const char* setting;
    const char* kept;
  } options[] = {{"DeleteImp=1\r\n", nullptr}, {"RenameImp=1\r\n", "_"}};
  for (const Option& option : options)
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + option.setting);
    const auto sourcesAre = [&](std::vector<std::string> kept, std::vector<std::string> left) {
      if (option.kept)
        for (const std::string& name : kept) left.push_back(option.kept + name);
      std::sort(left.begin(), left.end());
      std::vector<std::string> now = Sources();
      std::sort(now.begin(), now.end());
      return now == left;
    };
    tmtest::WriteFile(rec + "/before.wav", "RIFF before");
    const std::string source = rec + "/dict03.wav";
    tmtest::WriteFile(source, "RIFF started");
    Start(option.setting);
    std::function<void()> endWriter = c.startWriter(source);
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->mnuImportFilesClick();
    // The finished one came in; the other stays in the recorder folder as it is.
    EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-001-1234 0000 07 before.wav"});
    EXPECT_TRUE(sourcesAre({"before.wav"}, {"dict03.wav"})) << ::testing::PrintToString(Sources());
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "1 files imported.\r\n\r\n" + StillWrittenText({source}));
    EXPECT_NE(Log().find("Import postponed, still being written: " + source), std::string::npos) << Log();

    endWriter();
    const std::string whole = tmtest::ReadFile(source);
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->mnuImportFilesClick();
    EXPECT_EQ(dialogs.boxes.back().text, "1 files imported.");
    EXPECT_TRUE(sourcesAre({"before.wav", "dict03.wav"}, {})) << ::testing::PrintToString(Sources());
    EXPECT_TRUE(tmtest::ReadFile(data + "/type5/N 0312-002-1234 0000 07 dict03.wav") == whole);
    if (option.kept) {
      EXPECT_TRUE(tmtest::ReadFile(rec + "/_dict03.wav") == whole);
    }

    TearDown();
    for (const auto& j : Jobs()) platform::DeleteFile(data + "/type5/" + j);
    for (const auto& f : Sources()) platform::DeleteFile(rec + "/" + f);
    platform::DeleteFile(data + "/log.txt");
    SetUp();
  }
}

// A source that only another program holds open for writing is told at once: the
// import does not wait the settling time for it.
TEST_F(ImportFixture, ASourceHeldForWritingIsToldWithoutWaiting) {
  const std::string source = rec + "/dict04.wav";
  tmtest::WriteFile(source, "RIFF");
  tmtest::FileHolder recorder(source, O_RDWR);
  ASSERT_TRUE(recorder.Started());
  Start();
  const std::int64_t before = clock.MonotonicMs();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuImportFilesClick();
  EXPECT_LT(clock.MonotonicMs() - before, 1000);
  EXPECT_EQ(dialogs.boxes.back().text, "0 files imported.\r\n\r\n" + StillWrittenText({source}));
  EXPECT_TRUE(Jobs().empty());
}

// A source whose times say it has stood still for the settling time already (on a
// local disk) is taken at once, unless a program holds it open for writing (a recorder
// paused); one written just now is taken after the settling time.
TEST_F(ImportFixture, ASourceThatStoodStillLongEnoughIsTakenWithoutWaiting) {
  const std::string source = rec + "/dict06.wav";
  struct Case {
    const char* what;
    std::int64_t ageMs;  // of the source's last write, by the program's clock
    bool held, waits, taken;
  } cases[] = {
      {"written an hour ago", 3600000, false, false, true},
      {"written an hour ago, still held for writing", 3600000, true, false, false},
      {"written a second ago", 1000, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::WriteFile(source, "RIFF done");
    std::optional<tmtest::FileHolder> recorder;
    if (c.held) {
      ASSERT_TRUE(recorder.emplace(source, O_WRONLY | O_APPEND).Started());
    }
    Start("DeleteImp=1\r\n");
    clock.Set(platform::DateTime::FromTimeT(std::time(nullptr)));
    clock.Advance(c.ageMs);
    const std::int64_t before = clock.MonotonicMs();
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->mnuImportFilesClick();
    EXPECT_EQ(clock.MonotonicMs() - before >= importer::kSettleMs, c.waits) << clock.MonotonicMs() - before;
    EXPECT_EQ(dialogs.boxes.back().text,
              c.taken ? "1 files imported." : "0 files imported.\r\n\r\n" + StillWrittenText({source}));
    EXPECT_EQ(platform::PathExists(source), !c.taken);

    TearDown();
    for (const auto& j : Jobs()) platform::DeleteFile(data + "/type5/" + j);
    platform::DeleteFile(source);
    platform::DeleteFile(data + "/log.txt");
    SetUp();
  }
}

// A dropped file still being written is left as it is and said so; dropped again
// once the recording has ended, it comes in whole.
TEST_F(ImportFixture, ADroppedRecordingStillBeingWrittenIsSaidSo) {
  const std::string file = tmp / "desk/dict05.wav";
  platform::CreateFolders(tmp / "desk");
  Start();
  Recorder recorder(clock, file, 20);
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->WMDropFiles({file});
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Do you wish to import?", "0 files imported.\r\n\r\n" + StillWrittenText({file})}));
  recorder.Finish();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->WMDropFiles({file});
  EXPECT_EQ(dialogs.boxes.back().text, "1 files imported.");
  EXPECT_TRUE(tmtest::ReadFile(data + "/type5/N 0312-001-1234 0000 07 dict05.wav") == recorder.Whole());
  EXPECT_TRUE(tmtest::ReadFile(file) == recorder.Whole());
}

// The scheduled import with neither the delete nor the rename option: a file it took
// is not taken again while it is unchanged, also across starts and while the recorder
// folder is away; a new recording under the same name is. Import Files takes every
// file, as it always did.
TEST_F(ImportFixture, TheScheduleTakesAnUnchangedFileOnce) {
  tmtest::WriteFile(rec + "/DS400001.WAV", "RIFF first dictation");
  auto startScheduled = [this] {
    Start("SchedImport=1\r\nSchedMin=1\r\nUserName=someone\r\n");
    for (auto& [name, step] : frmMainForm->Scheduler().Steps())
      if (name != sched::kImport) step = [] {};
  };
  auto tick = [] { ASSERT_TRUE(QMetaObject::invokeMethod(frmMainForm->Timer2, "timeout")); };
  startScheduled();
  tick();
  tick();
  EXPECT_EQ(Jobs(), std::vector<std::string>{"N 0312-001-1234 0000 07 DS400001.wav"});
  struct stat st {};
  ASSERT_EQ(stat((data + "/imported.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The next start remembers it; so does a tick while the recorder is unplugged.
  EndForms();
  startScheduled();
  tick();
  ASSERT_EQ(::rename(rec.c_str(), (tmp / "unplugged").c_str()), 0);
  tick();
  ASSERT_EQ(::rename((tmp / "unplugged").c_str(), rec.c_str()), 0);
  tick();
  EXPECT_EQ(Jobs().size(), 1u);

  // The recorder reuses the name for a new dictation.
  tmtest::WriteFile(rec + "/DS400001.WAV", "RIFF second dictation, longer");
  tick();
  tick();
  EXPECT_EQ(Jobs().size(), 2u);
  EXPECT_EQ(tmtest::ReadFile(data + "/type5/N 0312-002-1234 0000 07 DS400001.wav"), "RIFF second dictation, longer");

  // The command imports it again, and the schedule still does not.
  frmMainForm->mnuImportFilesClick();
  tick();
  EXPECT_EQ(Jobs().size(), 3u);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// ---- dropped files ------------------------------------------------------------------

TEST_F(ImportFixture, DropOfThreeFilesWithOneInvalid) {
  const std::vector<std::string> files = {tmp.Write("desk/a.wav", "A"), tmp.Write("desk/notes.txt", "T"),
                                          tmp.Write("desk/Memo.DSS", "D")};
  // The header decoder does not exist here: .dss takes the user ID rule, no error box.
  // Delete and rename never apply to dropped files.
  Start("UseFileID=1\r\nDeleteImp=1\r\nRenameImp=1\r\n");
  frmMainForm->ImportType[0] = 1;
  dialogs.QueueAnswer(platform::IDYES);

  QMimeData mime;
  QList<QUrl> urls;
  for (const auto& f : files) urls << QUrl::fromLocalFile(QFile::decodeName(f.c_str()));
  mime.setUrls(urls);
  // As the desktop delivers a drop: the drag enters the window, then drops.
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frmMainForm, &enter);
  ASSERT_TRUE(enter.isAccepted());
  // The pause window's file line, as seen whenever the import lets messages run.
  std::vector<std::string> fileLines;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* pause = qobject_cast<TfrmPause*>(w)) {
        const std::string line = pause->lblCurFile->text().toStdString();
        if (line != "File:" && (fileLines.empty() || fileLines.back() != line)) fileLines.push_back(line);
      }
  });
  watcher.start(0);
  QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frmMainForm, &event);
  QApplication::processEvents();
  watcher.stop();
  // A dropped file is named by its file name alone.
  EXPECT_EQ(fileLines, (std::vector<std::string>{"File:  a.wav", "File:  Memo.DSS"}));

  ASSERT_EQ(MessageTexts(), (std::vector<std::string>{"Do you wish to import?",
                                                      files[1] + " is an invalid sound file type.",
                                                      "2 files imported."}));
  EXPECT_EQ(dialogs.boxes[0].caption, "Import Files");
  EXPECT_EQ(dialogs.boxes[1].caption, "Tallowmere");
  EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
  EXPECT_EQ(dialogs.boxes[2].caption, "Tallowmere");
  // This edition files drops under the highest job type, whatever slot 1 said.
  EXPECT_EQ(frmMainForm->ImportType[0], 5);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"N 0312-001-1234 0000 07 a.wav", "N 0312-002-1234 0000 07 Memo.dss"}));
  for (const auto& f : files) EXPECT_TRUE(platform::FileExists(f)) << f;
  EXPECT_NE(Log().find("File imported: type5/N 0312-002-1234 0000 07 Memo.dss"), std::string::npos);
  EXPECT_GE(RowOf("N 0312-001-1234 0000 07 a.wav"), 0);
}

TEST_F(ImportFixture, DropAnsweredNoLeavesEverythingAndRestartsTheScheduler) {
  const std::string file = tmp.Write("desk/a.wav", "A");
  Start("SchedUpload=1\r\n");
  frmMainForm->Timer2->stop();
  frmMainForm->SchedTickCount = 3;
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->WMDropFiles({file});
  EXPECT_EQ(frmMainForm->SchedTickCount, 0);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Do you wish to import?"});
  EXPECT_TRUE(frmMainForm->Timer2->isActive());
}

// ---- job paths sent by another program ------------------------------------------------

namespace {

// Connects to the instance socket, writes raw bytes and closes; the bytes wait
// in the socket until the instance reads them.
void SendRaw(const std::string& socketPath, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string Frame(char kind, const std::string& payload, std::uint32_t length = 0) {
  const std::uint32_t n = length ? length : static_cast<std::uint32_t>(1 + payload.size());
  std::string f;
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((n >> shift) & 0xFF);
  f += kind;
  f += payload;
  return f;
}

}  // namespace

class SentPathFixture : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    runtime = tmp / "xdg";
    instance = std::make_unique<platform::SingleInstance>("Corvella", runtime + "/tallowmere");
    ASSERT_TRUE(instance->TryBecomePrimary()) << instance->Error();
    instance->SetHandler([this](const platform::InstanceMessage& m) {
      if (m.kind == platform::InstanceMessage::Kind::AddJob) {
        delivered.push_back(m.path);
        frmMainForm->WMCopyData(m.path);
      }
    });
  }
  void TearDown() override {
    instance.reset();
    ImportFixture::TearDown();
  }
  // Polls the instance (as the program's event loop does) until `done` or the limit.
  template <typename Pred>
  void PollUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      instance->Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    instance->Poll();
  }

  std::string runtime;
  std::unique_ptr<platform::SingleInstance> instance;
  std::vector<std::string> delivered;
};

TEST_F(SentPathFixture, ASecondProcessSendsAPathAndTheRowIsAddedWhereTheFileLies) {
  const std::string program = tmtest::BuildDir() + "/app/tallowmere";
  if (tmtest::BuildDir().empty() || !platform::FileExists(program)) GTEST_SKIP() << "run under CTest";
  // An old finished job, which the list's own loading would hide.
  const std::string elsewhere = tmp.Write("elsewhere/T 0301-002-4321 0000 07 sent.wav", std::string(61440, 'x'));
  ASSERT_FALSE(platform::SetModifiedTime(elsewhere, platform::clock().Now().AddDays(-400).ToTimeT()));
  Start();
  const int before = frmMainForm->ListView1.Count();

  tmtest::ProcessResult result;
  tmtest::RunOptions options;
  options.env = {{"XDG_RUNTIME_DIR", runtime}};
  options.workDir = tmp / "elsewhere";
  options.limit = std::chrono::milliseconds(20000);
  // A relative path is made absolute (and plain) by the sender.
  const std::string relative = "../elsewhere/./" + platform::BaseName(elsewhere);
  std::thread sender([&] { result = tmtest::RunProcess({program, "--add-job", relative}, options); });
  PollUntil([&] { return !delivered.empty(); });
  sender.join();

  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_EQ(delivered, std::vector<std::string>{elsewhere});
  ASSERT_EQ(frmMainForm->ListView1.Count(), before + 1);
  const int row = RowOf("T 0301-002-4321 0000 07 sent.wav");
  ASSERT_GE(row, 0);
  const jobs::JobRow& r = frmMainForm->ListView1.Row(row);
  EXPECT_FALSE(r.selected);
  EXPECT_EQ(r.Text(jobs::kColType), tmp / "elsewhere");
  // Both dates are the time the path arrived.
  const std::string now = jobs::ListDateTimeText(platform::clock().Now());
  EXPECT_EQ(r.Text(jobs::kColDateModified), now);
  EXPECT_EQ(r.Text(jobs::kColDateCreated), now);
  EXPECT_EQ(r.Text(jobs::kColSize), "60KB");
  EXPECT_EQ(r.Text(jobs::kColStatus), "Transferred");
  // Nothing was copied into the job store.
  EXPECT_TRUE(Jobs().empty());
}

TEST_F(SentPathFixture, TheSenderFailsWhenThePathIsNoFile) {
  const std::string program = tmtest::BuildDir() + "/app/tallowmere";
  if (tmtest::BuildDir().empty() || !platform::FileExists(program)) GTEST_SKIP() << "run under CTest";
  Start();
  tmtest::RunOptions options;
  options.env = {{"XDG_RUNTIME_DIR", runtime}};
  options.limit = std::chrono::milliseconds(20000);
  for (const std::string& path : {tmp / "missing.wav", tmp / "xdg"}) {
    tmtest::ProcessResult result = tmtest::RunProcess({program, "--add-job", path}, options);
    EXPECT_EQ(result.exitCode, 1) << path;
    EXPECT_NE(result.err.find("job path not sent"), std::string::npos) << result.err;
  }
  EXPECT_EQ(tmtest::RunProcess({program, "--add-job"}, options).exitCode, 2);
  instance->Poll();
  EXPECT_TRUE(delivered.empty());
}

TEST_F(SentPathFixture, MalformedOrUnusableMessagesAreRefused) {
  const std::string good = tmp.Write("elsewhere/N 0301-002-4321 0000 07 good.wav", "v");
  Start();
  const int before = frmMainForm->ListView1.Count();
  const std::string sock = instance->SocketPath();
  // Broken frames never reach the window; sound frames with a path the window
  // cannot use reach it and are refused there.
  struct Case {
    const char* what;
    std::string bytes;
    bool reachesWindow;
  } cases[] = {
      {"length beyond the bytes sent", Frame(2, good, 200), false},
      {"zero length", std::string(4, '\0'), false},
      {"NUL inside the path", Frame(2, good + std::string(1, '\0') + "x"), false},
      {"unknown kind", Frame(9, good), false},
      {"missing file", Frame(2, tmp / "elsewhere/missing.wav"), true},
      {"a folder", Frame(2, tmp / "elsewhere"), true},
      {"relative path", Frame(2, "elsewhere/N 0301-002-4321 0000 07 good.wav"), true},
      {"control character", Frame(2, good + "\n"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t seen = delivered.size();
    SendRaw(sock, c.bytes);
    PollUntil([&] { return delivered.size() > seen; }, std::chrono::milliseconds(c.reachesWindow ? 5000 : 300));
    EXPECT_EQ(delivered.size(), seen + (c.reachesWindow ? 1 : 0));
    EXPECT_EQ(frmMainForm->ListView1.Count(), before);
  }
  EXPECT_NE(Log().find("Job path refused (no such file): "), std::string::npos);
  EXPECT_NE(Log().find("Job path refused (not a full path): "), std::string::npos);

  // The path is exactly the framed bytes: what follows the frame is not part of it.
  // A job that arrives closes the attachments window that shows.
  frmAttachments->show();
  SendRaw(sock, Frame(2, good) + ".extra");
  PollUntil([&] { return frmMainForm->ListView1.Count() > before; });
  ASSERT_EQ(frmMainForm->ListView1.Count(), before + 1);
  EXPECT_GE(RowOf("N 0301-002-4321 0000 07 good.wav"), 0);
  EXPECT_FALSE(frmAttachments->isVisible());
}

// ---- message file -------------------------------------------------------------------

TEST_F(ImportFixture, MessageFileIsMadeFromTheTemplateAndSelected) {
  tmtest::WriteFile(programDir + "/MSG.WAV", "template");
  tmp.Write("data/type1/N 0312-003-1234 0000 07 x.wav", "o");
  Start();
  // The new job's attachments window comes up modally; it is closed once seen.
  std::vector<std::string> attachmentsShown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (frmAttachments && frmAttachments->isVisible() && frmAttachments->isModal()) {
      attachmentsShown.push_back(frmAttachments->windowTitle().toStdString());
      frmAttachments->reject();
    }
  });
  closer.start(5);
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuMessageFileClick();
  closer.stop();

  const std::string job = "N 0312-004-1234 0000 07 message.wav";
  EXPECT_EQ(tmtest::ReadFile(data + "/type5/" + job), "template");
  ASSERT_EQ(MessageTexts(), (std::vector<std::string>{
                                "This function will create an blank message file for the purpose of attaching "
                                "and transferring documents.  Do you wish to create a message file?",
                                "Type5/" + job + " was successfully created."}));
  EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
  const int row = RowOf(job);
  ASSERT_GE(row, 0);
  EXPECT_EQ(frmMainForm->ListView1.SelectedRows(), std::vector<int>{row});
  EXPECT_EQ(attachmentsShown, std::vector<std::string>{"Attachments for " + job});
}

TEST_F(ImportFixture, MessageFileWithoutTemplateOrAnsweredNoMakesNothing) {
  Start();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuMessageFileClick();
  tmtest::WriteFile(programDir + "/msg.wav", "template");
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->mnuMessageFileClick();
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(dialogs.boxes.size(), 2u);  // the two questions only
}

// The box and the log name a data or program folder beyond ASCII as the file manager
// shows it.
TEST_F(ImportFixture, AMessageFileNamesFoldersBeyondAsciiAsTheFileManagerShowsThem) {
  data = tmp / "Daten f\xC3\xBCr \xE4\xBE\x8B";
  const std::string program = tmp / "Programm \xD0\x96";
  platform::CreateFolders(program);
  tmtest::ScopedEnv programDirectory("TM_PROGRAM_DIR", program);
  Start();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuMessageFileClick();
  EXPECT_NE(Log().find("Message file template missing: " + tmp.path() + "/Programm <U+0416>/msg.wav\r\n"),
            std::string::npos)
      << Log();

  tmtest::WriteFile(program + "/msg.wav", "template");
  std::filesystem::remove_all(data + "/type5");
  tmtest::WriteFile(data + "/type5", "not a folder");
  dialogs.boxes.clear();
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuMessageFileClick();
  EXPECT_EQ(ShownMessageTexts().back(), "The message file " + data + "/type5/N 0312-001-1234 0000 07 message.wav"
                                        " was not created: Not a directory");
}

TEST_F(ImportFixture, AMessageFileThatCannotBeWrittenIsToldWithItsReason) {
  tmtest::WriteFile(programDir + "/msg.wav", "template");
  Start();
  // The job-type folder is a file: nothing can be created below it, not even by root.
  std::filesystem::remove_all(data + "/type5");
  tmtest::WriteFile(data + "/type5", "not a folder");
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->mnuMessageFileClick();
  const std::string job = "N 0312-001-1234 0000 07 message.wav";
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, "The message file " + data + "/type5/" + job + " was not created: Not a directory");
  EXPECT_EQ(dialogs.boxes[1].caption, "Tallowmere");
  EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_OK | platform::MB_ICONERROR);
  EXPECT_EQ(tmtest::ReadFile(data + "/type5"), "not a folder");
  EXPECT_EQ(RowOf(job), -1);
  EXPECT_NE(Log().find("Message file not created (Not a directory): type5/" + job), std::string::npos) << Log();
}

// ---- the built program receives a sent path -----------------------------------------

TEST(ImportProgram, TheRunningProgramTakesAJobPathFromASecondProcess) {
  const std::string program = tmtest::BuildDir() + "/app/tallowmere";
  if (tmtest::BuildDir().empty() || !platform::FileExists(program)) GTEST_SKIP() << "run under CTest";
  tmtest::TempDir tmp;
  for (const char* d : {"start", "appdata", "run", "home"}) platform::CreateFolders(tmp / d);
  chmod((tmp / "run").c_str(), 0700);
  const std::string data = tmp / "appdata/Corrimande/Tallowmere Dictator";
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"HOME", tmp / "home"},          {"APPDATA", tmp / "appdata"},     {"TM_REGISTRY_DIR", tmp / "registry"},
      {"XDG_RUNTIME_DIR", tmp / "run"}, {"XDG_CONFIG_HOME", tmp / "cfg"}, {"TM_PROGRAM_DIR", std::nullopt},
      {"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", std::nullopt},       {"WAYLAND_DISPLAY", std::nullopt},
      {"PATH", tmp / "no-programs"}};

  // The first instance runs in the background until the test ends it.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const auto& [key, value] : env) {
    std::erase_if(envText, [&](const std::string& s) { return s.rfind(key + "=", 0) == 0; });
    if (value) envText.push_back(key + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (tmp / "first.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, (tmp / "start").c_str());
  std::string programArg = program;
  char* argv[] = {programArg.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  auto eventually = [](auto condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!condition() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
  };
  ASSERT_TRUE(eventually([&] { return platform::FolderExists(data + "/Headers"); }));

  // Any file sent reaches the window, which adds it where it lies and logs it.
  const std::string notes = tmp.Write("elsewhere/notes.txt", "t");
  tmtest::RunOptions options;
  options.env = env;
  options.limit = std::chrono::milliseconds(20000);
  const tmtest::ProcessResult sent = tmtest::RunProcess({program, "--add-job", notes}, options);
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  EXPECT_TRUE(eventually([&] {
    return tmtest::ReadFile(data + "/log.txt").find("Job path added: " + notes) != std::string::npos;
  })) << tmtest::ReadFile(tmp / "first.err");
}
