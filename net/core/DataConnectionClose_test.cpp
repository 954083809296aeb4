// The end of an upload under TLS when the socket is still full of the file's last
// records: the close notification has to reach the server before our sending side
// closes, or the server takes the file for cut short (and may never close).
#include "net/core/DataConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "net/core/TlsInterface.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/fixtures.h"

namespace {

using tmtest::ScriptedPeer;

constexpr const char kNotification[] = "<close_notify>";

struct Owner : CDataOwner {
  CDataInterface* data = nullptr;
  std::string localFile;
  bool ended = false;
  int FireStartTransfer() override { return 0; }
  int FireTransfer(std::int32_t, const char*, std::int32_t) override { return 0; }
  int FireEndTransfer() override {
    ended = true;
    return 0;
  }
  int FireError(int, const char*) override { return 0; }
  int FireSSLStatus(const char*) override { return 0; }
  int FireSSLServerAuthentication(const char*, std::int32_t, const char*, const char*, const char*, bool*) override {
    return 0;
  }
  int ParseListLine(const char*, std::uint32_t, bool) override { return 0; }
  const char* DataLocalFile() override { return localFile.c_str(); }
  const char* DataStartByte() override { return "0"; }
  bool DataTcpNoDelay() override { return false; }
  bool DataAbsoluteTimeout() override { return false; }
  void DataMoveDeadline() override { data->SetDeadline(); }
  int DataWait() override { return data->Wait(data->WaitStep, data->Window); }
};

// A TLS core whose records pass unchanged and whose close notification finds the
// socket full, as the real one's does at the end of a fast upload: the token is
// queued behind PendingOutput and leaves with the next send of pending output.
class FullSocketTls : public TlsCoreInterface {
 public:
  int AcquireCredentials(CWsock&) override { return 0; }
  void FreeCredentials(CWsock&) override {}
  void ReleaseSSL(CWsock&) override {}
  int StartHandshake(CInternalIPPort& p) override {
    p.TLSState = 2;
    return p.NotifyConnected(0);
  }
  int SendCloseNotify(CInternalIPPort& p) override {
    p.PendingOutput.Append(kNotification, sizeof kNotification - 1);
    return 0;
  }
  int SendRaw(CInternalIPPort& p, const char*, int, int) override { return Flush(p); }
  void DeleteContext(CInternalIPPort&) override {}
  int Encrypt(CInternalIPPort& p, const char* bytes, int count, int) override {
    p.BytesTaken = 0;
    if (count <= 0 || p.PendingOutput.Length() != 0) {
      const int r = Flush(p);
      return r ? r : p.PendingOutput.Length() != 0 ? msg::WSAEWOULDBLOCK : 0;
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
  int OnReadyToSend(CInternalIPPort& p) override {
    Flush(p);
    return p.FireReadyToSend();
  }
  int StartTLS(CIPPortMsg&) override { return tls_error::kNoSecurityLibrary; }

 private:
  static int Flush(CInternalIPPort& p) {
    if (p.PendingOutput.Length() == 0) return 0;
    const int r = p.Send(p.PendingOutput.Data(), p.PendingOutput.Length(), 0, true);
    if (r != 0 && r != msg::WSAEWOULDBLOCK) return r;
    p.PendingOutput.DropFront(static_cast<std::uint32_t>(r == 0 ? p.PendingOutput.Length() : p.BytesSent));
    return 0;
  }
};

struct DataConnectionClose : ::testing::Test {
  tmtest::TempDir dir;
  Owner owner;
  FullSocketTls tls;
  CDataInterface* data = new CDataInterface;

  void SetUp() override {
    SetTlsCore(&tls);
    ASSERT_EQ(data->Init(), 1);
    data->SetTLSMode(true);
    data->Owner = &owner;
    data->SetTimeout(20);
    owner.data = data;
  }
  void TearDown() override {
    CWsock::Delete(data);
    SetTlsCore(nullptr);
  }
};

TEST_F(DataConnectionClose, NotificationQueuedBehindAFullSocketLeavesBeforeTheHalfClose) {
  std::mt19937 gen(7);
  std::string content(300000, '\0');
  for (auto& c : content) c = static_cast<char>(gen());
  owner.localFile = dir.Write("up.bin", content);
  ScriptedPeer peer({});
  ASSERT_EQ(data->SetMode(CDataInterface::kUpload), 0);
  ASSERT_EQ(data->SetRemoteHost("127.0.0.1"), 0);
  ASSERT_EQ(data->SetRemotePort(peer.Port()), 0);
  ASSERT_EQ(data->Connect(true, 0), 0);
  data->SetDeadline();
  int result = 0;
  const auto limit = msg::GetTickCount64() + 30000;
  while (!owner.ended && data->Socket != msg::INVALID_SOCKET && msg::GetTickCount64() < limit) {
    if (!data->Wait(data->WaitStep, data->Window)) {
      result = core_error::kInterrupted;
      break;
    }
    if ((result = data->SendFileBlocks(30)) != 0) break;
  }
  EXPECT_EQ(result, 0);
  for (int i = 0; i < 1000 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The whole file, then the notification, then the end of the stream.
  EXPECT_TRUE(peer.Received() == content + kNotification) << peer.Received().size() << " bytes";
  EXPECT_FALSE(peer.ResetSeen());
}

}  // namespace
