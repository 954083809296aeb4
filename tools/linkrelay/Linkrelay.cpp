/*
 * Turns one login URL into a settings.ini in the current folder. Run removes the old reply, checks
 * the input, fetches the URL and hands an acceptable body to WriteReply unchanged; refusals and
 * exceptions go through Refuse, which writes a failure reply the same way and gives exit code 1.
 */
#include "tools/linkrelay/Linkrelay.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "net/http/KivHttps.h"

namespace linkrelay {

bool WriteReply(const std::string& bytes) {
  char name[] = "settings.ini.XXXXXX";
  const int fd = ::mkstemp(name);  // mode 0600
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so the final name is not given to data that has yet to reach the
  // disk.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(name, kReplyFile) == 0;
  if (!ok) ::unlink(name);
  return ok;
}

namespace {

int Refuse(const std::string& reason) {
  std::string text = reason;
  // A line break in the reason would start a new line in the reply file, which could pass for
  // another entry.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  WriteReply("[Startup]\r\nSuccess=0\r\nReason=" + text + "\r\n");
  std::fprintf(stderr, "linkrelay: %s\n", text.c_str());
  return 1;
}

// Looks for the words, not the value: a service's own Success=0 reply passes, is kept as it came,
// and Run returns 0.
bool HoldsReply(const std::string& body) {
  return body.find("[Startup]") != std::string::npos && body.find("Success") != std::string::npos;
}

}  // namespace

int Run(int extraArguments, const std::string& input, int timeoutSeconds) {
  // Whatever happens, an old reply never survives to be read as this one's.
  ::unlink(kReplyFile);
  if (extraArguments != 0) return Refuse("The login URL must come on standard input, never as an argument.");
  std::string url = input;
  const std::size_t end = url.find_first_of("\r\n");
  if (end != std::string::npos) url.resize(end);
  if (strncasecmp(url.c_str(), "https://", 8) != 0) return Refuse("The login URL must be an https URL.");
  try {
    TkivHTTPS http;
    // A deadline for the whole fetch, not a limit on silence: a server that sends a
    // byte now and then must not keep the login waiting.
    http.SetTimeout(timeoutSeconds);
    http.Config("AbsoluteTimeout=true");
    http.SetFollowRedirects(frNever);
    // One byte above the accepted size, so a body of exactly 65536 bytes can be told from a longer
    // one.
    http.Config("MaxTransferredData=" + std::to_string(kMaxBody + 1));
    http.Get(url);
    const std::string body = http.TransferredData();
    if (body.size() > kMaxBody) return Refuse("The login service's reply is too long.");
    if (!HoldsReply(body)) return Refuse("The login service's reply holds no login result.");
    if (!WriteReply(body)) return Refuse("The login result could not be written.");
    return 0;
  } catch (const std::exception& e) {
    return Refuse(e.what());
  }
}

}  // namespace linkrelay
