/*
 * Checks the registry against real files in temporary folders. Each test points TM_REGISTRY_DIR
 * into its own TempDir, so the tests share no hive; the first also tries the variable unset. A
 * ScopedEnv holds its setting until its scope ends, so it is declared before the keys that depend
 * on it. Results are checked through the interface and, in places, on the bytes of the hive file.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace platform {
namespace {

TEST(Registry, RootFollowsEnvironment) {
  tmtest::TempDir dir;
  {
    // nullopt unsets the variable, so the root falls back to the configuration folder under
    // XDG_CONFIG_HOME. Both settings end with this block, before the variable is set below.
    tmtest::ScopedEnv reg("TM_REGISTRY_DIR", std::nullopt);
    tmtest::ScopedEnv cfg("XDG_CONFIG_HOME", dir / "cfg");
    EXPECT_EQ(RegistryRoot(), dir / "cfg/tallowmere/registry");
    EXPECT_EQ(HiveFile(Hive::CurrentUser), dir / "cfg/tallowmere/registry/HKEY_CURRENT_USER.ini");
  }
  tmtest::ScopedEnv reg("TM_REGISTRY_DIR", dir / "reg");
  EXPECT_EQ(HiveFile(Hive::LocalMachine), dir / "reg/HKEY_LOCAL_MACHINE.ini");
}

TEST(Registry, KeysValuesAndHives) {
  tmtest::TempDir dir;
  tmtest::ScopedEnv reg("TM_REGISTRY_DIR", dir / "reg");
  const char* key = "Software\\Corrimande\\Tallowmere Dictator";
  EXPECT_FALSE(RegistryKeyExists(Hive::CurrentUser, key));

  RegIniFile cu(Hive::CurrentUser, key);  // opening creates the key (and the folder)
  // Lower case, '/' and a trailing separator still name the same key.
  EXPECT_TRUE(RegistryKeyExists(Hive::CurrentUser, "software/corrimande/TALLOWMERE DICTATOR/"));
  EXPECT_FALSE(RegistryKeyExists(Hive::LocalMachine, key));
  EXPECT_EQ(cu.ReadString("Settings", "AppDataDir", "none"), "none");
  // Reading from a missing sub key must not create it.
  EXPECT_FALSE(cu.SectionExists("Settings"));

  ASSERT_TRUE(cu.WriteString("Settings", "AppDataDir", "/home/u/data/"));
  ASSERT_TRUE(cu.WriteBool("Settings", "UseInstallDir", true));
  ASSERT_TRUE(cu.WriteInteger("Settings", "Count", -7));
  // The opened key is a section line without values, the sub key follows as a section of its own,
  // and values stand in the order they were written, with CRLF line ends.
  EXPECT_EQ(tmtest::ReadFile(dir / "reg/HKEY_CURRENT_USER.ini"),
            "[Software\\Corrimande\\Tallowmere Dictator]\r\n"
            "[Software\\Corrimande\\Tallowmere Dictator\\Settings]\r\n"
            "AppDataDir=/home/u/data/\r\nUseInstallDir=1\r\nCount=-7\r\n");
  struct stat st {};
  ASSERT_EQ(stat((dir / "reg/HKEY_CURRENT_USER.ini").c_str(), &st), 0);
  // Only the owner may read or write the hive.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second object on the same key, spelled differently, sees the same values.
  RegIniFile again(Hive::CurrentUser, "SOFTWARE/Corrimande/tallowmere dictator");
  EXPECT_EQ(again.ReadString("settings", "appdatadir", ""), "/home/u/data/");
  EXPECT_TRUE(again.ReadBool("Settings", "UseInstallDir", false));
  EXPECT_EQ(again.ReadInteger("Settings", "Count", 0), -7);
  EXPECT_EQ(again.ReadInteger("Settings", "AppDataDir", 42), 42);  // text that is no number
  EXPECT_EQ(again.ReadSection("Settings"),
            (std::vector<std::string>{"AppDataDir", "UseInstallDir", "Count"}));

  // The other hive is a file of its own.
  RegIniFile lm(Hive::LocalMachine, key);
  EXPECT_EQ(lm.ReadString("Settings", "AppDataDir", "none"), "none");
  EXPECT_TRUE(RegistryKeyExists(Hive::LocalMachine, key));
}

TEST(Registry, ValueOfTheKeyItselfCanBeMovedAway) {
  // The shape of a one-time migration: a value read from a key, deleted, and
  // written under another key.
  tmtest::TempDir dir;
  tmtest::ScopedEnv reg("TM_REGISTRY_DIR", dir.path());
  RegIniFile old(Hive::CurrentUser, "Software\\Corrimande\\TM_Dictator\\VoiceRec");
  ASSERT_TRUE(old.WriteInteger("", "Location", 3));
  RegIniFile parent(Hive::CurrentUser, "Software\\Corrimande\\TM_Dictator");
  // One value seen from two sides: "" in old and "VoiceRec" in parent both name the section ending
  // in TM_Dictator\VoiceRec. The parent's own section has no such value.
  EXPECT_TRUE(parent.ValueExists("VoiceRec", "location"));
  EXPECT_FALSE(parent.ValueExists("", "Location"));
  EXPECT_EQ(old.ReadInteger("", "Location", 0), 3);
  EXPECT_TRUE(old.DeleteKey("", "LOCATION"));
  EXPECT_FALSE(old.ValueExists("", "Location"));
  EXPECT_TRUE(old.SectionExists(""));  // the key stays, only the value went
  ASSERT_TRUE(parent.WriteString("Startup", "Location", "3"));
  EXPECT_EQ(parent.ReadInteger("Startup", "Location", 0), 3);
}

TEST(Registry, UnusableRootReadsDefaultsAndFailsWrites) {
  tmtest::TempDir dir;
  std::string blocker = dir.Write("not-a-folder", "x");
  // The root names a regular file, so no folder can be made there. Opening the key reports
  // nothing; the failure shows in the defaults and refused writes that follow.
  tmtest::ScopedEnv reg("TM_REGISTRY_DIR", blocker);
  RegIniFile k(Hive::CurrentUser, "Software\\X");
  EXPECT_EQ(k.ReadString("S", "V", "dflt"), "dflt");
  EXPECT_EQ(k.ReadInteger("S", "V", 5), 5);
  EXPECT_FALSE(k.WriteString("S", "V", "1"));
  EXPECT_FALSE(RegistryKeyExists(Hive::CurrentUser, "Software\\X"));
  EXPECT_EQ(dir.Read("not-a-folder"), "x");
}

TEST(Registry, ValuesThatWouldBreakTheHiveAreRefused) {
  tmtest::TempDir dir;
  tmtest::ScopedEnv reg("TM_REGISTRY_DIR", dir.path());
  RegIniFile k(Hive::CurrentUser, "Software\\X");
  ASSERT_TRUE(k.WriteString("", "Good", "1"));
  // Taken after one good write, so that there is a file to compare with.
  std::string before = tmtest::ReadFile(HiveFile(Hive::CurrentUser));
  // Written as it is, this value would end its line and start a section Software\Y. A '=' in a
  // name misleads as well: the line A=B=1 reads as name A with value B=1.
  EXPECT_FALSE(k.WriteString("", "Bad", "a\r\n[Software\\Y]\r\nEvil=1"));
  EXPECT_FALSE(k.WriteString("", "A=B", "1"));
  EXPECT_EQ(tmtest::ReadFile(HiveFile(Hive::CurrentUser)), before);
  EXPECT_FALSE(RegistryKeyExists(Hive::CurrentUser, "Software\\Y"));
}

}  // namespace
}  // namespace platform
