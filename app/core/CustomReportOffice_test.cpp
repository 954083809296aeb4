// The job properties report and a turn-around report on LibreOffice Writer with
// real .docx documents.
#include "app/core/CustomReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/word/libreoffice.h"
#include "tests/support/Docx.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/PrintServer.h"
#include "tests/support/fixtures.h"

namespace reports {
namespace {

namespace word = platform::word;

// Splits PATH at its colons and looks for soffice in each entry; an unset PATH counts as empty.
// The last entry has no colon, so its end is set to the string's length and the next start lies
// past it, which ends the loop: "/a:/b" has length 5 and start goes 0, 3, 6.
bool SofficeInstalled() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (platform::FileExists(dirs.substr(start, end - start) + "/soffice")) return true;
    start = end + 1;
  }
  return false;
}

// Runs each test in its own temporary folder, with a fixed time zone, fake dialogs, no printer and
// LibreOffice as the word provider. These are process-wide settings, so TearDown has to put them
// back for the tests that follow.
class ReportsOnLibreOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp here, but gtest still calls TearDown; tz_ is then null, which is
    // how TearDown knows that nothing was set up.
    if (!SofficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
    // Dates of .docx files are UTC; the reports work in local time.
    tz_ = std::make_unique<tmtest::ScopedEnv>("TZ", "EST5EDT");
    // The C library keeps the zone it has read, so it must be told to read TZ again, here and
    // after TearDown restores it.
    tzset();
    start_ = platform::CurrentDir();
    ASSERT_TRUE(platform::SetCurrentDir(tmp_.path()));
    platform::setDialogs(&dialogs_);
    noPrinter_ = std::make_unique<tmtest::NoPrinter>();
    word::SetProvider(std::make_shared<word::LibreOfficeWord>());
    // Characters 3-6 of the caption, "0305", name 5 March. The end of that day is later than the
    // row date of 10:00, so the turn-around starts at 10:00.
    row_.caption = "U 0305-001-D0001T0001 01 x.dss";
    row_.SetText(jobs::kColJob, "0305-001");
    row_.SetText(jobs::kColType, "type1");
    row_.SetText(jobs::kColTranscriptionist, "Baker");
    row_.SetText(jobs::kColSize, "204KB");
    row_.SetText(jobs::kColLength, "2.00min");
    row_.SetText(jobs::kColDateModified, "3/5/2024 10:00:00 AM");
  }
  void TearDown() override {
    if (!tz_) return;
    word::SetProvider(nullptr);
    noPrinter_.reset();
    platform::setDialogs(nullptr);
    platform::SetCurrentDir(start_);
    tz_.reset();
    tzset();
  }
  tmtest::TempDir tmp_;
  std::unique_ptr<tmtest::ScopedEnv> tz_;
  std::unique_ptr<tmtest::NoPrinter> noPrinter_;
  std::string start_;
  platform::FakeDialogs dialogs_;
  jobs::JobRow row_;
};

TEST_F(ReportsOnLibreOffice, PropertiesOfARealDocumentAndOfOneWithoutCreationDate) {
  const std::string doc = tmp_.path() + "/Documents/D 0305-001-D0001T0001 01 x.docx";
  platform::CreateFolders(tmp_.path() + "/Documents");
  // 19:30 UTC is 14:30 in New York in March 2024 (daylight saving from 10 March).
  tmtest::MakeDocx(doc, {"Alpha beta gamma."}, -1, "2024-03-05T19:30:00Z");
  PropertiesRequest rq;
  rq.dataFolder = tmp_.path() + "/";
  std::vector<std::string> log;
  ReportHost host;
  host.log = [&](const std::string& l) { log.push_back(l); };
  std::optional<std::string> text = JobPropertiesText(row_, rq, host);
  ASSERT_TRUE(text);
  // The turn-around is 14:30 less the row's 10:00, so 04:30.
  for (const char* line : {"    Creation Date: 3/5/2024 2:30:00 PM\r\n", "    Title: Visit note\r\n",
                           "    Words: 3\r\n", "    Turn around time (hh:mm): 04:30\r\n",
                           "\r\nNumber of attachments: 1\r\n"})
    EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
  EXPECT_TRUE(log.empty());

  // Overwrites the same document, now without a creation date; the log is cleared so that the
  // count below covers the second report alone.
  tmtest::MakeDocx(doc, {"Alpha beta gamma."}, -1, "");
  log.clear();
  text = JobPropertiesText(row_, rq, host);
  ASSERT_TRUE(text);
  // The block ends after the file times.
  EXPECT_NE(text->find("    Last Access Time:  "), std::string::npos);
  EXPECT_EQ(text->find("Creation Date:"), std::string::npos) << *text;
  EXPECT_EQ(text->find("Turn around"), std::string::npos);
  EXPECT_EQ(log.size(), 1u);
  // Both reports must have ended their reader by now.
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);
}

TEST_F(ReportsOnLibreOffice, TurnAroundFromARealCreationDate) {
  platform::CreateFolders(tmp_.path() + "/Documents");
  tmtest::MakeDocx(tmp_.path() + "/Documents/D 0305-001-D0001T0001 01 x.docx", {"Alpha."}, -1,
                   "2024-03-05T19:30:00Z");
  jobs::JobList list(jobs::LocalColumns());
  list.AddRow(row_);
  ReportRequest rq;
  rq.format = 2;
  rq.dataFolder = tmp_.path() + "/";
  ReportHost host;
  // The host's callbacks are all empty here, and calling an empty std::function throws, so the
  // report has to check each before use.
  ASSERT_TRUE(TurnAroundReport(list, rq, host));
  const std::string text = tmp_.Read("report1.txt");
  EXPECT_NE(text.find("0305-001 U   1   " + std::string(12, ' ') + "  Baker"), std::string::npos) << text;
  EXPECT_NE(text.find("2.00min          04:30\r\n"), std::string::npos) << text;
  // With one job the average equals its own time: 16200 seconds / (60 x 1) = 270 minutes, or
  // 04:30.
  EXPECT_NE(text.find("Avg TAT (hh:mm):  04:30 \r\n"), std::string::npos) << text;
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);
}

}  // namespace
}  // namespace reports
