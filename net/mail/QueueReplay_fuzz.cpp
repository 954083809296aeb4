// Fuzzes the reading of a queue file for its replay: command lines never hold a
// line break, and commands and data together never come to more than the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/mail/Smtp.h"
#include "platform/env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = platform::TempFolder() + "/queuefuzzXXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return 0;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (written) {
    QueueFileReader reader;
    std::size_t total = 0;
    if (reader.Open(path.c_str()) == 0) {
      std::string line;
      int rc;
      while ((rc = reader.NextCommand(line)) == 0) {
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos) std::abort();
        total += line.size();
        if (line == "DATA") {
          reader.StartData();
          break;
        }
      }
      const char* bytes;
      std::uint32_t length;
      while (reader.NextData(&bytes, &length) == 0) {
        if (length == 0) std::abort();
        total += length;
      }
      if (total > size) std::abort();
    }
  }
  unlink(path.c_str());
  return 0;
}
