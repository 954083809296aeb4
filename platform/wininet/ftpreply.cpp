/*
 * Cuts whole FTP replies off the front of a growing input buffer and reads sizes, folder names and
 * ports out of their text. TakeReply starts again at the first byte on each call, so the caller
 * appends what it receives and calls again after More. A whole reply's text, with CR LF after
 * every line, is what the three value readers parse. They keep no state and answer a missing or
 * out-of-range value with nullopt.
 */
#include "platform/wininet/ftpreply.h"

#include <cctype>
#include <limits>

namespace wininet::ftpreply {

namespace {

bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The decimal number at reply[*pos] (at least one digit), *pos moved past it; nothing
// when there is no digit or the number exceeds `max`.
std::optional<std::uint64_t> Number(std::string_view reply, std::size_t* pos, std::uint64_t max) {
  std::size_t i = *pos;
  std::uint64_t v = 0;
  while (i < reply.size() && Digit(reply[i])) {
    const unsigned digit = static_cast<unsigned>(reply[i] - '0');
    // Tested before multiplying, so v never wraps, even with max at the 64-bit limit. With max 255
    // and v 25, digit 5 gives (255 - 5) / 10 = 25 and passes, digit 6 gives 24 and is refused. max
    // must be at least 9, or the subtraction itself would wrap.
    if (v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
    ++i;
  }
  if (i == *pos) return std::nullopt;
  *pos = i;
  return v;
}

}  // namespace

Take TakeReply(std::string& input, int* code, std::string* text) {
  text->clear();
  int found = -1;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t eol = input.find('\n', pos);
    if (eol == std::string::npos) {
      // No whole reply yet; a line that alone outgrows the limit never will be one.
      if (text->size() + (input.size() - pos) > kMaxReplySize) {
        text->append(input, pos, kMaxReplySize - text->size());
        return Take::TooLong;
      }
      text->clear();
      return Take::More;
    }
    std::string_view line(input.data() + pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text->size() + line.size() + 2 > kMaxReplySize) {
      text->append(line.substr(0, kMaxReplySize - text->size()));
      return Take::TooLong;
    }
    text->append(line);
    text->append("\r\n");
    const bool digits = line.size() >= 3 && Digit(line[0]) && Digit(line[1]) && Digit(line[2]);
    const bool last = line.size() == 3 || (line.size() > 3 && line[3] == ' ');
    if (found < 0) {
      if (!digits) continue;  // stray text before a reply
      found = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
      if (last) break;
      continue;  // "123-" opens a multi-line reply
    }
    // The closing line needs the opening code with a blank or nothing after it: inside a 230 reply
    // both "230-b" and "231 not yet" read on.
    if (digits && last && (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') == found) break;
  }
  // Only a whole reply is removed; More and TooLong leave input and *code untouched.
  input.erase(0, pos);
  *code = found;
  return Take::Reply;
}

std::optional<std::uint64_t> SizeFromReply(std::string_view reply) {
  std::size_t pos;
  if (reply.substr(0, 4) == "213 ") {
    pos = 4;
  } else {
    // The last parenthesis counts, since a file name may hold some: "a (b).wav (5000 bytes)" gives
    // 5000.
    const auto open = reply.rfind('(');
    if (open == std::string_view::npos || reply.find(" bytes)", open) == std::string_view::npos) return std::nullopt;
    pos = open + 1;
  }
  return Number(reply, &pos, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> FolderFromReply(std::string_view reply) {
  const auto quote = reply.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  std::string folder;
  for (std::size_t i = quote + 1; i < reply.size(); ++i) {
    if (reply[i] == '"') {
      if (i + 1 < reply.size() && reply[i + 1] == '"') {
        folder += '"';
        ++i;
        continue;
      }
      break;
    }
    folder += reply[i];
  }
  return folder;
}

std::optional<std::uint16_t> PortFromPassiveReply(std::string_view reply, bool extended) {
  std::optional<std::uint64_t> port;
  if (extended) {
    auto bars = reply.find("|||");
    if (bars == std::string_view::npos) return std::nullopt;
    std::size_t pos = bars + 3;
    port = Number(reply, &pos, 65535);
  } else {
    auto open = reply.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t pos = open + 1;
    std::uint64_t fields[6];
    for (int i = 0; i < 6; ++i) {
      while (pos < reply.size() && reply[pos] == ' ') ++pos;
      auto v = Number(reply, &pos, 255);
      if (!v) return std::nullopt;
      fields[i] = *v;
      if (i < 5) {
        if (pos >= reply.size() || reply[pos] != ',') return std::nullopt;
        ++pos;
      }
    }
    // Each field is at most 255, so the sum stays within 65535 and the cast below loses nothing;
    // 4,1 gives 4 * 256 + 1 = 1025.
    port = fields[4] * 256 + fields[5];
  }
  if (!port || *port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

}  // namespace wininet::ftpreply
