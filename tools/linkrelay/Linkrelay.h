// The web login's companion: reads the login URL (https only) from standard input,
// fetches it, and leaves the reply as settings.ini in the current folder. A 2xx
// body holding "[Startup]" and "Success" is the reply file itself; anything else
// gives a reply file of its own with Success=0 and the Reason.
//
// The URL carries the password, so it never comes as an argument (an argument list
// is readable by every local user) and is never printed, nor is the body.
#pragma once

#include <string>

namespace linkrelay {

inline constexpr const char* kReplyFile = "settings.ini";
inline constexpr std::size_t kMaxBody = 65536;
// The whole fetch (connection, TLS handshake, request, body) ends after this long.
inline constexpr int kTimeoutSeconds = 30;

// The program: `argc` counts the arguments besides the program name. Returns the
// exit code (0 when the server's reply file was written, 1 otherwise).
int Run(int extraArguments, const std::string& standardInput, int timeoutSeconds = kTimeoutSeconds);

// Writes settings.ini through a 0600 temporary file and a rename; false on failure.
bool WriteReply(const std::string& bytes);

}  // namespace linkrelay
