#include "app/core/CustomReport.h"

#include <cstdio>
#include <exception>
#include <unordered_map>
#include <vector>

#include "app/core/HeaderFile.h"
#include "app/core/Reports.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace reports {

namespace word = platform::word;
using jobs::JobRow;

namespace {

constexpr const char* kNoWordText = "Unable to load the word processor.  Please make sure LibreOffice Writer is installed properly.";
// The busy window's line while the word processor starts, which may take seconds.
constexpr const char* kStartingWordText = "Starting the word processor ...";
// How long the report's word processor may take over one call (opening a long
// document included) before it is taken to be stuck, ended, and the report stops.
constexpr int kReadSeconds = 60;

std::string Format(const char* format, auto... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

std::string Dashes(int n) { return std::string(static_cast<std::size_t>(n), '-') + "\r\n"; }
std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string Trim(std::string_view s) { return std::string(platform::TrimBlanks(s)); }
std::string Head(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

constexpr int HeaderColumn(headers::Field f) { return static_cast<int>(jobs::kColFirstHeader) + static_cast<int>(f); }

// The local list's column of each search field, and how much of it is compared.
struct FieldColumn {
  int column;
  std::size_t length;
};
constexpr std::array<FieldColumn, kSearchFieldCount> kFieldColumns = {{
    {HeaderColumn(headers::kAccount), 40},
    {HeaderColumn(headers::kReportType), 40},
    {HeaderColumn(headers::kPatientFirstName), 25},
    {HeaderColumn(headers::kPatientLastName), 30},
    {HeaderColumn(headers::kMedRecNo), 25},
    {HeaderColumn(headers::kPatientNo), 25},
    {HeaderColumn(headers::kDictatingPhysician), 40},
    {HeaderColumn(headers::kAttendingPhysician), 40},
    {HeaderColumn(headers::kMiscField1), 40},
    {HeaderColumn(headers::kMiscField2), 40},
    {HeaderColumn(headers::kTransInitials), 10},
    {jobs::kColType, 7},
}};

const std::string& Header(const JobRow& row, headers::Field f) { return row.Text(HeaderColumn(f)); }

// The report file: made (or emptied) when the report starts, so that a file that
// cannot be written stops the report before anything else happens; the text is
// written whole when the report ends, however it ends.
class ReportFile {
 public:
  explicit ReportFile(std::string path) : path_(std::move(path)) {
    ok_ = !platform::WriteWholeFile(path_, "");
  }
  bool ok() const { return ok_; }
  std::string& text() { return text_; }
  std::error_code Close() {
    if (!ok_) return {};
    ok_ = false;
    return platform::WriteWholeFile(path_, text_);
  }

 private:
  std::string path_;
  std::string text_;
  bool ok_ = false;
};

void Log(const ReportHost& host, const std::string& line) {
  if (host.log) host.log(line);
}

// Length in minutes of a row at the rate of its voice format (a rate of 0 counts nothing).
double LengthMinutes(const JobRow& row, const jobs::VoiceSizes& sizes) { return jobs::RowMinutes(row, sizes); }

std::string PickerLines(const Criteria& c, int indent) {
  std::string out;
  if (c.from) out += Blanks(indent) + "Beginning:  " + platform::FormatShortDate(*c.from) + "\r\n";
  if (c.to) out += Blanks(indent) + "Ending:     " + platform::FormatShortDate(*c.to) + "\r\n";
  return out;
}

// The busy window of a report: shown (the main window disabled) from Begin to
// End, at the latest to the end of the scope. Meanwhile the waits for the word
// processor let the windows paint and take a Cancel.
class Busy {
 public:
  explicit Busy(const ReportHost& host) : host_(host) {}
  ~Busy() { End(); }
  void Begin() {
    if (idle_) return;
    if (host_.busyBegin) host_.busyBegin();
    idle_.emplace();
  }
  // Begin with the line that says the word processor is on its way.
  void BeginStartingWord() {
    Begin();
    if (host_.busyLine) host_.busyLine(kStartingWordText);  // a Cancel is seen at the first job
  }
  void End() {
    if (!idle_) return;
    idle_.reset();
    if (host_.busyEnd) host_.busyEnd();
  }

 private:
  const ReportHost& host_;
  std::optional<word::IdleWhileWaiting> idle_;
};

// The end of a report, whatever way it takes: the word processor ends, the list
// gets its sort back and the file is closed (the busy window, made before the
// guard, goes after it).
class Guard {
 public:
  Guard(const ReportHost& host, ReportFile& file) : host_(host), file_(file) {}
  ~Guard() {
    if (endWord) {
      try {
        endWord();
      } catch (const std::exception&) {
      }
    }
    if (restoreSort) restoreSort();
    if (std::error_code ec = file_.Close()) Log(host_, "The report could not be written: " + ec.message());
  }
  std::function<void()> endWord;
  std::function<void()> restoreSort;

 private:
  const ReportHost& host_;
  ReportFile& file_;
};

// The jobs' documents (TfrmComFunc::FindJobFile with ".*") for a whole report:
// the Documents folder is listed once and its files are grouped by the part of
// the name every job's search pattern spells out (characters 3-16), so each job
// looks only at its own few files instead of the whole folder.
class JobDocuments {
 public:
  JobDocuments(const std::string& dataFolder, bool hostRule, std::string docExts)
      : hostRule_(hostRule), docExts_(std::move(docExts)) {
    std::string folder = dataFolder;
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::optional<std::string> found = platform::FindNoCase(folder, "Documents");
    if (!found) return;
    folder_ = *found;
    relative_ = platform::BaseName(*found) + "/";
    for (const platform::DirEntry& e : platform::ListFolder(folder_, "*.*", platform::EntryKind::File))
      if (e.name.size() >= 16) byKey_[Key(e.name)].push_back(e.name);
  }
  // The job's first document, relative to the data folder; empty when none.
  std::string Find(const std::string& jobName) const {
    if (folder_.empty()) return {};
    if (jobName.size() < 16) return jobs::FindJobFile(jobName, ".*", hostRule_, docExts_);
    auto it = byKey_.find(Key(jobName));
    if (it == byKey_.end()) return {};
    const std::string pattern = "??" + jobs::JobMask(jobName, hostRule_) + "*.*";
    for (const std::string& name : it->second) {
      if (name[0] == '~') continue;  // the word processor's lock files
      if (platform::WildcardMatch(pattern, name) && jobs::ExtensionListed(name, docExts_)) return relative_ + name;
    }
    return {};
  }

 private:
  static std::string Key(std::string_view name) { return platform::ToLowerAscii(name.substr(2, 14)); }
  bool hostRule_;
  std::string docExts_, folder_, relative_;
  std::unordered_map<std::string, std::vector<std::string>> byKey_;
};

// A report file that could not be made says so: false.
bool Opened(const ReportFile& file) {
  if (file.ok()) return true;
  platform::dialogs().MessageBox("Error opening file", "Error2", platform::MB_OK);
  return false;
}

// The report's own word processor, for reading documents as they are on disk: it
// shows nothing and opens every document read-only without a question, so a review
// the program's word processor holds open (with what was typed into it) is neither
// touched nor asked about. Every call is answered within kReadSeconds, or the reader
// is ended and the report stops there.
class Reader {
 public:
  // "Word.Basic", or "Word.Application" with its documents collection; false with
  // the reason, and nothing left running, when it cannot be started.
  bool Start(const char* progId, std::string& error) {
    basic_ = word::SameName(progId, "Word.Basic");
    try {
      root_ = word::CreateReader(progId);
      if (!basic_) docs_ = root_->Get("Documents").AsObject();
      return true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    docs_.reset();
    root_.reset();  // its word processor ends with it
    return false;
  }
  explicit operator bool() const { return root_ != nullptr; }
  word::Object& root() { return *root_; }
  word::Object& docs() { return *docs_; }
  // "FileExit", or "Quit" without saving, as the report's end.
  void End() {
    if (!root_) return;
    docs_.reset();
    word::ObjectRef ending = std::move(root_);
    word::AnswerWithin limit(kReadSeconds);
    if (basic_) ending->Invoke("FileExit");
    else ending->Invoke("Quit", {false});
  }

 private:
  bool basic_ = true;
  word::ObjectRef root_, docs_;
};

// Where the reading of a document failed, and what the report's log line says of it
// (before the word processor's own words).
enum class Step { Open, Read, Close };
std::string Unread(Step step) {
  switch (step) {
    case Step::Open: return "it could not be opened";
    case Step::Read: return "its values could not be read";
    case Step::Close: return "it did not close";
  }
  return {};
}

// The log lines of a document the report could not read. The log keeps 110
// characters of a line: the document's name in the data folder has a line of its
// own ("<report>: left out Documents/..."), and the reason the next, before the word
// processor's own words.
void LogUnread(const ReportHost& host, const std::string& report, const std::string& what,
               const std::string& relative, const std::string& why, const std::exception& e) {
  Log(host, report + ": " + what + " " + platform::PathText(relative));
  Log(host, report + ": " + (why.empty() ? std::string() : why + ": ") + e.what());
}

// The box of a report the reader stopped (after the busy window).
void SayStopped(const std::string& what, const std::string& title) {
  if (!what.empty()) platform::dialogs().MessageBox(what, title, platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

std::string StoppedText(const std::string& relative, const std::exception& e, const std::string& then) {
  return "The word processor stopped while it read " + platform::PathText(relative) + ":\r\n" + e.what() +
         "\r\n\r\n" + then;
}

// Runs an end step the guard holds now rather than at the guard's end.
void RunNow(std::function<void()>& step, const ReportHost& host, const std::string& what) {
  std::function<void()> now = std::move(step);
  step = {};
  if (!now) return;
  try {
    now();
  } catch (const std::exception& e) {
    Log(host, what + e.what());
  }
}

// Writes the finished report and opens it; false when it could not be written.
bool Finish(ReportFile& file, const ReportHost& host, const std::string& path) {
  if (std::error_code ec = file.Close()) {
    Log(host, "The report could not be written: " + ec.message());
    platform::dialogs().MessageBox("Error opening file", "Error2", platform::MB_OK);
    return false;
  }
  if (host.open) host.open(path);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- search rule

ReportFilter::ReportFilter(const Criteria& c) : from_(c.from), to_(c.to) {
  for (int i = 0; i < kSearchFieldCount; ++i)
    values_[i] = platform::ToLowerAscii(platform::TrimBlanks(Head(c.fields[i], kFieldColumns[i].length)));
  // The word as Find takes it: Windows-1252, a letter beyond it marked (never cut).
  fileName_ = platform::LowerText(
      platform::TrimBlanks(std::string_view(c.fileName).substr(0, platform::PathTextCutLength(c.fileName, 50))));
}

bool ReportFilter::Passes(const JobRow& row) const {
  for (int i = 0; i < kSearchFieldCount; ++i) {
    if (values_[i].empty()) continue;
    const std::string job = platform::ToLowerAscii(Head(row.Text(kFieldColumns[i].column), kFieldColumns[i].length));
    if (job.compare(0, values_[i].size(), values_[i]) != 0) return false;
  }
  if (!fileName_.empty() && !jobs::NameContains(row.caption, fileName_)) return false;
  if (from_ || to_) {
    std::optional<platform::DateTime> date = RowDate(row);
    if (!date) return false;
    if (from_ && *from_ > *date) return false;
    if (to_ && *to_ < *date) return false;
  }
  return true;
}

std::optional<platform::DateTime> RowDate(const JobRow& row) {
  return platform::ParseDateTime(platform::TrimBlanks(row.Text(jobs::kColDateModified)));
}

// ---------------------------------------------------------------- arithmetic

std::int64_t WallSeconds(const platform::DateTime& t) {
  return t.DayNumber() * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::int64_t AverageMinutes(std::int64_t secondsSum, int count) {
  return count > 0 ? secondsSum / (60 * static_cast<std::int64_t>(count)) : 0;
}

std::string MinutesToHHMM(std::int64_t minutes) {
  const char* sign = minutes < 0 ? "-" : "";
  const long long m = minutes < 0 ? -static_cast<long long>(minutes) : minutes;
  return Format("%s%.2lld:%.2lld", sign, m / 60, m % 60);
}

std::string Centered(std::string_view text) {
  const int pad = (90 - static_cast<int>(text.size())) / 2;
  return Blanks(pad > 0 ? pad : 0) + std::string(text) + "\r\n";
}

platform::DateTime TurnAroundStart(std::string_view name, const platform::DateTime& rowDate, bool* numberIsDay) {
  auto twoDigits = [&](std::size_t at) {
    if (name.size() < at + 2) return -1;
    const char a = name[at], b = name[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
  };
  const platform::DateTime day{rowDate.year, twoDigits(2), twoDigits(4), 23, 59, 59, 0};
  const bool valid = day.IsValid();
  if (numberIsDay) *numberIsDay = valid;
  if (!valid) return rowDate;
  return day < rowDate ? day : rowDate;
}

const std::array<std::string, kFormatCount>& FormatNames() {
  static const std::array<std::string, kFormatCount> names = {
      "Standard",
      "Turn Around Time by Transcriptionist (Summary)",
      "Turn Around Time by Transcriptionist (Detail)",
      "Turn Around Time by Dictator (Summary)",
      "Turn Around Time by Dictator (Detail)",
      "Turn Around Time by Job Type (Summary)",
      "Turn Around Time by Job Type (Detail)"};
  return names;
}

// ---------------------------------------------------------------- standard report

bool StandardReport(jobs::JobList& list, const ReportRequest& rq, const ReportHost& host) {
  const std::string path = rq.dataFolder + "report1.txt";
  ReportFile file(path);
  if (!Opened(file)) return false;
  std::string& out = file.text();
  const bool stats = rq.wordStats, spaces = rq.wordStats && rq.incSpaces;
  Reader reader;
  Busy busy(host);
  Guard guard(host, file);
  std::string stopped;  // what stopped the reading, for the box after the report

  if (stats) {
    out += "\r\n" + Blanks(51) + "Custom Report\r\n";
    out += PickerLines(rq.criteria, 47);
    out += "\r\nFile Name            Report Type      Patient Name       Pgs  Paras  Lines    Words    Chars  File Date    \r\n";
    out += Dashes(116);
    busy.BeginStartingWord();
    std::string error;
    if (!reader.Start(spaces ? "Word.Application" : "Word.Basic", error)) {
      Log(host, "Custom report: the word processor could not be started: " + error);
      busy.End();
      platform::dialogs().MessageBox(kNoWordText, rq.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
      return false;
    }
    guard.endWord = [&] { reader.End(); };
  } else {
    out += "\r\n" + Centered("Custom Report");
    out += PickerLines(rq.criteria, 34);
    out += "\r\nFile Name            Report Type      Patient Name     Len(min)  File Date    \r\n";
    out += Dashes(90);
  }

  const ReportFilter filter(rq.criteria);
  std::optional<JobDocuments> documents;
  if (stats) documents.emplace(rq.dataFolder, rq.hostRule, rq.docExts);
  busy.Begin();
  int count = 0;
  double minutes = 0;
  std::array<long long, 5> sums{};
  for (int i = 0; i < list.Count(); ++i) {
    const JobRow& row = list.Row(i);
    if (!filter.Passes(row)) continue;
    if (host.busyLine && host.busyLine("Getting info for " + platform::PathText(row.caption))) break;
    std::array<long long, 5> counts{};
    if (stats) {
      const std::string rel = documents->Find(row.caption);
      if (!rel.empty()) {
        const std::string doc = rq.dataFolder + rel;
        Step step = Step::Open;
        try {
          word::AnswerWithin limit(kReadSeconds);
          if (spaces) {
            reader.docs().Invoke("Open", {word::Variant(doc)});
            step = Step::Read;
            word::ObjectRef props =
                reader.root().Get("ActiveDocument").AsObject()->Get("BuiltInDocumentProperties").AsObject();
            const char* names[5] = {"Number of pages", "Number of paragraphs", "Number of lines", "Number of words",
                                    "Number of characters (with spaces)"};
            for (int k = 0; k < 5; ++k) counts[k] = props->Get("Item", {names[k]}).AsInteger();
            step = Step::Close;
            reader.docs().Invoke("Close", {false});
          } else {
            reader.root().Invoke("FileOpen", {doc});
            step = Step::Read;
            reader.root().Invoke("DocumentStatistics");
            word::ObjectRef info = reader.root().Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject();
            const char* names[5] = {"NumPages", "NumParas", "NumLines", "NumWords", "NumChars"};
            for (int k = 0; k < 5; ++k) counts[k] = info->Get(names[k]).AsInteger();
            step = Step::Close;
            reader.root().Invoke("FileClose", {2});
          }
        } catch (const word::WordProcessorGone& e) {
          // The reader is gone: the report ends here, over the jobs listed so far.
          LogUnread(host, "Custom report", "stopped at", rel, "", e);
          stopped = StoppedText(rel, e, "The report ends there: it lists the jobs before that one.");
          guard.endWord = {};
          break;
        } catch (const std::exception& e) {
          counts = {};
          LogUnread(host, "Custom report", "counted 0 for", rel, Unread(step), e);
          if (step == Step::Read) {
            try {
              word::AnswerWithin limit(kReadSeconds);
              if (spaces) reader.docs().Invoke("Close", {false});
              else reader.root().Invoke("FileClose", {2});
            } catch (const std::exception&) {
            }
          }
        }
      }
    }
    ++count;
    minutes += LengthMinutes(row, rq.sizes);
    const std::string& last = Header(row, headers::kPatientLastName);
    const std::string patient =
        Trim(last) + (last.empty() ? "" : ", ") + Header(row, headers::kPatientFirstName);
    // File name, report type and patient: the row's columns that hold letters.
    const std::string named = jobs::LeftColumn(jobs::ReportName(row.caption), 20) + " " +
                              jobs::LeftColumn(jobs::ReportText(Header(row, headers::kReportType)), 16) + " " +
                              jobs::LeftColumn(jobs::ReportText(patient), 18);
    if (!stats) {
      const std::string& length = row.Text(jobs::kColLength);
      const std::string minutes = length.substr(0, length.size() >= 3 ? length.size() - 3 : 0);  // less "min"
      out += named + " " + jobs::RightColumn(jobs::ReportText(minutes), 6) + "  " +
             jobs::ReportText(row.Text(jobs::kColDateModified)) + "\r\n";
      continue;
    }
    for (int k = 0; k < 5; ++k) sums[k] += counts[k];
    out += named + Format(" %3lld %6lld %6lld %8lld %8lld  ", counts[0], counts[1], counts[2], counts[3], counts[4]) +
           jobs::ReportText(row.Text(jobs::kColDateModified)) + "\r\n";
  }
  if (stats) RunNow(guard.endWord, host, "Custom report: the word processor did not end: ");
  busy.End();
  if (stats) {
    out += Dashes(116);
    out += Format("%-26.26s %-7.7s %-10.10s %-10.10s %3lld %6lld %6lld %8lld %8lld  %s\r\n", "Totals: ", " ", " ",
                  " ", sums[0], sums[1], sums[2], sums[3], sums[4], " ");
  }
  out += Format("\r\nTotal Jobs:  %i       Total Length:  %s min\r\n", count,
                platform::FormatFixed(minutes, 0, true).c_str());
  const bool written = Finish(file, host, path);
  SayStopped(stopped, rq.titleText);
  return written;
}

// ---------------------------------------------------------------- turn-around reports

namespace {

struct TatFormat {
  const char* title;
  int column;      // grouping column of the local list
  int userIdFrom;  // characters of the file name (from 1) holding the user ID; 0 none
  bool detail;
};

const TatFormat& TatFormatOf(int format) {
  static const TatFormat formats[6] = {
      {"Turn Around Time by Transcriptionist Summary Report", jobs::kColTranscriptionist, 17, false},
      {"Turn Around Time by Transcriptionist Detail Report", jobs::kColTranscriptionist, 17, true},
      {"Turn Around Time by Dictator Summary Report", jobs::kColDictator, 12, false},
      {"Turn Around Time by Dictator Detail Report", jobs::kColDictator, 12, true},
      {"Turn Around Time by Job Type Summary Report", jobs::kColType, 0, false},
      {"Turn Around Time by Job Type Detail Report", jobs::kColType, 0, true}};
  return formats[format - 1];
}

struct Totals {
  int count = 0;
  double minutes = 0;
  std::int64_t seconds = 0;
};

}  // namespace

bool TurnAroundReport(jobs::JobList& list, const ReportRequest& rq, const ReportHost& host) {
  if (rq.format < 1 || rq.format > 6) return false;
  const TatFormat& fmt = TatFormatOf(rq.format);
  const int savedColumn = list.SortColumn();
  const bool savedAscending = list.Ascending();

  Busy busy(host);
  busy.BeginStartingWord();
  Reader reader;
  if (std::string error; !reader.Start("Word.Basic", error)) {
    Log(host, "Turn-around report: the word processor could not be started: " + error);
    busy.End();
    platform::dialogs().MessageBox(kNoWordText, rq.titleText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return false;
  }
  const std::string path = rq.dataFolder + "report1.txt";
  ReportFile file(path);
  if (!file.ok()) busy.End();  // before the box
  if (!Opened(file)) return false;
  std::string& out = file.text();
  Guard guard(host, file);
  if (host.sortList) {
    guard.restoreSort = [&] {
      if (savedColumn >= 0) host.sortList(savedColumn, savedAscending);
    };
    host.sortList(fmt.column, true);
  }
  guard.endWord = [&] { reader.End(); };
  std::string stopped;             // what stopped the reading, for the box after the report
  std::vector<std::string> leftOut;  // jobs whose document could not be read, and why

  out += "\r\n" + Centered(fmt.title);
  if (!fmt.detail) {
    if (rq.criteria.from) out += Centered(Format("Beginning: %10s", platform::FormatShortDate(*rq.criteria.from).c_str()));
    if (rq.criteria.to) out += Centered(Format("Ending:    %10s", platform::FormatShortDate(*rq.criteria.to).c_str()));
    out += "\r\nUser ID  Transcriptionist                      No. of            Length            TAT Avg\r\n";
    out += Blanks(47) + "Files              (Min)            (hh:mm)\r\n";
  } else {
    out += PickerLines(rq.criteria, 35);
    out += "\r\nJob    Stat Type Dictator      Transcr       Med Rec No.            Length        TAT Avg\r\n";
  }
  out += Dashes(90);

  Totals group, report;
  std::string groupName, userId;
  auto closeGroup = [&] {
    const std::string length = platform::FormatFixed(group.minutes, 2, true);
    const std::string average = MinutesToHHMM(AverageMinutes(group.seconds, group.count));
    const std::string id = jobs::LeftColumn(jobs::ReportName(userId), 5);
    auto name = [&](std::size_t width) { return jobs::LeftColumn(jobs::ReportText(groupName), width); };
    switch (rq.format) {
      case 1:
      case 3:
        out += id + "    " + name(25) +
               Format("             %6i        %10s    %15s\r\n", group.count, length.c_str(), average.c_str());
        break;
      case 5:
        out += name(6) + Blanks(41) +
               Format("%6i        %10s    %15s\r\n", group.count, length.c_str(), average.c_str());
        break;
      case 2:
      case 4:
        out += Blanks(81) + "--------\r\n";
        out += "  User: " + id + " " + name(20) +
               Format(" Jobs: %-6i %10s min      TAT Avg: %12s\r\n\r\n\r\n", group.count, length.c_str(),
                      average.c_str());
        break;
      case 6:
        out += Blanks(81) + "--------\r\n";
        out += "  Job Type:  " + name(6) +
               Format("          Jobs: %-6i    %10s min         TAT Avg: %12s\r\n\r\n\r\n", group.count,
                      length.c_str(), average.c_str());
        break;
    }
  };

  const ReportFilter filter(rq.criteria);
  const JobDocuments documents(rq.dataFolder, rq.hostRule, rq.docExts);
  for (int i = 0; i < list.Count(); ++i) {
    const JobRow& row = list.Row(i);
    if (!filter.Passes(row)) continue;
    std::optional<platform::DateTime> rowDate = RowDate(row);
    if (!rowDate) {
      // Without a date the job has no start: it takes no part, as if filtered out.
      Log(host, "Turn-around report: the date of " + platform::PathText(row.caption) + " does not read: \"" +
                    row.Text(jobs::kColDateModified) + "\"");
      continue;
    }
    if (host.busyLine && host.busyLine("Getting info for " + platform::PathText(row.caption))) break;
    const std::string rel = documents.Find(row.caption);
    if (rel.empty()) continue;
    const std::string doc = rq.dataFolder + rel;
    bool numberIsDay = true;
    const platform::DateTime start = TurnAroundStart(row.caption, *rowDate, &numberIsDay);
    if (!numberIsDay)
      Log(host, "Turn-around report: the job number of " + platform::PathText(row.caption) + " names no day in " +
                    std::to_string(rowDate->year) + "; the file's date is the start");
    platform::DateTime end;
    Step step = Step::Open;
    try {
      word::AnswerWithin limit(kReadSeconds);
      reader.root().Invoke("FileOpen", {doc});
      step = Step::Read;
      reader.root().Invoke("DocumentStatistics");
      end = reader.root().Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject()->Get("CreateDate").AsDate();
      step = Step::Close;
      reader.root().Invoke("FileClose", {2});
    } catch (const word::WordProcessorGone& e) {
      // The reader is gone: the report ends here, over the jobs measured so far.
      LogUnread(host, "Turn-around report", "stopped at", rel, "", e);
      stopped = StoppedText(rel, e, "The report ends there: it measures the jobs before that one.");
      guard.endWord = {};
      break;
    } catch (const std::exception& e) {
      const std::string why = step == Step::Read ? "no creation date could be read" : Unread(step);
      LogUnread(host, "Turn-around report", "left out", rel, why, e);
      leftOut.push_back(platform::PathText(row.caption) + ": " + why);
      if (step == Step::Read) {
        try {
          word::AnswerWithin limit(kReadSeconds);
          reader.root().Invoke("FileClose", {2});
        } catch (const std::exception&) {
        }
      }
      continue;
    }
    const std::string& name = row.Text(fmt.column);
    if (name != groupName && group.count > 0) {
      closeGroup();
      group = {};
    }
    const double minutes = LengthMinutes(row, rq.sizes);
    const std::int64_t seconds = SecondsBetween(start, end);
    group.minutes += minutes;
    report.minutes += minutes;
    group.seconds += seconds;
    report.seconds += seconds;
    if (fmt.detail) {
      auto column = [&](const std::string& cp1252, std::size_t width) {
        return jobs::LeftColumn(jobs::ReportText(cp1252), width);
      };
      out += jobs::ReportText(row.Text(jobs::kColJob)) + " " + jobs::LeftColumn(jobs::ReportName(row.caption), 1) +
             "   " + column(jobs::Cols(row.Text(jobs::kColType), 5, 2), 2) + "  " +
             column(row.Text(jobs::kColDictator), 12) + "  " + column(row.Text(jobs::kColTranscriptionist), 12) +
             "  " + column(Trim(Header(row, headers::kMedRecNo)), 18) + "   " +
             jobs::RightColumn(jobs::ReportText(row.Text(jobs::kColLength)), 8) +
             Format("    %11s\r\n", MinutesToHHMM(seconds / 60).c_str());
    }
    groupName = name;
    if (fmt.userIdFrom) userId = jobs::Cols(row.caption, fmt.userIdFrom, 5);
    ++group.count;
    ++report.count;
  }
  RunNow(guard.endWord, host, "Turn-around report: the word processor did not end: ");
  busy.End();
  if (group.count > 0) closeGroup();
  if (report.count >= 1)
    out += Format("\r\nTotal Jobs:  %i       Total Length:  %s min       Avg TAT (hh:mm):  %s \r\n", report.count,
                  platform::FormatFixed(report.minutes, 0, true).c_str(),
                  MinutesToHHMM(AverageMinutes(report.seconds, report.count)).c_str());
  RunNow(guard.restoreSort, host, "Turn-around report: ");
  const bool written = Finish(file, host, path);
  SayStopped(stopped, rq.titleText);
  if (!leftOut.empty()) {
    // Said on screen: the totals and averages are over the jobs measured.
    constexpr std::size_t kNamed = 20;
    std::string jobs;
    for (std::size_t k = 0; k < leftOut.size() && k < kNamed; ++k) jobs += "\r\n    " + leftOut[k];
    if (leftOut.size() > kNamed) jobs += "\r\n    and " + std::to_string(leftOut.size() - kNamed) + " more";
    platform::dialogs().MessageBox(
        "The report leaves out " + std::to_string(leftOut.size()) +
            (leftOut.size() == 1 ? " job" : " jobs") + " whose document could not be read (the log says more):" +
            jobs,
        rq.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
  }
  return written;
}

// ---------------------------------------------------------------- job properties

std::optional<std::string> JobPropertiesText(const JobRow& row, const PropertiesRequest& rq, const ReportHost& host) {
  const std::optional<platform::DateTime> start = RowDate(row);
  if (!start) return std::nullopt;
  std::string out = "File Properties\r\n\r\n";
  out += "Voice File Name:  " + jobs::ReportName(row.caption) + "\r\n\r\n";
  struct Line {
    std::string label;
    int column;
  };
  const Line lines[] = {
      {"    Status:  ", jobs::kColStatus},
      {"    Job Number:  ", jobs::kColJob},
      {"    Job Type:  ", jobs::kColType},
      {"    Dictator:  ", jobs::kColDictator},
      {"    Transcriptionist:  ", jobs::kColTranscriptionist},
      {"    Size:  ", jobs::kColSize},
      {"    Length:  ", jobs::kColLength},
      {"    Date Modified:  ", jobs::kColDateModified},
      {"    Date Creation:  ", jobs::kColDateCreated},
      {"    Account:  ", HeaderColumn(headers::kAccount)},
      {"    Report Type:  ", HeaderColumn(headers::kReportType)},
      {"    Patient First Name:  ", HeaderColumn(headers::kPatientFirstName)},
      {"    Patient Last Name:  ", HeaderColumn(headers::kPatientLastName)},
      {"    Medical Record Number:  ", HeaderColumn(headers::kMedRecNo)},
      {"    Patient Number:  ", HeaderColumn(headers::kPatientNo)},
      {"    Dictating Physician:  ", HeaderColumn(headers::kDictatingPhysician)},
      {"    Attending Physician:  ", HeaderColumn(headers::kAttendingPhysician)},
      {"    Visit Date:  ", HeaderColumn(headers::kVisitDate)},
      {"    Report Date:  ", HeaderColumn(headers::kReportDate)},
      {"    " + rq.miscField1 + ":  ", HeaderColumn(headers::kMiscField1)},
      {"    " + rq.miscField2 + ":  ", HeaderColumn(headers::kMiscField2)},
      {"    Transcriptionist's Initials:  ", HeaderColumn(headers::kTransInitials)},
  };
  for (const Line& l : lines) out += jobs::ReportText(l.label + row.Text(l.column)) + "\r\n";

  auto note = [&](const std::string& line) { Log(host, line); };
  // The word processor starts for the job's first word-processor document, with
  // the busy window up: a job without one is reported at once.
  Reader reader;
  bool wordTried = false, cancelled = false;
  std::string stopped;  // what stopped the reading, for the box after the report
  Busy busy(host);
  auto startWord = [&] {
    wordTried = true;
    std::string error;
    if (!reader.Start("Word.Application", error))
      note("Job properties: no document properties, the word processor could not be started: " + error);
  };

  std::string folder = rq.dataFolder;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string documents = platform::FindNoCase(folder, "Documents").value_or(rq.dataFolder + "Documents");
  const std::string relativeFolder = platform::BaseName(documents) + "/";  // the name in the data folder
  const std::string pattern = "??" + jobs::JobMask(row.caption, rq.hostRule) + "*.*";
  int count = 0;
  auto when = [](std::time_t t) { return platform::FormatDateTime(platform::DateTime::FromTimeT(t)); };
  for (const platform::DirEntry& e : platform::ListFolder(documents, pattern, platform::EntryKind::File)) {
    ++count;
    const std::string path = platform::JoinPath(documents, e.name);
    out += "\r\n" + Dashes(76) + "Attachment Name: " + jobs::ReportName(e.name) + "\r\n\r\n";
    if (std::optional<platform::FileTimes> t = platform::GetFileTimes(path)) {
      out += "    Last Write Time:  " + when(t->modified) + "\r\n";
      out += "    Creation Time:  " + when(t->created) + "\r\n";
      out += "    Last Access Time:  " + when(t->accessed) + "\r\n";
    }
    if (cancelled || !jobs::ExtensionListed(e.name, rq.docExts)) continue;
    busy.Begin();
    if (host.busyLine && host.busyLine("Getting info for " + platform::PathText(e.name))) {
      cancelled = true;  // the remaining documents are listed with their times only
      continue;
    }
    if (!wordTried) startWord();
    if (!reader) continue;
    const std::string rel = relativeFolder + e.name;
    Step step = Step::Open;
    try {
      word::AnswerWithin limit(kReadSeconds);
      reader.docs().Invoke("Open", {word::Variant(path)});
      step = Step::Read;
      word::ObjectRef props =
          reader.root().Get("ActiveDocument").AsObject()->Get("BuiltInDocumentProperties").AsObject();
      const std::pair<const char*, const char*> items[] = {
          {"    Creation Date: ", "Creation date"},
          {"    Title: ", "Title"},
          {"    Subject: ", "Subject"},
          {"    Keywords: ", "Keywords"},
          {"    Pages: ", "Number of pages"},
          {"    Paragraphs: ", "Number of paragraphs"},
          {"    Lines: ", "Number of lines"},
          {"    Words: ", "Number of words"},
          {"    Characters: ", "Number of characters"},
          {"    Characters (with spaces): ", "Number of characters (with spaces)"},
          {"    Bytes in total: ", "Number of bytes"}};
      for (const auto& [label, name] : items) {
        const word::Variant v = props->Get("Item", {name});
        const std::string value =
            v.type() == word::Variant::Type::Date ? jobs::ListDateTimeText(v.AsDate()) : v.AsText();
        out += label + jobs::ReportText(value) + "\r\n";
      }
      const platform::DateTime end = props->Get("Item", {"Creation Date"}).AsDate();
      const std::int64_t seconds = SecondsBetween(*start, end);
      out += "    Turn around time (hh:mm): " +
             (seconds > 0 ? MinutesToHHMM(seconds / 60) : "-" + MinutesToHHMM(-seconds / 60)) + "\r\n";
    } catch (const word::WordProcessorGone& ex) {
      // The reader is gone: the remaining documents are listed with their times only.
      note("Job properties: stopped at " + platform::PathText(rel) + ": " + ex.what());
      stopped = StoppedText(rel, ex, "The remaining documents are listed with their times only.");
      cancelled = true;
      continue;
    } catch (const std::exception& ex) {
      note("Job properties: no properties of " + platform::PathText(rel) + ", " + Unread(step) + ": " + ex.what());
    }
    try {
      word::AnswerWithin limit(kReadSeconds);
      reader.docs().Invoke("Close", {false});
    } catch (const std::exception& ex) {
      note("Job properties: " + platform::PathText(rel) + " did not close: " + ex.what());
    }
  }
  if (reader && stopped.empty()) {
    try {
      reader.End();
    } catch (const std::exception&) {
    }
  }
  busy.End();
  SayStopped(stopped, rq.titleText);
  out += "\r\nNumber of attachments: " + std::to_string(count) + "\r\n";
  return out;
}

}  // namespace reports
