// Fuzzes the listing parser with server lines: the first byte picks a name or a long
// listing. Every reported name is the end of its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/ftp/FTP.h"

namespace {
struct Probe : CFTP {
  bool check = true;  // a line holding NUL reaches the event cut short
  int FireDirList(const char* entry, const char* name, bool, std::int32_t, const char*) override {
    const std::size_t e = std::strlen(entry), n = std::strlen(name);
    if (check && (n > e || std::memcmp(entry + e - n, name, n) != 0)) std::abort();
    return 0;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Probe* probe = new Probe;
  probe->check = std::memchr(data + 1, 0, size - 1) == nullptr;
  probe->ParseListLine(reinterpret_cast<const char*>(data + 1), static_cast<std::uint32_t>(size - 1), data[0] & 1);
  return 0;
}
