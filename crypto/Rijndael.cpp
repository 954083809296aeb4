/*
 * Runs one block cipher core in four chaining modes over single blocks, a fixed buffer, files,
 * streams and strings. A key, and outside ECB an IV, must be set before data is processed, which
 * CheckKeys enforces at the public entry points. The larger operations read a chunk, pad the last
 * one, and send it through EncryptChunk or DecryptChunk to the per-block mode steps. Those steps
 * share Chain and Save, and files and streams also share Buffer, so one object can carry only one
 * operation at a time. Failures leave as the exceptions of RijnErrors.h.
 */
#include "crypto/Rijndael.h"

#include "platform/base64.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const KeyLengthError = "Rijndael: Key must be between 1 and 255 bytes";
const char* const KeyNotSetError = "Rijndael: Key not set";
const char* const IVNotSetError = "Rijndael: IV not set";
const char* const CBCMACModeError = "Rijndael: Mode must be CBC for CBCMAC";
const char* const InputNotFoundError = "Rijndael: Input file not found";
const char* const OutputOpenError = "Rijndael: Could not open output file";
const char* const OutputWriteError = "Rijndael: Error writing output file";
const char* const InputReadError = "Rijndael: Error reading input";
const char* const TooShortError = "Rijndael: Input not valid - too short";
const char* const PartialBlockError = "Rijndael: Input not valid - not a whole number of blocks";
const char* const PaddingError = "Rijndael: Input not valid - bad padding";
// The 4112 is BufferSize (4096 + 16) written out by hand; change the text when ChunkSize changes.
const char* const BufferCountError = "Rijndael: Input not valid - buffer count must be a positive multiple of 16 up to 4112";

namespace b64 = platform::base64;

// A character's position is its value: "+" is 0, "-" is 1, "0" is 2, "A" is 12, "a" is 38 and "z"
// is 63. Reordering it would make texts already encoded unreadable.
constexpr b64::Alphabet SixBitAlphabet{"+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"};
// Base64 decoding skips "=" wherever it stands and counts any other character
// outside the alphabet as 0; the six-bit decoding takes every character as it comes.
constexpr b64::Policy MimePolicy{b64::Outside::Zero, b64::Pad::Skip};
constexpr b64::Policy SixBitPolicy{b64::Outside::Zero, b64::Pad::None};

// XORs 16 bytes of src into dst. The copies through memcpy let both pointers have any alignment,
// as blocks may start anywhere in a caller's data.
inline void Xor16(uint8_t* dst, const uint8_t* src)
{
    uint64_t a[2], b[2];
    std::memcpy(a, dst, 16);
    std::memcpy(b, src, 16);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(dst, a, 16);
}

// Closes on every exit, exceptions included, but drops the result of fclose. Output that must be
// known to be complete goes through CloseOutput instead.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenInput(const std::string& path)
{
    FilePtr f(std::fopen(path.c_str(), "rbe"));
    const int error = errno;
    struct stat st;
    if (!f) throw EFileError(InputNotFoundError, error);
    // On Linux fopen opens a directory for reading without complaint and only the first read
    // fails, so a directory is turned away here, before an output is created.
    if (fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) throw EFileError(InputNotFoundError, EISDIR);
    return f;
}

// Ciphertext to decrypt: a regular file that is no whole number of blocks is refused
// before any output is made.
FilePtr OpenCipherText(const std::string& path)
{
    FilePtr f = OpenInput(path);
    struct stat st;
    // Pipes and devices have no meaningful size to test; for them DecFileTo finds a partial block
    // while reading.
    if (fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size % 16 != 0)
        throw EInputError(PartialBlockError);
    return f;
}

// Whether the open output is the input itself: writing would destroy the data
// before a byte of it was read.
bool IsInput(const struct stat& out, std::FILE* input)
{
    struct stat in;
    // Device and inode together identify a file, so another spelling of the path, a symbolic link
    // or a hard link is recognised too.
    return fstat(fileno(input), &in) == 0 && S_ISREG(in.st_mode) && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

// Takes over fd: the returned stream closes it, and when no stream can be made it is closed here.
// Callers must not close it themselves.
FilePtr OutputStream(int fd)
{
    FilePtr f(::fdopen(fd, "wb"));
    if (!f) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw EFileError(OutputOpenError, error, true);
    }
    return f;
}

// The output is created (or emptied) only when it is not the input itself.
FilePtr OpenOutput(const std::string& path, std::FILE* input)
{
    struct stat out;
    // This has to come before the open below, whose O_TRUNC would already have emptied the input.
    if (::stat(path.c_str(), &out) == 0 && IsInput(out, input)) throw EFileError(OutputOpenError, EINVAL, true);
    // The output is the user's data: private, also when an older file let others read it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, platform::kPrivateFileMode);
    if (fd < 0) throw EFileError(OutputOpenError, errno, true);
    platform::MakePrivate(fd);
    return OutputStream(fd);
}

// A stream of its own onto the caller's descriptor, which stays open when it closes.
FilePtr OpenOutput(int fd, std::FILE* input)
{
    struct stat out;
    // A negative fd never reaches fstat, so errno would be stale; EBADF is given in its place.
    if (fd < 0 || fstat(fd, &out) != 0) throw EFileError(OutputOpenError, fd < 0 ? EBADF : errno, true);
    if (IsInput(out, input)) throw EFileError(OutputOpenError, EINVAL, true);
    platform::MakePrivate(fd);
    // The duplicate shares its file offset with the caller's descriptor, so writing starts at the
    // caller's position and moves it along.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw EFileError(OutputOpenError, errno, true);
    return OutputStream(own);
}

// Fills the chunk as far as the input goes; tells whether the input is now at its end.
size_t ReadChunk(std::FILE* f, uint8_t* buffer, size_t count, bool& atEnd)
{
    size_t n = std::fread(buffer, 1, count, f);
    if (std::ferror(f)) throw EFileError(InputReadError, errno);
    atEnd = n < count;
    if (!atEnd) {
        // A full chunk does not tell whether more follows, so one byte is read ahead and put back.
        // For a file of exactly 4096 bytes this sets atEnd with the first chunk, and the pad is
        // then added to, or stripped from, that chunk.
        int c = std::fgetc(f);
        if (c == EOF) {
            if (std::ferror(f)) throw EFileError(InputReadError, errno);
            atEnd = true;
        } else {
            std::ungetc(c, f);
        }
    }
    return n;
}

void WriteChunk(std::FILE* f, const uint8_t* buffer, size_t count)
{
    if (count && std::fwrite(buffer, 1, count, f) != count) throw EFileError(OutputWriteError, errno, true);
}

// Every successful file operation must end here, since the deleter would hide a failed flush. The
// pointer is released first because fclose ends the stream even when it fails, and a second close
// would be invalid.
void CloseOutput(FilePtr& f)
{
    // A full disk often shows only when the buffered rest is flushed.
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0) throw EFileError(OutputWriteError, errno, true);
}

// Read may deliver less than asked, so it is repeated until count bytes are there. A stream that
// ends early raises an error; a return therefore means exactly count bytes, and a count of 0 reads
// nothing.
size_t ReadStream(TCipherStream& s, uint8_t* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        size_t n = s.Read(buffer + done, count - done);
        if (n == 0) break;
        done += n;
    }
    if (done != count) throw EFileError(InputReadError);
    return done;
}

// Unlike reading, a short write is not continued but counts as a failure, with no system error
// number to pass on.
void WriteStream(TCipherStream& s, const uint8_t* buffer, size_t count)
{
    if (count && s.Write(buffer, count) != count) throw EFileError(OutputWriteError, 0, true);
}

// Appends 1..16 bytes of the pad length after length bytes; returns the padded length.
size_t AddPadding(uint8_t* data, size_t length)
{
    // Gives 16, not 0, for whole blocks, so there is a pad to remove in every case: length 17 gets
    // 15 bytes of 15 and becomes 32, length 16 gets 16 bytes of 16 and becomes 32. The data must
    // have room for 16 more bytes.
    size_t p = 16 - length % 16;
    std::memset(data + length, int(p), p);
    return length + p;
}

} // namespace

size_t MimeEncodedLength(size_t count) { return b64::EncodedLength(count); }

uint8_t SixBitValue(char c)
{
    // The cast keeps characters above 127 from becoming negative indexes; a negative table entry
    // marks a character outside the alphabet.
    const signed char v = SixBitAlphabet.values[static_cast<unsigned char>(c)];
    return v < 0 ? 0 : uint8_t(v);
}

TRijndael::TRijndael() = default;

TRijndael::TRijndael(TCipherMode mode, TKeySize size) : CipherMode(mode), KeySize(size) {}

TRijndael::~TRijndael()
{
    Burn();
}

// ---- keys and IV ----

void TRijndael::InitialiseString(const std::string& key)
{
    InitialiseByte(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// Folds the key to the size KeySize has now and sets up the core. With 128 bits a 20-byte key has
// its bytes 16 to 19 XORed onto bytes 0 to 3. A bad length throws before anything changes, so an
// earlier key stays in force. Chain and IVSet are not touched: a loaded IV remains loaded.
void TRijndael::InitialiseByte(const uint8_t* key, size_t length)
{
    if (length < 1 || length > 255) throw EKeyError(KeyLengthError);
    std::memset(Save, 0, sizeof Save);
    std::memset(Work, 0, sizeof Work);
    const size_t n = KeySize == TKeySize::Small128 ? 16 : KeySize == TKeySize::Med192 ? 24 : 32;
    uint8_t folded[32] = {};
    for (size_t i = 0; i < length; ++i) folded[i % n] ^= key[i];
    Rijndael_Core_Key_setup(Core, folded, n);
    // A plain memset on a local that is not read again may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(folded, sizeof folded);
    KeySet = true;
}

void TRijndael::LoadIVString(const std::string& iv)
{
    LoadIVByte(reinterpret_cast<const uint8_t*>(iv.data()), iv.size());
}

// Starts a new chain; call it before each message that is to begin from the IV. An 8-byte IV
// leaves bytes 8 to 15 zero, and an empty one gives a zero block that still counts as loaded.
void TRijndael::LoadIVByte(const uint8_t* iv, size_t length)
{
    std::memset(Chain, 0, sizeof Chain);
    for (size_t i = 0; i < length; ++i) Chain[i % 16] ^= iv[i];
    IVSet = true;
}

void TRijndael::CheckKeys() const
{
    if (!KeySet) throw EKeyError(KeyNotSetError);
    // The mode is looked at on each call, so switching from ECB to another mode without loading an
    // IV raises the error at the next operation.
    if (CipherMode != TCipherMode::ECB && !IVSet) throw EKeyError(IVNotSetError);
}

// ---- mode steps ----

void TRijndael::EncStep(uint8_t* b)
{
    // Works in place on 16 bytes. On leaving, Chain holds what the next block needs: the
    // ciphertext block in CBC and CFB, the last keystream block in OFB.
    switch (CipherMode) {
    case TCipherMode::ECB:
        Core.Rijndael_Core_Block_Encrypt(b);
        break;
    case TCipherMode::CBC:
        Xor16(b, Chain);
        Core.Rijndael_Core_Block_Encrypt(b);
        std::memcpy(Chain, b, 16);
        break;
    case TCipherMode::CFB:
        // The keystream block is made in Save; Chain then takes the ciphertext, which DecStep can
        // rebuild from its own input.
        std::memcpy(Save, Chain, 16);
        Core.Rijndael_Core_Block_Encrypt(Save);
        Xor16(b, Save);
        std::memcpy(Chain, b, 16);
        break;
    case TCipherMode::OFB:
        Core.Rijndael_Core_Block_Encrypt(Chain);
        Xor16(b, Chain);
        break;
    }
}

void TRijndael::DecStep(uint8_t* b)
{
    switch (CipherMode) {
    case TCipherMode::ECB:
        Core.Rijndael_Core_Block_Decrypt(b);
        break;
    case TCipherMode::CBC:
        // The block is overwritten in place, yet its ciphertext is the next chain value, so it is
        // kept in Save first.
        std::memcpy(Save, b, 16);
        Core.Rijndael_Core_Block_Decrypt(b);
        Xor16(b, Chain);
        std::memcpy(Chain, Save, 16);
        break;
    case TCipherMode::CFB:
        std::memcpy(Save, b, 16);
        // CFB and OFB use the core's encrypt direction for decryption too, since both sides need
        // the same keystream to XOR with.
        Core.Rijndael_Core_Block_Encrypt(Chain); // the chain is replaced below anyway
        Xor16(b, Chain);
        std::memcpy(Chain, Save, 16);
        break;
    case TCipherMode::OFB:
        Core.Rijndael_Core_Block_Encrypt(Chain);
        Xor16(b, Chain);
        break;
    }
}

void TRijndael::EncBlock(const TBlock& input, TBlock& output)
{
    CheckKeys();
    // memmove allows input and output to be the same block or to overlap.
    std::memmove(output, input, 16);
    EncStep(output);
}

void TRijndael::DecBlock(const TBlock& input, TBlock& output)
{
    CheckKeys();
    std::memmove(output, input, 16);
    DecStep(output);
}

void TRijndael::EncryptBlockMode(TBlock& block)
{
    CheckKeys();
    EncStep(block);
}

void TRijndael::DecryptBlockMode(TBlock& block)
{
    CheckKeys();
    DecStep(block);
}

void TRijndael::CheckBufferCount(size_t count) const
{
    if (count == 0 || count % 16 != 0 || count > BufferSize)
        throw EInputError(BufferCountError);
}

// The mode steps over count bytes (whole blocks) in place; ECB, which chains nothing,
// hands the core all blocks at once.
void TRijndael::EncryptChunk(uint8_t* data, size_t count)
{
    // count must be a multiple of 16; the loop would otherwise run past the end of the data.
    // Callers pad or check first.
    if (CipherMode == TCipherMode::ECB) return Core.EncryptBlocks(data, count / 16);
    for (size_t i = 0; i < count; i += 16) EncStep(data + i);
}

void TRijndael::DecryptChunk(uint8_t* data, size_t count)
{
    if (CipherMode == TCipherMode::ECB) return Core.DecryptBlocks(data, count / 16);
    for (size_t i = 0; i < count; i += 16) DecStep(data + i);
}

// Encrypts what the caller placed in FileBuffer, without adding a pad. Successive calls continue
// the same chain.
void TRijndael::EncryptBuffer(size_t count)
{
    CheckKeys();
    CheckBufferCount(count);
    EncryptChunk(Buffer, count);
}

void TRijndael::DecryptBuffer(size_t count)
{
    CheckKeys();
    CheckBufferCount(count);
    DecryptChunk(Buffer, count);
}

// The output is zeroed before the checks, so a caller that catches the exception holds zeros
// rather than old data. Chain is only copied, so the message can go on afterwards; before any data
// it is still the IV.
void TRijndael::CBCMACBlock(TBlock& output)
{
    std::memset(output, 0, 16);
    if (CipherMode != TCipherMode::CBC) throw EKeyError(CBCMACModeError);
    CheckKeys();
    std::memcpy(output, Chain, 16);
}

// Gives 32 upper-case hex digits, high half first: byte 0xA7 becomes "A7".
std::string TRijndael::CBCMACString()
{
    TBlock mac;
    CBCMACBlock(mac);
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : mac) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// Afterwards CheckKeys refuses work until a key, and outside ECB an IV, is set again; the mode,
// key size and string mode stay. Core is wiped as raw bytes, so it must not gain members that own
// memory.
void TRijndael::Burn()
{
    KeySet = false;
    IVSet = false;
    explicit_bzero(Chain, sizeof Chain);
    explicit_bzero(Save, sizeof Save);
    explicit_bzero(Work, sizeof Work);
    // Nothing can use these before the next key set-up; clearing them keeps the key
    // and the last plaintext chunk out of memory that outlives the operation.
    explicit_bzero(&Core, sizeof Core);
    explicit_bzero(Buffer, sizeof Buffer);
}

// The pad length of a decrypted final chunk, checked: a wrong key or damaged data
// shows as a last byte outside 1..16 and must not pass as a good decryption.
size_t TRijndael::StripPadding(const uint8_t* chunk, size_t length) const
{
    // length must be at least 1. Only the last byte is examined: with length 4096 and a last byte
    // of 5, 4091 bytes remain.
    uint8_t p = chunk[length - 1];
    if (p < 1 || p > 16 || p > length) throw EInputError(PaddingError);
    return length - p;
}

// ---- files ----

void TRijndael::EncFile(const std::string& inputPath, const std::string& outputPath)
{
    // The order matters: a missing key or input raises its error before the output is created or
    // emptied.
    CheckKeys();
    FilePtr in = OpenInput(inputPath);
    FilePtr out = OpenOutput(outputPath, in.get());
    EncFileTo(in.get(), out.get());
    CloseOutput(out);
}

void TRijndael::EncFile(const std::string& inputPath, int outputFd)
{
    CheckKeys();
    FilePtr in = OpenInput(inputPath);
    FilePtr out = OpenOutput(outputFd, in.get());
    EncFileTo(in.get(), out.get());
    CloseOutput(out);
}

// The pad can only be checked in the last chunk, when earlier chunks have been written, so after
// an EInputError the output may hold part of the plaintext.
void TRijndael::DecFile(const std::string& inputPath, const std::string& outputPath)
{
    CheckKeys();
    FilePtr in = OpenCipherText(inputPath);
    FilePtr out = OpenOutput(outputPath, in.get());
    DecFileTo(in.get(), out.get());
    CloseOutput(out);
}

void TRijndael::DecFile(const std::string& inputPath, int outputFd)
{
    CheckKeys();
    FilePtr in = OpenCipherText(inputPath);
    FilePtr out = OpenOutput(outputFd, in.get());
    DecFileTo(in.get(), out.get());
    CloseOutput(out);
}

// Each chunk before the last is a full 4096 bytes, hence whole blocks, and only the last is
// padded, to at most 4112 bytes. An empty file therefore becomes one block of padding.
void TRijndael::EncFileTo(std::FILE* input, std::FILE* output)
{
    bool atEnd = false;
    while (!atEnd) {
        size_t n = ReadChunk(input, Buffer, ChunkSize, atEnd);
        if (atEnd) n = AddPadding(Buffer, n);
        if (n) {
            EncryptChunk(Buffer, n);
            WriteChunk(output, Buffer, n);
        }
    }
}

void TRijndael::DecFileTo(std::FILE* input, std::FILE* output)
{
    bool atEnd = false;
    while (!atEnd) {
        size_t n = ReadChunk(input, Buffer, ChunkSize, atEnd);
        // Catches input whose length was not known at opening, such as a pipe.
        if (n % 16 != 0) throw EInputError(PartialBlockError);
        DecryptChunk(Buffer, n);
        // Empty input has no last byte to look at and gives an empty output.
        if (atEnd && n) n = StripPadding(Buffer, n);
        WriteChunk(output, Buffer, n);
    }
}

// ---- streams ----

void TRijndael::EncStream(TCipherStream& input, TCipherStream& output)
{
    CheckKeys();
    const int64_t size = input.Size();
    input.SetPosition(0);
    output.SetPosition(0);
    // Differs from EncFile, which turns empty input into one block of padding.
    if (size <= 0) return;
    int64_t remaining = size;
    while (remaining >= int64_t(ChunkSize)) {
        ReadStream(input, Buffer, ChunkSize);
        EncryptChunk(Buffer, ChunkSize);
        WriteStream(output, Buffer, ChunkSize);
        remaining -= int64_t(ChunkSize);
    }
    // Here 0 to 4095 bytes are left. For a stream of 4096 bytes nothing more is read and a block
    // of sixteen 16s is written.
    size_t n = ReadStream(input, Buffer, size_t(remaining));
    n = AddPadding(Buffer, n);
    EncryptChunk(Buffer, n);
    WriteStream(output, Buffer, n);
}

void TRijndael::DecStream(TCipherStream& input, TCipherStream& output)
{
    CheckKeys();
    const int64_t size = input.Size();
    input.SetPosition(0);
    output.SetPosition(0);
    if (size <= 0) return;
    if (size % 16 != 0) throw EInputError(PartialBlockError);
    int64_t remaining = size;
    while (remaining > 0) {
        // The pad sits in the last chunk, which may be a pure pad: 4112 bytes are handled as 4096
        // and then 16, of which StripPadding can leave 0 to write.
        size_t n = remaining > int64_t(ChunkSize) ? ChunkSize : size_t(remaining);
        ReadStream(input, Buffer, n);
        DecryptChunk(Buffer, n);
        remaining -= int64_t(n);
        if (remaining == 0) n = StripPadding(Buffer, n);
        WriteStream(output, Buffer, n);
    }
}

// ---- texts ----

void TRijndael::EncString(const std::string& input, std::string& output)
{
    CheckKeys();
    // Cleared before input is read, so the two must be different strings.
    output.clear();
    if (input.empty()) return;
    // The extra 16 bytes are room for the longest pad; the resize below cuts the rest. A 5-byte
    // text becomes 16 bytes, which is 24 characters in smMime and 22 in smEncode.
    std::string data(input.size() + 16, '\0');
    std::memcpy(data.data(), input.data(), input.size());
    data.resize(AddPadding(reinterpret_cast<uint8_t*>(data.data()), input.size()));
    EncryptChunk(reinterpret_cast<uint8_t*>(data.data()), data.size());
    switch (StringMode) {
    case TStringMode::smMime: output = MimeEncodeString(data); break;
    case TStringMode::smEncode: output = EncodeString(data); break;
    case TStringMode::smNormal: output = std::move(data); break;
    }
}

void TRijndael::DecString(const std::string& input, std::string& output)
{
    CheckKeys();
    output.clear();
    if (input.empty()) return;
    std::string data;
    switch (StringMode) {
    case TStringMode::smMime: data = MimeDecodeString(input); break;
    case TStringMode::smEncode: data = DecodeString(input); break;
    case TStringMode::smNormal: data = input; break;
    }
    // Lengths are checked after decoding, on the raw ciphertext, because the text form is longer.
    if (data.size() < 16) throw EInputError(TooShortError);
    if (data.size() % 16 != 0) throw EInputError(PartialBlockError);
    DecryptChunk(reinterpret_cast<uint8_t*>(data.data()), data.size());
    uint8_t b = uint8_t(data.back());
    data.resize(data.size() - (b >= 1 && b <= 16 ? b : 1));
    output = std::move(data);
}

// ---- encodings ----

void TRijndael::MimeEncode(const uint8_t* input, char* output, size_t count)
{
    b64::Encode(input, count, output);
}

void TRijndael::MimeDecode(const char* input, size_t count, uint8_t* output, size_t& outputCount)
{
    // The caller provides count * 3 / 4 bytes of room; outputCount tells how many were used.
    outputCount = b64::Decode(input, count, output, MimePolicy);
}

std::string TRijndael::MimeEncodeString(const std::string& input)
{
    std::string out(MimeEncodedLength(input.size()), '\0');
    MimeEncode(reinterpret_cast<const uint8_t*>(input.data()), out.data(), input.size());
    return out;
}

std::string TRijndael::MimeDecodeString(const std::string& input)
{
    // Sized for the most that can come out, then cut to what did: "QQ==" reserves 3 bytes and
    // yields 1.
    std::string out(input.size() * 3 / 4, '\0');
    size_t n = 0;
    MimeDecode(input.data(), input.size(), reinterpret_cast<uint8_t*>(out.data()), n);
    out.resize(n);
    return out;
}

std::string TRijndael::EncodeString(const std::string& input)
{
    // The false leaves out the "=" padding, in the length as in the encoding, so 1 byte gives 2
    // characters rather than 4.
    std::string out(b64::EncodedLength(input.size(), false), '\0');
    b64::Encode(input.data(), input.size(), out.data(), SixBitAlphabet, false);
    return out;
}

std::string TRijndael::DecodeString(const std::string& input)
{
    std::string out(input.size() * 3 / 4, '\0');
    out.resize(b64::Decode(input.data(), input.size(), out.data(), SixBitPolicy, SixBitAlphabet));
    return out;
}
