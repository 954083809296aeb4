// Mail text speed: Shift_JIS -> ISO-2022-JP and back over a 16 MB Japanese body
// beside the iconv command, and the streams the MIME coders write and read through
// beside cp and wc -l on the same file. Best of three runs each; one line per
// figure: project, peer, ratio (project / peer, below 1 is faster).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include "net/core/DynStr.h"
#include "net/core/Streams.h"

namespace {

double BestMs(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < best) best = ms;
  }
  return best;
}

void Shell(const std::string& line) {
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    std::exit(1);
  }
}

void Report(const char* what, double project, const char* peer, double peerMs, double megabytes) {
  std::printf("%-34s project %8.1f ms (%6.1f MB/s)\n", what, project, megabytes * 1000 / project);
  std::printf("%-34s %-7s %8.1f ms (%6.1f MB/s)\n", "", peer, peerMs, megabytes * 1000 / peerMs);
  std::printf("%-34s ratio   %8.2f\n", "", project / peerMs);
}

}  // namespace

int main() {
  std::string text;
  // A meeting memo line: kanji, kana, ASCII and a line end, as a mail body has them.
  while (text.size() < (16u << 20)) text += "\x89\xef\x8b\x63\x82\xcc\x8b\x4c\x98\x5e memo 2024-05-01\r\n";
  const double mb = double(text.size()) / (1 << 20);
  char dir[] = "/tmp/tm_text_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string sjis = std::string(dir) + "/body.sjis", jis = std::string(dir) + "/body.jis";
  {
    FILE* f = std::fopen(sjis.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  DynStrJ converted;
  const double toJis = BestMs([&] {
    converted.Clear();
    converted.ToJIS(text.c_str());
  });
  {
    FILE* f = std::fopen(jis.c_str(), "wb");
    std::fwrite(converted.Data(), 1, converted.Length(), f);
    std::fclose(f);
  }
  const double iconvTo = BestMs([&] { Shell("iconv -f SHIFT_JIS -t ISO-2022-JP " + sjis + " > /dev/null"); });
  Report("ToJIS (16 MB Shift_JIS)", toJis, "iconv", iconvTo, mb);

  DynStrJ back;
  const double fromJis = BestMs([&] {
    back.Clear();
    back.FromJIS(converted.Data());
  });
  const double iconvFrom = BestMs([&] { Shell("iconv -f ISO-2022-JP -t SHIFT_JIS " + jis + " > /dev/null"); });
  Report("FromJIS (16 MB ISO-2022-JP)", fromJis, "iconv", iconvFrom, mb);

  const std::string out = std::string(dir) + "/out.bin", copy = std::string(dir) + "/copy.bin";
  const double write = BestMs([&] {
    MyFileStream s(nullptr, true, 1, nullptr, nullptr, 0);
    s.Open(out.c_str(), MyStream::kWrite, true, 524288);
    s.PutString(text.data(), std::uint32_t(text.size()));
    s.Flush();
  });
  const double cp = BestMs([&] { Shell("cp " + sjis + " " + copy); });
  Report("MyFileStream::PutString (16 MB)", write, "cp", cp, mb);

  const double lines = BestMs([&] {
    MyFileStream s(nullptr, false, 1, nullptr, nullptr, 0);
    s.Open(sjis.c_str(), MyStream::kRead, false, 0);
    char line[1024];
    while (s.ReadLine(line, 1022) > 0) {
    }
  });
  const double wc = BestMs([&] { Shell("wc -l " + sjis + " > /dev/null"); });
  Report("MyFileStream::ReadLine (16 MB)", lines, "wc -l", wc, mb);

  Shell("rm -rf " + std::string(dir));
  return 0;
}
