#pragma once
// A data folder for the job-list benchmarks: `jobs` voice files spread over
// type1..type9 with a header file for every second job, made in a folder of its
// own under the temporary folder and removed again.
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace bench {

// A data folder with `jobs` voice files over type1..type9 and a header file for
// every second job.
class Store {
 public:
  explicit Store(int jobs) : jobs_(jobs) {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / ("tm-bench-store-" + std::to_string(::getpid()) + "_" + std::to_string(jobs));
    fs::create_directories(root_ / "Headers");
    for (int t = 1; t <= 9; ++t) fs::create_directories(root_ / ("type" + std::to_string(t)));
    const char letters[] = "NSTUDCE";
    for (int i = 0; i < jobs; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "%c %02d%02d-%03d-%04d 0000 07 dictation%d.wav", letters[i % 7],
                    1 + i / 900 % 12, 1 + i / 30 % 28, 1 + i % 999, 1000 + i % 50, i);
      const auto path = root_ / ("type" + std::to_string(1 + i % 9)) / name;
      std::FILE* f = std::fopen(path.c_str(), "wbe");
      std::fputs("RIFF", f);
      std::fclose(f);
      if (i % 2 == 0) {
        std::string header = std::string("_ ") + (name + 2);
        header = header.substr(0, header.size() - 4) + "Smith, Ann.hdr";
        std::FILE* h = std::fopen((root_ / "Headers" / header).c_str(), "wbe");
        std::fputs("\"Account\",\"Report Type\"\r\n\"Acme, Inc\",\"Consult\",\"Ann\",\"Smith\"\r\n", h);
        std::fclose(h);
      }
    }
  }
  ~Store() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }
  int jobs() const { return jobs_; }

 private:
  std::filesystem::path root_;
  int jobs_;
};

}  // namespace bench
