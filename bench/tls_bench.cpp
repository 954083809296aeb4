// Bulk TLS throughput of the networking library's client (records built and sent
// through the security provider, CIPPortMsg::SendAll) beside `openssl s_client`
// sending the same bytes, both to one Python ssl server that only counts them.
#include <exception>
#include <chrono>
#include <cstdio>
#include <string>

#include "net/core/IPPortMsg.h"
#include "net/core/Winsock.h"
#include "net/tls/TlsSession.h"
#include "tests/support/CertMaker.h"
#include "tests/support/TlsPeers.h"
#include "tests/support/fixtures.h"

namespace {

// The bench's server certificate is not in any trust store: accepted here.
class Client : public CIPPortMsg {
 public:
  int FireSSLServerAuthentication(const char*, std::int32_t, const char*, const char*, const char*,
                                  bool* accept) override {
    *accept = true;
    return 0;
  }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

static int Main() {
  tmtest::CertMaker maker;
  const std::size_t total = 256u << 20;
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
  }
  return 0;
}

// A failure (a server that did not start, a refused connection) is reported, and the
// servers end with the program.
int main() {
  try {
    return Main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tls_bench: %s\n", e.what());
    return 1;
  }
}
