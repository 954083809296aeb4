// The main window's start-up and close against a private home, application-data
// folder, registry and program folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/AppTestEnv.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/fixtures.h"

// Each test lays out the settings file, registry and folders first and then calls Start(), because
// the start-up is what reads them. Results are read back from frmMainForm, frmComFunc, the boxes
// recorded in dialogs, and the files on disk. Tests that start more than once call EndForms()
// between the starts. Where a flag has to be set between making the window and showing it,
// CreateForms() and FormShow() are called separately instead of Start().
class StartupFixture : public apptest::ProgramTest {
 protected:
  // The standard data folder of a first start under this fixture's APPDATA.
  std::string DefaultDataFolder() const { return appData + "/Corrimande/Tallowmere Dictator/"; }

  // Runs the close the way the window does: the question, then the close steps.
  bool Close() {
    // A refused question skips FormClose, so a refused close saves and logs nothing. Tests that go
    // on to look at the saved state therefore assert that Close() returned true.
    if (!frmMainForm->FormCloseQuery()) return false;
    frmMainForm->FormClose();
    return true;
  }
};

namespace {

// Reads through a newly opened key. The default "<missing>" lets a test tell a value that was
// never written from one that holds text.
std::string RegValue(platform::Hive hive, const std::string& key, const std::string& section,
                     const std::string& name) {
  return platform::RegIniFile(hive, key).ReadString(section, name, "<missing>");
}

// Reads the [Startup] section straight from the file, with the same "<missing>" marker, so a test
// sees what was saved and not what the forms hold in memory.
std::string IniValue(const std::string& file, const std::string& key) {
  return platform::GetPrivateProfileString("Startup", key, "<missing>", 2048, file);
}

}  // namespace

// ---- data folder --------------------------------------------------------------------

TEST_F(StartupFixture, FirstStartMakesTheProductFolderUnderAppDataAndRemembersIt) {
  Start();
  // No folder is registered yet, so the start has to derive it from APPDATA. The trailing slash is
  // part of the stored value, both here and in the registry.
  EXPECT_EQ(frmMainForm->DataFolder, DefaultDataFolder());
  EXPECT_EQ(RegValue(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator",
                     "Settings", "AppDataDir"),
            DefaultDataFolder());
  // CurrentDir() gives the path without a closing slash, so one is added before comparing. The
  // start makes the data folder the working directory, which is why later messages can name a file
  // as ./ftp.ini.
  EXPECT_EQ(platform::CurrentDir() + "/", DefaultDataFolder());
  // The folders made for patient data are the owner's alone, the data folder too.
  for (const char* d : {"", "type1", "type9", "Documents", "Documents/Done", "Headers"}) {
    // The empty name in the list stands for the data folder itself. The mask 07777 also covers the
    // set-id and sticky bits, so the mode must be exactly 0700.
    struct stat st {};
    ASSERT_EQ(::stat((DefaultDataFolder() + d).c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
  }
  // With no settings file the job types default to 9, so the type folders end at type9.
  EXPECT_FALSE(platform::PathExists(DefaultDataFolder() + "type10"));
  EXPECT_EQ(frmMainForm->windowTitle().toStdString(), "Tallowmere Dictator Plugin");
  EXPECT_EQ(frmMainForm->CaptionText, "Tallowmere Dictator Plugin");
  EXPECT_EQ(frmMainForm->TitleText, "Tallowmere");
  EXPECT_EQ(frmMainForm->ProgramMode, 1);
}

TEST_F(StartupFixture, RegisteredDataFolderIsTakenAndGetsItsSlash) {
  // UseDataFolder returns the folder without a closing slash. The start must add it to DataFolder,
  // while the working directory is still reported without it.
  const std::string data = UseDataFolder("JobTypes=3\r\n", tmp / "elsewhere");
  Start();
  EXPECT_EQ(frmMainForm->DataFolder, data + "/");
  EXPECT_EQ(platform::CurrentDir(), data);
  EXPECT_TRUE(platform::FolderExists(data + "/type9"));
  // A registered folder that works leaves the APPDATA default uncreated, not merely unused.
  EXPECT_FALSE(platform::PathExists(DefaultDataFolder()));
}

// A registered data folder that cannot be used (a disk not mounted, a folder removed)
// is never replaced by the start folder: the user is told which folder and why, and
// chooses between a new, empty one (0700) and closing. Closing writes nothing.
TEST_F(StartupFixture, ARegisteredFolderThatCannotBeUsedIsNeverReplacedByTheStartFolder) {
  // Made the working directory before each start. After a refused start the program must still be
  // there, and the folder must still be empty.
  const std::string start = tmp / "start";
  const std::string gone = tmp / "disk/Daten f\xC3\xBCr \xE4\xBE\x8B";  // shown as the file manager shows it
  tmp.Write("a-file", "");
  // A link whose target does not exist. Opening it fails like a missing folder, so the question is
  // asked. Creating it then fails because the link already occupies the name and is not a
  // directory.
  ASSERT_EQ(::symlink((tmp / "nowhere/data").c_str(), (tmp / "dangling").c_str()), 0);
  // The second button is the default, so pressing Enter at once means No and makes no empty
  // folder.
  const unsigned ask = platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2;
  const unsigned stop = platform::MB_OK | platform::MB_ICONERROR;
  const std::string missing = "cannot be opened: No such file or directory.  It may lie on a disk that is not "
                              "connected, or it was moved or removed.\r\n\r\nDo you wish to create it as a new, "
                              "empty data folder?  No closes the program.";
  const std::string closes = "\r\n\r\nThe program closes.";
  // One start for each case: the folder to register, the answers to queue, the boxes expected in
  // order, and whether the folder ends up in use. The answers are empty where the one expected box
  // has just an OK button. The dangling link needs one answer but shows two boxes, the question
  // and then the error.
  struct Case {
    std::string folder;
    std::vector<int> answers;
    std::vector<std::pair<std::string, unsigned>> boxes;  // text after the folder's name, flags
    bool used;
  } cases[] = {
      {gone, {platform::IDNO}, {{missing, ask}}, false},
      {gone, {platform::IDYES}, {{missing, ask}}, true},
      {tmp / "a-file", {}, {{"cannot be opened: Not a directory." + closes, stop}}, false},
      {tmp / "dangling", {platform::IDYES},
       {{missing, ask}, {"could not be created: Not a directory." + closes, stop}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (c.answers.empty() ? "" : c.answers[0] == platform::IDYES ? " yes" : " no"));
    platform::CreateFolders(start);
    // The case answered with Yes moves the working directory into the new folder, so it is set
    // back here before each start.
    ASSERT_TRUE(platform::SetCurrentDir(start));
    platform::RegIniFile(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator")
        .WriteString("Settings", "AppDataDir", c.folder);
    dialogs.boxes.clear();
    // Answers are queued before Start() because the question is asked while the start is running.
    for (int a : c.answers) dialogs.QueueAnswer(a);
    Start();
    ASSERT_EQ(dialogs.boxes.size(), c.boxes.size());
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      // The folder is registered without a closing slash, but the message names it with one,
      // because the slash is added before the folder is tried.
      EXPECT_EQ(platform::ShownText(dialogs.boxes[i].text),
                "The data folder \"" + c.folder + "/\" " + c.boxes[i].first);
      EXPECT_EQ(dialogs.boxes[i].caption, "Tallowmere");
      EXPECT_EQ(dialogs.boxes[i].flags, c.boxes[i].second);
    }
    EXPECT_EQ(frmMainForm->NoDataFolder, !c.used);
    if (c.used) {
      EXPECT_EQ(platform::CurrentDir(), c.folder);
      EXPECT_TRUE(platform::FolderExists(c.folder + "/type9"));
      // The parent folder "disk" was missing too, so it is created along with the data folder and
      // must be just as private.
      for (const std::string& made : {c.folder, platform::DirName(c.folder)}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
      }
    } else {
      EXPECT_EQ(platform::CurrentDir(), start);
      // With no data folder the scheduler must not run, or a timed job would work in whatever
      // folder happens to be current.
      EXPECT_FALSE(frmMainForm->Timer2->isActive());
      // The window closes by itself, and the close saves nothing anywhere.
      QApplication::processEvents();
      EXPECT_FALSE(platform::PathExists(tmp / "disk"));
      EXPECT_FALSE(platform::PathExists(tmp / "nowhere"));
    }
    // Checked for the accepted case as well: even when a new folder is created, nothing may be
    // left in the folder the program was started from.
    EXPECT_TRUE(std::filesystem::is_empty(start)) << "the start folder holds no store";
    EndForms();
    // Removes what the Yes case created. The cases after it check that "disk" does not exist and
    // would fail if it stayed. Removing a folder that is not there does nothing.
    std::filesystem::remove_all(tmp / "disk");
  }
}

// A run nobody can answer (a scheduled run, no display) asks nothing: standard error
// names the folder and why, and the program ends having done nothing.
TEST_F(StartupFixture, AnUnattendedStartWithoutItsDataFolderSaysWhyOnStandardErrorAndEnds) {
  const std::string start = tmp / "start";
  platform::CreateFolders(start);
  ASSERT_TRUE(platform::SetCurrentDir(start));
  platform::RegIniFile(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator")
      .WriteString("Settings", "AppDataDir", tmp / "gone");
  // The forms are made and shown in two steps so that UnattendedStart can be set in between. The
  // folder check runs in FormShow and has to see the flag by then.
  CreateForms();
  frmMainForm->UnattendedStart = true;
  ::testing::internal::CaptureStderr();
  frmMainForm->FormShow();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The / operator binds tighter than +, so tmp / "gone/" is built first and then joined to the
  // text around it. The same holds where other tests join a path into a settings line.
  EXPECT_EQ(err, "Tallowmere: the data folder \"" + tmp / "gone/" +
                     "\" cannot be opened: No such file or directory.  Nothing was done.\n");
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_TRUE(frmMainForm->NoDataFolder);
  // Lets the window's own close run before the disk is checked, so anything that close wrote would
  // be found.
  QApplication::processEvents();
  EXPECT_FALSE(platform::PathExists(tmp / "gone"));
  EXPECT_TRUE(std::filesystem::is_empty(start));
}

// A data folder that can be opened but not written (mode 0500, a read-only mount)
// would lose every job, header and log line: it is named with the system's reason at
// start, as nobody's answer can mend it, and the program closes having written
// nothing; a start nobody can answer says it on standard error.
TEST_F(StartupFixture, ADataFolderThatCannotBeWrittenIsNamedAndTheProgramCloses) {
  const std::string start = tmp / "start";
  platform::CreateFolders(start);
  const std::string folder = UseDataFolder("JobTypes=3\r\n", tmp / "Daten f\xC3\xBCr");
  // Read before the folder becomes read-only, to compare the file byte for byte after both runs.
  const std::string settings = tmtest::ReadFile(folder + "/ftp.ini");
  tmtest::ReadOnlyFolder readOnly(folder, tmp / "ro");
  // Some systems or users cannot be given a folder that refuses writes. The test is skipped there,
  // since the start would find the folder writable.
  if (!readOnly.Ready()) GTEST_SKIP() << "cannot make a read-only folder";
  // The registry gets the helper's Path(), which is where writing fails, while the checks after
  // each run look into folder itself.
  platform::RegIniFile(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator")
      .WriteString("Settings", "AppDataDir", readOnly.Path());
  const std::string named = "the data folder \"" + readOnly.Path() + "/\" cannot be written: " + readOnly.Reason() + ".";
  // The same folder is started twice, first with a user who can answer and then without one. The
  // second run also shows that the first left the folder and its settings as they were.
  for (const bool unattended : {false, true}) {
    SCOPED_TRACE(unattended ? "unattended" : "asked");
    // Each run must begin in the start folder, as the check further down expects the working
    // directory not to have moved.
    ASSERT_TRUE(platform::SetCurrentDir(start));
    dialogs.boxes.clear();
    CreateForms();
    frmMainForm->UnattendedStart = unattended;
    ::testing::internal::CaptureStderr();
    frmMainForm->FormShow();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (unattended) {
      EXPECT_EQ(err, "Tallowmere: " + named + "  Nothing was done.\n");
      EXPECT_TRUE(dialogs.boxes.empty());
    } else {
      ASSERT_EQ(dialogs.boxes.size(), 1u);
      // The box begins with a capital and the standard error line does not. Dropping the five
      // characters "the d" leaves "ata folder ...", and putting "The d" in front gives "The data
      // folder ...".
      EXPECT_EQ(platform::ShownText(dialogs.boxes[0].text), "The d" + named.substr(5) + "\r\n\r\nThe program closes.");
      EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
      EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONERROR);
    }
    EXPECT_TRUE(frmMainForm->NoDataFolder);
    EXPECT_FALSE(frmMainForm->Timer2->isActive());
    EXPECT_EQ(platform::CurrentDir(), start);
    QApplication::processEvents();  // the window closes by itself, saving nothing
    EndForms();
    // Listing entries of any kind shows that no type folder, log or working file was added next to
    // the settings.
    EXPECT_EQ(platform::ListNames(folder, "*", platform::EntryKind::Any), std::vector<std::string>{"ftp.ini"});
    EXPECT_EQ(tmtest::ReadFile(folder + "/ftp.ini"), settings);
    EXPECT_TRUE(std::filesystem::is_empty(start)) << "the start folder holds no store";
  }
}

TEST_F(StartupFixture, UseInstallDirWinsOverTheRegisteredFolder) {
  UseDataFolder("", tmp / "elsewhere");
  // The flag sits in the same registry section as AppDataDir. Both are set here, so the test shows
  // which one wins.
  platform::RegIniFile(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator")
      .WriteBool("Settings", "UseInstallDir", true);
  Start();
  EXPECT_TRUE(frmMainForm->UseInstallDir);
  EXPECT_EQ(frmMainForm->DataFolder, programDir + "/");
  EXPECT_EQ(platform::CurrentDir(), programDir);
  EXPECT_TRUE(platform::FolderExists(programDir + "/type1"));
}

TEST_F(StartupFixture, MissingAppDataFolderFallsBackToTheProgramFolder) {
  // APPDATA is set but names a folder that does not exist. That is treated differently from
  // APPDATA being unset or empty: the program folder is used and remembered, and the named folder
  // is not created.
  tmtest::ScopedEnv noAppData("APPDATA", tmp / "does-not-exist");
  Start();
  EXPECT_EQ(frmMainForm->DataFolder, programDir + "/");
  EXPECT_EQ(RegValue(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator",
                     "Settings", "AppDataDir"),
            programDir + "/");
  EXPECT_FALSE(platform::PathExists(tmp / "does-not-exist"));
}

// Without APPDATA the desktop's data folder stands in for it. A new user may not
// have one yet: it is made private (0700), parents included, and not the program
// folder but the product folder below it becomes the data folder. An existing one
// keeps its permissions.
TEST_F(StartupFixture, WithoutAppDataTheDesktopDataFolderIsMadeWhenMissing) {
  struct Case {
    // An absent optional leaves the variable unset, while an empty string sets it to nothing. The
    // second case shows that an empty APPDATA counts as none. With XDG_DATA_HOME also unset the
    // base is .local/share under the home folder.
    std::optional<std::string> appData, xdgDataHome;
    std::string base;         // the application-data folder expected
    std::string madeFrom;     // the first folder the start-up has to make
    unsigned existingMode;    // 0: base is missing before the start, else made with this mode
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, home + "/.local/share", home + "/.local", 0},
      {"", tmp / "xdg/data", tmp / "xdg/data", tmp / "xdg", 0},
      {std::nullopt, tmp / "shared", tmp / "shared", "", 0755},
  };
  platform::RegIniFile reg(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    reg.DeleteKey("Settings", "AppDataDir");  // each case is a first start
    if (c.existingMode) {
      // CreateFolder returns an error code, so false means that it succeeded.
      ASSERT_FALSE(platform::CreateFolder(c.base));
      // The mode is set in a separate step because the umask may narrow the mode a folder is
      // created with.
      chmod(c.base.c_str(), c.existingMode);
    }
    // Confirms the starting state, so that a folder left by an earlier case cannot make this one
    // pass.
    ASSERT_EQ(platform::PathExists(c.base), c.existingMode != 0);
    tmtest::ScopedEnv a("APPDATA", c.appData), x("XDG_DATA_HOME", c.xdgDataHome);
    Start();
    const std::string expected = c.base + "/Corrimande/Tallowmere Dictator/";
    EXPECT_EQ(frmMainForm->DataFolder, expected);
    EXPECT_EQ(reg.ReadString("Settings", "AppDataDir", ""), expected);
    EXPECT_EQ(platform::CurrentDir() + "/", expected);
    EXPECT_TRUE(platform::FolderExists(expected + "type9"));
    // Having no APPDATA must not lead to the program folder, unlike an APPDATA that names a
    // missing folder.
    EXPECT_FALSE(platform::PathExists(programDir + "/type1"));
    struct stat st {};
    ASSERT_EQ(stat(c.base.c_str(), &st), 0);
    if (c.existingMode) {
      EXPECT_EQ(st.st_mode & 07777, c.existingMode);
    } else {
      EXPECT_EQ(st.st_mode & 0077, 0u) << "readable by its owner only";
      // The topmost folder the start had to make is checked too. For the first case that is
      // .local, two levels above the product's own folders.
      ASSERT_EQ(stat(c.madeFrom.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0077, 0u) << c.madeFrom;
    }
    EndForms();
  }
}

TEST_F(StartupFixture, SecondStartUsesTheFolderOfTheFirst) {
  Start();
  EndForms();
  // The variable now points elsewhere, but the folder stored in the registry by the first start
  // takes precedence. DefaultDataFolder() is built from the fixture's appData, so it still names
  // the first folder.
  tmtest::ScopedEnv otherAppData("APPDATA", tmp / "home");
  Start();
  EXPECT_EQ(frmMainForm->DataFolder, DefaultDataFolder());
}

// ---- folders ----------------------------------------------------------------------------

TEST_F(StartupFixture, JobTypesDecideTheTypeFoldersAndExistingOnesAreFoundWithoutCase) {
  // The highest number decides, not the list: "1,2,12" gives a count of 12, and type3 to type11
  // are made although they are not listed.
  const std::string data = UseDataFolder("JobTypes=1,2,12\r\n");
  // On a file system that tells case apart, Type5 and type5 could exist side by side. The start
  // must find the existing folder and not add a second one.
  platform::CreateFolder(data + "/Type5");
  platform::CreateFolder(data + "/DOCUMENTS");
  Start();
  EXPECT_EQ(frmMainForm->JobTypeCount, 12);
  for (int i = 1; i <= 12; ++i) {
    // Type 5 exists as "Type5", so looking for the lower-case name would fail here. It is checked
    // on its own after the loop.
    if (i == 5) continue;
    EXPECT_TRUE(platform::FolderExists(data + "/type" + std::to_string(i))) << i;
  }
  EXPECT_FALSE(platform::PathExists(data + "/type5"));
  EXPECT_FALSE(platform::PathExists(data + "/type13"));
  EXPECT_FALSE(platform::PathExists(data + "/Documents"));
  // The Done folder has to go inside the existing DOCUMENTS folder, which shows that the name
  // found on disk is the one used from then on.
  EXPECT_TRUE(platform::FolderExists(data + "/DOCUMENTS/Done"));
}

// A run ended while it put a file in place left its placing folder beside the target,
// with the file in it: the next start removes it, and the target keeps its copy.
TEST_F(StartupFixture, PlacingFoldersAnEndedRunLeftGoAtStart) {
  const std::string data = UseDataFolder("JobTypes=3\r\n");
  const std::string left = data + "/type3/.tm-Ab12Cd";
  ASSERT_EQ(platform::CreateFolders(left, 0700), std::error_code());
  tmtest::WriteFile(data + "/type3/N job.wav", "the job's copy");
  tmtest::WriteFile(left + "/f", "the new copy, never placed");
  // Set after the file is written, because adding a file to the folder would renew its
  // modification time. The leftover then looks an hour old.
  ASSERT_EQ(platform::SetModifiedTime(left, std::time(nullptr) - 3600), std::error_code());
  Start();
  EXPECT_FALSE(platform::PathExists(left));
  EXPECT_EQ(tmtest::ReadFile(data + "/type3/N job.wav"), "the job's copy");
}

// ---- settings -----------------------------------------------------------------------------

TEST_F(StartupFixture, SettingsFileWithPasswordsOthersCanReadIsMadePrivateOnce) {
  // mode is what the file has before the first start and want what it must have after the second.
  // Being readable by the group alone (0640) is enough to trigger the change. A password key with
  // an empty value is not.
  struct Case {
    const char* lines;
    unsigned mode, want;
  } cases[] = {
      {"WebUser=ann\r\nWebPass=secret\r\n", 0644, 0600},
      {"Password=secret\r\n", 0640, 0600},
      {"WebPass=\r\nHost=h\r\n", 0644, 0644},  // no secret in it: left as it is
      {"WebPass=secret\r\n", 0600, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string data = UseDataFolder(c.lines);
    ASSERT_EQ(::chmod((data + "/ftp.ini").c_str(), c.mode), 0);
    // The log is counted per case, so lines from an earlier case must not be there.
    platform::DeleteFile(data + "/log.txt");
    // The first start narrows the mode and logs it. The second finds 0600 already, so it has
    // nothing to change and must not log again.
    for (int start = 0; start < 2; ++start) {
      Start();
      EndForms();
    }
    struct stat st {};
    ASSERT_EQ(::stat((data + "/ftp.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
    const std::string log = tmtest::ReadFile(data + "/log.txt");
    const std::string line = "ftp.ini holds passwords and could be read by other users: now readable by its owner only.";
    const std::size_t at = log.find(line);
    // The line must appear exactly when the mode had to change. For 0644 to 0644 and 0600 to 0600
    // it must be absent.
    EXPECT_EQ(at != std::string::npos, c.mode != c.want) << log;
    if (at != std::string::npos) { EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once"; }
    // The log may mention that the file holds passwords but must not repeat their values.
    EXPECT_EQ(log.find("secret"), std::string::npos);
  }
}

TEST_F(StartupFixture, FreshFolderGivesTheDefaults) {
  Start();
  TfrmMainForm& m = *frmMainForm;
  // JobTypes keeps the text of the setting, while JobTypeCount is the highest type number taken
  // from it.
  EXPECT_EQ(m.JobTypes, "9");
  EXPECT_EQ(m.JobTypeCount, 9);
  EXPECT_EQ(m.FTPPurgeDays, 21);
  EXPECT_EQ(m.ServerPurgeDays, 30);
  EXPECT_EQ(m.ArchiveDays, 120);
  EXPECT_EQ(m.DnldDays, 14);
  EXPECT_EQ(m.SchedMin, 10);
  EXPECT_FALSE(m.AnyScheduleFlag());
  EXPECT_EQ(m.ImportDir[0], home + "/Dictation/DSS_FLDA");
  EXPECT_EQ(m.ImportDir[4], home + "/Dictation/DSSPlayer/Message/FolderB");
  // Slot 0 has its own default number. The slots after it follow 1001 plus the slot, so slot 1
  // gives 1002 and slot 4 gives 1005. The blank at the end fills the ID to five characters.
  EXPECT_EQ(m.ImportID[0], "9999 ");
  EXPECT_EQ(m.ImportID[1], "1002 ");
  EXPECT_EQ(m.ImportID[4], "1005 ");
  // The default type is the slot number plus one: slot 0 gives type 1 and slot 3 gives type 4.
  EXPECT_EQ(m.ImportType[0], 1);
  EXPECT_EQ(m.ImportType[3], 4);
  EXPECT_EQ(m.AppendImp, 1);
  EXPECT_EQ(m.ArchiveDir, home + "/Archive");
  EXPECT_EQ(m.DocumentDir, home + "/Documents");
  EXPECT_EQ(m.VoiceExts, ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma");
  EXPECT_EQ(m.EncryptPassword, "brackish");
  EXPECT_EQ(frmComFunc->Host, kDefaultFtpHost);
  EXPECT_EQ(frmComFunc->UserName, "fennel");
  EXPECT_EQ(frmComFunc->FTPPort, 21);
  EXPECT_EQ(frmComFunc->CurSort1, 9);
  EXPECT_EQ(frmComFunc->FilterDays, 120);
  EXPECT_EQ(m.FirstColumnWidth(1), 165);
  EXPECT_EQ(m.ServerListHeight(), 120);
  // The settings' default size, widened to what the window's controls ask for.
  EXPECT_EQ(m.size(), QSize(604, 442).expandedTo(m.sizeHint()));
  EXPECT_FALSE(MultipleInstancesMode);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// The settings text followed by the values expected after the start. The text may hold two
// settings joined by a line break, where one depends on the other.
struct LimitCase {
  std::string line;  // one [Startup] line
  int archiveDays, timeZone, list1Col1, list2Col1;
  bool winInet;
};

// Two ways of handling a value outside its range appear here. ArchiveDays (7 to 10000) and
// TimeZone (-24 to 24) fall back to their defaults, so 6 gives 120 and 25 gives 0. Column widths
// are raised to the minimum instead, so 10 and 29 both give 30. WinInet stays on with port 21 but
// not with 990, 2500 or 11754. Numbers may be hexadecimal: 0x15 is 16 + 5 = 21, so WinInet stays
// on.
TEST_F(StartupFixture, LimitsOfTheReadValues) {
  const std::vector<LimitCase> cases = {
      {"ArchiveDays=5", 120, 0, 165, 165, false},
      {"ArchiveDays=6", 120, 0, 165, 165, false},
      {"ArchiveDays=7", 7, 0, 165, 165, false},
      {"ArchiveDays=10000", 10000, 0, 165, 165, false},
      {"ArchiveDays=10001", 120, 0, 165, 165, false},
      {"ArchiveDays=many", 120, 0, 165, 165, false},
      {"TimeZone=-24", 120, -24, 165, 165, false},
      {"TimeZone=-25", 120, 0, 165, 165, false},
      {"TimeZone=24", 120, 24, 165, 165, false},
      {"TimeZone=25", 120, 0, 165, 165, false},
      {"List1Col1Width=10", 120, 0, 30, 165, false},
      {"List2Col1Width=29", 120, 0, 165, 30, false},
      {"List1Col1Width=31", 120, 0, 31, 165, false},
      {"WinInet=1\r\nFTPPort=21", 120, 0, 165, 165, true},
      {"WinInet=1\r\nFTPPort=990", 120, 0, 165, 165, false},
      {"WinInet=1\r\nFTPPort=2500", 120, 0, 165, 165, false},
      {"WinInet=1\r\nFTPPort=11754", 120, 0, 165, 165, false},
      {"WinInet=1\r\nFTPPort=0x15", 120, 0, 165, 165, true},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.line);
    UseDataFolder(c.line + "\r\n");
    Start();
    EXPECT_EQ(frmMainForm->ArchiveDays, c.archiveDays);
    EXPECT_EQ(frmMainForm->TimeZone, c.timeZone);
    EXPECT_EQ(frmMainForm->FirstColumnWidth(1), c.list1Col1);
    EXPECT_EQ(frmMainForm->FirstColumnWidth(2), c.list2Col1);
    EXPECT_EQ(frmComFunc->WinInet, c.winInet);
    // The forms are ended in each round so that the next Start() reads the new settings into fresh
    // ones.
    EndForms();
  }
}

// The ID is cut or padded with blanks to five characters: "1234567" becomes "12345" and "7"
// becomes "7" with four blanks. An empty ImportID still counts as present, so slot 0 and Location
// come from the file, and the ID becomes five blanks.
TEST_F(StartupFixture, ImportIdIsKeptAsFiveCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1234", "1234 "}, {"12345", "12345"}, {"1234567", "12345"}, {"", "     "}, {"7", "7    "}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    // ImportID without a number belongs to slot 0 and ImportID2 to slot 2, so one value is checked
    // on both paths.
    UseDataFolder("ImportID=" + value + "\r\nImportID2=" + value + "\r\nImportDir=/rec\r\nLocation=4\r\n");
    Start();
    EXPECT_EQ(frmMainForm->ImportID[0], expected);
    EXPECT_EQ(frmMainForm->ImportID[2], expected);
    EXPECT_EQ(frmMainForm->ImportDir[0], "/rec");
    EXPECT_EQ(frmMainForm->Location, 4);
    EndForms();
  }
}

TEST_F(StartupFixture, ImportSlotOneComesFromTheRegistryWhenTheFileSaysSo) {
  // The import values lie under a different registry key from the one that holds AppDataDir.
  platform::RegIniFile reg(platform::Hive::CurrentUser, "Software\\Corrimande\\TM_Dictator");
  reg.WriteString("Startup", "ImportDir", "/media/recorder");
  reg.WriteInteger("Startup", "ImportType", 3);
  reg.WriteString("Startup", "ImportID", "42");
  reg.WriteInteger("Startup", "Location", 17);
  // The file's own slot-1 values are not read while ImportID is the sentinel or missing.
  for (const std::string& idLine : {std::string("ImportID=UseRegistry\r\n"), std::string()}) {
    SCOPED_TRACE(idLine);
    // The file holds its own folder, type and location on purpose. If they were read, the checks
    // below would see /not/this, 8 and 2 in place of the registry's values.
    UseDataFolder(idLine + "ImportDir=/not/this\r\nImportType=8\r\nLocation=2\r\n");
    Start();
    EXPECT_EQ(frmMainForm->ImportDir[0], "/media/recorder");
    EXPECT_EQ(frmMainForm->ImportType[0], 3);
    EXPECT_EQ(frmMainForm->ImportID[0], "42   ");
    EXPECT_EQ(frmMainForm->Location, 17);
    EndForms();
  }
}

TEST_F(StartupFixture, OldLocationValueMovesOnceToTheImportKeyAndTheFile) {
  const std::string data = UseDataFolder("Location=2\r\n");
  platform::RegIniFile reg(platform::Hive::CurrentUser, "Software\\Corrimande\\TM_Dictator");
  // The old place of the value. The start moves it to the Startup section and into the settings
  // file, where 23 replaces the 2 already there, and then deletes the old entry.
  reg.WriteInteger("VoiceRec", "Location", 23);
  Start();
  EXPECT_FALSE(reg.ValueExists("VoiceRec", "Location"));
  EXPECT_EQ(reg.ReadString("Startup", "Location", ""), "23");
  EXPECT_EQ(IniValue(data + "/ftp.ini", "Location"), "23");
  EXPECT_EQ(frmMainForm->Location, 23);  // slot 1 from the registry: ImportID missing

  // Moved once: a later change of the registry's Location is not undone.
  reg.WriteInteger("Startup", "Location", 5);
  EndForms();
  Start();
  EXPECT_EQ(frmMainForm->Location, 5);
  // The file keeps the value from the one move. The later 5 stays in the registry, and the program
  // takes it from there because the file has no ImportID.
  EXPECT_EQ(IniValue(data + "/ftp.ini", "Location"), "23");
}

TEST_F(StartupFixture, SettingsOfTheFileAreRead) {
  UseDataFolder(
      "InitialDir=/jobs\r\nFTPPurgeDays=3\r\nServerPurgeDays=4\r\nDnldDays=5\r\n"
      "SchedDnload=1\r\nSchedMin=15\r\nImportDir3=/r4\r\nImportType3=7\r\nDoFilter=1\r\n"
      "DeleteImp=1\r\nRenameImp=1\r\nAppendImp=0\r\nUseFileID=1\r\nArchiveDir=/arch\r\n"
      "MiscField1=Ward\r\nMiscField2=Bed\r\nTop=33\r\nLeft=44\r\nFMS=1\r\n"
      "Host=ftp.dictation.test\r\nUserName=u1\r\nPassword=p1\r\nFTPPort=2500\r\n"
      "EncryptFiles=1\r\nEncryptPassword=salt\r\nPassiveMode=1\r\nFilterDays=30\r\n"
      "WavSize=61\r\nAddlExt1=.ogg\r\nCurSort1=3\r\nAscending1=1\r\nCurSort2=4\r\nAscending2=1\r\n"
      "Height=500\r\nWidth=700\r\nSplitter=150\r\nDebug=1\r\n"
      "DocumentDir=/home/doc/a-folder-name-that-is-long-enough-to-be-cut-at-ninety-eight-characters-by-the-reader-xyz\r\n");
  Start();
  TfrmMainForm& m = *frmMainForm;
  EXPECT_EQ(m.InitialDir, "/jobs");
  EXPECT_EQ(m.FTPPurgeDays, 3);
  EXPECT_EQ(m.ServerPurgeDays, 4);
  EXPECT_EQ(m.DnldDays, 5);
  EXPECT_TRUE(m.SchedDnload);
  // A schedule flag that the file does not mention stays off, even when another one is on.
  EXPECT_FALSE(m.SchedUpload);
  EXPECT_EQ(m.SchedMin, 15);
  EXPECT_EQ(m.ImportDir[3], "/r4");
  EXPECT_EQ(m.ImportType[3], 7);
  EXPECT_TRUE(m.DoFilter);
  EXPECT_EQ(m.DeleteImp, 1);
  EXPECT_EQ(m.RenameImp, 1);
  EXPECT_EQ(m.AppendImp, 0);
  EXPECT_TRUE(m.UseFileID);
  EXPECT_EQ(m.ArchiveDir, "/arch");
  EXPECT_EQ(m.MiscField1, "Ward");
  EXPECT_EQ(m.MiscField2, "Bed");
  // Top and Left map to y and x. The two values differ, so a swap would show.
  EXPECT_EQ(m.geometry().y(), 33);
  EXPECT_EQ(m.geometry().x(), 44);
  EXPECT_TRUE(m.FMS);
  EXPECT_TRUE(m.EncryptFiles);
  EXPECT_EQ(m.EncryptPassword, "salt");
  EXPECT_EQ(m.WavSize, 61);
  EXPECT_EQ(m.AddlExt1, ".ogg");
  EXPECT_EQ(m.DocumentDir.size(), 98u);
  EXPECT_EQ(m.width(), 700);
  EXPECT_EQ(m.height(), 500);
  EXPECT_EQ(m.ServerListHeight(), 150);
  EXPECT_EQ(frmComFunc->Host, "ftp.dictation.test");
  EXPECT_EQ(frmComFunc->UserName, "u1");
  EXPECT_EQ(frmComFunc->Password, "p1");
  EXPECT_EQ(frmComFunc->FTPPort, 2500);
  EXPECT_TRUE(frmComFunc->PassiveMode);
  EXPECT_EQ(frmComFunc->FilterDays, 30);
  EXPECT_EQ(frmComFunc->CurSort1, 3);
  EXPECT_EQ(frmComFunc->Ascending1, 1);
  EXPECT_EQ(frmComFunc->CurSort2, 4);
  EXPECT_EQ(frmComFunc->Ascending2, 1);
  EXPECT_TRUE(frmComFunc->Debug);
  // The scheduler counts down from SchedMin when a flag is on.
  EXPECT_TRUE(m.Timer2->isActive());
  EXPECT_EQ(m.StatusBar1.text[3], "Next scheduled process in 15 minutes");
}

// SchedMin=30 is in the file to show that run-once mode overrides it with 1. The timer interval is
// in milliseconds.
TEST_F(StartupFixture, RunOnceModeTicksEveryFiveSecondsWithAOneMinutePeriod) {
  UseDataFolder("Quireledger=1\r\nSchedImport=1\r\nSchedMin=30\r\n");
  Start();
  EXPECT_TRUE(Quireledger);
  EXPECT_EQ(frmMainForm->SchedMin, 1);
  EXPECT_EQ(frmMainForm->Timer2->interval(), 5000);
  EXPECT_TRUE(frmMainForm->Timer2->isActive());
}

TEST_F(StartupFixture, MultipleInstancesOfTheDataFolderNamesTheWindowAfterTheProgramFolder) {
  // "10" turns the mode on but "2" does not, so the setting is neither compared as a whole with
  // "1" nor taken as any non-zero number. Text and an empty value leave it off.
  const std::vector<std::pair<std::string, bool>> cases = {{"1", true}, {"2", false}, {"0", false},
                                                           {"x", false}, {"", false}, {"10", true}};
  for (const auto& [value, mode] : cases) {
    SCOPED_TRACE(value);
    UseDataFolder("MultipleInstances=" + value + "\r\n");
    Start();
    EXPECT_EQ(MultipleInstancesMode, mode);
    EXPECT_EQ(frmMainForm->windowTitle().toStdString(),
              mode ? "program - Tallowmere" : "Tallowmere Dictator Plugin");
    EndForms();
  }
  // A program folder named beyond ASCII, as the file manager shows it.
  const std::string program = tmp / "Diktat M\xC3\xBCller \xE4\xBE\x8B";
  platform::CreateFolders(program);
  // Points the program at another folder. The window title takes the last part of that path and
  // must show its UTF-8 name intact.
  tmtest::ScopedEnv programDirectory("TM_PROGRAM_DIR", program);
  UseDataFolder("MultipleInstances=1\r\n");
  Start();
  EXPECT_EQ(frmMainForm->windowTitle().toStdString(), "Diktat M\xC3\xBCller \xE4\xBE\x8B - Tallowmere");
}

TEST_F(StartupFixture, MissingArchiveFolderIsReportedWhenArchivingIsOn) {
  UseDataFolder("DoArchive=1\r\nArchiveDir=" + tmp / "no-archive" + "\r\n");
  Start();
  // The start goes on after this box. It is a warning with just an OK button, so no answer needs
  // to be queued.
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text,
            "The archive folder does not exist or is invalid.  Please check the settings.");
  EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONWARNING);
}

TEST_F(StartupFixture, ExistingArchiveFolderOrArchivingOffAsksNothing) {
  platform::CreateFolder(tmp / "archive");
  UseDataFolder("DoArchive=1\r\nArchiveDir=" + tmp / "archive" + "\r\n");
  Start();
  EXPECT_TRUE(dialogs.boxes.empty());
}

// Three starts in turn. Without the module nothing is written, with the module and no registered
// path the program folder is written, and a path that is already there is kept.
TEST_F(StartupFixture, RecorderModulePathIsRegisteredOnlyWhenEmptyAndTheModuleIsThere) {
  const char* key = "SOFTWARE\\Olympus\\DSSPlayer2002\\Dictation Module";
  Start();
  EXPECT_EQ(RegValue(platform::Hive::LocalMachine, key, "Directories", "Path"), "<missing>");
  EndForms();

  // An empty file is enough, because the start looks at whether the module is there and not at
  // what it holds.
  tmtest::WriteFile(programDir + "/DictWnd.exe", "");
  Start();
  EXPECT_EQ(RegValue(platform::Hive::LocalMachine, key, "Directories", "Path"), programDir);
  EndForms();

  platform::RegIniFile(platform::Hive::LocalMachine, key).WriteString("Directories", "Path", "/opt/rec");
  // The module is present under both spellings by now, so the path below is kept because it was
  // already set and not because the module was missing.
  tmtest::WriteFile(programDir + "/dictwnd.exe", "");
  Start();
  EXPECT_EQ(RegValue(platform::Hive::LocalMachine, key, "Directories", "Path"), "/opt/rec");
}

TEST_F(StartupFixture, ControlsOfTheOtherEditionsAreHidden) {
  UseDataFolder("Host=ftp.dictation.test\r\nJobTypes=12\r\n");
  Start();
  for (const char* name : {"mnuOrphanFiles", "N21", "mnuCreateFolders", "N12", "pmnuMoveFiles", "N16",
                           "mnuPurgeFTPFiles", "btnPurgeFTPFiles", "mnuShowTips", "N5", "mnuUpdates"}) {
    // Looks up each action that carries the name, not just the first, so a second one left visible
    // would be caught.
    const QList<QAction*> actions = frmMainForm->findChildren<QAction*>(name);
    ASSERT_FALSE(actions.isEmpty()) << name;
    for (QAction* a : actions) EXPECT_FALSE(a->isVisible()) << name;
  }
  auto* security = frmMainForm->findChild<QMenu*>("Security1");
  ASSERT_NE(security, nullptr);
  // A menu widget is itself visible only while it is open. Whether it appears in the menu bar is a
  // property of its menuAction().
  EXPECT_FALSE(security->menuAction()->isVisible());
  // The counterpart to the hidden names: these must stay visible, so hiding too much fails the
  // test as well.
  for (const char* name : {"mnuExit", "ViewLog1", "mnuPurgeLocalFiles", "btnPurgeLocalFiles"}) {
    auto* a = frmMainForm->findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_TRUE(a->isVisible()) << name;
  }
  auto* connect = frmMainForm->findChild<QAction*>("ConnectButton");
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->toolTip().toStdString(), "Connect to ftp.dictation.test");
  auto* tunewell = frmMainForm->findChild<QAction*>("btnTunewell");
  ASSERT_NE(tunewell, nullptr);
  EXPECT_EQ(tunewell->toolTip().toStdString(), "Play Sound File");
  // The local list's "Move Files To" lists the twelve types.
  auto* changeType = frmMainForm->findChild<QMenu*>("pmnuChangeType");
  ASSERT_NE(changeType, nullptr);
  // Twelve types fit into one level of twenty, so there is no "More Types" entry to count.
  ASSERT_EQ(changeType->actions().size(), 12);
  EXPECT_EQ(changeType->actions().back()->text().toStdString(), "type12");
}

TEST_F(StartupFixture, RecorderProgramBesideTheProgramChangesThePlayButton) {
  // An empty file beside the program is enough to change the tooltip from "Play Sound File" to
  // "Record/Play Sound File".
  tmtest::WriteFile(programDir + "/Quillbox.exe", "");
  Start();
  auto* tunewell = frmMainForm->findChild<QAction*>("btnTunewell");
  ASSERT_NE(tunewell, nullptr);
  EXPECT_EQ(tunewell->toolTip().toStdString(), "Record/Play Sound File");
}

// ---- job types and the Move Files To menu ---------------------------------------------------

TEST(HighestJobType, TakesTheLargestNumberOfAtMostTwoDigits) {
  // Each case gives the list, the minimum and the result. A number ends after two digits, so "123"
  // gives 12 and "99,100" gives 99. Blanks do not separate numbers, so "1 2" is also 12, while
  // commas, semicolons, dashes and letters do. The result is not below the minimum: "0" with
  // minimum 1 gives 1, and "3" with minimum 5 gives 5.
  const std::vector<std::tuple<std::string, int, int>> cases = {
      {"9", 1, 9},   {"1,3,5-8", 1, 8}, {"", 1, 1},      {"1 2", 1, 12}, {"123", 1, 12},
      {"4;17", 1, 17}, {"0", 1, 1},     {"3", 5, 5},     {"99,100", 1, 99}, {"a7b", 1, 7},
      {std::string(48, ',') + "55", 1, 1},  // only the first 48 characters count
  };
  for (const auto& [list, minimum, expected] : cases) {
    EXPECT_EQ(TfrmComFunc::HighestJobType(list, minimum), expected) << '"' << list << '"';
  }
}

TEST(MoveFilesMenu, TypesInBlocksOfTwentyUpToNinetyNine) {
  using Levels = std::vector<std::pair<int, int>>;  // first and last type of each level
  // A new level begins after each twenty types, so 20 still fits one level and 21 starts a second
  // with a single type. Counts above 99 are cut to 99, so 150 gives the same five levels as 99,
  // the last holding 81 to 99.
  const std::vector<std::pair<int, Levels>> cases = {
      {1, {{1, 1}}},
      {12, {{1, 12}}},
      {20, {{1, 20}}},
      {21, {{1, 20}, {21, 21}}},
      {45, {{1, 20}, {21, 40}, {41, 45}}},
      {99, {{1, 20}, {21, 40}, {41, 60}, {61, 80}, {81, 99}}},
      {150, {{1, 20}, {21, 40}, {41, 60}, {61, 80}, {81, 99}}},
  };
  for (const auto& [count, expected] : cases) {
    SCOPED_TRACE(count);
    const auto levels = MoveFilesMenuLevels(count);
    ASSERT_EQ(levels.size(), expected.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(levels[i].front(), expected[i].first);
      EXPECT_EQ(levels[i].back(), expected[i].second);
      // Together with the first and last type, the size shows that no type of the block is missing
      // or doubled.
      EXPECT_EQ(static_cast<int>(levels[i].size()), expected[i].second - expected[i].first + 1);
    }
  }
}

TEST_F(StartupFixture, MoveFilesMenuNestsMoreTypes) {
  UseDataFolder("JobTypes=45\r\n");
  Start();
  QMenu menu;
  frmMainForm->BuildMoveFilesMenu(&menu);
  std::vector<std::string> captions;
  for (QAction* a : menu.actions()) captions.push_back(a->text().toStdString());
  // With 45 types the first level holds twenty types and the "More Types" entry, which makes 21.
  // The second holds type21 to type40 and another such entry, again 21. The last holds type41 to
  // type45, which makes five.
  ASSERT_EQ(captions.size(), 21u);
  EXPECT_EQ(captions.front(), "type1");
  EXPECT_EQ(captions[19], "type20");
  EXPECT_EQ(captions.back(), "More Types");
  QMenu* more = menu.actions().back()->menu();
  ASSERT_NE(more, nullptr);
  ASSERT_EQ(more->actions().size(), 21);
  EXPECT_EQ(more->actions().front()->text().toStdString(), "type21");
  QMenu* more2 = more->actions().back()->menu();
  ASSERT_NE(more2, nullptr);
  ASSERT_EQ(more2->actions().size(), 5);
  EXPECT_EQ(more2->actions().back()->text().toStdString(), "type45");
}

// ---- second start ------------------------------------------------------------------------------

TEST_F(StartupFixture, SecondStartRestoresAMinimisedWindowToItsFormerState) {
  Start();
  // The window state before the second start and the one expected after it. Just the minimised
  // part may go: a window that was maximised before it was minimised must come back maximised.
  struct Case {
    Qt::WindowStates before;
    Qt::WindowStates after;
  };
  const std::vector<Case> cases = {
      {Qt::WindowMinimized, Qt::WindowNoState},
      {Qt::WindowMinimized | Qt::WindowMaximized, Qt::WindowMaximized},
      {Qt::WindowMaximized, Qt::WindowMaximized},
      {Qt::WindowNoState, Qt::WindowNoState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    frmMainForm->setWindowState(c.before);
    // The window is hidden as well, so the restore has to show it and not merely change its state.
    frmMainForm->hide();
    frmMainForm->RestoreFromSecondStart();
    EXPECT_TRUE(frmMainForm->isVisible());
    // Whether the window becomes active depends on the desktop, so that flag is left out of the
    // comparison.
    EXPECT_EQ(frmMainForm->windowState() & ~Qt::WindowActive, c.after);
  }
}

// ---- close -------------------------------------------------------------------------------------

TEST_F(StartupFixture, CloseWritesPositionSortStateAndDocumentDirAndLogsTheEnd) {
  // "Other" is a key the program does not save. It is there to show that the close changes single
  // keys and does not rewrite the whole file.
  const std::string data = UseDataFolder("Top=10\r\nLeft=11\r\nCurSort1=2\r\nOther=kept\r\n");
  Start();
  tmtest::WriteFile(data + "/x.tmp", "staging");
  // The arguments are x, y, width and height, so Left must be saved as 70 and Top as 80, replacing
  // the 11 and 10 of the file.
  frmMainForm->setGeometry(70, 80, 640, 480);
  frmMainForm->DocumentDir = "/srv/docs";
  frmComFunc->CurSort2 = 5;
  frmComFunc->Ascending2 = 1;
  frmMainForm->SetServerListHeight(200);
  frmMainForm->SetFirstColumnWidth(2, 99);
  // The two lists are given an entry so that finding them empty after the close proves they were
  // cleared.
  frmMainForm->RemoteAttachmentList.push_back({"x.hdr_", 1});
  frmMainForm->UserList.push_back("U1");
  ASSERT_TRUE(Close());

  const std::string ini = data + "/ftp.ini";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Top", "80"},      {"Left", "70"},      {"DocumentDir", "/srv/docs"}, {"CurSort1", "2"},
      {"Ascending1", "0"}, {"CurSort2", "5"},  {"Ascending2", "1"},          {"Height", "480"},
      {"Width", "640"},   {"Splitter", "200"}, {"List1Col1Width", "165"},    {"List2Col1Width", "99"},
      {"Other", "kept"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(IniValue(ini, key), value) << key;
  EXPECT_FALSE(platform::PathExists(data + "/x.tmp"));
  EXPECT_TRUE(frmMainForm->RemoteAttachmentList.empty());
  EXPECT_TRUE(frmMainForm->UserList.empty());
  // The fixture's clock stands still, so the log line can be compared exactly. It is also the
  // whole log, so this start wrote no line of its own.
  EXPECT_EQ(tmtest::ReadFile(data + "/log.txt"), "3/7/2024 1:05:09 PM: Program Closed.\r\n");
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], "Program Closed.");
}

TEST_F(StartupFixture, ASettingsFileThatCannotBeWrittenIsToldOnceAtClose) {
  const std::string data = UseDataFolder("");
  Start();
  // Something in the settings file's place that no write can replace (a read-only
  // folder would not stop root).
  platform::DeleteFile(data + "/ftp.ini");
  // The folder takes the file's place after the start, which has already read its settings. The
  // writes at the close then fail with "Is a directory".
  ASSERT_FALSE(platform::CreateFolder(data + "/ftp.ini"));
  dialogs.boxes.clear();
  ASSERT_TRUE(Close());
  // The close saves many keys, but the failure is logged once and shown once. The log names the
  // file relative to the working directory, while the box gives the full path. The close still
  // completes and logs its end.
  EXPECT_EQ(tmtest::ReadFile(data + "/log.txt"),
            "3/7/2024 1:05:09 PM: Error saving settings to ./ftp.ini: Is a directory\r\n"
            "3/7/2024 1:05:09 PM: Program Closed.\r\n");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Error saving settings to " + data + "/ftp.ini: Is a directory");
}

TEST_F(StartupFixture, CloseIsRefusedWhileATransferShowsItsProgressWindow) {
  const std::string data = UseDataFolder("Quireledger=1\r\n");
  Start();
  ASSERT_NE(frmProgress, nullptr);
  frmProgress->show();
  // The refusal depends on the progress window being visible. Once it is hidden the same call
  // succeeds, and neither call shows a box.
  EXPECT_FALSE(frmMainForm->FormCloseQuery());  // also in run-once mode
  frmProgress->hide();
  EXPECT_TRUE(frmMainForm->FormCloseQuery());
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(StartupFixture, CloseTrimsTheLogUnderTheBusyWindow) {
  const std::string data = UseDataFolder("");
  // The blank line between the two entries is what the trim takes out. The closing line is written
  // after the trim, so it ends the shortened log.
  tmtest::WriteFile(data + "/log.txt", "a\r\n\r\nb\r\n");
  Start();
  ASSERT_NE(frmBusy, nullptr);
  std::vector<std::string> shown;
  // The busy window is hidden again before Close() returns, so its texts are collected as they
  // change.
  QObject::connect(frmBusy->Memo1, &QPlainTextEdit::textChanged,
                   [&] { shown.push_back(frmBusy->MemoText()); });
  ASSERT_TRUE(Close());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Cleaning up log.txt"), shown.end());
  EXPECT_FALSE(frmBusy->isVisible());
  EXPECT_EQ(tmtest::ReadFile(data + "/log.txt"), "a\r\nb\r\n3/7/2024 1:05:09 PM: Program Closed.\r\n");
}

TEST_F(StartupFixture, ATrimFileThatCannotBeMadeIsReportedAndTheLogKept) {
  const std::string data = UseDataFolder("");
  const std::string old = "a\r\n\r\nb\r\n";
  tmtest::WriteFile(data + "/log.txt", old);
  // A folder cannot be opened as a file for writing, so the trim fails before it touches the log.
  // The blank line stays in, and the closing line is still added.
  platform::CreateFolder(data + "/log.tmp");  // in the way of the trim's working file
  Start();
  std::string shown;
  QObject::connect(frmBusy->Memo1, &QPlainTextEdit::textChanged,
                   [&] { shown += frmBusy->MemoText() + "\n"; });
  ASSERT_TRUE(Close());
  EXPECT_NE(shown.find("Unable to open log.tmp"), std::string::npos) << shown;
  EXPECT_EQ(tmtest::ReadFile(data + "/log.txt"), old + "3/7/2024 1:05:09 PM: Program Closed.\r\n");
}

TEST_F(StartupFixture, CloseWithoutASessionAsksNothingInEitherMode) {
  // Not connected: the close needs no question, in either mode.
  Start();
  EXPECT_TRUE(frmMainForm->FormCloseQuery());
  // Switches the mode on the running program, so both modes are asked of the same unconnected
  // window.
  Quireledger = true;
  EXPECT_TRUE(frmMainForm->FormCloseQuery());
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(StartupFixture, ClearingTheLogThenClosingLeavesOnlyTheClosingLine) {
  const std::string data = UseDataFolder("");
  tmtest::WriteFile(data + "/log.txt", "1/1/2024 1:00:00 AM: old\r\n");
  // The emptied log is shown by the desktop's opener (here a stand-in).
  platform::CreateFolders(tmp / "bin");
  tmtest::WriteRecordingProgram(tmp / "bin/xdg-open", tmp / "opened");
  tmtest::ScopedEnv path("PATH", tmp / "bin:/usr/bin:/bin");
  Start();
  frmComFunc->WriteLog("more");
  // Queued before the click, because the question is answered while ClearLog1Click runs.
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->ClearLog1Click();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Do you wish to clear the log?");
  EXPECT_EQ(dialogs.boxes[0].caption, "FTP Log");
  EXPECT_EQ(tmtest::ReadFile(data + "/log.txt"), "");
  ASSERT_TRUE(Close());
  // Neither the old line nor the one written during the session comes back, so the close does not
  // restore text from before the clearing.
  EXPECT_EQ(tmtest::ReadFile(data + "/log.txt"), "3/7/2024 1:05:09 PM: Program Closed.\r\n");
}

TEST_F(StartupFixture, AnsweringNoKeepsTheLog) {
  const std::string data = UseDataFolder("");
  tmtest::WriteFile(data + "/log.txt", "1/1/2024 1:00:00 AM: old\r\n");
  Start();
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->ClearLog1Click();
  EXPECT_EQ(tmtest::ReadFile(data + "/log.txt"), "1/1/2024 1:00:00 AM: old\r\n");
}

TEST_F(StartupFixture, ALogThatCannotBeOpenedIsNotCleared) {
  const std::string data = UseDataFolder("");
  Start();
  // Placed after the start, so the obstacle is met first when the log is cleared.
  platform::CreateFolder(data + "/log.txt");  // a folder where the file should be
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->ClearLog1Click();
  // The question comes first and the error follows the Yes, because the log is opened after the
  // user has agreed.
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
  EXPECT_EQ(dialogs.boxes[1].text, "Error opening file");
  EXPECT_EQ(dialogs.boxes[1].caption, "Error");
  EXPECT_TRUE(platform::FolderExists(data + "/log.txt"));
}
