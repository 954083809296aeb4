// A mail server that hangs up instead of answering: the send fails with the lost
// connection (nothing was interrupted); a hang-up at QUIT still ends the session well.
#include "net/mail/FileMailerS.h"
#include "net/mail/MailTestUtil.h"
#include "tests/support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kivlib::TkivFileMailerS;
using tmtest::ScriptedPeer;

void Prepare(TkivFileMailerS& mailer, int port) {
  mailer.SetMailServer("127.0.0.1");
  mailer.SetMailPort(port);
  mailer.SetSSLStartMode(sslNone);
  mailer.SetTimeout(10);
  mailer.Config("Hello=client.example");
  mailer.SetFrom("sender@example.com");
  mailer.SetSendTo("rcpt@example.org");
  mailer.SetSubject("Report");
  mailer.SetMessageText("Line one\r\n");
}

TEST(SmtpHangup, NoReplyToTheFinalDotIsALostConnection) {
  // Every reply up to DATA's; the final "." gets none: the server closes.
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n250 reset\r\n250 from\r\n250 to\r\n354 go\r\n"),
                     tmtest::ExpectText("\r\n.\r\n"), tmtest::Close()});
  TkivFileMailerS mailer;
  Prepare(mailer, peer.Port());
  std::string text;
  try {
    mailer.Send();
    FAIL() << "the send succeeded";
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 10057);
    text = e.what();
  }
  EXPECT_EQ(text, "10057: [10057] Socket is not connected");
  EXPECT_FALSE(mailer.Connected());
}

TEST(SmtpHangup, HangUpAtQuitStillDisconnects) {
  ScriptedPeer peer({tmtest::Send("220 hi\r\n250 ok\r\n"), tmtest::ExpectLine(), tmtest::ExpectLine(),
                     tmtest::Close()});
  TkivFileMailerS mailer;
  Prepare(mailer, peer.Port());
  mailer.Connect();
  EXPECT_EQ(mailtest::CodeOf([&] { mailer.Disconnect(); }), 0);
  EXPECT_FALSE(mailer.Connected());
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"EHLO client.example", "QUIT"}));
}

}  // namespace
