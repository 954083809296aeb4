// Fuzzes the MIME parser on outside bytes, from memory (action 2) and from a file
// (action 1): every part's data lies inside the input.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/mail/Mime.h"
#include "platform/env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool fromFile = data[0] & 1;
  const bool headersApart = data[0] & 2;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  CMIME mime;
  if (headersApart) {
    // The first line (up to a blank line) given as the message's headers.
    const std::size_t cut = input.find("\n\n");
    const std::string headers = input.substr(0, cut == std::string::npos ? input.size() : cut);
    mime.MessageHeaders.Set(static_cast<std::uint32_t>(headers.size()), headers.data());
    input = cut == std::string::npos ? std::string() : input.substr(cut + 2);
  }
  std::string path;
  if (fromFile) {
    path = platform::TempFolder() + "/mimefuzzXXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return 0;
    if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      close(fd);
      unlink(path.c_str());
      return 0;
    }
    close(fd);
    mime.Message.SetText(path.c_str());
  } else {
    mime.Message.Set(static_cast<std::uint32_t>(input.size()), input.data());
  }
  const int rc = mime.DoAction(fromFile ? CMIME::kParseFile : CMIME::kParseString);
  if (rc == 0) {
    for (std::uint32_t k = 0; k < mime.PartCount(); ++k) {
      const CMIMEPart& p = mime.Part(k);
      if (std::uint64_t(p.DataOffset) + p.DataLength > input.size()) std::abort();
      if (p.Encoding < 0 || p.Encoding > kEncUnknown) std::abort();
    }
  }
  if (mime.CurrentAction != 0) std::abort();
  if (fromFile) unlink(path.c_str());
  return 0;
}
