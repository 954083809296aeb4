// Messages with attachments against a real server (aiosmtpd), read back with
// Python's email package.
#include "net/mail/FileMailerS.h"
#include "net/mail/MailTestUtil.h"
#include "platform/clock.h"
#include "tests/support/FakeClock.h"
#include "platform/fs.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using mailtest::CodeOf;
using Kivlib::TkivFileMailerS;
using tmtest::SmtpServer;
using tmtest::TempDir;

// A mailer aimed at the server, with a message of fixed date and id.
std::unique_ptr<TkivFileMailerS> MailerFor(const SmtpServer& server) {
  auto m = std::make_unique<TkivFileMailerS>();
  m->SetMailServer(server.Host());
  m->SetMailPort(server.Port());
  // The default is sslAutomatic, so the plain session these tests want has to be asked for.
  m->SetSSLStartMode(sslNone);
  m->SetTimeout(20);
  m->SetFrom("Ann Sender <ann@example.com>");
  m->SetSendTo("bob@example.org");
  m->SetSubject("Results");
  // A caller's own date and id do not start with the "*" that asks for a generated value, so they
  // are sent as given and each run produces the same headers.
  m->SetMessageDate("Sat, 5 Dec 2026 10:11:12 GMT");
  m->SetMessageId("<fixed@example.com>");
  return m;
}

// Splits at CR LF pairs only, so a lone CR or LF stays inside its line where ExpectMailLines can
// find it.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t e; (e = text.find("\r\n", start)) != std::string::npos; start = e + 2)
    lines.push_back(text.substr(start, e - start));
  // The rest is added even when empty: "a\r\n" gives "a" and "", and an empty text gives one empty
  // line. QueueThenProcess has to allow for that last element.
  lines.push_back(text.substr(start));
  return lines;
}

// Line rules of a sent message: no bare CR or LF, no line over 998 bytes, and in
// the body no encoded line over 76 (part header lines aside).
void ExpectMailLines(const std::string& message) {
  bool body = false;
  for (const std::string& line : CrLfLines(message)) {
    // The pairs are gone after the split, so a CR or LF found here stood alone.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_LE(line.size(), 998u);
    if (body && line.rfind("Content-", 0) != 0) {
      // The limit is applied to unencoded text as well, so a test using this helper must keep its
      // plain body lines within 76 bytes.
      EXPECT_LE(line.size(), 76u) << line;
    }
    // Set after the checks, so the 76-byte limit starts with the line after the empty one that
    // ends the headers.
    if (line.empty()) body = true;
  }
}

// Runs a Python check on a message file; argv[1] is the message, then `args`.
void PythonCheck(const std::string& script, const std::string& message, std::vector<std::string> args) {
  // The folder lives until the function returns, so the message file is still there while Python
  // reads it.
  TempDir dir;
  const std::string eml = dir.Write("m.eml", message);
  // With -c Python puts "-c" itself in sys.argv[0], so the message is argv[1] and the caller's
  // first argument is argv[2].
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, eml};
  argv.insert(argv.end(), args.begin(), args.end());
  const tmtest::ProcessResult r = tmtest::RunProcess(argv);
  // A failed assert ends Python with a non-zero exit code, and its traceback then appears in the
  // test output.
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// The arguments are the expected text in argv[2], path and name of the binary file in argv[3] and
// argv[4], and path and name of the text file in argv[5] and argv[6]. The text file is expected
// with each LF turned into CR LF and its lone CR kept.
constexpr char kAttachmentCheck[] = R"(
import sys, email, email.policy
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=email.policy.compat32)
assert msg.get_content_type() == 'multipart/mixed', msg.get_content_type()
assert msg['MIME-Version'].startswith('1.0'), msg['MIME-Version']
assert msg['X-Clinic'] == 'Northside', msg['X-Clinic']
parts = msg.get_payload()
assert len(parts) == 3, len(parts)
text, binpart, txtpart = parts
assert text.get_content_type() == 'text/plain'
assert text.get_param('charset') == 'iso-8859-1', text.get_param('charset')
assert text['Content-Transfer-Encoding'] == 'quoted-printable'
assert text.get_payload(decode=True) == sys.argv[2].encode('latin-1'), repr(text.get_payload(decode=True))
assert binpart.get_content_type() == 'application/octet-stream'
assert binpart['Content-Transfer-Encoding'] == 'base64'
assert binpart.get_filename() == sys.argv[4], repr(binpart.get_filename())
assert binpart.get_param('name') == sys.argv[4], repr(binpart.get_param('name'))
assert binpart.get_payload(decode=True) == open(sys.argv[3], 'rb').read(), 'bin differs'
assert txtpart.get_content_type() == 'text/plain'
assert txtpart['Content-Transfer-Encoding'] == 'quoted-printable'
assert txtpart.get_filename() == sys.argv[6], repr(txtpart.get_filename())
want = open(sys.argv[5], 'rb').read().replace(b'\n', b'\r\n')
got = txtpart.get_payload(decode=True)
assert got == want, (got, want)
)";

TEST(FileMailer, SendWithAttachmentsReadBackByPython) {
  SmtpServer server({});
  TempDir dir;
  TempDir tmp;
  // Temporary files go to a folder of their own, so the listing after Send shows what this test
  // left behind and nothing else.
  tmtest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  // The fixed seed yields the same 204,800 bytes on every run, so a failure can be repeated.
  std::mt19937 rng(200);
  std::string binary(200 * 1024, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  // Quotes and backslashes must be escaped inside a quoted header parameter; Python has to get the
  // same names back from both name and filename.
  const std::string binName = "scan \"final\" \\ v2.bin";
  const std::string txtName = "notes \\ \"draft\".txt";
  const std::string bin = dir.Write(binName, binary);
  // Packs the hard cases for quoted-printable into one file: dots alone on the first and last
  // lines, a line starting with "From ", trailing blanks, bytes above 127 and a CR without LF.
  const std::string txt = dir.Write(txtName, ".\nFrom the ward\ntrailing blanks   \n\xE9t\xE9 caf\xE9\nlone\rCR\n.\n");
  auto m = MailerFor(server);
  m->Config("CharSet=iso-8859-1");
  m->SetOtherHeaders("X-Clinic: Northside");  // no line end of its own
  // Mixes the three line ends. The lone LF arrives as CR LF, while the lone CR before the second
  // dot survives inside the encoded part.
  m->SetMessageText("Hello\n.\nmiddle\r.\r\nend");
  m->AddAttachment(bin);
  m->AddAttachment(txt);
  m->Send();
  // Send consumes the text but keeps the attachments.
  EXPECT_EQ(m->MessageText(), "");
  EXPECT_EQ(m->AttachmentCount(), 2);
  EXPECT_FALSE(m->Connected());
  // The temporary file is gone.
  EXPECT_TRUE(platform::ListFolder(tmp.path(), "fml*").empty());
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  ExpectMailLines(messages[0]);
  PythonCheck(kAttachmentCheck, messages[0],
              {"Hello\r\n.\r\nmiddle\r.\r\nend", bin, binName, txt, txtName});
  // The envelope carries bare addresses; the display name in From stays in the header.
  EXPECT_EQ(server.Envelopes()[0], (std::vector<std::string>{"ann@example.com", "bob@example.org"}));
}

TEST(FileMailer, TextAloneIsOneMessageWhateverItsDots) {
  SmtpServer server({});
  auto m = MailerFor(server);
  // A line holding just a dot ends SMTP data, so unstuffed dots here would cut the message short
  // and could leave the rest to be read as commands.
  m->SetMessageText("one\n.\ntwo\r.\r\nthree\r\n.\r\n");
  m->Send();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  ExpectMailLines(messages[0]);
  const std::string body = messages[0].substr(messages[0].find("\r\n\r\n") + 4);
  // Without attachments the text is not encoded, so even the lone CR after "two" becomes CR LF.
  // One more CR LF follows the text's own last line end.
  EXPECT_EQ(body, "one\r\n.\r\ntwo\r\n.\r\nthree\r\n.\r\n\r\n");
  EXPECT_EQ(messages[0].find("MIME-Version"), std::string::npos);
}

TEST(FileMailer, Authentication) {
  SmtpServer::Options options;
  options.users = {{"tim", "tanstaaf"}};
  SmtpServer server(options);
  // Each mechanism logs in once with the right password and once with a wrong one, each time on a
  // new mailer so that no state carries over.
  for (TAuthMechanism mechanism : {amUserPassword, amCRAMMD5}) {
    auto m = MailerFor(server);
    m->SetAuthMechanism(mechanism);
    m->SetUser("tim");
    m->SetPassword("tanstaaf");
    m->SetMessageText("authenticated");
    m->Send();
    auto wrong = MailerFor(server);
    wrong->SetAuthMechanism(mechanism);
    wrong->SetUser("tim");
    wrong->SetPassword("wrong");
    wrong->SetMessageText("never");
    try {
      wrong->Send();
      ADD_FAILURE();
    } catch (const EKIVCore& e) {
      EXPECT_EQ(e.Code(), 161);
      // 535 is the SMTP reply for rejected credentials; finding it in the exception shows that the
      // server's answer reaches the caller.
      EXPECT_NE(std::string(e.what()).find("535"), std::string::npos) << e.what();
    }
  }
  // One message per mechanism: the refused logins delivered nothing.
  EXPECT_EQ(server.Messages().size(), 2u);
}

TEST(FileMailer, JapaneseSubjectAndNameDecodeBack) {
  SmtpServer server({});
  auto m = MailerFor(server);
  // Mode 1 makes BuildHeaders add the iso-2022-jp Content-Type that the script checks.
  m->Config("CharsetMode=1");
  const std::string subject = "\x93\xFA\x96\x7B\x8C\xEA report";  // Shift_JIS
  const std::string from = "\x8E\x52\x93\x63 <yamada@example.jp>";
  m->SetSubject(subject);
  m->SetFrom(from);
  m->SetMessageText("\x93\xFA\x96\x7B");
  m->Send();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  ExpectMailLines(messages[0]);
  // Shift_JIS bytes are not valid UTF-8, so Python takes them into sys.argv with surrogate
  // escapes; os.fsencode restores the original bytes before they are decoded.
  PythonCheck(R"(
import os, sys, email
from email.header import decode_header, make_header
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read())
subject = str(make_header(decode_header(msg['Subject'])))
assert subject == os.fsencode(sys.argv[2]).decode('shift_jis'), subject
name = str(make_header(decode_header(msg['From'])))
assert name == os.fsencode(sys.argv[3]).decode('shift_jis'), name
assert msg.get_content_charset() == 'iso-2022-jp', msg['Content-Type']
assert msg.get_payload(decode=True).decode('iso-2022-jp').startswith('\u65e5\u672c')
)",
              messages[0], {std::string(subject.begin(), subject.end()), from});
}

// Queue, then the temporary file is gone, then ProcessQueue sends the same bytes.
TEST(FileMailer, QueueThenProcess) {
  SmtpServer::Options options;
  // The server accepts the other recipients, so one queue file can be made to fail by its blind
  // copy alone.
  options.rejectRecipients = {"refused@example.org"};
  SmtpServer server(options);
  TempDir queue, tmp, dir;
  tmtest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  const std::string att = dir.Write("report.txt", "a report\n");
  auto m = MailerFor(server);
  m->SetMessageText("queued text");
  m->AddAttachment(att);
  const std::string first = m->Queue(queue.path());
  EXPECT_TRUE(platform::ListFolder(tmp.path(), "fml*").empty());
  const std::string file = tmtest::ReadFile(first);
  // Asks for processed files to be kept, so the renamed file can be looked for below.
  m->Config("KeepQueue=true");
  m->ProcessQueue(queue.path());
  auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The data of the queue file, its dots unstuffed, is what arrived.
  std::string data = file.substr(file.find("DATA\r\n") + 6);
  data.erase(data.size() - 3);  // ".\r\n"
  std::string unstuffed;
  // The data ends with CR LF, so the last element is empty and the loop adds one pair too many:
  // "a\r\n" becomes "a\r\n\r\n". The erase after the loop takes it off.
  for (const std::string& line : CrLfLines(data)) {
    // SMTP doubles a dot at the start of a line and the receiver drops one, so ".." in the file
    // corresponds to "." in the stored message.
    unstuffed += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
  }
  unstuffed.erase(unstuffed.size() - 2);
  EXPECT_EQ(messages[0], unstuffed);
  // The last six characters of the path give way to the new state, "sent" here and "failed"
  // further down.
  EXPECT_TRUE(platform::FileExists(first.substr(0, first.size() - 6) + "sent"));
  // A second run finds nothing queued.
  m->ProcessQueue(queue.path());
  EXPECT_EQ(server.Messages().size(), 1u);

  // A refused blind copy fails the replay; later files stay queued.
  m->SetBCc("refused@example.org");
  m->SetMessageText("refused one");
  const std::string bad = m->Queue(queue.path());
  // Without the refused address the later message could be delivered, so it remains queued just
  // because the run stopped before it.
  m->SetBCc("");
  m->SetMessageText("later one");
  const std::string later = m->Queue(queue.path());
  // Files are expected to be replayed in name order. If the later file sorted first, it would be
  // sent before the failure and the checks below would prove nothing.
  ASSERT_LT(bad, later);
  EXPECT_EQ(CodeOf([&] { m->ProcessQueue(queue.path()); }), 161);
  EXPECT_TRUE(platform::FileExists(bad.substr(0, bad.size() - 6) + "failed"));
  EXPECT_TRUE(platform::FileExists(later));
  EXPECT_EQ(server.Messages().size(), 1u);
}

TEST(FileMailer, MissingAttachmentSendsNothing) {
  SmtpServer server({});
  TempDir tmp;
  tmtest::ScopedEnv tmpdir("TMPDIR", tmp.path());
  auto m = MailerFor(server);
  // Connecting first gives the failing Send an open session to close, which the Connected check
  // after it verifies.
  m->Connect();
  ASSERT_TRUE(m->Connected());
  m->SetMessageText("text");
  m->AddAttachment("/no/such/file.pdf");
  try {
    m->Send();
    FAIL();
  } catch (const EKIVCore& e) {
    EXPECT_EQ(e.Code(), 283);
    EXPECT_STREQ(e.what(), "283: No file given");
  }
  EXPECT_EQ(m->MessageText(), "");
  EXPECT_FALSE(m->Connected());
  EXPECT_TRUE(platform::ListFolder(tmp.path(), "fml*").empty());
  // rfind with position 0 tests for a prefix. No DATA command means that the failure came before
  // any message content was announced.
  for (const auto& c : server.Commands()) EXPECT_NE(c.rfind("DATA", 0), 0u) << c;
  EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
