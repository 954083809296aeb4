// Fuzzes the user records that come from outside: the first line of a Kestrel user
// file and a record of the server's permission file. A record read into a list row and
// written back keeps its 45 columns (the user type made one of the four), and no
// control character of a user file reaches a row.
#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/core/Users.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string vox = users::VoxRecord(bytes);
  if (vox.size() < 77) std::abort();
  for (unsigned char c : vox)
    if (c < 0x20 || c == 0x7f || c == '\r' || c == '\n') std::abort();

  std::string padded = bytes.substr(0, 45);
  padded.resize(45, ' ');
  const jobs::JobRow row = users::RowOfRecord(bytes);
  const std::string record = users::RecordOfRow(row);
  if (record.size() != 45) std::abort();
  if (record.compare(0, 34, padded, 0, 34) != 0 || record.compare(36, 9, padded, 36, 9) != 0) std::abort();
  const int type = users::UserTypeNumber(row.Text(users::kColUserType));
  if (type < 0 || type > 3 || record[34] != '0' || record[35] != '0' + type) std::abort();
  const std::array<int, 5> grants = users::GrantsOfText(row.Text(users::kColJobTypes));
  for (int g : grants)
    if (g < 0 || g > 99) std::abort();
  users::UsersReportText({row});
  return 0;
}
