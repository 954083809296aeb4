// The import's store step against the longest names a folder holds: a job name that
// fits in 255 bytes is stored whatever its letters, and one that does not fails with
// the system's reason and leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/core/Import.h"
#include "platform/fs.h"
#include "tests/support/fixtures.h"

namespace {

std::string Letters(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "\xe5\xa3\xb0";  // a CJK letter, three bytes
  return s;
}

TEST(ImportStore, AJobNameThatFitsIsStoredWhateverItsLetters) {
  tmtest::TempDir data, recorder;
  const std::string folder = data / "type1";
  ASSERT_EQ(platform::CreateFolder(folder), std::error_code());
  const std::string voice = "RIFF a dictation";
  // Rule C puts 24 bytes before the source name ("N 0314-001-ABCDE0000 01 ").
  const struct {
    const char* what;
    std::string source;
    std::size_t jobName;  // bytes
    bool fits;
  } cases[] = {
      {"75 CJK letters", Letters(75) + ".wav", 253, true},
      {"CJK letters up to 255 bytes", "ab" + Letters(75) + ".wav", 255, true},
      {"ASCII up to 255 bytes", std::string(227, 'a') + ".wav", 255, true},
      {"one byte more", std::string(228, 'a') + ".wav", 256, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = recorder.Write(c.source, voice);
    const std::string job = importer::PlainRuleName(folder, "0314", 1, "ABCDE", 1,
                                                    importer::SplitSourceName(c.source), true);
    ASSERT_EQ(platform::BaseName(job).size(), c.jobName);
    std::string error;
    const importer::StoreResult result = importer::StoreJob(source, job, 1700000000, &error);
    if (c.fits) {
      EXPECT_EQ(result, importer::StoreResult::Stored) << error;
      EXPECT_TRUE(tmtest::ReadFile(job) == voice);
      struct stat st {};
      ASSERT_EQ(stat(job.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(platform::ListNames(folder, "*"), std::vector<std::string>{platform::BaseName(job)});
      ASSERT_EQ(platform::DeleteFile(job), std::error_code());
    } else {
      EXPECT_EQ(result, importer::StoreResult::Failed);
      EXPECT_EQ(error, "File name too long");
      EXPECT_TRUE(platform::ListNames(folder, "*").empty());
    }
    EXPECT_TRUE(tmtest::ReadFile(source) == voice);  // the source stays as it was
  }
}

}  // namespace
