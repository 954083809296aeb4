// Fuzzes the reply rules with server lines: the first byte picks the command's case
// (ABOR, ABOR after a transfer), the rest is split into lines at LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/ftp/FTP.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FtpReplyReader reader((data[0] & 1) != 0, (data[0] & 2) != 0);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto step = reader.Take(line.data(), line.size());
    if (step == FtpReplyReader::kNextLine) continue;
    // A reply ends only on a final line: never on a preliminary one, success only on
    // 2xx/3xx (and on 426 to ABOR).
    if (!line.empty() && line[0] == '1') std::abort();
    const bool aborted = (data[0] & 1) != 0 && line.substr(0, 3) == "426";
    if (step == FtpReplyReader::kSuccess && !aborted && (line.empty() || (line[0] != '2' && line[0] != '3')))
      std::abort();
    break;
  }
  return 0;
}
