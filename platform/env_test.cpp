/*
 * Checks the folder lookups against variables set for the length of a scope, then the program path
 * and changes of the current folder. The environment and the current folder belong to the whole
 * process, so these tests must not run in parallel threads of one process.
 */
#include "platform/env.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace platform {
namespace {

TEST(Env, FoldersFollowTheEnvironment) {
  using V = std::optional<std::string>;
  struct Case {
    // nullopt stands for an unset variable and "" for one set but empty; both must lead to the
    // same fallback.
    V appdata, xdgData, xdgConfig, xdgRuntime;
    std::string appDataDir, configDir, runtimeDir;
  } cases[] = {
      {"/w/AppData/", "/x/data", "/x/cfg", "/run/user/7", "/w/AppData", "/x/cfg/tallowmere", "/run/user/7/tallowmere"},
      {"", "/x/data", std::nullopt, std::nullopt, "/x/data", "/h/.config/tallowmere", "/h/.config/tallowmere"},
      {std::nullopt, std::nullopt, "", "", "/h/.local/share", "/h/.config/tallowmere", "/h/.config/tallowmere"},
  };
  // The trailing slash is deliberate: the expected "/h/.config/tallowmere" holds only when HomeDir
  // strips it before "/.config" is added.
  tmtest::ScopedEnv home("HOME", "/h/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appDataDir);
    tmtest::ScopedEnv a("APPDATA", c.appdata), d("XDG_DATA_HOME", c.xdgData), f("XDG_CONFIG_HOME", c.xdgConfig),
        r("XDG_RUNTIME_DIR", c.xdgRuntime);
    EXPECT_EQ(AppDataDir(), c.appDataDir);
    EXPECT_EQ(ConfigDir(), c.configDir);
    EXPECT_EQ(RuntimeDir(), c.runtimeDir);
  }
  EXPECT_EQ(HomeDir(), "/h");
  tmtest::ScopedEnv noHome("HOME", std::nullopt);
  // The folder differs from machine to machine, so only its presence is checked.
  EXPECT_FALSE(HomeDir().empty());  // from the password database
}

TEST(Env, ProgramAndCurrentFolders) {
  // Holds only while the test executable is built under this very name.
  EXPECT_EQ(ProgramPath().substr(ProgramPath().rfind('/') + 1), "platform_env_test");
  {
    tmtest::ScopedEnv none("TM_PROGRAM_DIR", std::nullopt);
    EXPECT_EQ(ProgramDir() + "/platform_env_test", ProgramPath());
  }
  {
    tmtest::ScopedEnv over("TM_PROGRAM_DIR", "/opt/tm/");
    EXPECT_EQ(ProgramDir(), "/opt/tm");
  }
  tmtest::TempDir dir;
  // Kept so that the last step can leave dir before its object goes out of scope.
  std::string before = CurrentDir();
  ASSERT_TRUE(SetCurrentDir(dir.path()));
  EXPECT_EQ(CurrentDir(), dir.path());
  EXPECT_FALSE(SetCurrentDir(dir / "missing"));
  EXPECT_FALSE(SetCurrentDir(""));
  EXPECT_EQ(CurrentDir(), dir.path());
  ASSERT_TRUE(SetCurrentDir(before));
}

TEST(Env, GetEnvTellsUnsetFromEmpty) {
  tmtest::ScopedEnv a("TM_ENV_PROBE", "");
  // An optional holding "" is not equal to nullopt, so this tells a set but empty variable from a
  // missing one.
  EXPECT_EQ(GetEnv("TM_ENV_PROBE"), "");
  EXPECT_EQ(GetEnvOr("TM_ENV_PROBE", "d"), "d");
  tmtest::ScopedEnv b("TM_ENV_PROBE", std::nullopt);
  EXPECT_EQ(GetEnv("TM_ENV_PROBE"), std::nullopt);
  tmtest::ScopedEnv c("TMPDIR", std::nullopt);
  EXPECT_EQ(TempFolder(), "/tmp");
}

}  // namespace
}  // namespace platform
