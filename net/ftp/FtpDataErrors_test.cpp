// A data connection that fails fails its transfer, whatever the server then says:
// a download never replaces the local file, an upload is never reported done, and
// an upload whose file shrinks under it fails and ends with a reset.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net/core/DataConnection.h"
#include "net/ftp/FtpTestUtil.h"
#include "platform/msg/window.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestCert.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using ftptest::After;
using ftptest::Client;
using ftptest::CodeOf;
using ftptest::RandomBytes;
using ftptest::ReadFile;
using ftptest::WriteFile;
using tmtest::ExpectLine;
using tmtest::FtpFault;
using tmtest::FtpServer;
using tmtest::ScriptedPeer;
using tmtest::Send;

struct Fault {
  const char* name;
  FtpServer::Tls tls;
  const char* how;  // FtpFault::abruptHow
  int downloadCode;          // 0: any failure (the server may refuse first)
  const char* downloadText;  // the start of the error text
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const Fault kFaults[] = {
    {"plain_reset", FtpServer::Tls::None, "reset", 10054, "[10054] Connection reset by peer"},
    {"tls_reset", FtpServer::Tls::Explicit, "reset", 10054, "[10054] Connection reset by peer"},
    {"tls_no_close_notify", FtpServer::Tls::Explicit, "fin", 10053,
     "Data connection closed without a TLS close notification"},
    {"tls_garbage", FtpServer::Tls::Explicit, "garbage", 284, "error decrypting data"},
    // The server goes on after the bytes: a client that closed with its close
    // notification would tell it the upload was whole.
    {"tls_garbage_then_on", FtpServer::Tls::Explicit, "garbage-open", 0, ""},
    // The server ends its sending side and reads on: an upload that simply stopped
    // would be taken for the whole file.
    {"plain_half_close", FtpServer::Tls::None, "half-close", 0, ""},
    {"tls_half_close", FtpServer::Tls::Explicit, "half-close", 0, ""},
};

class FtpDataFault : public TlsTrustTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    FtpServer::Options o;
    o.root = root.path();
    o.tls = GetParam().tls;
    if (o.tls != FtpServer::Tls::None) {
      TlsTrustTest::SetUp();
      tmtest::ServeTestCertificate(o);
    }
    server = std::make_unique<FtpServer>(o);
    client.To(server->Host(), server->Port());
    client.ftp.SetSSLStartMode(o.tls == FtpServer::Tls::None ? sslNone : sslExplicit);
  }
  void Fail(const std::string& command) {
    server->SetFaults({FtpFault::Abrupt(command, 1, 100000, GetParam().how)});
  }
  fs::path Local(const char* name) const { return fs::path(local.path()) / name; }

  tmtest::TempDir root, local;
  std::unique_ptr<FtpServer> server;
  Client client;
};

// The server cuts the download's data connection and then reports "226": the
// download fails with the data connection's error, and the good local file stays.
TEST_P(FtpDataFault, DownloadFailsAndKeepsTheLocalFile) {
  WriteFile(fs::path(root.path()) / "doc.rtf", RandomBytes(400000, 1));
  WriteFile(Local("doc.rtf"), "good old document");
  client.ftp.Logon();
  Fail("RETR");
  client.ftp.SetOverwrite(true);
  client.ftp.SetLocalFile(Local("doc.rtf").string());
  client.ftp.SetRemoteFile("doc.rtf");
  std::string text;
  const int code = CodeOf([&] { client.ftp.Download(); }, &text);
  if (GetParam().downloadCode != 0) {
    EXPECT_EQ(code, GetParam().downloadCode) << text;
    EXPECT_EQ(text.find(std::to_string(code) + ": " + GetParam().downloadText), 0u) << text;
  } else {
    EXPECT_NE(code, 0);
  }
  EXPECT_EQ(ReadFile(Local("doc.rtf")), "good old document");
  EXPECT_TRUE(ftptest::StagingFiles(Local("doc.rtf").parent_path()).empty());
  // The session is still in step, and the next download is whole.
  client.ftp.SetCommand("NOOP");
  EXPECT_EQ(client.ftp.LastReply().substr(0, 3), "200");
  client.ftp.Download();
  EXPECT_EQ(ReadFile(Local("doc.rtf")), RandomBytes(400000, 1));
}

// The same for a listing: its lines may be cut short.
TEST_P(FtpDataFault, ListingFails) {
  for (int i = 0; i < 3000; ++i) WriteFile(fs::path(root.path()) / ("job" + std::to_string(i) + ".dss"), "x");
  client.ftp.Logon();
  Fail("LIST");
  const int code = CodeOf([&] { client.ftp.ListDirectoryLong(); });
  if (GetParam().downloadCode != 0) {
    EXPECT_EQ(code, GetParam().downloadCode);
  } else {
    EXPECT_NE(code, 0);
  }
}

// The server cuts the upload's data connection and reports "226": the upload fails.
TEST_P(FtpDataFault, UploadFails) {
  WriteFile(Local("job.dss"), RandomBytes(4 << 20, 2));
  client.ftp.Logon();
  Fail("STOR");
  client.ftp.SetLocalFile(Local("job.dss").string());
  client.ftp.SetRemoteFile("job.dss");
  std::string text;
  EXPECT_NE(CodeOf([&] { client.ftp.Upload(); }, &text), 0);
  EXPECT_NE(text.find(": "), std::string::npos) << text;
  EXPECT_EQ(ReadFile(Local("job.dss")), RandomBytes(4 << 20, 2));
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpDataFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// An upload whose file shrinks while it is sent fails with "Error reading from local
// file.": the server gets only bytes of the file, and a reset instead of an end it
// could take for the whole file.
TEST(FtpUploadShrinks, FailsAndResetsTheDataConnection) {
  const std::string bytes = RandomBytes(400000, 3);
  for (std::uintmax_t to : {std::uintmax_t(100000), std::uintmax_t(0)}) {
    SCOPED_TRACE(to);
    tmtest::TempDir local;
    const fs::path source = fs::path(local.path()) / "job.dss";
    WriteFile(source, bytes);
    ScriptedPeer data({});
    const std::string pasv = "227 Entering Passive Mode (127,0,0,1," + std::to_string(data.Port() / 256) + "," +
                             std::to_string(data.Port() % 256) + ")\r\n";
    ScriptedPeer control(After({ExpectLine(), Send(pasv), ExpectLine(), Send("150 Go ahead.\r\n"), ExpectLine()}));
    Client client;
    client.To("127.0.0.1", control.Port());
    client.ftp.SetTimeout(3);
    bool shrunk = false;
    client.ftp.OnTransfer = [&](TkivFTPS&, TkivFTPSTransferEventParams&) {
      if (!shrunk) fs::resize_file(source, to);
      shrunk = true;
    };
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile("job.dss");
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 144);
    EXPECT_EQ(text, "144: Error reading from local file.");
    for (int i = 0; i < 300 && !data.Finished(); ++i) client.ftp.DoEvents();
    EXPECT_TRUE(data.ResetSeen());
    const std::string got = data.Received();
    EXPECT_EQ(got, bytes.substr(0, got.size()));
  }
}

}  // namespace

namespace {

// A test FTP server with explicit TLS.
class FtpTlsData : public TlsTrustTest {
 protected:
  void SetUp() override {
    TlsTrustTest::SetUp();
    FtpServer::Options o;
    o.root = root.path();
    o.tls = FtpServer::Tls::Explicit;
    tmtest::ServeTestCertificate(o);
    server = std::make_unique<FtpServer>(o);
    client.To(server->Host(), server->Port());
    client.ftp.SetSSLStartMode(sslExplicit);
  }
  fs::path Local(const char* name) const { return fs::path(local.path()) / name; }

  tmtest::TempDir root, local;
  std::unique_ptr<FtpServer> server;
  Client client;
};

// The server's close notification ends what it sent: a reset after it (the server
// closed before our own notification reached it) cuts nothing short, in passive and
// in active mode.
TEST_F(FtpTlsData, ACloseNotificationThenAResetIsAWholeTransfer) {
  const std::string remote = RandomBytes(400000, 4);
  WriteFile(fs::path(root.path()) / "doc.rtf", remote);
  for (int i = 0; i < 300; ++i) WriteFile(fs::path(root.path()) / ("job" + std::to_string(i) + ".dss"), "x");
  server->SetFaults({FtpFault::NotifyThenReset("RETR", 0), FtpFault::NotifyThenReset("LIST", 0)});
  client.ftp.Logon();
  client.ftp.SetOverwrite(true);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    client.ftp.SetPassive(passive);
    for (int round = 0; round < 3; ++round) {
      WriteFile(Local("doc.rtf"), "good old document");
      client.ftp.SetLocalFile(Local("doc.rtf").string());
      client.ftp.SetRemoteFile("doc.rtf");
      std::string text;
      EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 0) << text;
      EXPECT_TRUE(ReadFile(Local("doc.rtf")) == remote);
      client.entries.clear();
      client.ftp.SetRemoteFile("");
      EXPECT_EQ(CodeOf([&] { client.ftp.ListDirectoryLong(); }, &text), 0) << text;
      EXPECT_EQ(client.entries.size(), 301u);
    }
  }
}

// A data connection that fails while the server stays silent: the transfer fails
// with the data connection's error within a few seconds, not at the time-out, the
// good local file stays, and the next action logs on again and works.
TEST_F(FtpTlsData, AFailedDataConnectionTheServerLeavesUnansweredFailsAtOnce) {
  WriteFile(fs::path(root.path()) / "doc.rtf", RandomBytes(400000, 5));
  for (int i = 0; i < 3000; ++i) WriteFile(fs::path(root.path()) / ("job" + std::to_string(i) + ".dss"), "x");
  WriteFile(Local("job.dss"), RandomBytes(4 << 20, 6));
  struct Row {
    const char* command;
    const char* how;
    int code;
  } rows[] = {{"LIST", "garbage", 284}, {"RETR", "garbage", 284}, {"RETR", "reset", 10054}, {"STOR", "reset", 10054}};
  client.ftp.SetTimeout(20);
  client.ftp.Logon();
  client.ftp.SetOverwrite(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.how);
    FtpFault silent = FtpFault::Abrupt(row.command, 1, 100000, row.how);
    silent.abortReplies = std::vector<std::string>{};  // no reply at the data connection's end
    server->SetFaults({silent});
    WriteFile(Local("doc.rtf"), "good old document");
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    const int code = CodeOf(
        [&] {
          if (std::string(row.command) == "LIST") {
            client.ftp.ListDirectoryLong();
          } else if (std::string(row.command) == "RETR") {
            client.ftp.SetLocalFile(Local("doc.rtf").string());
            client.ftp.SetRemoteFile("doc.rtf");
            client.ftp.Download();
          } else {
            client.ftp.SetLocalFile(Local("job.dss").string());
            client.ftp.SetRemoteFile("job.dss");
            client.ftp.Upload();
          }
        },
        &text);
    EXPECT_EQ(code, row.code) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(ReadFile(Local("doc.rtf")), "good old document");
    EXPECT_TRUE(ftptest::StagingFiles(Local("doc.rtf").parent_path()).empty());
    client.ftp.SetCommand("NOOP");
    EXPECT_EQ(client.ftp.LastReply().substr(0, 3), "200");
  }
}

// The user's Interrupt ends a transfer with "Interrupted" whatever its data
// connection does around it: here the interrupt comes from the Error event of the
// data connection's failure, while the server stays silent.
TEST_F(FtpTlsData, AnInterruptAfterTheDataConnectionFailedIsInterrupted) {
  WriteFile(fs::path(root.path()) / "doc.rtf", RandomBytes(400000, 7));
  FtpFault silent = FtpFault::Abrupt("RETR", 1, 100000, "garbage");
  silent.abortReplies = std::vector<std::string>{};
  server->SetFaults({silent});
  client.ftp.Logon();
  client.ftp.SetOverwrite(true);
  WriteFile(Local("doc.rtf"), "good old document");
  client.ftp.SetLocalFile(Local("doc.rtf").string());
  client.ftp.SetRemoteFile("doc.rtf");
  client.ftp.OnError = [](TkivFTPS& f, TkivFTPSErrorEventParams&) { f.Interrupt(); };
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 301);
  EXPECT_EQ(text, "301: Interrupted");
  EXPECT_EQ(ReadFile(Local("doc.rtf")), "good old document");
}

// A download the local disk cannot take fails with a text that names the file and the
// system's reason (a full disk reads as one, not as a failed transfer); the older copy
// stays and no partial file is left. A full device, and a file that may not grow past
// a size limit.
TEST(FtpLocalDisk, ADownloadTheDiskCannotTakeSaysWhy) {
  tmtest::TempDir root, local;
  FtpServer::Options o;
  o.root = root.path();
  FtpServer server(o);
  WriteFile(fs::path(root.path()) / "doc.rtf", RandomBytes(1 << 20, 11));
  const fs::path older = fs::path(local.path()) / "doc.rtf";
  WriteFile(older, "good old document");
  struct Case {
    std::string target;
    int why;
    bool limited;  // written under a file size limit of 256 KiB
  };
  const Case cases[] = {{"/dev/full", ENOSPC, false}, {older.string(), EFBIG, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Client client;
    client.To(server.Host(), server.Port());
    client.ftp.SetOverwrite(true);
    client.ftp.SetLocalFile(c.target);
    client.ftp.SetRemoteFile("doc.rtf");
    std::string text;
    int code = 0;
    auto download = [&] { code = CodeOf([&] { client.ftp.Download(); }, &text); };
    if (c.limited)
      tmtest::WithFileSizeLimit(256 << 10, download);
    else
      download();
    EXPECT_EQ(code, 7) << text;
    EXPECT_EQ(text, "7: Error writing " + c.target + " to the local disk: " + std::strerror(c.why));
    EXPECT_EQ(ReadFile(older), "good old document");
    EXPECT_TRUE(ftptest::StagingFiles(older.parent_path()).empty());
  }
}

// A data connection that stalls (the peer never sends, or never reads) while nobody
// interrupts ends the transfer at the time-out, and says so.
TEST(FtpStall, AStalledTransferTimesOut) {
  tmtest::TempDir local;
  const fs::path source = fs::path(local.path()) / "job.dss";
  WriteFile(source, RandomBytes(8 << 20, 8));
  for (const char* command : {"RETR", "STOR"}) {
    SCOPED_TRACE(command);
    // Download: a few bytes, then nothing; upload: nothing is ever read.
    ScriptedPeer data(std::string(command) == "RETR"
                          ? std::vector<tmtest::PeerStep>{Send("first bytes"), tmtest::Pause(30000)}
                          : std::vector<tmtest::PeerStep>{tmtest::Pause(30000)});
    const std::string pasv = "227 Entering Passive Mode (127,0,0,1," + std::to_string(data.Port() / 256) + "," +
                             std::to_string(data.Port() % 256) + ")\r\n";
    ScriptedPeer control(After({ExpectLine(), Send(pasv), ExpectLine(), Send("150 Go ahead.\r\n")}));
    Client client;
    client.To("127.0.0.1", control.Port());
    client.ftp.SetTimeout(1);
    client.ftp.SetOverwrite(true);
    client.ftp.SetLocalFile(std::string(command) == "RETR" ? (fs::path(local.path()) / "doc.rtf").string()
                                                           : source.string());
    client.ftp.SetRemoteFile("job.dss");
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { std::string(command) == "RETR" ? client.ftp.Download() : client.ftp.Upload(); }, &text),
              301);
    EXPECT_EQ(text, "301: Timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(fs::path(local.path()) / "doc.rtf"));
  }
}

// A stalled upload (the server reads nothing more) that the server hangs up on: it
// closes the control connection and the data connection, whose unread bytes make that
// a reset. The upload fails with the reset every time, whichever close the client
// sees first: the control connection's close comes with the reset a moment behind.
TEST(FtpStall, AStalledUploadTheServerHangsUpOnFailsWithTheReset) {
  tmtest::TempDir local;
  const fs::path source = fs::path(local.path()) / "job.dss";
  WriteFile(source, RandomBytes(8 << 20, 8));
  struct Case {
    const char* what;
    int controlCloseMs, dataCloseMs;  // after the upload began
  };
  const Case cases[] = {
      {"control connection first", 500, 600},
      {"data connection first", 600, 500},
      {"both at once", 500, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer data({tmtest::Pause(c.dataCloseMs), tmtest::Close()});
    const std::string pasv = "227 Entering Passive Mode (127,0,0,1," + std::to_string(data.Port() / 256) + "," +
                             std::to_string(data.Port() % 256) + ")\r\n";
    ScriptedPeer control(After({ExpectLine(), Send(pasv), ExpectLine(), Send("150 Go ahead.\r\n"),
                                tmtest::Pause(c.controlCloseMs), tmtest::Close()}));
    Client client;
    client.To("127.0.0.1", control.Port());
    client.ftp.SetTimeout(10);
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile("job.dss");
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 10054) << text;
    EXPECT_EQ(text, "10054: [10054] Connection reset by peer");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// The same when the machine is busy just as the client has seen the control connection
// close: the client's next step comes only after its own deadline has passed (the
// action's time-out, 3 s from the STOR), and the data connection's reset has come
// meanwhile. The hang-up came first, and the upload fails with the reset, not with the
// control connection's close ("10057: Timeout."). The busy machine is a message of the
// client's thread (a window that repaints for 3.3 s, say) handled right after the close.
constexpr int kHeldUpMs = 3300;

msg::LRESULT HoldUp(msg::HWND, msg::UINT message, msg::WPARAM, msg::LPARAM) {
  if (message == msg::WM_USER) std::this_thread::sleep_for(std::chrono::milliseconds(kHeldUpMs));
  return 0;
}

//
// The wait for the data connection's end that follows counts its own steps as well as
// the clock: when the reset comes only after the client was held up past that wait's
// time limit (3 s here), the wait still goes on for as many steps as an unhindered one
// would take, and the reset is what the upload fails with.
TEST(FtpStall, AStalledUploadFailsWithTheResetAfterTheClientWasHeldUp) {
  tmtest::TempDir local;
  const fs::path source = fs::path(local.path()) / "job.dss";
  WriteFile(source, RandomBytes(8 << 20, 8));
  msg::RegisterClass("held up", HoldUp, 0);
  const msg::HWND busy = msg::CreateWindow("held up");
  ASSERT_NE(busy, 0u);
  const struct {
    const char* what;
    int dataCloseMs;  // after the upload began; the control connection closes at 300
  } cases[] = {
      {"the reset came while the client was held up", 1000},
      {"the reset comes after the hold-up, past the wait's time limit", 300 + kHeldUpMs + 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer data({tmtest::Pause(c.dataCloseMs), tmtest::Close()});
    ScriptedPeer control(After({ExpectLine(), Send(ftptest::PasvReply(data.Port())), ExpectLine(),
                                Send("150 Go ahead.\r\n"), tmtest::Pause(300), tmtest::Close()}));
    Client client;
    client.To("127.0.0.1", control.Port());
    client.ftp.SetTimeout(3);
    bool heldUp = false;
    client.ftp.OnPITrail = [&](TkivFTPS&, TkivFTPSPITrailEventParams& p) {
      if (p.Direction == 2 && p.Message == "Disconnected." && !heldUp)
        heldUp = msg::PostMessage(busy, msg::WM_USER, 0, 0);
    };
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile("job.dss");
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 10054) << text;
    EXPECT_EQ(text, "10054: [10054] Connection reset by peer");
    EXPECT_TRUE(heldUp);
  }
  msg::DestroyWindow(busy);
}

// The same against pyftpdlib, reading slowly, which hangs up in the middle of each
// upload (its control connection first, then the data connection).
TEST(FtpStall, AnUploadPyftpdlibHangsUpOnFailsWithTheReset) {
  tmtest::TempDir root, local;
  FtpServer::Options o;
  o.root = root.path();
  o.readSize = 4096;
  o.readPauseMs = 20;
  FtpServer server(o);
  const fs::path source = fs::path(local.path()) / "job.dss";
  WriteFile(source, RandomBytes(8 << 20, 8));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Client client;
    client.To(server.Host(), server.Port());
    client.ftp.SetTimeout(10);
    client.ftp.Logon();
    server.SetFaults({FtpFault::Hangup("STOR", 1, 100000)});
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile("job.dss");
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 10054) << text;
    EXPECT_EQ(text, "10054: [10054] Connection reset by peer");
  }
}

}  // namespace

namespace {

// The rows whose server resets the data connection.
std::vector<Fault> ResetFaults() {
  std::vector<Fault> rows;
  for (const Fault& f : kFaults)
    if (std::string(f.how) == "reset") rows.push_back(f);
  return rows;
}

class FtpUploadReset : public FtpDataFault {};

// However the reset reaches the client (a read, a send, the close notice), the upload
// fails with it, every time: the reset comes after 100000 bytes of each upload, then
// the server reports "226" as if the file were whole.
TEST_P(FtpUploadReset, EveryUploadFailsWithTheReset) {
  const std::string bytes = RandomBytes(4 << 20, 9);
  WriteFile(Local("job.dss"), bytes);
  client.ftp.Logon();
  client.ftp.SetLocalFile(Local("job.dss").string());
  client.ftp.SetRemoteFile("job.dss");
  server->SetFaults({FtpFault::Abrupt("STOR", 0, 100000, "reset")});  // every STOR
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 10054) << text;
    EXPECT_EQ(text, "10054: [10054] Connection reset by peer");
    EXPECT_EQ(ReadFile(Local("job.dss")), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpUploadReset, ::testing::ValuesIn(ResetFaults()),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// A voice file that another program cuts while it is uploaded, behind what the upload
// has read ahead (the shrinking file above is smaller than that): the upload fails,
// and the server never gets an orderly end it could take for the whole file.
TEST(FtpUploadCut, ACutBehindTheReadAheadFailsTheUpload) {
  tmtest::TempDir root, local;
  FtpServer::Options o;
  o.root = root.path();
  FtpServer server(o);
  const fs::path source = fs::path(local.path()) / "job.dss";
  const std::uintmax_t cut = 3 * CDataInterface::kPlainReadAhead;  // past what the first read took
  WriteFile(source, RandomBytes(8 * CDataInterface::kPlainReadAhead, 10));
  Client client;
  client.To(server.Host(), server.Port());
  bool cutDone = false;
  client.ftp.OnTransfer = [&](TkivFTPS&, TkivFTPSTransferEventParams&) {
    if (!cutDone) fs::resize_file(source, cut);
    cutDone = true;
  };
  client.ftp.SetLocalFile(source.string());
  client.ftp.SetRemoteFile("job.dss");
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 144);
  EXPECT_EQ(text, "144: Error reading from local file.");
  ASSERT_TRUE(cutDone);
  // The server kept at most what came before the reset, never the cut file as if whole.
  const fs::path stored = fs::path(root.path()) / "job.dss";
  EXPECT_TRUE(!fs::exists(stored) || fs::file_size(stored) < cut) << fs::file_size(stored);
}

}  // namespace
