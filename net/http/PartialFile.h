// The body of a download on its way into LocalFile: written to "<LocalFile>.partial"
// (owner-only) through the descriptor it was created with, and renamed over LocalFile
// only when the response was complete, so a cut or failed transfer never replaces a
// good file; and only while the name still leads to that file, so nothing put under
// the name meanwhile (a link) takes LocalFile's place.
#pragma once

#include <cstddef>
#include <string>

#include "platform/fs.h"

namespace http {

class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { Discard(); }

  // Creates "<target>.partial" anew (whatever had the name, a link too, is removed,
  // never written through); false when it cannot be created.
  bool Open(const std::string& target);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes every byte; false on a failure.
  bool Write(const char* bytes, std::size_t count);
  // Flushes it to the disk and renames it over the target; false (and the partial
  // name removed, the target left as it was) on any failure, also when the name no
  // longer leads to the file written. Nothing open: true.
  bool Commit();
  // Closes and removes it.
  void Discard();

 private:
  int fd_ = -1;
  std::string target_, name_;
};

}  // namespace http
