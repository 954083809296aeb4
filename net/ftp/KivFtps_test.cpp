// The component's DoEvents inside a Transfer handler, as a progress window calls it:
// an Interrupt raised there still ends the running transfer.
#include "net/ftp/KivFtps.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace {

TEST(KivFtpsDoEvents, AnInterruptRaisedBeforeDoEventsEndsTheTransfer) {
  tmtest::TempDir root, local;
  std::string remote(3 << 20, '\0');
  std::mt19937 gen(3);
  for (char& c : remote) c = static_cast<char>(gen());
  root.Write("remote.bin", remote);
  tmtest::FtpServer::Options o;
  o.root = root.path();
  tmtest::FtpServer server(o);

  TkivFTPS ftp;
  ftp.SetRemoteHost(server.Host());
  ftp.SetRemotePort(server.Port());
  ftp.SetUser("user");
  ftp.SetPassword("pass");
  ftp.SetSSLStartMode(sslNone);
  ftp.SetPassive(true);
  ftp.SetTimeout(10);
  ftp.SetTransferMode(tmBinary);
  ftp.SetOverwrite(true);
  ftp.Logon();
  const std::string target = local / "kept.bin";
  local.Write("kept.bin", "good old content");
  ftp.SetLocalFile(target);
  ftp.SetRemoteFile("remote.bin");

  // Cases: the handler lets events run once after the Interrupt, or in every block.
  for (bool everyBlock : {false, true}) {
    SCOPED_TRACE(everyBlock ? "DoEvents in every block" : "DoEvents after the Interrupt");
    int blocks = 0;
    ftp.OnTransfer = [&](TkivFTPS& f, TkivFTPSTransferEventParams&) {
      ++blocks;
      if (blocks == 3) f.Interrupt();
      if (everyBlock || blocks == 3) f.DoEvents();
    };
    int code = 0;
    try {
      ftp.Download();
    } catch (const EKIVCore& e) {
      code = e.Code();
    }
    EXPECT_EQ(code, 301);
    EXPECT_TRUE(local.Read("kept.bin") == "good old content");
    ftp.OnTransfer = nullptr;
    // The session goes on (logging on again when the interrupt closed it).
    ftp.SetCommand("NOOP");
    EXPECT_EQ(ftp.LastReply().substr(0, 3), "200");
  }
}

}  // namespace
