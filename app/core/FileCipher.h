#pragma once
// Encryption of job files, header files and documents for their way to and from the
// server: AES ciphertext of the whole file (no header), padded to 16-byte blocks,
// under a key folded from the user's pass phrase (the EncryptPassword setting, taken
// as its Windows-1252 bytes). The other side of the service reads exactly this.
//
// Both operations write to a temporary file beside the target and replace the
// target only when the whole file is done, so a failure never leaves a partial
// file under the target's name nor harms a good file already there. The cipher
// component is burnt (key and IV forgotten) after every operation.
#include <functional>
#include <string>

class TRijndael;

namespace filecipher {

// The initialisation-vector text loaded before every operation.
inline constexpr char kTransferIV[] = "Quelmo47";

// Writes the encrypted form of `source` to `target`, replacing it. Failures of the
// component (unreadable source, unwritable target, empty pass phrase) are thrown
// as its exceptions (EFileError, EKeyError).
void EncryptFile(TRijndael& cipher, const std::string& passPhrase, const std::string& source,
                 const std::string& target);
// The same written at the open file `fd`'s position (a staging file of the caller's).
void EncryptFile(TRijndael& cipher, const std::string& passPhrase, const std::string& source, int fd);

// Writes the decrypted form of `source` to `target`, replacing it; an empty source
// is copied as it is. True on success. On failure (missing source, ciphertext that
// is no whole number of blocks or whose padding is wrong, as a wrong pass phrase
// or a truncated download gives, or a target that cannot be written) `log` hears
// "Error: Decrypting <target>", the target is left as it was and false returns.
// Where the system refused a file the line goes on with the reason: ": could not
// write to the disk: No space left on device", or the source that could not be read;
// where the placing refused the finished file, with the placing's own words (": the
// file was changed by another program while it was put in place").
bool DecryptFile(TRijndael& cipher, const std::string& passPhrase, const std::string& source,
                 const std::string& target, const std::function<void(const std::string&)>& log);

}  // namespace filecipher
