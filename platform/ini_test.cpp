#include "platform/ini.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace platform {
namespace {

// A file as another program (or a hand edit) might leave it: mixed case, blanks,
// duplicates, LF-only lines, a comment, 8-bit bytes and no final line end.
const std::string kSample =
    "; settings\r\n"
    "orphan=before any section\r\n"
    "[Startup]\r\n"
    "Host = ftp.example.com  \r\n"
    "port=21\r\n"
    "HOST=second wins never\r\n"
    "Hex=0x1F\r\n"
    "Neg=-24\r\n"
    "Junk=12abc\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Name=Stra\xDF" "e \xE9t\xE9\r\n"
    "Long=0123456789\r\n"
    "\r\n"
    "[other]\n"
    "Key=lf only\n"
    "[STARTUP]\r\n"
    "Late=in the second copy of the section\r\n"
    "[Last]\r\n"
    "Tail=no line end";

struct ReadCase {
  const char* section;
  const char* key;
  const char* def;
  std::size_t buffer;
  std::string expected;
};

TEST(IniRead, TableOfCases) {
  tmtest::TempDir dir;
  std::string path = dir.Write("ftp.ini", kSample);
  const ReadCase cases[] = {
      {"Startup", "Host", "d", 2048, "ftp.example.com"},   // trimmed both sides
      {"startup", "host", "d", 2048, "ftp.example.com"},   // section and key case
      {"STARTUP", "HOST", "d", 2048, "ftp.example.com"},   // first occurrence wins
      {"Startup", "Missing", "dflt", 2048, "dflt"},        // missing key
      {"Nowhere", "Host", "dflt", 2048, "dflt"},           // missing section
      {"Startup", "Late", "dflt", 2048, "dflt"},           // only the first section counts
      {"Startup", "orphan", "dflt", 2048, "dflt"},         // keys before a section
      {"Startup", "Empty", "dflt", 2048, ""},              // empty value is a value
      {"Startup", "NoEquals", "dflt", 2048, "dflt"},       // a line without '='
      {"Startup", "Long", "d", 2, "0"},                    // cut to buffer - 1
      {"Startup", "Long", "d", 99, "0123456789"},
      {"Startup", "Long", "d", 11, "0123456789"},
      {"Startup", "Long", "d", 10, "012345678"},
      {"Startup", "Long", "d", 1, ""},
      {"Startup", "Long", "d", 0, ""},
      {"Startup", "Missing", "abcdef", 4, "abc"},          // the default is cut as well
      {"Startup", "Name", "d", 2048, "Stra\xDF" "e \xE9t\xE9"},  // 8-bit bytes untouched
      {"other", "key", "d", 2048, "lf only"},              // LF-only lines
      {"Last", "Tail", "d", 2048, "no line end"},
      {"Startup", "; settings", "d", 2048, "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + " buffer " + std::to_string(c.buffer));
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, c.buffer, path), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileString("Startup", "Host", "dflt", 2048, dir / "missing.ini"), "dflt");
}

TEST(IniRead, IntegersTable) {
  tmtest::TempDir dir;
  std::string path = dir.Write("ftp.ini", kSample);
  struct { const char* key; int expected; } cases[] = {
      {"port", 21}, {"Hex", 31}, {"Neg", -24}, {"Junk", 77}, {"Empty", 77},
      {"Host", 77}, {"Missing", 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileInt("Startup", c.key, 77, path), c.expected);
    EXPECT_EQ(IniFile(path).ReadInteger("Startup", c.key, 77), c.expected);
  }
  struct { const char* text; std::optional<int> value; } parse[] = {
      {"0", 0}, {"+5", 5}, {"-0", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt}, {"0x", std::nullopt},
      {"0xFFFFFFFF", -1}, {"0X7fffffff", 2147483647}, {"0x100000000", std::nullopt}, {"0xG", std::nullopt},
      {"", std::nullopt}, {"-", std::nullopt}, {"1 2", std::nullopt}, {"1.5", std::nullopt},
  };
  for (const auto& c : parse) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseProfileInt(c.text), c.value);
  }
  IniFile ini(path);
  EXPECT_TRUE(ini.ReadBool("Startup", "Hex", false));
  EXPECT_FALSE(ini.ReadBool("Startup", "Junk", false));
  EXPECT_TRUE(ini.ReadBool("Startup", "Junk", true));
}

// Every write changes exactly the bytes it is about.
TEST(IniWrite, KeepsEveryOtherByte) {
  tmtest::TempDir dir;
  std::string path = dir.Write("ftp.ini", kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
  } cases[] = {
      // An existing key keeps its spelling and its CR LF; the duplicate is untouched.
      {"STARTUP", "host", "new.host",
       [] { std::string s = kSample; s.replace(s.find("Host = ftp.example.com  "), 24, "Host=new.host"); return s; }()},
      // A new key goes after the section's last non-blank line, before the blank line.
      {"startup", "Added", "1",
       [] { std::string s = kSample; s.insert(s.find("\r\n\r\n[other]") + 2, "Added=1\r\n"); return s; }()},
      // An LF-only line stays LF-only.
      {"Other", "KEY", "x",
       [] { std::string s = kSample; s.replace(s.find("Key=lf only\n"), 11, "Key=x"); return s; }()},
      // A new key in a last section that has no final line end.
      {"last", "More", "2", kSample + "\r\nMore=2\r\n"},
      // A new section is appended.
      {"New Section", "K", "v \xE4", kSample + "\r\n[New Section]\r\nK=v \xE4\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    tmtest::WriteFile(path, kSample);
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path));
    EXPECT_EQ(tmtest::ReadFile(path), c.expected);
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "?", 2048, path), c.value);
  }
}

TEST(IniWrite, CreatesOwnerOnlyFileAndRoundTrips) {
  tmtest::TempDir dir;
  std::string path = dir / "new.ini";
  IniFile ini(path);
  ASSERT_TRUE(ini.WriteString("Startup", "Password", "secret"));
  ASSERT_TRUE(ini.WriteInteger("Startup", "Top", -12));
  ASSERT_TRUE(ini.WriteBool("Startup", "Flag", true));
  EXPECT_EQ(tmtest::ReadFile(path), "[Startup]\r\nPassword=secret\r\nTop=-12\r\nFlag=1\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file that others could read becomes private again, whether a write changes
  // it or finds the value already there.
  for (bool flag : {false, false}) {
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(ini.WriteBool("Startup", "Flag", flag));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(ini.ReadInteger("Startup", "Top", 0), -12);
  EXPECT_FALSE(ini.ReadBool("Startup", "Flag", true));
  // No temporary files are left behind.
  EXPECT_EQ(tmtest::RunProcess({"ls", "-A", dir.path()}).out, "new.ini\n");
}

TEST(IniWrite, RefusesTextsThatWouldBreakTheFile) {
  tmtest::TempDir dir;
  std::string path = dir.Write("a.ini", kSample);
  struct { const char* section; const char* key; std::string value; } bad[] = {
      {"Startup", "Host", "two\r\nInjected=1"}, {"Startup", "Host", "lf\n"},
      {"Startup", "Host", std::string("nul\0x", 5)}, {"Startup", "a=b", "v"}, {"Startup", "", "v"},
      {"Startup", "[x]", "v"}, {"Sec]tion", "k", "v"}, {"", "k", "v"}, {"S\r\n", "k", "v"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, path));
  }
  EXPECT_EQ(tmtest::ReadFile(path), kSample);
}

TEST(IniWrite, DeleteKeyAndSection) {
  tmtest::TempDir dir;
  std::string path = dir.Write("a.ini", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n[C]\r\nw=4\r\n");
  IniFile ini(path);
  EXPECT_TRUE(ini.DeleteKey("a", "X"));
  EXPECT_EQ(tmtest::ReadFile(path), "[A]\r\ny=2\r\n[B]\r\nz=3\r\n[C]\r\nw=4\r\n");
  EXPECT_TRUE(ini.DeleteKey("a", "gone"));  // nothing to do is success
  EXPECT_TRUE(CreatePrivateProfileSection("C", path));  // there already: no change
  EXPECT_EQ(tmtest::ReadFile(path), "[A]\r\ny=2\r\n[B]\r\nz=3\r\n[C]\r\nw=4\r\n");
  EXPECT_TRUE(ini.EraseSection("b"));
  EXPECT_EQ(tmtest::ReadFile(path), "[A]\r\ny=2\r\n[C]\r\nw=4\r\n");
  EXPECT_FALSE(ini.SectionExists("B"));
  EXPECT_TRUE(ini.SectionExists("c"));
  EXPECT_TRUE(ini.ValueExists("C", "W"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"y"}));
}

TEST(IniWrite, UnreadablePathIsNeverReplaced) {
  // A folder where the file should be cannot be read: the write must fail and
  // leave it alone rather than put a new file in its place.
  tmtest::TempDir dir;
  dir.Write("ftp.ini/keep", "x");
  EXPECT_FALSE(WritePrivateProfileString("A", "y", "2", dir / "ftp.ini"));
  EXPECT_EQ(dir.Read("ftp.ini/keep"), "x");
  EXPECT_EQ(GetPrivateProfileString("A", "y", "d", 10, dir / "ftp.ini"), "d");
}

TEST(IniWrite, AFailedWriteGivesTheSystemsReason) {
  // Faults that hold also for root: a folder in the file's place, a missing
  // folder, a file in the folder's place, a key the file cannot hold.
  tmtest::TempDir dir;
  dir.Write("ftp.ini/keep", "x");
  dir.Write("plain", "x");
  dir.Write("ok.ini", "[A]\r\nx=1\r\n");
  struct Case {
    std::string path, key;
    std::errc reason;
  } cases[] = {
      {dir / "ftp.ini", "y", std::errc::is_a_directory},
      {dir / "missing/ftp.ini", "y", std::errc::no_such_file_or_directory},
      {dir / "plain/ftp.ini", "y", std::errc::not_a_directory},
      {dir / "ok.ini", "a=b", std::errc::invalid_argument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.key);
    std::error_code ec;
    EXPECT_FALSE(WritePrivateProfileString("A", c.key, "2", c.path, &ec));
    EXPECT_EQ(ec, std::make_error_code(c.reason)) << ec.message();
    ec = {};
    EXPECT_FALSE(IniFile(c.path).WriteInteger("A", c.key, 2, &ec));
    EXPECT_EQ(ec, std::make_error_code(c.reason)) << ec.message();
  }
  std::error_code ec;
  EXPECT_FALSE(IniFile(dir / "ftp.ini").DeleteKey("A", "x", &ec));
  EXPECT_EQ(ec, std::errc::is_a_directory);
  ec = {};
  EXPECT_FALSE(IniFile(dir / "ftp.ini").EraseSection("A", &ec));
  EXPECT_EQ(ec, std::errc::is_a_directory);
  EXPECT_EQ(dir.Read("ok.ini"), "[A]\r\nx=1\r\n");
}

TEST(IniWrite, WritersInParallelLoseNothing) {
  // Two processes and two threads each write their own keys into one file at once:
  // every key must be there afterwards.
  tmtest::TempDir dir;
  std::string path = dir / "shared.ini";
  auto writeKeys = [&](const std::string& prefix) {
    for (int i = 0; i < 40; ++i) WritePrivateProfileString("S", prefix + std::to_string(i), "v", path);
  };
  pid_t child = fork();
  if (child == 0) {
    writeKeys("child");
    _exit(0);
  }
  std::thread t([&] { writeKeys("thread"); });
  writeKeys("parent");
  t.join();
  int status = 0;
  waitpid(child, &status, 0);
  IniFile ini(path);
  EXPECT_EQ(ini.ReadSection("S").size(), 120u);
  for (const char* prefix : {"child", "thread", "parent"})
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(ini.ValueExists("S", prefix + std::to_string(i))) << prefix << i;
}

}  // namespace
}  // namespace platform
