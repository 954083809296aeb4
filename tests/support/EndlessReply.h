#pragma once
// Servers whose reply never ends, for the components of the line protocols (FTP, mail):
// one table of them, the peer steps that play a row with the protocol's reply code, and
// the checks that the client took and held little of what the server kept sending.
//
//   for a row e of kEndlessReplies:
//     ScriptedPeer peer(EndlessSteps(e, "220"));   // (after the protocol's own steps)
//     tmtest::PeakMemory peak;
//     ... the client's action, with Timeout e.timeout: code e.code ...
//     tmtest::ExpectHeldLittle(peer, peak, true);
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PeakMemory.h"
#include "tests/support/ScriptedPeer.h"

namespace tmtest {

// What an endless server sends at most: a client that takes it all fails the checks.
inline constexpr std::size_t kFloodLimit = 64u << 20;

// The result text of an action whose server's reply outgrew the bound.
inline constexpr const char* kReplyTooLongResult = "303: The server's reply is too long (more than 65536 bytes).";

struct EndlessReply {
  const char* name;
  bool toCommand;  // the reply to the component's command; else the server's greeting
  bool lines;      // lines that never end the reply; else one line that never ends
  int gapMs;       // 0: at full speed; else a line every gapMs, 5 s of them at most
  int timeout;     // the client's Timeout (s)
  int code;        // the action's result: 303 for a flood, 301 at the time-out
};

inline void PrintTo(const EndlessReply& e, std::ostream* os) { *os << e.name; }

inline const EndlessReply kEndlessReplies[] = {
    {"greeting_line_without_end", false, false, 0, 10, 303},
    {"greeting_lines_without_end", false, true, 0, 10, 303},
    {"greeting_lines_dripping", false, true, 100, 1, 301},
    {"reply_line_without_end", true, false, 0, 10, 303},
    {"reply_lines_without_end", true, true, 0, 10, 303},
    {"reply_lines_dripping", true, true, 100, 1, 301},
};

inline std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The steps that play the row with replies that start with `code` ("220", "150").
inline std::vector<PeerStep> EndlessSteps(const EndlessReply& e, const std::string& code) {
  if (!e.lines) return {Send(code + " "), Flood(std::string(4096, 'x'), 0, kFloodLimit)};
  const std::string line = code + "-more to come\r\n";
  if (e.gapMs == 0) return {Flood(Repeat(line, 200), 0, kFloodLimit)};
  return {Flood(line, e.gapMs, line.size() * static_cast<std::size_t>(5000 / e.gapMs))};
}

// The client took little of the flood and held little; with `closed`, it closed the
// connection (the peer sees the end within 3 s).
inline void ExpectHeldLittle(ScriptedPeer& peer, const PeakMemory& peak, bool closed) {
  if (closed) {
    for (int i = 0; i < 300 && !peer.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(peer.Finished()) << "the connection stayed open";
  }
  EXPECT_LT(peer.Flooded(), 16u << 20);
  EXPECT_LT(peak.Growth(), 16u << 20);
}

// The time an action with the row's server may take: little for a flood, the time-out
// (not more) for a drip.
inline std::chrono::seconds EndlessTimeLimit(const EndlessReply& e) {
  return std::chrono::seconds(e.code == 301 ? e.timeout + 2 : 5);
}

}  // namespace tmtest
