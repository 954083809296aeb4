/*
 * Converts users between the permission file's fixed-width record, the list row, the dialog's
 * entry and the first line of a Kestrel file. ReadUsers makes rows through RowOfRecord and
 * WriteUsers turns them back through RecordOfRow; an entry goes through CheckEntry before
 * RowOfEntry makes its row. In a row the grants are text, pairs at the positions of kGrantPos, and
 * the user type is its name, so a change to either must be made on both the reading and the
 * writing side.
 */
#include "app/core/Users.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/core/Permissions.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace users {
namespace {

constexpr std::size_t kRecordLength = 45;
constexpr std::size_t kVoxRecordLength = 77;
// Where the grants stand in a "Job Type(s)" text.
constexpr std::array<std::size_t, 5> kGrantPos{0, 3, 6, 9, 12};

// Characters [first, first + count) of `s`, counted from 1, blanks where `s` ends.
std::string Cols(std::string_view s, std::size_t first, std::size_t count) {
  // `first` must be at least 1, as 0 would wrap below zero. Cols("12", 1, 5) gives "12" and three
  // blanks.
  std::string out(count, ' ');
  for (std::size_t i = 0; i < count && first - 1 + i < s.size(); ++i) out[i] = s[first - 1 + i];
  return out;
}

// The printf cut-and-pad of "%-w.ws".
std::string Field(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

// Two characters of `s` from position `pos` (0-based), as many as there are.
std::string Pair(std::string_view s, std::size_t pos) {
  return pos < s.size() ? std::string(s.substr(pos, 2)) : std::string();
}

// Blanks are skipped wherever they stand, so " 7" and "7 " both read as 7, while one other
// character makes the whole text 0. The callers pass at most two characters, which keeps the
// result within 99.
int TwoDigits(std::string_view s) {
  int n = 0;
  bool any = false;
  for (char c : s) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    any = true;
  }
  return any ? n : 0;
}

std::string Trimmed(std::string_view s) { return std::string(platform::TrimBlanks(s)); }

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool gNextAscending = true;  // the flag starts at descending; a click flips it first

}  // namespace

std::vector<jobs::ColumnInfo> Columns() {
  return {{"UserName", 180, false}, {"ID", 60, false},        {"Job Type(s)", 110, false},
          {"Max Files", 70, false}, {"User Type", 160, false}, {"QA", 40, false}};
}

std::string UserTypeName(int number) {
  switch (number) {
    case 1: return "Dictator";
    case 2: return "Administrator";
    case 3: return "Admin (limited privileges)";
    default: return "Transcriptionist";
  }
}

int UserTypeNumber(std::string_view name) {
  if (name.size() < 8) return 0;
  // The eighth letters are r in "Dictator", t in "Administrator", l in "Admin (limited
  // privileges)" and i in "Transcriptionist", which falls to the default. A renamed type must keep
  // its letter distinct.
  switch (name[7]) {
    case 'r': return 1;
    case 't': return 2;
    case 'l': return 3;
    default: return 0;
  }
}

jobs::JobRow RowOfRecord(std::string_view record) {
  jobs::JobRow row;
  row.caption = Cols(record, 6, 25);
  row.sub.resize(kColumnCount - 1);
  row.SetText(kColId, Cols(record, 1, 5));
  // The first grant stands apart from the other four in the record. Joined with single blanks they
  // make 14 characters, the pairs starting at 0, 3, 6, 9 and 12 as kGrantPos expects.
  row.SetText(kColJobTypes, Cols(record, 31, 2) + " " + Cols(record, 37, 2) + " " + Cols(record, 39, 2) + " " +
                                Cols(record, 41, 2) + " " + Cols(record, 43, 2));
  row.SetText(kColMaxFiles, Cols(record, 33, 2));
  const int type = TwoDigits(Cols(record, 35, 2));
  row.SetText(kColUserType, UserTypeName(type));
  row.SetText(kColQa, Cols(record, 45, 1));
  // Two digits can read as up to 99. A type such as 07 gets image 0, to match the name
  // UserTypeName gives it, and is written back as 00.
  row.image = type >= 0 && type <= 3 ? type : 0;
  return row;
}

std::string RecordOfRow(const jobs::JobRow& row) {
  const std::string& jobTypes = row.Text(kColJobTypes);
  char type[8];
  std::snprintf(type, sizeof type, "%-2.2i", UserTypeNumber(row.Text(kColUserType)));
  std::string r = Field(row.Text(kColId), 5) + Field(row.caption, 25) + Field(Pair(jobTypes, 0), 2) +
                  Field(row.Text(kColMaxFiles), 2) + type;
  for (std::size_t i = 1; i < kGrantPos.size(); ++i) r += Field(Pair(jobTypes, kGrantPos[i]), 2);
  // The QA text is added as it stands, so it must be one character: 5 + 25 + 2 + 2 + 2 + 8 + 1
  // makes the 45.
  return r + row.Text(kColQa);
}

std::vector<jobs::JobRow> ReadUsers(const std::string& path) {
  std::vector<jobs::JobRow> rows;
  for (const std::string& r : permissions::ReadRecords(path)) rows.push_back(RowOfRecord(r));
  return rows;
}

std::error_code WriteUsers(const std::string& path, const std::vector<jobs::JobRow>& rows) {
  if (rows.empty()) {
    // With no rows and no file the wanted state is already there, so this counts as success.
    if (!platform::FileExists(path)) return {};
    return platform::DeleteFile(path);
  }
  if (rows.size() > kMaxUsers) return std::make_error_code(std::errc::value_too_large);
  std::string text = "[Startup]\r\n";
  // The longest line is "U9999=" (6), the record (45) and CR LF (2), 53 characters, within the 55
  // reserved for each row.
  text.reserve(rows.size() * (kRecordLength + 10));
  // Keys are numbered afresh without gaps, because reading stops at the first missing one.
  for (std::size_t i = 0; i < rows.size(); ++i) text += "U" + std::to_string(i) + "=" + RecordOfRow(rows[i]) + "\r\n";
  return platform::WriteWholeFile(path, text);
}

std::string UsersReportText(const std::vector<jobs::JobRow>& rows) {
  std::string out = "\r\nUser Name                   ID      Job Type(s)         Max Files  User Type\r\n";
  out += std::string(76, '-') + "\r\n\r\n";
  for (const jobs::JobRow& r : rows) {
    // The columns start at 0, 28, 36, 56 and 67, under their headings; "User Type" ends at 76, the
    // length of the dashed line.
    out += Field(r.caption, 25) + "   " + Field(r.Text(kColId), 6) + "  " + Field(r.Text(kColJobTypes), 15) +
           "     " + Field(r.Text(kColMaxFiles), 2) + "         " + r.Text(kColUserType) + "\r\n";
  }
  return out + "\r\n\r\nTotal:  " + std::to_string(rows.size());
}

void SortUsers(jobs::JobList& list, int column, bool ascending) {
  list.SortBy(column, ascending, [column](const jobs::JobRow& a, const jobs::JobRow& b) {
    return jobs::CompareListText(a.Text(column), b.Text(column));
  });
}

bool NextSortAscending() {
  const bool ascending = gNextAscending;
  gNextAscending = !gNextAscending;
  return ascending;
}

std::array<int, 5> GrantsOfText(std::string_view jobTypes) {
  std::array<int, 5> g{};
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = TwoDigits(Pair(jobTypes, kGrantPos[i]));
  return g;
}

std::optional<std::string> CheckEntry(Entry& e) {
  e.name = Trimmed(e.name);
  e.id = Trimmed(e.id);
  e.maxFiles = Trimmed(e.maxFiles);
  if (e.name.empty()) return "No User Name entered.";
  if (e.id.size() < 4 || e.id.size() > 5 || !AllDigits(e.id)) return "User ID must be 4 or 5 numeric digits.";
  // An empty maximum passes, since all_of holds for no characters, and is stored as two blanks.
  // "-1" is short enough but fails on its sign.
  if (e.maxFiles.size() > 2 || !AllDigits(e.maxFiles)) return "Maximum Files must be a value between 0 and 99";
  if (e.maxFiles.size() == 1) e.maxFiles = "0" + e.maxFiles;
  return std::nullopt;
}

jobs::JobRow RowOfEntry(const Entry& e) {
  jobs::JobRow row;
  row.caption = e.name;
  row.sub.resize(kColumnCount - 1);
  std::string jobTypes;
  for (std::size_t i = 0; i < e.picked.size(); ++i) {
    // A grant the lists cannot show (above today's job types) stays as stored.
    const int n = e.picked[i] < 0 ? e.stored[i] : e.picked[i];
    char pair[8];
    // The clamp keeps each grant two characters wide; a third digit would shift the pairs after it
    // away from kGrantPos.
    std::snprintf(pair, sizeof pair, "%.2i", std::clamp(n, 0, 99));
    if (i) jobTypes += ' ';
    jobTypes += std::string(pair) == "00" ? "  " : pair;
  }
  row.SetText(kColId, e.id);
  row.SetText(kColJobTypes, jobTypes);
  row.SetText(kColMaxFiles, e.maxFiles);
  row.SetText(kColUserType, UserTypeName(e.userType));
  row.SetText(kColQa, e.qa && e.userType == 0 ? "Y" : " ");
  row.image = e.userType;
  return row;
}

std::string VoxRecord(std::string_view firstBytes) {
  // The cut comes before control characters are blanked; otherwise the line break would turn into
  // a blank and the second line would run on into the record.
  std::string line(firstBytes.substr(0, firstBytes.find_first_of("\r\n")));
  // The cast keeps bytes above 0x7f: as signed chars they would be negative, count as below 0x20
  // and be blanked, breaking names in UTF-8.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  if (line.size() < kVoxRecordLength) line.resize(kVoxRecordLength, ' ');
  return line;
}

ImportResult ImportVoxUsers(jobs::JobList& list, const std::string& folder) {
  std::vector<std::string> names = platform::ListNames(folder, "*.vox", platform::EntryKind::File);
  std::sort(names.begin(), names.end());
  ImportResult result;
  list.BeginUpdate();
  for (const std::string& name : names) {
    // The record is the file's first line; a voice file that happens to carry the
    // extension gives no 4-5 digit ID and is passed over.
    std::ifstream in(platform::JoinPath(folder, name), std::ios::binary);
    char buffer[512];
    in.read(buffer, sizeof buffer);
    // A file that cannot be opened gives a count of 0, hence an all-blank record without an ID,
    // and is passed over below.
    const std::string record = VoxRecord(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
    const std::string id = Trimmed(record.substr(0, 5));
    // The order matters: std::stoi throws on text without digits, and at most five digits fit an
    // int.
    if (id.size() < 4 || !AllDigits(id) || std::stoi(id) == 0) continue;
    bool known = false;
    // Rows added earlier in this run are compared too, so of two files with one ID the first by
    // name wins.
    for (const jobs::JobRow& r : list.Rows())
      if (Trimmed(r.Text(kColId)) == id) known = true;
    if (known) continue;
    // This comes after the duplicate check, so a user already in the list is not counted as
    // refused.
    if (static_cast<std::size_t>(list.Count()) >= kMaxUsers) {
      ++result.refused;
      continue;
    }
    jobs::JobRow row;
    row.caption = record.substr(5, 25);
    row.sub.resize(kColumnCount - 1);
    // Left-aligned as the editor stores it: " 5678" kept as it stands would lose its
    // blank to the profile reader, which trims values, and the record would read
    // back one column to the left.
    row.SetText(kColId, Field(id, 5));
    row.SetText(kColJobTypes, record.substr(30, 2));
    row.SetText(kColMaxFiles, "  ");
    row.SetText(kColUserType, record[76] == 'D' ? "Dictator" : "Transcriptionist");
    row.SetText(kColQa, " ");
    row.image = 0;
    list.AddRow(std::move(row));
    ++result.added;
  }
  list.EndUpdate();
  return result;
}

}  // namespace users
