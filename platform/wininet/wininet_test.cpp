/*
 * Runs the FTP calls of the WinInet interface against real server programs and against scripted
 * peers that play back fixed replies. A test opens a session and a connection through one of two
 * small client classes, drives the API, then checks the result on disk, in the server's command
 * log or in the error code and reply text. Many tests end with one more command on the same
 * connection: a final reply left unread would be taken as the answer to that command, so its
 * success shows that commands and replies still pair up. Error codes are checked right after the
 * call that failed, before another call can replace them. The descriptor and callback tests share
 * globals with their callbacks, and set them before registering the callback.
 */
#include "platform/wininet/wininet.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FtpServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace wininet {
namespace {

using tmtest::FtpServer;

// The same size and seed give the same bytes on each run, as the standard fixes the output of
// mt19937. The cast keeps the low 8 bits of each output, so CR, LF and NUL can turn up and a text
// conversion would show as a difference.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Gives the server reply kept from the last call, or an empty string when it cannot be fetched,
// which then fails a comparison with an expected code. `len` goes in as the buffer's capacity and
// comes back as the length of the text.
std::string LastResponse() {
  char buf[4096];
  DWORD err = 0, len = sizeof buf;
  if (!InternetGetLastResponseInfoA(&err, buf, &len)) return {};
  return std::string(buf, len);
}

// One session and one logged-on connection to a server the test started.
class Client {
 public:
  // Does not check for failure itself: a refused connection leaves conn_ null, and tests assert on
  // conn(). The passive flag is fixed here for the whole connection, so a test that wants both
  // modes needs two clients.
  Client(const FtpServer& srv, bool vsftpd, bool passive = true) {
    session_ = InternetOpenA("tallowmere", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    conn_ = InternetConnectA(session_, srv.Host().c_str(), static_cast<INTERNET_PORT>(srv.Port()),
                             vsftpd ? "anonymous" : "user", vsftpd ? "x@y" : "pass",
                             INTERNET_SERVICE_FTP, passive ? INTERNET_FLAG_PASSIVE : 0, 1);
  }
  // Closing the session also closes the connection opened under it, so conn_ needs no close of its
  // own.
  ~Client() {
    if (session_) InternetCloseHandle(session_);
  }
  HINTERNET conn() const { return conn_; }

  // True only when each write took its whole block and the close succeeded. The close matters as
  // much as the writes, since a server's refusal of the stored file can surface there. Empty data
  // makes no write at all, and open plus close still leaves an empty file.
  bool Upload(const std::string& remote, const std::string& data, DWORD block = 1024) {
    HINTERNET f = FtpOpenFileA(conn_, remote.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!f) return false;
    bool ok = true;
    for (std::size_t at = 0; at < data.size() && ok; at += block) {
      // The last block is cut to what remains: 5000 bytes in blocks of 1024 go out as four full
      // writes and one of 904.
      DWORD n = static_cast<DWORD>(std::min<std::size_t>(block, data.size() - at)), written = 0;
      ok = InternetWriteFile(f, data.data() + at, n, &written) && written == n;
    }
    // The close stands first so that it runs even after a failed write; with `ok` first it would
    // be skipped, and the open handle would block every later call on the connection.
    return InternetCloseHandle(f) && ok;
  }

  // The file's bytes, or nullopt when any call failed; `reads` gets each read's count.
  std::optional<std::string> Download(const std::string& remote, std::vector<DWORD>* reads = nullptr) {
    HINTERNET f = FtpOpenFileA(conn_, remote.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!f) return std::nullopt;
    std::string out;
    char buf[1024];
    for (;;) {
      DWORD got = 0;
      if (!InternetReadFile(f, buf, sizeof buf, &got)) {
        // The handle must go on this path too, or the next call on the connection would be
        // answered with a transfer in progress.
        InternetCloseHandle(f);
        return std::nullopt;
      }
      if (reads) reads->push_back(got);
      out.append(buf, got);
      // A short read marks the end, so a file whose size is a multiple of 1024 needs one more read
      // that returns 0: 2048 bytes give 1024, 1024, 0.
      if (got < sizeof buf) break;
    }
    InternetCloseHandle(f);
    return out;
  }

 private:
  // Owns the connection as well: closing this handle ends conn_.
  HINTERNET session_ = nullptr;
  HINTERNET conn_ = nullptr;
};

// One server program to run the suite against; `name` becomes the suffix of the generated test
// names, so it must hold only letters, digits and underscores.
struct ServerParam {
  FtpServer::Kind kind;
  const char* name;
};

// Runs each of its tests once per server kind, with a fresh folder and a fresh server each time.
// dir_ is declared before server_, so the server is destroyed first, while its root folder still
// exists.
class FtpBothServers : public ::testing::TestWithParam<ServerParam> {
 protected:
  void SetUp() override {
    FtpServer::Options o;
    o.kind = GetParam().kind;
    o.root = dir_.path();
    server_ = std::make_unique<FtpServer>(o);
  }
  // Chooses the log-on in Client and the form of path a test should expect from the server.
  bool vsftpd() const { return GetParam().kind == FtpServer::Kind::Vsftpd; }
  tmtest::TempDir dir_;
  std::unique_ptr<FtpServer> server_;
};

TEST_P(FtpBothServers, FoldersRenameDeleteAndCurrentDirectory) {
  Client c(*server_, vsftpd());
  ASSERT_NE(c.conn(), nullptr) << GetLastError() << " " << LastResponse();
  char buf[260];
  DWORD len = sizeof buf;
  ASSERT_TRUE(FtpGetCurrentDirectoryA(c.conn(), buf, &len));
  std::string home(buf, len);
  // vsftpd reports the real path of the root, so the expected value is made canonical in case the
  // temporary folder is reached through a symbolic link. The other server shows its root as "/".
  EXPECT_EQ(home, vsftpd() ? std::filesystem::canonical(dir_.path()).string() : "/");

  ASSERT_TRUE(FtpCreateDirectoryA(c.conn(), "type3"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "type3"));
  ASSERT_TRUE(FtpSetCurrentDirectoryA(c.conn(), "type3"));
  // The previous call replaced `len` with the length of the path, so the capacity has to be set
  // again.
  len = sizeof buf;
  ASSERT_TRUE(FtpGetCurrentDirectoryA(c.conn(), buf, &len));
  // A home of "/" is replaced by nothing before the join, which gives "/type3" and not "//type3".
  EXPECT_EQ(std::string(buf, len), (home == "/" ? "" : home) + "/type3");

  // The name is relative and lands in type3 because of the directory change above; the checks that
  // follow look at the disk, not at what the server says.
  ASSERT_TRUE(c.Upload("a.wav", "abc"));
  ASSERT_TRUE(FtpRenameFileA(c.conn(), "a.wav", "b.wav"));
  EXPECT_EQ(dir_.Read("type3/b.wav"), "abc");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "type3/a.wav"));
  ASSERT_TRUE(FtpDeleteFileA(c.conn(), "b.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "type3/b.wav"));

  // Refusals carry the server's reply.
  EXPECT_FALSE(FtpDeleteFileA(c.conn(), "missing.wav"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  // Just the three-digit code is compared, because the wording after it is up to each server.
  EXPECT_EQ(LastResponse().substr(0, 3), "550");
  EXPECT_FALSE(FtpRenameFileA(c.conn(), "missing.wav", "x.wav"));
  EXPECT_FALSE(FtpSetCurrentDirectoryA(c.conn(), "nowhere"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  // The connection is still in step after the refusals.
  EXPECT_TRUE(FtpSetCurrentDirectoryA(c.conn(), ".."));
}

TEST_P(FtpBothServers, TransfersAreByteIdentical) {
  // A new client for each mode, as the mode is chosen when connecting. Without the passive flag
  // the client listens and the server opens the data connection.
  for (bool passive : {true, false}) {
    Client c(*server_, vsftpd(), passive);
    ASSERT_NE(c.conn(), nullptr);
    // 0 has nothing to write, 1 is a single short block, 1024 and 2048 end exactly on the read
    // buffer and so finish with an empty read, and 10 MiB takes many rounds.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{2048},
                             std::size_t{10} << 20}) {
      SCOPED_TRACE("size " + std::to_string(size) + (passive ? " passive" : " active"));
      // Adding `passive` to the seed gives the two modes different contents: 1024 bytes use seed
      // 1025 in passive mode and 1024 in active mode. The file name is the same in both, so a file
      // left from the first pass does not match in the second.
      std::string data = RandomBytes(size, static_cast<unsigned>(size) + passive);
      std::string name = "f" + std::to_string(size) + ".bin";
      // The large file goes out in 160 writes of 64 KiB instead of 10240 writes of 1 KiB.
      ASSERT_TRUE(c.Upload(name, data, size > 100000 ? 65536 : 1024)) << LastResponse();
      ASSERT_EQ(dir_.Read(name), data);
      // The uploaded copy is replaced by one the test writes itself, so the download does not
      // depend on how the server created its file.
      std::filesystem::remove(dir_ / name);
      tmtest::WriteFile(dir_ / name, data);
      auto back = c.Download(name);
      ASSERT_TRUE(back.has_value()) << GetLastError() << " " << LastResponse();
      // Comparing inside EXPECT_TRUE keeps a failure from printing up to 10 MiB of bytes.
      EXPECT_TRUE(*back == data);
    }
  }
}

TEST_P(FtpBothServers, ListsFolderEntries) {
  // The names contain spaces, so a listing parser that took just the last word of a line would
  // lose part of them.
  dir_.Write("type3/N 0305-001 00012.wav", std::string(1500, 'x'));
  dir_.Write("type3/N 0305-001 00012.hdr_", "h");
  std::filesystem::create_directories(dir_ / "type3/sub");
  std::filesystem::create_directories(dir_ / "empty");
  Client c(*server_, vsftpd());
  ASSERT_NE(c.conn(), nullptr);

  WIN32_FIND_DATAA d;
  // "*.*" has to match names without a dot as well, or `sub` would be missing from the result.
  HINTERNET f = FtpFindFirstFileA(c.conn(), "type3/*.*", &d, INTERNET_FLAG_RELOAD, 0);
  ASSERT_NE(f, nullptr) << GetLastError();
  std::map<std::string, WIN32_FIND_DATAA> seen;
  // The first entry is already in `d` when the search opens, so it is stored before the first call
  // for a next one.
  do seen[d.cFileName] = d;
  while (InternetFindNextFileA(f, &d));
  // This code tells the normal end of the list from a search that broke off.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  ASSERT_TRUE(InternetCloseHandle(f));
  // Two files and one folder; entries for "." or ".." would raise the count.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["N 0305-001 00012.wav"].nFileSizeLow, 1500u);
  EXPECT_EQ(seen["N 0305-001 00012.wav"].dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(seen["sub"].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  // Listed today: the date part of the entry's time is today's.
  auto when = FileTimeToDateTime(seen["N 0305-001 00012.hdr_"].ftLastWriteTime);
  auto now = platform::DateTime::FromTimeT(std::time(nullptr));
  // Just the dates are compared: the file was written a little before `now` was taken, so the
  // times of day may differ.
  EXPECT_EQ(when.DateOnly(), now.DateOnly());

  // A mask keeps the matching names only.
  f = FtpFindFirstFileA(c.conn(), "type3/*.hdr_", &d, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(d.cFileName, "N 0305-001 00012.hdr_");
  EXPECT_FALSE(InternetFindNextFileA(f, &d));
  // An open search holds the connection, so it must be closed before the next search can start.
  InternetCloseHandle(f);

  // Empty and missing folders give nothing, and the connection stays usable.
  EXPECT_EQ(FtpFindFirstFileA(c.conn(), "empty/*.*", &d, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_EQ(FtpFindFirstFileA(c.conn(), "missing/*.*", &d, 0, 0), nullptr);
  EXPECT_TRUE(FtpSetCurrentDirectoryA(c.conn(), "type3"));

  auto lists = server_->Commands("LIST");
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0], "LIST type3");
  EXPECT_EQ(lists[2], "LIST empty");
}

// A transfer stopped with data read ahead but not handed out: closing drops it,
// the server's answer to the broken transfer is taken, and the next transfer on
// the connection gets its own bytes and its own reply.
TEST_P(FtpBothServers, DownloadClosedWithDataBufferedKeepsTheConnectionInStep) {
  // 4 MiB is far more than the 3072 bytes read below, so the close comes in mid-transfer. The
  // second file has other contents and another size, which would reveal bytes left over from the
  // first.
  const std::string big = RandomBytes(4 << 20, 11), small = RandomBytes(3000, 12);
  tmtest::WriteFile(dir_ / "big.bin", big);
  tmtest::WriteFile(dir_ / "small.bin", small);
  Client c(*server_, vsftpd());
  ASSERT_NE(c.conn(), nullptr);
  HINTERNET f = FtpOpenFileA(c.conn(), "big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  ASSERT_NE(f, nullptr);
  char buf[1024];
  for (int i = 0; i < 3; ++i) {
    DWORD got = 0;
    ASSERT_TRUE(InternetReadFile(f, buf, sizeof buf, &got));
    ASSERT_EQ(got, sizeof buf);
    // Read i must be the 1024 bytes at offset i * 1024, so nothing is skipped or repeated while
    // data is read ahead.
    EXPECT_EQ(std::string(buf, got), big.substr(static_cast<std::size_t>(i) * 1024, 1024));
  }
  EXPECT_TRUE(InternetCloseHandle(f));
  auto back = c.Download("small.bin");
  ASSERT_TRUE(back.has_value()) << GetLastError() << " " << LastResponse();
  EXPECT_TRUE(*back == small);
  // A reply still unread from either transfer would be taken as the answer here, and its code
  // would not be 200.
  EXPECT_TRUE(FtpCommandA(c.conn(), 0, FTP_TRANSFER_TYPE_ASCII, "NOOP", 0, nullptr));
  EXPECT_EQ(LastResponse().substr(0, 3), "200");
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpBothServers,
                         ::testing::Values(ServerParam{FtpServer::Kind::PyFtpd, "pyftpdlib"},
                                           ServerParam{FtpServer::Kind::Vsftpd, "vsftpd"}),
                         [](const auto& info) { return std::string(info.param.name); });

// For tests that need their own server options: no server runs until the test calls Start(). The
// server is then a local of the test, so it stops before dir_ is removed.
class FtpPy : public ::testing::Test {
 protected:
  std::unique_ptr<FtpServer> Start(FtpServer::Options o = {}) {
    // Replaces whatever root the caller set, so the files made through dir_ are the ones the
    // server shows.
    o.root = dir_.path();
    return std::make_unique<FtpServer>(o);
  }
  tmtest::TempDir dir_;
};

TEST_F(FtpPy, DosListingIsRead) {
  FtpServer::Options o;
  // Lines in the DOS style lay out date, size and folder mark differently from the Unix style, yet
  // must yield the same fields.
  o.listStyle = FtpServer::ListStyle::Dos;
  auto srv = Start(o);
  dir_.Write("type5/S 0101-002 00012.dss", std::string(3000, 'd'));
  std::filesystem::create_directories(dir_ / "type5/inner");
  Client c(*srv, false);
  WIN32_FIND_DATAA d;
  HINTERNET f = FtpFindFirstFileA(c.conn(), "type5/*.*", &d, 0, 0);
  ASSERT_NE(f, nullptr);
  std::map<std::string, WIN32_FIND_DATAA> seen;
  do seen[d.cFileName] = d;
  while (InternetFindNextFileA(f, &d));
  InternetCloseHandle(f);
  // One file and one folder, with no extra entries for the folder itself or its parent.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["S 0101-002 00012.dss"].nFileSizeLow, 3000u);
  EXPECT_EQ(seen["inner"].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  auto when = FileTimeToDateTime(seen["inner"].ftLastWriteTime);
  auto now = platform::DateTime::FromTimeT(std::time(nullptr));
  EXPECT_EQ(when.DateOnly(), now.DateOnly());
}

TEST_F(FtpPy, WrongPasswordAndNoServer) {
  auto srv = Start();
  HINTERNET s = InternetOpenA("t", 0, nullptr, nullptr, 0);
  EXPECT_EQ(InternetConnectA(s, srv->Host().c_str(), static_cast<INTERNET_PORT>(srv->Port()), "user",
                             "wrong", INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 1),
            nullptr);
  // A refused log-on has an error code of its own, not the general one for server refusals, but
  // the server's 530 reply can still be fetched.
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_PASSWORD);
  EXPECT_EQ(LastResponse().substr(0, 3), "530");
  // The port is noted before the server goes away; once it has stopped, the second attempt meets a
  // port where it no longer listens.
  int port = srv->Port();
  srv.reset();
  EXPECT_EQ(InternetConnectA(s, "127.0.0.1", static_cast<INTERNET_PORT>(port), "user", "pass",
                             INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 1),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  InternetCloseHandle(s);
}

TEST_F(FtpPy, ReadsFillTheBufferAndReportTheSize) {
  auto srv = Start();
  dir_.Write("two.bin", RandomBytes(2048, 7));
  Client c(*srv, false);
  std::vector<DWORD> reads;
  auto data = c.Download("two.bin", &reads);
  ASSERT_TRUE(data.has_value());
  // 2048 is exactly two buffers, so the second read is still full and a third, successful read of
  // 0 bytes reports the end.
  EXPECT_EQ(reads, (std::vector<DWORD>{1024, 1024, 0}));

  HINTERNET f = FtpOpenFileA(c.conn(), "two.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  ASSERT_NE(f, nullptr);
  // Starts as 7 so that the 0 expected below can only have been written by the call.
  DWORD high = 7;
  EXPECT_EQ(FtpGetFileSize(f, &high), 2048u);
  EXPECT_EQ(high, 0u);
  // Closed before the end: the connection stays in step.
  InternetCloseHandle(f);
  char buf[64];
  DWORD len = sizeof buf;
  EXPECT_TRUE(FtpGetCurrentDirectoryA(c.conn(), buf, &len));

  // A refused open returns no handle, and the reply that explains it remains available.
  EXPECT_EQ(FtpOpenFileA(c.conn(), "missing.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(LastResponse().substr(0, 3), "550");
}

TEST_F(FtpPy, CallsWhileAHandleIsOpenAnswerInProgressWithoutTraffic) {
  auto srv = Start();
  dir_.Write("a.bin", "abc");
  dir_.Write("d/x", "x");
  Client c(*srv, false);
  // An open file and an open search must block the connection in the same way, so both kinds of
  // handle go through the same calls.
  for (bool search : {false, true}) {
    WIN32_FIND_DATAA d;
    HINTERNET h = search ? FtpFindFirstFileA(c.conn(), "d/*.*", &d, 0, 0)
                         : FtpOpenFileA(c.conn(), "a.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(h, nullptr);
    // Drops the commands that opening the handle caused, so the log checked below covers just the
    // refused calls.
    srv->ClearCommands();
    char buf[64];
    DWORD len = sizeof buf;
    EXPECT_FALSE(FtpSetCurrentDirectoryA(c.conn(), "d"));
    EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
    EXPECT_FALSE(FtpGetCurrentDirectoryA(c.conn(), buf, &len));
    EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
    EXPECT_FALSE(FtpCommandA(c.conn(), 0, FTP_TRANSFER_TYPE_ASCII, "NOOP", 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
    EXPECT_EQ(FtpOpenFileA(c.conn(), "a.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
    // The calls were turned down on the client's side. A command sent now could have its reply
    // mixed up with that of the running transfer.
    EXPECT_TRUE(srv->Commands().empty());
    InternetCloseHandle(h);
    EXPECT_TRUE(FtpCommandA(c.conn(), 0, FTP_TRANSFER_TYPE_ASCII, "NOOP", 0, nullptr));
    // Exactly one: the NOOP refused earlier was dropped, not kept and sent once the handle closed.
    EXPECT_EQ(srv->Commands("NOOP").size(), 1u);
  }
}

TEST_F(FtpPy, RefusedStoreFailsAtClose) {
  FtpServer::Options o;
  o.storReply = "552 Quota exceeded.";
  auto srv = Start(o);
  Client c(*srv, false);
  // Five writes, four of 1024 bytes and one of 904. Upload's last API call is the close, so the
  // error and reply checked next are the ones left after it.
  EXPECT_FALSE(c.Upload("big.bin", RandomBytes(5000, 1)));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  // The stored reply keeps its line end.
  EXPECT_EQ(LastResponse(), "552 Quota exceeded.\r\n");
  EXPECT_TRUE(FtpCommandA(c.conn(), 0, FTP_TRANSFER_TYPE_ASCII, "NOOP", 0, nullptr));
}

// A transfer in whatever type the server was left in could change the bytes (ASCII
// turns CR LF into LF): a refused TYPE fails the transfer before it starts.
TEST_F(FtpPy, RefusedTypeFailsTheTransferBeforeItStarts) {
  auto srv = Start();
  // The CR LF pairs at the front are what an ASCII transfer would alter; the random part adds
  // arbitrary bytes.
  const std::string bytes = "one\r\ntwo\r\n" + RandomBytes(3000, 5);
  dir_.Write("there.bin", bytes);
  Client c(*srv, false);
  // Makes the server answer TYPE with a refusal until the faults are cleared.
  srv->SetFaults({tmtest::FtpFault::Reply("TYPE", 0, "425 No data connection.")});
  EXPECT_FALSE(c.Upload("up.bin", bytes));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(LastResponse(), "425 No data connection.\r\n");
  EXPECT_FALSE(c.Download("there.bin").has_value());
  // Neither transfer command was sent, so the server had no chance to create or send a file in the
  // wrong type.
  EXPECT_TRUE(srv->Commands("STOR").empty());
  EXPECT_TRUE(srv->Commands("RETR").empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "up.bin"));
  srv->SetFaults({});
  // With the fault gone the same connection carries the file both ways, CR LF pairs included.
  EXPECT_TRUE(c.Upload("up.bin", bytes));
  EXPECT_EQ(c.Download("up.bin"), bytes);
}

TEST_F(FtpPy, DroppedDataConnectionFailsTheTransfer) {
  FtpServer::Options o;
  // Both files below are far longer than 3000 bytes, so each transfer is cut in the middle.
  o.dropDataAfter = 3000;
  auto srv = Start(o);
  dir_.Write("long.bin", RandomBytes(200000, 3));
  Client c(*srv, false);
  // The end of an FTP stream is just the data connection closing, so a cut file looks like a
  // complete one. The download must fail and not hand back the part that arrived.
  EXPECT_FALSE(c.Download("long.bin").has_value());
  // The cut transfer must not cost the control connection, which is tried again after the upload
  // too.
  EXPECT_TRUE(FtpCommandA(c.conn(), 0, FTP_TRANSFER_TYPE_ASCII, "NOOP", 0, nullptr));
  EXPECT_FALSE(c.Upload("up.bin", RandomBytes(4 << 20, 4), 65536));
  EXPECT_TRUE(FtpCommandA(c.conn(), 0, FTP_TRANSFER_TYPE_ASCII, "NOOP", 0, nullptr));
}

TEST_F(FtpPy, CommandTextCannotSmuggleASecondCommand) {
  auto srv = Start();
  dir_.Write("keep.txt", "k");
  Client c(*srv, false);
  srv->ClearCommands();
  // Commands on the control connection are lines, so a line break inside the name would end this
  // DELE and start a second one. The name is refused before anything is sent.
  EXPECT_FALSE(FtpDeleteFileA(c.conn(), "x\r\nDELE keep.txt"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A bare LF counts as a line break too, and text passed straight to FtpCommandA gets the same
  // check as a file name.
  EXPECT_FALSE(FtpCommandA(c.conn(), 0, 0, "NOOP\nDELE keep.txt", 0, nullptr));
  EXPECT_TRUE(srv->Commands().empty());
  EXPECT_EQ(dir_.Read("keep.txt"), "k");
}

// ---- scripted servers: replies and data exactly as a test needs them ----------

using tmtest::ExpectLine;
using tmtest::PeerStep;
using tmtest::ScriptedPeer;

// The reply carries the port as two decimal numbers, high byte first: port 50000 becomes 195,80,
// since 195 * 256 + 80 = 50000.
std::string PassiveReply(int port) {
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
         ")\r\n";
}

// The log-on, then `middle`, then the QUIT.
std::vector<PeerStep> ControlScript(std::vector<PeerStep> middle, std::string greeting = "220 ready\r\n") {
  // Each ExpectLine stands for one command from the client, here the user name and the password.
  // `middle` must follow the same pattern, one ExpectLine per command in the order the client
  // sends them, or the replies answer the wrong commands.
  std::vector<PeerStep> script = {tmtest::Send(std::move(greeting)), ExpectLine(), tmtest::Send("331 password\r\n"),
                                  ExpectLine(), tmtest::Send("230 in\r\n")};
  script.insert(script.end(), middle.begin(), middle.end());
  script.push_back(ExpectLine());
  script.push_back(tmtest::Send("221 bye\r\n"));
  return script;
}

// The counterpart of Client for scripted control connections: it always connects in passive mode,
// so the script names the data port, and it takes a receive time-out.
class ScriptedClient {
 public:
  explicit ScriptedClient(const ScriptedPeer& control, DWORD receiveTimeoutMs = 5000) {
    session_ = InternetOpenA("t", 0, nullptr, nullptr, 0);
    // Set on the session before connecting, so that it already governs the greeting and the log-on
    // replies.
    InternetSetOptionA(session_, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeoutMs, sizeof receiveTimeoutMs);
    conn_ = InternetConnectA(session_, "127.0.0.1", static_cast<INTERNET_PORT>(control.Port()), "user", "pass",
                             INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 1);
  }
  ~ScriptedClient() { InternetCloseHandle(session_); }
  HINTERNET conn() const { return conn_; }
  // Tests use this to see whether the connection is in step: the answer must be the reply the
  // script holds for it, not one left from an earlier command.
  bool Noop() { return FtpCommandA(conn_, 0, FTP_TRANSFER_TYPE_ASCII, "NOOP", 0, nullptr); }

 private:
  HINTERNET session_ = nullptr;
  HINTERNET conn_ = nullptr;
};

// Polls every 10 ms for at most about 5 seconds and then returns either way, so a stuck peer
// cannot hang the test.
void WaitUntilFinished(const ScriptedPeer& peer) {
  for (int i = 0; i < 500 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The server has sent the whole file, closed the data connection and given its final
// reply before the first read: the data lies read ahead while the reply waits. Every
// byte still comes in full 1024-byte reads, the end is a short read, and the reply
// decides that read: a refusal fails it. Either way the connection stays in step.
TEST(FtpScripted, FinalReplyWaitingWhileDataIsBuffered) {
  struct Case {
    std::size_t size;
    const char* final;
    std::vector<DWORD> reads;  // what each successful read returned
    bool endsOk;               // the read that meets the end succeeds
  };
  // 5000 bytes are four reads of 1024 and one of 904. When the server refuses, the read that would
  // have returned 904 fails instead, so just four counts are listed; with 2048 bytes it is the
  // third, empty read that fails.
  const Case cases[] = {
      {0, "226 done\r\n", {0}, true},
      {0, "451 local error\r\n", {}, false},
      {2048, "226 done\r\n", {1024, 1024, 0}, true},
      {2048, "451 local error\r\n", {1024, 1024}, false},
      {5000, "226 done\r\n", {1024, 1024, 1024, 1024, 904}, true},
      {5000, "451 local error\r\n", {1024, 1024, 1024, 1024}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.size) + " bytes, " + k.final);
    const std::string data = RandomBytes(k.size, static_cast<unsigned>(k.size));
    // Built before the control peer, because its port goes into the scripted PASV reply.
    ScriptedPeer dataPeer({tmtest::Send(data), tmtest::Close()});
    // The client sends TYPE, SIZE, PASV and RETR, and later NOOP. The final reply follows the 150
    // at once, without waiting for another command.
    ScriptedPeer control(ControlScript({ExpectLine(), tmtest::Send("200 binary\r\n"),  // TYPE I
                                        ExpectLine(), tmtest::Send("213 " + std::to_string(k.size) + "\r\n"),
                                        ExpectLine(), tmtest::Send(PassiveReply(dataPeer.Port())),
                                        ExpectLine(), tmtest::Send("150 opening\r\n"), tmtest::Send(k.final),
                                        ExpectLine(), tmtest::Send("200 noop ok\r\n")}));
    ScriptedClient c(control);
    ASSERT_NE(c.conn(), nullptr) << GetLastError();
    HINTERNET f = FtpOpenFileA(c.conn(), "f.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(f, nullptr) << GetLastError();
    WaitUntilFinished(dataPeer);
    // The final reply goes out once the client has read the 150; it lies unread before the first read.
    for (int i = 0; i < 500 && control.Unread() < std::strlen(k.final); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The whole final reply is still unread, which is the state this test is about; without it the
    // reads below would prove nothing about a waiting reply.
    ASSERT_EQ(control.Unread(), std::strlen(k.final));

    std::vector<DWORD> reads;
    std::string got;
    char buf[1024];
    bool ok = true;
    for (;;) {
      DWORD n = 0;
      ok = InternetReadFile(f, buf, sizeof buf, &n);
      if (!ok) break;
      reads.push_back(n);
      got.append(buf, n);
      if (n < sizeof buf) break;
    }
    EXPECT_EQ(reads, k.reads);
    // `ok` holds the result of the last read, the one that met the end or the refusal.
    EXPECT_EQ(ok, k.endsOk);
    if (k.endsOk) {
      EXPECT_TRUE(got == data);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
      EXPECT_EQ(LastResponse(), "451 local error\r\n");
    }
    EXPECT_TRUE(InternetCloseHandle(f));
    EXPECT_TRUE(c.Noop());
    EXPECT_EQ(LastResponse(), "200 noop ok\r\n");
  }
}

// The server takes some data and drops the data connection; the data held back
// cannot all be sent. A write or the close fails, the close in any case: with the
// server's refusal when it refuses, and even when it claims success. The connection
// stays in step. Small writes are held back; a write larger than the buffer goes
// out at once.
TEST(FtpScripted, StoreBrokenAfterDataNeverReportsSuccess) {
  // Made of text lines, not random bytes, because the data peer waits for one complete line before
  // it resets the connection.
  std::string data;
  while (data.size() < (8u << 20)) data += "a line of the recording\r\n";
  for (DWORD block : {DWORD{1024}, DWORD{300000}}) {
    for (std::string final : {"552 Quota exceeded.\r\n", "226 Transfer complete.\r\n"}) {
      SCOPED_TRACE("blocks of " + std::to_string(block) + ", " + final);
      // One line is taken and the connection is then reset, so nearly all of the 8 MiB has nowhere
      // to go.
      ScriptedPeer dataPeer({ExpectLine(), tmtest::Reset()});
      // A store sends TYPE, PASV and STOR, with no SIZE. The pause of 300 ms puts the final reply
      // after the data connection has had time to break.
      ScriptedPeer control(ControlScript({ExpectLine(), tmtest::Send("200 binary\r\n"),  // TYPE I
                                          ExpectLine(), tmtest::Send(PassiveReply(dataPeer.Port())),
                                          ExpectLine(), tmtest::Send("150 go ahead\r\n"),  // STOR
                                          tmtest::Pause(300), tmtest::Send(final),
                                          ExpectLine(), tmtest::Send("200 noop ok\r\n")}));
      ScriptedClient c(control);
      ASSERT_NE(c.conn(), nullptr) << GetLastError();
      HINTERNET f = FtpOpenFileA(c.conn(), "up.wav", GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
      ASSERT_NE(f, nullptr) << GetLastError();
      // Not asserted on its own: whether a write already notices the reset depends on timing. The
      // close has to fail in both cases.
      bool writesOk = true;
      for (std::size_t at = 0; at < data.size() && writesOk; at += block) {
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(block, data.size() - at)), written = 0;
        writesOk = InternetWriteFile(f, data.data() + at, n, &written);
      }
      EXPECT_FALSE(InternetCloseHandle(f));
      // With a refusal the error and the text must be the server's. When the server claims
      // success, the test asks just that the close fails.
      if (final[0] == '5') {
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        EXPECT_EQ(LastResponse(), final);
      }
      EXPECT_TRUE(c.Noop());
      EXPECT_EQ(LastResponse(), "200 noop ok\r\n");
    }
  }
}

// A hostile server cannot make the client hold without bound: one reply (all its
// lines) may be 64 KiB; a longer one ends the connection.
TEST(FtpScripted, ReplyOver64KiBEndsTheConnection) {
  for (std::size_t lines : {600u, 700u}) {  // 104 bytes a line: about 61 and 71 KiB
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string greeting;
    // Each line is 4 + 98 + 2 = 104 bytes. The dash after the code means more lines follow, so all
    // of them together with the closing "220 ready" form one reply.
    for (std::size_t i = 0; i < lines; ++i) greeting += "220-" + std::string(98, 'w') + "\r\n";
    greeting += "220 ready\r\n";
    ScriptedPeer control(ControlScript({}, greeting));
    ScriptedClient c(control);
    // 600 lines make 62400 + 11 = 62411 bytes, under the limit of 65536; 700 lines make 72811,
    // over it.
    if (greeting.size() <= 64 * 1024) {
      EXPECT_NE(c.conn(), nullptr) << GetLastError();
    } else {
      EXPECT_EQ(c.conn(), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_CONNECTION_ABORTED);
      EXPECT_LE(LastResponse().size(), 64u * 1024);
    }
  }
}

// `text` a byte at a time, `ms` apart: a server whose every read brings something.
std::vector<PeerStep> Drip(const std::string& text, int ms) {
  std::vector<PeerStep> steps;
  for (char c : text) {
    steps.push_back(tmtest::Send(std::string(1, c)));
    steps.push_back(tmtest::Pause(ms));
  }
  return steps;
}

// `line` again and again, `ms` apart: each a whole reply, none of them the last.
std::vector<PeerStep> Repeated(const std::string& line, int ms, int times) {
  std::vector<PeerStep> steps;
  for (int i = 0; i < times; ++i) {
    steps.push_back(tmtest::Send(line));
    steps.push_back(tmtest::Pause(ms));
  }
  return steps;
}

// Puts script fragments end to end, so fixed steps and dripped replies can be written as one list.
std::vector<PeerStep> Joined(std::vector<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A reply must be whole within the receive time-out, timed from its command, however
// its bytes trickle in: each byte arriving in time is no reason to wait on. Past the
// time-out the call fails with ERROR_INTERNET_TIMEOUT and the connection ends; a slow
// reply that is whole in time is read.
TEST(FtpScripted, AReplyIsTimedAsAWholeFromItsCommand) {
  // Sent one byte every 200 ms, so each wait is well inside the time-out of 1500 ms and only a
  // limit on the whole reply can end it.
  const std::string dripped = "-this reply comes a byte at a time\r\n";  // after the code: 40 bytes
  ScriptedPeer listData({tmtest::Send("hello"), tmtest::Close()});
  ScriptedPeer fileData({tmtest::Send("hello"), tmtest::Close()});
  struct Case {
    const char* what;
    std::vector<PeerStep> script;
    std::function<bool(HINTERNET)> call;  // nothing: the log-on itself
    DWORD timeoutMs;
    bool whole;  // the reply is whole within the time-out
  };
  // A rename is two commands, RNFR and then RNTO. The scripts slow down the reply to the first, so
  // the second is sent just in the case that succeeds.
  auto rename = [](HINTERNET conn) { return FtpRenameFileA(conn, "a.wav", "b.wav") != 0; };
  // Each case slows one reply and answers the others at once. In the last one the 8 bytes of "350
  // go" and its line end come 100 ms apart, about 0.8 s in all against a time-out of 5 s, so that
  // call must succeed.
  const Case cases[] = {
      {"greeting", Drip("220" + dripped, 200), nullptr, 1500, false},
      // Preliminary replies without end before the greeting, each whole and in time:
      // the log-on is still timed as one reply.
      {"120 replies before the greeting",
       Joined({Repeated("120 Service ready in a moment.\r\n", 200, 40), ControlScript({})}), nullptr, 1500, false},
      {"reply to SIZE",
       ControlScript(Joined({{ExpectLine(), tmtest::Send("200 binary\r\n"), ExpectLine()}, Drip("213" + dripped, 200)})),
       [](HINTERNET conn) {
         // The open asks for the size, so the slow reply makes the open itself fail.
         HINTERNET f = FtpOpenFileA(conn, "f.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
         return f && InternetCloseHandle(f);
       },
       1500, false},
      {"preliminary lines of LIST",
       ControlScript(Joined({{ExpectLine(), tmtest::Send("200 ascii\r\n"), ExpectLine(),
                              tmtest::Send(PassiveReply(listData.Port())), ExpectLine()},
                             Drip("150" + dripped + "150 here it comes\r\n", 200)})),
       [](HINTERNET conn) {
         WIN32_FIND_DATAA d;
         HINTERNET f = FtpFindFirstFileA(conn, "type3/*.*", &d, 0, 0);
         // "hello" is not a listing entry, so a listing that got through would end with no files.
         // That counts as success here, leaving the time-out as the failure the case looks for.
         return f || GetLastError() == ERROR_NO_MORE_FILES;
       },
       1500, false},
      {"final reply of a download",
       ControlScript(Joined({{ExpectLine(), tmtest::Send("200 binary\r\n"), ExpectLine(), tmtest::Send("213 5\r\n"),
                              ExpectLine(), tmtest::Send(PassiveReply(fileData.Port())), ExpectLine(),
                              tmtest::Send("150 sending\r\n")},
                             Drip("226" + dripped, 200)})),
       [](HINTERNET conn) {
         HINTERNET f = FtpOpenFileA(conn, "f.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
         char buf[1024];
         DWORD got = 0;
         // The open succeeds. The 5 bytes do not fill the buffer, so this read meets the end of
         // the data and has to wait for the slow final reply.
         const bool read = f && InternetReadFile(f, buf, sizeof buf, &got) && got == 5;
         // Closing the handle can change the last error, so the read's error is saved and put back
         // for the check in the loop.
         const DWORD e = GetLastError();
         if (f) InternetCloseHandle(f);
         SetLastError(e);
         return read;
       },
       1500, false},
      {"reply to RNFR", ControlScript(Joined({{ExpectLine()}, Drip("350" + dripped, 200)})), rename, 1500, false},
      {"slow reply to RNFR within the time-out",
       ControlScript(Joined({{ExpectLine()}, Drip("350 go\r\n", 100), {ExpectLine(), tmtest::Send("250 done\r\n")}})),
       rename, 5000, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ScriptedPeer control(k.script);
    // Taken before the client exists, because in the log-on cases the constructor is the call
    // being timed. The other cases restart the clock just before their own call.
    auto start = std::chrono::steady_clock::now();
    ScriptedClient c(control, k.timeoutMs);
    bool ok = c.conn() != nullptr;
    if (k.call) {
      ASSERT_TRUE(ok) << GetLastError();
      start = std::chrono::steady_clock::now();
      ok = k.call(c.conn());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ok, k.whole);
    if (k.whole) continue;
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
    // Well before the reply would have been whole (8 s).
    EXPECT_GE(took, std::chrono::milliseconds(k.timeoutMs));
    // 1500 + 2500 ms is 4 s, which leaves room for a slow machine while staying well short of the
    // time the dripping takes.
    EXPECT_LT(took, std::chrono::milliseconds(k.timeoutMs + 2500));
    // After a failed log-on there is no connection to try. In the other cases the late reply could
    // still arrive and be taken for the next answer, so the connection must have ended.
    if (c.conn()) {
      EXPECT_FALSE(c.Noop());  // the connection ended
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_CONNECTION_ABORTED);
    }
  }
}

// A listing over 64 MiB is refused; the connection stays usable.
TEST(FtpScripted, ListingOver64MiBIsRefused) {
  const std::string line = "-rw-r--r--   1 owner group     1500 Mar  5 14:15 N 0305-001 00012.wav\r\n";
  std::string listing;
  // Room for the 65 MiB plus the line that passes the mark, so the string does not grow by
  // repeated copying.
  listing.reserve((65u << 20) + line.size());
  while (listing.size() < (65u << 20)) listing += line;
  ScriptedPeer dataPeer({tmtest::Send(listing), tmtest::Close()});
  // The 226 is sent although the client refuses the listing, so the client has to take that reply
  // before the NOOP can get its own.
  ScriptedPeer control(ControlScript({ExpectLine(), tmtest::Send("200 ascii\r\n"),  // TYPE A
                                      ExpectLine(), tmtest::Send(PassiveReply(dataPeer.Port())),
                                      ExpectLine(), tmtest::Send("150 listing\r\n"), tmtest::Send("226 done\r\n"),
                                      ExpectLine(), tmtest::Send("200 noop ok\r\n")}));
  ScriptedClient c(control);
  ASSERT_NE(c.conn(), nullptr) << GetLastError();
  WIN32_FIND_DATAA d;
  EXPECT_EQ(FtpFindFirstFileA(c.conn(), "type3/*.*", &d, 0, 0), nullptr);
  // The refusal comes from the client's own limit, so it has a local error code and not the one
  // for server replies.
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(c.Noop());
  EXPECT_EQ(LastResponse(), "200 noop ok\r\n");
}

// A size the server reports is kept as long as it fits 64 bits; a longer number
// is no size at all, never a wrapped one.
TEST_F(FtpPy, SizeReplyBeyond64BitsIsNoSize) {
  dir_.Write("f.bin", "abc");
  struct Case {
    const char* reply;
    DWORD low, high, error;
  };
  // 5000000000 is 1 * 4294967296 + 705032704, hence high 1 and low 705032704. The second value is
  // the largest that fits, with all bits set in both halves. The third is 2^64 + 5, which would
  // wrap to a believable size of 5.
  const Case cases[] = {
      {"213 5000000000", 705032704u, 1u, NO_ERROR},
      {"213 18446744073709551615", 0xFFFFFFFFu, 0xFFFFFFFFu, NO_ERROR},
      {"213 18446744073709551621", INVALID_FILE_SIZE, 0, ERROR_INTERNET_EXTENDED_ERROR},
      {"213 99999999999999999999999999", INVALID_FILE_SIZE, 0, ERROR_INTERNET_EXTENDED_ERROR},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    FtpServer::Options o;
    // The server answers SIZE with this text whatever the file holds, so the 3 bytes of f.bin play
    // no part.
    o.cannedReplies = {std::string("SIZE=") + k.reply};
    auto srv = Start(o);
    Client c(*srv, false);
    HINTERNET f = FtpOpenFileA(c.conn(), "f.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    // A size that cannot be used does not stop the file from being opened; just the size query
    // reports it.
    ASSERT_NE(f, nullptr) << GetLastError();
    DWORD high = 7;
    EXPECT_EQ(FtpGetFileSize(f, &high), k.low);
    // Needed to read the result: the largest size has a low half equal to INVALID_FILE_SIZE, and
    // only NO_ERROR marks it as a real one.
    EXPECT_EQ(GetLastError(), k.error);
    EXPECT_EQ(high, k.high);
    InternetCloseHandle(f);
  }
}

// Every descriptor the client opens (control, data, the listening socket of an
// active transfer) is closed on exec: a program the user starts meanwhile
// inherits none of them.
std::set<int> InheritableFds() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    // Gives -1 for a descriptor that has been closed since it was listed, and the test on `flags`
    // below skips it.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}
// The first set holds what was inheritable before the client ran, the second collects what turned
// up afterwards. They are globals so that the status callback can reach them.
std::set<int> gInheritableBefore, gInheritableSeen;
// Counts the checks, so the test can tell an empty result from a callback that never ran.
int gChecks = 0;

// Has the signature of a status callback so that it runs in the middle of API calls, while sockets
// are open that may be gone when the call returns. It ignores its arguments, so the test can also
// call it directly.
void CheckInheritable(HINTERNET, DWORD_PTR, DWORD, void*, DWORD) {
  ++gChecks;
  for (int fd : InheritableFds())
    if (!gInheritableBefore.count(fd)) gInheritableSeen.insert(fd);
}

TEST_F(FtpPy, DescriptorsAreClosedOnExec) {
  auto srv = Start();
  dir_.Write("d/a.wav", std::string(5000, 'a'));
  // Taken once the server is up, so descriptors that starting it left inheritable in this process
  // are not blamed on the client.
  gInheritableBefore = InheritableFds();
  gInheritableSeen.clear();
  gChecks = 0;
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    HINTERNET s = InternetOpenA("t", 0, nullptr, nullptr, 0);
    InternetSetStatusCallback(s, CheckInheritable);
    HINTERNET conn = InternetConnectA(s, srv->Host().c_str(), static_cast<INTERNET_PORT>(srv->Port()), "user", "pass",
                                      INTERNET_SERVICE_FTP, passive ? INTERNET_FLAG_PASSIVE : 0, 1);
    ASSERT_NE(conn, nullptr);
    // Writing comes first because it creates d/b.wav, which the second round then reads.
    for (DWORD access : {GENERIC_WRITE, GENERIC_READ}) {
      HINTERNET f = FtpOpenFileA(conn, "d/b.wav", access, FTP_TRANSFER_TYPE_BINARY, 0);
      ASSERT_NE(f, nullptr);
      char buf[1024] = {};
      DWORD n = 0;
      if (access == GENERIC_WRITE) {
        EXPECT_TRUE(InternetWriteFile(f, buf, sizeof buf, &n));
      } else {
        EXPECT_TRUE(InternetReadFile(f, buf, 10, &n));
      }
      // Looks once more between calls, while the data connection of the open transfer is in use.
      CheckInheritable(nullptr, 0, 0, nullptr, 0);
      EXPECT_TRUE(InternetCloseHandle(f));
    }
    WIN32_FIND_DATAA d;
    HINTERNET find = FtpFindFirstFileA(conn, "d/*.*", &d, 0, 0);
    ASSERT_NE(find, nullptr);
    InternetCloseHandle(find);
    InternetCloseHandle(s);
  }
  // The test itself makes 4 checks, two modes times two kinds of access, so the rest must come
  // from the callback.
  EXPECT_GT(gChecks, 20);
  // The message is evaluated only on failure, when the set has a first element to show.
  EXPECT_TRUE(gInheritableSeen.empty()) << *gInheritableSeen.begin();
}

// What the callback saw, kept on the test's stack and filled through gSeen.
struct Seen {
  std::thread::id thread;
  std::vector<std::pair<DWORD, std::string>> events;
  std::vector<DWORD_PTR> contexts;
};
// Must point to a live Seen for as long as the callback can run: it is set before the callback is
// registered and cleared after the session is closed.
Seen* gSeen = nullptr;

void Callback(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  gSeen->thread = std::this_thread::get_id();
  gSeen->contexts.push_back(context);
  // Copies the text, since the pointer belongs to the caller and need not outlive this call. An
  // event without data is stored as an empty string.
  gSeen->events.emplace_back(status, info && length ? std::string(static_cast<char*>(info)) : "");
}

TEST_F(FtpPy, StatusCallbackRunsOnTheCallersThreadWithTheContext) {
  auto srv = Start();
  Seen seen;
  gSeen = &seen;
  HINTERNET s = InternetOpenA("t", 0, nullptr, nullptr, 0);
  // Returns the callback that was set before, and a new session has none.
  EXPECT_EQ(InternetSetStatusCallback(s, Callback), nullptr);
  HINTERNET conn = InternetConnectA(s, srv->Host().c_str(), static_cast<INTERNET_PORT>(srv->Port()), "user",
                                    "pass", INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 42);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  std::vector<std::pair<DWORD, std::string>> first(seen.events.begin(), seen.events.begin() + 4);
  EXPECT_EQ(first, (std::vector<std::pair<DWORD, std::string>>{{INTERNET_STATUS_RESOLVING_NAME, "127.0.0.1"},
                                                              {INTERNET_STATUS_NAME_RESOLVED, "127.0.0.1"},
                                                              {INTERNET_STATUS_CONNECTING_TO_SERVER, "127.0.0.1"},
                                                              {INTERNET_STATUS_CONNECTED_TO_SERVER, "127.0.0.1"}}));
  // The context given when connecting comes back with each event, those during the connect
  // included.
  for (auto ctx : seen.contexts) EXPECT_EQ(ctx, 42u);
  // Drops the events of the log-on, so the list below belongs to the one command that follows.
  seen.events.clear();
  EXPECT_TRUE(FtpCreateDirectoryA(conn, "x"));
  std::vector<DWORD> codes;
  for (auto& e : seen.events) codes.push_back(e.first);
  // One command with one reply gives exactly these four events in this order.
  EXPECT_EQ(codes, (std::vector<DWORD>{30, 31, 40, 41}));
  InternetCloseHandle(s);
  // Closing the session closes the connection below it, which is reported through the callback;
  // gSeen therefore has to stay set until after the close.
  EXPECT_EQ(seen.events.back().first, INTERNET_STATUS_CONNECTION_CLOSED);
  gSeen = nullptr;
  // A closed handle stays invalid.
  EXPECT_FALSE(FtpCreateDirectoryA(conn, "y"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FileTimes, RoundTripAndEpoch) {
  // 1601-01-01 is where FILETIME starts counting, so it tests the value 0; 29 February 2024 tests
  // a leap day.
  platform::DateTime cases[] = {{1601, 1, 1, 0, 0, 0, 0}, {1970, 1, 1, 0, 0, 0, 0}, {2026, 3, 5, 14, 15, 59, 0},
                                {2024, 2, 29, 23, 59, 0, 0}};
  for (auto& t : cases) EXPECT_EQ(FileTimeToDateTime(DateTimeToFileTime(t)), t);
  FILETIME unixEpoch = DateTimeToFileTime({1970, 1, 1, 0, 0, 0, 0});
  std::uint64_t ticks = (std::uint64_t{unixEpoch.dwHighDateTime} << 32) | unixEpoch.dwLowDateTime;
  // FILETIME counts steps of 100 ns. From 1601 to 1970 there are 369 years with 89 leap days,
  // 134774 days or 11644473600 seconds, times 10000000.
  EXPECT_EQ(ticks, 116444736000000000ull);
}

}  // namespace
}  // namespace wininet
