#pragma once
// What an FTP server says, read from its bytes: whole replies out of the control
// connection's input, and the values some replies carry. No sockets here; every
// function takes any bytes a server may send.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wininet::ftpreply {

// The most one reply (all its lines, CR LF after each) may take: a server that
// says more is no FTP server of ours.
constexpr std::size_t kMaxReplySize = 64 * 1024;

enum class Take {
  Reply,    // a whole reply: *code and *text set, its bytes removed from the input
  More,     // no whole reply yet: the input is left as it is
  TooLong,  // the reply outgrows kMaxReplySize: *text holds its first kMaxReplySize bytes
};

// Takes the first reply from `input` (bytes received, not yet consumed). A reply is a
// line starting with a three-digit code and a space (or just the code), or "123-"
// and lines up to one starting "123 "; lines before the first code are kept in the
// text and skipped. Lines end with LF, a CR before it is dropped.
Take TakeReply(std::string& input, int* code, std::string* text);

// "213 <size>", or a 150 reply naming "(<size> bytes)"; nothing when the reply
// holds no size or a number beyond 64 bits.
std::optional<std::uint64_t> SizeFromReply(std::string_view reply);

// The folder of a 257 reply: the text between the first quote and its partner,
// "" standing for one quote; nothing without a quote.
std::optional<std::string> FolderFromReply(std::string_view reply);

// The port of a 227 reply "(h1,h2,h3,h4,p1,p2)" (the address is not used: data
// connections go to the control connection's host) or of a 229 reply "(|||port|)";
// nothing when the reply names none in 1..65535.
std::optional<std::uint16_t> PortFromPassiveReply(std::string_view reply, bool extended);

}  // namespace wininet::ftpreply
