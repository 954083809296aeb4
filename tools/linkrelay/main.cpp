#include <unistd.h>

#include <string>

#include "tools/linkrelay/Linkrelay.h"

int main(int argc, char**) {
  std::string input;
  char buffer[4096];
  ssize_t n;
  // One line: the login window closes the pipe after it, but a line is enough.
  while (input.size() < 65536 && input.find('\n') == std::string::npos &&
         (n = ::read(0, buffer, sizeof buffer)) > 0)
    input.append(buffer, static_cast<std::size_t>(n));
  return linkrelay::Run(argc - 1, input);
}
