// Bulk TLS throughput of the networking library's client beside `openssl s_client`,
// against one Python ssl server, in TLS 1.2 and 1.3:
//  - send: records built and sent through the security provider (CIPPortMsg::SendAll),
//    the same bytes as s_client's, to a server that only counts them;
//  - receive: the server sends the bytes and closes; the client decrypts them in reads
//    of 64 KiB (as the HTTP and FTP data connections read), s_client writes them to
//    /dev/null. MB/s and CPU seconds a GB of each side (the client's process, from the
//    connect to the close, and s_client's whole process), and two CPU ratios: against
//    s_client's whole process, and net of its own start (`openssl version`, run beside
//    it in every round), which the client's span does not hold. The client starts
//    each round with no session to resume, as s_client does, and the sides take
//    turns to run first, round by round.
//
//   tls_bench [MB]    (default 256 MB each way)
#include <exception>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/LoadAverage.h"
#include "net/core/IPPortMsg.h"
#include "net/core/Winsock.h"
#include "net/tls/TlsSession.h"
#include "platform/sspi/sspi.h"
#include "tests/support/CertMaker.h"
#include "tests/support/TlsPeers.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace {

// The bench's server certificate is not in any trust store: accepted here.
class Client : public CIPPortMsg {
 public:
  int FireSSLServerAuthentication(const char*, std::int32_t, const char*, const char*, const char*,
                                  bool* accept) override {
    *accept = true;
    return 0;
  }
  // Received bytes are counted, not kept.
  int DataIn(const char*, std::uint32_t count, bool) override {
    received += count;
    return 0;
  }
  std::size_t received = 0;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Cpu(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double OwnCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Cpu(u);
}

struct Figure {
  double seconds = 0, cpu = 0;
};

// The client receiving `total` bytes the server sends on connecting.
Figure ReceiveHere(int port, std::size_t total) {
  sspi::ClearSessionCache();  // a full handshake, as a new s_client makes
  const double cpu0 = OwnCpu();
  const auto start = std::chrono::steady_clock::now();
  Client c;
  c.Init();
  c.SetTimeout(60);
  c.SetRemoteHost("127.0.0.1");
  c.SetRemotePort(port);
  c.SetEOL("", 0);
  c.CAsyncIPPort::SetMaxLineLength(65536);
  c.SetMaxLineLength(65536);
  c.StopReadingAfterReply = false;
  if (c.ConnectAndWait() != 0) {
    std::printf("connect failed: %s\n", c.Message.Data());
    return {};
  }
  while (c.received < total && c.Socket != msg::INVALID_SOCKET) c.Wait(c.WaitStep, c.Window);
  c.Connect(false, 0);
  const Figure f{Seconds(std::chrono::steady_clock::now() - start), OwnCpu() - cpu0};
  if (c.received != total) std::printf("received %zu of %zu bytes\n", c.received, total);
  return f;
}

// An openssl run with its output thrown away: its wall clock and CPU.
Figure RunOpenssl(const char* const* argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  return {Seconds(std::chrono::steady_clock::now() - start), Cpu(u)};
}

// openssl s_client receiving what the server sends until it closes, into /dev/null.
Figure ReceiveByPeer(int port, const char* version) {
  const std::string target = "127.0.0.1:" + std::to_string(port);
  const std::string protocol = std::string("-tls") + (version[2] == '2' ? "1_2" : "1_3");
  const char* argv[] = {"openssl", "s_client", "-connect", target.c_str(), "-quiet", protocol.c_str(), nullptr};
  return RunOpenssl(argv);
}

// The CPU seconds of openssl's own start and exit: `openssl version`.
double OpensslStartCpu() {
  const char* argv[] = {"openssl", "version", nullptr};
  return RunOpenssl(argv).cpu;
}

}  // namespace

static int Main(std::size_t mb) {
  tmtest::CertMaker maker;
  const std::size_t total = mb << 20;
  for (const char* version : {"1.2", "1.3"}) {
    tmtest::PyTlsServer srv(maker.LeafChain(), maker.Leaf().key, {"--min", version, "--max", version, "--no-echo"});
    const std::string done = "RECEIVED " + std::to_string(total);
    const std::string block(1u << 20, 'x');

    InitNetworkLibraries();
    LoadSecurityInterface();
    Client c;
    c.Init();
    c.SetTimeout(60);
    c.SetOutBufferSize(1 << 20);
    c.SetRemoteHost("127.0.0.1");
    c.SetRemotePort(srv.Port());
    if (c.ConnectAndWait() != 0) {
      std::printf("connect failed: %s\n", c.Message.Data());
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < total; sent += block.size())
      if (c.SendAll(block.data(), static_cast<std::uint32_t>(block.size()), false) != 0) return 1;
    c.Connect(false, 0);
    srv.WaitFor(done, 120000);
    const double ours = Seconds(std::chrono::steady_clock::now() - start);

    const std::string before = srv.Output();
    start = std::chrono::steady_clock::now();
    tmtest::RunOptions o;
    o.limit = std::chrono::milliseconds(120000);
    o.input.reserve(total);
    for (std::size_t sent = 0; sent < total; sent += block.size()) o.input += block;
    const auto prepared = std::chrono::steady_clock::now() - start;
    tmtest::RunProcess({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(srv.Port()), "-quiet",
                        "-no_ign_eof", std::string("-tls") + (version[2] == '2' ? "1_2" : "1_3")},
                       o);
    for (int i = 0; i < 12000 && srv.Output().find(done, before.size()) == std::string::npos; ++i)
      tmtest::RunProcess({"sleep", "0.01"});
    const double peer = Seconds(std::chrono::steady_clock::now() - start - prepared);
    const double mb = static_cast<double>(total) / (1 << 20);
    std::printf("TLS %s send %zu MB   project %7.1f MB/s  openssl s_client %7.1f MB/s  ratio %.2f\n", version,
                total >> 20, mb / ours, mb / peer, (mb / ours) / (mb / peer));
    std::fflush(stdout);
  }
  for (const char* version : {"1.2", "1.3"}) {
    tmtest::PyTlsServer srv(maker.LeafChain(), maker.Leaf().key,
                            {"--min", version, "--max", version, "--send", std::to_string(total), "--close-after-send"});
    for (int round = 0; round < 3; ++round) {
      Figure ours, peer;
      double started = 0;
      for (bool ourTurn : {round % 2 == 0, round % 2 != 0}) {
        if (ourTurn) {
          ours = ReceiveHere(srv.Port(), total);
        } else {
          started = OpensslStartCpu();
          peer = ReceiveByPeer(srv.Port(), version);
        }
      }
      const double mb = static_cast<double>(total) / 1e6, gb = mb / 1e3;
      const double net = peer.cpu - started;
      std::printf("TLS %s receive %zu MB project %7.1f MB/s %5.2f CPU s/GB  openssl s_client %7.1f MB/s %5.2f CPU s/GB"
                  " (net of its start %5.2f)  speed %.2fx CPU %.2fx net CPU %.2fx  load %s\n",
                  version, total >> 20, mb / ours.seconds, ours.cpu / gb, mb / peer.seconds, peer.cpu / gb, net / gb,
                  peer.seconds / ours.seconds, peer.cpu > 0 ? ours.cpu / peer.cpu : 0.0, net > 0 ? ours.cpu / net : 0.0,
                  LoadAverage().c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}

// A failure (a server that did not start, a refused connection) is reported, and the
// servers end with the program.
int main(int argc, char** argv) {
  try {
    return Main(argc > 1 ? static_cast<std::size_t>(std::max(1L, std::atol(argv[1]))) : 256);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tls_bench: %s\n", e.what());
    return 1;
  }
}
