#include "app/core/Reports.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

using jobs::JobList;
using jobs::JobRow;

JobRow Row(const std::string& name, std::vector<std::pair<int, std::string>> cols, bool selected = true) {
  JobRow r;
  r.caption = name;
  for (auto& [c, t] : cols) r.SetText(c, t);
  r.selected = selected;
  return r;
}

TEST(JobReport, LocalAndServerRowsByteForByte) {
  JobList local(jobs::LocalColumns());
  local.AddRow(Row("U 0307-001-1234 5678 07 MRN00123456789012.wav",
                   {{jobs::kColStatus, "Uploaded"}, {jobs::kColJob, "001"}, {jobs::kColType, "type12"},
                    {jobs::kColDictator, "Dr. Alexander Longname"}, {jobs::kColTranscriptionist, "Sam"},
                    {jobs::kColSize, "1,200KB"}, {jobs::kColLength, "20.00min"},
                    {jobs::kColDateModified, "3/7/2024 1:05:09 PM"}}));
  local.AddRow(Row("N x.wav", {{jobs::kColStatus, "New"}}, false));
  local.AddRow(Row("C ab.vox", {{jobs::kColStatus, "Completed"}, {jobs::kColType, "type3"}, {jobs::kColSize, "9KB"}}));
  JobList server(jobs::ServerColumns());
  // A server row of a compressed recorder file: counted at the recorder rate.
  server.AddRow(Row("T 0307-002-1234 5678 07 a.ds2_", {{jobs::kColStatus, "Transferred"}, {jobs::kColJob, "002"},
                                                       {jobs::kColType, "type1"}, {jobs::kColSize, "204KB"}}));
  jobs::VoiceSizes sizes;
  sizes.vox = 0;  // a rate of 0 counts no minutes
  EXPECT_EQ(jobs::JobReportText(local, sizes),
            "\r\nJob    Stat Med Rec No.   Type Dictator    Transcriber  Length   Date / Time\r\n" +
                std::string(85, '-') +
                "\r\n"
                "001 U  07 MRN00123456 12  Dr. Alexand Sam          20.00min 3/7/2024 1:05:09 PM  \r\n"
                " C                 3                                                          \r\n"
                "\r\n\r\nJobs:  2     Total length:  20 min ");
  EXPECT_EQ(jobs::JobReportText(server, sizes),
            "\r\nJob    Stat Med Rec No.   Type Dictator    Transcriber  Length   Date / Time\r\n" +
                std::string(85, '-') +
                "\r\n"
                "002 T  07 a.          1                                                          \r\n"
                "\r\n\r\nJobs:  1     Total length:  2 min ");
}

TEST(QuickReport, ByteForByte) {
  JobList local(jobs::LocalColumns());
  local.AddRow(Row("U 0307-001-1234 5678 07 a long name.wav",
                   {{jobs::kColStatus, "Uploaded"}, {jobs::kColSize, "1,200KB"},
                    {jobs::kColDateModified, "3/7/2024 1:05:09 PM"}, {jobs::kColDateCreated, "3/6/2024 9:00:00 AM"}}));
  local.AddRow(Row("N x.wav", {}, false));
  EXPECT_EQ(jobs::QuickReportText(local),
            "\r\nFileName                   Status     Size(KB)  File Date            Transcribe Date     \r\n" +
                std::string(89, '-') +
                "\r\n"
                "U 0307-001-1234 5678 07 a  Uploaded    1,200KB  3/7/2024 1:05:09 PM  3/6/2024 9:00:00 AM \r\n"
                "\r\nTotal Jobs:  1  ");
}

// Report files are UTF-8: a name's column counts letters, so a letter beyond ASCII
// takes one place of it, a letter that would not fit whole is left out, and the
// columns after it keep their places.
TEST(Reports, NameColumnsCountLettersAndNeverCutOne) {
  JobList list(jobs::LocalColumns());
  list.AddRow(Row("U 0307-001-1234 5678 0 M\xC3\xBCller.wav", {{jobs::kColStatus, "New"}}));  // "ü" is the 25th letter
  list.AddRow(Row("U 0307-001-1234 5678 07 \xE4\xBE\x8B\xE4\xBE\x8B.wav", {{jobs::kColStatus, "New"}}));
  list.AddRow(Row("U 0307-001-1234 5678 07 a.wav", {{jobs::kColStatus, "New"}}));
  const std::string quick = jobs::QuickReportText(list);
  EXPECT_TRUE(platform::IsValidUtf8(quick)) << quick;
  EXPECT_NE(quick.find("\r\nU 0307-001-1234 5678 0 M\xC3\xBC  New "), std::string::npos) << quick;
  EXPECT_NE(quick.find("\r\nU 0307-001-1234 5678 07 \xE4\xBE\x8B  New "), std::string::npos) << quick;
  EXPECT_NE(quick.find("\r\nU 0307-001-1234 5678 07 a  New "), std::string::npos) << quick;

  // The record part: bytes 21 up to ".wav", widened to whole letters, 15 letters wide.
  JobList jobsList(jobs::LocalColumns());
  jobsList.AddRow(Row("U 0307-001-1234 5678 07 MRN0012345\xC3\xBC" "9.wav", {{jobs::kColJob, "001"}}));
  jobsList.AddRow(Row("U 0307-001-1234 567\xC3\xBC" "07 MRN.wav", {{jobs::kColJob, "002"}}));  // byte 21 inside "ü"
  const std::string report = jobs::JobReportText(jobsList, jobs::VoiceSizes{});
  EXPECT_TRUE(platform::IsValidUtf8(report)) << report;
  EXPECT_NE(report.find("\r\n001    07 MRN0012345\xC3\xBC "), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n002   07 MRN          "), std::string::npos) << report;
}

// The columns' texts are Windows-1252 (a dictator's name from the user list): a report
// holds them in UTF-8, one letter a place.
TEST(Reports, ColumnTextsAreConvertedToUtf8) {
  JobList list(jobs::LocalColumns());
  list.AddRow(Row("U 0307-001-1234 5678 07 a.wav", {{jobs::kColJob, "001"}, {jobs::kColDictator, "J\xF6rg M\xFCller"},
                                                     {jobs::kColTranscriptionist, "Ren\xE9"}}));
  const std::string report = jobs::JobReportText(list, jobs::VoiceSizes{});
  EXPECT_NE(report.find("  J\xC3\xB6rg M\xC3\xBCller Ren\xC3\xA9         "), std::string::npos) << report;
  EXPECT_TRUE(platform::IsValidUtf8(report)) << report;
}

// The search with scripted boxes: words to answer, continue answers, and what it said.
struct FindScript {
  std::vector<std::string> words;
  std::vector<bool> goOn;
  std::vector<std::string> asked{}, told{};  // what the search asked and told
  jobs::JobFinder::Ui Ui() {
    return {[this]() -> std::optional<std::string> {
              if (words.empty()) return std::nullopt;
              std::string w = words.front();
              words.erase(words.begin());
              return w;
            },
            [this](const std::string& q) {
              asked.push_back(q);
              bool go = !goOn.empty() && goOn.front();
              if (!goOn.empty()) goOn.erase(goOn.begin());
              return go;
            },
            [this](const std::string& t) { told.push_back(t); }, nullptr};
  }
};

void ThreeRows(JobList& list) {
  list.AddRow(Row("N 1.wav", {{jobs::kColFirstHeader + 1, "SMITH"}, {jobs::kColFirstHeader + 5, "Dr. Smithers"}}, false));
  list.AddRow(Row("N 2.wav", {{jobs::kColDictator, "Jones"}}, false));
  list.AddRow(Row("N smith.wav", {}, false));
}

TEST(FindJob, OneRowTwoColumnsThenTheCaption) {
  JobList list(jobs::LocalColumns());
  ThreeRows(list);
  jobs::JobFinder finder;
  FindScript s{{"smith"}, {true, true, true}};
  finder.Find(list, true, s.Ui());
  EXPECT_EQ(s.asked, (std::vector<std::string>{
                         "Item \"SMITH\" found in record \"N 1.wav\".  Do you wish to continue search?",
                         "Item \"Dr. Smithers\" found in record \"N 1.wav\".  Do you wish to continue search?",
                         "Item \"N smith.wav\" found.  Do you wish to continue search?"}));
  EXPECT_EQ(s.told, std::vector<std::string>{"3 records found."});
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{2});
}

TEST(FindJob, FindThenFindNextWalksTheMatches) {
  JobList list(jobs::LocalColumns());
  list.AddRow(Row("N a.wav", {{jobs::kColDictator, "Jones"}}, false));
  list.AddRow(Row("N b.wav", {}, false));
  list.AddRow(Row("N c.wav", {{jobs::kColDictator, "jones"}}, false));
  jobs::JobFinder finder;
  FindScript s{{"JONES"}, {false}};
  finder.Find(list, true, s.Ui());
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{0});
  finder.Find(list, false, s.Ui());
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{2});
  EXPECT_TRUE(s.told.empty());
  finder.Find(list, false, s.Ui());
  EXPECT_EQ(s.told, std::vector<std::string>{"2 records found."});
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{2});
  EXPECT_EQ(s.asked.size(), 1u);
}

// The word finds its letters in any case: in the job's file name (file-system bytes),
// in the Windows-1252 columns, and behind the marks of letters beyond Windows-1252.
TEST(FindJob, CaseIsIgnoredForEveryLetter) {
  JobList list(jobs::LocalColumns());
  list.AddRow(Row("N 0307-001-1234 0000 07 Brief M\xC3\xBCller.wav", {}, false));
  list.AddRow(Row("N 0307-002-1234 0000 07 \xC3\x89lise \xC5\x92uvre.wav", {}, false));
  list.AddRow(Row("N 0307-003-1234 0000 07 \xD0\x96\xD0\xB0\xD1\x80.wav", {}, false));
  list.AddRow(Row("N 0307-004-1234 0000 07 knee.wav", {{jobs::kColDictator, "\xC5ngstr\xF6m \x8A" "ef \xF7"}}, false));
  const struct {
    std::string word;  // as the input box gives it
    int row;           // -1: found nowhere
  } cases[] = {
      {"BRIEF M\xDC", 0},        // Ü finds ü
      {"brief m\xFCLLER", 0},
      {"\xE9LISE \x9CUVRE", 1},  // é finds É, œ finds Œ (from the file name's UTF-8)
      {"<U+0436><U+0410><U+0420>", 2},  // жАР finds Жар
      {"<U+0416><U+0410>", 2},   // ЖА finds Жа
      {"\xE5NGSTR\xD6M", 3},     // å finds Å, Ö finds ö in a column
      {"\x9A" "ef", 3},              // š finds Š
      {"m\xDCllerx", -1},
      {"\xD7", -1},               // × is no letter: it does not find ÷
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    jobs::JobFinder finder;
    FindScript s{{c.word}, {false}};
    finder.Find(list, true, s.Ui());
    EXPECT_EQ(list.SelectedRows(), c.row < 0 ? std::vector<int>{} : std::vector<int>{c.row});
  }
}

TEST(FindJob, AnEmptyAnswerLeavesNothingSelected) {
  JobList list(jobs::LocalColumns());
  ThreeRows(list);
  list.SetSelected(1, true);
  jobs::JobFinder finder;
  FindScript s{{""}, {}};
  finder.Find(list, true, s.Ui());
  EXPECT_TRUE(list.SelectedRows().empty());
  EXPECT_TRUE(s.asked.empty());
  EXPECT_TRUE(s.told.empty());
}

}  // namespace
