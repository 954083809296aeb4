// Result codes shared by every operation of the networking core.
// 0 is success; the texts that go with them live in the object's message text.
#pragma once

namespace core_error {
inline constexpr int kUnknownConfig = -1;      // "Unknown config setting."
inline constexpr int kOpenLocalFile = 3;       // also 4 and 8: "Error opening local file."
inline constexpr int kWriteLocalFile = 5;      // also 7: "Error writing to local file."
inline constexpr int kRemotePortBusy = 100;
inline constexpr int kRemoteHostBusy = 101;
inline constexpr int kInvalidAddress = 102;
inline constexpr int kAlreadyConnected = 104;
inline constexpr int kMaxLineSizeBusy = 112;
inline constexpr int kInvalidPort = 116;
inline constexpr int kFirewall = 118;
inline constexpr int kReadLocalFile = 144;
inline constexpr int kOutOfMemory = 200;       // "Out of memory."
inline constexpr int kInterrupted = 301;       // "Interrupted." or "Timeout."
inline constexpr int kReplyTooLong = 303;      // kReplyTooLongText; the connection is closed
inline constexpr int kAcceptFailed = 311;
inline constexpr int kAsyncSelectFailed = 312;
inline constexpr int kIndexOutOfRange = 432;

// The most one server reply may take (CIPPortMsg::kMaxReplySize), and what a wait
// that met more says.
inline constexpr const char* kReplyTooLongText = "The server's reply is too long (more than 65536 bytes).";
}  // namespace core_error
