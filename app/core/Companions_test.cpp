// The companion programs as they are found and started: stand-in programs in a
// temporary program folder, player folder and data folder write down how they
// were started; the registry and PATH are the test's own.
#include "app/core/Companions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/fs.h"
#include "platform/registry.h"
#include "tests/support/fixtures.h"

namespace {

class CompanionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& d : {program, data, data + "/type1", bin}) platform::CreateFolders(d);
    tmtest::WriteRecordingProgram(bin + "/xdg-open", record);
  }

  // A stand-in companion that writes down its start.
  void Companion(const std::string& path) { tmtest::WriteRecordingProgram(path, record); }
  // How the last program was started: its path, then its arguments; cleared for the next.
  std::string Started() {
    // Companions are left running and not waited for, so the record may appear only after the call
    // that started them has returned.
    std::string text = tmtest::WaitForFile(record);
    std::filesystem::remove(record);
    return text;
  }

  // Stays the first member: the paths below are built from it, and members are initialised in the
  // order they are declared.
  tmtest::TempDir tmp;
  std::string program = tmp / "program", data = tmp / "data", player = tmp / "player folder";
  std::string bin = tmp / "bin", record = tmp / "started";
  tmtest::ScopedEnv registry{"TM_REGISTRY_DIR", tmp / "registry"};
  // PATH holds only `bin`, so a desktop opener installed on the machine cannot be started by a
  // test.
  tmtest::ScopedEnv path{"PATH", bin};
  std::vector<std::string> reports;
  companions::Report report = [this](const std::string& text) { reports.push_back(text); };
};

TEST_F(CompanionsTest, ThePlayerIsTheFirstRuleThatAppliesAndTheFileIsOneArgument) {
  // KeyOnly has the key but no InstallDir value; the last two differ only in the '/' at the end of
  // that value.
  enum Registry { None, KeyOnly, WithSlash, WithoutSlash };
  struct Case {
    const char* what;
    int edition;
    const char* ext;
    std::vector<std::string> programFiles;  // companions in the program folder
    Registry registry;
    bool playerInData;
    char rule;
    std::string startedDir, startedName;    // "" dir: the opener
  };
  // Several rows also set up places of a later rule, so a wrong order would show. The first has
  // the player registered, in the data folder and in the program folder, and still expects 'a';
  // its ".WAV" also checks that the extension's case does not matter.
  const Case cases[] = {
      {"recorder plays wav in edition 1", 1, ".WAV", {"Quillbox.exe", "Tunewell.exe"}, WithSlash, true, 'a', program,
       "Quillbox.exe"},
      {"recorder takes no dss", 1, ".dss", {"Quillbox.exe", "Tunewell.exe"}, None, false, 'f', program,
       "Tunewell.exe"},
      {"recorder only in edition 1", 2, ".wav", {"Quillbox.exe"}, None, false, 'g', "", "xdg-open"},
      {"registered player", 2, ".dss", {"Tunewell.exe"}, WithSlash, true, 'b', player, "Tunewell.exe"},
      {"key without InstallDir", 2, ".dss", {"Tunewell.exe"}, KeyOnly, true, 'd', data, "Tunewell.exe"},
      {"InstallDir without delimiter", 2, ".dss", {"Tunewell.exe"}, WithoutSlash, false, 'f', program,
       "Tunewell.exe"},
      {"light player first", 2, ".mp3", {"Tunewell.exe", "tunewell_lite"}, None, false, 'e', program,
       "tunewell_lite"},
      {"nothing installed", 1, ".wav", {}, None, false, 'g', "", "xdg-open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture, so the companions and registry of the row before are cleared
    // first. In the data folder only the player is removed, because type1 must stay for the voice
    // files.
    std::filesystem::remove_all(program);
    std::filesystem::remove_all(player);
    std::filesystem::remove_all(tmp / "registry");
    std::filesystem::remove(data + "/Tunewell.exe");
    platform::CreateFolders(program);
    platform::CreateFolders(player);
    for (const std::string& f : c.programFiles) Companion(program + "/" + f);
    // The player lies in its own folder in every row, so only the registry decides whether it is
    // used: without the '/' the row expects 'f', not 'b'.
    Companion(player + "/Tunewell.exe");
    if (c.playerInData) Companion(data + "/Tunewell.exe");
    if (c.registry != None) {
      platform::RegIniFile key(platform::Hive::CurrentUser, companions::kPlayerKey);
      if (c.registry == WithSlash) key.WriteString("", "InstallDir", player + "/");
      if (c.registry == WithoutSlash) key.WriteString("", "InstallDir", player);
    }
    // Blanks, quotes and a shell's special characters stay inside the one argument.
    const std::string voice = data + "/type1/N 0307-001-1234 0000 07 \"Smith\" $(x) 'a' b" + c.ext;
    tmp.Write("data/type1/" + platform::BaseName(voice), "RIFF");
    const companions::PlayPlaces places{c.edition, program, data, voice};

    // ChoosePlayer starts nothing, so the record read below comes from PlayVoiceFile alone.
    EXPECT_EQ(companions::ChoosePlayer(places).rule, c.rule);
    ASSERT_TRUE(companions::PlayVoiceFile(places, report));
    const std::string started = c.startedDir.empty() ? bin + "/" + c.startedName : c.startedDir + "/" + c.startedName;
    // The record has one line for the program and one for each argument; a voice file name split
    // at its blanks would give more lines.
    EXPECT_EQ(Started(), started + "\n" + voice + "\n");
    EXPECT_TRUE(reports.empty());
    platform::DeleteFile(voice);
  }
}

TEST_F(CompanionsTest, APlayerThatDoesNotStartFallsBackToTheOpener) {
  // The file is found and may be executed, but its interpreter does not exist, so the start itself
  // fails. With no registry key and no player in the data folder, this is rule f.
  tmp.Write("program/Tunewell.exe", "#!/nonexistent/interpreter\n");
  std::filesystem::permissions(program + "/Tunewell.exe", std::filesystem::perms::owner_all);
  const std::string voice = data + "/type1/N a.dss";
  ASSERT_TRUE(companions::PlayVoiceFile({2, program, data, voice}, report));
  EXPECT_EQ(Started(), bin + "/xdg-open\n" + voice + "\n");
  // Playback succeeds and still leaves one report. The name keeps its ".exe" here, unlike in the
  // reports of StartCompanion.
  EXPECT_EQ(reports, std::vector<std::string>{"Tunewell.exe was not found in " + program + "."});
}

TEST_F(CompanionsTest, AnOpenerThatCannotOpenTheTargetIsReportedWithItsStatus) {
  // This opener starts and then fails, so its error is not the text for a missing program; Open
  // passes it on and adds the full stop.
  tmp.Write("bin/xdg-open", "#!/bin/sh\nexit 2\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  EXPECT_FALSE(companions::Open(data + "/log.txt", report));
  EXPECT_EQ(reports, std::vector<std::string>{"Could not open " + data + "/log.txt:\r\nxdg-open ended with exit status 2."});
}

TEST_F(CompanionsTest, WhatCannotStartIsReportedByNameAndFolder) {
  // Leaves `bin` empty. The opener is then missing from the whole search path, and the reports
  // name `bin` because that is the value of PATH.
  std::filesystem::remove(bin + "/xdg-open");
  const std::string voice = data + "/type1/N a.dss";
  // No player is installed, so rule g applies at once and the only report is the opener's.
  EXPECT_FALSE(companions::PlayVoiceFile({2, program, data, voice}, report));
  EXPECT_FALSE(companions::Open(data + "/Documents", report));
  EXPECT_FALSE(companions::StartCompanion("Foliodesk.exe", program, {}, report));
  EXPECT_FALSE(companions::OpenHelpFile(program, report));
  // The file is there this time but cannot be run; the expected text has the same form as for the
  // missing Foliodesk.
  tmp.Write("program/Quillbox.exe", "not executable");
  EXPECT_FALSE(companions::StartCompanion("Quillbox.exe", program, {}, report));
  const std::vector<std::string> expected = {
      "Could not open " + voice + ":\r\nxdg-open was not found in " + bin + ".",
      "Could not open " + data + "/Documents:\r\nxdg-open was not found in " + bin + ".",
      "Foliodesk was not found in " + program + ".",
      "tallowmere.chm was not found in " + program + ".",
      "Quillbox was not found in " + program + ".",
  };
  EXPECT_EQ(reports, expected);
  EXPECT_FALSE(platform::FileExists(record));
}

TEST_F(CompanionsTest, CompanionsHelpAndAddressesStartWithTheirArguments) {
  // The file on disk is "foliodesk" while "Foliodesk.exe" is asked for: the search accepts the
  // other case and the missing extension, and the record shows the name on disk.
  Companion(program + "/foliodesk");
  ASSERT_TRUE(companions::StartCompanion("Foliodesk.exe", program, {}, report));
  EXPECT_EQ(Started(), program + "/foliodesk\n");

  tmp.Write("program/Tallowmere.CHM", "help");
  ASSERT_TRUE(companions::OpenHelpFile(program, report));
  EXPECT_EQ(Started(), bin + "/xdg-open\n" + program + "/Tallowmere.CHM\n");

  const std::string address = companions::OnlineHelpAddress("https://www.corrimande.example/");
  EXPECT_EQ(address, "https://www.corrimande.example/support/index.php?title=Tallowmere");
  // A web address goes through the same Open as a file and reaches the opener unchanged, with its
  // '?' and '='.
  ASSERT_TRUE(companions::Open(address, report));
  EXPECT_EQ(Started(), bin + "/xdg-open\n" + address + "\n");
  EXPECT_TRUE(reports.empty());

  EXPECT_EQ(companions::AboutCaption("Tallowmere Dictator Plugin"), "About Tallowmere Dictator Plugin");
  EXPECT_EQ(companions::AboutText("Tallowmere Dictator Plugin"),
            "Tallowmere Dictator Plugin\r\nCorrimande\r\nVersion 6.2.8");
}

}  // namespace
