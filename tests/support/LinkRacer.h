#pragma once
// What another process sharing a folder can do to a staging file: a thread that
// watches the folder (inotify) and swaps every new file whose name it wants for a
// symbolic link to a file elsewhere, in one rename, as soon as the file appears. A
// writer that opens its staging file again by name, or renames it without looking
// whether the name still leads to it, then writes through the link or puts the link
// in its target's place.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tmtest {

class LinkRacer {
 public:
  // Swaps the files made in `folder` whose names `wanted` takes for links to `victim`.
  LinkRacer(const std::string& folder, const std::string& victim, std::function<bool(const std::string& name)> wanted);
  ~LinkRacer();  // stops the thread
  LinkRacer(const LinkRacer&) = delete;
  LinkRacer& operator=(const LinkRacer&) = delete;
  // How many files were swapped so far.
  int Swaps() const { return swaps_; }

 private:
  void Run();
  std::string folder_, victim_;
  std::function<bool(const std::string&)> wanted_;
  int watch_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

}  // namespace tmtest
