/*
 * Follows user records through their conversions: dialog entry to row to record, permission file
 * to list and back, and Kestrel files into the list. Expected records are spelled out column by
 * column, so a field that moves or changes width fails here. The file tests work in temporary
 * folders, and several write a list and read it again to show that nothing is lost on the way. The
 * sort direction is shared by the whole process, so its test compares calls with each other
 * instead of assuming a start value.
 */
#include "app/core/Users.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "app/core/Permissions.h"
#include "platform/fs.h"
#include "tests/support/fixtures.h"

namespace {

// Blanks up to `n` characters, the way fixed-width fields are filled; a longer text would be cut
// to `n`.
std::string Pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

TEST(UserRecord, AnnLeeAddedAsDictatorWithOneJobType) {
  users::Entry e;
  e.name = "  Ann Lee ";
  e.id = "1234";
  e.maxFiles = "5";
  e.picked = {3, 0, 0, 0, 0};
  e.userType = 1;
  e.qa = true;  // checked while the type was still Transcriptionist
  ASSERT_EQ(users::CheckEntry(e), std::nullopt);
  EXPECT_EQ(e.name, "Ann Lee");
  EXPECT_EQ(e.maxFiles, "05");
  const jobs::JobRow row = users::RowOfEntry(e);
  EXPECT_EQ(row.caption, "Ann Lee");
  EXPECT_EQ(row.Text(users::kColJobTypes), "03" + std::string(12, ' '));
  EXPECT_EQ(row.Text(users::kColMaxFiles), "05");
  EXPECT_EQ(row.Text(users::kColUserType), "Dictator");
  EXPECT_EQ(row.image, 1);
  const std::string record = users::RecordOfRow(row);
  // The last character is blank although qa was set: the QA letter is kept for a Transcriptionist
  // only, and the type is now Dictator.
  EXPECT_EQ(record, "1234 " + Pad("Ann Lee", 25) + "03" + "05" + "01" + std::string(8, ' ') + " ");
  EXPECT_EQ(record.size(), 45u);

  // Read back from the file, where trailing blanks are trimmed away.
  const jobs::JobRow back = users::RowOfRecord("1234 " + Pad("Ann Lee", 25) + "030501");
  EXPECT_EQ(back.caption, Pad("Ann Lee", 25));
  EXPECT_EQ(back.Text(users::kColId), "1234 ");
  EXPECT_EQ(back.Text(users::kColJobTypes), "03" + std::string(12, ' '));
  EXPECT_EQ(back.Text(users::kColQa), " ");
  // The 36 characters read above lack grants 2-5 and the QA letter; reading fills them with
  // blanks, so writing gives the full 45 again.
  EXPECT_EQ(users::RecordOfRow(back), record);
}

TEST(UserRecord, DialogChecks) {
  struct Case {
    std::string name, id, maxFiles;
    std::optional<std::string> error;
    std::string storedMax;
  };
  const std::string badId = "User ID must be 4 or 5 numeric digits.";
  const std::string badMax = "Maximum Files must be a value between 0 and 99";
  const Case cases[] = {
      {"", "1234", "", "No User Name entered.", ""},
      {"   ", "1234", "", "No User Name entered.", ""},
      {"A", "12a4", "", badId, ""},
      {"A", "123", "", badId, ""},
      {"A", "123456", "", badId, ""},
      {"A", " 1234 ", "", std::nullopt, "  "},
      {"A", "12345", "99", std::nullopt, "99"},
      {"A", "1234", "100", badMax, ""},
      {"A", "1234", "5x", badMax, ""},
      {"A", "1234", "-1", badMax, ""},
      {"A", "1234", "0", std::nullopt, "00"},
  };
  for (const Case& c : cases) {
    users::Entry e;
    e.name = c.name;
    e.id = c.id;
    e.maxFiles = c.maxFiles;
    // CheckEntry trims and pads `e` itself, so the record below is built from the corrected texts,
    // not from those of the table.
    EXPECT_EQ(users::CheckEntry(e), c.error) << c.name << "|" << c.id << "|" << c.maxFiles;
    if (!c.error) {
      // Offset 32 is column 33, where the two characters of the maximum stand. An empty maximum is
      // stored as blanks, but "0" as "00".
      EXPECT_EQ(users::RecordOfRow(users::RowOfEntry(e)).substr(32, 2), c.storedMax);
    }
  }
}

TEST(UserRecord, GrantsQaAndTypes) {
  users::Entry e;
  e.name = "Tess";
  e.id = "0042";
  e.picked = {0, 2, 0, 11, 0};  // "All types", then type2 and type11
  e.userType = 0;
  e.qa = true;
  ASSERT_EQ(users::CheckEntry(e), std::nullopt);
  std::string record = users::RecordOfRow(users::RowOfEntry(e));
  EXPECT_EQ(record.substr(30, 2), "  ");
  EXPECT_EQ(record.substr(34, 2), "00");
  // Grants 2-5 are 2, 0, 11 and 0; each zero is written as two blanks, so 11 keeps its place as
  // the fourth grant.
  EXPECT_EQ(record.substr(36, 8), "02  11  ");
  EXPECT_EQ(record.substr(44), "Y");
  for (int type = 1; type <= 3; ++type) {
    e.userType = type;
    // From offset 34 come the type, the four grants and the QA letter. `qa` is still set, yet its
    // column is blank for these three types.
    EXPECT_EQ(users::RecordOfRow(users::RowOfEntry(e)).substr(34), "0" + std::to_string(type) + "02  11   ") << type;
  }
  // Names by number and back by their eighth character.
  for (int n = 0; n <= 3; ++n) EXPECT_EQ(users::UserTypeNumber(users::UserTypeName(n)), n);
  EXPECT_EQ(users::UserTypeName(7), "Transcriptionist");
}

TEST(UserRecord, AStoredGrantTheListsCannotShowStaysUnlessAnotherIsPicked) {
  // After the 25-character name come grant 12, a blank maximum, type 01, then grants 14 and 03:
  // the first grant is parted from the rest.
  const jobs::JobRow row = users::RowOfRecord("54321" + Pad("Hal", 25) + "12" + "  " + "01" + "14" + "03");
  const std::array<int, 5> grants = users::GrantsOfText(row.Text(users::kColJobTypes));
  EXPECT_EQ(grants, (std::array<int, 5>{12, 14, 3, 0, 0}));
  users::Entry e;
  e.name = "Hal";
  e.id = "54321";
  e.userType = 1;
  e.stored = grants;
  // -1 keeps the stored 12 and 3, the 2 replaces 14, and the zeros leave blanks, which gives "12
  // 02 03" and six blanks.
  e.picked = {-1, 2, -1, 0, 0};  // nine job types: 12 and 14 cannot be shown; type2 picked
  ASSERT_EQ(users::CheckEntry(e), std::nullopt);
  EXPECT_EQ(users::RowOfEntry(e).Text(users::kColJobTypes), "12 02 03      ");
}

// Permission files as the profile reader reads them, each key once.
TEST(PermissionRecords, ReadInOnePassWithTheProfileRules) {
  tmtest::TempDir dir;
  const std::string tmpl = permissions::kRecordTemplate;
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> records;
  };
  // The record is 49 characters long, four more than a record holds, so "tail" must be dropped.
  const std::string longRecord = std::string(45, 'x') + "tail";
  const Case cases[] = {
      {"no U0", "[Startup]\r\nU1=00001A\r\n", {}},
      {"a gap ends the list", "[Startup]\r\nU0=a\r\nU1=b\r\nU3=d\r\n", {"a", "b"}},
      {"the template ends the list", "[Startup]\r\nU0=a\r\nU1=" + tmpl + "\r\nU2=c\r\n", {"a"}},
      {"keys and sections without regard to case, trimmed",
       "[startup]\nu0 =  00012Ann  \nU1=b\n[Other]\nU2=c\n",
       {"00012Ann", "b"}},
      {"the first of a key wins, the first section too", "[Startup]\r\nU0=a\r\nU0=z\r\n[STARTUP]\r\nU1=y\r\n", {"a"}},
      {"cut to 45 characters", "[Startup]\r\nU0=" + longRecord + "\r\n", {std::string(45, 'x')}},
      {"U01 is not U1", "[Startup]\r\nU0=a\r\nU01=b\r\n", {"a"}},
      {"an empty value is a record", "[Startup]\r\nU0=\r\nU1=b\r\n", {"", "b"}},
  };
  for (const Case& c : cases) {
    dir.Write("perm.ini", c.file);
    EXPECT_EQ(permissions::ReadRecords(dir / "perm.ini"), c.records) << c.what;
  }
  // A file that does not exist reads as an empty list, the same as one without U0.
  EXPECT_TRUE(permissions::ReadRecords(dir / "missing.ini").empty());
}

TEST(PermissionRecords, ShortRecordsReadAsEndingInBlanks) {
  const jobs::JobRow row = users::RowOfRecord("12");
  EXPECT_EQ(row.caption, std::string(25, ' '));
  EXPECT_EQ(row.Text(users::kColId), "12   ");
  EXPECT_EQ(row.Text(users::kColJobTypes), std::string(14, ' '));
  EXPECT_EQ(row.Text(users::kColUserType), "Transcriptionist");
  // The round trip is not byte for byte: the blank type reads as 0 and is written as "00". The
  // total is 2 + 32 + 2 + 9 = 45.
  EXPECT_EQ(users::RecordOfRow(row), "12" + std::string(32, ' ') + "00" + std::string(9, ' '));
}

TEST(PermissionFileWrite, RecordsRenumberedInListOrderOwnerOnlyAndNoneRemovesTheFile) {
  tmtest::TempDir dir;
  const std::string path = dir / "perm.ini";
  // Bo has the higher ID but stands first, so that sorting by ID has to swap the two and renumber
  // their keys.
  dir.Write("perm.ini", "[Startup]\r\nU0=00002" + Pad("Bo", 25) + "  0100\r\nU1=00001" + Pad("Al", 25) +
                            "  0101\r\n[Kept]\r\nx=1\r\n");
  ::chmod(path.c_str(), 0600);
  jobs::JobList list(users::Columns());
  for (auto& r : users::ReadUsers(path)) list.AddRow(std::move(r));
  users::SortUsers(list, users::kColId, true);
  ASSERT_FALSE(users::WriteUsers(path, list.Rows()));
  // The file is written anew with its one section, so [Kept] is gone. The nine blanks after the
  // type are grants 2-5 and the QA letter.
  EXPECT_EQ(dir.Read("perm.ini"), "[Startup]\r\nU0=00001" + Pad("Al", 25) + "  0101         \r\nU1=00002" +
                                      Pad("Bo", 25) + "  0100         \r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_FALSE(users::WriteUsers(path, {}));
  EXPECT_FALSE(platform::PathExists(path));
  EXPECT_FALSE(users::WriteUsers(path, {})) << "nothing to remove is no failure";
}

TEST(UsersList, SortsEveryColumnAsTextAndTheFlagFlipsFromDescending) {
  jobs::JobList list(users::Columns());
  for (const char* max : {"9 ", "10", "  ", "05"}) {
    jobs::JobRow r = users::RowOfRecord("12345Name");
    r.SetText(users::kColMaxFiles, max);
    list.AddRow(std::move(r));
  }
  users::SortUsers(list, users::kColMaxFiles, true);
  std::vector<std::string> order;
  for (const auto& r : list.Rows()) order.push_back(r.Text(users::kColMaxFiles));
  // As text "10" comes before "9 ", because the first characters decide; sorting by number would
  // put 9 first.
  EXPECT_EQ(order, (std::vector<std::string>{"  ", "05", "10", "9 "}));
  EXPECT_EQ(list.HeaderImage(users::kColMaxFiles), 5);
  // The program-wide flag: first click ascending, then it alternates.
  const bool first = users::NextSortAscending();
  EXPECT_NE(users::NextSortAscending(), first);
  EXPECT_EQ(users::NextSortAscending(), first);
  // The fourth call makes the number of flips even, which leaves the shared flag as this test
  // found it.
  users::NextSortAscending();
}

TEST(KestrelImport, UserFilesAreOutsideInput) {
  tmtest::TempDir dir;
  // ID, name and one grant take 32 characters; padding to 76 puts `kind` in column 77, where the
  // import looks for the D of a dictator.
  auto record = [](std::string id, std::string name, std::string types, char kind) {
    std::string r = Pad(std::move(id), 5) + Pad(std::move(name), 25) + types;
    r = Pad(r, 76) + kind;
    return r;
  };
  dir.Write("users/a.vox", record("1001", "Dr Ada Quill", "03", 'D') + "\r\nsecond line 9999\r\n");
  dir.Write("users/b.vox", "2002 Tess\tRix\x01");              // short: the rest counts as blanks
  dir.Write("users/c.vox", record("0000", "Zero", "01", 'D'));  // ID 0
  dir.Write("users/d.vox", record("12ab", "Letters", "01", 'D'));
  dir.Write("users/e.vox", record("123", "Too short", "01", 'D'));
  dir.Write("users/f.vox", record("5555", "Known already", "01", 'D'));
  std::string binary = "\x00\x01\xff\x10RIFF";  // a voice file with the same extension
  binary.resize(4096, '\x7f');
  // The explicit length keeps the leading zero byte, where a plain C string would end. Once
  // control characters are blanked, a single byte is left in the ID columns, too short for an ID.
  dir.Write("users/g.vox", std::string("\x00\x01\xff\x10", 4) + binary);
  // The ID is a good one, so only the extension keeps this file out.
  dir.Write("users/ignored.wav", record("3003", "Not a user file", "01", 'D'));

  jobs::JobList list(users::Columns());
  list.AddRow(users::RowOfRecord("5555 Known"));
  // Only a.vox and b.vox count: c has ID 0, d has letters in its ID, e has three digits, f is in
  // the list already and g has no ID.
  EXPECT_EQ(users::ImportVoxUsers(list, dir / "users").added, 2);
  ASSERT_EQ(list.Count(), 3);
  const jobs::JobRow& ada = list.Row(1);
  EXPECT_EQ(ada.caption, Pad("Dr Ada Quill", 25));
  EXPECT_EQ(ada.Text(users::kColId), "1001 ");
  // An imported row holds just the first pair, not the 14 characters of a row read from a record;
  // RecordOfRow fills in the missing pairs.
  EXPECT_EQ(ada.Text(users::kColJobTypes), "03");
  EXPECT_EQ(ada.Text(users::kColMaxFiles), "  ");
  EXPECT_EQ(ada.Text(users::kColUserType), "Dictator");
  const jobs::JobRow& tess = list.Row(2);
  EXPECT_EQ(tess.Text(users::kColId), "2002 ");
  EXPECT_EQ(tess.caption, Pad("Tess Rix ", 25));
  // The short file is padded to 77 characters, so its column 77 is a blank, and anything but D
  // makes a Transcriptionist.
  EXPECT_EQ(tess.Text(users::kColUserType), "Transcriptionist");
  EXPECT_EQ(users::RecordOfRow(tess), "2002 " + Pad("Tess Rix", 25) + std::string(4, ' ') + "00" + std::string(9, ' '));
  EXPECT_EQ(users::ImportVoxUsers(list, dir / "users").added, 0) << "imported IDs are known the second time";
  EXPECT_EQ(users::ImportVoxUsers(list, dir / "missing").added, 0);
}

// Every imported user reads back from perm.ini as it was imported, whatever blanks
// stood around its ID in the user file.
TEST(KestrelImport, ImportedUsersSurviveAWriteAndARead) {
  tmtest::TempDir dir;
  auto record = [](std::string id, std::string name, std::string types, char kind) {
    return Pad(Pad(std::move(id), 5) + Pad(std::move(name), 25) + types, 76) + kind;
  };
  // The ID fills its five columns with the blank in front. Stored like that, the record would lose
  // the blank on reading and the name would start one column early.
  dir.Write("users/a.vox", record(" 5678", "Dr Lee Ward", "07", 'D'));
  dir.Write("users/b.vox", record("1234", "Ann Lee", "02", 'T'));
  dir.Write("users/c.vox", record("54321", "Five Digits", "03", 'D'));
  jobs::JobList list(users::Columns());
  EXPECT_EQ(users::ImportVoxUsers(list, dir / "users").added, 3);
  ASSERT_EQ(users::WriteUsers(dir / "perm.ini", list.Rows()), std::error_code());
  const std::vector<jobs::JobRow> back = users::ReadUsers(dir / "perm.ini");
  ASSERT_EQ(back.size(), 3u);
  // Records are compared, not rows: an imported row has a shorter job-type text than the same user
  // read back, though both write the same 45 characters.
  for (std::size_t i = 0; i < back.size(); ++i)
    EXPECT_EQ(users::RecordOfRow(back[i]), users::RecordOfRow(list.Row(static_cast<int>(i)))) << i;
  EXPECT_EQ(back[0].Text(users::kColId), "5678 ");
  EXPECT_EQ(back[0].caption, Pad("Dr Lee Ward", 25));
  EXPECT_EQ(back[0].Text(users::kColJobTypes).substr(0, 2), "07");
  EXPECT_EQ(back[0].Text(users::kColUserType), "Dictator");
  EXPECT_EQ(back[2].Text(users::kColId), "54321");
}

// perm.ini keeps at most 10,000 users (U0 ... U9999): an import stops there and
// says how many it left out, and a longer list is never written.
TEST(KestrelImport, TheListStopsAtTheUsersThePermissionFileHolds) {
  tmtest::TempDir dir;
  jobs::JobList list(users::Columns());
  list.BeginUpdate();
  // 9,998 users leave two places for the four files below.
  for (int i = 0; i < 9998; ++i) {
    char id[8];
    // The IDs run from 10000 to 19997, five digits each, so none matches a four-digit ID of the
    // import.
    std::snprintf(id, sizeof id, "%05d", 10000 + i);
    list.AddRow(users::RowOfRecord(std::string(id) + "User " + std::to_string(i)));
  }
  list.EndUpdate();
  for (const char* id : {"1001", "1002", "1003", "1004"})
    dir.Write(std::string("users/") + id + ".vox", Pad(Pad(id, 5) + "New " + id, 76) + "D");
  const users::ImportResult r = users::ImportVoxUsers(list, dir / "users");
  // Files are taken in name order: 1001 and 1002 fill the list, 1003 and 1004 are refused.
  EXPECT_EQ(r.added, 2);
  EXPECT_EQ(r.refused, 2);
  ASSERT_EQ(list.Count(), 10000);
  // Exactly 10,000 rows are accepted; the last key is U9999.
  ASSERT_EQ(users::WriteUsers(dir / "perm.ini", list.Rows()), std::error_code());
  const std::vector<jobs::JobRow> back = users::ReadUsers(dir / "perm.ini");
  ASSERT_EQ(back.size(), 10000u);
  EXPECT_EQ(back.back().Text(users::kColId), "1002 ");

  // One more could not be read back: the earlier file stays.
  std::vector<jobs::JobRow> tooMany = list.Rows();
  tooMany.push_back(users::RowOfRecord("2222 One Too Many"));
  EXPECT_EQ(users::WriteUsers(dir / "perm.ini", tooMany), std::errc::value_too_large);
  // The size is checked before anything is written, so the file of the earlier write still holds
  // its 10,000 users.
  EXPECT_EQ(users::ReadUsers(dir / "perm.ini").size(), 10000u);
}

}  // namespace
