// The header block, the generated date and id, and queue files written and
// replayed against a scripted peer.
#include "net/mail/FileMailerS.h"
#include "platform/clock.h"
#include "tests/support/FakeClock.h"
#include "platform/fs.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kivlib::TkivFileMailerS;
using tmtest::ScriptedPeer;
using tmtest::TempDir;

std::string Str(const DynStr& s) { return std::string(s.Data(), s.Length()); }

// Pins the time zone and the program's clock for one test. The members are built in the order of
// declaration, so TZ is set before the clock exists, and the clock exists before it is installed;
// destruction runs the other way round.
struct UtcClock {
  tmtest::ScopedEnv tz{"TZ", "UTC"};
  platform::FakeClock clock{platform::DateTime{2026, 12, 5, 3, 4, 5, 0}};
  platform::ScopedClock scoped{clock};
  UtcClock() { tzset(); }
  ~UtcClock() { tzset(); }
};

// Checks the whole block as one string, so a line that moves, vanishes or appears twice fails the
// test.
TEST(MailHeaders, BuiltInLinesInOrder) {
  CSMTP s;
  ASSERT_TRUE(s.Init());
  s.SendTo.SetText("to@example.org");
  s.From.SetText("from@example.com");
  s.Subject.SetText("Subject text");
  s.ReplyTo.SetText("reply@example.com");
  s.MessageDate.SetText("Mon, 1 Jan 2024 00:00:00 GMT");
  s.MessageId.SetText("<id@example.com>");
  s.Cc.SetText("cc@example.org");
  s.ReadReceiptTo.SetText("rr@example.com");
  s.DeliveryNotificationTo.SetText("dn@example.com");
  const struct {
    int value;
    const char* priority;
    const char* importance;
    const char* sensitivity;
  } enums[] = {
      {0, "", "", ""},
      {1, "Priority: Normal\r\n", "Importance: High\r\n", "Sensitivity: Personal\r\n"},
      {2, "Priority: Urgent\r\n", "Importance: Normal\r\n", "Sensitivity: Private\r\n"},
      {3, "Priority: Non-Urgent\r\n", "Importance: Low\r\n", "Sensitivity: Company-Confidential\r\n"},
      {4, "", "", ""},
  };
  for (const auto& e : enums) {
    // One number drives all three settings, although their scales differ: 1 is normal priority but
    // high importance. The rows 0 and 4 lie outside the scales and must add no line.
    s.Priority = s.Importance = s.Sensitivity = e.value;
    ASSERT_EQ(s.BuildHeaders(), 0);
    EXPECT_EQ(Str(s.HeaderBlock), std::string("To: to@example.org\r\nFrom: from@example.com\r\nSubject: Subject text\r\n"
                                              "Reply-To: reply@example.com\r\nDate: Mon, 1 Jan 2024 00:00:00 GMT\r\n"
                                              "Message-Id: <id@example.com>\r\nCc: cc@example.org\r\n"
                                              "Disposition-Notification-To: rr@example.com\r\n"
                                              "Return-Receipt-To: dn@example.com\r\n") +
                                      e.priority + e.importance + e.sensitivity)
        << e.value;
  }
}

// Covers how the caller's own header lines are joined to the built-in ones: their line ends are
// reduced or completed to a single CR LF.
TEST(MailHeaders, OtherHeadersCases) {
  const struct {
    std::string other;
    std::string block;
  } cases[] = {
      // A lone LF and two CR LF pairs at the end: one CR LF.
      {"X-A: 1\n\r\n\r\n", "To: t@x\r\nX-A: 1\r\n"},
      // No line end at all: one is added.
      {"X-A: 1\r\nX-B: 2", "To: t@x\r\nX-A: 1\r\nX-B: 2\r\n"},
      // A leading CR LF replaces the whole block, To included.
      {"\r\nFrom: me\r\nSubject: own\r\n", "From: me\r\nSubject: own\r\n"},
  };
  for (const auto& c : cases) {
    CSMTP s;
    ASSERT_TRUE(s.Init());
    s.SendTo.SetText("t@x");
    // With date and id cleared, the block has neither line, which keeps the expected strings short
    // and free of generated values.
    s.MessageDate.Clear();
    s.MessageId.Clear();
    s.OtherHeaders.Set(static_cast<std::uint32_t>(c.other.size()), c.other.data());
    ASSERT_EQ(s.BuildHeaders(), 0);
    EXPECT_EQ(Str(s.HeaderBlock), c.block) << c.other;
  }
  // Japanese mode adds its content type unless the caller gave one.
  CSMTP s;
  ASSERT_TRUE(s.Init());
  s.SendTo.SetText("t@x");
  s.MessageDate.Clear();
  s.MessageId.Clear();
  s.CharsetMode = 1;
  s.BuildHeaders();
  EXPECT_EQ(Str(s.HeaderBlock), "To: t@x\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n");
  // The same object is built again: the second block must replace the first one, and the caller's
  // type must suppress the Japanese one.
  s.OtherHeaders.SetText("Content-Type: text/html\r\n");
  s.BuildHeaders();
  EXPECT_EQ(Str(s.HeaderBlock), "To: t@x\r\nContent-Type: text/html\r\n");
}

// Shows that reading the date or the id fixes it until ResetHeaders, even while the clock moves
// on.
TEST(MailHeaders, GeneratedDateAndId) {
  UtcClock clock;
  TkivFileMailerS m;
  EXPECT_EQ(m.MessageDate(), "Sat, 5 Dec 2026 03:04:05 GMT");
  // One second in milliseconds. It shows up after the reset, where the date ends in 04:06 instead
  // of 04:05.
  clock.clock.Advance(1000);
  // Generated once and kept.
  EXPECT_EQ(m.MessageDate(), "Sat, 5 Dec 2026 03:04:05 GMT");
  m.SetFrom("Ann Smith <ann@mail.example.com>");
  const std::string id = m.MessageId();
  // Four numbers, each followed by the letter l, then the domain taken from the sender's address
  // without its closing bracket. A sender without an at sign gives an id without a domain, as the
  // second pattern expects.
  EXPECT_THAT(id, ::testing::MatchesRegex("<[0-9]+l\\.[0-9]+l[0-9]+l[0-9]+l@mail\\.example\\.com>"));
  EXPECT_EQ(m.MessageId(), id);
  // After a reset a new id, with the counter one further, and a fresh date.
  m.ResetHeaders();
  m.SetFrom("no-at-sign");
  const std::string second = m.MessageId();
  EXPECT_THAT(second, ::testing::MatchesRegex("<[0-9]+l\\.[0-9]+l[0-9]+l[0-9]+l>"));
  // Picks the last number of an id. For "<5l.6l7l8l@x>" the cut leaves "<5l.6l7l8l"; the last l
  // ends the number, the l before it marks the start, and the result is 8.
  auto counter = [](std::string s) {
    s = s.substr(0, s.find_first_of("@>"));
    const std::size_t end = s.rfind('l');
    const std::size_t start = s.rfind('l', end - 1) + 1;
    return std::stoul(s.substr(start, end - start));
  };
  EXPECT_EQ(counter(second), counter(id) + 1);
  EXPECT_EQ(m.MessageDate(), "Sat, 5 Dec 2026 03:04:06 GMT");
}

// Compares a queue file byte for byte with the expected transaction, then checks the file name,
// its mode and the refused cases.
TEST(MailQueue, FileHoldsTheTransactionBytes) {
  // The clock stands still, so both files get the same tick and the second one must move on to the
  // next letter.
  UtcClock clock;
  TempDir dir;
  TkivFileMailerS m;
  m.SetFrom("Ann <ann@example.com>");
  m.SetSendTo("bob@example.org");
  m.SetCc("carl@example.org");
  m.SetBCc("dora@example.org");
  m.SetMessageDate("Sat, 5 Dec 2026 03:04:05 GMT");
  m.SetMessageId("<q@example.com>");
  m.SetMessageText("hello\r\n.\r\n");
  const std::string first = m.Queue(dir.path());
  // Queueing empties the message text, so it is set again before the next call.
  m.SetMessageText("second");
  const std::string second = m.Queue(dir.path() + "/");
  ASSERT_EQ(first.size(), second.size());
  // The last 8 characters are the letter and ".queued"; everything before them must match, which
  // also shows that the trailing slash of the second folder is not doubled.
  EXPECT_EQ(first.substr(0, first.size() - 8), second.substr(0, second.size() - 8));
  EXPECT_THAT(platform::BaseName(first), ::testing::MatchesRegex("[0-9]+l_[0-9]+l0\\.queued"));
  EXPECT_THAT(platform::BaseName(second), ::testing::MatchesRegex("[0-9]+l_[0-9]+la\\.queued"));
  EXPECT_EQ(platform::DirName(first), dir.path());
  // The blind copy recipient has a RCPT line but no header line. The text line "." is sent as ".."
  // so that it can't end the data early, and the text's own line end stays in front of the final
  // dot.
  EXPECT_EQ(tmtest::ReadFile(first),
            "MAIL FROM: <ann@example.com>\r\nRCPT TO:<bob@example.org>\r\nRCPT TO:<carl@example.org>\r\n"
            "RCPT TO:<dora@example.org>\r\nDATA\r\n"
            "To: bob@example.org\r\nFrom: Ann <ann@example.com>\r\nDate: Sat, 5 Dec 2026 03:04:05 GMT\r\n"
            "Message-Id: <q@example.com>\r\nCc: carl@example.org\r\n\r\n"
            "hello\r\n..\r\n\r\n.\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(m.MessageText(), "");
  // An empty folder is the current one.
  TempDir cwd;
  char old[4096];
  ASSERT_TRUE(::getcwd(old, sizeof old));
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  m.SetMessageText("x");
  const std::string here = m.Queue("");
  // A bare name without a slash shows that the file was created relative to the current directory.
  EXPECT_EQ(here.find('/'), std::string::npos);
  EXPECT_TRUE(platform::FileExists(cwd / here));
  ASSERT_EQ(::chdir(old), 0);
  // A line the connection would refuse is refused for the file too, and nothing
  // is left behind.
  TempDir empty;
  // Written out as it stands, this value would end the MAIL line and add a recipient of its own.
  m.Core().ReturnPath.SetText("x@example.com>\r\nRCPT TO:<extra@example.org");
  m.SetMessageText("x");
  try {
    m.Queue(empty.path());
    ADD_FAILURE();
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 10022);
  }
  EXPECT_TRUE(platform::ListFolder(empty.path(), "*").empty());
  m.Core().ReturnPath.Clear();
  // Without a sender nothing is left behind either.
  m.SetFrom("");
  EXPECT_THROW(m.Queue(empty.path()), EKIVCore);
  EXPECT_TRUE(platform::ListFolder(empty.path(), "*").empty());
}

TEST(MailQueue, FolderProblems) {
  TkivFileMailerS m;
  TempDir dir;
  // Nothing queued: 0 without a connection (the server does not even exist).
  m.SetMailServer("127.0.0.1");
  m.SetMailPort(1);
  m.ProcessQueue(dir.path());
  try {
    m.ProcessQueue(dir / "missing");
    FAIL();
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 302);
    // The exception text is the code, a colon and the message that ProcessQueueFolder set for a
    // folder that doesn't exist.
    EXPECT_STREQ(e.what(), "302: Can't open queue folder");
  }
}

// The line "DATA" straddles the first 4096-byte read of the replay: its CR is the
// last byte read, its LF the first of the next read, which must not go out as data.
TEST(MailQueue, ReplayDataLineAcrossTheRefill) {
  TempDir dir;
  // Grows with recipient lines until 5 bytes of the first 4096 are left, exactly enough for "DATA"
  // and its CR.
  std::string head = "MAIL FROM: <a@example.org>\r\n";
  int recipients = 0;
  while (head.size() + 5 < 4096) {
    const std::size_t room = 4096 - 5 - head.size();
    const std::size_t fixed = std::string("RCPT TO:<@e.org>\r\n").size();
    // A line takes 18 fixed bytes plus the local part. Long lines use 100, which leaves at least
    // 21 bytes, so the last line always has room for a name. Here 4063 bytes are left after MAIL:
    // 34 lines of 118 take 4012, and the last one fills 51 with a local part of 33.
    std::size_t local = room > 120 + fixed ? 100 : room - fixed;
    head += "RCPT TO:<" + std::string(local, 'x') + "@e.org>\r\n";
    ++recipients;
  }
  ASSERT_EQ(head.size() + 5, 4096u);
  const std::string data = "Subject: across\r\n\r\nbody line\r\n\r\n.\r\n";
  const std::string file = dir.Write("1l_2l0.queued", head + "DATA\r\n" + data);
  // Answers in the order of the dialogue: greeting, EHLO, RSET, MAIL, one for each recipient, then
  // DATA, the end of the data and QUIT.
  std::string replies = "220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n";
  for (int i = 0; i < recipients; ++i) replies += "250 to\r\n";
  replies += "354 go\r\n250 queued\r\n221 bye\r\n";
  ScriptedPeer peer({tmtest::Send(replies)});
  TkivFileMailerS m;
  m.SetMailServer("127.0.0.1");
  m.SetMailPort(peer.Port());
  m.SetSSLStartMode(sslNone);
  m.Config("Hello=client");
  m.ProcessQueue(dir.path());
  // Waits up to five seconds for the peer, which may still be reading QUIT when ProcessQueue
  // returns.
  for (int i = 0; i < 500 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Had the LF of the DATA line been taken for data, an extra LF would stand in front of
  // "Subject".
  EXPECT_EQ(peer.Received(), "EHLO client\r\nRSET\r\n" + head + "DATA\r\n" + data + "QUIT\r\n");
  EXPECT_FALSE(platform::FileExists(file));
  // The folder must be empty: no file may be left under its sending name either.
  EXPECT_TRUE(platform::ListFolder(dir.path(), "*").empty());
}

// Relies on 1l_1l0 being replayed before 1l_2l0: the first file fails, and the second must keep
// its queued name.
TEST(MailQueue, ReplayRefusalMarksTheFileFailedAndStops) {
  TempDir dir;
  const std::string a = dir.Write("1l_1l0.queued", "MAIL FROM: <a@x>\r\nRCPT TO:<b@x>\r\nRCPT TO:<hidden@x>\r\nDATA\r\nx\r\n.\r\n");
  const std::string b = dir.Write("1l_2l0.queued", "MAIL FROM: <a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\ny\r\n.\r\n");
  // The 550 answers the second recipient. The replay then skips DATA, and the 221 is left for
  // QUIT.
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n250 to\r\n550 no\r\n221 bye\r\n")});
  TkivFileMailerS m;
  m.SetMailServer("127.0.0.1");
  m.SetMailPort(peer.Port());
  m.SetSSLStartMode(sslNone);
  std::vector<std::string> trail;
  m.OnPITrail = [&](TkivFileMailerS&, Kivlib::TkivFileMailerSPITrailEventParams& e) {
    // Direction 2 carries the progress notes that the queue code fires itself.
    if (e.Direction == 2) trail.push_back(e.Message);
  };
  try {
    m.ProcessQueue(dir.path());
    FAIL();
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 161);
    EXPECT_STREQ(e.what(), "161: 550 no");
  }
  EXPECT_TRUE(platform::FileExists(dir / "1l_1l0.failed"));
  EXPECT_TRUE(platform::FileExists(b));
  EXPECT_THAT(trail, ::testing::Contains("Processing queued message file: 1l_1l0.queued"));
  EXPECT_THAT(trail, ::testing::Contains("Error while sending queued file."));
}

}  // namespace
