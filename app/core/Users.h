#pragma once
// The users editor's logic: user permission records and the rows of its list,
// the add/edit dialog's checks, the list's sort, perm.ini written back, the users
// report and the import of user files from the Kestrel system.
//
// A record is 45 characters: ID (1-5), name (6-30), first job-type grant (31-32),
// maximum files (33-34), user type (35-36), grants 2-5 (37-44), QA letter (45).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/core/LocalJobList.h"

namespace users {

// Columns of the editor's list (the name is the row's caption).
enum Column : int { kColName = 0, kColId, kColJobTypes, kColMaxFiles, kColUserType, kColQa, kColumnCount };
std::vector<jobs::ColumnInfo> Columns();

// "Transcriptionist", "Dictator", "Administrator", "Admin (limited privileges)";
// any other number is a transcriptionist.
std::string UserTypeName(int number);
// The number of a type name, told by its eighth character.
int UserTypeNumber(std::string_view name);

// The list row of a record (a shorter record counts as ending in blanks).
jobs::JobRow RowOfRecord(std::string_view record);
// The record of a list row.
std::string RecordOfRow(const jobs::JobRow& row);

// The most users a permission file holds: its keys end at U9999.
inline constexpr std::size_t kMaxUsers = 10000;
// What the users editor says, and logs, when an add or import would pass kMaxUsers.
inline constexpr char kListFullText[] = "The user list is full: the permission file holds at most 10,000 users.";

// The rows of a permission file (perm.ini or perm.dat).
std::vector<jobs::JobRow> ReadUsers(const std::string& path);
// Replaces perm.ini by the rows under U0, U1 ... in list order, in one rename (owner
// only); no rows: the file is deleted. More than kMaxUsers rows are refused
// (value_too_large): they could not be read back. A failure leaves the earlier file.
std::error_code WriteUsers(const std::string& path, const std::vector<jobs::JobRow>& rows);

// users.txt (CR LF).
std::string UsersReportText(const std::vector<jobs::JobRow>& rows);

// The list's sort: every column compares its text with the lists' text order
// ("Max Files" too). The direction flips with every header click, for the life of
// the program, starting from descending.
void SortUsers(jobs::JobList& list, int column, bool ascending);
bool NextSortAscending();

// The job-type grants of a "Job Type(s)" text (positions 1, 4, 7, 10, 13): the number
// each pair reads as, 0 for blanks.
std::array<int, 5> GrantsOfText(std::string_view jobTypes);

// What the add/edit dialog holds when OK is pressed.
struct Entry {
  std::string name, id, maxFiles;
  // Picked item of each job-type list (its job-type number; 0 all/none); -1 when the
  // list shows no selection, which keeps `stored`.
  std::array<int, 5> picked{0, 0, 0, 0, 0};
  std::array<int, 5> stored{0, 0, 0, 0, 0};
  int userType = 0;
  bool qa = false;
};
// Trims the three texts in place, checks them and gives a one-character maximum its
// leading zero. The error text when a check fails (the dialog stays open).
std::optional<std::string> CheckEntry(Entry& e);
// The row an accepted entry makes.
jobs::JobRow RowOfEntry(const Entry& e);

// The user record of a Kestrel user file: its first line, padded with blanks to 77
// characters, control characters made blanks.
std::string VoxRecord(std::string_view firstBytes);
// Appends the users of the *.vox files in `folder` (name order) to `list`, skipping
// files whose ID is not 4-5 digits, is 0, or is in the list already. The ID is kept
// left-aligned, as the editor stores it. Users that would pass kMaxUsers are
// not added, and counted as refused.
struct ImportResult {
  int added = 0;
  int refused = 0;
};
ImportResult ImportVoxUsers(jobs::JobList& list, const std::string& folder);

}  // namespace users
