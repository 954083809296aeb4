/*
 * Drives TUnlFTP against a test FTP server whose root is a temporary folder, and checks return
 * values, recorded events and the files on both sides. The fixture makes a second temporary folder
 * the working directory, so local names are relative. A test calls StartServer first, then Setup,
 * which needs the running server's host and port, and then Connect. Server options and faults
 * provoke refusals, delays and cut connections, and the server's command log shows whether the
 * client logged on again. The error-name table is checked without a server.
 */
#include "app/core/UnlFTP.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include <sys/mount.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace {

using tmtest::FtpServer;
namespace fs = std::filesystem;

// The first client constructed in the process receives the status texts of every
// client; it is made before any test runs.
TUnlFTP gFirst;

// The bytes depend only on the seed, so a failing transfer can be repeated with the same content.
// A length of 0 gives an empty string.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Collects a client's events in the order they are raised. The bound lambdas hold a pointer to
// this recorder, so it must outlive the client or be unbound from it. The lists grow across calls
// until a test clears them.
struct Recorder {
  std::vector<std::string> status, errors;
  std::vector<std::pair<std::uint32_t, std::int64_t>> progress;
  int connected = 0;
  void Bind(TUnlFTP& c) {
    c.OnStatus = [this](TUnlFTP*, const std::string& t) { status.push_back(t); };
    c.OnError = [this](TUnlFTP*, const std::string& t) { errors.push_back(t); };
    c.OnProgress = [this](TUnlFTP*, std::uint32_t b, std::int64_t total) { progress.emplace_back(b, total); };
    c.OnConnected = [this](TUnlFTP*) { ++connected; };
  }
  // Looks for an exact match anywhere in the texts since the last clear, so it says nothing about
  // order; tests that need the order compare the lists or their last element.
  bool HasStatus(const std::string& s) const { return std::find(status.begin(), status.end(), s) != status.end(); }
};

class UnlFtpTest : public ::testing::Test {
 protected:
  // The old working folder is kept first, because TearDown must leave the temporary one before the
  // fixture's members are destroyed.
  void SetUp() override {
    old_ = fs::current_path();
    fs::create_directories(local_.path());
    fs::current_path(local_.path());  // local names are relative, as in the program
  }
  void TearDown() override { fs::current_path(old_); }

  // The new server is constructed before the old one is released, so in a loop over server kinds
  // both exist for a moment. They share the same root, and files from one round are still there in
  // the next.
  void StartServer(FtpServer::Options o = {}) {
    o.root = remote_.path();
    server_ = std::make_unique<FtpServer>(o);
  }
  // Binds the recorder last, replacing the status, error, progress and connected handlers. A test
  // that wants its own OnProgress must set it after this call; OnDirEntry is left alone and may be
  // set before or after.
  void Setup(TUnlFTP& c, bool vsftpd = false) {
    c.Host = server_->Host();
    c.Port = static_cast<std::uint16_t>(server_->Port());
    c.UserName = vsftpd ? "anonymous" : "user";
    c.Password = vsftpd ? "guest" : "pass";
    c.Passive = true;
    rec_.Bind(c);
  }

  // Members are destroyed in reverse order, so the server ends before the folder it serves is
  // removed; keep server_ declared after remote_.
  tmtest::TempDir remote_, local_;
  std::unique_ptr<FtpServer> server_;
  Recorder rec_;
  fs::path old_;
};

TEST_F(UnlFtpTest, ConnectReportsEachStepAndTheFolder) {
  StartServer();
  // The long-lived client is used here because the connection steps checked below are reported
  // through the first client constructed, not through a local one.
  TUnlFTP& c = gFirst;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  EXPECT_TRUE(c.Connected);
  EXPECT_EQ(c.HomeDir, "/");
  EXPECT_EQ(c.CurrentDir, "/");
  EXPECT_EQ(rec_.connected, 1);
  EXPECT_TRUE(rec_.HasStatus("Connecting to 127.0.0.1:  Resolving address 127.0.0.1"));
  EXPECT_TRUE(rec_.HasStatus("Connecting to 127.0.0.1:  Connected to server 127.0.0.1"));
  EXPECT_TRUE(rec_.HasStatus("Get current directory:  Response received"));
  EXPECT_TRUE(c.CheckConnection());

  rec_.status.clear();
  remote_.Write("type3/x.wav", "1");
  EXPECT_TRUE(c.ChangeDir("type3"));
  // ChangeDir keeps the folder as it was given, here relative; after a reconnect the same field
  // holds the server's absolute path, as MissingFiles checks.
  EXPECT_EQ(c.CurrentDir, "type3");
  EXPECT_TRUE(rec_.HasStatus("Change dir to type3:  Sending request"));
  c.Disconnect();
  EXPECT_FALSE(c.Connected);
  EXPECT_EQ(c.CurrentDir, "");
  EXPECT_EQ(rec_.status.back(), "Disconnected");
  // This client outlives the fixture, while its handlers point into rec_. Left bound, a status
  // text in a later test would write to a destroyed recorder.
  c.OnStatus = nullptr;
  c.OnError = nullptr;
  c.OnProgress = nullptr;
  c.OnConnected = nullptr;
}

TEST_F(UnlFtpTest, RefusedLogonReportsCodeNameAndServerReply) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  c.Password = "wrong";
  EXPECT_FALSE(c.Connect("tallowmere"));
  EXPECT_FALSE(c.Connected);
  // Exactly two texts are expected, in order: the platform's code with its name, then the server's
  // own 530 reply. The closing "Disconnected" shows that a failed Connect cleans up after itself.
  ASSERT_EQ(rec_.errors.size(), 2u);
  EXPECT_EQ(rec_.errors[0], "Error Number: 12014: ERROR_INTERNET_INCORRECT_PASSWORD");
  EXPECT_EQ(rec_.errors[1].substr(0, 4), "530 ");
  EXPECT_EQ(rec_.status.back(), "Disconnected");
  EXPECT_EQ(rec_.connected, 0);
}

TEST_F(UnlFtpTest, TransfersAreByteIdenticalOnBothServers) {
  for (auto kind : {FtpServer::Kind::PyFtpd, FtpServer::Kind::Vsftpd}) {
    FtpServer::Options o;
    o.kind = kind;
    StartServer(o);
    TUnlFTP c;
    Setup(c, kind == FtpServer::Kind::Vsftpd);
    ASSERT_TRUE(c.Connect("tallowmere"));
    // The sizes lie around the 1024-byte block: nothing, less than a block, exactly one, exactly
    // two, and 10 MiB for a long run.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{2048},
                             std::size_t{10} << 20}) {
      SCOPED_TRACE(std::to_string(size) + (kind == FtpServer::Kind::Vsftpd ? " vsftpd" : " pyftpdlib"));
      std::string data = RandomBytes(size, static_cast<unsigned>(size));
      local_.Write("up.bin", data);
      rec_.progress.clear();
      ASSERT_TRUE(c.Upload("stored.bin", "up.bin"));
      EXPECT_EQ(remote_.Read("stored.bin"), data);
      // Even an empty file must raise a progress event, with a total of 0; the size check on the
      // next line relies on there being one.
      ASSERT_FALSE(rec_.progress.empty());
      EXPECT_EQ(rec_.progress.back().second, static_cast<std::int64_t>(size));
      EXPECT_TRUE(rec_.HasStatus("Upload Complete: stored.bin"));

      EXPECT_EQ(c.GetFileSize("stored.bin"), static_cast<std::int64_t>(size));
      rec_.progress.clear();
      ASSERT_TRUE(c.Download("stored.bin", "down.bin"));
      // Compared inside EXPECT_TRUE so that a mismatch does not print up to 10 MiB of random
      // bytes.
      EXPECT_TRUE(local_.Read("down.bin") == data);
      EXPECT_EQ(rec_.progress.back().second, static_cast<std::int64_t>(size));
      // One event per full block plus a final one, which is either the short remainder or an empty
      // read: 0 and 1 bytes give 1 event, 1024 gives 2, 2048 gives 3, and 10 MiB gives 10241.
      EXPECT_EQ(rec_.progress.size(), size / 1024 + 1);
      EXPECT_TRUE(rec_.HasStatus("Download Complete: stored.bin"));
    }
    c.Disconnect();
  }
}

TEST_F(UnlFtpTest, TwoKilobytesGoInTwoFullBlocksAndAnEmptyRead) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  remote_.Write("two.bin", RandomBytes(2048, 2));
  ASSERT_TRUE(c.Download("two.bin", "two.bin"));
  using P = std::pair<std::uint32_t, std::int64_t>;
  // A full block does not tell that the file has ended, so after 2048 bytes a third read returns
  // nothing and is reported as 0 bytes with the total unchanged.
  EXPECT_EQ(rec_.progress, (std::vector<P>{{1024, 1024}, {1024, 2048}, {0, 2048}}));
  rec_.progress.clear();
  ASSERT_TRUE(c.Upload("back.bin", "two.bin"));
  EXPECT_EQ(rec_.progress, (std::vector<P>{{1024, 1024}, {1024, 2048}, {0, 2048}}));
}

TEST_F(UnlFtpTest, TransferFilesArePrivateAndNoProgramStartedMeanwhileHoldsThem) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  remote_.Write("report.doc", RandomBytes(3000, 4));
  local_.Write("voice.wav", RandomBytes(3000, 5));
  // What a companion program started in the middle of a transfer has open.
  std::vector<std::string> childFds;
  std::vector<unsigned> partialModes;
  // Replaces the recorder's handler. With 3000 bytes the running total is 1024 exactly once per
  // transfer, after the first block, so the probe runs once for the download and once for the
  // upload while the files are still open.
  c.OnProgress = [&](TUnlFTP*, std::uint32_t, std::int64_t total) {
    if (total != 1024) return;
    // The child lists its own descriptors, so a transfer file that was inherited across the
    // program start would appear here by name.
    childFds.push_back(tmtest::RunProcess({"ls", "-l", "/proc/self/fd/"}).out);
    for (const std::string& n : platform::ListNames(".", "*", platform::EntryKind::File)) {
      struct stat st {};
      // The mask drops the file type and keeps the permission bits. A staging file exists only
      // during the download, so the two probes together must yield a single mode.
      if (platform::IsDownloadStagingName(n) && ::stat(n.c_str(), &st) == 0) partialModes.push_back(st.st_mode & 07777);
    }
  };
  ASSERT_TRUE(c.Download("report.doc", "report.doc"));
  ASSERT_TRUE(c.Upload("voice.wav", "voice.wav"));
  ASSERT_EQ(childFds.size(), 2u);
  EXPECT_EQ(childFds[0].find("report.doc"), std::string::npos) << childFds[0];
  EXPECT_EQ(childFds[1].find("voice.wav"), std::string::npos) << childFds[1];
  EXPECT_EQ(partialModes, std::vector<unsigned>{0600});
  struct stat st {};
  ASSERT_EQ(::stat("report.doc", &st), 0);
  // The staging file takes the target's place when complete, so the finished file has the same
  // private mode rather than one widened by the umask.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A local name of 255 bytes, the longest a folder holds, is downloaded to: the staging
// file beside it has a fixed-length name of its own.
TEST_F(UnlFtpTest, TheLongestLocalNameIsDownloadedTo) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  const std::string bytes = RandomBytes(5000, 6);
  remote_.Write("long.bin", bytes);
  // 247 bytes is the longest name that could still take an eight-byte suffix such as ".partial"
  // within the 255-byte limit; 255 leaves no room. A staging name built by appending to the
  // target's would pass the first and fail the second.
  for (const std::string& name : {std::string(247, 'n'), std::string(255, 'n')}) {
    SCOPED_TRACE(name.size());
    local_.Write(name, "old");
    EXPECT_TRUE(c.Download("long.bin", name)) << ::testing::PrintToString(rec_.errors);
    EXPECT_TRUE(tmtest::ReadFile(name) == bytes);
    for (const std::string& n : platform::ListNames(".", "*")) EXPECT_FALSE(platform::IsDownloadStagingName(n)) << n;
  }
}

TEST_F(UnlFtpTest, InterruptAfterThreeBlocksLeavesNoPartialFile) {
  for (auto kind : {FtpServer::Kind::PyFtpd, FtpServer::Kind::Vsftpd}) {
    const bool vsftpd = kind == FtpServer::Kind::Vsftpd;
    SCOPED_TRACE(vsftpd ? "vsftpd" : "pyftpdlib");
    // Both server kinds use the same two folders, so leftovers of the first round must go before
    // the second. Otherwise the check that the local folder is empty would fail for the wrong
    // reason. Removing a name that does not exist is no error.
    for (const char* name : {"big.bin", "send.bin", "sent.bin"}) {
      fs::remove(local_ / name);
      fs::remove(remote_ / name);
    }
    FtpServer::Options o;
    o.kind = kind;
    StartServer(o);
    TUnlFTP c;
    Setup(c, vsftpd);
    // Interrupt only sets a flag that the transfer acts on between blocks. 100000 bytes make 98
    // blocks, so stopping at a total of 3072 leaves most of the file unsent.
    c.OnProgress = [](TUnlFTP* self, std::uint32_t, std::int64_t total) {
      if (total >= 3 * 1024) self->Interrupt();
    };
    ASSERT_TRUE(c.Connect("tallowmere"));
    std::string data = RandomBytes(100000, 9);
    remote_.Write("big.bin", data);
    EXPECT_FALSE(c.Download("big.bin", "big.bin"));
    EXPECT_FALSE(fs::exists(local_ / "big.bin"));
    // An empty folder proves more than a missing target: the staging file has been removed as
    // well.
    EXPECT_TRUE(fs::is_empty(local_.path()));
    // An earlier copy of the target survives a broken download.
    local_.Write("big.bin", "earlier");
    EXPECT_FALSE(c.Download("big.bin", "big.bin"));
    EXPECT_EQ(local_.Read("big.bin"), "earlier");

    local_.Write("send.bin", data);
    EXPECT_FALSE(c.Upload("sent.bin", "send.bin"));
    EXPECT_FALSE(fs::exists(remote_ / "sent.bin"));
    // The connection is fine afterwards.
    c.OnProgress = nullptr;
    // The handler had to be unbound first, or it would stop this upload too. Success also shows
    // that the abort flag set by the earlier transfer does not carry over into the next one.
    EXPECT_TRUE(c.Upload("sent.bin", "send.bin"));
    EXPECT_EQ(remote_.Read("sent.bin"), data);
    ASSERT_TRUE(c.Download("sent.bin", "back.bin"));
    EXPECT_TRUE(local_.Read("back.bin") == data);
    c.Disconnect();
    fs::remove(local_ / "back.bin");
  }
}

TEST_F(UnlFtpTest, RefusedStoreFailsAndRemovesTheRemoteFile) {
  FtpServer::Options o;
  o.storReply = "552 Requested file action aborted. Exceeded storage allocation.";
  StartServer(o);
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  local_.Write("job.wav", RandomBytes(5000, 5));
  EXPECT_FALSE(c.Upload("job.wa_", "job.wav"));
  EXPECT_FALSE(fs::exists(remote_ / "job.wa_"));
  EXPECT_FALSE(rec_.HasStatus("Upload Complete: job.wa_"));
  // Upload itself issues the delete after the refusal; its status text shows that the remote name
  // was cleared by a command and was not merely absent.
  EXPECT_TRUE(rec_.HasStatus("File deleted: job.wa_"));
}

// The status and error texts name a file or folder as the file manager shows it
// (platform::PathText: the letters Windows-1252 holds, the code points of the others),
// and so does a server reply that quotes one.
TEST_F(UnlFtpTest, TextsNameFilesBeyondAsciiAsTheFileManagerShowsThem) {
  FtpServer::Options o;
  // The fault applies to the second STOR, so the first upload goes through and only the last one
  // fails. Its reply quotes the name in UTF-8 to check that server texts are converted too.
  o.faults = {tmtest::FtpFault::AfterData("STOR", 2, "552 Brief M\xC3\xBCller \xE4\xBE\x8B.wav: quota exceeded.")};
  StartServer(o);
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  fs::create_directories(remote_ / "type1");
  // The u-umlaut is C3 BC in UTF-8 and the single byte FC in Windows-1252. The next character has
  // no place there, so it is shown by its code point, U+4F8B.
  const std::string name = "type1/Brief M\xC3\xBCller \xE4\xBE\x8B.wav", shown = "type1/Brief M\xFCller <U+4F8B>.wav";
  const std::string other = "type1/\xD0\x96.wav", otherShown = "type1/<U+0416>.wav";
  local_.Write("x.wav", "voice");
  EXPECT_TRUE(c.Upload(name, "x.wav"));
  EXPECT_TRUE(c.Download(name, "y.wav"));
  EXPECT_TRUE(c.Rename(name, other));
  // The order of calls matters: the first rename took the old name away, so this rename and the
  // download after it must fail. Likewise the second delete fails because the first one succeeded.
  EXPECT_FALSE(c.Rename(name, other));
  EXPECT_FALSE(c.Download(name, "y.wav"));
  EXPECT_TRUE(c.DeleteFile(other));
  EXPECT_FALSE(c.DeleteFile(other));
  EXPECT_FALSE(c.ChangeDir("type1/\xD0\x96"));
  EXPECT_FALSE(c.Upload(name, "x.wav"));  // the server refuses it once the data went
  for (const std::string& s : {"Upload Complete: " + shown, "Download Complete: " + shown,
                               "Rename Complete: " + otherShown, "File deleted: " + otherShown})
    EXPECT_TRUE(rec_.HasStatus(s)) << s << "\n" << ::testing::PrintToString(rec_.status);
  for (const std::string& e : {"Error renaming " + shown, "Error downloading " + shown, "Error deleting " + otherShown,
                               std::string("Error changing to directory type1/<U+0416>"), "Error uploading " + shown,
                               std::string("552 Brief M\xFCller <U+4F8B>.wav: quota exceeded.")})
    EXPECT_NE(std::find(rec_.errors.begin(), rec_.errors.end(), e), rec_.errors.end())
        << e << "\n" << ::testing::PrintToString(rec_.errors);
}

TEST_F(UnlFtpTest, DroppedDataConnectionFailsBothWays) {
  FtpServer::Options o;
  // The limit of 4096 bytes is far below both file sizes, so the cut falls inside each transfer.
  // It hits the data connection only, which is why the control connection must still answer at the
  // end.
  o.dropDataAfter = 4096;
  StartServer(o);
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  remote_.Write("long.bin", RandomBytes(300000, 1));
  EXPECT_FALSE(c.Download("long.bin", "long.bin"));
  EXPECT_FALSE(fs::exists(local_ / "long.bin"));
  local_.Write("up.bin", RandomBytes(4 << 20, 2));
  EXPECT_FALSE(c.Upload("up.bin", "up.bin"));
  EXPECT_FALSE(fs::exists(remote_ / "up.bin"));
  EXPECT_TRUE(c.CheckConnection());
}

TEST_F(UnlFtpTest, MissingFiles) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  local_.Write("keep.doc", "mine");
  EXPECT_FALSE(c.Download("none.doc", "keep.doc"));
  EXPECT_EQ(local_.Read("keep.doc"), "mine");
  EXPECT_EQ(rec_.errors.back(), "Error downloading none.doc");

  // The permission file: 0 after a pause, and no reconnect.
  server_->ClearCommands();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.GetFileSize("enc.prm"), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // The log was cleared just before, so the absence of USER proves that no new log-on took place.
  EXPECT_TRUE(server_->Commands("USER").empty());

  // Any other file: 0, and the connection is made again, back in the same folder.
  remote_.Write("type3/a.wav", "a");
  ASSERT_TRUE(c.ChangeDir("type3"));
  EXPECT_EQ(c.GetFileSize("none.wav"), 0);
  // Still counted from the same clear: none for the permission file and one for this missing file.
  EXPECT_EQ(server_->Commands("USER").size(), 1u);
  EXPECT_EQ(rec_.errors.back(), "Resetting connection.");
  EXPECT_EQ(c.GetCurrentDir(), "/type3");
  EXPECT_EQ(c.GetFileSize("a.wav"), 1);

  // Upload to a place the server refuses: reported, then a fresh connection, back in
  // the folder the session was in (a fresh log-on starts in the log-on folder, where
  // the next upload would land outside the start folder).
  local_.Write("x.wav", "x");
  // Both logs are emptied so that the exact error list and the single log-on below belong to this
  // upload alone.
  server_->ClearCommands();
  rec_.errors.clear();
  EXPECT_FALSE(c.Upload("nowhere/x.wav", "x.wav"));
  EXPECT_EQ(rec_.errors, (std::vector<std::string>{"Error uploading nowhere/x.wav", "Resetting connection..."}));
  EXPECT_EQ(server_->Commands("USER").size(), 1u);
  EXPECT_TRUE(c.Connected);
  EXPECT_EQ(c.GetCurrentDir(), "/type3");
  EXPECT_EQ(c.CurrentDir, "/type3");
  // A relative name shows where the server really is: the file must arrive in type3 and not in the
  // log-on folder, whatever the client's own field says.
  ASSERT_TRUE(c.Upload("x.wav", "x.wav"));
  EXPECT_EQ(remote_.Read("type3/x.wav"), "x");
  EXPECT_FALSE(fs::exists(remote_ / "x.wav"));
}

TEST_F(UnlFtpTest, ListDirRaisesOneEventPerEntry) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  remote_.Write("type3/N 0305-001 00012.wav", "12345");
  remote_.Write("type3/N 0305-001 00012.hdr_", "h");
  fs::create_directories(remote_ / "type9");
  std::vector<std::pair<std::string, std::string>> seen;  // name, CurrentDir meanwhile
  // The client's CurrentDir is noted inside the event because it names the listed folder only
  // during the listing and goes back to "/" afterwards.
  c.OnDirEntry = [&](TUnlFTP* self, const wininet::WIN32_FIND_DATAA& d) {
    seen.emplace_back(d.cFileName, self->CurrentDir);
  };
  ASSERT_TRUE(c.Connect("tallowmere"));
  ASSERT_TRUE(c.ListDir("type3"));
  // The order of a listing is up to the server, so the entries are sorted before comparison;
  // ".hdr_" then comes before ".wav".
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"N 0305-001 00012.hdr_", "type3"}));
  EXPECT_EQ(c.CurrentDir, "/");
  seen.clear();
  // An empty folder is a success without events, which callers can tell from a failed listing only
  // by the return value.
  EXPECT_TRUE(c.ListDir("type9"));
  EXPECT_TRUE(seen.empty());

  // A handler failure ends the folder's listing with an error, and the client goes on.
  c.OnDirEntry = [](TUnlFTP*, const wininet::WIN32_FIND_DATAA&) { throw std::runtime_error("bad date"); };
  // The exception must not leave ListDir: it becomes a false result and an error text, and
  // CurrentDir is restored on that path as well.
  EXPECT_FALSE(c.ListDir("type3"));
  EXPECT_EQ(rec_.errors.back(), "Error listing folder type3");
  EXPECT_EQ(c.CurrentDir, "/");
  EXPECT_TRUE(c.CheckConnection());
}

// A listing cut short is an error, not an empty folder: the server list would
// otherwise show no jobs while the server holds them.
TEST_F(UnlFtpTest, ListDirFailsWhenTheListingIsCut) {
  FtpServer::Options o;
  o.dropDataAfter = 100;
  StartServer(o);
  TUnlFTP c;
  Setup(c);
  // Twenty names of 20 characters make 400 bytes before dates and sizes are added, so a cut at 100
  // bytes always falls inside the listing.
  for (int i = 0; i < 20; ++i) remote_.Write("type3/N 0305-001 000" + std::to_string(10 + i) + ".wav", "x");
  int entries = 0;
  c.OnDirEntry = [&](TUnlFTP*, const wininet::WIN32_FIND_DATAA&) { ++entries; };
  ASSERT_TRUE(c.Connect("tallowmere"));
  EXPECT_FALSE(c.ListDir("type3"));
  // No entry is raised from a listing that broke off, so a handler does not see part of a folder
  // as if it were the whole.
  EXPECT_EQ(entries, 0);
  ASSERT_FALSE(rec_.errors.empty());
  EXPECT_EQ(rec_.errors.back(), "Error listing folder type3");
  EXPECT_EQ(c.CurrentDir, "/");
}

// A listing the server refuses tells nothing of what the folder holds: it fails as a
// cut one does, whatever the reply, never reads as an empty folder (a signed job would
// otherwise go up beside the server's copy the listing did not show). The connection
// stays usable.
TEST_F(UnlFtpTest, ARefusedListingFails) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  remote_.Write("type3/N 0305-001 00012.wav", "12345");
  int entries = 0;
  c.OnDirEntry = [&](TUnlFTP*, const wininet::WIN32_FIND_DATAA&) { ++entries; };
  ASSERT_TRUE(c.Connect("tallowmere"));
  struct Case {
    const char* what;
    const char* folder;
    std::vector<tmtest::FtpFault> faults;
  };
  // The first two folders exist and are refused by an injected reply; the last has no fault, so
  // the server's own refusal is tested.
  const Case cases[] = {
      {"550 to LIST", "type3", {tmtest::FtpFault::Reply("LIST", 1, "550 Permission denied.")}},
      {"450 to LIST", "type3", {tmtest::FtpFault::Reply("LIST", 1, "450 Folder busy.")}},
      {"a folder the server does not have", "missing", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    server_->SetFaults(k.faults);
    rec_.errors.clear();
    EXPECT_FALSE(c.ListDir(k.folder));
    EXPECT_EQ(rec_.errors, std::vector<std::string>{std::string("Error listing folder ") + k.folder});
    EXPECT_EQ(c.CurrentDir, "/");
  }
  server_->SetFaults({});
  // The counter runs over all three cases, so one stray event in any of them would show here. The
  // same connection then lists the folder normally.
  EXPECT_EQ(entries, 0);
  EXPECT_TRUE(c.ListDir("type3"));
  EXPECT_EQ(entries, 1);
  c.Disconnect();
}

TEST_F(UnlFtpTest, ListDirReadsUnixAndDosListings) {
  // Two days ago, and 200 days ago (a Unix listing then gives the year, not the time).
  const std::time_t now = std::time(nullptr);
  // Times are in seconds, 86400 to a day. Both files are written once, before the loop, so the two
  // listing styles describe the same entries.
  const std::time_t recent = now - 2 * 86400, old = now - 200 * 86400;
  platform::SetModifiedTime(remote_.Write("type3/C 0301-001-00012TRX0103 a b.wav", std::string(3000, 'a')), recent);
  platform::SetModifiedTime(remote_.Write("type3/N 0301-002-00012TRX0103 c.hdr_", "h"), old);
  for (auto style : {FtpServer::ListStyle::Unix, FtpServer::ListStyle::Dos}) {
    const bool dos = style == FtpServer::ListStyle::Dos;
    SCOPED_TRACE(dos ? "DOS" : "Unix");
    FtpServer::Options o;
    o.listStyle = style;
    StartServer(o);
    TUnlFTP c;
    Setup(c);
    std::map<std::string, wininet::WIN32_FIND_DATAA> seen;
    // Each entry is copied into the map, because it is read again after the listing has ended.
    c.OnDirEntry = [&](TUnlFTP*, const wininet::WIN32_FIND_DATAA& d) { seen[d.cFileName] = d; };
    ASSERT_TRUE(c.Connect("tallowmere"));
    ASSERT_TRUE(c.ListDir("type3"));
    ASSERT_EQ(seen.size(), 2u);
    // The name has spaces in it, so it is found only if the parser keeps everything after the date
    // column together.
    const auto& voice = seen["C 0301-001-00012TRX0103 a b.wav"];
    EXPECT_EQ(voice.nFileSizeLow, 3000u);
    EXPECT_EQ(voice.dwFileAttributes, wininet::FILE_ATTRIBUTE_NORMAL);
    platform::DateTime want = platform::DateTime::FromTimeT(recent);
    // Listings give times to the minute: a file changed at 14:05:37 comes back as 14:05:00, so the
    // expected value is cut to match.
    want.second = 0;
    want.millisecond = 0;
    EXPECT_EQ(wininet::FileTimeToDateTime(voice.ftLastWriteTime), want);
    // The old entry: its day on both styles (the Unix style gives no time of day).
    platform::DateTime oldDate = wininet::FileTimeToDateTime(seen["N 0301-002-00012TRX0103 c.hdr_"].ftLastWriteTime);
    EXPECT_EQ(oldDate.DateOnly(), platform::DateTime::FromTimeT(old).DateOnly());
    c.Disconnect();
  }
}

TEST_F(UnlFtpTest, FolderAndFileCommands) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  server_->ClearCommands();
  EXPECT_FALSE(c.ChangeDir(""));
  // An empty folder name is turned down by the client itself, without a command reaching the
  // server.
  EXPECT_TRUE(server_->Commands().empty());
  EXPECT_TRUE(c.MakeDir("type12"));
  EXPECT_TRUE(fs::is_directory(remote_ / "type12"));
  EXPECT_FALSE(c.MakeDir("type12"));
  remote_.Write("type12/a.wav", "a");
  EXPECT_TRUE(c.Rename("type12/a.wav", "type12/b.wav"));
  EXPECT_TRUE(rec_.HasStatus("Rename Complete: type12/b.wav"));
  EXPECT_FALSE(c.Rename("type12/a.wav", "type12/c.wav"));
  // The failure, then the server's reply to it.
  ASSERT_GE(rec_.errors.size(), 2u);
  // Counted from the end because the refused MakeDir above may have added texts of its own.
  EXPECT_EQ(rec_.errors[rec_.errors.size() - 2], "Error renaming type12/a.wav");
  EXPECT_EQ(rec_.errors.back().substr(0, 4), "550 ");
  EXPECT_TRUE(c.DeleteFile("type12/b.wav"));
  EXPECT_FALSE(fs::exists(remote_ / "type12/b.wav"));
  EXPECT_FALSE(c.DeleteFile("type12/b.wav"));
  EXPECT_EQ(rec_.errors.back(), "Error deleting type12/b.wav");
  EXPECT_FALSE(c.ChangeDir("nowhere"));
  EXPECT_EQ(rec_.errors.back(), "Error changing to directory nowhere");
  EXPECT_TRUE(c.SendCommand("NOOP"));
  EXPECT_EQ(server_->Commands("NOOP").size(), 1u);

  server_.reset();  // the server goes away
  EXPECT_FALSE(c.CheckConnection());
  EXPECT_FALSE(c.Connected);
  // SendCommand returns true even with the connection gone, so its result must not be read as
  // proof of delivery.
  EXPECT_TRUE(c.SendCommand("NOOP"));
}

TEST_F(UnlFtpTest, ACommandWithABoundedReplyTimeEndsOnlyAtTheBoundAndLeavesTheUsualTimeOut) {
  using namespace std::chrono_literals;
  using tmtest::FtpFault;
  FtpServer::Options o;
  // Delays are in seconds. The first NOOP takes 0.3 s, inside the 1000 ms bound. MKD takes 1.5 s
  // and succeeds only if that bound was lifted again. The second NOOP, at 600 s, cannot answer
  // within the test.
  o.faults = {FtpFault::Delay("NOOP", 1, 0.3), FtpFault::Delay("MKD", 1, 1.5), FtpFault::Delay("NOOP", 2, 600)};
  StartServer(o);
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  EXPECT_FALSE(c.CommandTimedOut("NOOP", 1000));  // answered in time
  EXPECT_TRUE(c.MakeDir("later"));                 // answered later than that bound
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.CommandTimedOut("NOOP", 1000));  // never answered
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1s);
  // The upper limit shows that the wait ended at the bound given, with some slack for a busy
  // machine, and not at a longer time-out.
  EXPECT_LT(waited, 3s);
  EXPECT_FALSE(c.CheckConnection());
}

// The cases sit on both sides of gaps in the known codes, such as 12033 and 12036 around the
// unknown 12034 and 12035, so a name shifted by one place is caught. 0 and 12000 lie below the
// first known code.
TEST(UnlFtpErrorName, NamesTheKnownCodes) {
  struct {
    std::uint32_t code;
    const char* name;
  } cases[] = {
      {12001, "ERROR_INTERNET_OUT_OF_HANDLES"},
      {12014, "ERROR_INTERNET_INCORRECT_PASSWORD"},
      {12033, "ERROR_INTERNET_INVALID_PROXY_REQUEST"},
      {12034, "Unknown error code"},
      {12035, "Unknown error code"},
      {12036, "ERROR_INTERNET_HANDLE_EXISTS"},
      {12050, "ERROR_INTERNET_RETRY_DIALOG"},
      {12051, "Unknown error code"},
      {12052, "ERROR_INTERNET_HTTPS_HTTP_SUBMIT_REDIR"},
      {12053, "ERROR_INTERNET_INSERT_CDROM"},
      {12110, "ERROR_FTP_TRANSFER_IN_PROGRESS"},
      {12112, "ERROR_FTP_NO_PASSIVE_MODE"},
      {12113, "Unknown error code"},
      {12157, "ERROR_INTERNET_SECURITY_CHANNEL_ERROR"},
      {12159, "ERROR_INTERNET_TCPIP_NOT_INSTALLED"},
      {12160, "Unknown error code"},
      {12163, "ERROR_INTERNET_DISCONNECTED"},
      {12167, "ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT"},
      {12168, "Unknown error code"},
      {12169, "ERROR_INTERNET_SEC_INVALID_CERT"},
      {12170, "ERROR_INTERNET_SEC_CERT_REVOKED"},
      {12171, "Unknown error code"},
      {0, "Unknown error code"},
      {12000, "Unknown error code"},
  };
  for (auto& c : cases) EXPECT_EQ(TUnlFTP::ErrorName(c.code), c.name) << c.code;
}

// A server that answers the permission file's RETR with 421 and hangs up: the client
// logs on again at once, back in the folder it was in, so the next action goes through.
TEST_F(UnlFtpTest, ASessionLostAtThePermissionFileIsMadeAgain) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  remote_.Write("type3/enc.prm", "granted folders");
  ASSERT_TRUE(c.ChangeDir("type3"));
  // Set only after ChangeDir, so that there is a folder to come back to when the session breaks.
  server_->SetFaults({tmtest::FtpFault::ReplyAndClose("RETR", 1, "421 Service not available, closing control connection.")});
  server_->ClearCommands();
  rec_.errors.clear();
  // The file exists and has content, yet 0 is returned because its size could not be told. Unlike
  // a plain missing permission file, the lost session does cause a new log-on.
  EXPECT_EQ(c.GetFileSize("enc.prm"), 0);
  EXPECT_EQ(server_->Commands("USER").size(), 1u);
  EXPECT_EQ(rec_.errors, std::vector<std::string>{"Resetting connection."});
  EXPECT_TRUE(c.Connected);
  EXPECT_EQ(c.GetCurrentDir(), "/type3");
  ASSERT_TRUE(c.Download("enc.prm", "enc.prm"));
  EXPECT_EQ(local_.Read("enc.prm"), "granted folders");
  c.Disconnect();
}

// A download the local disk cannot hold fails naming the file, the disk and the
// system's reason, not as a failed transfer, and the older copy stays. The disk is a
// small one mounted for the test where it may mount, else a file size limit stands in.
TEST_F(UnlFtpTest, ADownloadTheLocalDiskCannotHoldSaysWhy) {
  StartServer();
  TUnlFTP c;
  Setup(c);
  ASSERT_TRUE(c.Connect("tallowmere"));
  remote_.Write("big.wav", RandomBytes(1 << 20, 7));
  fs::create_directories("disk");
  // The destructor unmounts however the test ends, also after a failed ASSERT, and before the
  // fixture removes the folder. MNT_DETACH lets it go even if something still holds it open.
  // Without the right to mount, the plain folder is used.
  struct SmallDisk {
    const bool mounted = ::mount("tmpfs", "disk", "tmpfs", 0, "size=256k") == 0;
    ~SmallDisk() {
      if (mounted) ::umount2("disk", MNT_DETACH);
    }
  } disk;
  const bool mounted = disk.mounted;
  // Written after the mount, which would otherwise hide it, so that the older copy lies on the
  // small disk itself.
  local_.Write("disk/big.wav", "older copy");
  rec_.errors.clear();
  // Starts as true so that the check below fails if the download never ran.
  bool ok = true;
  auto download = [&] { ok = c.Download("big.wav", "disk/big.wav"); };
  if (mounted)
    download();
  else
    tmtest::WithFileSizeLimit(256 << 10, download);
  EXPECT_FALSE(ok);
  // The reason depends on which limit was met: a full disk gives ENOSPC, the file size limit gives
  // EFBIG.
  const std::string why = std::string("Error writing disk/big.wav to the local disk: ") + std::strerror(mounted ? ENOSPC : EFBIG);
  EXPECT_EQ(rec_.errors, (std::vector<std::string>{"Error downloading big.wav", why}));
  EXPECT_EQ(local_.Read("disk/big.wav"), "older copy");
  EXPECT_FALSE(fs::exists("disk/big.wav.partial"));
  EXPECT_TRUE(c.CheckConnection());
  c.Disconnect();
}

}  // namespace
