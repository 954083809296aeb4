#pragma once
// What another process sharing a folder can do to a staging file: a thread that
// watches the folder (inotify) and swaps every new file whose name it wants for a
// symbolic link to a file elsewhere, in one rename, as soon as the file appears. A
// writer that opens its staging file again by name, or renames it without looking
// whether the name still leads to it, then writes through the link or puts the link
// in its target's place.
//
// Given the Folders kind, it goes for the placing folders instead (new folders whose
// names it wants): it keeps trying to swap the file "f" in such a folder for the link
// from the moment the folder appears until the swap succeeds or the folder is gone. A
// placing that takes what it finds under "f" for the file it looked at puts the link
// in its target's place.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tmtest {

class LinkRacer {
 public:
  enum class Kind { Files, Folders };
  // Swaps the files made in `folder` whose names `wanted` takes (or the "f" in the
  // folders made there whose names it takes) for links to `victim`.
  LinkRacer(const std::string& folder, const std::string& victim, std::function<bool(const std::string& name)> wanted,
            Kind kind = Kind::Files);
  ~LinkRacer();  // stops the thread
  LinkRacer(const LinkRacer&) = delete;
  LinkRacer& operator=(const LinkRacer&) = delete;
  // How many files were swapped so far.
  int Swaps() const { return swaps_; }

 private:
  void Run();
  // Swaps "f" in the folder `path` once it appears; gives up when the folder is gone.
  void SwapWithin(const std::string& path, const std::string& link);
  std::string folder_, victim_;
  std::function<bool(const std::string&)> wanted_;
  Kind kind_;
  int watch_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

}  // namespace tmtest
