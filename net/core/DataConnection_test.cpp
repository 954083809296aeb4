// The data connection with a test owner, against a scripted server on loopback:
// uploads in blocks, downloads to the file and its errors, listings, active mode.
#include "net/core/DataConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/core/IPPortMsg.h"
#include "net/core/TlsInterface.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace {

using tmtest::Close;
using tmtest::Pause;
using tmtest::ScriptedPeer;
using tmtest::Send;
using tmtest::SlowRead;

// The owner as the FTP protocol class will be, recording what it is told.
struct TestOwner : CDataOwner {
  CDataInterface* data = nullptr;
  std::string localFile;
  std::string startByte = "0";
  std::vector<std::string> events;
  std::vector<std::int32_t> transfers;
  std::vector<std::pair<std::string, bool>> lines;
  std::string toEvent;
  bool ended = false;
  bool absoluteTimeout = false;
  std::function<void()> onTransfer;

  int FireStartTransfer() override {
    events.push_back("start");
    return 0;
  }
  int FireTransfer(std::int32_t bytesSoFar, const char* text, std::int32_t length) override {
    transfers.push_back(bytesSoFar);
    toEvent.append(text, static_cast<std::size_t>(length));
    if (onTransfer) onTransfer();
    return 0;
  }
  int FireEndTransfer() override {
    events.push_back("end");
    ended = true;
    return 0;
  }
  int FireError(int code, const char* text) override {
    events.push_back("error " + std::to_string(code) + " " + text);
    return 0;
  }
  int FireSSLStatus(const char* text) override {
    events.push_back(std::string("ssl ") + text);
    return 0;
  }
  int FireSSLServerAuthentication(const char*, std::int32_t, const char*, const char*, const char*, bool*) override {
    events.push_back("certificate");
    return 0;
  }
  int ParseListLine(const char* bytes, std::uint32_t count, bool full) override {
    lines.emplace_back(std::string(bytes, count), full);
    return 0;
  }
  const char* DataLocalFile() override { return localFile.c_str(); }
  const char* DataStartByte() override { return startByte.c_str(); }
  bool DataTcpNoDelay() override { return false; }
  bool DataAbsoluteTimeout() override { return absoluteTimeout; }
  void DataMoveDeadline() override { data->SetDeadline(); }
  // The test has no control connection: the data connection's own wait stands in.
  int DataWait() override { return data->Wait(data->WaitStep, data->Window); }
};

std::string RandomBytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

int ClosedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

void WaitFinished(ScriptedPeer& peer) {
  for (int i = 0; i < 1000 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct DataConnection : ::testing::Test {
  tmtest::TempDir dir;
  TestOwner owner;
  CDataInterface* data = new CDataInterface;
  int pumpResult = 0;

  void SetUp() override {
    ASSERT_EQ(data->Init(), 1);
    data->SetTLSMode(false);
    data->Owner = &owner;
    data->SetTimeout(20);
    owner.data = data;
  }
  void TearDown() override { CWsock::Delete(data); }

  // The owner's wait: wait steps, each followed by up to 30 upload steps, until the
  // transfer ends.
  void Pump() {
    data->SetDeadline();
    const auto limit = msg::GetTickCount64() + 30000;  // a test that hangs still ends
    while (!owner.ended && (data->Socket != msg::INVALID_SOCKET || data->Listener != msg::INVALID_SOCKET) &&
           msg::GetTickCount64() < limit) {
      if (!data->Wait(data->WaitStep, data->Window)) {
        pumpResult = core_error::kInterrupted;
        return;
      }
      if (int r = data->SendFileBlocks(30)) {
        pumpResult = r;
        return;
      }
    }
  }
  // The owner opens the local file of a download when it begins the transfer and
  // hands the descriptor on (nothing when it cannot be opened).
  void StageOwnersFile() {
    const int fd = ::open(owner.localFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd != -1) data->StageLocalFile(fd);
  }
  void Passive(int port, std::uint8_t mode) {
    ASSERT_EQ(data->SetMode(mode), 0);
    if (mode == CDataInterface::kDownload) StageOwnersFile();
    ASSERT_EQ(data->SetRemoteHost("127.0.0.1"), 0);
    ASSERT_EQ(data->SetRemotePort(port), 0);
    ASSERT_EQ(data->Connect(true, 0), 0);
    Pump();
  }
};

TEST_F(DataConnection, UploadGoesInBlocksAndClosesInOrder) {
  const std::string content = RandomBytes(40000);
  owner.localFile = dir.Write("up.bin", content);
  ScriptedPeer peer({});
  Passive(peer.Port(), CDataInterface::kUpload);
  EXPECT_EQ(pumpResult, 0);
  EXPECT_EQ(owner.transfers, (std::vector<std::int32_t>{17376, 34752, 40000}));
  EXPECT_EQ(owner.events, (std::vector<std::string>{"start", "end"}));
  WaitFinished(peer);
  EXPECT_EQ(peer.Received(), content);
  EXPECT_FALSE(peer.ResetSeen());
  EXPECT_EQ(data->Position, 40000);
}

// A pump round that used all its steps leaves a message behind, so the owner's next
// wait step does not sleep its 20 ms with the socket still taking bytes.
TEST_F(DataConnection, PumpRoundThatCouldGoOnDoesNotLetTheWaitSleep) {
  owner.localFile = dir.Write("up.bin", RandomBytes(100000));
  ScriptedPeer peer({});
  ASSERT_EQ(data->SetMode(CDataInterface::kUpload), 0);
  data->SetRemoteHost("127.0.0.1");
  data->SetRemotePort(peer.Port());
  ASSERT_EQ(data->Connect(true, 0), 0);
  data->SetDeadline();
  while (owner.events.empty() && data->Wait(data->WaitStep, data->Window)) {}
  ASSERT_EQ(owner.events, (std::vector<std::string>{"start"}));
  msg::MSG m;
  while (msg::PeekMessage(&m, true)) msg::DispatchMessage(&m);
  ASSERT_EQ(data->SendFileBlocks(2), 0);
  ASSERT_TRUE(msg::PeekMessage(&m, false));
  EXPECT_EQ(m.wParam, data->Socket);
  Pump();
  WaitFinished(peer);
  EXPECT_EQ(peer.Received().size(), 100000u);
}

TEST_F(DataConnection, EmptyUploadClosesAtOnce) {
  owner.localFile = dir.Write("empty.bin", "");
  ScriptedPeer peer({});
  Passive(peer.Port(), CDataInterface::kUpload);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"start", "end"}));
  EXPECT_TRUE(owner.transfers.empty());
  WaitFinished(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received(), "");
}

TEST_F(DataConnection, SlowReaderGetsEveryByteOnce) {
  const std::string content = RandomBytes(400000);
  owner.localFile = dir.Write("big.bin", content);
  ScriptedPeer peer({SlowRead(1)});
  data->SetOutBufferSize(8192);  // a small send buffer, which the reader keeps full
  Passive(peer.Port(), CDataInterface::kUpload);
  EXPECT_EQ(pumpResult, 0);
  WaitFinished(peer);
  EXPECT_EQ(peer.Received().size(), content.size());
  EXPECT_TRUE(peer.Received() == content);
  ASSERT_FALSE(owner.transfers.empty());
  for (std::size_t i = 1; i < owner.transfers.size(); ++i) EXPECT_GT(owner.transfers[i], owner.transfers[i - 1]);
  EXPECT_EQ(owner.transfers.back(), 400000);
  EXPECT_GT(owner.transfers.size(), 400000u / CDataInterface::kBlockSize + 1) << "the socket never filled up";
}

TEST_F(DataConnection, DownloadContinuesOrReplacesByStartByte) {
  struct Case {
    const char* startByte;
    std::string expected;
  } cases[] = {
      {"1000abc", std::string(1000, 'o') + "new bytes"},
      {"0", "new bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startByte);
    owner = TestOwner{};
    owner.data = data;
    owner.startByte = c.startByte;
    owner.localFile = dir.Write("down.bin", std::string(1000, 'o'));
    ScriptedPeer peer({Send("new "), Send("bytes"), Close()});
    Passive(peer.Port(), CDataInterface::kDownload);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"start", "end"}));
    EXPECT_EQ(tmtest::ReadFile(owner.localFile), c.expected);
    EXPECT_EQ(data->Position, static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(data->LocalFileError(), 0);
  }
}

TEST_F(DataConnection, RefusedConnectionOpensNoFile) {
  owner.localFile = dir.Write("keep.bin", "a good file");
  Passive(ClosedPort(), CDataInterface::kDownload);
  EXPECT_TRUE(owner.events.empty());
  EXPECT_EQ(tmtest::ReadFile(owner.localFile), "a good file");
}

TEST_F(DataConnection, LocalFileErrorIsKeptAndResetsTheConnection) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::string file;
    int code;
    const char* text;
  } cases[] = {
      {"download to a full device", CDataInterface::kDownload, "/dev/full", 7, "Error writing to local file."},
      {"download into a missing folder", CDataInterface::kDownload, dir / "missing/down.bin", 4,
       "Error opening local file."},
      {"upload of a missing file", CDataInterface::kUpload, dir / "missing.bin", 3, "Error opening local file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner = TestOwner{};
    owner.data = data;
    owner.localFile = c.file;
    pumpResult = 0;
    ScriptedPeer peer({Send("the file's bytes"), Pause(300)});
    Passive(peer.Port(), c.mode);
    EXPECT_EQ(data->LocalFileError(), c.code);
    EXPECT_NE(std::find(owner.events.begin(), owner.events.end(), "error " + std::to_string(c.code) + " " + c.text),
              owner.events.end())
        << ::testing::PrintToString(owner.events);
    // A file that could not be opened starts no transfer.
    EXPECT_EQ(owner.events.front() == "start", c.code == 7);
    EXPECT_EQ(owner.events.back(), "end");
    if (c.mode == CDataInterface::kUpload) { EXPECT_EQ(data->SendFileBlock(), c.code); }
    WaitFinished(peer);
    EXPECT_TRUE(peer.ResetSeen()) << "an orderly close would pass for the file's end";
  }
}

TEST_F(DataConnection, ListingLinesEndAtCrLfLoneCrOrLoneLf) {
  for (std::uint8_t mode : {CDataInterface::kFullList, CDataInterface::kNameList}) {
    owner = TestOwner{};
    owner.data = data;
    ScriptedPeer peer({Send("crlf\r\nlone cr\rlone lf\nsplit\r"), Send("\nlast"), Close()});
    Passive(peer.Port(), mode);
    const bool full = mode == CDataInterface::kFullList;
    EXPECT_EQ(owner.lines, (std::vector<std::pair<std::string, bool>>{
                               {"crlf", full}, {"lone cr", full}, {"lone lf", full}, {"split", full}, {"last", full}}));
  }
}

TEST_F(DataConnection, DownloadToTheEventOnly) {
  ScriptedPeer peer({Send("abc"), Send("defg"), Close()});
  owner.localFile = dir / "never.bin";
  Passive(peer.Port(), CDataInterface::kToEvent);
  EXPECT_EQ(owner.toEvent, "abcdefg");
  EXPECT_EQ(owner.transfers.back(), 7);
  EXPECT_EQ(tmtest::ReadFile(owner.localFile), "");
}

// A client socket of the test, bound to a loopback address of its own.
int ConnectFrom(const char* source, int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &a.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return s;
}

TEST_F(DataConnection, ActiveModeTakesOnlyTheControlPeersConnection) {
  ScriptedPeer server({Send("220 ready\r\n"), Pause(3000)});
  CIPPortMsg* control = new CIPPortMsg;
  ASSERT_EQ(control->Init(), 1);
  control->SetTLSMode(false);
  control->SetRemoteHost("127.0.0.1");
  control->SetRemotePort(server.Port());
  control->SetTimeout(10);
  ASSERT_EQ(control->ConnectAndWait(), 0);

  owner.localFile = dir / "active.bin";
  ASSERT_EQ(data->SetMode(CDataInterface::kDownload), 0);
  StageOwnersFile();
  ASSERT_EQ(data->Listen(0), 0);
  DynStr argument;
  ASSERT_EQ(data->PortArgument(argument, control->Socket), 0);
  const int port = data->LocalPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(std::string(argument.Data()),
            "127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff));

  // A stranger is turned away, and the port stays open for the server.
  int stranger = ConnectFrom("127.0.0.5", port);
  ::send(stranger, "forged", 6, MSG_NOSIGNAL);
  pollfd closed{stranger, POLLIN, 0};
  const auto end = msg::GetTickCount64() + 5000;
  while (::poll(&closed, 1, 0) == 0 && msg::GetTickCount64() < end) data->Wait(data->WaitStep, data->Window);
  // Nothing is ever sent to the stranger: readable means closed.
  EXPECT_EQ(::poll(&closed, 1, 0), 1) << "the stranger's connection is still open";
  char c;
  EXPECT_LE(::recv(stranger, &c, 1, MSG_DONTWAIT), 0);
  ::close(stranger);
  EXPECT_TRUE(owner.events.empty());
  EXPECT_NE(data->Listener, msg::INVALID_SOCKET);

  int peer = ConnectFrom("127.0.0.1", port);
  ::send(peer, "the server's bytes", 18, MSG_NOSIGNAL);
  ::close(peer);
  data->SetDeadline();
  while (!owner.ended && data->Wait(data->WaitStep, data->Window)) {}
  EXPECT_EQ(owner.events, (std::vector<std::string>{"start", "end"}));
  EXPECT_EQ(tmtest::ReadFile(owner.localFile), "the server's bytes");
  EXPECT_EQ(data->Listener, msg::INVALID_SOCKET);
  CWsock::Delete(control);
}

// A server that never connects must not keep the owner waiting: the upload pump
// moves the deadline on only while a connection is open.
TEST_F(DataConnection, ListeningForAnUploadEndsAtTheDeadline) {
  owner.localFile = dir.Write("up.bin", "bytes");
  ASSERT_EQ(data->SetMode(CDataInterface::kUpload), 0);
  ASSERT_EQ(data->Listen(0), 0);
  data->SetTimeout(1);
  const auto start = msg::GetTickCount64();
  Pump();
  EXPECT_EQ(pumpResult, core_error::kInterrupted);
  EXPECT_LT(msg::GetTickCount64() - start, 5000u);
  EXPECT_TRUE(owner.events.empty());
}

// Past 2 GiB: a 32-bit position would never equal the size and the upload would
// never end.
TEST_F(DataConnection, UploadResumedPastTwoGigabytes) {
  const std::int64_t size = (std::int64_t(1) << 31) + 40000;
  owner.localFile = dir / "sparse.bin";
  int fd = ::open(owner.localFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::pwrite(fd, "HEAD", 4, 2147482648), 4);
  ASSERT_EQ(::pwrite(fd, "TAIL", 4, size - 4), 4);
  ::close(fd);
  owner.startByte = "2147482648";
  ScriptedPeer peer({});
  Passive(peer.Port(), CDataInterface::kUpload);
  EXPECT_EQ(pumpResult, 0);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"start", "end"}));
  EXPECT_EQ(data->Position, size);
  WaitFinished(peer);
  const std::string got = peer.Received();
  ASSERT_EQ(got.size(), 41000u);
  EXPECT_EQ(got.substr(0, 4), "HEAD");
  EXPECT_EQ(got.substr(got.size() - 4), "TAIL");
  EXPECT_FALSE(peer.ResetSeen());
  // The events keep their 32-bit argument: the low 32 bits of the position.
  EXPECT_EQ(owner.transfers.back(), static_cast<std::int32_t>(static_cast<std::uint32_t>(size)));
}

TEST_F(DataConnection, TlsStatusAndCertificateCheckReachTheOwner) {
  data->FireSSLStatus("Socket connection established.");
  bool accepted = true;
  data->FireSSLServerAuthentication("cert", 4, "s", "i", "ok", &accepted);
  bool open = false;
  data->FireSSLServerAuthentication("cert", 4, "s", "i", "ok", &open);
  EXPECT_EQ(owner.events, (std::vector<std::string>{"ssl [DI] Socket connection established.", "certificate"}));
}

// A stand-in TLS core: the session is up as soon as it is asked for and records
// pass unchanged, so the data connection's TLS paths run against a plain peer.
class PassThroughTls : public TlsCoreInterface {
 public:
  std::vector<std::string> calls;
  bool stuck = false;
  int AcquireCredentials(CWsock&) override { return 0; }
  void FreeCredentials(CWsock&) override {}
  void ReleaseSSL(CWsock&) override {}
  int StartHandshake(CInternalIPPort& p) override {
    calls.push_back("handshake");
    p.TLSState = 2;
    return p.NotifyConnected(0);
  }
  int SendCloseNotify(CInternalIPPort&) override {
    calls.push_back("close_notify");
    return 0;
  }
  int SendRaw(CInternalIPPort&, const char*, int, int) override { return 0; }
  void DeleteContext(CInternalIPPort&) override {}
  int Encrypt(CInternalIPPort& p, const char* bytes, int count, int) override {
    if (p.TLSState != 2) return msg::WSAENOTCONN;  // as the real core: no session, no records
    if (stuck) {  // records that never leave: the close waits for them
      p.PendingOutput.Append(bytes, static_cast<std::uint32_t>(count));
      p.BytesTaken = count;
      return 0;
    }
    const int r = p.Send(bytes, static_cast<std::uint32_t>(count), 0, true);
    p.BytesTaken = p.BytesSent;
    return r;
  }
  int OnDataIn(CInternalIPPort& p, const char* bytes, int count, bool) override {
    return p.DeliverData(bytes, static_cast<std::uint32_t>(count));
  }
  int OnDisconnected(CInternalIPPort& p, int code) override {
    p.TLSState = 0;
    return p.NotifyDisconnected(code);
  }
  int OnReadyToSend(CInternalIPPort& p) override { return p.FireReadyToSend(); }
  int StartTLS(CIPPortMsg&) override { return tls_error::kNoSecurityLibrary; }
};

struct DataConnectionTls : DataConnection {
  PassThroughTls tls;
  void SetUp() override {
    DataConnection::SetUp();
    SetTlsCore(&tls);
    data->SetTLSMode(true);
  }
  void TearDown() override {
    DataConnection::TearDown();
    SetTlsCore(nullptr);
  }
};

TEST_F(DataConnectionTls, UploadEndsWithCloseNotifyAndStatusTextsCarryTheMark) {
  const std::string content = RandomBytes(40000);
  owner.localFile = dir.Write("up.bin", content);
  ScriptedPeer peer({});
  Passive(peer.Port(), CDataInterface::kUpload);
  EXPECT_EQ(pumpResult, 0);
  EXPECT_EQ(tls.calls, (std::vector<std::string>{"handshake", "close_notify"}));
  EXPECT_EQ(owner.events, (std::vector<std::string>{"ssl [DI] Attempting to connect to server.",
                                                    "ssl [DI] Socket connection established.", "start", "end"}));
  WaitFinished(peer);
  EXPECT_EQ(peer.Received(), content);
  EXPECT_FALSE(peer.ResetSeen());
}

// The close at the end of an upload waits while TLS output is pending; a wait step
// that ends (here the deadline) ends that wait too.
TEST_F(DataConnectionTls, CloseWaitingForTlsOutputEndsAtTheDeadline) {
  owner.localFile = dir.Write("up.bin", "bytes");
  tls.stuck = true;
  data->SetTimeout(1);
  ScriptedPeer peer({});
  const auto start = msg::GetTickCount64();
  Passive(peer.Port(), CDataInterface::kUpload);
  EXPECT_EQ(pumpResult, core_error::kInterrupted);
  EXPECT_LT(msg::GetTickCount64() - start, 5000u);
}

TEST_F(DataConnectionTls, LocalFileErrorResetsWithoutCloseNotify) {
  owner.localFile = "/dev/full";
  ScriptedPeer peer({Send("the file's bytes"), Pause(300)});
  Passive(peer.Port(), CDataInterface::kDownload);
  EXPECT_EQ(data->LocalFileError(), 7);
  EXPECT_EQ(tls.calls, (std::vector<std::string>{"handshake"}));
  WaitFinished(peer);
  EXPECT_TRUE(peer.ResetSeen());
}

// A failure met while the Transfer handler pumps messages (here reported from inside
// the event) stops the upload with it: nothing more goes over the failed connection,
// and the pump does not end the wait with "not connected" of its own.
TEST_F(DataConnectionTls, AFailureMetInsideTheTransferEventStopsTheUpload) {
  owner.localFile = dir.Write("up.bin", RandomBytes(4 << 20));
  owner.onTransfer = [&] { data->FireError(msg::WSAECONNRESET, "[10054] Connection reset by peer"); };
  owner.absoluteTimeout = true;
  data->SetTimeout(1);
  ScriptedPeer peer({});
  Passive(peer.Port(), CDataInterface::kUpload);
  EXPECT_EQ(pumpResult, core_error::kInterrupted);  // the wait for the server's word ended
  EXPECT_EQ(data->ConnectionError(), msg::WSAECONNRESET);
  // Only what the round under way had sent went out.
  ASSERT_FALSE(owner.transfers.empty());
  EXPECT_LE(owner.transfers.back(), 30 * 17376);
}

TEST_F(DataConnectionTls, ActiveModeNegotiatesTheSessionOnTheAcceptedConnection) {
  owner.localFile = dir / "active.bin";
  ASSERT_EQ(data->SetMode(CDataInterface::kDownload), 0);
  StageOwnersFile();
  ASSERT_EQ(data->Listen(0), 0);
  int peer = ConnectFrom("127.0.0.1", data->LocalPort());
  ::send(peer, "over the session", 16, MSG_NOSIGNAL);
  ::close(peer);
  data->SetDeadline();
  while (!owner.ended && data->Wait(data->WaitStep, data->Window)) {}
  EXPECT_EQ(tls.calls, (std::vector<std::string>{"handshake"}));
  EXPECT_EQ(owner.events, (std::vector<std::string>{"ssl [DI] Socket connection established.", "start", "end"}));
  EXPECT_EQ(tmtest::ReadFile(owner.localFile), "over the session");
}

}  // namespace
