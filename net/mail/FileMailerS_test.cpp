// The component's defaults, properties and their edge cases.
#include "net/mail/FileMailerS.h"
#include "net/mail/MailTestUtil.h"
#include "platform/clock.h"
#include "tests/support/FakeClock.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mailtest::CodeOf;
using Kivlib::TkivFileMailerS;

// Pins what a fresh component reports before any setter has run; callers that leave a property
// alone depend on these values.
TEST(FileMailerS, Defaults) {
  TkivFileMailerS m;
  EXPECT_EQ(m.FirewallPort(), 80);
  EXPECT_EQ(m.FirewallType(), fwNone);
  EXPECT_EQ(m.MailPort(), 25);
  EXPECT_EQ(m.Timeout(), 60);
  EXPECT_EQ(m.SSLCertStore(), "MY");
  EXPECT_EQ(m.SSLStartMode(), sslAutomatic);
  EXPECT_EQ(m.AuthMechanism(), amUserPassword);
  EXPECT_EQ(m.Importance(), miUnspecified);
  EXPECT_EQ(m.Priority(), epUnspecified);
  EXPECT_EQ(m.Sensitivity(), esUnspecified);
  EXPECT_EQ(m.AttachmentCount(), 0);
  EXPECT_TRUE(m.Idle());
  EXPECT_FALSE(m.Connected());
  EXPECT_EQ(m.LastReply(), "");
  EXPECT_EQ(m.Config("KeepQueue"), "False");
  EXPECT_EQ(m.Config("MaxHeaderLength"), "72");
  EXPECT_EQ(m.Config("CharSet"), "");
  // An unknown name must raise an error and not read as an empty string, because "" is a valid
  // value, as CharSet shows.
  EXPECT_EQ(CodeOf([&] { m.Config("NoSuchSetting"); }), -1);
  m.Config("KeepQueue=yes");
  EXPECT_EQ(m.Config("KeepQueue"), "True");
}

TEST(FileMailerS, Firewall) {
  TkivFileMailerS m;
  m.SetFirewallType(fwSOCKS5);
  EXPECT_EQ(m.FirewallPort(), 1080);
  m.SetFirewallPort(1085);
  EXPECT_EQ(m.FirewallPort(), 1085);
  // The 1085 set by hand does not survive a change of type.
  m.SetFirewallType(fwTunnel);
  EXPECT_EQ(m.FirewallPort(), 80);
  // Over-long input is cut, not refused: 300 characters go in and 255 come back.
  m.SetFirewallUser(std::string(300, 'u'));
  EXPECT_EQ(m.FirewallUser(), std::string(255, 'u'));
  m.SetFirewallPassword(std::string(300, 'p'));
  EXPECT_EQ(m.FirewallPassword(), std::string(255, 'p'));
  m.SetFirewallHost("127.0.0.1");
  EXPECT_EQ(m.FirewallHost(), "127.0.0.1");
}

TEST(FileMailerS, Attachments) {
  TkivFileMailerS m;
  m.AddAttachment("/a/first.pdf");
  m.AddAttachment("/a/second.pdf");
  EXPECT_EQ(m.Attachments(1), "/a/first.pdf");
  EXPECT_EQ(m.Attachments(2), "/a/second.pdf");
  // With two entries, 3 is the first index past the end and 0 shows that counting starts at 1.
  for (int bad : {0, 3, -1}) {
    try {
      m.Attachments(bad);
      ADD_FAILURE() << bad;
    } catch (const EKIVCore& e) {
      EXPECT_EQ(e.Code(), 169);
      EXPECT_STREQ(e.what(), "169: Invalid array index AttachmentIndex");
    }
    EXPECT_EQ(CodeOf([&] { m.SetAttachments(bad, "x"); }), 169);
  }
  m.SetAttachments(2, "/b/other.pdf");
  EXPECT_EQ(m.Attachments(2), "/b/other.pdf");
  // Going from two entries to three creates an empty third one, which no AddAttachment call
  // supplied.
  m.SetAttachmentCount(3);
  EXPECT_EQ(m.AttachmentCount(), 3);
  EXPECT_EQ(m.Attachments(3), "");
  m.SetAttachmentCount(1);
  EXPECT_EQ(m.AttachmentCount(), 1);
  EXPECT_EQ(m.Attachments(1), "/a/first.pdf");
  EXPECT_EQ(CodeOf([&] { m.SetAttachmentCount(-1); }), 169);
  EXPECT_EQ(m.AttachmentCount(), 1);
  // While a built message waits, the list and a new text are refused.
  m.Core().MessagePending = true;
  // The flag was set directly on the core, which tests the refusals without building a real
  // message.
  EXPECT_EQ(CodeOf([&] { m.AddAttachment("x"); }), 166);
  EXPECT_EQ(CodeOf([&] { m.SetAttachmentCount(0); }), 166);
  EXPECT_EQ(CodeOf([&] { m.SetAttachments(1, "x"); }), 166);
  EXPECT_EQ(CodeOf([&] { m.SetMessageText("x"); }), 166);
  m.SetMessageText("");
  m.Core().MessagePending = false;
}

TEST(FileMailerS, HeaderFormAndReset) {
  // The clock stands still, so the two date reads below cannot straddle a second. It is declared
  // before the ScopedClock that refers to it and so outlives it.
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  TkivFileMailerS m;
  m.SetSendTo("a@example.org");
  m.SetCc("c@example.org");
  m.SetSubject("A subject");
  m.SetMessageText("stays");
  m.SetOtherHeaders("X-Stays: 1\r\n");
  m.AddAttachment("/x.pdf");
  const std::string date = m.MessageDate();
  EXPECT_EQ(m.MessageDate(), date);
  // A long list is folded at the header width.
  std::string list;
  // Each address has 19 characters, so ten of them with nine separators make 208, well over the
  // default header width of 72.
  for (int i = 0; i < 10; ++i) list += (i ? ", " : "") + std::string("person") + std::to_string(i) + "@example.org";
  m.SetBCc(list);
  // A fold is a CR LF followed by a tab.
  EXPECT_NE(m.BCc().find("\r\n\t"), std::string::npos);
  m.ResetHeaders();
  EXPECT_EQ(m.SendTo(), "");
  EXPECT_EQ(m.Subject(), "");
  EXPECT_EQ(m.Cc(), "");
  EXPECT_EQ(m.BCc(), "");
  EXPECT_EQ(m.MessageText(), "stays");
  EXPECT_EQ(m.OtherHeaders(), "X-Stays: 1\r\n");
  EXPECT_EQ(m.AttachmentCount(), 1);
  // The date text counts whole seconds, so the clock has to move before a regenerated date can
  // differ from the old one.
  clock.Advance(2000);
  EXPECT_NE(m.MessageDate(), date);
}

TEST(FileMailerS, MailServerReadsBackAsAddressAndDoEventsNeverRaises) {
  TkivFileMailerS m;
  m.SetMailServer("localhost");
  EXPECT_EQ(m.MailServer(), "127.0.0.1");
  // An interrupt with no action running must not surface as an error in either DoEvents call that
  // follows.
  m.Interrupt();
  EXPECT_NO_THROW(m.DoEvents());
  EXPECT_NO_THROW(m.DoEvents());
  // Without a server, a sender or a recipient the transaction is refused early.
  EXPECT_EQ(CodeOf([&] { m.Core().CSMTP::DoAction(CSMTP::kResetHeaders); }), 0);
  TkivFileMailerS queueOnly;
  tmtest::TempDir dir;
  // The sender is checked first: 164 without one, and once it is set the missing recipient gives
  // 165.
  EXPECT_EQ(CodeOf([&] { queueOnly.Queue(dir.path()); }), 164);
  queueOnly.SetFrom("a@example.org");
  EXPECT_EQ(CodeOf([&] { queueOnly.Queue(dir.path()); }), 165);
}

}  // namespace
