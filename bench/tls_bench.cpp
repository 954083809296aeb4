// Bulk TLS throughput of the networking library's client beside `openssl s_client`,
// against Python ssl servers on loopback, in TLS 1.2 and 1.3: each side's MB/s and
// CPU seconds, the median of ROUNDS runs, with the load beside (bench/SideBySide.h).
//  - send: records built and sent through the security provider (CIPPortMsg::SendAll,
//    in blocks of 1 MiB over a send buffer of 1 MiB), the same bytes as s_client's,
//    which reads them from a file, to a server that only counts them. Each side's run
//    ends when the server reports the whole count;
//  - receive: the server sends the bytes and closes; the client decrypts them in reads
//    of 64 KiB (as the HTTP and FTP data connections read), s_client writes them to
//    /dev/null. The client's run ends once it holds them all, s_client's when it exits.
// Each side runs a connection of its own each time: connect, full handshake (the
// client starts with no session to resume, as each s_client process does), the
// bytes, close. The client's figures are this process's from the connect to the end;
// s_client's are its whole process's (its rusage), start and exit included. That
// start (loading libraries and OpenSSL's configuration, some tens of ms) has no
// counterpart on the client's side, so s_client's start is measured beside every run
// of it: the send row's s_client command sending an empty file to the server that
// counts, which makes the same handshake (same version and certificate) and closes.
// A receive of a few bytes is no such start: the server's last small records wait
// for the kernel's delayed acknowledgement, some 40 ms, which a run that moves
// megabytes does not. Nor is `openssl version`: it neither connects nor sets up TLS.
// The CPU ratios are against s_client's whole process and net of that start; its
// MB/s comes from its wall clock net of the start's, which also takes off s_client's
// handshake and close, which the client's span holds: the speed ratio errs against
// the client by those, a few ms. The sides take turns to run first, round by round.
//
//   tls_bench [MB [ROUNDS]]    (default 256 MB each way, 3 rounds; ctest runs 4 MB)
#include <exception>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/SideBySide.h"
#include "net/core/IPPortMsg.h"
#include "net/core/Winsock.h"
#include "net/tls/TlsSession.h"
#include "platform/sspi/sspi.h"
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
  // Received bytes are counted, not kept.
  int DataIn(const char*, std::uint32_t count, bool) override {
    received += count;
    return 0;
  }
  std::size_t received = 0;
};

// The client, set up for a full handshake with the server at `port`.
void Connect(Client& c, int port) {
  sspi::ClearSessionCache();  // nothing to resume, as in a new s_client
  c.Init();
  c.SetTimeout(60);
  c.SetRemoteHost("127.0.0.1");
  c.SetRemotePort(port);
  if (c.ConnectAndWait() != 0) throw std::runtime_error(std::string("connect failed: ") + c.Message.Data());
}

// The number the server reports after `key` ("REUSED ", "RECEIVED ") on the first
// such line past the first `from` bytes of its output, once that line is whole.
std::size_t Report(tmtest::PyTlsServer& server, std::size_t from, const std::string& key) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    const std::string out = server.Output();
    const auto at = out.find(key, from);
    if (at != std::string::npos && out.find('\n', at) != std::string::npos)
      return std::strtoull(out.c_str() + at + key.size(), nullptr, 10);
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("the server reported no " + key + out);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits for the sink's count of the connection that follows the first `from` bytes
// of its output, which must be the `bytes` that `who` sent.
void WaitForCount(tmtest::PyTlsServer& sink, std::size_t from, std::size_t bytes, const char* who) {
  const std::size_t counted = Report(sink, from, "RECEIVED ");
  if (counted != bytes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // for the server's error after the count
    throw std::runtime_error("the server received " + std::to_string(counted) + " of the " + std::to_string(bytes) +
                             " bytes " + who + " sent: " + sink.Output().substr(from));
  }
}

// The client sending `total` bytes to the sink.
//
// It starts once the sink has finished its handshake: in TLS 1.3 the server sends its
// session tickets when it reads the client's Finished, and on a busy machine that can
// come after the client has sent everything and closed its socket. The client's
// close does not wait for the peer (s_client half-closes and reads to the end), so
// the tickets then meet a closed socket, the kernel answers with a reset and the
// server loses what it had not read yet (seen here as a short count, about one run
// in 20 beside a busy loop on every core).
// A close that finds records still to send answers WSAEWOULDBLOCK: it is tried again
// as they leave.
bench::Span SendHere(tmtest::PyTlsServer& sink, std::size_t total) {
  const std::string block(1u << 20, 'x');
  const std::size_t from = sink.Output().size();
  return bench::TimeHere([&] {
    Client c;
    c.SetOutBufferSize(1 << 20);
    Connect(c, sink.Port());
    Report(sink, from, "REUSED ");
    for (std::size_t sent = 0; sent < total; sent += block.size())
      if (c.SendAll(block.data(), static_cast<std::uint32_t>(std::min(block.size(), total - sent)), false) != 0)
        throw std::runtime_error(std::string("send failed: ") + c.Message.Data());
    int closed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((closed = c.Connect(false, 0)) == msg::WSAEWOULDBLOCK && std::chrono::steady_clock::now() < end)
      c.Wait(c.WaitStep, c.Window);
    if (closed != 0) throw std::runtime_error("close failed: " + std::string(c.Message.Data()));
    WaitForCount(sink, from, total, "the client");
  });
}

// The client receiving `total` bytes the server sends on connecting.
bench::Span ReceiveHere(int port, std::size_t total) {
  std::size_t received = 0;
  const bench::Span span = bench::TimeHere([&] {
    Client c;
    c.SetEOL("", 0);
    c.CAsyncIPPort::SetMaxLineLength(65536);
    c.SetMaxLineLength(65536);
    c.StopReadingAfterReply = false;
    Connect(c, port);
    while (c.received < total && c.Socket != msg::INVALID_SOCKET) c.Wait(c.WaitStep, c.Window);
    c.Connect(false, 0);
    received = c.received;
  });
  if (received != total)
    throw std::runtime_error("received " + std::to_string(received) + " of " + std::to_string(total) + " bytes");
  return span;
}

std::vector<std::string> SClient(int port, const char* version) {
  return {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
          std::string("-tls") + (version[2] == '2' ? "1_2" : "1_3")};
}

// s_client sending the file `input` of `bytes` bytes to the sink: its whole process,
// and the wall clock until the sink has counted them.
bench::Span SendByPeer(tmtest::PyTlsServer& sink, const char* version, const std::string& input, std::size_t bytes) {
  std::vector<std::string> args = SClient(sink.Port(), version);
  args.push_back("-no_ign_eof");  // -quiet would keep it connected after the end of its input
  const std::size_t from = sink.Output().size();
  const auto start = std::chrono::steady_clock::now();
  const bench::ProcessRun run = bench::RunTimed(args, {input, true});
  WaitForCount(sink, from, bytes, "s_client");
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), run.span.cpu};
}

// s_client receiving what the server at `port` sends until it closes, into /dev/null.
bench::Span ReceiveByPeer(int port, const char* version) {
  return bench::RunTimed(SClient(port, version), {"/dev/null", true}).span;
}

// A file of `bytes` bytes of 'x' in `dir`.
std::string InputFile(const tmtest::TempDir& dir, const std::string& name, std::size_t bytes) {
  const std::string path = dir / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string block(1u << 20, 'x');
  for (std::size_t left = bytes; left > 0; left -= std::min(left, block.size()))
    out.write(block.data(), static_cast<std::streamsize>(std::min(left, block.size())));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace

static int Main(std::size_t mb, int rounds) {
  tmtest::CertMaker maker;
  tmtest::TempDir dir;
  const std::size_t total = mb << 20;
  const std::string input = InputFile(dir, "send.bin", total), empty = InputFile(dir, "empty.bin", 0);
  InitNetworkLibraries();
  LoadSecurityInterface();
  std::printf("%zu MB each way, median of %d runs; ossl: openssl s_client, its MB/s net of its start's wall clock,"
              " its start (an s_client sending an empty file) measured beside every run as the header says\n",
              mb, rounds);
  bench::PrintRowHeader("ossl");
  for (const char* version : {"1.2", "1.3"}) {
    const std::string tls = std::string("TLS ") + version + " ";
    tmtest::PyTlsServer sink(maker.LeafChain(), maker.Leaf().key, {"--min", version, "--max", version, "--no-echo"});
    tmtest::PyTlsServer source(maker.LeafChain(), maker.Leaf().key,
                               {"--min", version, "--max", version, "--send", std::to_string(total),
                                "--close-after-send"});
    // Each row's rounds: `ours` and `peer` (a run of s_client) in turns, and beside each
    // run of s_client its start, which is taken off its wall clock and, in the net
    // CPU ratio, its CPU.
    auto row = [&](const std::string& what, const std::function<bench::Span()>& ours,
                   const std::function<bench::Span()>& peer) {
      std::vector<bench::Span> here, there;
      std::vector<double> starts;
      for (int round = 0; round < rounds; ++round) {
        for (bool ourTurn : {round % 2 == 0, round % 2 != 0}) {
          if (ourTurn) {
            here.push_back(ours());
          } else {
            const bench::Span start = SendByPeer(sink, version, empty, 0);
            bench::Span run = peer();
            run.seconds -= start.seconds;
            there.push_back(run);
            starts.push_back(start.cpu);
          }
        }
      }
      bench::PrintRow(tls + what + " " + std::to_string(mb) + " MB", static_cast<double>(total), here, there, starts);
    };
    row("send", [&] { return SendHere(sink, total); }, [&] { return SendByPeer(sink, version, input, total); });
    row("receive", [&] { return ReceiveHere(source.Port(), total); },
        [&] { return ReceiveByPeer(source.Port(), version); });
  }
  return 0;
}

// A failure (a server that did not start, a refused connection, bytes short) is
// reported, and the servers end with the program.
int main(int argc, char** argv) {
  try {
    return Main(argc > 1 ? static_cast<std::size_t>(std::max(1L, std::atol(argv[1]))) : 256,
                argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tls_bench: %s\n", e.what());
    return 1;
  }
}
