// The import's store step against the longest names a folder holds: a job name that
// fits in 255 bytes is stored whatever its letters, and one that does not fails with
// the system's reason and leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>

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

// A source written to while it is copied: the job is not made, nothing is left in the
// job folder, and the source stays as the writer left it.
TEST(ImportStore, ASourceWrittenToDuringTheCopyMakesNoJob) {
  tmtest::TempDir data, recorder;
  const std::string folder = data / "type1";
  ASSERT_EQ(platform::CreateFolder(folder), std::error_code());
  static std::string source;
  source = recorder.Write("dict02.wav", "RIFF the first half");
  const std::vector<importer::Looked> looked = importer::Look({source});
  ASSERT_EQ(looked.size(), 1u);
  // The writer goes on while the copy is put in place.
  platform::gPlacingStep = [](platform::PlacingStep step, const std::string&) {
    if (step == platform::PlacingStep::StagingLooked) platform::AppendToFile(source, ", the second half");
  };
  const importer::StoreResult result = importer::StoreSettledJob(looked[0], folder + "/N job.wav", 1700000000);
  platform::gPlacingStep = nullptr;
  EXPECT_EQ(result, importer::StoreResult::Changed);
  EXPECT_TRUE(platform::ListNames(folder, "*").empty());
  EXPECT_EQ(tmtest::ReadFile(source), "RIFF the first half, the second half");

  // Once it stopped changing, it is taken whole.
  const std::vector<importer::Looked> again = importer::Look({source});
  ASSERT_EQ(importer::StoreSettledJob(again[0], folder + "/N job.wav", 1700000000), importer::StoreResult::Stored);
  EXPECT_EQ(tmtest::ReadFile(folder + "/N job.wav"), "RIFF the first half, the second half");
  // Written to between the look and the copy: not taken either.
  platform::AppendToFile(source, "!");
  EXPECT_EQ(importer::StoreSettledJob(again[0], folder + "/N job2.wav", 1700000000), importer::StoreResult::Changed);
  EXPECT_FALSE(platform::PathExists(folder + "/N job2.wav"));
}

TEST(ImportLook, WhatCannotBeLookedAtIsNamedWithItsReason) {
  tmtest::TempDir recorder;
  const std::string wav = recorder.Write("a.wav", "RIFF");
  platform::CreateFolder(recorder / "folder.wav");
  std::vector<importer::Missed> missed;
  const std::vector<importer::Looked> looked =
      importer::Look({wav, recorder / "gone.wav", recorder / "folder.wav"}, &missed);
  ASSERT_EQ(looked.size(), 1u);
  EXPECT_EQ(looked[0].path, wav);
  EXPECT_EQ(looked[0].state.size, 4u);
  ASSERT_EQ(missed.size(), 2u);
  EXPECT_EQ(missed[0].path + ": " + missed[0].reason, recorder / "gone.wav: No such file or directory");
  EXPECT_EQ(missed[1].path + ": " + missed[1].reason, recorder / "folder.wav: Is a directory");
}

// The record of imported files: kept across starts (private), by name, size and time;
// a listed folder keeps only what is still there unchanged, a folder not listed (a
// recorder not plugged in) keeps its entries.
TEST(ImportRecord, KeepsWhatWasTakenUntilItChangesOrGoes) {
  tmtest::TempDir data, recA, recB;
  const std::string file = data / "imported.txt";
  const std::string odd = recA.Write("odd %41\nname.wav", "RIFF odd");
  const std::string a = recA.Write("a.wav", "RIFF a");
  const std::string b = recB.Write("b.wav", "RIFF b");
  {
    importer::ImportRecord record(file);
    for (const importer::Looked& l : importer::Look({odd, a, b})) {
      EXPECT_FALSE(record.Has(l));
      record.Add(l);
      EXPECT_TRUE(record.Has(l));
    }
    ASSERT_EQ(record.Save(), std::error_code());
  }
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  importer::ImportRecord record(file);
  for (const importer::Looked& l : importer::Look({odd, a, b})) EXPECT_TRUE(record.Has(l)) << l.path;
  // A new recording under a known name is another file.
  tmtest::WriteFile(a, "RIFF a, recorded again");
  EXPECT_FALSE(record.Has(importer::Look({a})[0]));
  // recA was listed: the changed a.wav is dropped, the unchanged odd one stays; recB is
  // not there this time (unplugged) and keeps b.wav.
  const importer::Looked oddLooked = importer::Look({odd})[0], bLooked = importer::Look({b})[0];
  platform::DeleteFile(b);
  record.Listed(recA.path(), importer::Look({odd, a}));
  ASSERT_EQ(record.Save(), std::error_code());
  EXPECT_EQ(tmtest::ReadFile(file), "8 " + std::to_string(oddLooked.state.modifiedNs) + " " + recA.path() +
                                        "/odd %2541%0Aname.wav\n6 " + std::to_string(bLooked.state.modifiedNs) +
                                        " " + b + "\n");
  importer::ImportRecord reread(file);
  EXPECT_TRUE(reread.Has(oddLooked));
  EXPECT_TRUE(reread.Has(bLooked));
  // A record cut short (a full disk) loses only its broken line.
  tmtest::WriteFile(file, "8 " + std::to_string(oddLooked.state.modifiedNs) + " " + recA.path() +
                              "/odd %2541%0Aname.wav\n6 12");
  importer::ImportRecord cut(file);
  EXPECT_TRUE(cut.Has(oddLooked));
  EXPECT_FALSE(cut.Has(bLooked));
}

}  // namespace
