// The log: its line format, what it refuses, and the trim at close.
#include <gtest/gtest.h>

#include <QApplication>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/AppTestEnv.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/fixtures.h"

namespace {

class LogTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    frmComFunc = new TfrmComFunc;
  }

  std::string Log() const { return tmp.Read("log.txt"); }
};

// `count` numbered lines of the given length (CR LF included).
std::string Lines(int first, int count, std::size_t length = 30) {
  std::string out;
  for (int i = first; i < first + count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(length - 2, 'x');
    out += line + "\r\n";
  }
  return out;
}

}  // namespace

TEST_F(LogTest, LinesAreTheDateTimeAColonAndTheMessageCut) {
  struct Case {
    platform::DateTime when;
    std::string message;
    std::string line;
  };
  const std::string longMessage = std::string(100, 'a') + std::string(100, 'b');
  const std::vector<Case> cases = {
      {{2024, 3, 7, 13, 5, 9}, "Uploaded: N 0307-001", "3/7/2024 1:05:09 PM: Uploaded: N 0307-001\r\n"},
      {{2024, 12, 31, 0, 0, 0}, "midnight", "12/31/2024 12:00:00 AM: midnight\r\n"},
      {{2025, 1, 1, 12, 30, 59}, "", "1/1/2025 12:30:59 PM: \r\n"},
      // What does not fit goes on, dated and indented, on lines of its own.
      {{2024, 3, 7, 9, 0, 1}, longMessage,
       "3/7/2024 9:00:01 AM: " + std::string(100, 'a') + std::string(10, 'b') + "\r\n3/7/2024 9:00:01 AM:   " +
           std::string(90, 'b') + "\r\n"},
      {{2024, 3, 7, 9, 0, 1}, std::string("nul\0after", 9), "3/7/2024 9:00:01 AM: nul\r\n"},
      {{2024, 3, 7, 9, 0, 1}, "caf\xe9 \xb5", "3/7/2024 9:00:01 AM: caf\xe9 \xb5\r\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    clock.Set(c.when);
    frmComFunc->WriteLog(c.message);
    expected += c.line;
    EXPECT_EQ(Log(), expected);
  }
  // The log names jobs and dictators: a new log is the owner's alone.
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(LogTest, FormatCutsTheDateTimeTextToTwentyFour) {
  EXPECT_EQ(FormatLogLine(std::string(30, 'd'), "m"), std::string(24, 'd') + ": m\r\n");
}

// A message longer than a line goes on in lines of its own, each dated and indented by
// two blanks, at most 110 characters of message each: no word is lost. A line end in
// the message starts a line too (an empty line is left out).
TEST_F(LogTest, FormatCarriesTheRestOfALongMessageOnLinesOfItsOwn) {
  const std::string a(110, 'a'), b(108, 'b'), c(50, 'c');
  struct Case {
    std::string message;
    std::vector<std::string> lines;  // the message parts of the lines
  } cases[] = {
      {a, {a}},
      {a + "b", {a, "  b"}},
      {a + b + c, {a, "  " + b, "  " + c}},
      {"first\r\nsecond\nthird\r", {"first", "  second", "  third"}},
      {"head\r\n\r\n" + a, {"head", "  " + a.substr(0, 108), "  aa"}},
      {"\r\n", {""}},
  };
  for (const Case& k : cases) {
    std::string want;
    for (const std::string& line : k.lines) want += "d: " + line + "\r\n";
    EXPECT_EQ(FormatLogLine("d", k.message), want) << k.message;
  }
}

// A line is cut at 110 characters, but never inside the mark of a letter beyond
// Windows-1252: a mark that would not fit goes whole on the next line.
TEST_F(LogTest, FormatNeverCutsAMarkOfAName) {
  const std::string lead(100, 'x');
  struct Case {
    std::string message, kept;
  } cases[] = {
      {lead + "ab<U+4F8B>.wav", lead + "ab<U+4F8B>"},  // the mark ends at 110: whole
      {lead + "abc<U+4F8B>.wav", lead + "abc"},        // it would end at 111: on the next line
      {lead + "abcdefghi<U+4F8B>", lead + "abcdefghi"},
      {lead + "abcdefghij<U+4F8B>", lead + "abcdefghij"},
      {lead + "abc<U+0041>.wav", lead + "abc<U+0041"},  // no mark: cut where it falls
      {lead + "abc\xFC" "ller.wav", lead + "abc\xFC" "ller.w"},  // a letter Windows-1252 holds is one byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatLogLine("d", c.message), "d: " + c.kept + "\r\nd:   " + c.message.substr(c.kept.size()) + "\r\n")
        << c.message;
}

TEST_F(LogTest, StatusBarShowsTheWholeTextAndPermissionFileTracesLeaveNothing) {
  frmMainForm = new TfrmMainForm;
  const std::string longMessage(200, 'z');
  frmComFunc->WriteLog(longMessage);
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], longMessage);
  const std::string before = Log();

  for (const std::string& secret : {std::string("Downloading enc.prm"), std::string("enc.prm"),
                                    std::string("x/enc.prm failed: 550")}) {
    frmComFunc->WriteLog(secret);
    EXPECT_EQ(Log(), before) << secret;
    EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], longMessage) << secret;
  }
  // Only the exact lower-case name counts.
  frmComFunc->WriteLog("ENC.PRM");
  EXPECT_NE(Log(), before);
}

TEST_F(LogTest, UnwritableLogIsReportedAndTheLineLost) {
  platform::CreateFolder(tmp / "log.txt");  // a folder where the file should be
  frmMainForm = new TfrmMainForm;
  frmComFunc->WriteLog("lost line");
  frmComFunc->WriteLog("another lost line");  // the same failure is not shown again
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Error opening file " + platform::CurrentDir() + "/log.txt: Is a directory");
  EXPECT_EQ(dialogs.boxes[0].caption, "FTP Error");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK);
  EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], "another lost line");
  // Once the log can be written again a later failure is shown again.
  platform::RemoveFolder(tmp / "log.txt");
  frmComFunc->WriteLog("kept line");
  platform::DeleteFile(tmp / "log.txt");
  platform::CreateFolder(tmp / "log.txt");
  frmComFunc->WriteLog("lost again");
  EXPECT_EQ(dialogs.boxes.size(), 2u);
}

TEST_F(LogTest, TrimKeepsUpToSixThousandLinesAndCutsLongerLogsToTwoThousand) {
  struct Case {
    int lines;
    int firstKept;
    int keptCount;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0}, {1, 1, 1}, {6000, 1, 6000}, {6001, 4002, 2000},
                                         {9000, 7001, 2000}}) {
    SCOPED_TRACE(c.lines);
    tmtest::WriteFile(tmp / "log.txt", Lines(1, c.lines));
    TfrmComFunc::TrimLog();
    EXPECT_EQ(Log(), Lines(c.firstKept, c.keptCount));
  }
}

TEST_F(LogTest, TrimDropsEmptyLinesAndEndsEveryLineInCrLf) {
  tmtest::WriteFile(tmp / "log.txt", "\r\na\r\n\r\n\r\nb\nc\r\n \r\n\nd");
  TfrmComFunc::TrimLog();
  EXPECT_EQ(Log(), "a\r\nb\r\nc\r\n \r\nd\r\n");
}

TEST_F(LogTest, LargeLogKeepsOnlyTheWholeLinesOfItsLastThreeHundredThousandBytes) {
  // Lines of varying length so that the cut falls inside a line.
  std::string log;
  std::vector<std::pair<std::size_t, std::string>> lines;  // start offset, text
  for (int i = 0; log.size() < 500000; ++i) {
    std::string text = "entry " + std::to_string(i) + " " + std::string(20 + (i * 7) % 90, 'q');
    lines.push_back({log.size(), text});
    log += text + "\r\n";
  }
  log.resize(500000 - 2);  // end with a whole line
  log.erase(log.rfind("\r\n") + 2);
  while (!lines.empty() && lines.back().first >= log.size()) lines.pop_back();
  tmtest::WriteFile(tmp / "log.txt", log);

  std::string expected;
  for (const auto& [start, text] : lines)
    if (start >= log.size() - 300000) expected += text + "\r\n";
  TfrmComFunc::TrimLog();
  EXPECT_EQ(Log(), expected);
  EXPECT_LE(Log().size(), 300000u);
  EXPECT_GT(Log().size(), 299000u);
}

TEST_F(LogTest, ALineStartingExactlyAtTheCutIsKept) {
  const std::string head(1000, 'h');
  const std::string tail = Lines(1, 5000, 60);  // exactly 300000 bytes
  ASSERT_EQ(tail.size(), 300000u);
  tmtest::WriteFile(tmp / "log.txt", head + "\r\n" + tail);
  TfrmComFunc::TrimLog();
  EXPECT_EQ(Log(), tail);
}

TEST_F(LogTest, StaleTrimFileNeverReplacesTheLog) {
  tmtest::WriteFile(tmp / "log.tmp", "stale 1\r\nstale 2\r\n");
  tmtest::WriteFile(tmp / "log.txt", "current\r\n");
  TfrmComFunc::TrimLog();
  EXPECT_EQ(Log(), "current\r\n");
  EXPECT_FALSE(platform::PathExists(tmp / "log.tmp"));

  // Without a log, the stale file does not become one.
  platform::DeleteFile(tmp / "log.txt");
  tmtest::WriteFile(tmp / "log.tmp", "stale\r\n");
  TfrmComFunc::TrimLog();
  EXPECT_FALSE(platform::PathExists(tmp / "log.txt"));
}

TEST_F(LogTest, FailedRewriteKeepsTheOldLog) {
  const std::string old = "\r\n" + Lines(1, 200);  // the empty line makes the trim rewrite
  tmtest::WriteFile(tmp / "log.txt", old);
  std::vector<std::string> notes;

  // Writes beyond 1000 bytes fail with EFBIG (not the signal) for this process.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &small);
  TfrmComFunc::TrimLog([&](const std::string& note) { notes.push_back(note); });
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(Log(), old);
  EXPECT_EQ(notes, std::vector<std::string>{"Unable to write log.txt"});
  for (const platform::DirEntry& e : platform::ListFolder(tmp.path(), "*.*"))
    EXPECT_EQ(e.name, "log.txt") << "no temporary file is left behind";
}
