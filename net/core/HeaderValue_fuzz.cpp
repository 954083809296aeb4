// Fuzzes cutting a received header line into name and value, and the header values
// made of outside text (subjects, address lists, file names): whatever the text,
// a line break in the result is a fold (CR LF and a TAB), never a new header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/core/DynStr.h"

namespace {

void CheckFolds(const DynStr& s) {
  const char* p = s.Data();
  for (std::uint32_t i = 0; i < s.Length(); ++i) {
    if (p[i] == '\r' && !(i + 2 < s.Length() && p[i + 1] == '\n' && p[i + 2] == '\t')) std::abort();
    if (p[i] == '\n' && !(i > 0 && p[i - 1] == '\r')) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t width = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  DynStrRFC822 line;
  line.Set(static_cast<std::uint32_t>(text.size()), text.data());
  line.HeaderValue();

  DynStrJRFC822 value;
  value.EncodeText(text.c_str(), width, 1);
  CheckFolds(value);
  value.EncodeAddressList(text.c_str(), width, 1);
  CheckFolds(value);
  value.SetFolded(text.c_str(), width);
  CheckFolds(value);
  DynStrJ param;
  param.AppendHeaderParam("name", text.data(), static_cast<std::uint32_t>(text.size()), 1);
  CheckFolds(param);
  return 0;
}
