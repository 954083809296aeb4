#include "app/core/LocalJobList.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <variant>

#include "app/core/HeaderFile.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace jobs {

// ---------------------------------------------------------------- columns

std::vector<ColumnInfo> ServerColumns() {
  return {{"File Name", 165},     {"Status", 60},           {"Job", 60},
          {"Type", 50},           {"Dictator", 75},         {"Transcriptionist", 75},
          {"Location", 40},       {"Size", 50, true},       {"Length", 60, true},
          {"Date Modified", 150}};
}

std::vector<ColumnInfo> LocalColumns() {
  std::vector<ColumnInfo> c = ServerColumns();
  c.push_back({"Date Created", 100});
  for (const char* h : {"Account", "Report Type", "Patient First Name", "Last Name", "Med Rec No.",
                        "Patient No.", "Dictating Physician", "Attending Physician", "Visit Date",
                        "Report Date", "Misc Field 1", "Misc Field 2"})
    c.push_back({h, 100});
  c.push_back({"Trans. Initials", 50});
  return c;
}

// ---------------------------------------------------------------- rows

const std::string& JobRow::Text(int col) const {
  static const std::string kEmpty;
  if (col == 0) return caption;
  if (col < 1 || col > static_cast<int>(sub.size())) return kEmpty;
  return sub[col - 1];
}

void JobRow::SetText(int col, std::string text) {
  if (col == 0) {
    caption = std::move(text);
    return;
  }
  if (col < 1) return;
  if (static_cast<int>(sub.size()) < col) sub.resize(col);
  sub[col - 1] = std::move(text);
}

// ---------------------------------------------------------------- list

JobList::JobList(std::vector<ColumnInfo> columns) : columns_(std::move(columns)) {}

JobList::~JobList() {
  if (observer_) observer_->ListDestroyed();
}

void JobList::SetColumnCaption(int col, std::string caption) {
  if (col < 0 || col >= static_cast<int>(columns_.size())) return;
  columns_[col].caption = std::move(caption);
  Reset();
}

void JobList::SetColumnWidth(int col, int width) {
  if (col < 0 || col >= static_cast<int>(columns_.size())) return;
  columns_[col].width = width;
}

int JobList::AddRow(JobRow row) {
  Inserted(row);
  inOrder_ = false;
  rows_.push_back(std::move(row));
  Reset();
  return Count() - 1;
}

void JobList::Reserve(std::size_t rows) {
  rows_.reserve(rows);
  names_.reserve(rows);
}

void JobList::RemoveRow(int i) {
  if (i < 0 || i >= Count()) return;
  Forget(rows_[i]);
  rows_.erase(rows_.begin() + i);
  Reset();
}

void JobList::Clear() {
  rows_.clear();
  names_.clear();
  bytesByExt_.clear();
  indexKnown_ = true;
  inOrder_ = true;
  Reset();
}

void JobList::NotifyRowChanged(int i) {
  if (updateDepth_ == 0 && observer_) observer_->RowChanged(i);
}

namespace {

// A row's folder and caption as one number: rows that count under it may have
// that name (Find looks), and none that does not counts under it.
std::uint64_t NameKey(std::string_view folder, std::string_view caption) {
  const std::hash<std::string_view> hash;
  return hash(folder) * 0x9E3779B97F4A7C15ull ^ hash(caption);
}

std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

void JobList::Inserted(const JobRow& row) const {
  if (!indexKnown_) return;
  ++names_[NameKey(row.folder, row.caption)];
  const std::string_view ext = ExtensionOf(row.caption);
  auto it = bytesByExt_.find(ext);
  if (it == bytesByExt_.end()) it = bytesByExt_.emplace(std::string(ext), 0).first;
  it->second += row.size;
}

void JobList::Forget(const JobRow& row) {
  if (!indexKnown_) return;
  auto it = names_.find(NameKey(row.folder, row.caption));
  if (it != names_.end() && --it->second == 0) names_.erase(it);
  auto bytes = bytesByExt_.find(ExtensionOf(row.caption));
  if (bytes != bytesByExt_.end()) bytes->second -= row.size;
}

void JobList::KnowIndex() const {
  if (indexKnown_) return;
  names_.clear();
  bytesByExt_.clear();
  indexKnown_ = true;
  for (const JobRow& r : rows_) Inserted(r);
}

int JobList::Find(std::string_view folder, std::string_view caption) const {
  // The count of each name answers the usual question (a name not in the list)
  // at once; only a name that may be there (one of its hash counts) is looked for.
  KnowIndex();
  if (!names_.count(NameKey(folder, caption))) return -1;
  for (int i = 0; i < Count(); ++i)
    if (rows_[i].caption == caption && rows_[i].folder == folder) return i;
  return -1;
}

const std::map<std::string, std::uint64_t, std::less<>>& JobList::BytesByExtension() const {
  KnowIndex();
  return bytesByExt_;
}

void JobList::BeginUpdate() { ++updateDepth_; }

void JobList::EndUpdate() {
  if (updateDepth_ > 0 && --updateDepth_ == 0 && pendingReset_) {
    pendingReset_ = false;
    if (observer_) observer_->ListReset();
  }
}

void JobList::Reset() {
  if (updateDepth_ > 0) {
    pendingReset_ = true;
    return;
  }
  if (observer_) observer_->ListReset();
}

void JobList::SetSelected(int i, bool selected) {
  if (i >= 0 && i < Count()) rows_[i].selected = selected;
}

void JobList::SelectAll() {
  for (auto& r : rows_) r.selected = true;
  if (observer_) observer_->SelectionChanged();
}

void JobList::ClearSelection() {
  for (auto& r : rows_) r.selected = false;
  NotifySelection();
}

void JobList::NotifySelection() {
  if (observer_) observer_->SelectionChanged();
}

int JobList::SelectedCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const JobRow& r) { return r.selected; }));
}

std::vector<int> JobList::SelectedRows() const {
  std::vector<int> r;
  for (int i = 0; i < Count(); ++i)
    if (rows_[i].selected) r.push_back(i);
  return r;
}

int JobList::HeaderImage(int col) const {
  if (col != sortColumn_) return -1;
  return ascending_ ? 5 : 6;
}

void JobList::SetReportView(bool report) {
  reportView_ = report;
  if (observer_) observer_->ViewStyleChanged();
}

// ---------------------------------------------------------------- sorting

namespace {

int CharClass(unsigned char c) {
  if (c >= '0' && c <= '9') return 1;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0xC0) return 2;
  return 0;
}

// The "Size" text without its last two characters ("KB") as a number.
double SizeOfText(const std::string& text) {
  if (text.size() < 2) return 0;
  auto v = platform::ParseNumber(std::string_view(text).substr(0, text.size() - 2));
  return v ? *v : 0;
}

// "type12" gives 12 (characters 5-6); other texts sort after every type folder.
int TypeNumberOfText(const std::string& text) {
  std::string digits = Cols(text, 5, 2);
  if (text.size() > 6 || digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return INT_MAX;
  return std::stoi(digits);
}

using SortKey = std::variant<double, const std::string*>;

// Local date-times as DateTime::ToTimeT counts them, for many rows: on a day
// whose clock does not change (the same offset at its first and its last second)
// the seconds follow from one zone lookup for the day, instead of one lookup (a
// status call on the zone file) per row; a day with a change asks for every time.
class LocalSeconds {
 public:
  std::time_t operator()(const platform::DateTime& d) {
    auto [it, fresh] = offsets_.try_emplace(d.DayNumber());
    if (fresh) {
      platform::DateTime first = d.DateOnly(), last = first;
      last.hour = 23;
      last.minute = 59;
      last.second = 59;
      const std::int64_t a = Naive(first) - first.ToTimeT(), b = Naive(last) - last.ToTimeT();
      if (a == b) it->second = a;
    }
    return it->second ? static_cast<std::time_t>(Naive(d) - *it->second) : d.ToTimeT();
  }

 private:
  static std::int64_t Naive(const platform::DateTime& d) {
    return d.DayNumber() * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
  }
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> offsets_;
};

}  // namespace

int CompareListText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // First the characters' order without regard to case...
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    int cx = CharClass(x), cy = CharClass(y);
    if (cx != cy) return cx < cy ? -1 : 1;
    unsigned char lx = static_cast<unsigned char>(platform::ToLowerAscii(static_cast<char>(x)));
    unsigned char ly = static_cast<unsigned char>(platform::ToLowerAscii(static_cast<char>(y)));
    if (lx != ly) return lx < ly ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // ...then case decides: lower case first.
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      bool lowerA = a[i] >= 'a' && a[i] <= 'z';
      bool lowerB = b[i] >= 'a' && b[i] <= 'z';
      if (lowerA != lowerB) return lowerA ? -1 : 1;
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  return 0;
}

namespace {

// The order of rows by one column: what Sort and AddSorted compare.
class RowOrder {
 public:
  RowOrder(int col, bool ascending, bool monthNameDates)
      : col_(col),
        ascending_(ascending),
        byDate_((col == kColDateModified || col == kColDateCreated) && !monthNameDates) {}

  // The row's key, worked out once: the comparison of many thousand rows must not
  // parse texts again for every pair. A text key points into the row.
  SortKey Key(const JobRow& row) {
    const std::string& t = row.Text(col_);
    if (col_ == kColType) return static_cast<double>(TypeNumberOfText(t));
    if (col_ == kColSize || col_ == kColLength) return SizeOfText(row.Text(kColSize));
    if (byDate_) {
      auto d = platform::ParseDateTime(t);
      return d ? static_cast<double>(seconds_(*d)) * 1000.0 + d->millisecond : -1e300;
    }
    return &t;
  }

  // Whether the keys are numbers that order the rows alone (dates as values).
  bool NumbersDecide() const { return byDate_; }

  // Whether row a (with key ka) goes before row b in this order.
  bool Before(const SortKey& ka, const JobRow& a, const SortKey& kb, const JobRow& b) const {
    return ascending_ ? Compare(ka, a, kb, b) < 0 : Compare(kb, b, ka, a) < 0;
  }

 private:
  int Compare(const SortKey& ka, const JobRow& a, const SortKey& kb, const JobRow& b) const {
    if (ka.index() == 0) {
      double x = std::get<0>(ka), y = std::get<0>(kb);
      if (col_ == kColSize || col_ == kColLength) {
        // whole kilobytes decide, as the texts show them
        double d = std::trunc(x - y);
        return d < 0 ? -1 : d > 0 ? 1 : 0;
      }
      if (x != y) return x < y ? -1 : 1;
      if (col_ == kColType) return CompareListText(a.Text(col_), b.Text(col_));
      return 0;
    }
    return CompareListText(*std::get<1>(ka), *std::get<1>(kb));
  }

  int col_;
  bool ascending_;
  bool byDate_;
  LocalSeconds seconds_;
};

}  // namespace

void JobList::Sort(int col, bool ascending, bool monthNameDates) {
  sortColumn_ = col;
  ascending_ = ascending;
  RowOrder order(col, ascending, monthNameDates);
  std::vector<size_t> positions(rows_.size());
  if (order.NumbersDecide()) {
    // Number and position side by side, the number negated for a descending order:
    // a plain sort of the pairs gives the stable sort's order of the rows.
    std::vector<std::pair<double, size_t>> byNumber(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
      const double number = std::get<0>(order.Key(rows_[i]));
      byNumber[i] = {ascending ? number : -number, i};
    }
    std::sort(byNumber.begin(), byNumber.end());
    for (size_t i = 0; i < rows_.size(); ++i) positions[i] = byNumber[i].second;
  } else {
    std::vector<SortKey> keys(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) keys[i] = order.Key(rows_[i]);
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(),
                     [&](size_t a, size_t b) { return order.Before(keys[a], rows_[a], keys[b], rows_[b]); });
  }
  // The rows are put in their places by following the cycles of the order, so the
  // list keeps its one block of rows instead of building a second one.
  for (size_t start = 0; start < positions.size(); ++start) {
    if (positions[start] == start) continue;
    JobRow held = std::move(rows_[start]);
    size_t at = start;
    while (positions[at] != start) {
      const size_t from = positions[at];
      rows_[at] = std::move(rows_[from]);
      positions[at] = at;
      at = from;
    }
    rows_[at] = std::move(held);
    positions[at] = at;
  }
  inOrder_ = true;
  orderMonthNames_ = monthNameDates;
  Reset();
}

int JobList::AddSorted(JobRow row, int col, bool ascending, bool monthNameDates) {
  if (!inOrder_ || col != sortColumn_ || ascending != ascending_ || monthNameDates != orderMonthNames_) {
    const std::string folder = row.folder, caption = row.caption;
    AddRow(std::move(row));
    Sort(col, ascending, monthNameDates);
    // The stable sort keeps the new row after its equals: the last of its name.
    for (int i = Count() - 1; i >= 0; --i)
      if (rows_[i].caption == caption && rows_[i].folder == folder) return i;
    return -1;
  }
  // Where a stable sort of the rows with this one appended would put it: after
  // every row it does not go before.
  RowOrder order(col, ascending, monthNameDates);
  const SortKey key = order.Key(row);
  auto at = std::upper_bound(rows_.begin(), rows_.end(), row, [&](const JobRow& added, const JobRow& r) {
    return order.Before(key, added, order.Key(r), r);
  });
  const int index = static_cast<int>(at - rows_.begin());
  Inserted(row);
  if (updateDepth_ > 0) {
    rows_.insert(at, std::move(row));
    pendingReset_ = true;
    return index;
  }
  if (observer_) observer_->RowInserting(index);
  rows_.insert(at, std::move(row));
  if (observer_) observer_->RowInserted(index);
  return index;
}

void JobList::SortBy(int col, bool ascending, const std::function<int(const JobRow&, const JobRow&)>& compare) {
  sortColumn_ = col;
  ascending_ = ascending;
  inOrder_ = false;  // an order of the caller's own
  std::stable_sort(rows_.begin(), rows_.end(), [&](const JobRow& a, const JobRow& b) {
    return ascending ? compare(a, b) < 0 : compare(b, a) < 0;
  });
  Reset();
}

// ---------------------------------------------------------------- texts

std::string ListDateTimeText(const platform::DateTime& t) {
  if (t.hour == 0 && t.minute == 0 && t.second == 0 && t.millisecond == 0)
    return platform::FormatShortDate(t);
  return platform::FormatDateTime(t);
}

namespace {

std::string SizeText(std::uint64_t bytes) {
  return platform::FormatFixed(static_cast<double>(bytes) / 1024.0, 0) + "KB";
}

std::string LengthText(std::uint64_t bytes, int kbPerMinute) {
  return platform::FormatFixed(static_cast<double>(bytes) / (kbPerMinute * 1024.0), 2) + "min";
}

// Minutes of a size in kilobytes; a zero rate (a bad setting) counts nothing
// rather than dividing by zero.
double Minutes(double kb, int kbPerMinute) { return kbPerMinute > 0 ? kb / kbPerMinute : 0; }

void ShowSums(int selected, int total, double kb, double minutes, StatusPanels& panels) {
  panels.Set(0, std::to_string(selected) + " job(s) selected (" + std::to_string(total) + " Total)");
  panels.Set(1, "File Size:  " + platform::FormatFixed(kb, 0, true) + "KB");
  panels.Set(2, "Job Time:  " + platform::FormatFixed(minutes, 0, true) + "min");
}

void FillHeaderColumns(JobRow& row, const std::string& path) {
  std::optional<headers::JobHeaderFields> values;
  if (!path.empty()) values = headers::ReadHeaderFile(path);
  for (int i = 0; i < headers::kFieldCount; ++i)
    row.SetText(kColFirstHeader + i, values ? (*values)[i] : std::string());
}

// File times as local date-times for one load. The zone is looked up once here:
// DateTime::FromTimeT asks for it on every call (a status call on the zone file
// each time), which costs more than the rest of a row.
class LocalTimes {
 public:
  LocalTimes() { tzset(); }
  platform::DateTime operator()(std::time_t t) const {
    std::tm tm{};
    localtime_r(&t, &tm);
    return platform::DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  }
};

}  // namespace

HeaderIndex::HeaderIndex(const std::string& folder) : folder_(folder) {
  const std::vector<std::string> names = platform::ListNames(folder, "_?*.hdr", platform::EntryKind::File);
  std::size_t bytes = 0;
  for (const auto& name : names) bytes += name.size();
  files_.Reserve(names.size(), bytes);
  for (const auto& name : names) files_.Add(name);
  files_.Seal();
}

std::string HeaderIndex::Find(std::string_view jobName, bool hostRule) const {
  std::string pattern, found;
  files_.ForEach(jobName, [&](std::string_view n) {
    if (pattern.empty()) pattern = "_?" + JobMask(jobName, hostRule) + "*.hdr";
    if (n[0] == '~' || !platform::WildcardMatch(pattern, n)) return false;
    found = folder_ + "/" + std::string(n);
    return true;
  });
  return found;
}

std::string HeadersFolder() {
  auto found = platform::FindNoCase(".", "Headers");
  return found ? platform::BaseName(*found) : std::string("Headers");
}

namespace {

// The header files as the last load found them: a full load reads the folder
// anew; a single file added after it uses that reading while the folder stays
// unchanged, so adding a job does not list a folder that holds a header for
// every job.
const HeaderIndex& HeadersOfLoad(bool full) {
  static platform::FolderChanges changes;
  static std::optional<HeaderIndex> index;
  const std::string folder = HeadersFolder();
  if (full || !index || index->Folder() != folder || !changes.Unchanged(folder)) {
    changes.Remember(folder);
    index.emplace(folder);
  }
  return *index;
}

}  // namespace

double RowMinutes(const JobRow& row, const VoiceSizes& sizes) {
  return Minutes(SizeOfText(row.Text(kColSize)), sizes.PerMinute(row.caption));
}

void LoadHeaderInfo(JobRow& row, const JobStoreSettings& settings) {
  FillHeaderColumns(row, FindJobFile(row.caption, ".hdr", HostRule(settings.host), settings.docExts));
}

void ShowSelectionSummary(const JobList& list, const VoiceSizes& sizes, StatusPanels& panels) {
  double kb = 0, minutes = 0;
  int selected = 0;
  for (const auto& r : list.Rows()) {
    if (!r.selected) continue;
    ++selected;
    double size = SizeOfText(r.Text(kColSize));
    kb += size;
    minutes += Minutes(size, sizes.PerMinute(r.caption));
  }
  ShowSums(selected, list.Count(), kb, minutes, panels);
}

bool ChangeLocalStatus(JobList& list, int index, char letter, bool keepStat, std::string_view transcriber,
                       const JobStoreSettings& s, const std::function<void(const std::string&)>& log) {
  if (index < 0 || index >= list.Count()) return false;
  JobRow& row = list.MutableRow(index);
  const std::string newName = ChangedStatusName(row.caption, letter, keepStat, transcriber);
  std::string error;
  if (!RenameJob(row.folder, row.caption, newName, error)) {
    if (log)
      log("Error changeing status: " + platform::PathText(row.folder) + "\\" + platform::PathText(row.caption) +
          " (" + error + ")");
    return false;
  }
  static const std::vector<std::string> kNoUsers;
  row.caption = newName;
  row.SetText(kColStatus, StatusText(Cols(newName, 1, 2)));
  row.SetText(kColTranscriptionist, LookupUserName(s.users ? *s.users : kNoUsers, Cols(newName, 17, 5)));
  row.image = StatusImage(Cols(newName, 1, 2));
  row.stateImage = DocumentStateImage(newName.empty() ? ' ' : newName[0],
                                      s.documentState ? s.documentState(row) : 0);
  list.NotifyRowChanged(index);
  return true;
}

void SelectAllJobs(JobList& list, const VoiceSizes& sizes, StatusPanels& panels) {
  list.SelectAll();
  ShowSelectionSummary(list, sizes, panels);
}

void ColumnClick(JobList& list, int col, bool monthNameDates) {
  list.Sort(col, !list.Ascending(), monthNameDates);
}

void ShowListTotals(const JobList& list, const VoiceSizes& sizes, StatusPanels& panels) {
  // The rate of a row follows from its extension alone: the sums by extension
  // give the totals without a walk of the rows.
  double kb = 0, minutes = 0;
  for (const auto& [ext, bytes] : list.BytesByExtension()) {
    double size = static_cast<double>(bytes) / 1024.0;
    kb += size;
    minutes += Minutes(size, sizes.PerMinute(ext));
  }
  std::string jobs = list.Count() == 1 ? "1 job" : std::to_string(list.Count()) + " jobs";
  if (list.HiddenCount() > 0) jobs += " (" + std::to_string(list.HiddenCount()) + " hidden)";
  panels.Set(0, jobs);
  panels.Set(1, "Total Size:  " + platform::FormatFixed(kb, 0, true) + "KB");
  panels.Set(2, "Total Time:  " + platform::FormatFixed(minutes, 0, true) + "min");
  panels.Set(3, "");
}

JobRow LocalJobRow(const std::string& folder, const std::string& typeText, std::string name,
                   std::uint64_t size, std::string modified, std::string created, const JobStoreSettings& s) {
  static const std::vector<std::string> kNoUsers;
  const std::vector<std::string>& users = s.users ? *s.users : kNoUsers;
  auto userName = [&](std::string_view id) {
    return s.userNames ? s.userNames->Lookup(id) : LookupUserName(users, id);
  };
  JobRow row;
  row.caption = std::move(name);
  const std::string& n = row.caption;
  const int kbpm = s.sizes.PerMinute(n);
  row.folder = folder;
  row.size = size;
  row.sub.reserve(kLocalColumnCount - 1);
  row.SetText(kColStatus, StatusText(ColsView(n, 1, 2)));
  row.SetText(kColJob, Cols(n, 3, 8));
  row.SetText(kColType, typeText);
  row.SetText(kColDictator, userName(ColsView(n, 12, 5)));
  row.SetText(kColTranscriptionist, userName(ColsView(n, 17, 5)));
  row.SetText(kColLocation, LocationText(ColsView(n, 22, 2)));
  row.SetText(kColSize, SizeText(size));
  row.SetText(kColLength, kbpm > 0 ? LengthText(size, kbpm) : std::string("0.00min"));
  row.SetText(kColDateModified, std::move(modified));
  row.SetText(kColDateCreated, std::move(created));
  row.image = StatusImage(ColsView(n, 1, 2));
  const int d = s.documentState ? s.documentState(row) : 0;
  row.stateImage = DocumentStateImage(n.empty() ? ' ' : n[0], d);
  return row;
}

LoadResult LoadLocalJobs(JobList& list, std::string_view name, const JobStoreSettings& settings,
                         int sortColumn, bool ascending, StatusPanels& panels, LoadProgress* progress) {
  LoadResult result;
  list.SetReportView(true);
  const bool full = name.empty();
  // A full load looks up the names of every row's two users: by an index of the
  // records, made once, rather than a walk of them for each row.
  JobStoreSettings s = settings;
  std::optional<UserNames> userNames;
  if (full && s.users && !s.userNames) s.userNames = &userNames.emplace(*s.users);
  const int folders = std::max(9, s.jobTypeCount);
  const bool hostRule = HostRule(s.host);
  // Now minus FilterDays: whole days on the calendar (so a change of daylight
  // saving time moves nothing), the fraction of a day in seconds.
  const double wholeDays = std::floor(s.filterDays);
  const std::time_t cutoff =
      platform::clock().Now().AddDays(-static_cast<std::int64_t>(wholeDays)).ToTimeT() -
      static_cast<std::time_t>(std::llround((s.filterDays - wholeDays) * 86400.0));

  if (full && progress) progress->Begin();
  // A full load tells the views once, at its end; a single file is one new row.
  if (full) {
    list.BeginUpdate();
    list.Clear();
  }

  const HeaderIndex& headerIndex = HeadersOfLoad(full);
  const LocalTimes localTime;

  // A listed file's row takes its name from the listing.
  auto addFile = [&](const std::string& folder, const std::string& typeText, platform::DirEntry& e) {
    // Only voice files are jobs: anything else in a type folder is neither listed
    // nor counted as hidden.
    if (e.name.size() < 3 || !ExtensionListed(e.name, s.voiceExts)) return;
    const char first = e.name[0];
    if (e.modified < cutoff && first != 'N' && first != 'S' && first != '.') {
      ++result.hidden;
      return;
    }
    ++result.listed;
    if (progress && full && result.listed % 100 == 0) progress->Count(result.listed);

    JobRow row = LocalJobRow(folder, typeText, std::move(e.name), e.size, ListDateTimeText(localTime(e.modified)),
                             ListDateTimeText(localTime(e.created)), s);
    FillHeaderColumns(row, headerIndex.Find(row.caption, hostRule));
    if (full) {
      list.AddRow(std::move(row));
      return;
    }
    row.selected = true;
    // The same file added again replaces its row instead of doubling it.
    int old = list.Find(row.folder, row.caption);
    if (old >= 0) list.RemoveRow(old);
    result.addedRow = list.AddSorted(std::move(row), sortColumn, ascending, s.monthNameDates);
  };

  if (full) {
    // Every folder is listed before the rows are made: the list then makes room for
    // all of them once instead of moving its rows to a larger block again and again.
    struct Listed {
      std::string folder, type;
      std::vector<platform::DirEntry> entries;
    };
    std::vector<Listed> listed;
    std::size_t files = 0;
    for (int j = 1; j <= folders; ++j) {
      std::string type = "type" + std::to_string(j);
      auto found = platform::FindNoCase(".", type);
      if (!found) continue;  // a missing folder has no jobs
      listed.push_back({platform::BaseName(*found), std::move(type),
                        platform::ListFolder(platform::BaseName(*found), "*.???", platform::EntryKind::File)});
      files += listed.back().entries.size();
    }
    list.Reserve(files);
    for (Listed& f : listed) {
      for (platform::DirEntry& e : f.entries) addFile(f.folder, f.type, e);
      std::vector<platform::DirEntry>().swap(f.entries);  // its memory goes to the next folder's rows
    }
    list.SetHiddenCount(result.hidden);
  } else {
    const std::string path(name);
    std::string folder = platform::DirName(path).empty() ? "." : platform::DirName(path);
    if (folder[0] != '/') {
      // Folders of the data folder are found without regard to case ("Type2" is type2).
      if (auto resolved = platform::ResolveNoCase("", folder)) {
        folder = resolved->rfind("./", 0) == 0 ? resolved->substr(2) : *resolved;
        if (folder.empty()) folder = ".";
      }
    }
    const std::string base = platform::BaseName(path);
    // A file of a job-type folder shows that folder as its type; another folder
    // is shown as it is, since the rename of a status change needs it exactly.
    const std::string typeText = folder[0] == '/' ? folder : platform::ToLowerAscii(folder);
    // The file itself, or failing that the one whose name differs only in case;
    // the folder is not listed, so adding a file stays cheap in a large folder.
    std::string actual = base;
    if (!platform::FileExists(platform::JoinPath(folder, base))) {
      auto found = platform::FindNoCase(folder, base);
      actual = found && platform::FileExists(*found) ? platform::BaseName(*found) : std::string();
    }
    const std::string full = platform::JoinPath(folder, actual);
    auto size = actual.empty() ? std::nullopt : platform::FileSize(full);
    auto times = actual.empty() ? std::nullopt : platform::GetFileTimes(full);
    if (size && times) {
      platform::DirEntry e;
      e.name = actual;
      e.size = *size;
      e.modified = times->modified;
      e.created = times->created;
      addFile(folder, typeText, e);
    }
    list.SetHiddenCount(result.hidden);
  }

  // A full load resets the views; a row put in is shown with its selection.
  if (full) {
    list.Sort(sortColumn, ascending, s.monthNameDates);
    list.EndUpdate();
    list.NotifySelection();
  }
  if (full && progress) progress->End();

  ShowListTotals(list, s.sizes, panels);
  return result;
}

int ServerListHeightAfterResize(int windowHeight, int serverListHeight) {
  return windowHeight - 220 < serverListHeight ? windowHeight - 220 : serverListHeight;
}

}  // namespace jobs
