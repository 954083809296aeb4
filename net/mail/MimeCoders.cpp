/*
 * Turns the bytes of one stream into base64, quoted-printable or an unchanged copy on another. The
 * two encoders mark the input complete up front, loop until a read gives 0 bytes or a write fails,
 * and end in Outcome, which picks the error code and withdraws the mark on failure. The plain copy
 * handles its errors itself. A table turns error codes into messages.
 */
#include "net/mail/MimeCoders.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

// The result of a coder: the input's failure first, else the output's. A coder
// that failed does not report its input as complete.
int Outcome(MyStream& input, MyStream& output) {
  // The output is flushed only when the input had no error. Its error is taken after the flush, so
  // a write that fails only then is still reported.
  int code = input.TakeError();
  if (code == 0) {
    output.Flush();
    code = output.TakeError();
  }
  if (code != 0) input.CompletionMark = false;
  return code;
}

}  // namespace

int Base64EncodeStream(MyStream& input, MyStream& output) {
  input.CompletionMark = true;
  // 54 input bytes make one line of 72 characters and its CR LF.
  std::uint8_t block[54];
  char line[74];
  for (;;) {
    // Only the last read may return a count that is not a multiple of 3, because any other such
    // count would put padding in the middle of the data.
    const std::uint32_t n = input.Read(block, sizeof block);
    if (n == 0) break;
    std::uint32_t out = 0, i = 0;
    for (; i + 3 <= n; i += 3) {
      const std::uint32_t v = (std::uint32_t(block[i]) << 16) | (std::uint32_t(block[i + 1]) << 8) | block[i + 2];
      line[out++] = kAlphabet[v >> 18];
      line[out++] = kAlphabet[(v >> 12) & 63];
      line[out++] = kAlphabet[(v >> 6) & 63];
      line[out++] = kAlphabet[v & 63];
    }
    if (n - i == 2) {
      const std::uint32_t v = (std::uint32_t(block[i]) << 16) | (std::uint32_t(block[i + 1]) << 8);
      line[out++] = kAlphabet[v >> 18];
      line[out++] = kAlphabet[(v >> 12) & 63];
      line[out++] = kAlphabet[(v >> 6) & 63];
      line[out++] = '=';
    } else if (n - i == 1) {
      // For the single byte "A" (65), the top six bits give 16 and the two left over, shifted up,
      // give 16 again, so the group is "QQ==".
      const std::uint32_t v = std::uint32_t(block[i]) << 16;
      line[out++] = kAlphabet[v >> 18];
      line[out++] = kAlphabet[(v >> 12) & 63];
      line[out++] = '=';
      line[out++] = '=';
    }
    line[out++] = '\r';
    line[out++] = '\n';
    if (output.PutString(line, out) != 0) break;
  }
  return Outcome(input, output);
}

int QPEncodeStream(MyStream& input, MyStream& output) {
  input.CompletionMark = true;
  char line[1022];
  // Output goes through a small buffer; each flush is one PutString.
  char out[512];
  std::uint32_t used = 0;
  bool failed = false;
  auto put = [&](char c) {
    out[used++] = c;
    if (used == sizeof out) {
      // After one failure no more blocks are written, but the buffer is still emptied so that it
      // cannot overrun before the outer loop stops.
      failed = failed || output.PutString(out, used) != 0;
      used = 0;
    }
  };
  std::uint32_t column = 0;
  auto softBreak = [&]() {
    put('=');
    put('\r');
    put('\n');
    column = 0;
  };
  auto escape = [&](std::uint8_t c) {
    // An escape takes three columns and must leave room for a soft break's "=": begun at column 72
    // it ends at 75, while at 73 the line could reach 77.
    if (column > 72) softBreak();
    put('=');
    put(kHex[c >> 4]);
    put(kHex[c & 15]);
    column += 3;
  };
  // A CR that ended a piece of a long line: its LF may start the next piece, and
  // then the two are one line end.
  bool heldCR = false;
  while (!failed) {
    const std::uint32_t n = input.ReadLine(line, sizeof line);
    if (n == 0) break;
    std::uint32_t i = 0;
    if (heldCR) {
      heldCR = false;
      if (line[0] != '\n') escape('\r');
    }
    // A CR in last place is held back, since only the next piece shows whether an LF follows.
    const std::uint32_t end = line[n - 1] == '\r' ? n - 1 : n;
    heldCR = end != n;
    for (; i < end; ++i) {
      const std::uint8_t c = static_cast<std::uint8_t>(line[i]);
      // Column 75 leaves room only for the "=", which makes 76. This also happens before an LF:
      // the soft break vanishes in decoding and the real line end follows.
      if (column >= 75) softBreak();
      if (c == '\n') {
        put('\r');
        put('\n');
        column = 0;
      } else if (c == ' ' || c == '\t') {
        // A blank at the end of a line would be lost by a mail relay.
        if (i + 1 == n || line[i + 1] == '\n' || (i + 1 == end && heldCR))
          escape(c);
        else {
          // A blank stays plain only if the byte after it is in this piece and is neither an LF
          // nor a held CR.
          put(static_cast<char>(c));
          ++column;
        }
      } else if (c >= 33 && c <= 126 && c != '=') {
        put(static_cast<char>(c));
        ++column;
      } else {
        escape(c);
      }
    }
  }
  if (heldCR && !failed) {
    if (column >= 75) softBreak();
    escape('\r');
  }
  // Writes the remainder that never filled the buffer.
  if (used && !failed) failed = output.PutString(out, used) != 0;
  return Outcome(input, output);
}

int CopyStream(MyStream& input, MyStream& output) {
  char block[2048];
  for (;;) {
    const std::uint32_t n = input.Read(block, sizeof block);
    if (n == 0) break;
    if (int rc = output.PutString(block, n)) {
      input.CompletionMark = false;
      const int code = output.TakeError();
      return code ? code : rc;
    }
  }
  // A failed read ends the copy early: the part is incomplete, so say so.
  if (int code = input.TakeError()) {
    input.CompletionMark = false;
    return code;
  }
  output.Flush();
  return output.TakeError();
}

const char* UUErrorText(int code) {
  static const char* const kTexts[] = {
      "",
      "Short uuencoded file",
      "The closing `end' was not found",
      "Can't create the file for write (illegal name ?)",
      "Can't open the file for read (doesn't exist?)",
      "Can't read from file",
      "Can't write to file",
      "Please supply a filename for uuencoded data",
      "File exists and `Overwrite' was set to `False'",
      "There's not enough space in output string",
      "The given filenames are insuficent to split all the encoded data",
      "Please supply a filename for the encoded data",
      "Encoded data is required to be written in more than 100 files.",
      "Couldn't write to file. Permission denied.",
      "Couldn't write to file. Media is full!",
      "Too many open files. No more file handles are available; so no more files can be opened.",
      "The given filename doesn't exist",
      "There are no more files where to read from or write to",
      "The starting `begin' was not found. Is this uuencoded data?",
      "Output buffer length was not calculated.",
      "Format does not support decoding.",
      "Format error when YDecoding.",
      "No '=yend' found when YDecoding.",
      "Escape character found at end of line.",
      "CRC check failed when YDecoding (Corrupt data).",
  };
  // The code is the index into the table, so the order of the texts must stay and the upper bound
  // must grow with them.
  if (code < 1 || code > 24) return "";
  return kTexts[code];
}
