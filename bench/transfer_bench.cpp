// The upload and download engines beside curl and `openssl enc`, on vsftpd over
// loopback, moving the same files in the same run:
//   - 1,000 small jobs (header file, document, 100 KB voice file), up and down;
//   - one job with a 200 MB voice file, up and down;
// each plain and encrypted (the peer: openssl enc per file, then curl), on each back
// end (the FTP component, the program's default, and the platform client). And
// Download New's choice over 10,000 server rows and 10,000 local rows, beside the
// walk of the whole local list for every server row.
//
// curl runs once per direction over one connection, in its fastest mode against
// vsftpd here (--ftp-method nocwd); its time per small file varies a lot from run to
// run. Plain timing program; TM_BENCH_JOBS and TM_BENCH_BIG_MB shrink the work.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/core/Transfer.h"
#include "app/core/TransferComponent.h"
#include "app/core/UnlFTP.h"
#include "crypto/Rijndael.h"
#include "platform/fs.h"
#include "tests/support/FtpServer.h"
#include "tests/support/OpensslEnc.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool gFailed = false;  // a run did not bring every job back: the program ends with 1

double Seconds(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Line(const std::string& what, double project, double peer) {
  std::printf("%-56s tallowmere %8.2f s   peer %8.2f s   ratio %5.2f\n", what.c_str(), project, peer,
              peer > 0 ? project / peer : 0.0);
  std::fflush(stdout);
}

std::string UrlName(const std::string& name) {
  std::string o;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      o += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      o += b;
    }
  }
  return o;
}

bool Run(const std::vector<std::string>& argv) {
  tmtest::RunOptions o;
  o.limit = std::chrono::minutes(30);
  const auto t0 = Clock::now();
  auto r = tmtest::RunProcess(argv, o);
  if (std::getenv("TM_BENCH_TRACE"))
    std::fprintf(stderr, "%s %s: %.3f s\n", argv[0].c_str(), argv.back().c_str(),
                 std::chrono::duration<double>(Clock::now() - t0).count());
  if (r.exitCode != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
  return r.exitCode == 0;
}

struct World {
  tmtest::TempDir data, root, peer;
  std::unique_ptr<tmtest::FtpServer> server;
  TUnlFTP client;
  TkivFTPS component;
  std::unique_ptr<transfer::UnlFtpOps> clientOps;
  std::unique_ptr<transfer::KivFtpOps> componentOps;
  transfer::FtpOps* ops = nullptr;
  TRijndael cipher{TCipherMode::ECB, TKeySize::Large256};
  jobs::JobList local{jobs::LocalColumns()}, remote{jobs::ServerColumns()};
  std::vector<AttachmentEntry> records;
  transfer::Settings settings;
  int number = 0, count = 0;

  World() {
    fs::current_path(data.path());
    for (const char* d : {"type3", "Headers", "Documents"}) fs::create_directories(d);
    fs::create_directories(root / "type3");
    tmtest::FtpServer::Options o;
    o.kind = tmtest::FtpServer::Kind::Vsftpd;
    o.root = root.path();
    server = std::make_unique<tmtest::FtpServer>(o);
    client.Host = server->Host();
    client.Port = static_cast<std::uint16_t>(server->Port());
    client.UserName = "anonymous";
    client.Password = "bench";
    client.Passive = true;
    if (!client.Connect("tallowmere")) throw std::runtime_error("log-on failed");
    client.OnError = [](TUnlFTP*, const std::string& t) { std::fprintf(stderr, "%s\n", t.c_str()); };
    auto log = [](const std::string& t) { std::fprintf(stderr, "%s\n", t.c_str()); };
    clientOps = std::make_unique<transfer::UnlFtpOps>(client, log);
    // Set up as the program sets up its component for plain FTP.
    component.SetOverwrite(true);
    component.SetPassive(true);
    component.SetSSLStartMode(sslNone);
    component.SetTransferMode(tmBinary);
    component.SetRemoteHost(client.Host);
    component.SetRemotePort(client.Port);
    component.SetUser(client.UserName);
    component.SetPassword(client.Password);
    component.Logon();
    componentOps = std::make_unique<transfer::KivFtpOps>(component, log);
    settings.store.filterDays = 100000;
  }

  // The back end the engines use from now on; its session is made again when it was lost.
  void Use(bool viaComponent) {
    if (viaComponent) {
      // The server may have ended an idle session while the others ran (the program's
      // keep-alive prevents that): a session that does not answer is made again.
      try {
        component.SetCommand("NOOP");
      } catch (const std::exception&) {
        component.SetConnected(false);
        component.Logon();
      }
      ops = componentOps.get();
    } else {
      // The session may have timed out while the others ran: log on again, as the scheduler does.
      if (!client.CheckConnection() && !client.Connect("tallowmere")) throw std::runtime_error("log-on failed");
      ops = clientOps.get();
    }
  }

  transfer::Engine Engine() {
    transfer::Hooks h;
    h.log = [](const std::string& t) {
      if (t.rfind("***", 0) == 0) std::fprintf(stderr, "%s\n", t.c_str());
    };
    h.addLocalJob = [this](const std::string& path) {
      jobs::StatusPanels p;
      return jobs::LoadLocalJobs(local, path, settings.store, 0, true, p).addedRow;
    };
    h.now = [] { return platform::DateTime{2026, 3, 1, 12, 0, 0, 0}; };
    return transfer::Engine({local, remote, records}, *ops, cipher, settings, h, number, count);
  }

  void LoadLocal() {
    jobs::StatusPanels p;
    jobs::LoadLocalJobs(local, "", settings.store, 0, true, p);
  }

  void Clear() {
    for (const char* d : {"type3", "Headers", "Documents"}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    fs::remove_all(root / "type3");
    fs::create_directories(root / "type3");
    fs::permissions(root / "type3", fs::perms::all);
    local.Clear();
    remote.Clear();
    records.clear();
  }
};

// Writes the jobs into store folders below `base` and answers the files (relative).
std::vector<std::string> MakeJobs(const std::string& base, int jobs, std::size_t voiceBytes) {
  std::mt19937 rng(7);
  std::string voice(voiceBytes, '\0');
  for (auto& c : voice) c = static_cast<char>(rng());
  std::vector<std::string> files;
  for (int i = 0; i < jobs; ++i) {
    char tail[64];
    // One job number per job: a day numbers its jobs 1..999.
    std::snprintf(tail, sizeof tail, "%02d%02d-%03d-1234 0000 07 b%d", 1 + i / 999 / 28, 1 + i / 999 % 28, i % 999 + 1, i);
    const std::string job = std::string("N ") + tail + ".wav";
    tmtest::WriteFile(base + "/type3/" + job, voice);
    tmtest::WriteFile(base + "/Headers/_ " + tail + "Doe, Jo.hdr", "\"Last\",\"First\"\r\n\"Doe\",\"Jo\"\r\n");
    tmtest::WriteFile(base + "/Documents/P " + tail + "note.doc", std::string(20000, 'd'));
    files.push_back("type3/" + job);
    files.push_back("Headers/_ " + std::string(tail) + "Doe, Jo.hdr");
    files.push_back("Documents/P " + std::string(tail) + "note.doc");
  }
  return files;
}

// curl moving `files` (relative to `base`) up to, or down from, type3 on the server, in
// one process over one connection; with `encrypt` each file is first (or afterwards)
// put through openssl enc.
double Peer(World& w, const std::vector<std::string>& files, bool encrypt) {
  const std::string base = w.peer.path();
  const std::string key = tmtest::PassPhraseKeyHex("brackish");
  return Seconds([&] {
    std::ofstream up(base + "/up.cfg"), down(base + "/down.cfg");
    for (const std::string& f : files) {
      std::string src = base + "/" + f;
      if (encrypt) {
        Run({"openssl", "enc", "-aes-256-ecb", "-K", key, "-in", src, "-out", src + "_"});
        src += "_";
      }
      const std::string name = fs::path(src).filename().string();
      up << "upload-file = \"" << src << "\"\nurl = \"" << w.server->Url() << "/peer/" << UrlName(name) << "\"\n";
      down << "output = \"" << base << "/got/" << name << "\"\nurl = \"" << w.server->Url() << "/peer/"
           << UrlName(name) << "\"\n";
    }
    up.close();
    down.close();
    fs::create_directories(base + "/got");
    Run({"curl", "-s", "-S", "--ftp-method", "nocwd", "-u", "anonymous:bench", "-K", base + "/up.cfg"});
    Run({"curl", "-s", "-S", "--ftp-method", "nocwd", "-u", "anonymous:bench", "-K", base + "/down.cfg"});
    if (encrypt)
      for (const std::string& f : files) {
        const std::string name = fs::path(f).filename().string() + "_";
        Run({"openssl", "enc", "-d", "-aes-256-ecb", "-K", key, "-in", base + "/got/" + name, "-out",
             base + "/got/" + name + ".plain"});
      }
  });
}

void UpAndDown(World& w, const std::string& what, int jobs, std::size_t voiceBytes) {
  for (bool encrypt : {false, true}) {
    fs::remove_all(w.peer.path());
    fs::create_directories(w.peer / "type3");
    fs::create_directories(w.peer / "Headers");
    fs::create_directories(w.peer / "Documents");
    fs::remove_all(w.root / "peer");
    fs::create_directories(w.root / "peer");
    fs::permissions(w.root / "peer", fs::perms::all);
    const auto files = MakeJobs(w.peer.path(), jobs, voiceBytes);
    const double peer = Peer(w, files, encrypt);
    w.settings.encrypt = encrypt;
    for (bool viaComponent : {true, false}) {
      w.Clear();
      MakeJobs(w.data.path(), jobs, voiceBytes);
      w.Use(viaComponent);
      w.LoadLocal();
      w.local.SelectAll();
      const double project = Seconds([&] {
        w.Engine().UploadSelected();
        for (const char* d : {"type3", "Headers", "Documents"}) {
          fs::remove_all(d);
          fs::create_directories(d);
        }
        w.local.Clear();
        w.remote.SelectAll();
        w.Engine().DownloadSelected();
      });
      if (w.local.Count() != jobs) {
        std::fprintf(stderr, "only %d of %d jobs came back\n", w.local.Count(), jobs);
        gFailed = true;
      }
      Line(what + (encrypt ? ", encrypted" : ", plain") + (viaComponent ? ", component" : ", platform") + ", up+down",
           project, peer);
    }
  }
}

void DownloadNewChoice() {
  jobs::JobList server{jobs::ServerColumns()}, local{jobs::LocalColumns()};
  for (int i = 0; i < 10000; ++i) {
    char tail[64];
    std::snprintf(tail, sizeof tail, "%02d%02d-%03d-1234 5678 07 j%d.wa_", 1 + i / 900, 1 + i / 30 % 28, i % 30 + 1, i);
    jobs::JobRow r;
    r.caption = std::string(i % 3 ? "U " : "E ") + tail;
    r.sub.resize(jobs::kServerColumnCount - 1);
    r.SetText(jobs::kColType, "type3");
    r.SetText(jobs::kColDateModified, "3/6/2026 10:00:00 AM");
    server.AddRow(r);
    jobs::JobRow l;
    std::snprintf(tail, sizeof tail, "%02d%02d-%03d-1234 5678 07 j%d.wav", 1 + (i + 5000) / 900,
                  1 + (i + 5000) / 30 % 28, (i + 5000) % 30 + 1, i + 5000);
    l.caption = std::string("U ") + tail;
    local.AddRow(l);
  }
  const platform::DateTime today{2026, 3, 7, 0, 0, 0, 0};
  const double indexed = Seconds([&] { transfer::SelectNewDownloads(server, local, today, 14, false, {}, {}); });
  // The walk of the whole local list for every server row.
  const double walk = Seconds([&] {
    int selected = 0;
    for (const auto& s : server.Rows())
      for (const auto& l : local.Rows())
        if (jobs::SameJob(l.caption, s.caption, false)) ++selected;
    if (selected < 0) std::puts("");
  });
  Line("Download New's choice, 10,000 x 10,000 rows (peer: full walk)", indexed, walk);
}

}  // namespace

static int Main() {
  const int jobs = std::getenv("TM_BENCH_JOBS") ? std::atoi(std::getenv("TM_BENCH_JOBS")) : 1000;
  const int bigMb = std::getenv("TM_BENCH_BIG_MB") ? std::atoi(std::getenv("TM_BENCH_BIG_MB")) : 200;
  DownloadNewChoice();
  const auto start = fs::current_path();
  {
    World w;
    UpAndDown(w, std::to_string(jobs) + " small jobs", jobs, 100 * 1024);
    UpAndDown(w, "one " + std::to_string(bigMb) + " MB job", 1, static_cast<std::size_t>(bigMb) << 20);
    fs::current_path(start);
  }
  return gFailed ? 1 : 0;
}

// A failure (a server that did not start, a refused connection) is reported, and the
// servers end with the program.
int main() {
  try {
    return Main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transfer_bench: %s\n", e.what());
    return 1;
  }
}
