// The FTP component against scripted peers (the reply rules, passive replies, replies
// out of step) and against real servers (vsftpd, pyftpdlib): log-on, listings and
// byte-identical transfers in passive and active mode, and the faults of transfers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net/ftp/FtpTestUtil.h"
#include "net/ftp/KivFtps.h"
#include "tests/support/TlsTestPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestCert.h"
#include "tests/support/Proxies.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using ftptest::After;
using ftptest::Client;
using ftptest::CodeOf;
using ftptest::kLogOn;
using ftptest::RandomBytes;
using ftptest::ReadFile;
using ftptest::WriteFile;
using tmtest::Close;
using tmtest::ExpectLine;
using tmtest::FtpFault;
using tmtest::FtpServer;
using tmtest::Pause;
using tmtest::ScriptedPeer;
using tmtest::Send;

// ---------------------------------------------------------------------------
// Reply rules

struct ReplyCase {
  const char* name;
  std::vector<std::string> replies;  // what the server answers to DELE, line by line
  int code;                          // the action's result
  const char* lastReply;             // LastReply after it
};

TEST(FtpReplies, ReplyRulesOfOneCommand) {
  const ReplyCase cases[] = {
      {"plain", {"250 deleted"}, 0, "250 deleted"},
      {"preliminary then final", {"150 working", "226 done"}, 0, "226 done"},
      {"refused", {"550 No such file."}, 141, "550 No such file."},
      {"not a digit", {"xyz"}, 141, "xyz"},
      {"426 outside ABOR", {"426 cut"}, 141, "426 cut"},
      {"multi-line", {"250-first", "251 other code", "250-same code with hyphen", " 250 blank first", "250 end"}, 0,
       "250 end"},
      {"code alone ends it", {"250-first", "250"}, 0, "250"},
      {"3xx is success", {"350 ready for more"}, 0, "350 ready for more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    for (auto& r : c.replies) answer += r + "\r\n";
    ScriptedPeer peer(After({ExpectLine(), Send(answer), ExpectLine(), Send("250 next\r\n")}));
    Client client;
    client.To("127.0.0.1", peer.Port());
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.DeleteFile("f"); }, &text), c.code);
    if (c.code) {
      EXPECT_EQ(text, std::string("141: ") + c.lastReply);
    }
    EXPECT_EQ(client.ftp.LastReply(), c.lastReply);
    // The next command gets its own reply: nothing of the last one is left over.
    EXPECT_EQ(CodeOf([&] { client.ftp.MakeDirectory("d"); }), 0);
    EXPECT_EQ(client.ftp.LastReply(), "250 next");
    auto lines = peer.Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "USER user");
    EXPECT_EQ(lines[1], "PASS pass");
    EXPECT_EQ(lines[2], "TYPE I");
    EXPECT_EQ(lines[3], "DELE f");
    EXPECT_EQ(lines[4], "MKD d");
  }
}

TEST(FtpReplies, MultiLineGreetingAndRefusedPassword) {
  ScriptedPeer peer({Send("220-Welcome\r\n220-second\r\n220 ready\r\n"), ExpectLine(), Send("331 password\r\n"),
                     ExpectLine(), Send("530 Login incorrect.\r\n")});
  Client client;
  client.To("127.0.0.1", peer.Port());
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Logon(); }, &text), 141);
  EXPECT_EQ(text, "141: 530 Login incorrect.");
  std::vector<std::string> received;
  for (auto& t : client.trail)
    if (t.first == 1) received.push_back(t.second);
  EXPECT_EQ(received, (std::vector<std::string>{"220-Welcome", "220-second", "220 ready", "331 password",
                                                "530 Login incorrect."}));
  EXPECT_EQ(client.trail.front(), std::make_pair(2, std::string("Connecting to FTP server.")));
}

// A command whose reply does not come in time ends the session: the late reply would
// otherwise answer the next command. The next action logs on anew, goes back to the
// folder and gets its own reply.
TEST(FtpReplies, ReplyOwedClosesTheSessionAndTheNextActionLogsOnAgain) {
  tmtest::TempDir root;
  fs::create_directories(fs::path(root.path()) / "inbox");
  WriteFile(fs::path(root.path()) / "inbox" / "a.txt", "a");
  FtpServer::Options o;
  o.root = root.path();
  o.cannedReplies = {"DELE="};  // the server never answers DELE
  FtpServer server(o);
  Client client;
  client.To(server.Host(), server.Port());
  client.ftp.Logon();
  client.ftp.SetRemotePath("inbox");
  client.ftp.SetTimeout(1);
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.DeleteFile("a.txt"); }, &text), 301);
  EXPECT_EQ(text, "301: Timeout");  // nobody interrupted it
  for (int i = 0; i < 50 && client.ftp.Connected(); ++i) client.ftp.DoEvents();
  EXPECT_FALSE(client.ftp.Connected());
  client.ftp.SetTimeout(10);
  server.ClearCommands();
  client.ftp.SetRemoteFile("a.txt");
  EXPECT_EQ(client.ftp.FileSize(), 1);
  auto commands = server.Commands();
  EXPECT_EQ(commands, (std::vector<std::string>{"USER user", "PASS pass", "TYPE I", "CWD inbox", "SIZE a.txt"}))
      << ::testing::PrintToString(commands);
  EXPECT_TRUE(server.Commands("QUIT").empty());
}

// ---------------------------------------------------------------------------
// Passive replies: only the port is taken, the data goes to the control connection's peer.

TEST(FtpPassive, DataGoesToTheControlPeerWhateverThePasvReplyNames) {
  ScriptedPeer data({Send("-rw-r--r-- 1 u g 3 Jan 01 12:00 x y\r\n"), Close()});
  const int port = data.Port();
  const std::string pasv = "227 Entering Passive Mode (10,0,0,5," + std::to_string(port >> 8) + "," +
                           std::to_string(port & 255) + ").\r\n";
  ScriptedPeer peer(
      After({ExpectLine(), Send(pasv), ExpectLine(), Send("150 here\r\n"), Pause(300), Send("226 done\r\n")}));
  Client client;
  client.To("127.0.0.1", peer.Port());
  client.ftp.ListDirectoryLong();
  ASSERT_EQ(client.entries.size(), 1u);
  EXPECT_EQ(client.entries[0].FileName, "x y");
  EXPECT_EQ(client.entries[0].FileSize, 3);
}

TEST(FtpPassive, RepliesThatCannotBeUsed) {
  struct Case {
    const char* reply;
    bool epsv;
    int code;
    int port;  // the data connection's port when the reply was taken
  } cases[] = {
      {"227 Entering Passive Mode (10,0,0,5,19,137).", false, 141, 5001},
      {"227 Entering Passive Mode (10,0,0,256,19,137).", false, 141, -1},
      {"227 Entering Passive Mode (10,0,0,5,19,256).", false, 141, -1},
      {"227 Entering Passive Mode 10,0,0,5,19,137", false, 141, -1},
      {"200 not a passive reply (10,0,0,5,19,137)", false, 141, -1},
      {"229 Entering Extended Passive Mode (|||5001|)", true, 141, 5001},
      {"229 Entering Extended Passive Mode |||5001|", true, 141, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // A taken reply leads on to RETR, which the server refuses.
    ScriptedPeer peer(After({ExpectLine(), Send(std::string(c.reply) + "\r\n"), ExpectLine(),
                             Send("550 nothing here\r\n")}));
    Client client;
    client.To("127.0.0.1", peer.Port());
    if (c.epsv) client.ftp.Config("UseEPSV=true");
    client.ftp.SetRemoteFile("f");
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), c.code);
    bool unexpected = false;
    for (auto& e : client.errors) unexpected |= e == std::make_pair(141, std::string("Unexpected server reply."));
    if (c.port > 0) {
      EXPECT_FALSE(unexpected);
      EXPECT_EQ(text, "141: 550 nothing here");
      EXPECT_EQ(client.ftp.Core().Data.RemotePort, c.port);
      EXPECT_STREQ(client.ftp.Core().Data.GetRemoteHost(), "127.0.0.1");
    } else {
      EXPECT_TRUE(unexpected);
      EXPECT_EQ(text, "141: " + std::string(c.reply));  // the reply, as every other 141 names it
      EXPECT_EQ(client.Sent().back(), c.epsv ? "EPSV" : "PASV");
    }
  }
}

// ---------------------------------------------------------------------------
// Listings

TEST(FtpList, LongAndNameListingLines) {
  struct Case {
    const char* line;
    bool full;
    bool event;
    const char* name;
    bool isDir;
    std::int32_t size;
    const char* time;
  } cases[] = {
      {"-rw-r--r--   1 owner    group        1234 Jan 01 12:00 my file.txt", true, true, "my file.txt", false, 1234,
       "Jan 01 12:00"},
      {"-rw-r--r--   1 owner        1234 Jan 01 12:00 my file.txt", true, true, "my file.txt", false, 1234,
       "Jan 01 12:00"},
      {"-rw-r--r--   1 1000     500          1234 Jan  1  2024 old", true, true, "old", false, 1234, "Jan 1 2024"},
      {"drwxr-xr-x   2 owner    group        4096 Mar  5 14:02 type3", true, true, "type3", true, 4096,
       "Mar 5 14:02"},
      {"lrwxrwxrwx   1 owner    group           4 Mar  5 14:02 link -> dest", true, true, "link -> dest", false, 4,
       "Mar 5 14:02"},
      {"03-05-26  02:15PM       <DIR>          Documents", true, true, "Documents", true, 0, "03-05-26 02:15PM"},
      {"03-05-26  02:15PM              1,024 a b.doc", true, true, "a b.doc", false, 1, "03-05-26 02:15PM"},
      {"-rw-r--r-- 1 o g 2147483648 Jan 01 12:00 big", true, true, "big", false, INT32_MIN, "Jan 01 12:00"},
      {"total 12", true, false, "", false, 0, ""},
      {"TOtal", true, false, "", false, 0, ""},
      {"total 12", false, true, "total 12", false, 0, ""},
      {" -rw 1 o g 5 Jan 01 12:00 n", true, true, "n", false, 5, "Jan 01 12:00"},
      {"-rw", true, true, "", false, 0, "  "},
      {"name only.txt", false, true, "name only.txt", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Client client;
    client.ftp.Core().ParseListLine(c.line, static_cast<std::uint32_t>(std::strlen(c.line)), c.full);
    ASSERT_EQ(client.entries.size(), c.event ? 1u : 0u);
    if (!c.event) continue;
    const auto& e = client.entries[0];
    EXPECT_EQ(e.DirEntry, c.line);
    EXPECT_EQ(e.FileName, c.name);
    EXPECT_EQ(e.IsDir, c.isDir);
    EXPECT_EQ(e.FileSize, c.size);
    EXPECT_EQ(e.FileTime, c.time);
  }
}

// ---------------------------------------------------------------------------
// Real servers

struct ServerCase {
  FtpServer::Kind kind;
  FtpServer::Tls tls;
  int tlsVersion;  // 12 or 13 under TLS, 0 without
  bool passive;
};

std::string CaseName(const ::testing::TestParamInfo<ServerCase>& info) {
  const ServerCase& c = info.param;
  std::string name = c.kind == FtpServer::Kind::PyFtpd ? "pyftpdlib" : "vsftpd";
  name += c.tls == FtpServer::Tls::None       ? "_plain"
          : c.tls == FtpServer::Tls::Explicit ? "_explicit_tls" + std::to_string(c.tlsVersion)
                                              : "_implicit_tls" + std::to_string(c.tlsVersion);
  return name + (c.passive ? "_passive" : "_active");
}

std::vector<ServerCase> AllServerCases() {
  std::vector<ServerCase> all;
  for (auto kind : {FtpServer::Kind::PyFtpd, FtpServer::Kind::Vsftpd})
    for (auto tls : {FtpServer::Tls::None, FtpServer::Tls::Explicit, FtpServer::Tls::Implicit})
      for (int version : tls == FtpServer::Tls::None ? std::vector<int>{0} : std::vector<int>{12, 13})
        for (bool passive : {true, false}) all.push_back({kind, tls, version, passive});
  return all;
}

// A real server, plain or under TLS (certificate of the test CA, which only this
// test's own Root store trusts). vsftpd demands TLS on log-on and data, the data
// connections resuming the control connection's session, and uploads ending with a
// close notification; pyftpdlib lists in the DOS form and closes a data connection
// it opened (active mode) when our TLS handshake comes before the transfer command.
class RealServer : public TlsTrustTest, public ::testing::WithParamInterface<ServerCase> {
 protected:
  void SetUp() override {
    const ServerCase& c = GetParam();
    FtpServer::Options o;
    o.kind = c.kind;
    o.root = root.path();
    o.listStyle = FtpServer::ListStyle::Dos;  // pyftpdlib; vsftpd lists in Unix form
    o.tls = c.tls;
    if (c.tls != FtpServer::Tls::None) {
      TlsTrustTest::SetUp();
      tmtest::ServeTestCertificate(o);
      o.strictSslReadEof = true;
    }
    server = std::make_unique<FtpServer>(o);
    const bool vsftpd = o.kind == FtpServer::Kind::Vsftpd;
    client.To(server->Host(), server->Port(), vsftpd ? "anonymous" : "user", vsftpd ? "x" : "pass");
    client.ftp.SetPassive(c.passive);
    client.ftp.SetSSLStartMode(c.tls == FtpServer::Tls::None       ? sslNone
                               : c.tls == FtpServer::Tls::Explicit ? sslExplicit
                                                                   : sslImplicit);
    if (c.tlsVersion) client.ftp.Core().SSLEnabledProtocols = c.tlsVersion == 12 ? 0x800 : 0x2000;
  }

  // Log-on as the program does it: on an implicit port that protects data only after
  // "PROT P" (vsftpd's), "PBSZ 0" and "PROT P" follow as raw commands.
  void Logon() {
    client.ftp.Logon();
    if (GetParam().tls == FtpServer::Tls::Implicit && GetParam().kind == FtpServer::Kind::Vsftpd) {
      client.ftp.SetCommand("PBSZ 0");
      client.ftp.SetCommand("PROT P");
    }
  }
  void TearDown() override {
    // What the session went through, for a failed case.
    if (HasFailure()) {
      for (auto& t : client.trail) std::cerr << t.first << " " << t.second << "\n";
      for (auto& e : client.errors) std::cerr << "error " << e.first << " " << e.second << "\n";
    }
  }
  // An interrupted transfer ends the session; the program logs on again the same way.
  void Relogon() {
    if (!client.ftp.Connected()) Logon();
  }
  fs::path Root() const { return fs::path(root.path()); }

  tmtest::TempDir root;
  tmtest::TempDir local;
  std::unique_ptr<FtpServer> server;
  Client client;
};

TEST_P(RealServer, ByteIdenticalTransfersBothWays) {
  Logon();
  fs::create_directories(Root() / "up");
  client.ftp.SetRemotePath("up");
  unsigned seed = 1;
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(40000), std::size_t(1048576 + 7)}) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size, seed++);
    const fs::path source = fs::path(local.path()) / "source.bin";
    WriteFile(source, bytes);
    const std::string remote = "f" + std::to_string(size) + ".bin";
    client.transfers.clear();
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile(remote);
    client.ftp.Upload();
    EXPECT_EQ(ReadFile(Root() / "up" / remote), bytes);
    if (size == 40000) {
      EXPECT_EQ(client.transfers, (std::vector<std::int32_t>{17376, 34752, 40000}));
    }
    const fs::path target = fs::path(local.path()) / "back.bin";
    client.ftp.SetLocalFile(target.string());
    client.ftp.SetOverwrite(true);
    client.ftp.Download();
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_TRUE(ftptest::StagingFiles(target.parent_path()).empty());
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(client.ftp.FileSize(), static_cast<int>(size));
  }
  // Without a local file the data comes with the events.
  client.received.clear();
  client.ftp.SetLocalFile("");
  client.ftp.SetRemoteFile("f40000.bin");
  client.ftp.Download();
  EXPECT_EQ(client.received, RandomBytes(40000, 3));
  client.ftp.Logoff();
  EXPECT_FALSE(client.ftp.Connected());
}

// A LocalFile whose name is the longest a folder holds (255 bytes) is downloaded to:
// the staging file beside it has a name of its own length, not LocalFile's and more.
TEST_P(RealServer, TheLongestLocalNameIsDownloadedTo) {
  Logon();
  const std::string bytes = RandomBytes(50000, 3);
  WriteFile(Root() / "long.bin", bytes);
  for (const std::string& name : {std::string(247, 'n'), std::string(255, 'n')}) {
    SCOPED_TRACE(name.size());
    const fs::path target = fs::path(local.path()) / name;
    WriteFile(target, "old");
    client.ftp.SetLocalFile(target.string());
    client.ftp.SetRemoteFile("long.bin");
    client.ftp.SetOverwrite(true);
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 0) << text;
    EXPECT_TRUE(ReadFile(target) == bytes);
    EXPECT_TRUE(ftptest::StagingFiles(local.path()).empty());
  }
}

TEST_P(RealServer, ListingsAndFolderCommands) {
  fs::create_directories(Root() / "type3" / "sub dir");
  WriteFile(Root() / "type3" / "job one.dss", std::string(1234, 'x'));
  Logon();
  client.ftp.SetRemoteFile("type3");
  client.ftp.ListDirectoryLong();
  std::map<std::string, std::pair<bool, std::int32_t>> seen;
  for (auto& e : client.entries) seen[e.FileName] = {e.IsDir, e.FileSize};
  EXPECT_EQ(seen["job one.dss"], std::make_pair(false, 1234));
  EXPECT_TRUE(seen["sub dir"].first);
  client.entries.clear();
  client.ftp.ListDirectory();
  std::vector<std::string> names;
  for (auto& e : client.entries) names.push_back(fs::path(e.FileName).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"job one.dss", "sub dir"}));
  client.ftp.SetRemotePath("type3");
  EXPECT_NE(client.ftp.RemotePath().find("type3"), std::string::npos);
  client.ftp.SetRemoteFile("job one.dss");
  client.ftp.RenameFile("renamed.dss");
  EXPECT_TRUE(fs::exists(Root() / "type3" / "renamed.dss"));
  client.ftp.MakeDirectory("made");
  EXPECT_TRUE(fs::is_directory(Root() / "type3" / "made"));
  client.ftp.RemoveDirectory("made");
  EXPECT_FALSE(fs::exists(Root() / "type3" / "made"));
  client.ftp.DeleteFile("renamed.dss");
  EXPECT_FALSE(fs::exists(Root() / "type3" / "renamed.dss"));
  // A refused deletion is a failure, and the session goes on in step.
  EXPECT_EQ(CodeOf([&] { client.ftp.DeleteFile("missing.dss"); }), 141);
  client.ftp.SetRemoteFile("missing.dss");
  EXPECT_EQ(client.ftp.FileSize(), -1);
  client.ftp.SetCommand("NOOP");
  EXPECT_EQ(client.ftp.LastReply().substr(0, 3), "200");
}

// A download that fails never leaves a partial file in place of a good one.
TEST_P(RealServer, FailedDownloadsKeepTheLocalFile) {
  // Large enough that the server cannot have sent it all when the third block is in
  // (under TLS a block is one 16 KiB record).
  const std::string remote = RandomBytes(8 << 20, 9);
  WriteFile(Root() / "remote.bin", remote);
  Logon();
  client.ftp.SetOverwrite(true);
  const fs::path target = fs::path(local.path()) / "kept.bin";
  WriteFile(target, "good old content");
  // Refused by the server.
  client.ftp.SetLocalFile(target.string());
  client.ftp.SetRemoteFile("missing.bin");
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }), 141);
  EXPECT_EQ(ReadFile(target), "good old content");
  // Interrupted after a few blocks.
  client.ftp.SetRemoteFile("remote.bin");
  int blocks = 0;
  client.ftp.OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams&) {
    if (++blocks == 3) f.Interrupt();
  };
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 301) << text;
  EXPECT_EQ(text, "301: Interrupted");
  EXPECT_EQ(ReadFile(target), "good old content");
  EXPECT_TRUE(ftptest::StagingFiles(target.parent_path()).empty());
  client.ftp.OnTransfer = nullptr;
  Relogon();
  // A folder that does not exist: 4; a full device: 7. Each is a failure.
  client.ftp.SetLocalFile((fs::path(local.path()) / "missing" / "x.bin").string());
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 4);
  EXPECT_EQ(text, "4: Error opening local file.");
  client.ftp.SetLocalFile("/dev/full");
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 7);
  EXPECT_EQ(text, "7: Error writing /dev/full to the local disk: No space left on device");
  // And the session is still in step.
  client.ftp.SetLocalFile(target.string());
  client.ftp.Download();
  EXPECT_TRUE(ReadFile(target) == remote);
}

TEST_P(RealServer, InterruptedUploadAndAbortedDownload) {
  WriteFile(Root() / "remote.bin", RandomBytes(2000000, 5));
  Logon();
  const fs::path source = fs::path(local.path()) / "source.bin";
  WriteFile(source, RandomBytes(2000000, 6));
  client.ftp.SetLocalFile(source.string());
  client.ftp.SetRemoteFile("upload.bin");
  int blocks = 0;
  client.ftp.OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams&) {
    if (++blocks == 3) f.Interrupt();
  };
  EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }), 301);
  EXPECT_EQ(ReadFile(source), RandomBytes(2000000, 6));
  // The server never got the whole file.
  EXPECT_NE(ReadFile(Root() / "upload.bin").size(), 2000000u);
  Relogon();

  // Abort from the transfer's own handler: Abort answers 0, the download 301, and the
  // next command gets its own reply.
  blocks = 0;
  int abortResult = -1;
  client.ftp.OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams&) {
    if (++blocks == 3) abortResult = CodeOf([&] { f.Abort(); });
  };
  client.ftp.SetOverwrite(true);
  client.ftp.SetLocalFile((fs::path(local.path()) / "aborted.bin").string());
  client.ftp.SetRemoteFile("remote.bin");
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }), 301);
  EXPECT_EQ(abortResult, 0);
  EXPECT_FALSE(fs::exists(fs::path(local.path()) / "aborted.bin"));
  client.ftp.OnTransfer = nullptr;
  client.ftp.SetCommand("NOOP");
  EXPECT_EQ(client.ftp.LastReply().substr(0, 3), "200");
  EXPECT_TRUE(client.ftp.Connected());
  // Under TLS "ABOR" goes in band alone: Telnet bytes marked urgent would sit inside
  // a record, and a server that drops the marked byte would read a broken command.
  if (GetParam().tls != FtpServer::Tls::None) {
    EXPECT_EQ(server->Commands("ABOR"), std::vector<std::string>{"ABOR"});
  }
}

INSTANTIATE_TEST_SUITE_P(Ftp, RealServer, ::testing::ValuesIn(AllServerCases()), CaseName);

// pyftpdlib with its faults, plain or under explicit TLS.
class FtpFaults : public TlsTrustTest, public ::testing::WithParamInterface<FtpServer::Tls> {
 protected:
  std::unique_ptr<FtpServer> Start(FtpServer::Options o) {
    o.root = root.path();
    o.tls = GetParam();
    if (o.tls != FtpServer::Tls::None) {
      TlsTrustTest::SetUp();
      tmtest::ServeTestCertificate(o);
    }
    return std::make_unique<FtpServer>(o);
  }
  void To(Client& client, const FtpServer& server) {
    client.To(server.Host(), server.Port());
    client.ftp.SetSSLStartMode(GetParam() == FtpServer::Tls::None ? sslNone : sslExplicit);
  }
  tmtest::TempDir root, local, outsideDir;
};

// The server's 552 after the upload's data, and a data connection the server drops
// in either direction: failures, and the local file stays.
TEST_P(FtpFaults, RefusedAndCutTransfers) {
  const fs::path source = fs::path(local.path()) / "s.bin";
  WriteFile(source, RandomBytes(200000, 2));
  {
    FtpServer::Options o;
    o.storReply = "552 Quota exceeded.";
    auto server = Start(o);
    Client client;
    To(client, *server);
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile("s.bin");
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 141);
    EXPECT_EQ(text, "141: 552 Quota exceeded.");
    // The session goes on in step.
    client.ftp.SetCommand("NOOP");
    EXPECT_EQ(client.ftp.LastReply().substr(0, 3), "200");
  }
  {
    FtpServer::Options o;
    o.dropDataAfter = 50000;
    auto server = Start(o);
    WriteFile(fs::path(root.path()) / "r.bin", RandomBytes(200000, 3));
    Client client;
    To(client, *server);
    const fs::path target = fs::path(local.path()) / "r.bin";
    WriteFile(target, "old");
    client.ftp.SetOverwrite(true);
    client.ftp.SetLocalFile(target.string());
    client.ftp.SetRemoteFile("r.bin");
    EXPECT_NE(CodeOf([&] { client.ftp.Download(); }), 0);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_TRUE(ftptest::StagingFiles(target.parent_path()).empty());
    client.ftp.SetLocalFile(source.string());
    client.ftp.SetRemoteFile("cut.bin");
    EXPECT_NE(CodeOf([&] { client.ftp.Upload(); }), 0);
  }
  EXPECT_EQ(ReadFile(source), RandomBytes(200000, 2));
}

// A log-on whose TYPE the server refuses fails and leaves no session behind: nothing
// moves in the type the server was left in (its ASCII would change a binary file's
// bytes). Refused twice in a row from the first log-on on, and at the log-on an
// action makes after the server hung up; each time the next action logs on again and
// the file goes whole.
TEST_P(FtpFaults, ARefusedTypeFailsTheLogOnAndNothingMovesInTheServersType) {
  const std::string bytes = RandomBytes(300000, 7);  // holds CR and LF bytes
  WriteFile(fs::path(root.path()) / "r.bin", bytes);
  const std::string refusal = "504 Type not available.";
  auto server = Start({});
  server->SetFaults({FtpFault::Reply("TYPE", 1, refusal), FtpFault::Reply("TYPE", 2, refusal)});
  Client client;
  To(client, *server);
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Logon(); }, &text), 141);
  EXPECT_EQ(text, "141: " + refusal);
  EXPECT_FALSE(client.ftp.Connected());
  const fs::path target = fs::path(local.path()) / "r.bin";
  client.ftp.SetOverwrite(true);
  client.ftp.SetLocalFile(target.string());
  client.ftp.SetRemoteFile("r.bin");
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }), 141);  // its own log-on meets the second refusal
  EXPECT_FALSE(client.ftp.Connected());
  EXPECT_TRUE(server->Commands("RETR").empty());
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }), 0);
  EXPECT_EQ(ReadFile(target), bytes);

  // The server hangs up; the log-on the upload makes first is refused its TYPE.
  server->SetFaults({FtpFault::ReplyAndClose("NOOP", 1, "421 Closing."), FtpFault::Reply("TYPE", 1, refusal)});
  EXPECT_NE(CodeOf([&] { client.ftp.SetCommand("NOOP"); }), 0);
  client.ftp.SetLocalFile(target.string());
  client.ftp.SetRemoteFile("up.bin");
  EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }), 141);
  EXPECT_FALSE(client.ftp.Connected());
  EXPECT_TRUE(server->Commands("STOR").empty());
  EXPECT_FALSE(fs::exists(fs::path(root.path()) / "up.bin"));
  EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }), 0);
  EXPECT_EQ(ReadFile(fs::path(root.path()) / "up.bin"), bytes);
}

// The staging file stays open from its creation until the data is in it: a link put
// in under its name before the data starts (here as the RETR goes out) is never
// written through, and the outside file keeps its bytes; the download fails and
// LocalFile is left as it was, the link gone. The next download is whole.
TEST_P(FtpFaults, ALinkPutUnderTheStagingNameIsNeverWrittenThrough) {
  auto server = Start({});
  WriteFile(fs::path(root.path()) / "r.bin", RandomBytes(300000, 4));
  const fs::path target = fs::path(local.path()) / "r.bin";
  fs::path partial;  // the staging file, a fresh name: found as the RETR goes out
  const fs::path outside = fs::path(outsideDir.path()) / "report.doc";
  WriteFile(target, "old");
  WriteFile(outside, "the report kept elsewhere");
  Client client;
  To(client, *server);
  client.ftp.SetPassive(GetParam() != FtpServer::Tls::None);
  client.ftp.SetOverwrite(true);
  client.ftp.SetLocalFile(target.string());
  client.ftp.SetRemoteFile("r.bin");
  client.ftp.Logon();
  // Plain, the server connects in active mode half a second after the RETR; under TLS
  // (passive) the data waits for the RETR's reply, and pyftpdlib resets a data
  // connection whose handshake comes before it runs the command, so it is not delayed.
  if (GetParam() == FtpServer::Tls::None) server->SetFaults({tmtest::FtpFault::Delay("RETR", 1, 0.5)});
  bool swapped = false;
  client.ftp.OnPITrail = [&](TkivFTPS&, TkivFTPSPITrailEventParams& p) {
    if (swapped || p.Message.rfind("RETR", 0) != 0) return;
    swapped = true;
    const auto staging = ftptest::StagingFiles(local.path());
    ASSERT_EQ(staging.size(), 1u);
    partial = staging[0];
    const fs::path link = target.string() + ".link";
    fs::create_symlink(outside, link);
    fs::rename(link, partial);  // in one step, over the staging file
  };
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 4) << text;
  EXPECT_TRUE(swapped);
  EXPECT_TRUE(ReadFile(outside) == "the report kept elsewhere") << ReadFile(outside).size();
  EXPECT_TRUE(ReadFile(target) == "old") << ReadFile(target).size();
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  client.ftp.Download();
  EXPECT_TRUE(ReadFile(target) == RandomBytes(300000, 4));
  EXPECT_EQ(ReadFile(outside), "the report kept elsewhere");
}

// A server that sends a transfer's final reply at once, without the preliminary one,
// and the data after it: the data connection (under TLS its handshake, which waits
// for the server's answer to the command) still goes, and the transfer completes with
// everything the server sent.
TEST_P(FtpFaults, AFinalReplyWithoutAPreliminaryOneStillGetsTheData) {
  WriteFile(fs::path(root.path()) / "r.bin", RandomBytes(150000, 6));
  auto server = Start({});
  Client client;
  To(client, *server);
  client.ftp.SetTimeout(5);
  client.ftp.Logon();
  server->SetFaults({tmtest::FtpFault::FinalFirst("RETR", 0), tmtest::FtpFault::FinalFirst("LIST", 0)});
  client.ftp.SetRemoteFile("r.bin");
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 0) << text;
  EXPECT_TRUE(client.received == RandomBytes(150000, 6)) << client.received.size();
  client.ftp.SetRemoteFile("");
  EXPECT_EQ(CodeOf([&] { client.ftp.ListDirectoryLong(); }, &text), 0) << text;
  ASSERT_EQ(client.entries.size(), 1u);
  EXPECT_EQ(client.entries[0].FileName, "r.bin");
  for (const auto& [direction, line] : client.trail) {
    if (direction == 1) {
      EXPECT_NE(line[0], '1') << "the server sent a preliminary reply: " << line;
    }
  }
}

// A resume, and a download to a device, write where LocalFile led when the download
// began, through what was opened then: a link put under the name before the data
// starts (here as the first command of the transfer goes out) is never followed, and
// the outside file keeps its bytes.
TEST_P(FtpFaults, AResumeOrADeviceIsWrittenThroughWhatWasOpenedAtTheStart) {
  auto server = Start({});
  const std::string remote = RandomBytes(300000, 5);
  WriteFile(fs::path(root.path()) / "r.bin", remote);
  const fs::path outside = fs::path(outsideDir.path()) / "report.doc";
  struct Case {
    const char* what;
    std::string startByte;
    std::function<fs::path()> prepare;  // LocalFile
  };
  const fs::path resumed = fs::path(local.path()) / "r.bin", kept = fs::path(local.path()) / "kept";
  const Case cases[] = {
      {"resume", "100000",
       [&] {
         WriteFile(resumed, remote.substr(0, 100000));
         fs::create_hard_link(resumed, kept);  // the file itself, whatever its name comes to lead to
         return resumed;
       }},
      {"device", "",
       [&] {
         const fs::path device = fs::path(local.path()) / "null";
         fs::create_symlink("/dev/null", device);
         return device;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(outside, "the report kept elsewhere");
    const fs::path target = c.prepare();
    Client client;
    To(client, *server);
    client.ftp.SetOverwrite(true);
    client.ftp.SetLocalFile(target.string());
    client.ftp.SetRemoteFile("r.bin");
    client.ftp.SetStartByte(c.startByte);
    client.ftp.Logon();
    bool swapped = false;
    client.ftp.OnPITrail = [&](TkivFTPS&, TkivFTPSPITrailEventParams& p) {
      if (swapped || p.Direction != 0 || (p.Message.rfind("REST", 0) != 0 && p.Message.rfind("RETR", 0) != 0)) return;
      swapped = true;
      const fs::path link = target.string() + ".link";
      fs::create_symlink(outside, link);
      fs::rename(link, target);  // in one step, over LocalFile
    };
    std::string text;
    EXPECT_EQ(CodeOf([&] { client.ftp.Download(); }, &text), 0) << text;
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(ReadFile(outside) == "the report kept elsewhere") << ReadFile(outside).size();
    if (!c.startByte.empty()) {
      EXPECT_TRUE(ReadFile(kept) == remote) << ReadFile(kept).size();
    }
    fs::remove(target);
  }
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpFaults, ::testing::Values(FtpServer::Tls::None, FtpServer::Tls::Explicit),
                         [](const ::testing::TestParamInfo<FtpServer::Tls>& info) {
                           return std::string(info.param == FtpServer::Tls::None ? "plain" : "explicit_tls");
                         });

// Two sessions with one vsftpd at once, each in a server process of its own that
// demands that data connections resume a TLS session: interleaved transfers of both
// go through (which session a connection offers is tested with the TLS session).
struct FtpTlsSessions : TlsTrustTest {};

TEST_F(FtpTlsSessions, EachSessionResumesItsOwnTlsSession) {
  tmtest::TempDir root;
  WriteFile(fs::path(root.path()) / "r.bin", RandomBytes(40000, 7));
  FtpServer::Options o;
  o.kind = FtpServer::Kind::Vsftpd;
  o.root = root.path();
  o.tls = FtpServer::Tls::Explicit;
  TlsTrustTest::SetUp();
  tmtest::ServeTestCertificate(o);
  FtpServer server(o);
  for (int version : {0x800, 0x2000}) {
    SCOPED_TRACE(version);
    Client a, b;
    for (Client* c : {&a, &b}) {
      c->To(server.Host(), server.Port(), "anonymous", "x");
      c->ftp.SetSSLStartMode(sslExplicit);
      c->ftp.Core().SSLEnabledProtocols = version;
      c->ftp.SetRemoteFile("r.bin");
    }
    a.ftp.Logon();
    b.ftp.Logon();
    for (Client* c : {&a, &b, &a}) {
      c->received.clear();
      c->ftp.Download();
      EXPECT_EQ(c->received, RandomBytes(40000, 7));
    }
  }
}

// A server slow to take the upload's command still gets the whole file: the data
// goes once it answered, not while the command waits.
TEST(FtpSlowServer, UploadArrivesWhole) {
  tmtest::TempDir root, local;
  const fs::path source = fs::path(local.path()) / "s.bin";
  WriteFile(source, RandomBytes(3000, 4));
  FtpServer::Options o;
  o.root = root.path();
  o.faults = {tmtest::FtpFault::Delay("STOR", 0, 0.3)};
  FtpServer server(o);
  Client client;
  client.To(server.Host(), server.Port());
  client.ftp.SetTimeout(10);
  client.ftp.SetLocalFile(source.string());
  client.ftp.SetRemoteFile("s.bin");
  EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }), 0);
  EXPECT_EQ(ReadFile(fs::path(root.path()) / "s.bin"), RandomBytes(3000, 4));
}

TEST(FtpComponent, DefaultsAndLocalRefusals) {
  Client client;
  TkivFTPS fresh;
  EXPECT_EQ(fresh.Timeout(), 60);
  EXPECT_TRUE(fresh.Passive());
  EXPECT_FALSE(fresh.Overwrite());
  EXPECT_EQ(fresh.SSLStartMode(), sslAutomatic);
  EXPECT_EQ(fresh.FirewallType(), fwNone);
  EXPECT_EQ(fresh.FirewallPort(), 80);
  EXPECT_EQ(fresh.RemotePort(), 21);
  EXPECT_EQ(fresh.TransferMode(), tmDefault);
  EXPECT_TRUE(fresh.Idle());
  EXPECT_EQ(fresh.Config("UseEPSV"), "False");
  EXPECT_EQ(fresh.Config("UseEPSV=yes"), "");
  EXPECT_EQ(fresh.Config("UseEPSV"), "True");
  EXPECT_EQ(fresh.Config("InBufferSize"), "64000");
  // The line length of listings, not the data connection's receive block.
  EXPECT_EQ(fresh.Config("MaxLineLength"), "2048");
  EXPECT_EQ(fresh.Config("MaxLineLength=4096"), "");
  EXPECT_EQ(fresh.Config("MaxLineLength"), "4096");
  std::string text;
  EXPECT_EQ(CodeOf([&] { fresh.Config("NoSuchSetting"); }, &text), -1);
  EXPECT_EQ(text, "-1: Unknown config setting.");
  fresh.SetPassive(false);
  EXPECT_FALSE(fresh.Passive());

  // Local refusals before any traffic: no server needed (the port is closed).
  tmtest::TempDir local;
  const fs::path existing = fs::path(local.path()) / "e.txt";
  WriteFile(existing, "e");
  ScriptedPeer peer(kLogOn);
  client.To("127.0.0.1", peer.Port());
  // Each refusal in its own words.
  const std::string none = (fs::path(local.path()) / "none").string();
  struct Refusal {
    const char* what;
    std::string localFile, remoteFile;
    std::function<void()> action;
    std::string text;
  } refusals[] = {
      {"download onto a file", existing.string(), "e.txt", [&] { client.ftp.Download(); },
       "148: LocalFile already exists and Overwrite is False."},
      {"upload without a remote file", existing.string(), "", [&] { client.ftp.Upload(); },
       "146: Please specify a remote file for upload."},
      {"append without a remote file", existing.string(), "", [&] { client.ftp.Append(); },
       "146: Please specify a remote file for upload."},
      {"upload without a local file", "", "r", [&] { client.ftp.Upload(); },
       "145: Please specify a local file for upload."},
      {"store-unique without a local file", "", "", [&] { client.ftp.StoreUnique(); },
       "145: Please specify a local file for upload."},
      {"upload of a local file that cannot be read", none, "r", [&] { client.ftp.Upload(); },
       "145: Can't open LocalFile for reading."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    client.ftp.SetLocalFile(r.localFile);
    client.ftp.SetRemoteFile(r.remoteFile);
    CodeOf(r.action, &text);
    EXPECT_EQ(text, r.text);
  }
}

// A second action from a handler inside a running one is refused as busy.
TEST(FtpComponent, SecondActionFromAHandlerIsBusy) {
  tmtest::TempDir root, local;
  WriteFile(fs::path(root.path()) / "r.bin", RandomBytes(100000, 4));
  FtpServer::Options o;
  o.root = root.path();
  FtpServer server(o);
  Client client;
  client.To(server.Host(), server.Port());
  int busy = 0;
  client.ftp.OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams&) {
    if (busy == 0) busy = CodeOf([&] { f.Upload(); });
  };
  client.ftp.SetLocalFile((fs::path(local.path()) / "r.bin").string());
  client.ftp.SetRemoteFile("r.bin");
  client.ftp.Download();
  EXPECT_EQ(busy, 143);
  EXPECT_EQ(ReadFile(fs::path(local.path()) / "r.bin"), RandomBytes(100000, 4));
  EXPECT_TRUE(client.ftp.Idle());
}

}  // namespace

// Log-on and a download through each kind of proxy: the data connection takes the
// control connection's proxy and stays passive (the server could not reach us).
TEST(FtpProxies, LogOnAndDownloadThroughEachProxy) {
  using Maker = std::function<std::unique_ptr<tmtest::ProxyProcess>()>;
  const tmtest::ProxyCredentials logOn{"clinic", "s3cret"};
  struct Row {
    const char* name;
    Maker proxy;
    TFirewallTypes type;
    std::string user, password;
  } rows[] = {
      {"tinyproxy", [] { return std::make_unique<tmtest::TinyProxy>(); }, fwTunnel, "", ""},
      {"microsocks with a log-on", [&] { return std::make_unique<tmtest::MicroSocks>(logOn); }, fwSOCKS5, "clinic",
       "s3cret"},
      {"dante socks4", [] { return std::make_unique<tmtest::DanteProxy>(); }, fwSOCKS4, "clinic", ""},
  };
  tmtest::TempDir root, local;
  const std::string bytes = RandomBytes(40000, 11);
  WriteFile(fs::path(root.path()) / "r.bin", bytes);
  FtpServer::Options o;
  o.root = root.path();
  FtpServer server(o);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto proxy = r.proxy();
    Client client;
    client.ftp.SetFirewallType(r.type);
    client.ftp.SetFirewallHost("127.0.0.1");
    client.ftp.SetFirewallPort(proxy->Port());
    client.ftp.SetFirewallUser(r.user);
    client.ftp.SetFirewallPassword(r.password);
    client.ftp.SetPassive(false);  // through a proxy data stays passive all the same
    client.To(server.Host(), server.Port());
    const fs::path target = fs::path(local.path()) / (std::string(r.name) + ".bin");
    client.ftp.SetLocalFile(target.string());
    client.ftp.SetRemoteFile("r.bin");
    client.ftp.Download();
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_TRUE(server.Commands("PORT").empty());
    client.ftp.Logoff();
  }
}
