// The reports from the started program: written into the data folder, private,
// handed to the desktop's opener; a report that cannot be written says so.
#include <chrono>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include <QItemSelectionModel>
#include <QCheckBox>
#include <QComboBox>
#include <QTreeView>

#include "tests/support/AppTestEnv.h"
#include "app/JobListView.h"
#include "app/Report.h"
#include "app/Status.h"
#include "app/core/HeaderFile.h"
#include "app/core/StatusSummary.h"
#include "platform/word/simulated.h"

namespace {

namespace word = platform::word;

class ReportsWindowTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The desktop's opener: it writes down its arguments (renamed when complete).
    const std::string bin = tmp / "no-programs";
    platform::CreateFolders(bin);
    out_ = tmp / "xdg-open.args";
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << out_ << ".part\" && /bin/mv \""
                                     << out_ << ".part\" \"" << out_ << "\"\n";
    chmod((bin + "/xdg-open").c_str(), 0700);
  }
  std::string Opened() const {
    for (int i = 0; i < 400 && !platform::FileExists(out_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return tmtest::ReadFile(out_);
  }
  std::string out_;
};

TEST_F(ReportsWindowTest, QuickReportIsWrittenPrivateAndOpened) {
  UseDataFolder("JobTypes=1\r\n");
  tmp.Write("data/type1/U 0307-001-1234 0000 07 a.wav", std::string(2048, 'x'));
  Start();
  frmMainForm->RunCommand("mnuQuickReportClick", "btnQuickReport");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No jobs have been selected."});
  EXPECT_FALSE(platform::PathExists(data + "/summary.txt"));

  frmMainForm->ListView1.SelectAll();
  frmMainForm->RunCommand("mnuQuickReportClick", "btnQuickReport");
  EXPECT_EQ(Opened(), data + "/summary.txt\n");
  const std::string text = tmtest::ReadFile(data + "/summary.txt");
  EXPECT_NE(text.find("U 0307-001-1234 0000 07 a  Uploaded        2KB"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat((data + "/summary.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReportsWindowTest, AReportThatCannotBeWrittenSaysSo) {
  UseDataFolder("JobTypes=1\r\n");
  tmp.Write("data/type1/U 0307-001-1234 0000 07 a.wav", "RIFF");
  platform::CreateFolders(data + "/report3.txt");  // a folder in the report's way
  Start();
  frmMainForm->ListView1.SelectAll();
  dialogs.boxes.clear();
  frmMainForm->RunCommand("pmnuReport2Click", "pmnuReport1");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Error opening file " + data + "/report3.txt: Is a directory");
  EXPECT_NE(tmtest::ReadFile(data + "/log.txt").find("Error opening file (Is a directory): " + data + "/report3.txt"),
            std::string::npos);
  EXPECT_EQ(dialogs.boxes[0].caption, "Error2");
  EXPECT_FALSE(platform::PathExists(out_));
}

// Every report opens through the desktop's opener as every other file does: one that
// cannot be opened shows the file and the cause in a box and in the log.
TEST_F(ReportsWindowTest, AReportTheOpenerCannotOpenShowsTheFileAndWhy) {
  word::SetProvider(std::make_shared<word::SimulatedWord>());
  tmp.Write("no-programs/xdg-open", "#!/bin/sh\nexit 4\n");
  const std::string folder = tmp / "Daten f\xC3\xBCr \xE4\xBE\x8B";  // shown as the file manager shows it
  UseDataFolder("JobTypes=1\r\n", folder);
  tmp.Write("Daten f\xC3\xBCr \xE4\xBE\x8B/type1/U 0307-001-1234 0000 07 a.wav", std::string(2048, 'x'));
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"summary.txt", [] { frmMainForm->RunCommand("mnuQuickReportClick", "btnQuickReport"); }},
      {"report3.txt", [] { frmMainForm->RunCommand("pmnuReport2Click", "pmnuReport1"); }},
      {"report1.txt", [] { TfrmReport(frmMainForm).btnSearchClick(); }},
      {"status_summary.txt", [] { frmStatus->btnSummaryReportClick(); }},
      {"properties.txt", [] { frmMainForm->popupStatisticsClick(); }},  // "More ..." of the header dialog
  };
  for (const auto& [file, act] : cases) {
    SCOPED_TRACE(file);
    Start();
    frmMainForm->ListView1.SelectAll();
    platform::DeleteFile(folder + "/log.txt");
    dialogs.boxes.clear();
    act();
    const std::string why = "xdg-open ended with exit status 4.";
    EXPECT_EQ(ShownMessageTexts(), std::vector<std::string>{"Could not open " + folder + "/" + file + ":\r\n" + why});
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
    EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    // One log line, the reason first; the status panel shows it whole.
    const std::string line =
        "Could not open (xdg-open ended with exit status 4): " + platform::PathText(folder) + "/" + file;
    EXPECT_EQ(frmMainForm->StatusBarFTP.text[2], line);
    EXPECT_NE(tmtest::ReadFile(folder + "/log.txt").find(": " + line.substr(0, platform::PathTextCutLength(line, 110))),
              std::string::npos);
    EXPECT_TRUE(platform::FileExists(folder + "/" + file));
    EndForms();
  }
  word::SetProvider(nullptr);
}

// The number of letters of a UTF-8 text.
std::size_t Letters(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The line of `text` that holds `part`.
std::string LineWith(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) return {};
  const std::size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\r', at) - start);
}

// Every report the program writes is one UTF-8 text: a job named beyond ASCII, its
// patient (Windows-1252 in its header file) and its dictator (in the user list) come
// out in UTF-8 in each, and a column holding them keeps its place, counted in letters.
TEST_F(ReportsWindowTest, EveryReportIsUtf8WithItsNamesWhole) {
  auto sim = std::make_shared<word::SimulatedWord>();
  word::SetProvider(sim);
  UseDataFolder("JobTypes=1\r\nDocExts=.doc\r\n");
  const std::string job = "U 0307-001-00012TRX01 07 Befund M\xC3\xBCller \xE4\xBE\x8B.wav";
  const std::string doc = "D 0307-001-00012TRX01 07 Befund M\xC3\xBCller \xE4\xBE\x8B.doc";
  tmp.Write("data/type1/" + job, std::string(6000, 'v'));
  tmp.Write("data/Documents/" + doc, "Sehr geehrte Kollegin\n");
  platform::CreateFolders(data + "/Headers");
  headers::JobHeaderFields fields;
  fields[headers::kReportType] = "Befund \xE4rztlich";
  fields[headers::kPatientLastName] = "M\xFCller-L\xFC" "denscheidt";  // Windows-1252, as the header file keeps it
  fields[headers::kPatientFirstName] = "J\xF6rg";
  fields[headers::kMedRecNo] = "\xC4-4711";
  ASSERT_TRUE(headers::WriteHeaderFile(
      data + "/Headers/" + headers::NewHeaderFileBaseName(job, fields[headers::kPatientLastName], "J\xF6rg"), fields));
  tmtest::TempDir root;
  root.Write("type1/" + job, std::string(6000, 'v'));
  tmtest::FtpServer::Options o;
  o.root = root.path();
  tmtest::FtpServer server(o);

  Start();
  std::string record = "00012Dr \xC4" "da Quill";  // the dictator's user record: ID, then the name
  record.resize(46, ' ');
  frmMainForm->UserList = {record};
  frmComFunc->LoadLocalJobs("");
  ASSERT_EQ(frmMainForm->ListView1.Count(), 1);
  frmMainForm->ListView1.SelectAll();
  ASSERT_TRUE(ConnectPlatformClient(server));
  frmMainForm->ListView2.Clear();
  frmMainForm->RemoteAttachmentList.clear();
  frmComFunc->FtpListFolder("type1");
  frmMainForm->SyncUp();
  ASSERT_EQ(frmMainForm->ListView2.Count(), 1);
  frmMainForm->ListView2.SelectAll();

  std::map<std::string, std::string> written;  // what each report wrote
  auto keep = [&](const std::string& as, const std::string& file) {
    written[as] = tmtest::ReadFile(data + "/" + file);
  };
  frmMainForm->RunCommand("mnuQuickReportClick", "btnQuickReport");
  keep("quick report", "summary.txt");
  frmMainForm->RunCommand("pmnuReport2Click", "pmnuReport1");
  keep("local files", "report3.txt");
  frmMainForm->RunCommand("pmnuReport2Click", "pmnuReport2");
  keep("FTP files", "report3.txt");
  for (int format = 0; format < reports::kFormatCount; ++format) {
    for (const bool stats : {false, true}) {
      if (format > 0 && stats) continue;
      TfrmReport report(frmMainForm);
      report.cboRepFormat->setCurrentIndex(format);
      report.chkWordStats->setChecked(stats);
      report.btnSearchClick();
      keep("custom " + std::to_string(format) + (stats ? " with statistics" : ""), "report1.txt");
    }
  }
  for (int tab = 0; tab < statussum::kTabCount; ++tab) {
    frmStatus->SetCurrentTab(tab);
    frmStatus->btnSummaryReportClick();
    keep("status summary " + std::to_string(tab), "status_summary.txt");
  }
  frmMainForm->popupStatisticsClick();
  keep("properties", "properties.txt");
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;

  const std::string patient = "M\xC3\xBCller-L\xC3\xBC" "denscheid";  // 18 letters of "Müller-Lüdenscheidt, Jörg"
  const std::string dictator = "Dr \xC3\x84" "da Quil";  // 11 letters of "Dr Äda Quill"
  for (const auto& [as, text] : written) {
    SCOPED_TRACE(as);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(platform::IsValidUtf8(text)) << text;
  }
  // The job report's row: the record part of the name (15 letters), the dictator (11).
  const std::string jobRow = "0307-001 U 1 07 Befund M\xC3\xBCl 1   " + dictator + " TRX01        0.10min  ";
  EXPECT_NE(written["local files"].find(jobRow), std::string::npos) << written["local files"];
  EXPECT_NE(written["FTP files"].find(jobRow), std::string::npos) << written["FTP files"];
  EXPECT_NE(written["status summary 2"].find("00012      Dr \xC3\x84" "da Quill       "), std::string::npos)
      << written["status summary 2"];
  EXPECT_NE(written["custom 4"].find(" Dr \xC3\x84" "da Quill  TRX01         \xC3\x84-4711"), std::string::npos)
      << written["custom 4"];
  EXPECT_NE(written["properties"].find("    Patient Last Name:  M\xC3\xBCller-L\xC3\xBC" "denscheidt\r\n"),
            std::string::npos)
      << written["properties"];
  EXPECT_NE(written["properties"].find("Voice File Name:  " + job + "\r\n"), std::string::npos);
  EXPECT_NE(written["properties"].find("Attachment Name: " + doc + "\r\n"), std::string::npos);
  // The standard report's rows keep their columns under the heading, counted in letters.
  for (const char* as : {"custom 0", "custom 0 with statistics"}) {
    SCOPED_TRACE(as);
    const std::string& text = written[as];
    const std::string heading = LineWith(text, "File Name ");
    const std::string row = LineWith(text, "U 0307-001-00012TRX0 Befund \xC3\xA4rztlich  " + patient + " ");
    ASSERT_FALSE(row.empty()) << text;
    const std::string date = frmMainForm->ListView1.Row(0).Text(jobs::kColDateModified);
    ASSERT_NE(row.find(date), std::string::npos);
    EXPECT_EQ(Letters(row.substr(0, row.find(date))), heading.find("File Date")) << text;
  }
  word::SetProvider(nullptr);
}

}  // namespace

namespace {

class FindWindowTest : public apptest::ProgramTest {};

TEST_F(FindWindowTest, FindAndFindNextWalkTheMatchesInTheShownList) {
  UseDataFolder("JobTypes=1\r\n");
  for (const char* name : {"N 0307-001-1234 0000 07 knee.wav", "N 0307-002-1234 0000 07 visit.wav",
                           "U 0307-003-1234 0000 07 Visit.wav"})
    tmp.Write(std::string("data/type1/") + name, "RIFF");
  Start();
  frmMainForm->show();
  std::vector<int> matches;
  for (int i = 0; i < frmMainForm->ListView1.Count(); ++i)
    if (frmMainForm->ListView1.Row(i).caption.find("isit") != std::string::npos) matches.push_back(i);
  ASSERT_EQ(matches.size(), 2u);
  // The rows the window shows as selected.
  auto shown = [] {
    std::vector<int> rows;
    for (const QModelIndex& i : frmMainForm->ListView1View->ReportView()->selectionModel()->selectedRows())
      rows.push_back(i.row());
    return rows;
  };
  const std::string& first = frmMainForm->ListView1.Row(matches[0]).caption;

  dialogs.boxes.clear();
  dialogs.QueueInput(std::string("VISIT"));
  dialogs.QueueAnswer(platform::IDNO);
  frmMainForm->RunCommand("mnuFindClick", "mnuFind");
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Enter search word.", "Item \"" + first +
                                                                                   "\" found.  Do you wish to continue search?"}));
  EXPECT_EQ(frmMainForm->ListView1.SelectedRows(), std::vector<int>{matches[0]});
  EXPECT_EQ(shown(), std::vector<int>{matches[0]});

  dialogs.boxes.clear();
  frmMainForm->RunCommand("mnuFindNextClick", "mnuFindNext");
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(shown(), std::vector<int>{matches[1]});

  frmMainForm->RunCommand("mnuFindNextClick", "mnuFindNext");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"2 records found."});
  EXPECT_EQ(shown(), std::vector<int>{matches[1]});
}

// Jobs named beyond ASCII are found by the word typed for them, as the input box gives
// it (Windows-1252, a letter beyond it marked), and the question shows their names as
// the file manager does.
TEST_F(FindWindowTest, JobsNamedBeyondAsciiAreFoundByTheirLetters) {
  UseDataFolder("JobTypes=1\r\n");
  const std::string mueller = "N 0307-001-1234 0000 07 Brief M\xC3\xBCller.wav";
  const std::string example = "N 0307-002-1234 0000 07 \xE4\xBE\x8B Befund.wav";
  for (const std::string& name : {mueller, example, std::string("N 0307-003-1234 0000 07 knee.wav")})
    tmp.Write("data/type1/" + name, "RIFF");
  Start();
  const struct {
    std::string typed;  // UTF-8, as the user types it
    std::string found;
  } cases[] = {
      {"Brief M\xC3\xBC", mueller},
      {"brief m\xC3\xBCller", mueller},
      {"BRIEF M\xC3\x9C", mueller},  // case is ignored beyond ASCII too
      {"\xE4\xBE\x8B", example},
      {"\xE4\xBE\x8B befund", example},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialogs.boxes.clear();
    dialogs.QueueInput(platform::PathText(c.typed));
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->RunCommand("mnuFindClick", "mnuFind");
    EXPECT_EQ(ShownMessageTexts(),
              (std::vector<std::string>{"Enter search word.",
                                        "Item \"" + c.found + "\" found.  Do you wish to continue search?",
                                        "1 records found."}));
    EXPECT_EQ(frmMainForm->ListView1.SelectedRows(), std::vector<int>{RowOf(c.found)});
  }
}

}  // namespace
