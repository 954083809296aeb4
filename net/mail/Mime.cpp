/*
 * Builds MIME messages from parts and splits them up again. SetPartText and SetPartFile fill the
 * parts, and DoAction then starts Encode or Parse. Encode copies the parts' Headers as they stand,
 * so they must have been built before. Parse records where the data of a part lies and how long it
 * is, but decodes nothing. Message holds the text itself or, for the file actions, the path; the
 * error text lives apart from it in CCore::Message.
 */
#include "net/mail/Mime.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "net/core/DynStr.h"
#include "net/mail/MailUtil.h"
#include "net/mail/MimeCoders.h"
#include "platform/fs.h"

namespace {

// Indexed by the encoding constants, with the unknown entry last as the fallback. The line end is
// part of each name, so BuildHeaders can close its last line with it.
constexpr const char* kEncodingNames[] = {"7bit\r\n", "quoted-printable\r\n", "base64\r\n",
                                          "8bit\r\n", "binary\r\n",           "unknown\r\n"};
// The dashes belong to the boundary itself. A delimiter line puts two more in front, so it starts
// with "----boundary".
constexpr char kBoundaryPrefix[] = "--boundary";
constexpr char kMimeVersion[] = "MIME-Version: 1.0 (produced by the Velloran! MIME Component)\r\n";

struct ExtensionType {
  const char* extension;
  std::int32_t encoding;
  const char* contentType;
};
// Compared without regard to case and as a whole: "JPG" finds the image/jpg row, while "jpeg"
// finds none and keeps the defaults of SetPartFile.
constexpr ExtensionType kExtensionTypes[] = {
    {"htm", kEncQuotedPrintable, "text/plain"},
    {"txt", kEncQuotedPrintable, "text/plain"},
    {"jpg", kEncBase64, "image/jpg"},
    {"gif", kEncBase64, "image/gif"},
    {"bmp", kEncBase64, "image/bmp"},
    {"exe", kEncBase64, "application/octet-stream"},
};

// An output stream that appends to a string and grows it as needed.
class DynStrOutStream : public MyStream {
 public:
  // Has no buffer of its own: the bytes go straight into the target, which must outlive the
  // stream.
  explicit DynStrOutStream(DynStr& target) : MyStream(nullptr, nullptr, 0), target_(target) { binary_ = true; }
  // There is nothing to open or to read; the read methods report an end of input.
  int Open(const char*, Access, bool, std::uint32_t) override { return 0; }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::uint32_t ReadLine(char* destination, std::uint32_t size) override {
    if (size) destination[0] = 0;
    return 0;
  }
  int PutChar(char c) override { return PutString(&c, 1); }
  // A count of 0 means that the bytes are a zero-terminated string. A failed append is also stored
  // as the stream's error, because Encode ignores the results of its writes and asks for the error
  // once at the end.
  int PutString(const void* bytes, std::uint32_t count) override {
    if (count == 0) count = static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(bytes)));
    if (target_.Append(bytes, count) != 0) {
      SetError(stream_error::kFull);
      return stream_error::kFull;
    }
    return 0;
  }
  int Flush() override { return error_; }

 private:
  DynStr& target_;
};

// A parameter value made safe to stand between double quotes: a quote and a
// backslash are escaped, control bytes become "_".
std::string QuotableValue(const char* bytes, std::uint32_t length) {
  // For example a"b becomes a\"b, and a line break inside a file name becomes "_", so it can't
  // start a new header line.
  std::string out;
  out.reserve(length + 4);
  for (std::uint32_t i = 0; i < length; ++i) {
    // Read as unsigned, so bytes from 128 up pass through unchanged instead of counting as control
    // bytes.
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Blanks, control bytes, the semicolon and DEL end a token; bytes from 128 up do not.
bool IsTokenEnd(unsigned char c) { return c <= ' ' || c == ';' || c == 127; }

// One header field of a block of header lines: the name before ":", the value token
// after it and the parameters after the token, continuation lines included.
bool NextHeaderField(const std::string& block, std::size_t& pos, std::string& name, std::string& value,
                     std::string& params) {
  while (pos < block.size()) {
    std::size_t end = pos;
    for (;;) {
      // A line that starts with a blank or a tab continues the field before it, so the field ends
      // at the first LF that isn't followed by one of them, or at the end of the block.
      const std::size_t lf = block.find('\n', end);
      if (lf == std::string::npos) {
        end = block.size();
        break;
      }
      end = lf + 1;
      if (end >= block.size() || (block[end] != ' ' && block[end] != '\t')) break;
    }
    std::string field = block.substr(pos, end - pos);
    // Moved on before the field is examined, so a line without a colon is skipped and the loop
    // still advances.
    pos = end;
    while (!field.empty() && (field.back() == '\n' || field.back() == '\r')) field.pop_back();
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    name = field.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::size_t p = colon + 1;
    while (p < field.size() && static_cast<unsigned char>(field[p]) <= ' ') ++p;
    // "Content-Type: text/plain; charset=x" gives the name "Content-Type", the value "text/plain"
    // and the parameters "charset=x".
    std::size_t q = p;
    while (q < field.size() && !IsTokenEnd(static_cast<unsigned char>(field[q]))) ++q;
    value = field.substr(p, q - p);
    while (q < field.size() && (static_cast<unsigned char>(field[q]) <= ' ' || field[q] == ';')) ++q;
    params = field.substr(q);
    return true;
  }
  return false;
}

// The value of a parameter whose text starts at `from`: line breaks and the blanks
// after them removed, then the text inside quotes or the token.
std::string ParamValue(const std::string& params, std::size_t from) {
  std::string text;
  // Folding is undone first, so a value broken over two lines is joined without a gap: "ab", a
  // line break, a blank and "cd" give "abcd".
  for (std::size_t i = from; i < params.size(); ++i) {
    if (params[i] == '\r' || params[i] == '\n') {
      while (i + 1 < params.size() && (params[i + 1] == ' ' || params[i + 1] == '\t' || params[i + 1] == '\r' ||
                                       params[i + 1] == '\n'))
        ++i;
      continue;
    }
    text += params[i];
  }
  if (!text.empty() && text[0] == '"') {
    std::string out;
    // A backslash is dropped and the character after it taken as it is, which reverses
    // QuotableValue for quotes and backslashes. Without a closing quote the value runs to the end
    // of the text.
    for (std::size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }
  std::size_t q = 0;
  while (q < text.size() && !IsTokenEnd(static_cast<unsigned char>(text[q]))) ++q;
  return text.substr(0, q);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the value of `key` (like "name=") starts in the parameters; with
// `wholeWord` a letter before the key does not count. npos when absent; `last`
// takes the last occurrence.
std::size_t FindParam(const std::string& params, const char* key, bool wholeWord, bool last) {
  std::size_t found = std::string::npos;
  const std::size_t n = std::strlen(key);
  for (std::size_t i = 0; i + n <= params.size(); ++i) {
    if (strncasecmp(params.c_str() + i, key, n) != 0) continue;
    // Keeps "name=" from matching inside "filename=", where the letter e stands in front of it.
    if (wholeWord && i > 0 && IsLetter(params[i - 1])) continue;
    found = i + n;
    if (!last) break;
  }
  return found;
}

// Used for Name and Filename, which may arrive in encoded form; other values are stored as
// received by SetStd.
int SetDecodedValue(DynStr& target, const std::string& value) {
  DynStrJ decoded;
  if (int rc = decoded.SetDecoded(value.c_str())) return rc;
  return target.Set(decoded.Length(), decoded.Data());
}

int SetStd(DynStr& target, const std::string& value) {
  return target.Set(static_cast<std::uint32_t>(value.size()), value.data());
}

// Guesses the decoded size from the encoded byte count. Quoted-printable turns 3000 into 3200 and
// has a floor of 1023; base64 turns 7200 into 7100, then 5325, then 5326. The products are formed
// in 64 bits so that large counts don't overflow. An unknown encoding leaves the current value
// alone.
std::uint32_t EstimateSize(std::int32_t encoding, std::uint32_t count, std::uint32_t current) {
  switch (encoding) {
    case kEnc7bit:
    case kEnc8bit:
    case kEncBinary:
      return count;
    case kEncQuotedPrintable: {
      const std::uint64_t s = std::uint64_t(count) * 16 / 15;
      return s < 1023 ? 1023 : static_cast<std::uint32_t>(s);
    }
    case kEncBase64:
      return static_cast<std::uint32_t>((std::uint64_t(count) * 71 / 72) * 3 / 4 + 1);
    default:
      return current;
  }
}

}  // namespace

// Any number outside the table, negative ones included, is written as unknown, so the lookup stays
// in range.
const char* EncodingName(std::int32_t encoding) {
  if (encoding < 0 || encoding > kEncUnknown) encoding = kEncUnknown;
  return kEncodingNames[encoding];
}

// Matches without regard to case and accepts a value that is just the beginning of a name, because
// the table entries end in CR LF. The first match wins: "b" gives base64, "bi" gives binary.
std::int32_t EncodingIndex(const char* value, std::uint32_t length) {
  // Needed because a comparison over zero characters would match the first entry.
  if (length == 0) return kEncUnknown;
  for (std::int32_t i = 0; i <= kEncUnknown; ++i)
    if (std::strlen(kEncodingNames[i]) >= length && strncasecmp(kEncodingNames[i], value, length) == 0) return i;
  return kEncUnknown;
}

// Collects the lines in a local string and stores them at the end, so a failure on the way leaves
// Headers empty instead of half built. Once rc is set, the remaining steps are skipped.
int CMIMEPart::BuildHeaders(int charsetMode) {
  Headers.Clear();
  DynStrJ h;
  int rc = 0;
  // Shares rc with the method by reference: it does nothing after a failure, and nothing for an
  // empty value, so unset names leave no trace in the header.
  auto param = [&](const char* name, const DynStr& value) {
    if (rc || value.Length() == 0) return;
    const std::string safe = QuotableValue(value.Data(), value.Length());
    rc = h.AppendChar(';');
    if (!rc) rc = h.AppendHeaderParam(name, safe.data(), static_cast<std::uint32_t>(safe.size()), charsetMode);
  };
  if (ContentType.Length()) {
    rc = h.AppendText("Content-Type: ");
    if (!rc) rc = h.Append(ContentType.Data(), ContentType.Length());
    param("name", Name);
    if (!rc && ContentTypeAttr.Length()) {
      rc = h.AppendText("; ");
      if (!rc) rc = h.Append(ContentTypeAttr.Data(), ContentTypeAttr.Length());
    }
    if (!rc) rc = h.AppendText("\r\n");
  }
  if (!rc && ContentId.Length()) {
    rc = h.AppendText("Content-Id: ");
    if (!rc) rc = h.Append(ContentId.Data(), ContentId.Length());
    if (!rc) rc = h.AppendText("\r\n");
  }
  if (!rc && ContentDisposition.Length()) {
    rc = h.AppendText("Content-Disposition: ");
    if (!rc) rc = h.Append(ContentDisposition.Data(), ContentDisposition.Length());
    param("name", Name);
    param("filename", Filename);
    if (!rc && ContentDispositionAttr.Length()) {
      rc = h.AppendText("; ");
      if (!rc) rc = h.Append(ContentDispositionAttr.Data(), ContentDispositionAttr.Length());
    }
    if (!rc) rc = h.AppendText("\r\n");
  }
  if (!rc) rc = h.AppendText("Content-Transfer-Encoding: ");
  if (!rc) rc = h.AppendText(EncodingName(Encoding));
  if (!rc) rc = Headers.Set(h.Length(), h.Data());
  return rc;
}

// The number is mixed into the generated boundary, so that two objects working at the same tick
// are unlikely to produce the same one.
CMIME::CMIME() : objectNumber_(mail::RandomNumber32()) {}

CMIME::~CMIME() = default;

// Sets the text and passes the code through, so that a caller can do both in its return statement.
int CMIME::Fail(int code, const char* text) {
  CCore::Message.SetText(text);
  return code;
}

void CMIME::FireProgress(int percent) {
  if (OnProgress) OnProgress(percent);
}

// Turns the progress of one part into that of the whole message while encoding. With 4 parts, the
// third one (index 2) at 50 percent gives 50 / 4 + 200 / 4 = 12 + 50 = 62. While parsing, the
// percentage already refers to the whole input.
void CMIME::ProgressCallback(void* user, int percent) {
  auto* self = static_cast<CMIME*>(user);
  const int n = static_cast<int>(self->PartCount());
  if (self->encoding_ && n > 0)
    self->FireProgress(percent / n + static_cast<int>(self->currentPart_) * 100 / n);
  else
    self->FireProgress(percent);
}

// Shrinking drops parts from the end, and growing adds empty ones. The parts are held by pointer,
// so a reference to a part that stays remains valid when the vector grows.
int CMIME::SetPartCount(std::uint32_t n) {
  try {
    while (parts_.size() > n) parts_.pop_back();
    while (parts_.size() < n) parts_.push_back(std::make_unique<CMIMEPart>());
  } catch (const std::bad_alloc&) {
    return SetError(core_error::kOutOfMemory);
  }
  return 0;
}

// Type and encoding are guessed while both are unset. If the caller has chosen either, the method
// returns early and the headers are left for the caller to build.
int CMIME::SetPartText(std::uint32_t index, const void* bytes, std::uint32_t length) {
  CCore::Message.Clear();
  if (index >= PartCount()) return Fail(mime_error::kInvalidPart, "Invalid PartIdx");
  CMIMEPart& part = Part(index);
  if (part.DecodedString.Set(length, bytes)) return SetError(core_error::kOutOfMemory);
  // Encode prefers a file to a string, so an earlier file must be forgotten for the new text to be
  // used.
  part.DecodedFile.Clear();
  part.Size = length;
  if (part.Encoding != 0 || part.ContentType.Length() != 0) return 0;
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  bool binary = false, del = false;
  for (std::uint32_t i = length; i-- > 0;) {
    const std::uint8_t c = b[i];
    // One control byte other than tab, LF and CR, or one byte from 128 up, settles on base64 and
    // ends the scan. DEL alone leads to quoted-printable, and the rest stays 7bit.
    if ((c < 32 && c != '\t' && c != '\n' && c != '\r') || c >= 128) {
      binary = true;
      break;
    }
    if (c == 127) del = true;
  }
  part.Encoding = binary ? kEncBase64 : del ? kEncQuotedPrintable : kEnc7bit;
  if (part.ContentType.SetText(binary ? "application/octet-stream" : "text/plain"))
    return SetError(core_error::kOutOfMemory);
  if (part.BuildHeaders(CharsetMode)) return SetError(core_error::kOutOfMemory);
  return 0;
}

// Stores the path and the size; the content is read later by Encode, so the file must still be
// there then. The type is guessed under the same condition as in SetPartText.
int CMIME::SetPartFile(std::uint32_t index, const char* path) {
  CCore::Message.Clear();
  if (index >= PartCount()) return Fail(mime_error::kInvalidPart, "Invalid PartIdx");
  const auto size = platform::FileSize(path);
  if (!size) return Fail(mime_error::kNoFile, "No file given");
  CMIMEPart& part = Part(index);
  if (part.DecodedFile.SetText(path)) return SetError(core_error::kOutOfMemory);
  part.Size = static_cast<std::uint32_t>(*size);
  if (part.Encoding != 0 || part.ContentType.Length() != 0) return 0;
  const std::string name = platform::BaseName(path);
  part.Encoding = kEncBase64;
  const char* type = "application/octet-stream";
  // The last dot counts: "a.tar.gz" is looked up as "gz", isn't in the table and goes out as
  // base64 with the general type.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const char* ext = name.c_str() + dot + 1;
    for (const auto& row : kExtensionTypes) {
      if (strcasecmp(row.extension, ext) == 0) {
        part.Encoding = row.encoding;
        type = row.contentType;
        break;
      }
    }
  }
  if (part.ContentType.SetText(type) || part.Name.SetText(name.c_str()) ||
      part.ContentDisposition.SetText("attachment") || part.Filename.SetText(name.c_str()) ||
      part.BuildHeaders(CharsetMode))
    return SetError(core_error::kOutOfMemory);
  return 0;
}

// Answers one setting itself and hands the rest to the base class.
int CMIME::Config(ConfigSetting& setting, const char** result) {
  CCore::Message.Clear();
  if (setting.Is("TempFilePath")) {
    if (setting.Query) return AnswerText(TempFilePath.Data(), result);
    return TempFilePath.Set(setting.Value.Length(), setting.Value.Data());
  }
  // CodePage and CharsetMode, and the answer to every other name.
  return CCore::Config(setting, result);
}

int CMIME::DoAction(int code) {
  CCore::Message.Clear();
  switch (code) {
    case kParseString0:
      if (CurrentAction != 0) return mime_error::kBusy;
      return Parse(kParseString);
    case kParseFile:
    case kParseString:
    case kEncodeFile:
    case kEncodeString: {
      CurrentAction = static_cast<std::uint8_t>(code);
      // Relies on the order of the action codes: the two parse codes come before the two encode
      // codes.
      const int rc = code <= kParseString ? Parse(code) : Encode(code);
      CurrentAction = 0;
      return rc;
    }
    // Forgets the message, its headers and the parts, while settings such as TempFilePath stay.
    case kReset:
      Boundary.Clear();
      ContentType.Clear();
      ContentTypeAttr.Clear();
      Message.Clear();
      MessageHeaders.Clear();
      parts_.clear();
      CurrentAction = 0;
      return 0;
    default:
      CurrentAction = 0;
      return 0;
  }
}

// Produces the body alone: the message's own header lines go to MessageHeaders and are not written
// to the output. Without parts it returns 0 and leaves Message as it was.
int CMIME::Encode(int action) {
  const std::uint32_t n = PartCount();
  if (n == 0) return 0;
  // A boundary that is already set is used again, whether it came from the caller or an earlier
  // run.
  if (Boundary.Length() == 0) {
    const std::tm t = mail::UtcNow();
    const std::uint32_t unique = mail::TickCount32() * objectNumber_ + 1;
    char text[128];
    // On Saturday 5 December 2026 at 03:04:05 the text is "--boundary.kiw.20261265345." followed
    // by the unique number; the 6 after the month is the weekday.
    std::snprintf(text, sizeof text, "%s.kiw.%04d%02d%d%d%d%d%d.%u", kBoundaryPrefix, t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_wday, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, unique);
    if (Boundary.SetText(text)) return SetError(core_error::kOutOfMemory);
  }
  int rc = MessageHeaders.SetText(kMimeVersion);
  if (n > 1) {
    // A type chosen by the caller is kept, while the attribute is rewritten so that it names the
    // boundary actually used.
    if (!rc && ContentType.Length() == 0) rc = ContentType.SetText("multipart/mixed");
    if (!rc) rc = ContentTypeAttr.SetText("boundary=\"");
    if (!rc) rc = ContentTypeAttr.Append(Boundary.Data(), Boundary.Length());
    if (!rc) rc = ContentTypeAttr.AppendChar('"');
    if (!rc) rc = MessageHeaders.AppendText("Content-Type: ");
    if (!rc) rc = MessageHeaders.Append(ContentType.Data(), ContentType.Length());
    if (!rc) rc = MessageHeaders.AppendText("; ");
    if (!rc) rc = MessageHeaders.Append(ContentTypeAttr.Data(), ContentTypeAttr.Length());
  } else {
    // A single part needs no boundary: its type and its header lines become those of the message,
    // and the output is just its encoded data.
    CMIMEPart& only = Part(0);
    if (!rc) rc = ContentType.Set(only.ContentType.Length(), only.ContentType.Data());
    if (!rc) rc = ContentTypeAttr.Set(only.ContentTypeAttr.Length(), only.ContentTypeAttr.Data());
    if (!rc) rc = MessageHeaders.Append(only.Headers.Data(), only.Headers.Length());
  }
  if (rc) return SetError(core_error::kOutOfMemory);

  // Declared before the output stream, which holds a reference to it and is therefore destroyed
  // first.
  DynStr memory;
  std::unique_ptr<MyStream> output;
  if (action == kEncodeFile) {
    auto file = std::make_unique<MyFileStream>(nullptr, true, 0, nullptr, nullptr, 0);
    if (int code = file->Open(Message.Data(), MyStream::kWrite, true, 65536)) return Fail(code, UUErrorText(code));
    output = std::move(file);
  } else {
    output = std::make_unique<DynStrOutStream>(memory);
  }
  encoding_ = true;
  // The share of one part in percent: 33 for three parts. With more than 100 parts the division
  // gives 0, and 1 is used instead.
  const std::uint16_t step = static_cast<std::uint16_t>(100 / n ? 100 / n : 1);
  int result = 0;
  DynStr line;
  for (std::uint32_t k = 0; k < n && result == 0; ++k) {
    currentPart_ = k;
    CMIMEPart& part = Part(k);
    if (n > 1) {
      line.Clear();
      // The line break before a delimiter belongs to the delimiter, not to the data of the part
      // before it. The first delimiter starts the output and has none.
      if (k > 0) line.AppendText("\r\n");
      line.AppendText("--");
      line.Append(Boundary.Data(), Boundary.Length());
      if (line.AppendText("\r\n")) {
        result = SetError(core_error::kOutOfMemory);
        break;
      }
      output->PutString(line.Data(), line.Length());
    }
    // Quoted-printable treats its source as lines of text; the other encodings need the bytes
    // unchanged and open it as binary.
    const bool text = part.Encoding == kEncQuotedPrintable;
    std::unique_ptr<MyStream> source;
    if (part.DecodedFile.Length()) {
      source = std::make_unique<MyFileStream>(nullptr, false, 0, &CMIME::ProgressCallback, this, step);
      if (int code = source->Open(part.DecodedFile.Data(), MyStream::kRead, !text, 65536)) {
        result = Fail(code, UUErrorText(code));
        break;
      }
    } else {
      source = std::make_unique<MyStringStream>(part.DecodedString.Data(), part.DecodedString.Length(),
                                                &CMIME::ProgressCallback, this, step);
      source->Open(nullptr, MyStream::kRead, !text, 0);
    }
    if (n > 1) {
      output->PutString(part.Headers.Data(), part.Headers.Length());
      output->PutString("\r\n", 2);
    }
    switch (part.Encoding) {
      case kEnc7bit:
      case kEnc8bit:
      case kEncBinary:
        result = CopyStream(*source, *output);
        break;
      case kEncQuotedPrintable:
        result = QPEncodeStream(*source, *output);
        break;
      case kEncBase64:
        result = Base64EncodeStream(*source, *output);
        break;
      default:
        break;
    }
    if (result) CCore::Message.SetText(UUErrorText(result));
  }
  if (result == 0 && n > 1) {
    line.SetText("\r\n--");
    line.Append(Boundary.Data(), Boundary.Length());
    if (line.AppendText("--\r\n")) result = SetError(core_error::kOutOfMemory);
    output->PutString(line.Data(), line.Length());
  }
  output->Flush();
  // Picks up write errors that the PutString calls above left in the stream. An error found
  // earlier takes precedence.
  if (int code = output->TakeError(); code && result == 0) result = Fail(code, UUErrorText(code));
  // Destroys the stream before the result is used, which also ends its hold on the local string.
  output.reset();
  encoding_ = false;
  if (action == kEncodeString && memory.Length() && Message.Set(memory.Length(), memory.Data()))
    return SetError(core_error::kOutOfMemory);
  // An empty result, for example from a single empty part, must not leave the old text in Message.
  if (action == kEncodeString && memory.Length() == 0) Message.Clear();
  return result;
}

// Gives a message without a boundary one part to hold its data, with the message's own type copied
// in. Null means that the part could not be made; otherwise rc can still be set, so the caller has
// to check both.
CMIMEPart* CMIME::MessagePart(int& rc) {
  if (PartCount() == 0 && (rc = SetPartCount(1)) != 0) return nullptr;
  CMIMEPart& target = Part(0);
  rc = target.ContentType.Set(ContentType.Length(), ContentType.Data());
  if (!rc) rc = target.ContentTypeAttr.Set(ContentTypeAttr.Length(), ContentTypeAttr.Data());
  if (rc) rc = SetError(core_error::kOutOfMemory);
  return &target;
}

// Reads the message's headers when part is null, and those of the given part otherwise. Names are
// compared without regard to case, and unknown fields are skipped.
int CMIME::ParseHeaders(const DynStr& headers, CMIMEPart* part) {
  const std::string block(headers.Data(), headers.Length());
  std::size_t pos = 0;
  std::string name, value, params;
  while (NextHeaderField(block, pos, name, value, params)) {
    const char* n = name.c_str();
    int rc = 0;
    if (!part && strcasecmp(n, "MIME-Version") == 0) {
      // The value ends at the first blank, so a comment after the number, as in kMimeVersion,
      // doesn't disturb the comparison.
      if (value != "1.0") return Fail(mime_error::kUnknownVersion, "Unknown MIME type");
    } else if (strcasecmp(n, "Content-Type") == 0) {
      if (part) {
        rc = SetStd(part->ContentType, value);
        if (!rc) rc = SetStd(part->ContentTypeAttr, params);
        if (std::size_t at = FindParam(params, "name=", true, true); !rc && at != std::string::npos)
          rc = SetDecodedValue(part->Name, ParamValue(params, at));
      } else {
        // If an earlier field has already created the single part, the type is copied to it here;
        // if the type comes first, MessagePart copies it. The order of the fields therefore
        // doesn't matter for the type.
        if (PartCount() == 1) {
          rc = SetStd(Part(0).ContentType, value);
          if (!rc) rc = SetStd(Part(0).ContentTypeAttr, params);
        }
        if (!rc) rc = SetStd(ContentType, value);
        if (!rc) rc = SetStd(ContentTypeAttr, params);
        // The boundary found here is what makes Parse look for several parts.
        if (std::size_t at = FindParam(params, "boundary=", false, false); !rc && at != std::string::npos)
          rc = SetStd(Boundary, ParamValue(params, at));
      }
    } else if (strcasecmp(n, "Content-Transfer-Encoding") == 0) {
      CMIMEPart* target = part ? part : MessagePart(rc);
      if (!target) return rc;
      if (!part) {
        const std::string attr(ContentTypeAttr.Data(), ContentTypeAttr.Length());
        if (std::size_t at = FindParam(attr, "name=", true, true); !rc && at != std::string::npos)
          rc = SetDecodedValue(target->Name, ParamValue(attr, at));
      }
      target->Encoding = EncodingIndex(value.data(), static_cast<std::uint32_t>(value.size()));
    } else if (part && strcasecmp(n, "Content-Id") == 0) {
      rc = SetStd(part->ContentId, value);
    } else if (strcasecmp(n, "Content-Disposition") == 0) {
      CMIMEPart* target = part ? part : MessagePart(rc);
      if (!target) return rc;
      if (!rc) rc = SetStd(target->ContentDisposition, value);
      if (!rc) rc = SetStd(target->ContentDispositionAttr, params);
      // "filename=" is searched for first, then "name=" as a whole word, so that one parameter
      // isn't taken for the other.
      if (std::size_t at = FindParam(params, "filename=", false, false); !rc && at != std::string::npos)
        rc = SetDecodedValue(target->Filename, ParamValue(params, at));
      if (std::size_t at = FindParam(params, "name=", true, true); !rc && at != std::string::npos)
        rc = SetDecodedValue(target->Name, ParamValue(params, at));
    }
    if (rc) return SetError(core_error::kOutOfMemory);
  }
  return 0;
}

// Reads the headers first, since they decide whether the body is split at boundary lines or taken
// as one part.
int CMIME::Parse(int action) {
  std::unique_ptr<MyStream> input;
  if (action == kParseFile) {
    auto file = std::make_unique<MyFileStream>(nullptr, false, 0, &CMIME::ProgressCallback, this, 1);
    if (int code = file->Open(Message.Data(), MyStream::kRead, true, 65536)) return Fail(code, UUErrorText(code));
    input = std::move(file);
  } else {
    input = std::make_unique<MyStringStream>(Message.Data(), Message.Length(), &CMIME::ProgressCallback, this, 1);
  }
  // Results of an earlier run are dropped first; a boundary left over from it would otherwise
  // split the new message.
  parts_.clear();
  Boundary.Clear();
  char line[2048];
  // Headers that are already set are taken as given, and the whole input then counts as the body.
  // Otherwise they are read up to the first blank line.
  if (MessageHeaders.Length() == 0) {
    for (;;) {
      const std::uint32_t len = input->ReadLine(line, 2047);
      if (len == 0) break;
      if ((len == 1 && line[0] == '\n') || (len == 2 && line[0] == '\r' && line[1] == '\n')) break;
      int rc;
      // A bare LF is stored as CR LF, so the headers have uniform line ends whatever the input
      // used.
      if (line[len - 1] == '\n' && (len < 2 || line[len - 2] != '\r')) {
        rc = MessageHeaders.Append(line, len - 1);
        if (!rc) rc = MessageHeaders.AppendText("\r\n");
      } else {
        rc = MessageHeaders.Append(line, len);
      }
      if (rc) return SetError(core_error::kOutOfMemory);
    }
  }
  // The offset of the body within the input: 0 when the headers were supplied separately, because
  // nothing has been read yet.
  const std::uint64_t headerEnd = input->Processed();
  if (int rc = ParseHeaders(MessageHeaders, nullptr)) return rc;

  if (Boundary.Length()) {
    // Lines before the first delimiter are ignored. A delimiter starts a part's headers, and a
    // blank line starts its data.
    enum { kPreamble, kPartHeaders, kData } state = kPreamble;
    CMIMEPart* open = nullptr;
    std::uint64_t count = 0;
    std::uint32_t tail = 0;
    auto finish = [&]() {
      // The line end in front of a delimiter isn't data. The lines "ab" and "cd" with CR LF count
      // 8 bytes, the tail is 2, and the length becomes 6.
      const std::uint64_t length = count > tail ? count - tail : 0;
      open->DataLength = static_cast<std::uint32_t>(length);
      open->Size = EstimateSize(open->Encoding, static_cast<std::uint32_t>(count), open->Size);
    };
    const std::uint32_t b = Boundary.Length();
    for (;;) {
      const std::uint32_t len = input->ReadLine(line, sizeof line);
      if (len == 0) break;
      // The length is tested first, so the comparison stays within the bytes just read. Whatever
      // follows the boundary on the line is ignored, apart from the two closing dashes.
      if (len >= b + 2 && line[0] == '-' && line[1] == '-' && std::memcmp(line + 2, Boundary.Data(), b) == 0) {
        if (open) finish();
        open = nullptr;
        // The closing delimiter ends the loop, and text after it is not read.
        if (len >= b + 4 && line[b + 2] == '-' && line[b + 3] == '-') break;
        if (int rc = SetPartCount(PartCount() + 1)) return rc;
        open = &Part(PartCount() - 1);
        count = 0;
        tail = 0;
        state = kPartHeaders;
        continue;
      }
      if (state == kPartHeaders) {
        if ((len == 1 && line[0] == '\n') || (len == 2 && line[0] == '\r' && line[1] == '\n')) {
          // The blank line has just been consumed, so the position is that of the first data byte.
          // It counts from the start of the input, not from the start of the body.
          open->DataOffset = static_cast<std::uint32_t>(input->Processed());
          if (int rc = ParseHeaders(open->Headers, open)) return rc;
          state = kData;
        } else {
          int rc;
          if (line[len - 1] == '\n' && (len < 2 || line[len - 2] != '\r')) {
            rc = open->Headers.Append(line, len - 1);
            if (!rc) rc = open->Headers.AppendText("\r\n");
          } else {
            rc = open->Headers.Append(line, len);
          }
          if (rc) return SetError(core_error::kOutOfMemory);
        }
      } else if (state == kData) {
        count += len;
        // Describes the latest line alone: 2 for CR LF, 1 for a single line end character, and 0
        // for a line or piece without one.
        tail = 0;
        if (line[len - 1] == '\r' || line[len - 1] == '\n') {
          tail = 1;
          if (len >= 2 && (line[len - 2] == '\r' || line[len - 2] == '\n')) tail = 2;
        }
      }
    }
    // A part that the closing boundary never ended still gets its length.
    if (open && state == kData) finish();
  } else if (PartCount() == 1) {
    // ParseHeaders created this part because it met a transfer encoding or a disposition. Its data
    // is everything after the headers, up to the end of the input.
    CMIMEPart& only = Part(0);
    only.DataOffset = static_cast<std::uint32_t>(headerEnd);
    const std::uint64_t total = input->Total();
    only.DataLength = static_cast<std::uint32_t>(total > headerEnd ? total - headerEnd : 0);
    only.Size = EstimateSize(only.Encoding, only.DataLength, only.Size);
  } else {
    // Reached when the headers named neither a boundary nor anything that creates the single part;
    // plain text with just a Content-Type ends here too.
    return Fail(mime_error::kNoBoundary, "No MIME-boundary found");
  }
  return 0;
}
