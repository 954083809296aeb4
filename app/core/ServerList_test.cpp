/*
 * Checks the list rules against one fixed present moment, so that age limits and guessed years
 * give the same answer on any day. The date tests call the readers directly with good and bad
 * texts. The entry tests go through a small fixture that owns the list, the attachments and the
 * settings, and they look at both the returned outcome and what was stored. Staging names, large
 * sizes, folder numbers, lengths and the extension text each have a test of their own.
 */
#include "app/core/ServerList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>


namespace serverlist {
namespace {

using platform::DateTime;

// Expected years and ages below are counted from this moment, so changing it means working out
// those tables again.
const DateTime kNow{2026, 3, 2, 10, 0, 0, 0};

// The good texts sit on both sides of each limit: a day after or before today for the missing
// year, and 6 or 5 June 2023 for the 1000-day rule. Fields left out of a wanted date stay at their
// defaults.
TEST(ListDates, UnixDatesAgainstASetClock) {
  struct {
    const char* text;
    DateTime want;
  } cases[] = {
      {"Mar 5 14:02", {2025, 3, 5, 14, 2}},   // later this month: last year
      {"Mar 2 23:59", {2026, 3, 2, 23, 59}},  // today, even later in the day
      {"Mar 1 08:00", {2026, 3, 1, 8, 0}},
      {"Feb 28 9:05", {2026, 2, 28, 9, 5}},
      {"Dec 31 08:00", {2025, 12, 31, 8, 0}},
      {"Jan  9  2025", {2025, 1, 9, 12, 0}},  // a year: noon
      {"Jun 6 2023", {2023, 6, 6, 12, 0}},    // 999 days back: kept
      {"Jun 5 2023", kNow},                   // more than 1000 days back: now
      {"Feb 29 2024", {2024, 2, 29, 12, 0}},
  };
  for (auto& c : cases) EXPECT_EQ(ParseUnixListDate(c.text, kNow), c.want) << c.text;
  // Each text breaks one rule: an unknown month, a month in lower case, 30 February, 29 February
  // in a common year, a missing third field, a day that is no number, hour 25 and a year of two
  // digits.
  for (const char* bad : {"Foo 5 14:02", "mar 5 14:02", "Feb 30 10:00", "Feb 29 2025", "Mar 5", "Mar x 10:00",
                          "Mar 5 25:00", "Mar 5 99"})
    EXPECT_THROW(ParseUnixListDate(bad, kNow), std::runtime_error) << bad;
}

// Covers both separators, both year lengths, a suffix attached or on its own, seconds, 24-hour
// time and a date without a time, which stays at midnight. The two times at 12 check that 12 AM is
// hour 0 and 12 PM hour 12.
TEST(ListDates, NumericDates) {
  struct {
    const char* text;
    DateTime want;
  } cases[] = {
      {"03-05-26 02:15PM", {2026, 3, 5, 14, 15}},
      {"03-05-26  12:15AM", {2026, 3, 5, 0, 15}},
      {"12-31-99 12:00PM", {1999, 12, 31, 12, 0}},
      {"3/5/2026 2:15:09 PM", {2026, 3, 5, 14, 15, 9}},
      {"3/5/2026", {2026, 3, 5, 0, 0}},
      {"03-05-2026 23:15", {2026, 3, 5, 23, 15}},
  };
  for (auto& c : cases) EXPECT_EQ(ParseDosListDate(c.text), c.want) << c.text;
  // The refusals come from different steps: no fields at all, a month or day that cannot exist,
  // hour 13 with a PM suffix, a wrong suffix, a date with a single separator, a month name, and a
  // minute of one digit.
  for (const char* bad : {"", "13-05-26 02:15PM", "02-30-26 02:15PM", "03-05-26 13:15PM", "03-05-26 02:15XM",
                          "03-05 02:15PM", "Mar 5 14:02", "03-05-26 2:5PM"})
    EXPECT_THROW(ParseDosListDate(bad), std::runtime_error) << bad;
  // The component's text picks its reader by a leading month name.
  EXPECT_EQ(ParseListDate("Mar 1 08:00", kNow), (DateTime{2026, 3, 1, 8, 0}));
  // The same moment in numeric form, to show that both readers agree when reached through
  // ParseListDate.
  EXPECT_EQ(ParseListDate("03-01-26 08:00AM", kNow), (DateTime{2026, 3, 1, 8, 0}));
}

// Holds what AddEntry writes to, so each Fixture starts with an empty list, no attachments and
// default settings. Change `settings` before calling Add, as they are read on each call.
struct Fixture {
  jobs::JobList list{jobs::ServerColumns()};
  std::vector<AttachmentEntry> attachments;
  Settings settings;
  // The defaults describe an entry that passes every default filter: listed a day before kNow,
  // well inside 120 days, in a folder with a type number.
  EntryOutcome Add(std::string_view name, Handler h = Handler::Platform, std::string_view folder = "type3",
                   std::uint64_t size = 60 * 1024, DateTime listed = {2026, 3, 1, 9, 30}) {
    return AddEntry(list, attachments, settings, h, folder, name, size, listed, kNow);
  }
};

// A completed job laid out in the columns the rules cut: the letter in column 1, "0301-001" from
// 3, dictator "00012" from 12, "DOC01" from 17 and location "03" from 22. Moving a character
// breaks the filter cases that use it.
const char kJob[] = "C 0301-001-00012DOC0103 x.wav";

// Sends one entry through AddEntry with a full folder path and checks the columns of the finished
// row. Only `users` is set here, so the names come from walking the records and not from an index.
TEST(ServerEntries, RowsCarryTheNameColumns) {
  Fixture f;
  std::vector<std::string> users = {"00012Dr Ada Quill              "};
  f.settings.users = &users;
  f.settings.timeZone = -2;
  // ASSERT and not EXPECT, because Row(0) below needs a row to exist.
  ASSERT_EQ(f.Add("U 0301-001-00012DOC0103 x.wa_", Handler::Platform, "/jobs/type3", 150 * 1024), EntryOutcome::Row);
  const jobs::JobRow& r = f.list.Row(0);
  EXPECT_EQ(r.caption, "U 0301-001-00012DOC0103 x.wa_");
  EXPECT_EQ(r.sub[1], "0301-001");
  EXPECT_EQ(r.sub[2], "type3");
  // The names and texts owned by other helpers are compared with those helpers' own results, so
  // this checks which columns of the name are cut and leaves their wording to them.
  EXPECT_EQ(r.sub[3], jobs::LookupUserName(users, "00012"));
  EXPECT_EQ(r.sub[5], jobs::LocationText("03"));
  EXPECT_EQ(r.sub[6], "150KB");
  EXPECT_EQ(r.sub[7], "2.50min");  // 150 KB at 60 KB a minute
  EXPECT_EQ(r.sub[8], "3/1/2026 7:30:00 AM");  // listing date plus the time zone
  EXPECT_EQ(r.sub[0], jobs::StatusText("U "));
  EXPECT_EQ(r.image, jobs::StatusImage("U "));
}

// With ten thousand permission records the rows of a listing look their users up
// in an index of the records: the names a walk of the records gives, the first
// record of an ID winning, an unknown ID shown as it is.
TEST(ServerEntries, TenThousandUsersNameEveryRowAsTheRecordsDo) {
  std::vector<std::string> users;
  for (int i = 0; i < 10000; ++i) {
    char record[64];
    // IDs run downward, 90000 for i = 0 to 80001 for i = 9999, so record order and ID order are
    // opposite and an ID tells its record: 85000 is i = 5000.
    std::snprintf(record, sizeof record, "%05dUser Number %d", 90000 - i, i);
    users.emplace_back(record);
  }
  // 89999 already belongs to i = 1, so this later record must lose.
  users.emplace_back("89999Second Record Of The ID");
  users.emplace_back("123");  // too short to hold an ID
  // Made after the last record is added, so that the repeated ID and the short record take part in
  // the comparison.
  const jobs::UserNames index(users);
  Fixture f;
  f.settings.users = &users;
  // With the index set, ServerRow no longer walks the records; the comparison with LookupUserName
  // below is what ties the two ways together.
  f.settings.userNames = &index;
  struct Case {
    const char* name;
    const char* dictator;
    const char* transcriptionist;
  } cases[] = {
      {"N 0301-001-9000080001 03 a.wav", "User Number 0", "User Number 9999"},
      {"N 0301-002-8999912345 03 a.wav", "User Number 1", "12345"},  // the first of two records; unknown
      {"N 0301-003-85000      03 a.wav", "User Number 5000", "     "},
      {"N 0301-004-90000.wav", "User Number 0", ".wav"},  // too short for a second ID
  };
  // In the first case columns 12 to 16 hold "90000" and 17 to 21 hold "80001", hence users 0 and
  // 9999. The last name ends inside the second ID, so only ".wav" is left to show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(f.Add(c.name), EntryOutcome::Row);
    // All cases share one list, so the row just added is read from its end.
    const jobs::JobRow& r = f.list.Row(f.list.Count() - 1);
    EXPECT_EQ(r.sub[3], c.dictator);
    EXPECT_EQ(r.sub[4], c.transcriptionist);
    EXPECT_EQ(r.sub[3], jobs::LookupUserName(users, jobs::Cols(c.name, 12, 5)));
    EXPECT_EQ(r.sub[4], jobs::LookupUserName(users, jobs::Cols(c.name, 17, 5)));
  }
}

// A table of one entry per rule, mostly in pairs that differ in a single point, such as the
// handler, the letter or the extension, so that a failure points to the rule concerned.
TEST(ServerEntries, Rules) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> set;
    const char* name;
    Handler handler;
    const char* folder;
    DateTime listed;
    EntryOutcome want;
  };
  const DateTime fresh{2026, 3, 1, 9, 0};
  const DateTime old{2025, 5, 1, 9, 0};  // 305 days before now
  // For cases that run on the default settings: the dictator, location and completed filters are
  // off, but the 120-day limit still applies.
  auto none = [](Settings&) {};
  // When adding a case, change one thing from a neighbour and name it in `what`, which is the only
  // text a failure prints. A case meant for a later rule needs a fresh date, or the age test drops
  // it first.
  const Case cases[] = {
      {"dot entries", none, ".", Handler::Platform, "type3", fresh, EntryOutcome::Ignored},
      {"dotdot", none, "..", Handler::Component, "type3", fresh, EntryOutcome::Ignored},
      {"voice", none, kJob, Handler::Platform, "type3", fresh, EntryOutcome::Row},
      {"header in server form", none, "C 0301-001-00012DOC0103 x.hdr_", Handler::Platform, "type3", fresh,
       EntryOutcome::Attachment},
      {"no extension", none, "C 0301-001-00012DOC0103 x", Handler::Platform, "type3", fresh,
       EntryOutcome::Attachment},
      {"capital AIF with AddlExt1 .aif", none, "N 0301-001-00012DOC0103 x.AIF", Handler::Platform, "type3", fresh,
       EntryOutcome::Row},
      {"server form of AddlExt1", none, "N 0301-001-00012DOC0103 x.ai_", Handler::Platform, "type3", fresh,
       EntryOutcome::Row},
      {"templates (component)", none, kJob, Handler::Component, "templates", fresh, EntryOutcome::Ignored},
      {"Templates (component, exact name only)", none, kJob, Handler::Component, "Templates", fresh,
       EntryOutcome::Row},
      {"Templates (platform, any case)", none, kJob, Handler::Platform, "/x/Templates", fresh,
       EntryOutcome::Ignored},
      {"old completed job", none, kJob, Handler::Platform, "type3", old, EntryOutcome::Ignored},
      {"old stat job, platform", none, "S 0301-001-00012DOC0103 x.wav", Handler::Platform, "type3", old,
       EntryOutcome::Row},
      {"old stat job, component", none, "S 0301-001-00012DOC0103 x.wav", Handler::Component, "type3", old,
       EntryOutcome::Ignored},
      {"old new job, platform", none, "N 0301-001-00012DOC0103 x.wav", Handler::Platform, "type3", old,
       EntryOutcome::Row},
      {"own jobs only: other dictator", [](Settings& s) { s.doFilter = true; s.importId = "00013"; }, kJob,
       Handler::Platform, "type3", fresh, EntryOutcome::Ignored},
      {"own jobs only: own", [](Settings& s) { s.doFilter = true; s.importId = "00012"; }, kJob,
       Handler::Platform, "type3", fresh, EntryOutcome::Row},
      {"location filter: other", [](Settings& s) { s.locFilter = true; s.location = 4; }, kJob,
       Handler::Platform, "type3", fresh, EntryOutcome::Ignored},
      {"location filter: same", [](Settings& s) { s.locFilter = true; s.location = 3; }, kJob,
       Handler::Platform, "type3", fresh, EntryOutcome::Row},
      {"hide completed: voice", [](Settings& s) { s.hideComp = true; }, kJob, Handler::Platform, "type3", fresh,
       EntryOutcome::Ignored},
      {"hide completed: header of signed job", [](Settings& s) { s.hideComp = true; },
       "E 0301-001-00012DOC0103 x.hdr_", Handler::Platform, "type3", fresh, EntryOutcome::Ignored},
      {"hide completed: .doc stays", [](Settings& s) { s.hideComp = true; }, "C 0301-001-00012DOC0103 x.doc",
       Handler::Platform, "type3", fresh, EntryOutcome::Attachment},
      {"hide completed: .wpd goes", [](Settings& s) { s.hideComp = true; }, "C 0301-001-00012DOC0103 x.wpd",
       Handler::Platform, "type3", fresh, EntryOutcome::Ignored},
      {"hide completed: new job stays", [](Settings& s) { s.hideComp = true; }, "N 0301-001-00012DOC0103 x.wav",
       Handler::Platform, "type3", fresh, EntryOutcome::Row},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps settings from leaking into the next one and makes the
    // counts below 0 or 1.
    Fixture f;
    c.set(f.settings);
    EXPECT_EQ(f.Add(c.name, c.handler, c.folder, 1024, c.listed), c.want) << c.what;
    // The outcome is also checked against the containers: Row adds just a row, Attachment just a
    // record, and Ignored leaves both empty.
    EXPECT_EQ(f.list.Count(), c.want == EntryOutcome::Row ? 1 : 0) << c.what;
    EXPECT_EQ(f.attachments.size(), c.want == EntryOutcome::Attachment ? 1u : 0u) << c.what;
  }
}

// An upload's staging name: bounded whatever its target, of its job alone, no job to
// any reading of names, and recorded by the listing whatever the filters, so that the
// job's next upload can remove what a run that died left.
TEST(ServerEntries, StagingNamesOfUploads) {
  const std::string job = "N 0301-001-00012DOC0103 x.wav", other = "N 0301-002-00012DOC0103 x.wav";
  // 24 characters, 225 fillers and 4 for the extension make a target of 253, to show that the
  // staging name does not grow with it.
  const std::string longest = "N 0301-001-00012DOC0103 " + std::string(225, 'y') + ".wav";
  const std::string staged = jobs::ServerStagingName(job, 0x1234abcd5678ef90ull);
  for (const std::string& target : {job, longest, std::string("enc.prm")}) {
    const std::string name = jobs::ServerStagingName(target, 42);
    // The length is fixed: "~up" is 3, two groups of 16 with a dash between them 33, and ".part"
    // 5, together 41.
    EXPECT_EQ(name.size(), 41u) << target;
    EXPECT_TRUE(jobs::IsServerStagingName(name)) << name;
    // SameJob is tried with both values of its last argument, so neither way of comparing takes
    // the staging name for the job itself.
    EXPECT_FALSE(jobs::SameJob(name, target, false) || jobs::SameJob(name, target, true)) << name;
    EXPECT_FALSE(jobs::JobFileName::Parse(name)) << name;
  }
  // The number passed in keeps two uploads of the same job from sharing a staging name.
  EXPECT_NE(jobs::ServerStagingName(job, 1), jobs::ServerStagingName(job, 2));
  // Every file of the job, whatever its letter, shares them; another job does not.
  for (const char* of : {"E 0301-001-00012DOC0103 x.wa_", "_ 0301-001-00012DOC0103 xDoe, Jo.hdr", job.c_str()})
    EXPECT_TRUE(jobs::IsServerStagingOf(staged, of)) << of;
  EXPECT_FALSE(jobs::IsServerStagingOf(staged, other));
  EXPECT_FALSE(jobs::IsServerStagingOf(job, job));
  // Near misses that must not count as staging names: an ordinary job, a short form, one character
  // too few, one too many, and the right length with letters that are not hexadecimal digits.
  for (const std::string& name : {job, std::string("~up.part"), staged.substr(0, 40), staged + "x",
                                  "~up" + std::string(16, 'g') + "-" + std::string(16, '0') + ".part"})
    EXPECT_FALSE(jobs::IsServerStagingName(name)) << name;

  // 305 days before kNow and thus past the age limit; the name starts with "~", so the exception
  // for N and S does not save it either. Only the early staging test gets it recorded.
  const DateTime old{2025, 5, 1, 9, 0};
  Fixture f;
  f.settings.doFilter = true;
  f.settings.importId = "99999";
  f.settings.locFilter = true;
  f.settings.location = 9;
  f.settings.hideComp = true;
  // Both handlers are tried, with a full path and a bare folder name, and the folder numbers 3 and
  // 4 must still come through.
  EXPECT_EQ(f.Add(staged.c_str(), Handler::Component, "/in/type3", 1000, old), EntryOutcome::Attachment);
  EXPECT_EQ(f.Add(staged.c_str(), Handler::Platform, "type4", 1000, old), EntryOutcome::Attachment);
  ASSERT_EQ(f.attachments.size(), 2u);
  EXPECT_EQ(f.attachments[0].FileName, staged);
  EXPECT_EQ(f.attachments[0].JobType, 3);
  EXPECT_EQ(f.attachments[1].JobType, 4);
  EXPECT_EQ(f.list.Count(), 0);
}

// Dropping the high half of the size would leave 2048 bytes, or "2KB"; the right row shows
// "4194306KB".
TEST(ServerEntries, PlatformEntriesOverFourGigabytesKeepTheirSize) {
  Fixture f;
  wininet::WIN32_FIND_DATAA entry;
  std::snprintf(entry.cFileName, sizeof entry.cFileName, "%s", kJob);
  entry.nFileSizeHigh = 1;
  entry.nFileSizeLow = 2048;
  // Goes through the file-time form and back, so the last check also shows that the listed time
  // survives the conversion with a time zone of 0.
  entry.ftLastWriteTime = wininet::DateTimeToFileTime({2026, 3, 1, 9, 30});
  ASSERT_EQ(AddFindData(f.list, f.attachments, f.settings, "type3", entry, kNow), EntryOutcome::Row);
  EXPECT_EQ(f.list.Row(0).size, (std::uint64_t{1} << 32) + 2048);
  EXPECT_EQ(f.list.Row(0).sub[6], std::to_string(((std::uint64_t{1} << 32) + 2048) / 1024) + "KB");
  EXPECT_EQ(f.list.Row(0).sub[8], "3/1/2026 9:30:00 AM");
}

TEST(ServerEntries, AttachmentsKeepTheFolderNumber) {
  Fixture f;
  // A folder number of two digits, read from a bare name; the next entry has one digit at the end
  // of a path. Neither extension is a voice one, so both become records.
  f.Add("C 0301-001-00012DOC0103 x.doc_", Handler::Platform, "type12");
  f.Add("C 0301-001-00012DOC0103 x.hdr_", Handler::Component, "/in/type3");
  ASSERT_EQ(f.attachments.size(), 2u);
  EXPECT_EQ(f.attachments[0].FileName, "C 0301-001-00012DOC0103 x.doc_");
  EXPECT_EQ(f.attachments[0].JobType, 12);
  EXPECT_EQ(f.attachments[1].JobType, 3);
}

// Each size is chosen to come out even at its rate: 90 KB at 60 is 1.50, 45 KB at 180 is 0.25.
// Server forms such as ".wa_" and ".mp_" must get the rate of the plain form.
TEST(ServerEntries, LengthUsesTheRateOfTheFormat) {
  jobs::VoiceSizes s;  // 60, 102, 350, 180
  struct {
    const char* name;
    std::uint64_t size;
    const char* want;
  } cases[] = {
      {"x.wav", 60 * 1024, "1.00min"},  {"x.wa_", 90 * 1024, "1.50min"}, {"x.ds2", 102 * 1024, "1.00min"},
      {"x.ds2_", 51 * 1024, "0.50min"}, {"x.dss", 204 * 1024, "2.00min"}, {"x.mp_", 350 * 1024, "1.00min"},
      {"x.vox", 45 * 1024, "0.25min"},  {"x.m4a", 180 * 1024, "1.00min"},
  };
  for (auto& c : cases) EXPECT_EQ(LengthText(c.name, c.size, s), c.want) << c.name;
  // A rate of 0 or less means the default rate instead of a division by zero.
  jobs::VoiceSizes zero{0, -5, 0, 0};
  // One rate is 0 and the other negative, so both sides of the "0 or less" rule are used.
  EXPECT_EQ(LengthText("x.wav", 60 * 1024, zero), "1.00min");
  EXPECT_EQ(LengthText("x.dss", 102 * 1024, zero), "1.00min");
}

TEST(ServerEntries, VoiceExtensionText) {
  // ".wma" stands twice because the extra extensions are added without a look at the fixed ones.
  // The text is only searched, so the repeat changes no outcome.
  EXPECT_EQ(VoiceExtensionText(".aif", ".wma"),
            ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma.aif.wma.wa_.vo_.ds_.ds2_.mp_.ms_.dv_.m4a_.mp4_.mpg_.wma_"
            ".ai_.wm_");
  EXPECT_EQ(FolderName("/a/b/type7/"), "type7");
  EXPECT_EQ(FolderName("type7"), "type7");
  EXPECT_EQ(LeadingNumber("12x"), 12);
  // A leading blank already ends the number, so callers must cut the column exactly.
  EXPECT_EQ(LeadingNumber(" 1"), 0);
}

}  // namespace
}  // namespace serverlist
