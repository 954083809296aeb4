#pragma once
// The job lists of the main window as plain models: rows of texts with a few
// hidden values, the sort state, the selection and the view style. The Qt views
// of the main window only show these models, so every list rule is testable
// without widgets. Both the local list and the server list are a JobList; the
// local one is filled by LoadLocalJobs from the job-type folders.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/JobName.h"
#include "platform/clock.h"

namespace jobs {

// Column indexes of the job lists (the server list has the first ten).
enum Column : int {
  kColFileName = 0,
  kColStatus,
  kColJob,
  kColType,
  kColDictator,
  kColTranscriptionist,
  kColLocation,
  kColSize,
  kColLength,
  kColDateModified,
  kColDateCreated,
  kColFirstHeader,  // 11..23: the 13 header values
  kLocalColumnCount = 24,
  kServerColumnCount = 10,
};

struct ColumnInfo {
  std::string caption;
  int width = 50;
  bool rightAligned = false;
};

std::vector<ColumnInfo> LocalColumns();
std::vector<ColumnInfo> ServerColumns();

struct JobRow {
  std::string caption;            // column 0: the job file name
  std::vector<std::string> sub;   // sub-item n is column n + 1
  int image = -1;                 // status image
  int stateImage = -1;            // document state image
  bool selected = false;
  // hidden values
  std::string folder;             // the folder that holds the file (for renames)
  std::uint64_t size = 0;         // bytes

  // Text of column `col` (0 is the caption); empty when the row has no such column.
  const std::string& Text(int col) const;
  void SetText(int col, std::string text);
};

// Observer of a JobList, implemented by the Qt view adaptor.
class JobListObserver {
 public:
  virtual ~JobListObserver() = default;
  virtual void ListReset() = 0;                 // rows, order or columns changed
  virtual void RowChanged(int row) = 0;         // texts or images of one row
  // One row is put in at `row` between these two calls (the rows from `row` on
  // move down by one, each with its selection); after the second the view shows
  // the new row with its own. A view that does not follow single rows is reset.
  virtual void RowInserting(int row) { (void)row; }
  virtual void RowInserted(int row) {
    (void)row;
    ListReset();
  }
  virtual void SelectionChanged() = 0;          // selection set by the model
  virtual void ViewStyleChanged() = 0;
  virtual void ListDestroyed() = 0;             // the list goes before its views
};

class JobList {
 public:
  explicit JobList(std::vector<ColumnInfo> columns);
  ~JobList();
  JobList(const JobList&) = delete;
  JobList& operator=(const JobList&) = delete;

  const std::vector<ColumnInfo>& Columns() const { return columns_; }
  void SetColumnCaption(int col, std::string caption);
  void SetColumnWidth(int col, int width);

  int Count() const { return static_cast<int>(rows_.size()); }
  const JobRow& Row(int i) const { return rows_[i]; }
  // A row to change: the list no longer counts on its order, names or sums.
  JobRow& MutableRow(int i) {
    indexKnown_ = inOrder_ = false;
    return rows_[i];
  }
  const std::vector<JobRow>& Rows() const { return rows_; }
  int AddRow(JobRow row);          // returns its index
  // Room for `rows` rows in all, made at once (a full load knows how many may come).
  void Reserve(std::size_t rows);
  // Adds a row where Sort(col, ascending, monthNameDates) would put it and
  // returns its index: in a list that is in that order already, by a search of
  // the order and one insertion the observer hears of; otherwise by a new sort.
  int AddSorted(JobRow row, int col, bool ascending, bool monthNameDates);
  void RemoveRow(int i);
  void Clear();
  void NotifyRowChanged(int i);
  // Index of the row with this folder and caption, -1 when none.
  int Find(std::string_view folder, std::string_view caption) const;
  // The bytes (JobRow::size) of all rows summed by the extension of their names
  // (from the last "." on; "" for none): what the list's totals need of every
  // row, kept as rows come and go so that they do not walk the list.
  const std::map<std::string, std::uint64_t, std::less<>>& BytesByExtension() const;

  // Bulk update: observers hear one reset when the outermost update ends.
  void BeginUpdate();
  void EndUpdate();

  // Selection
  void SetSelected(int i, bool selected);  // from the view: no notification back
  void SelectAll();
  void ClearSelection();
  void NotifySelection();  // tells the view that the model's selection changed
  int SelectedCount() const;
  std::vector<int> SelectedRows() const;

  // Sort state: the column and direction last used, and the header image of a
  // column (5 ascending, 6 descending, -1 none).
  int SortColumn() const { return sortColumn_; }
  bool Ascending() const { return ascending_; }
  int HeaderImage(int col) const;
  // Sort the rows by `col`; dates as values unless `monthNameDates` (then as text).
  void Sort(int col, bool ascending, bool monthNameDates);
  // Sort the rows (stable) by a comparison of the list's own (negative, zero or
  // positive for ascending order); records `col` and the direction like Sort.
  void SortBy(int col, bool ascending, const std::function<int(const JobRow&, const JobRow&)>& compare);

  bool ReportView() const { return reportView_; }
  void SetReportView(bool report);

  // Hidden-file count of the last loading (the local list).
  int HiddenCount() const { return hidden_; }
  void SetHiddenCount(int n) { hidden_ = n; }

  void SetObserver(JobListObserver* o) { observer_ = o; }

 private:
  void Reset();

  void Inserted(const JobRow& row) const;
  void Forget(const JobRow& row);
  void KnowIndex() const;

  std::vector<ColumnInfo> columns_;
  std::vector<JobRow> rows_;
  // How many rows have each folder and caption, by a hash of the two (see Find),
  // and the bytes of the rows by extension; both rebuilt when a row was handed out
  // for change.
  mutable std::unordered_map<std::uint64_t, int> names_;
  mutable std::map<std::string, std::uint64_t, std::less<>> bytesByExt_;
  mutable bool indexKnown_ = true;
  // Whether the rows are still in the order of the last Sort (and with which
  // date rule): only then can AddSorted search the order.
  bool inOrder_ = false;
  bool orderMonthNames_ = false;
  int updateDepth_ = 0;
  bool pendingReset_ = false;
  int sortColumn_ = -1;
  bool ascending_ = true;
  bool reportView_ = true;
  int hidden_ = 0;
  JobListObserver* observer_ = nullptr;
};

// Locale-aware text order of the lists: letters without regard to case before
// their case decides, punctuation before digits before letters.
int CompareListText(std::string_view a, std::string_view b);

// The four panels of StatusBar1.
struct StatusPanels {
  std::array<std::string, 4> text;
  std::function<void()> changed;
  void Set(int panel, std::string t) {
    text[panel] = std::move(t);
    if (changed) changed();
  }
};

// A date-time as the lists show it: short date and long time, or the date alone
// at exactly midnight.
std::string ListDateTimeText(const platform::DateTime& t);

// What the loader needs of the settings.
struct JobStoreSettings {
  int jobTypeCount = 9;
  double filterDays = 120;
  std::string voiceExts = ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma.aif.wma";
  std::string docExts = ".doc.doc_.wpd.wpd_.docx.docx_";
  VoiceSizes sizes;
  std::string host;                               // for the job identity rule
  const std::vector<std::string>* users = nullptr; // permission records for names
  bool monthNameDates = false;
  // Document state of a row (Parts of the attachments); nullptr counts as 0.
  std::function<int(const JobRow&)> documentState;
  // An index of *users made by the caller for many rows; nullptr walks the records.
  const UserNames* userNames = nullptr;
};

// The busy window as the loader sees it.
class LoadProgress {
 public:
  virtual ~LoadProgress() = default;
  virtual void Begin() = 0;              // show, "Please wait.  Loading local files."
  virtual void Count(int listed) = 0;    // every 100th listed file
  virtual void End() = 0;                // hide
};

struct LoadResult {
  int listed = 0;
  int hidden = 0;
  int addedRow = -1;  // single-file load: the new row
};

// Fills (empty `name`) or adds to (a path) the local list, sorts it by
// `sortColumn`/`ascending` and writes panels 0-3 of `panels`.
LoadResult LoadLocalJobs(JobList& list, std::string_view name, const JobStoreSettings& settings,
                         int sortColumn, bool ascending, StatusPanels& panels,
                         LoadProgress* progress = nullptr);

// One local-list row for the file `name` of `folder`: columns 1-10 from the job
// name, the size and the two date texts given, its images; no header columns.
JobRow LocalJobRow(const std::string& folder, const std::string& typeText, std::string name,
                   std::uint64_t size, std::string modified, std::string created, const JobStoreSettings& s);

// The header files of a Headers folder by positions 3-16 of their names (job
// number and dictator), read once, so that work over many jobs does not list the
// folder once per job.
class HeaderIndex {
 public:
  explicit HeaderIndex(const std::string& folder);
  // The same file FindJobFile(jobName, ".hdr") gives: the first match in name order.
  std::string Find(std::string_view jobName, bool hostRule) const;
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  JobFileIndex files_;
};

// The data folder's (the current folder's) Headers folder as it is named on disk.
std::string HeadersFolder();

// Fills the 13 header columns of a row from its header file (empty when there
// is none or it is not of the two-line form).
void LoadHeaderInfo(JobRow& row, const JobStoreSettings& settings);

// A status change is a rename of the job file (never onto an existing file).
// On success the row's caption, status, transcriber, image and state image
// follow the new name; on failure `log` gets "Error changeing status: " with the
// folder and file ("type1\name", as in the other log lines) and the reason, and
// the row and both files stay as they were.
bool ChangeLocalStatus(JobList& list, int row, char letter, bool keepStat, std::string_view transcriber,
                       const JobStoreSettings& settings, const std::function<void(const std::string&)>& log);

// Panels 0-2 from the selected rows.
// The length in minutes of a row: its "Size" column at the rate of its voice
// format (a rate of 0 counts nothing).
double RowMinutes(const JobRow& row, const VoiceSizes& sizes);

void ShowSelectionSummary(const JobList& list, const VoiceSizes& sizes, StatusPanels& panels);
// Selects every row and shows the sums over all of them.
void SelectAllJobs(JobList& list, const VoiceSizes& sizes, StatusPanels& panels);
// A click on a column header: the list's one direction flag flips, whichever
// column was sorted last, and the list is sorted by the clicked column.
void ColumnClick(JobList& list, int col, bool monthNameDates);

// Totals over every row of the local list with the job count and hidden count.
void ShowListTotals(const JobList& list, const VoiceSizes& sizes, StatusPanels& panels);

// Layout rules of the main window.
// New height of the server list after the window was resized to `windowHeight`.
int ServerListHeightAfterResize(int windowHeight, int serverListHeight);
// Top of the "Local Files" label for a splitter at `splitterTop`.
inline int LocalFilesLabelTop(int splitterTop) { return splitterTop + 3; }

}  // namespace jobs
