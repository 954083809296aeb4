// Job files encrypted for transfer against the other side's view of them: the
// openssl command line with the folded pass phrase as AES-256 key, and the
// failures a download can bring (truncated file, wrong pass phrase, missing file).
#include "app/core/FileCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "crypto/Rijndael.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/OpensslEnc.h"
#include "tests/support/fixtures.h"

namespace {

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

std::string Openssl(const std::string& passPhrase, const std::string& input, bool decrypt) {
  tmtest::ProcessResult r = tmtest::OpensslEnc(passPhrase, input, decrypt);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The main window's component: ECB with 256-bit keys.
struct Cipher : TRijndael {
  Cipher() : TRijndael(TCipherMode::ECB, TKeySize::Large256) {}
};

std::vector<std::string> Names(const tmtest::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct LogCatcher {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> fn() {
    return [this](const std::string& t) { lines.push_back(t); };
  }
};

const size_t kSizes[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, 100000};

TEST(FileCipher, EncryptedFilesAreWhatOpensslMakesAndReads) {
  // The default pass phrase, one with Windows-1252 letters, and one longer than the key.
  const std::string phrases[] = {"brackish", "Sch\xf6n \xe9t\xe9 \x80", "a pass phrase of forty characters, long.."};
  tmtest::TempDir dir;
  Cipher cipher;
  for (const std::string& phrase : phrases) {
    for (size_t n : kSizes) {
      SCOPED_TRACE(testing::Message() << "pass phrase " << tmtest::HexText(phrase) << " size " << n);
      const std::string plain = Bytes(n, unsigned(n) + 3);
      const std::string source = dir.Write("job.wav", plain);
      filecipher::EncryptFile(cipher, phrase, source, dir / "x_.tmp");
      const std::string ours = tmtest::ReadFile(dir / "x_.tmp");
      ASSERT_EQ(ours.size(), n / 16 * 16 + 16);
      ASSERT_TRUE(ours == Openssl(phrase, plain, false)) << "ciphertext differs from openssl's";
      EXPECT_TRUE(Openssl(phrase, ours, true) == plain);

      // What the other side encrypts, we decrypt.
      dir.Write("download.tmp", Openssl(phrase, plain, false));
      LogCatcher log;
      EXPECT_TRUE(filecipher::DecryptFile(cipher, phrase, dir / "download.tmp", dir / "job.doc", log.fn()));
      EXPECT_TRUE(tmtest::ReadFile(dir / "job.doc") == plain);
      EXPECT_TRUE(log.lines.empty());
    }
  }
  // Decrypted documents are the owner's alone.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "job.doc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"download.tmp", "job.doc", "job.wav", "x_.tmp"}))
      << "no temporary files may stay behind";
}

TEST(FileCipher, EncryptReplacesTargetAndBurnsTheKey) {
  tmtest::TempDir dir;
  Cipher cipher;
  dir.Write("x.tmp", "job data");
  dir.Write("x_.tmp", std::string(10000, 'o'));
  filecipher::EncryptFile(cipher, "brackish", dir / "x.tmp", dir / "x_.tmp");
  EXPECT_EQ(tmtest::ReadFile(dir / "x_.tmp").size(), 16u);
  EXPECT_THROW(cipher.CheckKeys(), EKeyError) << "key must be forgotten after the operation";
  // The component's settings stay as the main window placed them.
  EXPECT_EQ(cipher.CipherMode, TCipherMode::ECB);
  EXPECT_EQ(cipher.KeySize, TKeySize::Large256);
}

TEST(FileCipher, EncryptFailuresThrowAndKeepTheTarget) {
  tmtest::TempDir dir;
  Cipher cipher;
  dir.Write("x.tmp", "job data");
  dir.Write("x_.tmp", "previous staging file");
  struct Case {
    const char* name;
    std::string phrase, source, target;
    std::string message;
  } cases[] = {
      {"missing source", "brackish", dir / "missing.tmp", dir / "x_.tmp", "Rijndael: Input file not found"},
      {"empty pass phrase", "", dir / "x.tmp", dir / "x_.tmp", "Rijndael: Key must be between 1 and 255 bytes"},
      {"target folder missing", "brackish", dir / "x.tmp", dir / "gone/x_.tmp", "Rijndael: Could not open output file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      filecipher::EncryptFile(cipher, c.phrase, c.source, c.target);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(tmtest::ReadFile(dir / "x_.tmp"), "previous staging file");
    EXPECT_THROW(cipher.CheckKeys(), EKeyError);
  }
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"x.tmp", "x_.tmp"}));
}

TEST(FileCipher, EmptyDownloadIsCopiedAsItIs) {
  tmtest::TempDir dir;
  Cipher cipher;
  dir.Write("download.tmp", "");
  dir.Write("job.doc", "older content");
  LogCatcher log;
  EXPECT_TRUE(filecipher::DecryptFile(cipher, "brackish", dir / "download.tmp", dir / "job.doc", log.fn()));
  EXPECT_TRUE(std::filesystem::exists(dir / "job.doc"));
  EXPECT_EQ(tmtest::ReadFile(dir / "job.doc"), "");
  EXPECT_TRUE(log.lines.empty());
}

TEST(FileCipher, FailedDecryptionReportsLogsAndKeepsTheTarget) {
  const std::string plain = Bytes(5000, 9);
  const std::string cipherText = Openssl("brackish", plain, false);
  struct Case {
    const char* name;
    std::string download;  // nullopt-like: empty name means no file
    bool exists;
  } cases[] = {
      {"truncated by one byte", cipherText.substr(0, cipherText.size() - 1), true},
      {"truncated mid-block", cipherText.substr(0, 4100), true},
      {"truncated at a block boundary", cipherText.substr(0, 4096), true},
      {"plain text that was never encrypted", std::string(4096, 'A'), true},
      {"missing download", "", false},
  };
  for (bool targetExists : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (targetExists ? ", good target present" : ""));
      tmtest::TempDir dir;
      Cipher cipher;
      if (c.exists) dir.Write("download.tmp", c.download);
      if (targetExists) dir.Write("job.doc", "good document");
      LogCatcher log;
      EXPECT_FALSE(filecipher::DecryptFile(cipher, "brackish", dir / "download.tmp", dir / "job.doc", log.fn()));
      EXPECT_EQ(log.lines, std::vector<std::string>{"Error: Decrypting " + (dir / "job.doc")});
      if (targetExists) {
        EXPECT_EQ(tmtest::ReadFile(dir / "job.doc"), "good document");
      } else {
        EXPECT_FALSE(std::filesystem::exists(dir / "job.doc")) << "no partial target";
      }
      std::vector<std::string> expected;
      if (c.exists) expected.push_back("download.tmp");
      if (targetExists) expected.push_back("job.doc");
      EXPECT_EQ(Names(dir), expected);
      EXPECT_THROW(cipher.CheckKeys(), EKeyError);
    }
  }
}

// A document the disk cannot take is logged with the disk and the system's reason,
// not as a key failure, and the older document stays: a disk that runs out part way
// (here a file size limit, the system's "File too large"), and a folder that is gone.
TEST(FileCipher, ADocumentTheDiskCannotTakeIsLoggedWithTheReason) {
  const std::string plain = Bytes(100000, 4);
  struct Case {
    const char* what;
    const char* target;
    unsigned long long sizeLimit;  // 0: none
    int error;
  } cases[] = {
      {"the disk runs out", "job.doc", 50000, EFBIG},
      {"the folder is gone", "gone/job.doc", 0, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::TempDir dir;
    Cipher cipher;
    dir.Write("download.tmp", Openssl("brackish", plain, false));
    dir.Write("job.doc", "good document");
    LogCatcher log;
    bool decrypted = true;
    const auto decrypt = [&] {
      decrypted = filecipher::DecryptFile(cipher, "brackish", dir / "download.tmp", dir / c.target, log.fn());
    };
    if (c.sizeLimit)
      tmtest::WithFileSizeLimit(c.sizeLimit, decrypt);
    else
      decrypt();
    EXPECT_FALSE(decrypted);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Error: Decrypting " + (dir / c.target) +
                                                  ": could not write to the disk: " + std::strerror(c.error)});
    EXPECT_EQ(tmtest::ReadFile(dir / "job.doc"), "good document");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"download.tmp", "job.doc"}));
    EXPECT_THROW(cipher.CheckKeys(), EKeyError);
  }
}

// Where the finished document was swapped for a link by another program while it was
// put in place, the placing refuses it: the log says so in the placing's own words, not
// as a disk that could not be written, and the older document stays. Also for an empty
// download, which is copied as it is.
std::string gVictim;
TEST(FileCipher, ADocumentChangedWhileItWasPutInPlaceIsLoggedInThePlacingsWords) {
  tmtest::TempDir outside;
  gVictim = outside.Write("report.doc", "the patient's report");
  platform::gPlacingStep = [](platform::PlacingStep step, const std::string& path) {
    if (step != platform::PlacingStep::FolderLooked) return;
    const std::string link = path + ".link";
    ASSERT_EQ(symlink(gVictim.c_str(), link.c_str()), 0);
    ASSERT_EQ(rename(link.c_str(), path.c_str()), 0);
  };
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty download" : "encrypted download");
    tmtest::TempDir dir;
    Cipher cipher;
    dir.Write("download.tmp", empty ? std::string() : Openssl("brackish", Bytes(5000, 6), false));
    dir.Write("job.doc", "good document");
    LogCatcher log;
    EXPECT_FALSE(filecipher::DecryptFile(cipher, "brackish", dir / "download.tmp", dir / "job.doc", log.fn()));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Error: Decrypting " + (dir / "job.doc") +
                                                  ": the file was changed by another program while it was put in "
                                                  "place"});
    EXPECT_EQ(tmtest::ReadFile(dir / "job.doc"), "good document");
    EXPECT_EQ(tmtest::ReadFile(gVictim), "the patient's report");
    // What was put in the way stays, under the name it was put under.
    for (const std::string& name : Names(dir)) {
      if (name == "download.tmp" || name == "job.doc") continue;
      struct stat st {};
      EXPECT_TRUE(lstat((dir / name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << name;
    }
  }
  platform::gPlacingStep = nullptr;
}

TEST(FileCipher, WrongPassPhraseNeverPassesForTheFile) {
  // A wrong key yields a last byte outside 1..16 in most cases and the download is
  // refused; when the byte happens to look like padding, the result is not the file.
  const std::string plain = Bytes(3000, 5);
  tmtest::TempDir dir;
  dir.Write("download.tmp", Openssl("brackish", plain, false));
  Cipher cipher;
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string phrase = "wrong " + std::to_string(i);
    SCOPED_TRACE(phrase);
    dir.Write("job.doc", "good document");
    LogCatcher log;
    if (filecipher::DecryptFile(cipher, phrase, dir / "download.tmp", dir / "job.doc", log.fn())) {
      EXPECT_NE(tmtest::ReadFile(dir / "job.doc"), plain);
      EXPECT_TRUE(log.lines.empty());
    } else {
      ++refused;
      EXPECT_EQ(tmtest::ReadFile(dir / "job.doc"), "good document");
      EXPECT_EQ(log.lines.size(), 1u);
    }
  }
  EXPECT_GE(refused, 30);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"download.tmp", "job.doc"}));
}

}  // namespace
