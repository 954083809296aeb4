// Transfer speed of the platform FTP client beside curl: the same 50 MiB file,
// downloaded from and uploaded to the same local vsftpd and pyftpdlib servers in
// the same run.
//
// The platform client moves the data in 1024-byte calls, as the program's FTP
// client does (`TUnlFTP::Download`/`Upload`), and the local file goes through
// stdio with a 64 KiB buffer, so that the local file costs the project what it
// costs curl (which reads and writes it 16 to 64 KiB at a time; `TUnlFTP` buffers
// 256 KiB). A fourth line shows the project with stdio's default buffer (4 KiB
// system calls on the local file), what the local file would cost unbuffered. curl runs as its own
// process per transfer, as a user would run it; its figure is its own timing from
// its TCP connection (log-on included) to the server's final reply, so its process
// start does not count against it. The project's figure runs from opening the
// remote file to the close that reads the server's final reply. Both sides write
// to names that do not exist yet (no time goes into truncating an old copy).
//
// Rounds alternate between the two so that a busy machine slows both alike; the
// best round of each counts. Each case prints the project's figure, curl's and
// their ratio (project / curl; above 1 the project is faster) on one line each.
//
//   ftp_bench [rounds]     (default 5)

#include <exception>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/LoadAverage.h"
#include "platform/wininet/wininet.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace {

using namespace wininet;
using tmtest::FtpServer;

constexpr std::size_t kSize = 50u << 20;
constexpr DWORD kBlock = 1024;
constexpr std::size_t kStdioBuffer = 64 * 1024;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Server {
  const char* name;
  std::unique_ptr<FtpServer> server;
  std::string user, password;
};

// One logged-on connection of the platform client.
class Client {
 public:
  explicit Client(const Server& s) {
    session_ = InternetOpenA("bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    conn_ = InternetConnectA(session_, s.server->Host().c_str(), static_cast<INTERNET_PORT>(s.server->Port()),
                             s.user.c_str(), s.password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 1);
    if (!conn_) {
      std::fprintf(stderr, "log-on to %s failed: %u\n", s.name, GetLastError());
      std::exit(1);
    }
  }
  ~Client() { InternetCloseHandle(session_); }

  // Seconds, or a negative value when the transfer failed. `stdio` is the size of
  // the local file's stdio buffer, 0 for stdio's default.
  double Download(const std::string& remote, const std::string& local, std::size_t stdio) {
    auto start = Clock::now();
    std::FILE* out = std::fopen(local.c_str(), "wbe");
    if (out && stdio) std::setvbuf(out, stdio_.get(), _IOFBF, stdio);
    HINTERNET f = FtpOpenFileA(conn_, remote.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    bool ok = out && f;
    char buffer[kBlock];
    std::size_t total = 0;
    for (DWORD read = kBlock; ok && read == kBlock;) {
      ok = InternetReadFile(f, buffer, kBlock, &read) && std::fwrite(buffer, 1, read, out) == read;
      total += read;
    }
    if (f) InternetCloseHandle(f);
    if (out && std::fclose(out) != 0) ok = false;
    double s = Seconds(start);
    return ok && total == kSize ? s : -1;
  }

  double Upload(const std::string& local, const std::string& remote, std::size_t stdio) {
    auto start = Clock::now();
    std::FILE* in = std::fopen(local.c_str(), "rbe");
    if (in && stdio) std::setvbuf(in, stdio_.get(), _IOFBF, stdio);
    HINTERNET f = FtpOpenFileA(conn_, remote.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    bool ok = in && f;
    char buffer[kBlock];
    for (std::size_t got = kBlock; ok && got == kBlock;) {
      got = std::fread(buffer, 1, kBlock, in);
      DWORD written = 0;
      if (got) ok = InternetWriteFile(f, buffer, static_cast<DWORD>(got), &written);
    }
    if (f && !InternetCloseHandle(f)) ok = false;
    if (in) std::fclose(in);
    double s = Seconds(start);
    return ok ? s : -1;
  }

 private:
  HINTERNET session_ = nullptr;
  HINTERNET conn_ = nullptr;
  std::unique_ptr<char[]> stdio_ = std::make_unique<char[]>(kStdioBuffer);
};

// curl's own timing of the transfer, or a negative value when it failed.
double Curl(const Server& s, bool upload, const std::string& local, const std::string& remote) {
  const std::string url = "ftp://" + s.server->Host() + ":" + std::to_string(s.server->Port()) + "/" + remote;
  tmtest::RunOptions o;
  o.input = "user = \"" + s.user + ":" + s.password + "\"\n";  // no password in the argument list
  auto r = tmtest::RunProcess({"curl", "-sS", "--config", "-", "-w", "%{time_total} %{time_connect}",
                               upload ? "-T" : "-o", local, url},
                              o);
  double total = 0, connected = 0;
  if (r.exitCode != 0 || std::sscanf(r.out.c_str(), "%lf %lf", &total, &connected) != 2) {
    std::fprintf(stderr, "curl failed: %s\n", r.err.c_str());
    return -1;
  }
  return total - connected;
}

double MBps(double seconds) { return seconds > 0 ? kSize / seconds / 1e6 : 0; }

}  // namespace

static int Main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  tmtest::TempDir root, local;
  {
    std::string data(kSize, '\0');
    std::mt19937_64 gen(1);
    for (std::size_t i = 0; i < kSize; i += 8) {
      const std::uint64_t v = gen();
      std::copy_n(reinterpret_cast<const char*>(&v), 8, data.data() + i);
    }
    root.Write("down.bin", data);
    local.Write("source.bin", data);
  }
  Server servers[2];
  {
    FtpServer::Options o;
    o.root = root.path();
    o.kind = FtpServer::Kind::Vsftpd;
    servers[0] = {"vsftpd", std::make_unique<FtpServer>(o), "anonymous", "bench@"};
    o.kind = FtpServer::Kind::PyFtpd;
    o.users = {{"bench", "bench", ""}};
    servers[1] = {"pyftpdlib", std::make_unique<FtpServer>(o), "bench", "bench"};
  }
  std::printf("50 MiB file, %d rounds (best counts), load average before: %s\n", rounds, LoadAverage().c_str());
  const std::string source = local / "source.bin", back = local / "back.bin";
  for (const Server& s : servers) {
    Client client(s);
    for (bool upload : {false, true}) {
      double project = 1e9, curl = 1e9, program = 1e9;
      for (int i = 0; i < rounds; ++i) {
        auto transfer = [&](std::size_t stdio) {
          std::filesystem::remove(root / "up.bin");
          std::filesystem::remove(back);
          return upload ? client.Upload(source, "up.bin", stdio) : client.Download("down.bin", back, stdio);
        };
        double p = transfer(kStdioBuffer);
        std::filesystem::remove(root / "up.bin");
        std::filesystem::remove(back);
        double c = Curl(s, upload, upload ? source : back, upload ? "up.bin" : "down.bin");
        double d = transfer(0);
        if (p < 0 || c < 0 || d < 0) {
          std::fprintf(stderr, "%s %s failed\n", s.name, upload ? "upload" : "download");
          return 1;
        }
        project = std::min(project, p);
        curl = std::min(curl, c);
        program = std::min(program, d);
      }
      const char* what = upload ? "upload  " : "download";
      std::printf("%s %-9s project (1024-byte calls):          %6.0f MB/s\n", what, s.name, MBps(project));
      std::printf("%s %-9s curl:                               %6.0f MB/s\n", what, s.name, MBps(curl));
      std::printf("%s %-9s ratio project/curl:                 %6.2f\n", what, s.name, curl / project);
      std::printf("%s %-9s project, local file in 4 KiB calls: %6.0f MB/s\n", what, s.name, MBps(program));
    }
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}

// A failure (a server that did not start, a refused connection) is reported, and the
// servers end with the program.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ftp_bench: %s\n", e.what());
    return 1;
  }
}
