/*
 * Drives the settings dialog's logic without a window, from the conversion of edit texts up to
 * what OK applies, writes and asks. The conversion tests call plain functions. The fixture tests
 * start from known values in memory, turn them into a form, change the fields under test and hand
 * the form to OK, then compare its result with the values, the bytes of the ini file, the registry
 * file and the message boxes recorded by a fake. Answers to questions must be queued before the
 * call that asks them. Several tests loop over cases on one fixture, so they rewrite the ini file
 * or clear the boxes between cases.
 */
#include "app/core/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/fixtures.h"

namespace {

using settings::Form;
using settings::OkResult;
using settings::Values;

// The default 99 comes back unless the entire text is a number: a leading blank, a trailing
// letter, a lone sign or a value past the int range each give it. The largest int itself,
// 2147483647, is still accepted.
TEST(SettingsConversions, NumberOrDefaultTakesOnlyAWholeNumber) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"42", 42}, {"-3", -3}, {"+7", 7}, {"", 99}, {"12a", 99}, {" 12", 99},
               {"0x10", 99}, {"-", 99}, {"99999999999", 99}, {"2147483647", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(settings::NumberOrDefault(c.text, 99), c.want) << c.text;
}

// Unlike the whole-number conversion, this one ignores what follows the digits, so "  14 days"
// gives 14, and it stops at the ends of the int range instead of falling back. The lowest int is
// written as a subtraction because 2147483648 does not fit an int.
TEST(SettingsConversions, LeadingNumberReadsTheStartOfTheText) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"14", 14}, {"  14 days", 14}, {"-5x", -5}, {"abc", 0}, {"", 0}, {"+", 0},
               {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(settings::LeadingNumber(c.text), c.want) << c.text;
}

TEST(SettingsConversions, ExtensionsGetADotAndLowerCase) {
  EXPECT_EQ(settings::NormaliseExtension("AIF"), ".aif");
  EXPECT_EQ(settings::NormaliseExtension(".WmA"), ".wma");
  EXPECT_EQ(settings::NormaliseExtension(""), "");
}

// The rows sit on both sides of each bound: 6 and 10001 days become 120 while 7 and 10000 stay,
// and zones of 25 and -25 become 0 while 24 and -24 stay. The two limits work apart: in the second
// row the days change and the zone does not.
TEST(SettingsConversions, StartupLimits) {
  struct Case {
    int archiveDays, timeZone, wantDays, wantZone;
  } cases[] = {{0, 0, 120, 0}, {6, -24, 120, -24}, {7, 24, 7, 24}, {10000, 25, 10000, 0}, {10001, -25, 120, 0}};
  // Taken by value because the call changes its two arguments in place; the wanted results lie
  // beside them in the same copy.
  for (auto c : cases) {
    settings::ApplyStartupLimits(c.archiveDays, c.timeZone);
    EXPECT_EQ(c.archiveDays, c.wantDays);
    EXPECT_EQ(c.timeZone, c.wantZone);
  }
}

// Each test gets its own temporary folder holding the ini file, the data folder and the registry.
// The folder is declared first because the registry's environment variable is built from its path,
// and so it is also destroyed last.
class SettingsOkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform layer is given a pointer to a member of the fixture, so TearDown must take it
    // back before that member is destroyed.
    platform::setDialogs(&dialogs);
    platform::CreateFolders(tmp / "data");
    store.iniPath = tmp / "data/ftp.ini";
    store.dataFolder = tmp / "data";
    v.host = "ftp.clinic.test";
    v.ftpPort = 21;
    v.jobTypes = "9";
    v.jobTypeCount = 9;
    v.location = 5;
    v.encryptPassword = "brackish";
    v.addlExt1 = ".aif";
    v.addlExt2 = ".wma";
    for (int s = 0; s < 5; ++s) {
      v.importDir[s] = "/rec/" + std::to_string(s);
      // Four digits and a blank make the five characters an ID has in memory, for example "1001 "
      // for row 1.
      v.importId[s] = "100" + std::to_string(s + 1) + " ";
      v.importType[s] = s + 1;
    }
    // The archive folder is only named, not created. Tests that leave archiving off therefore also
    // show that its absence raises no question.
    v.archiveDir = tmp / "archive";
    v.dataFolder = tmp / "data/";
  }
  void TearDown() override { platform::setDialogs(nullptr); }

  // Replaces the whole file, so nothing a previous case wrote remains. The body brings its own
  // line ends.
  void Ini(const std::string& body) { tmtest::WriteFile(store.iniPath, "[Startup]\r\n" + body); }
  std::string IniBytes() const { return tmtest::ReadFile(store.iniPath); }
  std::string RegistryBytes() const { return tmtest::ReadFile(tmp / "registry/HKEY_CURRENT_USER.ini"); }
  // A form filled from the current values counts as unchanged until a test edits it, so the
  // effects seen after OK come from those edits.
  Form Shown() const { return settings::FormFromValues(v, store.iniPath); }

  tmtest::TempDir tmp;
  tmtest::ScopedEnv registry{"TM_REGISTRY_DIR", tmp / "registry"};
  platform::FakeDialogs dialogs;
  settings::Store store;
  Values v;
};

TEST_F(SettingsOkTest, ShowsTheSettingsAndTheWebLoginFromTheIni) {
  Ini("WebUser=dr.ames\r\nWebPass=s3cret\r\n");
  v.importType[2] = 12;  // no such item with nine job types
  const Form f = Shown();
  EXPECT_EQ(f.webUser, "dr.ames");
  EXPECT_EQ(f.webPass, "s3cret");
  EXPECT_EQ(f.location, "05");
  EXPECT_EQ(f.importId, "1001 ");
  // A list index is the job type less one, so types 1, 2, 4 and 5 show as 0, 1, 3 and 4. Type 12
  // has no item among nine and shows as -1, nothing selected.
  EXPECT_EQ(f.importTypeIndex, (std::array<int, 5>{0, 1, -1, 3, 4}));
  // The check box is the reverse of the WinInet setting, which is false here.
  EXPECT_TRUE(f.enableSsl);
  EXPECT_EQ(f.appData, v.dataFolder);
}

TEST_F(SettingsOkTest, OkWritesEveryKeyInOrder) {
  // Keys already in the file keep their places, and Top, which the dialog does not edit, keeps its
  // value. The numeric ImportID also decides where import slot 1 goes: with it present, the slot
  // is written here and not to the registry.
  Ini("Top=20\r\nImportID=77777\r\nUserName=fennel2\r\nPassword=pw2\r\n");
  Form f = Shown();
  f.webUser = "dr.ames";
  f.webPass = "s3cret";
  f.jobTypes = "  1-4 ";
  f.enableSsl = false;
  f.archiveDays = "0";   // the start-up's limit: 120
  f.timeZone = "30";     // 0
  f.ftpPort = "x";       // 21
  f.location = "7z";
  f.schedMin = "5";
  f.schedUpload = true;
  f.delImp = true;
  EXPECT_EQ(settings::Ok(f, v, store), OkResult::Accepted);
  // Comparing all the bytes pins the order of the keys, the line ends and the trailing blanks of
  // the IDs, which reading key by key could miss.
  EXPECT_EQ(IniBytes(),
            "[Startup]\r\nTop=20\r\nImportID=1001 \r\nUserName=fennel2\r\nPassword=pw2\r\n"
            "Host=ftp.clinic.test\r\nWebUser=dr.ames\r\nWebPass=s3cret\r\nInitialDir=\r\nJobTypes=1-4\r\n"
            "FTPPort=21\r\nEncryptFiles=0\r\nEncryptPassword=brackish\r\nDoFilter=0\r\nLocFilter=0\r\n"
            "WinInet=1\r\nFTPPurgeDays=21\r\nServerPurgeDays=30\r\nArchiveDays=120\r\nTimeZone=0\r\n"
            "DnldDays=14\r\nFilterDays=120\r\nPassiveMode=0\r\nWavSize=60\r\nDssSize=102\r\nMp3Size=350\r\n"
            "VoxSize=180\r\nAddlExt1=.aif\r\nAddlExt2=.wma\r\nSchedMin=5\r\nSchedUpload=1\r\nSchedDnload=0\r\n"
            "SchedPurge=0\r\nSchedPurgeFTP=0\r\nSchedImport=0\r\nSchedRefresh=0\r\nImportDir=/rec/0\r\n"
            "ImportType=1\r\nLocation=7\r\nImportDir1=/rec/1\r\nImportType1=2\r\nImportID1=1002 \r\n"
            "ImportDir2=/rec/2\r\nImportType2=3\r\nImportID2=1003 \r\nImportDir3=/rec/3\r\nImportType3=4\r\n"
            "ImportID3=1004 \r\nImportDir4=/rec/4\r\nImportType4=1\r\nImportID4=1005 \r\nDeleteImp=1\r\n"
            "RenameImp=0\r\nAppendImp=1\r\nUseFileID=0\r\nDoArchive=0\r\nArchiveDir=" + v.archiveDir + "\r\n");
  // Memory as written; the session's user and password come afresh from the ini.
  EXPECT_EQ(v.jobTypes, "1-4");
  EXPECT_EQ(v.jobTypeCount, 4);
  EXPECT_EQ(v.importType[4], 1);  // type5 is past the last job type
  EXPECT_EQ(v.archiveDays, 120);
  EXPECT_EQ(v.timeZone, 0);
  EXPECT_TRUE(v.winInet);
  EXPECT_EQ(v.userName, "fennel2");
  EXPECT_EQ(v.password, "pw2");
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SettingsOkTest, ASettingsFileThatCannotBeWrittenIsToldAndTheDialogStaysOpen) {
  // A folder where the file should be: refused even to root.
  platform::CreateFolders(store.iniPath);
  Form f = Shown();
  // The form is applied in memory before the write is tried, which is why a failed write keeps the
  // dialog open rather than counting as a refusal.
  EXPECT_EQ(settings::Ok(f, v, store), OkResult::StayOpen);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Error saving settings to " + store.iniPath + ": Is a directory");
  EXPECT_EQ(dialogs.boxes[0].caption, "Error");
}

// The registry takes slot 1 only in edition 1, and only when the ini has no ImportID or has the
// word UseRegistry there. A real ID in the ini, or edition 2, sends the slot to the ini.
TEST_F(SettingsOkTest, ImportSlotOneGoesToTheRegistryWhileTheIniSaysSo) {
  struct Case {
    const char* ini;
    int programMode;
    bool toRegistry;
  } cases[] = {{"", 1, true}, {"ImportID=UseRegistry\r\n", 1, true}, {"ImportID=4321 \r\n", 1, false},
               {"", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ini) + " edition " + std::to_string(c.programMode));
    // The registry file outlives a case, so without this the values from an earlier case could
    // satisfy or spoil the checks of a later one.
    platform::DeleteFile(tmp / "registry/HKEY_CURRENT_USER.ini");
    Ini(c.ini);
    v.programMode = c.programMode;
    Form f = Shown();
    f.importId = "2468";
    f.importDir[0] = "/rec/in";
    ASSERT_EQ(settings::Ok(f, v, store), OkResult::Accepted);
    platform::RegIniFile reg(platform::Hive::CurrentUser, "Software\\Corrimande\\TM_Dictator");
    const std::string ini = IniBytes();
    if (c.toRegistry) {
      // Looked for in the raw bytes because the padding blank at the end is the point, and profile
      // files trim the values they read.
      EXPECT_NE(RegistryBytes().find("ImportID=2468 \r\n"), std::string::npos);  // five characters
      EXPECT_EQ(reg.ReadString("Startup", "ImportDir", "-"), "/rec/in");
      EXPECT_EQ(reg.ReadString("Startup", "ImportType", "-"), "1");
      EXPECT_EQ(reg.ReadString("Startup", "Location", "-"), "5");
      EXPECT_EQ(ini.find("ImportDir=/rec/in"), std::string::npos);
      EXPECT_EQ(ini.find("ImportID=2468"), std::string::npos);
    } else {
      EXPECT_FALSE(reg.ValueExists("Startup", "ImportID"));
      for (const char* line : {"ImportDir=/rec/in\r\n", "ImportType=1\r\n", "ImportID=2468 \r\n", "Location=5\r\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    }
  }
}

// The user's own ID (row 1) takes 4 or 5 characters, every row's ID only ASCII: a
// letter beyond would take two bytes of the job names and shift their columns.
TEST_F(SettingsOkTest, UserIdsOfFourOrFiveAsciiCharactersOnly) {
  // Row 0 is checked for length and letters, the other rows here for letters. The refused "J\xFC"
  // "12" has four characters, so its length would pass and only the letter beyond ASCII fails it.
  // The literals are split because a hex escape would otherwise take the digits after it as its
  // own.
  struct Case {
    int row;
    const char* id;
    bool accepted;
    const char* stored;
  } cases[] = {{0, "1234", true, "1234 "}, {0, "ab12", true, "ab12 "}, {0, "12345", true, "12345"},
               {0, "123", false, ""},      {0, "123456", false, ""},  {0, "", false, ""},
               {0, "J\xFC" "12", false, ""}, {3, "1004", true, "1004 "}, {2, "J\xFC" "12", false, ""},
               {4, "\x80" "123", false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.id);
    Ini("Top=20\r\n");
    dialogs.boxes.clear();
    // An accepted case changes the values, so they are put back at the end of each round; a
    // refused case is compared with this copy.
    const Values before = v;
    Form f = Shown();
    (c.row == 0 ? f.importId : f.importIdRow[c.row]) = c.id;
    // A second edit, unrelated to the ID, shows that a refusal applies nothing at all from the
    // form.
    f.host = "changed.test";
    const OkResult r = settings::Ok(f, v, store);
    if (c.accepted) {
      EXPECT_EQ(r, OkResult::Accepted);
      EXPECT_EQ(v.importId[c.row], c.stored);
      if (c.row == 0) {
        EXPECT_EQ(f.importIdRow[0], c.stored);  // the row-1 field follows
      }
      EXPECT_TRUE(dialogs.boxes.empty());
    } else {
      EXPECT_EQ(r, OkResult::Refused);
      EXPECT_EQ(IniBytes(), "[Startup]\r\nTop=20\r\n");
      EXPECT_EQ(v.host, before.host);
      ASSERT_EQ(dialogs.boxes.size(), 1u);
      EXPECT_EQ(dialogs.boxes[0].text, "User ID must be 4 or 5 numeric digits.");
      EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
    }
    v = before;
  }
}

// A purge age of 10 days is below the download age of 14, so OK asks first. No must leave memory,
// the ini and the data folder untouched; the same form answered with Yes then goes through.
TEST_F(SettingsOkTest, PurgeBelowDownloadAsksAndNoWritesNothing) {
  Ini("Top=20\r\n");
  Form f = Shown();
  f.localPurgeDays = "10";
  f.dnldDays = "14";
  dialogs.QueueAnswer(platform::IDNO);
  EXPECT_EQ(settings::Ok(f, v, store), OkResult::Refused);
  EXPECT_EQ(IniBytes(), "[Startup]\r\nTop=20\r\n");
  EXPECT_EQ(v.localPurgeDays, 21);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Save Changes");
  // The mask picks out the default-button bits: the second button, No, is preselected, so pressing
  // Enter by habit does not save.
  EXPECT_EQ(dialogs.boxes[0].flags & platform::MB_DEFMASK, platform::MB_DEFBUTTON2);
  EXPECT_FALSE(platform::FolderExists(tmp / "data/type1"));

  dialogs.QueueAnswer(platform::IDYES);
  EXPECT_EQ(settings::Ok(f, v, store), OkResult::Accepted);
  EXPECT_EQ(v.localPurgeDays, 10);
  EXPECT_NE(IniBytes().find("FTPPurgeDays=10\r\n"), std::string::npos);
}

TEST_F(SettingsOkTest, JobTypeRangeMakesItsFoldersAndBoundsImportTypes) {
  platform::CreateFolders(tmp / "data/Type5");
  Form f = Shown();
  f.jobTypes = "1,3,5-8";
  // With eight job types, index 8 means type9, which is past the end and becomes 1; index -1
  // becomes 1 too. Indexes 7, 0 and 3 are valid and become 8, 1 and 4.
  f.importTypeIndex = {8, 7, 0, -1, 3};  // type9, type8, type1, none, type4
  EXPECT_EQ(settings::Ok(f, v, store), OkResult::Accepted);
  // The count is the highest type named, not how many are listed, so "1,3,5-8" gives 8 and folders
  // are made for 2 and 4 as well.
  EXPECT_EQ(v.jobTypeCount, 8);
  EXPECT_EQ(v.importType, (std::array<int, 5>{1, 8, 1, 1, 4}));
  for (int n = 1; n <= 8; ++n) {
    // Type 5 already has its folder in another letter case, which must be found and used instead
    // of a second one being made.
    if (n == 5) continue;
    const std::string folder = tmp / ("data/type" + std::to_string(n));
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(platform::PathExists(tmp / "data/type5"));  // "Type5" is that folder
  EXPECT_FALSE(platform::PathExists(tmp / "data/type9"));
}

TEST_F(SettingsOkTest, MissingArchiveFolderAsksToCreateIt) {
  // A plain file of this name makes any folder below it impossible to create, even after the
  // answer Yes.
  tmp.Write("file", "x");
  struct Case {
    std::string folder;
    std::vector<int> answers;
    OkResult want;
    bool exists;
    // The question is one box and the message about an invalid folder another: No, or a failed
    // creation, gives two, a successful creation one, and an empty path goes straight to the
    // message.
    std::size_t boxes;
  } cases[] = {
      {tmp / "arch/no", {platform::IDNO}, OkResult::StayOpen, false, 2},
      {tmp / "arch/yes/deep", {platform::IDYES}, OkResult::Accepted, true, 1},
      {tmp / "file/below", {platform::IDYES}, OkResult::StayOpen, false, 2},  // cannot be made
      {"", {}, OkResult::StayOpen, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Ini("");
    dialogs.boxes.clear();
    for (int a : c.answers) dialogs.QueueAnswer(a);
    Form f = Shown();
    f.archive = true;
    f.archiveDir = c.folder;
    f.host = "applied.test";
    EXPECT_EQ(settings::Ok(f, v, store), c.want);
    // The empty path is tested first so that no folder lookup is made with it.
    EXPECT_EQ(!c.folder.empty() && platform::FolderExists(c.folder), c.exists);
    ASSERT_EQ(dialogs.boxes.size(), c.boxes);
    if (!c.folder.empty()) {
      EXPECT_EQ(dialogs.boxes[0].text,
                "The archive folder does not exist.  Do you wish to create folder \"" + c.folder + "\"?");
    }
    if (c.want == OkResult::StayOpen) {
      EXPECT_EQ(dialogs.boxes.back().text, "Archive folder is invalid.  Please enter a valid archive folder.");
    }
    // Settings are applied and written before the archive folder is looked at.
    EXPECT_EQ(v.host, "applied.test");
    EXPECT_NE(IniBytes().find("DoArchive=1\r\nArchiveDir=" + c.folder + "\r\n"), std::string::npos);
  }
}

// The questions name folders as the file manager shows them, every letter whole.
TEST_F(SettingsOkTest, QuestionsNameFoldersWithAllTheirLetters) {
  const std::string archive = tmp / "Archiv f\xC3\xBCr \xE4\xBE\x8B";
  const std::string data = tmp / "Daten f\xC3\xBCr \xE4\xBE\x8B/";
  const std::string appData = tmp / "appdata \xD0\x96";
  platform::CreateFolders(appData);
  tmtest::ScopedEnv env("APPDATA", appData);
  // Each pair holds how a question must begin and the action that raises it. The names contain
  // letters of two and three bytes in UTF-8, which a conversion byte by byte would break.
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"The archive folder does not exist.  Do you wish to create folder \"" + archive + "\"?",
       [&] {
         Form f = Shown();
         f.archive = true;
         f.archiveDir = archive;
         settings::Ok(f, v, store);
       }},
      {"You are about to change the location of the data folder to \"" + data + "\".  All data",
       [&] {
         Form f = Shown();
         f.appData = data;
         settings::Ok(f, v, store);
       }},
      {"Do you wish to change the location of the data folder to \"" + appData +
           "/Corrimande/Tallowmere Dictator/\"?",
       [] { settings::ChooseDefaultDataFolder("/old/", 1, "Tallowmere"); }},
  };
  const Values start = v;
  for (const auto& [shown, act] : cases) {
    SCOPED_TRACE(shown);
    // Settings are applied before the folder questions, so even an action answered with No changes
    // the values; each action starts again from the same ones.
    v = start;
    dialogs.boxes.clear();
    dialogs.QueueAnswer(platform::IDNO);
    act();
    ASSERT_FALSE(dialogs.boxes.empty());
    // Only the beginning is compared, since the warning about the data folder goes on after the
    // part given.
    EXPECT_EQ(platform::ShownText(dialogs.boxes[0].text).substr(0, shown.size()), shown);
  }
}

TEST_F(SettingsOkTest, ADataFolderChangeIsRecordedAfterTheWarning) {
  const std::string product = "Software\\Corrimande\\Tallowmere Dictator";
  Form f = Shown();
  f.appData = tmp / "elsewhere/";
  dialogs.QueueAnswer(platform::IDNO);
  EXPECT_EQ(settings::Ok(f, v, store), OkResult::StayOpen);
  // The registry is opened afresh for each check, so what is seen is what was stored and not what
  // an earlier object may hold.
  EXPECT_FALSE(platform::RegIniFile(platform::Hive::CurrentUser, product).ValueExists("Settings", "AppDataDir"));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_YESNO | platform::MB_ICONEXCLAMATION);

  dialogs.QueueAnswer(platform::IDYES);
  EXPECT_EQ(settings::Ok(f, v, store), OkResult::CloseProgram);
  platform::RegIniFile reg(platform::Hive::CurrentUser, product);
  EXPECT_EQ(reg.ReadString("Settings", "AppDataDir", ""), tmp / "elsewhere/");
  EXPECT_EQ(reg.ReadString("Settings", "UseInstallDir", ""), "0");
  EXPECT_FALSE(platform::PathExists(tmp / "elsewhere"));  // the data is not moved

  // The install-folder box alone counts as a change too.
  dialogs.boxes.clear();
  f = Shown();
  f.useInstallDir = true;
  dialogs.QueueAnswer(platform::IDYES);
  EXPECT_EQ(settings::Ok(f, v, store), OkResult::CloseProgram);
  EXPECT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(platform::RegIniFile(platform::Hive::CurrentUser, product).ReadString("Settings", "UseInstallDir", ""),
            "1");
}

TEST_F(SettingsOkTest, SetDefaultOffersTheEditionsFolderUnderTheApplicationData) {
  const std::string appData = tmp / "appdata";
  platform::CreateFolders(appData);
  tmtest::ScopedEnv env("APPDATA", appData);
  const std::string want = appData + "/Corrimande/Tallowmere Dictator/";
  // The default already in use leads to no question and no result.
  EXPECT_EQ(settings::ChooseDefaultDataFolder(want, 1, "Tallowmere"), std::nullopt);
  EXPECT_TRUE(dialogs.boxes.empty());

  dialogs.QueueAnswer(platform::IDNO);
  EXPECT_EQ(settings::ChooseDefaultDataFolder("/old/", 1, "Tallowmere"), std::nullopt);
  EXPECT_FALSE(platform::FolderExists(want));
  dialogs.QueueAnswer(platform::IDYES);
  EXPECT_EQ(settings::ChooseDefaultDataFolder("/old/", 1, "Tallowmere"), want);
  EXPECT_TRUE(platform::FolderExists(want));
  // Two boxes for three calls: the first call asked nothing, and the No and the Yes each took one
  // question.
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, "Do you wish to change the location of the data folder to \"" + want + "\"?");

  dialogs.QueueAnswer(platform::IDNO);
  // The other edition gets a folder of its own name under the same application data; only the text
  // of the question matters here, so the result is ignored.
  settings::ChooseDefaultDataFolder("/old/", 2, "Tallowmere");
  EXPECT_EQ(dialogs.boxes.back().text, "Do you wish to change the location of the data folder to \"" + appData +
                                           "/Corrimande/Tallowmere Administrator/\"?");
}

}  // namespace
