#include "app/core/FileCipher.h"


#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "crypto/Rijndael.h"
#include "platform/fs.h"

namespace filecipher {
namespace {

// Forgets key and IV however the operation ends.
struct BurnGuard {
  TRijndael& cipher;
  ~BurnGuard() { cipher.Burn(); }
};

// A new, empty file beside `target` that is removed again unless committed.
class PartFile {
 public:
  explicit PartFile(const std::string& target) : target_(target) {
    for (int i = 0; i < 100 && path_.empty(); ++i) {
      std::string name = target + ".~" + std::to_string(getpid()) + "_" + std::to_string(i);
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        path_ = name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (path_.empty()) throw EFileError("Rijndael: Could not open output file");
  }
  ~PartFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::string& path() const { return path_; }
  // Puts the finished file in the target's place (replacing it).
  void Commit() {
    if (std::rename(path_.c_str(), target_.c_str()) != 0) throw EFileError("Rijndael: Could not open output file");
    path_.clear();
  }

 private:
  std::string target_;
  std::string path_;
};

}  // namespace

void EncryptFile(TRijndael& cipher, const std::string& passPhrase, const std::string& source,
                 const std::string& target) {
  BurnGuard burn{cipher};
  cipher.LoadIVString(kTransferIV);
  cipher.InitialiseString(passPhrase);
  if (!platform::FileExists(source)) throw EFileError("Rijndael: Input file not found");
  PartFile part(target);
  cipher.EncFile(source, part.path());
  part.Commit();
}

bool DecryptFile(TRijndael& cipher, const std::string& passPhrase, const std::string& source,
                 const std::string& target, const std::function<void(const std::string&)>& log) {
  auto fail = [&] {
    if (log) log("Error: Decrypting " + target);
    return false;
  };
  const std::optional<std::uint64_t> size = platform::FileSize(source);
  if (!size || *size == 0) {
    // Nothing was encrypted: an empty file travels as it is.
    if (platform::CopyFile(source, target, platform::CopyMode::Replace)) return fail();
    return true;
  }
  BurnGuard burn{cipher};
  try {
    cipher.LoadIVString(kTransferIV);
    cipher.InitialiseString(passPhrase);
    PartFile part(target);
    cipher.DecFile(source, part.path());
    part.Commit();
  } catch (const std::exception&) {
    return fail();
  }
  return true;
}

}  // namespace filecipher
