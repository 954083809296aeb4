// The writers of the program's own staging files (the transfer cipher both ways, the
// permission file both ways, the trusted server certificates) against a process that
// swaps each of their staging files for a link to a file elsewhere as soon as it
// appears: the file elsewhere is never written, and a write that reports success left
// its target a file of its own holding what was written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/FileCipher.h"
#include "app/core/Permissions.h"
#include "app/core/ServerTrust.h"
#include "crypto/Rijndael.h"
#include "platform/base64.h"
#include "platform/fs.h"
#include "tests/support/CertMaker.h"
#include "tests/support/LinkRacer.h"
#include "tests/support/fixtures.h"

namespace {

constexpr char kReport[] = "the patient's report, kept elsewhere";

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// A server certificate as the FTP component hands it over (base64 lines).
std::string Encoded(tmtest::CertMaker& maker) {
  const std::string der = maker.Der(maker.SelfSigned().cert);
  std::string text(platform::base64::EncodedLength(der.size(), true, 48), '\0');
  platform::base64::Encode(der.data(), der.size(), text.data(), platform::base64::kStandard, true, 48);
  return text;
}

struct Writer {
  const char* what;
  std::string target;                // in the raced folder
  std::function<bool()> write;       // true when it reports success
};

TEST(StagedWriters, AStagingFileSwappedForALinkIsNeverWrittenThrough) {
  tmtest::TempDir dir, outside, calm;
  tmtest::CertMaker maker;
  const std::string elsewhere = outside / "report.doc";
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  const std::string plain = Bytes(64 * 1024, 7);
  const std::string source = dir.Write("x.tmp", plain);
  // The ciphertexts, made where nobody races.
  filecipher::EncryptFile(cipher, "brackish", calm.Write("x.tmp", plain), calm / "x_.tmp");
  const std::string download = dir.Write("download.tmp", calm.Read("x_.tmp"));
  permissions::EncryptPermissionFile(calm / "x.tmp", calm / "enc.prm");
  const std::string permissionFile = dir.Write("enc.prm", calm.Read("enc.prm"));
  const std::string cert = Encoded(maker);
  ASSERT_TRUE(servertrust::TrustStore(calm / "servercerts.txt").Trust("127.0.0.1", 990, cert));

  auto throwsNot = [](const std::function<void()>& f) {
    try {
      f();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  const std::vector<std::pair<Writer, std::string>> writers = {
      {{"encryption for an upload", dir / "x_.tmp",
        [&] { return throwsNot([&] { filecipher::EncryptFile(cipher, "brackish", source, dir / "x_.tmp"); }); }},
       calm.Read("x_.tmp")},
      {{"decryption of a download", dir / "job.doc",
        [&] { return filecipher::DecryptFile(cipher, "brackish", download, dir / "job.doc", {}); }},
       plain},
      {{"permission file encrypted", dir / "up.prm",
        [&] { return throwsNot([&] { permissions::EncryptPermissionFile(source, dir / "up.prm"); }); }},
       calm.Read("enc.prm")},
      {{"permission file decrypted", dir / "perm.dat",
        [&] { return throwsNot([&] { permissions::DecryptPermissionFile(permissionFile, dir / "perm.dat"); }); }},
       plain},
      {{"trusted server certificates", dir / "servercerts.txt",
        [&] { return servertrust::TrustStore(dir / "servercerts.txt").Trust("127.0.0.1", 990, cert); }},
       calm.Read("servercerts.txt")},
  };
  for (const auto& [w, expected] : writers) {
    SCOPED_TRACE(w.what);
    const std::string prefix = "." + platform::BaseName(w.target) + ".tm";
    tmtest::LinkRacer racer(dir.path(), elsewhere,
                            [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
    int written = 0;
    for (int round = 0; round < 1000; ++round) {
      tmtest::WriteFile(elsewhere, kReport);
      platform::DeleteFile(w.target);
      const bool ok = w.write();
      ASSERT_TRUE(tmtest::ReadFile(elsewhere) == kReport) << "the file elsewhere was written in round " << round;
      if (!ok) continue;
      ++written;
      struct stat st {};
      ASSERT_EQ(lstat(w.target.c_str(), &st), 0) << "round " << round;
      ASSERT_TRUE(S_ISREG(st.st_mode)) << "the target is a link after round " << round;
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      ASSERT_TRUE(tmtest::ReadFile(w.target) == expected) << "round " << round;
    }
    // Each swap that reached a staging file failed its write.
    EXPECT_GT(racer.Swaps(), 0);
    EXPECT_LE(written, 1000 - racer.Swaps());
  }
}

}  // namespace
