// MIME messages: a list of parts, each with its header lines and its content from
// a file or from memory, encoded into one multipart body (to a file or into
// memory) with the message's own MIME header lines kept apart; and the parser that
// takes a message apart into its header fields and the offset and length of each
// part's data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/core/Core.h"
#include "net/core/Streams.h"

namespace mime_error {
inline constexpr int kInvalidPart = 280;       // "Invalid PartIdx"
inline constexpr int kUnknownVersion = 281;    // "Unknown MIME type"
inline constexpr int kNoBoundary = 282;        // "No MIME-boundary found"
inline constexpr int kNoFile = 283;            // "No file given"
inline constexpr int kBusy = 284;
}  // namespace mime_error

// Content-Transfer-Encoding values, indexes of EncodingName.
enum MimeEncoding : std::int32_t {
  kEnc7bit = 0,
  kEncQuotedPrintable = 1,
  kEncBase64 = 2,
  kEnc8bit = 3,
  kEncBinary = 4,
  kEncUnknown = 5,
};

// The text after "Content-Transfer-Encoding: ", with its CR LF.
const char* EncodingName(std::int32_t encoding);
// The first encoding whose name starts with the value (case ignored); unknown
// values give kEncUnknown.
std::int32_t EncodingIndex(const char* value, std::uint32_t length);

class CMIMEPart {
 public:
  // Headers := the part's header lines from its fields; CharsetMode 1 writes the
  // name parameters with non-ASCII bytes as ISO-2022-JP encoded words.
  int BuildHeaders(int charsetMode);

  std::int32_t Encoding = 0;
  std::uint32_t Size = 0;
  std::uint32_t DataOffset = 0;
  std::uint32_t DataLength = 0;
  DynStr ContentType;
  DynStr ContentId;
  DynStr ContentTypeAttr;
  DynStr ContentDisposition;
  DynStr ContentDispositionAttr;
  DynStr DecodedFile;
  DynStr DecodedString;
  DynStr Filename;
  DynStr Name;
  DynStr Headers;
};

class CMIME : public CCore {
 public:
  enum Action { kParseString0 = 0, kParseFile = 1, kParseString = 2, kEncodeFile = 3, kEncodeString = 4, kReset = 5 };

  CMIME();
  ~CMIME() override;

  int DoAction(int code);
  int SetPartCount(std::uint32_t n);
  std::uint32_t PartCount() const { return static_cast<std::uint32_t>(parts_.size()); }
  CMIMEPart& Part(std::uint32_t index) { return *parts_[index]; }
  int SetPartText(std::uint32_t index, const void* bytes, std::uint32_t length);
  int SetPartFile(std::uint32_t index, const char* path);
  int Config(ConfigSetting& setting, const char** result) override;

  // Hands a percentage to the progress hook, when one is set.
  virtual void FireProgress(int percent);
  std::function<void(int)> OnProgress;

  DynStr Boundary;
  // Actions 1 and 3: the name of the message file; 2 and 4: the message bytes. It
  // hides the error text of CCore, which this class reaches as CCore::Message.
  DynStr Message;
  DynStr MessageHeaders;
  DynStr ContentType;
  DynStr ContentTypeAttr;
  DynStr TempFilePath;
  std::uint8_t CurrentAction = 0;

 private:
  static void ProgressCallback(void* user, int percent);
  int Encode(int action);
  int Parse(int action);
  int ParseHeaders(const DynStr& headers, CMIMEPart* part);
  // The one part of a message without a boundary, made when missing, with the
  // message's type and its parameters.
  CMIMEPart* MessagePart(int& rc);
  int Fail(int code, const char* text);

  std::vector<std::unique_ptr<CMIMEPart>> parts_;
  std::uint32_t currentPart_ = 0;
  bool encoding_ = false;
  // Stands in for the object's address in generated boundaries.
  std::uint32_t objectNumber_;
};
