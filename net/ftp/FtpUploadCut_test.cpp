// A voice file that another program cuts while it is uploaded, behind what the
// upload has read ahead: the upload fails, and the server never gets an orderly end
// it could take for the whole file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/core/DataConnection.h"
#include "net/ftp/FtpTestUtil.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using ftptest::Client;
using ftptest::CodeOf;
using ftptest::RandomBytes;
using ftptest::ReadFile;
using ftptest::WriteFile;
using tmtest::FtpServer;

TEST(FtpUploadCut, ACutBehindTheReadAheadFailsTheUpload) {
  tmtest::TempDir root, local;
  FtpServer::Options o;
  o.root = root.path();
  FtpServer server(o);
  const fs::path source = fs::path(local.path()) / "job.dss";
  const std::uintmax_t whole = 8 * CDataInterface::kReadAhead;
  const std::uintmax_t cut = 3 * CDataInterface::kReadAhead;  // past what the first read took
  WriteFile(source, RandomBytes(whole, 10));
  Client client;
  client.To(server.Host(), server.Port());
  bool cutDone = false;
  client.ftp.OnTransfer = [&](TkivFTPS&, TkivFTPSTransferEventParams&) {
    if (!cutDone) fs::resize_file(source, cut);
    cutDone = true;
  };
  client.ftp.SetLocalFile(source.string());
  client.ftp.SetRemoteFile("job.dss");
  std::string text;
  EXPECT_EQ(CodeOf([&] { client.ftp.Upload(); }, &text), 144);
  EXPECT_EQ(text, "144: Error reading from local file.");
  ASSERT_TRUE(cutDone);
  // The server kept at most what came before the reset, never the cut file as if whole.
  const fs::path stored = fs::path(root.path()) / "job.dss";
  EXPECT_TRUE(!fs::exists(stored) || fs::file_size(stored) < cut) << fs::file_size(stored);
}

}  // namespace
