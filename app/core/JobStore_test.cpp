/*
 * Tests the job store's removals, moves and archive run on real files in temporary folders,
 * checking return values, list rows, log lines and what is left on disk. The base fixture makes a
 * temporary data folder the current folder, because the store works with relative paths. The
 * derived one adds a fixed clock, a job list and a captured log. Its helpers create a file and its
 * row together, and each file holds its own path as content, so a moved file can be told from one
 * that was already there.
 */
#include "app/core/JobStore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "app/core/JobName.h"
#include "platform/fs.h"
#include "tests/support/FakeClock.h"
#include "tests/support/fixtures.h"

namespace {

// The data folder is the current folder: each test runs inside its own.
class JobStoreTest : public ::testing::Test {
 protected:
  // Both steps are asserted: if the change of folder failed, the relative paths of the tests would
  // create and delete files wherever the program was started.
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(data_.path().c_str()), 0);
  }
  // The fixture's members are destroyed after TearDown, so the process has left data_ before that
  // folder's object goes.
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

  tmtest::TempDir data_;
  tmtest::TempDir archive_;
  char old_[4096] = {};
};

// The year is padded to four digits, 987 becoming 0987, and an archive folder given with a
// trailing slash does not get a second one.
TEST_F(JobStoreTest, ArchivePathIsYearThenTheRelativePath) {
  EXPECT_EQ(jobs::ArchivePath({true, "/a/Archive"}, 2026, "type3/N x.wav"), "/a/Archive/2026/type3/N x.wav");
  EXPECT_EQ(jobs::ArchivePath({true, "/a/Archive/"}, 987, "Headers/x.hdr"), "/a/Archive/0987/Headers/x.hdr");
}

TEST_F(JobStoreTest, WithoutArchivingTheFileIsDeleted) {
  data_.Write("type3/N job.wav", "voice");
  // The archive folder is filled in here too, so the flag alone decides. The later check for
  // "2026" shows that no year folder is made when the file is just deleted.
  EXPECT_TRUE(jobs::MoveToArchive({false, archive_.path()}, 2026, "type3/N job.wav"));
  EXPECT_FALSE(platform::PathExists("type3/N job.wav"));
  EXPECT_FALSE(platform::PathExists(archive_ / "2026"));
  EXPECT_FALSE(jobs::MoveToArchive({false, archive_.path()}, 2026, "type3/N job.wav")) << "nothing left to delete";
}

TEST_F(JobStoreTest, ArchivingMovesIntoAPrivateYearFolder) {
  data_.Write("type3/N job.wav", "voice");
  // Neither "deep" nor "Archive" exists yet, so the whole chain down to type3 has to be created by
  // this one call.
  ASSERT_TRUE(jobs::MoveToArchive({true, archive_.path() + "/deep/Archive"}, 2026, "type3/N job.wav"));
  EXPECT_FALSE(platform::PathExists("type3/N job.wav"));
  EXPECT_EQ(tmtest::ReadFile(archive_ / "deep/Archive/2026/type3/N job.wav"), "voice");
  for (const char* folder : {"deep/Archive/2026", "deep/Archive/2026/type3"}) {
    struct stat st {};
    ASSERT_EQ(stat((archive_ / folder).c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: the year folder and
    // the type folder below it are open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

// The two files differ in content, so the test sees not only that both exist but that neither was
// overwritten or swapped.
TEST_F(JobStoreTest, ArchivingNeverReplacesAnArchivedFile) {
  data_.Write("type3/N job.wav", "new voice");
  archive_.Write("2026/type3/N job.wav", "archived voice");
  EXPECT_FALSE(jobs::MoveToArchive({true, archive_.path()}, 2026, "type3/N job.wav"));
  EXPECT_EQ(data_.Read("type3/N job.wav"), "new voice");
  EXPECT_EQ(archive_.Read("2026/type3/N job.wav"), "archived voice");
}

TEST_F(JobStoreTest, AnArchiveFolderThatCannotBeMadeFailsAndKeepsTheFile) {
  data_.Write("type3/N job.wav", "voice");
  // A regular file stands at the archive path itself, so no year folder can be created beneath it.
  archive_.Write("blocked", "a file where the archive folder should be");
  EXPECT_FALSE(jobs::MoveToArchive({true, archive_ / "blocked"}, 2026, "type3/N job.wav"));
  EXPECT_EQ(data_.Read("type3/N job.wav"), "voice");
}


// ---- Delete, purge, archive run, Move Files To -------------------------------

// A local list over the data folder; the clock stands at `now`.
class LocalJobsTest : public JobStoreTest {
 protected:
  // A job file in `folder` last written at `when`, with a row in the list.
  int AddJob(const std::string& folder, const std::string& name, const platform::DateTime& when,
             bool selected = false) {
    // The row gets no status text and no date, so a test sets a job's status by the first letter
    // of its name and its age by the file's time.
    Touch(folder + "/" + name, when);
    jobs::JobRow row;
    row.caption = name;
    row.folder = folder;
    row.SetText(jobs::kColType, folder);
    row.selected = selected;
    return list_.AddRow(row);
  }
  // The content is written first, since writing would set the modified time anew. A failed
  // assertion leaves only this helper, not the calling test, though the test is still marked as
  // failed.
  void Touch(const std::string& path, const platform::DateTime& when) {
    data_.Write(path, path);
    ASSERT_FALSE(platform::SetModifiedTime(path, when.ToTimeT()));
  }
  // The year is read from the clock at each removal, which gives 2005 with the fixture's clock.
  // The `reviewed` member keeps its empty default, so no job counts as in review in these tests.
  jobs::JobRemoval Removal(bool doArchive) {
    return {[this, doArchive](const std::string& path) {
              return jobs::MoveToArchive({doArchive, archive_.path()}, platform::clock().Now().year, path);
            },
            jobs::IndexedHeaderLookup(false),
            [this](const std::string& line) { log_.push_back(line); }};
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const auto& r : list_.Rows()) out.push_back(r.caption);
    return out;
  }

  // Must stay declared before scoped_, which is built from it and, as the later member, is
  // destroyed first.
  platform::FakeClock clock_{platform::DateTime{2005, 3, 14, 10, 0, 0, 0}};
  platform::ScopedClock scoped_{clock_};
  jobs::JobList list_{jobs::LocalColumns()};
  std::vector<std::string> log_;
};

// The three names carry the same characters 3-16, "0312-004-1234 ", and so belong to one job; the
// first letter and the tail may differ.
const char kUploaded[] = "U 0312-004-1234 0000 07 a.wav";
const char kHeader[] = "Headers/_ 0312-004-1234 0000 07 aSmith.hdr";
const char kDocument[] = "Documents/C 0312-004-1234 0000 07 areport.doc";

TEST_F(LocalJobsTest, DeleteArchivesVoiceAndHeaderAndLeavesDocuments) {
  const platform::DateTime now = clock_.Now();
  AddJob("type2", kUploaded, now, true);
  AddJob("type2", "N 0312-005-1234 0000 07 a.wav", now, false);
  Touch(kHeader, now);
  Touch(kDocument, now);
  EXPECT_FALSE(jobs::SelectionHasNewOrStat(list_));
  // One job counts as one, although two files go: the header is neither counted nor given a log
  // line of its own.
  EXPECT_EQ(jobs::DeleteLocalJobs(list_, Removal(true)), 1);
  EXPECT_EQ(archive_.Read(std::string("2005/type2/") + kUploaded), std::string("type2/") + kUploaded);
  EXPECT_EQ(archive_.Read(std::string("2005/") + kHeader), kHeader);
  EXPECT_TRUE(platform::FileExists(kDocument));
  EXPECT_EQ(Captions(), std::vector<std::string>{"N 0312-005-1234 0000 07 a.wav"});
  EXPECT_EQ(log_, std::vector<std::string>{std::string("Deleted: type2\\") + kUploaded});
}

// The log names a job beyond ASCII as the file manager shows it: the letters
// Windows-1252 holds, the code points of the others.
TEST_F(LocalJobsTest, LogLinesNameJobsBeyondAsciiAsTheFileManagerShowsThem) {
  // C3 BC is the UTF-8 form of a letter that Windows-1252 holds as FC; E4 BE 8B is U+4F8B, which
  // it lacks, so the log spells out the code point.
  const std::string job = "U 0312-004-1234 0000 07 Brief M\xC3\xBCller \xE4\xBE\x8B.wav";
  const std::string shown = "U 0312-004-1234 0000 07 Brief M\xFCller <U+4F8B>.wav";
  const platform::DateTime now = clock_.Now();
  struct Case {
    std::string label;
    std::function<void()> run;
    std::string line;
  } cases[] = {
      {"delete", [&] { AddJob("type2", job, now, true), jobs::DeleteLocalJobs(list_, Removal(false)); },
       "Deleted: type2\\" + shown},
      {"purge", [&] { AddJob("type2", job, now.AddDays(-30)), jobs::PurgeLocalJobs(list_, Removal(false), now, 15); },
       "Purged:  type2\\" + shown},
      {"status change refused",
       [&] {
         const int row = AddJob("type2", job, now);
         // substr(1) drops the leading U, so this is the name a change to status T would give. The
         // rename is refused and the log line shows the old name, as the row's caption changes
         // only after a successful rename.
         Touch("type2/T" + job.substr(1), now);  // the new name is taken
         jobs::ChangeLocalStatus(list_, row, 'T', false, "", {}, [this](const std::string& l) { log_.push_back(l); });
       },
       "Error changeing status: type2\\" + shown + " (a file of the new name exists)"},
  };
  // The cases share one fixture, so the log and the list are emptied before each run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    list_.Clear();
    c.run();
    EXPECT_EQ(log_, std::vector<std::string>{c.line});
  }
}

TEST_F(LocalJobsTest, ATakenArchiveNameKeepsTheJobAndItsRow) {
  AddJob("type2", kUploaded, clock_.Now(), true);
  archive_.Write(std::string("2005/type2/") + kUploaded, "archived earlier");
  // The 0 and the empty log go together: a job whose voice file could not be moved is neither
  // counted nor logged as deleted.
  EXPECT_EQ(jobs::DeleteLocalJobs(list_, Removal(true)), 0);
  EXPECT_EQ(data_.Read(std::string("type2/") + kUploaded), std::string("type2/") + kUploaded);
  EXPECT_EQ(archive_.Read(std::string("2005/type2/") + kUploaded), "archived earlier");
  EXPECT_EQ(list_.Count(), 1);
  EXPECT_TRUE(log_.empty());
}

TEST_F(LocalJobsTest, NewOrStatInTheSelectionIsNoticed) {
  AddJob("type1", "S 0312-004-1234 0000 07 a.wav", clock_.Now(), false);
  AddJob("type1", kUploaded, clock_.Now(), true);
  EXPECT_FALSE(jobs::SelectionHasNewOrStat(list_)) << "only selected rows count";
  AddJob("type1", "N 0312-006-1234 0000 07 a.wav", clock_.Now(), true);
  EXPECT_TRUE(jobs::SelectionHasNewOrStat(list_));
}

TEST_F(LocalJobsTest, PurgeTakesOnlyOldFinishedJobs) {
  const platform::DateTime now = clock_.Now();
  platform::DateTime old = now.AddDays(-15);
  // The clock stands at 10:00, so the minute becomes -1; the test counts on ToTimeT to carry this
  // to 09:59 on 27 February.
  old.minute -= 1;  // 15 days and 1 minute ago
  const platform::DateTime recent = now.AddDays(-14);
  struct Case {
    std::string name;
    platform::DateTime when;
    bool purged;
  } cases[] = {
      {"C 0312-001-1234 0000 07 a.wav", old, true},   {"C 0312-002-1234 0000 07 a.wav", recent, false},
      {"U 0312-003-1234 0000 07 a.wav", old, true},   {"E 0312-004-1234 0000 07 a.wav", old, true},
      {"T 0312-005-1234 0000 07 a.wav", old, true},   {"N 0312-006-1234 0000 07 a.wav", old, false},
      {"S 0312-007-1234 0000 07 a.wav", old, false},  {"D 0312-008-1234 0000 07 a.wav", old, false},
      {"P 0312-009-1234 0000 07 a.wav", old, false},
  };
  for (const Case& c : cases) AddJob("type4", c.name, c.when);
  // The headers are dated `now`, yet two of them must go: the age of the voice file decides for
  // the whole job. Jobs 004 and 005 have no header and are purged all the same.
  Touch("Headers/_ 0312-001-1234 0000 07 aX.hdr", now);
  Touch("Headers/_ 0312-003-1234 0000 07 aZ.hdr", now);
  Touch("Headers/_ 0312-006-1234 0000 07 aY.hdr", now);  // a kept job's
  EXPECT_EQ(jobs::PurgeLocalJobs(list_, Removal(false), now, 15), 4);
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    EXPECT_EQ(platform::PathExists("type4/" + c.name), !c.purged) << c.name;
    if (!c.purged) kept.push_back(c.name);
  }
  // The remaining rows must also keep their order, since the vectors are compared element by
  // element.
  EXPECT_EQ(Captions(), kept);
  EXPECT_FALSE(platform::PathExists("Headers/_ 0312-001-1234 0000 07 aX.hdr"));
  EXPECT_FALSE(platform::PathExists("Headers/_ 0312-003-1234 0000 07 aZ.hdr"));
  EXPECT_TRUE(platform::PathExists("Headers/_ 0312-006-1234 0000 07 aY.hdr"));
  EXPECT_EQ(log_.front(), "Purged:  type4\\C 0312-001-1234 0000 07 a.wav");
}

TEST_F(LocalJobsTest, ArchiveRunUsesTheCutOffsYearAndWritesReadMe) {
  const platform::DateTime now{2005, 2, 10, 12, 0, 0, 0};  // cut-off 13 October 2004
  // Written in 2003 but expected under 2004 below: the year folder follows the cut-off, not the
  // file's own date.
  Touch("type3/C old.wav", platform::DateTime{2003, 5, 1});
  Touch("type3/C new.wav", platform::DateTime{2004, 11, 1});
  // Neither level of this path exists, so the run has to create the archive folder before it can
  // put ReadMe.txt at its top.
  const std::string dir = archive_ / "not/yet";
  EXPECT_EQ(jobs::ArchiveJobs({dir, 120, 9}, now), 1);
  EXPECT_EQ(tmtest::ReadFile(dir + "/2004/type3/C old.wav"), "type3/C old.wav");
  EXPECT_TRUE(platform::FileExists("type3/C new.wav"));
  EXPECT_EQ(tmtest::ReadFile(dir + "/ReadMe.txt"), "Archive folder for Tallowmere.\r\n");
}

TEST_F(LocalJobsTest, ArchiveRunMovesAtMost101FilesAndLeavesSubfolders) {
  const platform::DateTime old{2001, 1, 1};
  for (int i = 0; i < 100; ++i) Touch("type1/C " + std::to_string(1000 + i) + ".wav", old);
  for (int i = 0; i < 50; ++i) Touch("Headers/_ " + std::to_string(1000 + i) + ".hdr", old);
  Touch("Documents/C recent.doc", clock_.Now());
  Touch("Documents/C old.doc", old);
  Touch("Documents/Done/C done.doc", clock_.Now());
  // Set after the files are written, because creating an entry renews its folder's time. Both
  // folders now look old enough to archive, which shows that only regular files are taken.
  ASSERT_FALSE(platform::SetModifiedTime("Documents/Done", old.ToTimeT()));
  ASSERT_FALSE(platform::SetModifiedTime("Documents", old.ToTimeT()));
  // 151 files are old enough: 100 voice files, 50 headers and one document. The first run takes
  // the voice files and one header, leaving 49; the second takes those 49 and the document, which
  // makes 50.
  EXPECT_EQ(jobs::ArchiveJobs({archive_.path(), 120, 9}, clock_.Now()), 101);
  EXPECT_EQ(platform::ListNames("Headers", "*").size(), 49u);
  EXPECT_EQ(jobs::ArchiveJobs({archive_.path(), 120, 9}, clock_.Now()), 50);
  EXPECT_TRUE(platform::ListNames("type1", "*").empty());
  EXPECT_TRUE(platform::ListNames("Headers", "*").empty());
  EXPECT_TRUE(platform::FolderExists("Documents/Done")) << "the store keeps its folder";
  EXPECT_TRUE(platform::FileExists("Documents/C recent.doc"));
  EXPECT_TRUE(platform::FileExists(archive_ / "2004/Documents/C old.doc"));
}

// A plain rename cannot cross file systems, so the move must still deliver the content and remove
// the source when the archive lies on another one.
TEST_F(LocalJobsTest, ArchiveRunAcrossFileSystems) {
  struct statfs a {}, b {};
  const char* shm = "/dev/shm";
  // Equal file system types count as no second file system, and the test is skipped, as it is when
  // either query fails.
  if (statfs(shm, &a) || statfs(data_.path().c_str(), &b) || a.f_type == b.f_type)
    GTEST_SKIP() << "no second file system";
  // A writable array, since mkdtemp replaces the X characters in place with the name it made.
  char pattern[] = "/dev/shm/tm-archive-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  Touch("type1/C old.wav", platform::DateTime{2001, 1, 1});
  EXPECT_EQ(jobs::ArchiveJobs({pattern, 120, 9}, clock_.Now()), 1);
  EXPECT_EQ(tmtest::ReadFile(std::string(pattern) + "/2004/type1/C old.wav"), "type1/C old.wav");
  EXPECT_FALSE(platform::PathExists("type1/C old.wav"));
  // This folder is not one of the fixture's temporary folders, so the test removes it itself; the
  // EXPECT checks above do not stop the test before this line.
  std::filesystem::remove_all(pattern);
}

TEST_F(LocalJobsTest, MoveFilesToAnotherTypeFolder) {
  AddJob("type1", kUploaded, clock_.Now(), true);
  AddJob("type1", "C 0312-005-1234 0000 07 a.wav", clock_.Now(), true);
  data_.Write("type5/C 0312-005-1234 0000 07 a.wav", "taken");
  EXPECT_EQ(jobs::MoveJobsToType(list_, "type1"), 0) << "a job's own folder is taken by itself";
  EXPECT_EQ(list_.Row(0).Text(jobs::kColType), "type1");
  // Both rows are still selected from the first try. Only the first can move, as the second one's
  // name is taken in type5.
  EXPECT_EQ(jobs::MoveJobsToType(list_, "type5"), 1);
  EXPECT_EQ(list_.Row(0).Text(jobs::kColType), "type5");
  // The folder must change with the shown type, because the path of the voice file is built from
  // it.
  EXPECT_EQ(list_.Row(0).folder, "type5");
  EXPECT_TRUE(platform::FileExists(std::string("type5/") + kUploaded));
  EXPECT_EQ(list_.Row(1).Text(jobs::kColType), "type1");
  EXPECT_EQ(data_.Read("type5/C 0312-005-1234 0000 07 a.wav"), "taken");
}

TEST_F(LocalJobsTest, ServerPurgeTakesOldFinishedRows) {
  jobs::JobList server(jobs::ServerColumns());
  // The time of day must not matter: 30 days are counted from midnight of 14 March, so the cut-off
  // is 12 February 00:00, not 16:30.
  const platform::DateTime today{2005, 3, 14, 16, 30, 0, 0};
  struct Case {
    std::string name;
    platform::DateTime date;
  } cases[] = {
      {"C 1.wav", {2005, 2, 12, 23, 59, 0, 0}},  // 30 days before today's midnight, late in the day: kept
      {"C 2.wav", {2005, 2, 12, 0, 0, 0, 0}},    // exactly the cut-off
      {"U 3.wav", {2004, 1, 1, 0, 0, 0, 0}},
      {"E 4.wav", {2004, 1, 1, 0, 0, 0, 0}},
      {"N 5.wav", {2004, 1, 1, 0, 0, 0, 0}},
      {"T 6.wav", {2004, 1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    jobs::JobRow row;
    row.caption = c.name;
    // At midnight the text is the date alone, otherwise date and time, so the purge has to read
    // both forms.
    row.SetText(jobs::kColDateModified, jobs::ListDateTimeText(c.date));
    server.AddRow(row);
  }
  jobs::JobRow unreadable;
  unreadable.caption = "C 7.wav";
  unreadable.SetText(jobs::kColDateModified, "sometime");
  server.AddRow(unreadable);
  EXPECT_EQ(jobs::ServerPurgeRows(server, today, 30, false), (std::vector<int>{1, 2, 3}));
  // `purgeNew` lifts only the status condition: it adds rows 4 and 5, while row 0 stays for its
  // date and row 6 for its unreadable one.
  EXPECT_EQ(jobs::ServerPurgeRows(server, today, 30, true), (std::vector<int>{1, 2, 3, 4, 5}));
  // The marks are shorter than the list, four for seven rows, and rows past their end stay. Two
  // go, five remain, and the former row 3 becomes row 1.
  jobs::RemoveRows(server, {false, true, true, false});
  EXPECT_EQ(server.Count(), 5);
  EXPECT_EQ(server.Row(1).caption, "E 4.wav");
}

}  // namespace
