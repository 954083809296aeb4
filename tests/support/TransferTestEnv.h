#pragma once
// Fixture of the transfer tests (used by tests only): a data folder as the current
// folder, a real FTP server on loopback, either back end (the platform FTP client or
// the FTP component) behind the engines' FTP interface with the rules the program
// applies, the three models, and the other side's view of encrypted files (the
// openssl command line). Listings for the checks always come through the platform
// client, on a session of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/Transfer.h"
#include "app/core/TransferComponent.h"
#include "app/core/UnlFTP.h"
#include "crypto/Rijndael.h"
#include "platform/fs.h"
#include "platform/wininet/wininet.h"
#include "tests/support/FtpServer.h"
#include "tests/support/OpensslEnc.h"
#include "tests/support/fixtures.h"

namespace transfertest {

namespace fs = std::filesystem;

// What `openssl enc -aes-256-ecb -K <key>` makes of `plain`.
inline std::string OpensslEncrypt(const std::string& passPhrase, const std::string& plain) {
  tmtest::ProcessResult r = tmtest::OpensslEnc(passPhrase, plain);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The two back ends of the program's FTP interface.
enum class BackEnd { Platform, Component };

inline std::string BackEndName(BackEnd b) { return b == BackEnd::Platform ? "platform" : "component"; }

// Counts the transfers the engines ask for and hands every call on.
struct CountingOps : transfer::FtpOps {
  explicit CountingOps(transfer::FtpOps& inner) : inner(inner) {}
  bool Download(const std::string& r, const std::string& l, std::int64_t listed) override {
    ++downloads;
    return inner.Download(r, l, listed);
  }
  bool Upload(const std::string& l, const std::string& r) override {
    ++uploads;
    return inner.Upload(l, r);
  }
  bool Rename(const std::string& f, const std::string& t) override { return inner.Rename(f, t); }
  bool Delete(const std::string& r) override { return inner.Delete(r); }
  std::int64_t Size(const std::string& r) override { return inner.Size(r); }
  transfer::FtpOps& inner;
  int downloads = 0, uploads = 0;
};

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(data.path());
    for (int t = 1; t <= 9; ++t) {
      fs::create_directories("type" + std::to_string(t));
      fs::create_directories(root.path() + "/type" + std::to_string(t));
    }
    fs::create_directories("Documents/Done");
    fs::create_directories("Headers");
    settings.store.filterDays = 100000;
    settings.list.filterDays = 100000;
  }
  void TearDown() override {
    engine.reset();
    ops.reset();
    backEndOps.reset();
    component.reset();
    if (client) client->Disconnect();
    fs::current_path(old_);
  }

  void StartServer(tmtest::FtpServer::Kind kind = tmtest::FtpServer::Kind::PyFtpd,
                   std::vector<tmtest::FtpFault> faults = {}) {
    vsftpd = kind == tmtest::FtpServer::Kind::Vsftpd;
    tmtest::FtpServer::Options o;
    o.kind = kind;
    o.root = root.path();
    o.faults = std::move(faults);
    server = std::make_unique<tmtest::FtpServer>(o);
    Connect();
  }

  void Connect() {
    engine.reset();
    ops.reset();
    backEndOps.reset();
    component.reset();
    Session s = OpenSession();
    client = std::move(s.client);
    component = std::move(s.component);
    backEndOps = std::move(s.ops);
    ASSERT_TRUE(client && client->Connected);
    ASSERT_TRUE(backEnd == BackEnd::Platform || (component && component->Connected()));
    ops = std::make_unique<CountingOps>(*backEndOps);
  }

  // A session of the back end under test: the platform client (the listings' session,
  // and the engines' with BackEnd::Platform), the component with BackEnd::Component,
  // and the engines' FTP interface over it. Another one stands for another instance of
  // the program on the same server.
  struct Session {
    std::unique_ptr<TUnlFTP> client;
    std::unique_ptr<TkivFTPS> component;
    std::unique_ptr<transfer::FtpOps> ops;
  };
  Session OpenSession() {
    Session s;
    s.client = std::make_unique<TUnlFTP>();
    s.client->Host = server->Host();
    s.client->Port = static_cast<std::uint16_t>(server->Port());
    s.client->UserName = vsftpd ? "anonymous" : "user";
    s.client->Password = vsftpd ? "guest" : "pass";
    s.client->Passive = true;
    s.client->OnError = [this](TUnlFTP*, const std::string& t) { log.push_back(t); };
    EXPECT_TRUE(s.client->Connect("tallowmere"));
    auto logLine = [this](const std::string& t) { log.push_back(t); };
    if (backEnd == BackEnd::Component) {
      // Set up as the program sets up kivFTPS1 for plain FTP.
      s.component = std::make_unique<TkivFTPS>();
      TkivFTPS& k = *s.component;
      k.SetOverwrite(true);
      k.SetPassive(true);
      k.SetSSLStartMode(sslNone);
      k.SetTransferMode(tmBinary);
      k.SetRemoteHost(server->Host());
      k.SetRemotePort(server->Port());
      k.SetUser(s.client->UserName);
      k.SetPassword(s.client->Password);
      k.OnError = [this](TkivFTPS&, TkivFTPSErrorEventParams& p) { log.push_back(p.Description); };
      EXPECT_NO_THROW(k.Logon());
      s.ops = std::make_unique<transfer::KivFtpOps>(k, logLine);
    } else {
      s.ops = std::make_unique<transfer::UnlFtpOps>(*s.client, logLine);
    }
    return s;
  }

  // As the scheduler does before a run: a session of the back end that was lost is
  // made again (and the listing session too).
  void Reconnect() {
    if (!client->CheckConnection()) {
      ASSERT_TRUE(client->Connect("tallowmere"));
    }
    if (component && !component->Connected()) {
      ASSERT_NO_THROW(component->Logon());
    }
  }

  // `block` runs at every block the back end moves; InterruptTransfer() is the
  // progress window's Cancel.
  void OnBlock(std::function<void()> block) {
    if (component) {
      component->OnTransfer = block ? [block](TkivFTPS&, TkivFTPSTransferEventParams&) { block(); }
                                    : TkivFTPS::Handler<TkivFTPSTransferEventParams>();
    } else {
      client->OnProgress = block ? [block](TUnlFTP*, std::uint32_t, std::int64_t) { block(); }
                                 : std::function<void(TUnlFTP*, std::uint32_t, std::int64_t)>();
    }
  }
  void InterruptTransfer() {
    if (component)
      component->Interrupt();
    else
      client->Interrupt();
  }

  // The local list from the type folders, as the program loads it.
  void LoadLocal() { LoadLocal(local); }
  void LoadLocal(jobs::JobList& list) {
    jobs::StatusPanels panels;
    jobs::LoadLocalJobs(list, "", settings.store, 0, true, panels);
  }

  // The server list and attachment records from a fresh listing of type1..type9.
  void ListServer(jobs::JobList& rows, std::vector<AttachmentEntry>& records) {
    rows.Clear();
    records.clear();
    client->OnDirEntry = [&](TUnlFTP* c, const wininet::WIN32_FIND_DATAA& e) {
      serverlist::AddFindData(rows, records, settings.list, c->CurrentDir, e, platform::clock().Now());
    };
    for (int t = 1; t <= 9; ++t) client->ListDir("type" + std::to_string(t));
    client->OnDirEntry = nullptr;
  }
  void ListServer() { ListServer(server_, attachments); }

  // A new run of Upload Selected over every local job, as after a new start of the
  // program: the sessions, the server's list and the local list anew, the log empty.
  // `faults` hold from the upload on (the sessions and listing run without any); the
  // commands the server saw before it are forgotten.
  void UploadAllInANewRun(const std::vector<tmtest::FtpFault>& faults = {}) {
    server->SetFaults({});
    Reconnect();
    ListServer();
    LoadLocal();
    local.SelectAll();
    log.clear();
    engine.reset();
    server->SetFaults(faults);
    server->ClearCommands();
    Engine().UploadSelected();
  }

  transfer::Engine& Engine() {
    if (!engine) {
      transfer::Hooks h;
      h.log = [this](const std::string& t) { log.push_back(t); };
      h.cancelled = [this] {
        return cancelled || (cancelAfter >= 0 && ops && ops->uploads + ops->downloads >= cancelAfter);
      };
      h.moveToArchive = [](const std::string& p) { return !platform::DeleteFile(p); };
      h.addLocalJob = [this](const std::string& path) {
        jobs::StatusPanels panels;
        return jobs::LoadLocalJobs(local, path, settings.store, 0, true, panels).addedRow;
      };
      h.now = [] { return platform::clock().Now(); };
      engine = std::make_unique<transfer::Engine>(transfer::Lists{local, server_, attachments, &unlisted}, *ops,
                                                  cipher, settings, h, fileNumber, fileCount);
    }
    return *engine;
  }

  // Every file below `dir`, relative path -> bytes.
  static std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = tmtest::ReadFile(e.path().string());
    return out;
  }
  std::map<std::string, std::string> ServerTree() const { return Tree(root.path()); }

  bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  // Whether the log holds a line that begins with `head` and ends with `tail`.
  bool LoggedLike(const std::string& head, const std::string& tail) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
      return l.size() >= head.size() + tail.size() && l.compare(0, head.size(), head) == 0 &&
             l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    });
  }
  // The staging names of uploads in a server folder.
  std::vector<std::string> StagingFiles(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : Tree(root / folder))
      if (jobs::IsServerStagingName(path)) out.push_back(path);
    return out;
  }
  int RowOf(const jobs::JobList& list, const std::string& caption) const {
    for (int i = 0; i < list.Count(); ++i)
      if (list.Row(i).caption == caption) return i;
    return -1;
  }
  void SelectOnly(jobs::JobList& list, const std::vector<std::string>& captions) {
    for (int i = 0; i < list.Count(); ++i)
      list.SetSelected(i, std::find(captions.begin(), captions.end(), list.Row(i).caption) != captions.end());
  }

  tmtest::TempDir data, root;
  std::unique_ptr<tmtest::FtpServer> server;
  BackEnd backEnd = BackEnd::Platform;  // the engines' back end, set before StartServer
  std::unique_ptr<TUnlFTP> client;  // the platform client: the engines' or the listings' session
  std::unique_ptr<TkivFTPS> component;
  std::unique_ptr<transfer::FtpOps> backEndOps;
  std::unique_ptr<CountingOps> ops;
  bool vsftpd = false;
  std::vector<std::string> log;
  transfer::Settings settings;
  jobs::JobList local{jobs::LocalColumns()};
  jobs::JobList server_{jobs::ServerColumns()};
  std::vector<AttachmentEntry> attachments;
  std::set<std::string> unlisted;  // folders whose listing failed, as the session records them
  TRijndael cipher{TCipherMode::ECB, TKeySize::Large256};
  int fileNumber = 0, fileCount = 0;
  int cancelAfter = -1;  // Cancel once this many transfers were asked for
  bool cancelled = false;  // the progress window's Cancel was pressed
  std::unique_ptr<transfer::Engine> engine;

 private:
  fs::path old_;
};

}  // namespace transfertest
