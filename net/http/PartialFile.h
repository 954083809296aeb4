// The body of a download on its way into LocalFile: written to "<LocalFile>.partial"
// (owner-only) and renamed over LocalFile only when the response was complete, so a
// cut or failed transfer never replaces a good file.
#pragma once

#include <cstddef>
#include <string>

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
  // file removed) on any failure. Nothing open: true.
  bool Commit();
  // Closes and removes it.
  void Discard();

 private:
  int fd_ = -1;
  std::string target_, name_;
};

}  // namespace http
