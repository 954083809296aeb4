#include "app/core/FileCipher.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>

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

// A finished file that could not be put in the target's place, with the placing's
// error as it gave it: its own words, also where that is no plain system error.
class PlacingError : public EFileError {
 public:
  explicit PlacingError(std::error_code ec)
      : EFileError("Rijndael: Error writing output file", ec.value(), true), code_(ec) {}
  const std::error_code& code() const noexcept { return code_; }

 private:
  std::error_code code_;
};

// A new, empty file of the owner's alone beside `target`, written through the
// descriptor it was made with and removed unless committed.
class PartFile {
 public:
  explicit PartFile(const std::string& target) : staged_(target) {
    if (staged_.fd() < 0) throw EFileError("Rijndael: Could not open output file", staged_.error().value(), true);
  }
  int fd() const { return staged_.fd(); }
  // Puts the finished file in the target's place (replacing it).
  void Commit() {
    if (std::error_code ec = staged_.Commit()) throw PlacingError(ec);
  }

 private:
  platform::StagedFile staged_;
};

// What the log adds to "Error: Decrypting <target>" for a target that could not be
// written: the disk and the system's reason (a full disk is no wrong pass phrase), or
// the placing's own words where the placing refused the file (another program changed
// it while it was put in place: no fault of the disk).
std::string WriteReason(const std::error_code& ec) {
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return ": " + ec.message();
  return ": could not write to the disk: " + ec.message();
}

// The same for a failure of the component: the reason of a file the system refused.
std::string SystemReason(const EFileError& e, const std::string& source) {
  if (e.SystemError() == 0) return {};
  const std::error_code ec(e.SystemError(), std::generic_category());
  if (e.Writing()) return WriteReason(ec);
  return ": could not read " + platform::PathText(source) + ": " + ec.message();
}

}  // namespace

namespace {

// Every encryption's start: the IV, the key, and a source to read.
void PrepareEncryption(TRijndael& cipher, const std::string& passPhrase, const std::string& source) {
  cipher.LoadIVString(kTransferIV);
  cipher.InitialiseString(passPhrase);
  if (!platform::FileExists(source)) throw EFileError("Rijndael: Input file not found");
}

}  // namespace

void EncryptFile(TRijndael& cipher, const std::string& passPhrase, const std::string& source,
                 const std::string& target) {
  BurnGuard burn{cipher};
  PrepareEncryption(cipher, passPhrase, source);
  PartFile part(target);
  cipher.EncFile(source, part.fd());
  part.Commit();
}

void EncryptFile(TRijndael& cipher, const std::string& passPhrase, const std::string& source, int fd) {
  BurnGuard burn{cipher};
  PrepareEncryption(cipher, passPhrase, source);
  cipher.EncFile(source, fd);
}

bool DecryptFile(TRijndael& cipher, const std::string& passPhrase, const std::string& source,
                 const std::string& target, const std::function<void(const std::string&)>& log) {
  auto fail = [&](const std::string& reason) {
    if (log) log("Error: Decrypting " + platform::PathText(target) + reason);
    return false;
  };
  const std::optional<std::uint64_t> size = platform::FileSize(source);
  if (!size || *size == 0) {
    // Nothing was encrypted: an empty file travels as it is.
    if (std::error_code ec = platform::CopyFile(source, target, platform::CopyMode::Replace))
      return fail(size ? WriteReason(ec) : std::string());
    return true;
  }
  BurnGuard burn{cipher};
  try {
    cipher.LoadIVString(kTransferIV);
    cipher.InitialiseString(passPhrase);
    PartFile part(target);
    cipher.DecFile(source, part.fd());
    part.Commit();
  } catch (const PlacingError& e) {
    return fail(WriteReason(e.code()));
  } catch (const EFileError& e) {
    return fail(SystemReason(e, source));
  } catch (const std::exception&) {
    return fail({});
  }
  return true;
}

}  // namespace filecipher
