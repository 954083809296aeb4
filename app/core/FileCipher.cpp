#include "app/core/FileCipher.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "crypto/Rijndael.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace filecipher {
namespace {

// Forgets key and IV however the operation ends.
struct BurnGuard {
  TRijndael& cipher;
  ~BurnGuard() { cipher.Burn(); }
};

// A new, empty file of the owner's alone beside `target`, removed unless committed.
class PartFile {
 public:
  explicit PartFile(const std::string& target) : staged_(target) {
    if (staged_.path().empty()) throw EFileError("Rijndael: Could not open output file");
  }
  const std::string& path() const { return staged_.path(); }
  // Puts the finished file in the target's place (replacing it).
  void Commit() {
    if (staged_.Commit()) throw EFileError("Rijndael: Could not open output file");
  }

 private:
  platform::StagedFile staged_;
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
    if (log) log("Error: Decrypting " + platform::PathText(target));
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
