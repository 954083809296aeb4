// The component's listing parser and the platform back end's (platform/ftplist) read
// the same real LIST lines alike: name, size and folder flag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/ftp/FTP.h"
#include "platform/ftplist.h"

namespace {

struct Recorder : CFTP {
  std::string name;
  bool isDir = false;
  std::int32_t size = -1;
  int events = 0;
  int FireDirList(const char*, const char* n, bool d, std::int32_t s, const char*) override {
    name = n;
    isDir = d;
    size = s;
    ++events;
    return 0;
  }
};

TEST(FtpListLines, ComponentAndPlatformParsersAgree) {
  const char* lines[] = {
      // vsftpd: numeric owner and group
      "-rw-r--r--    1 1000     1000        40000 Mar 05 14:02 job1.dss",
      "drwxr-xr-x    2 1000     1000         4096 Mar 05 14:02 type3",
      "-rw-------    1 0        0               0 Jan 01  2024 empty.hdr",
      // pyftpdlib: names and a blank in a name
      "-rw-r--r--   1 user     group     1048583 Mar  5 14:02 job two.doc",
      "drwxr-xr-x   3 user     group        4096 Dec 31  2025 Done",
      // DOS (pyftpdlib's DOS style, IIS)
      "03-05-26  02:15PM       <DIR>          Documents",
      "03-05-26  02:15PM                 1234 a b.doc",
      "03-05-2026  02:15PM                    7 four digit year.txt",
  };
  const platform::DateTime today = platform::DateTime::FromTimeT(1772719200);  // 2026-03-05
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    Recorder component;
    component.ParseListLine(line, static_cast<std::uint32_t>(std::strlen(line)), true);
    auto entry = platform::ParseFtpListLine(line, today);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(component.events, 1);
    EXPECT_EQ(component.name, entry->name);
    EXPECT_EQ(component.isDir, entry->isFolder);
    EXPECT_EQ(static_cast<std::uint64_t>(component.size), entry->size);
  }
}

}  // namespace
