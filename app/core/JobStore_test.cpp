#include "app/core/JobStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "tests/support/fixtures.h"

namespace {

// The data folder is the current folder: each test runs inside its own.
class JobStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(data_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

  tmtest::TempDir data_;
  tmtest::TempDir archive_;
  char old_[4096] = {};
};

TEST_F(JobStoreTest, ArchivePathIsYearThenTheRelativePath) {
  EXPECT_EQ(jobs::ArchivePath({true, "/a/Archive"}, 2026, "type3/N x.wav"), "/a/Archive/2026/type3/N x.wav");
  EXPECT_EQ(jobs::ArchivePath({true, "/a/Archive/"}, 987, "Headers/x.hdr"), "/a/Archive/0987/Headers/x.hdr");
}

TEST_F(JobStoreTest, WithoutArchivingTheFileIsDeleted) {
  data_.Write("type3/N job.wav", "voice");
  EXPECT_TRUE(jobs::MoveToArchive({false, archive_.path()}, 2026, "type3/N job.wav"));
  EXPECT_FALSE(platform::PathExists("type3/N job.wav"));
  EXPECT_FALSE(platform::PathExists(archive_ / "2026"));
  EXPECT_FALSE(jobs::MoveToArchive({false, archive_.path()}, 2026, "type3/N job.wav")) << "nothing left to delete";
}

TEST_F(JobStoreTest, ArchivingMovesIntoAPrivateYearFolder) {
  data_.Write("type3/N job.wav", "voice");
  ASSERT_TRUE(jobs::MoveToArchive({true, archive_.path() + "/deep/Archive"}, 2026, "type3/N job.wav"));
  EXPECT_FALSE(platform::PathExists("type3/N job.wav"));
  EXPECT_EQ(tmtest::ReadFile(archive_ / "deep/Archive/2026/type3/N job.wav"), "voice");
  for (const char* folder : {"deep/Archive/2026", "deep/Archive/2026/type3"}) {
    struct stat st {};
    ASSERT_EQ(stat((archive_ / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(JobStoreTest, ArchivingNeverReplacesAnArchivedFile) {
  data_.Write("type3/N job.wav", "new voice");
  archive_.Write("2026/type3/N job.wav", "archived voice");
  EXPECT_FALSE(jobs::MoveToArchive({true, archive_.path()}, 2026, "type3/N job.wav"));
  EXPECT_EQ(data_.Read("type3/N job.wav"), "new voice");
  EXPECT_EQ(archive_.Read("2026/type3/N job.wav"), "archived voice");
}

TEST_F(JobStoreTest, AnArchiveFolderThatCannotBeMadeFailsAndKeepsTheFile) {
  data_.Write("type3/N job.wav", "voice");
  archive_.Write("blocked", "a file where the archive folder should be");
  EXPECT_FALSE(jobs::MoveToArchive({true, archive_ / "blocked"}, 2026, "type3/N job.wav"));
  EXPECT_EQ(data_.Read("type3/N job.wav"), "voice");
}

}  // namespace
