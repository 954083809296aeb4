// Staging and temporary files are new files of the program's own: a link planted
// under the name of one (an HTTP download's "<file>.partial", the log trim's "log.tmp")
// is never written through nor emptied, whether the transfer completes or fails, and a
// stale file an interrupted run left there does not stop the next one. An FTP download's
// staging name is a fresh one (platform::CreateDownloadStagingFile), made exclusively:
// nothing can be planted under it beforehand, and one swapped in while it runs never
// takes the target's place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ComFunc.h"
#include "app/core/UnlFTP.h"
#include "net/ftp/FtpTestUtil.h"
#include "net/ftp/KivFtps.h"
#include "net/http/KivHttps.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/AppTestEnv.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/LinkRacer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace {

using tmtest::FtpFault;
using tmtest::FtpServer;

constexpr const char* kReport = "the patient's report, kept elsewhere";

// What the HTTP peer's "/big" answers: 1 MiB of bytes i*7 mod 251.
std::string BigBody() {
  std::string s(1 << 20, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7) % 251);
  return s;
}

// A log of `lines` numbered lines with an empty line among them (so the trim rewrites
// it), and what the trim makes of it.
std::string LogText(int lines) {
  std::string log;
  for (int i = 1; i <= lines; ++i) log += "3/7/2024 9:00:01 AM: line " + std::to_string(i) + "\r\n" + (i == 2 ? "\r\n" : "");
  return log;
}
std::string TrimmedLogText(int lines) {
  std::string log;
  for (int i = 1; i <= lines; ++i) log += "3/7/2024 9:00:01 AM: line " + std::to_string(i) + "\r\n";
  return log;
}

class StagingLinks : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    elsewhere_ = outside_ / "report.doc";
  }
  void TearDown() override {
    component_.reset();
    if (client_) client_->Disconnect();
    client_.reset();
    AppTest::TearDown();
  }

  FtpServer& Ftp() {
    if (!ftp_) {
      FtpServer::Options o;
      o.root = remote_.path();
      ftp_ = std::make_unique<FtpServer>(o);
      remote_.Write("remote.bin", kRemote);
    }
    return *ftp_;
  }
  TkivFTPS& Component() {
    if (!component_) {
      component_ = std::make_unique<TkivFTPS>();
      component_->OnTransfer = [this](TkivFTPS&, TkivFTPSTransferEventParams&) { Midway(); };
      component_->SetOverwrite(true);
      component_->SetPassive(true);
      component_->SetSSLStartMode(sslNone);
      component_->SetTransferMode(tmBinary);
      component_->SetRemoteHost(Ftp().Host());
      component_->SetRemotePort(Ftp().Port());
      component_->SetUser("user");
      component_->SetPassword("pass");
      component_->Logon();
    }
    return *component_;
  }
  TUnlFTP& Client() {
    if (!client_) {
      client_ = std::make_unique<TUnlFTP>();
      client_->Host = Ftp().Host();
      client_->Port = static_cast<std::uint16_t>(Ftp().Port());
      client_->UserName = "user";
      client_->Password = "pass";
      client_->Passive = true;
      client_->OnProgress = [this](TUnlFTP*, std::uint32_t, std::int64_t) { Midway(); };
      EXPECT_TRUE(client_->Connect("tallowmere"));
    }
    return *client_;
  }
  tmtest::PyHttpServer& Http() {
    if (!http_) http_ = std::make_unique<tmtest::PyHttpServer>();
    return *http_;
  }

  // A download into `target` through the component: from pyftpdlib when `whole`,
  // else with the data connection dropped after 4096 bytes.
  bool ComponentDownload(const std::string& target, bool whole) {
    TkivFTPS& k = Component();
    Ftp().SetFaults(whole ? std::vector<FtpFault>{} : std::vector<FtpFault>{FtpFault::Drop("RETR", 1, 4096)});
    k.SetRemoteFile("remote.bin");
    k.SetLocalFile(target);
    try {
      k.Download();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  bool PlatformDownload(const std::string& target, bool whole) {
    TUnlFTP& c = Client();
    Ftp().SetFaults(whole ? std::vector<FtpFault>{} : std::vector<FtpFault>{FtpFault::Drop("RETR", 1, 4096)});
    return c.Download("remote.bin", target);
  }
  // A GET into `target`: the whole "/big" of Python's server, or an answer the peer
  // cuts after 4096 of its 100000 bytes.
  bool HttpGet(const std::string& target, bool whole, bool platformClient) {
    TkivHTTPS h;
    if (platformClient) h.Config("UseWinInet=True");
    h.OnTransfer = [this](TkivHTTPS&, TkivHTTPSTransferEventParams&) { Midway(); };
    h.SetTimeout(20);
    h.SetLocalFile(target);
    std::unique_ptr<tmtest::ScriptedPeer> cut;
    if (!whole)
      cut = std::make_unique<tmtest::ScriptedPeer>(std::vector<tmtest::PeerStep>{
          tmtest::ExpectLine(),
          tmtest::Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(4096, 'c')),
          tmtest::Close()});
    const int port = whole ? Http().Port() : cut->Port();
    try {
      h.Get("http://127.0.0.1:" + std::to_string(port) + (whole ? "/big" : "/a"));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // The trim at close; one that fails cannot write more than 1000 bytes.
  static bool Trim(bool whole) {
    std::vector<std::string> notes;
    auto trim = [&] { TfrmComFunc::TrimLog([&](const std::string& n) { notes.push_back(n); }); };
    if (whole)
      trim();
    else
      tmtest::WithFileSizeLimit(1000, trim);
    return notes.empty();
  }

  // A download into "x.bin" (beside it "x.bin.partial", or a fresh staging name) on
  // each path: whole, or cut.
  struct Place {
    const char* what;
    const char* target;   // in the current folder
    const char* staging;  // beside it; null: a fresh name, found while the download runs
    std::string old, fetched;
    std::function<bool(bool whole)> run;
  };
  std::vector<Place> Downloads() {
    return {
        {"FTP component", "x.bin", nullptr, "good old copy", kRemote,
         [&](bool whole) { return ComponentDownload("x.bin", whole); }},
        {"platform FTP client", "x.bin", nullptr, "good old copy", kRemote,
         [&](bool whole) { return PlatformDownload("x.bin", whole); }},
        {"HTTP component", "x.bin", "x.bin.partial", "good old copy", BigBody(),
         [&](bool whole) { return HttpGet("x.bin", whole, false); }},
        {"platform HTTP client", "x.bin", "x.bin.partial", "good old copy", BigBody(),
         [&](bool whole) { return HttpGet("x.bin", whole, true); }},
    };
  }

  // Runs once, from the first progress event of a transfer, when set.
  std::function<void()> midway_;
  void Midway() {
    if (auto once = std::exchange(midway_, nullptr)) once();
  }

  const std::string kRemote = ftptest::RandomBytes(200000, 3);
  tmtest::TempDir outside_, remote_;
  std::string elsewhere_;
  std::unique_ptr<FtpServer> ftp_;
  std::unique_ptr<TkivFTPS> component_;
  std::unique_ptr<TUnlFTP> client_;
  std::unique_ptr<tmtest::PyHttpServer> http_;
};

TEST_F(StagingLinks, NoStagingFileIsWrittenThroughALinkPlantedUnderItsName) {
  std::vector<Place> places = Downloads();
  places.push_back(
      {"log trim", "log.txt", "log.tmp", LogText(300), TrimmedLogText(300), [](bool whole) { return Trim(whole); }});
  struct Planted {
    const char* what;
    std::function<void(const std::string& name)> plant;
  };
  const std::vector<Planted> planted = {
      {"a link to a file elsewhere", [&](const std::string& name) { ASSERT_EQ(symlink(elsewhere_.c_str(), name.c_str()), 0); }},
      {"a stale file of an interrupted run", [](const std::string& name) {
         tmtest::WriteFile(name, "stale");
         ASSERT_EQ(chmod(name.c_str(), 0644), 0);
       }},
  };
  for (const Place& p : places) {
    if (!p.staging) continue;  // a fresh name: nothing can be planted under it
    for (const Planted& s : planted) {
      for (const bool whole : {true, false}) {
        SCOPED_TRACE(std::string(p.what) + ", " + s.what + (whole ? ", complete" : ", failed"));
        tmtest::WriteFile(elsewhere_, kReport);
        platform::DeleteFile(p.target);
        tmtest::WriteFile(p.target, p.old);
        s.plant(p.staging);
        EXPECT_EQ(p.run(whole), whole);
        EXPECT_TRUE(tmtest::ReadFile(elsewhere_) == kReport) << "the file elsewhere was written";
        struct stat st {};
        ASSERT_EQ(lstat(p.target, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target became a link";
        if (whole) {
          EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        EXPECT_TRUE(tmtest::ReadFile(p.target) == (whole ? p.fetched : p.old));
        EXPECT_FALSE(platform::PathExists(p.staging));
        platform::DeleteFile(p.staging);
      }
    }
  }
}

// A download renames its staging file over the target only while the name still leads
// to the file it wrote: a link swapped in under the name while the data comes (at the
// first progress event) fails the download, and neither takes the target's place nor
// gets the downloaded bytes; the target keeps its old copy, the file elsewhere its
// bytes, and the link goes. The next download is whole.
TEST_F(StagingLinks, ALinkSwappedInDuringTheTransferNeverTakesTheTargetsPlace) {
  for (const Place& p : Downloads()) {
    SCOPED_TRACE(p.what);
    tmtest::WriteFile(elsewhere_, kReport);
    tmtest::WriteFile(p.target, p.old);
    bool swapped = false;
    std::string staging = p.staging ? p.staging : "";
    midway_ = [&] {
      if (staging.empty())
        for (const std::string& n : platform::ListNames(".", "*", platform::EntryKind::File))
          if (platform::IsDownloadStagingName(n)) staging = n;
      ASSERT_FALSE(staging.empty());
      const std::string link = staging + ".link";
      ASSERT_EQ(symlink(elsewhere_.c_str(), link.c_str()), 0);
      ASSERT_EQ(rename(link.c_str(), staging.c_str()), 0);  // in one step, over the staging file
      swapped = true;
    };
    EXPECT_FALSE(p.run(true));
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(tmtest::ReadFile(elsewhere_) == kReport) << "the file elsewhere was written";
    struct stat st {};
    ASSERT_EQ(lstat(p.target, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target became a link";
    EXPECT_TRUE(tmtest::ReadFile(p.target) == p.old);
    EXPECT_FALSE(platform::PathExists(staging));
    midway_ = nullptr;
    EXPECT_TRUE(p.run(true));
    EXPECT_TRUE(tmtest::ReadFile(p.target) == p.fetched);
  }
}

// A download's placing raced from within its folder: a process that swaps the file in
// each placing folder for a link to a file elsewhere, as soon as the folder appears,
// never gets that link into the target's place under a download that reports
// success; one that fails keeps the old copy. The file elsewhere is never written.
TEST_F(StagingLinks, ALinkSwappedInWithinThePlacingFolderNeverCountsAsADownload) {
  constexpr int kRounds = 10;
  int swaps = 0;
  for (const Place& p : Downloads()) {
    SCOPED_TRACE(p.what);
    tmtest::LinkRacer racer(platform::CurrentDir(), elsewhere_,
                            [](const std::string& name) { return name.rfind(".tm-", 0) == 0; },
                            tmtest::LinkRacer::Kind::Folders);
    for (int round = 0; round < kRounds; ++round) {
      tmtest::WriteFile(elsewhere_, kReport);
      platform::DeleteFile(p.target);
      tmtest::WriteFile(p.target, p.old);
      const bool ok = p.run(true);
      ASSERT_TRUE(tmtest::ReadFile(elsewhere_) == kReport) << "the file elsewhere was written in round " << round;
      struct stat st {};
      ASSERT_EQ(lstat(p.target, &st), 0);
      ASSERT_TRUE(S_ISREG(st.st_mode)) << "the target is a link after round " << round << (ok ? " (a success)" : "");
      ASSERT_TRUE(tmtest::ReadFile(p.target) == (ok ? p.fetched : p.old)) << "round " << round;
    }
    swaps += racer.Swaps();
  }
  EXPECT_GT(swaps, 0) << "no placing was raced";
}

// A download to a device (/dev/null) is written in place, any other from the start goes
// to a partial file; which it is, is asked of the file opened for the data, never of
// the name alone: a name that another process keeps turning from a link to /dev/null
// into a link to a file elsewhere and back never gets the file elsewhere written.
TEST_F(StagingLinks, ADeviceIsToldByTheFileOpenedNotByItsName) {
  tmtest::WriteFile(elsewhere_, kReport);
  Component();  // logged on before the name starts to turn
  struct Flipper {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Flipper() {
      stop = true;
      if (thread.joinable()) thread.join();
      platform::DeleteFile("x.bin.flip");
    }
  } flipper;
  flipper.thread = std::thread([&] {
    for (unsigned i = 0; !flipper.stop; ++i) {
      if (symlink(i % 2 ? "/dev/null" : elsewhere_.c_str(), "x.bin.flip") == 0) rename("x.bin.flip", "x.bin");
    }
  });
  for (int round = 0; round < 200; ++round) {
    ComponentDownload("x.bin", true);
    ASSERT_TRUE(tmtest::ReadFile(elsewhere_) == kReport) << "the file elsewhere was written in round " << round;
  }
}

// The trim removes what has log.tmp's name and then makes the file: a link put there
// in between, by a thread that keeps putting one there, is not followed either (the
// trim then fails and keeps the log).
TEST_F(StagingLinks, TheLogTrimNeverWritesThroughALinkPutThereWhileItRuns) {
  tmtest::WriteFile(elsewhere_, kReport);
  std::atomic<bool> stop{false};
  std::thread planter([&] {
    while (!stop)
      if (symlink(elsewhere_.c_str(), "log.tmp") != 0) continue;
  });
  for (int round = 0; round < 200; ++round) {
    tmtest::WriteFile("log.txt", LogText(300));
    const bool trimmed = Trim(true);
    ASSERT_TRUE(tmtest::ReadFile(elsewhere_) == kReport) << "the file elsewhere was written in round " << round;
    struct stat st {};
    ASSERT_EQ(lstat("log.txt", &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)) << "round " << round;
    ASSERT_TRUE(tmtest::ReadFile("log.txt") == (trimmed ? TrimmedLogText(300) : LogText(300))) << "round " << round;
  }
  stop = true;
  planter.join();
  platform::DeleteFile("log.tmp");
}

}  // namespace
