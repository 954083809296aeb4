#pragma once
// The machine's load average as /proc/loadavg gives it ("1.05 0.80 0.62"), printed
// beside benchmark figures so a reader can tell a busy machine's from an idle one's.
#include <cstdio>
#include <fstream>
#include <string>

inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}
