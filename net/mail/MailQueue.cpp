// Queue files: a mail transaction written into a file instead of being sent, and
// the replay of every queued file of a folder over one connection.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/mail/MailUtil.h"
#include "net/mail/Smtp.h"
#include "platform/fs.h"

namespace {

constexpr char kQueued[] = ".queued";

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

int CSMTP::WriteQueueFile(const char* folder, DynStr& name) {
  CCore::Message.Clear();
  // Refused before any file is made.
  if (int rc = CheckHeaderValues()) return rc;
  char stem[64];
  std::snprintf(stem, sizeof stem, "%ul_%ul", objectNumber_, mail::TickCount32());
  const std::string dir = folder ? folder : "";
  std::string path;
  int fd = -1;
  for (const char letter : std::string("0abcdefghijklmnopqrstuvwxyz")) {
    path = platform::JoinPath(dir, std::string(stem) + letter + kQueued);
    // Queue files hold the whole message: readable by their owner only.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    const std::string text = "Can't open queue file [" + path + "].";
    CCore::Message.SetText(text.c_str());
    return smtp_error::kQueueFile;
  }
  if (QueueFileName.SetText(path.c_str())) {
    ::close(fd);
    ::unlink(path.c_str());
    return SetError(core_error::kOutOfMemory);
  }
  CFileStream queue;
  queue.Handle = fd;
  int rc = SendMessage("MAIL", &queue);
  if (rc == 0 && ::fsync(fd) != 0) rc = 7;
  queue.Close();
  if (rc) {
    ::unlink(path.c_str());
    return rc;
  }
  return name.SetText(path.c_str()) ? SetError(core_error::kOutOfMemory) : 0;
}

int CSMTP::ProcessQueueFolder(const char* folder) {
  CCore::Message.Clear();
  if (CurrentAction != 0) {
    CCore::Message.SetText(kBusyText);
    return smtp_error::kBusy;
  }
  const std::string dir = folder && *folder ? folder : ".";
  std::error_code error;
  const auto entries = platform::ListFolder(dir, "*.queued", platform::EntryKind::File, &error);
  if (error) {
    if (error.value() == ENOENT || error.value() == ENOTDIR) {
      CCore::Message.SetText("Can't open queue folder");
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "Can't open queue file [0x%x].", static_cast<unsigned>(error.value()));
      CCore::Message.SetText(text);
    }
    return smtp_error::kQueueFile;
  }
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (EndsWith(e.name, kQueued)) names.push_back(e.name);
  if (names.empty()) return 0;
  int rc = DoAction(kConnect);
  if (rc) return rc;
  // The replay counts as running: no other action starts inside it.
  CurrentAction = kConnect;
  for (const auto& n : names) {
    FirePITrail(2, ("Processing queued message file: " + n).c_str());
    rc = SendQueuedFile(platform::JoinPath(folder ? folder : "", n).c_str());
    if (rc) break;
  }
  CurrentAction = 0;
  DynStr kept;
  kept.Set(CCore::Message.Length(), CCore::Message.Data());
  DoAction(kDisconnect);
  CCore::Message.Set(kept.Length(), kept.Data());
  return rc;
}

int CSMTP::SendQueuedFile(const char* path) {
  if (int rc = SendCommand("RSET", nullptr, nullptr)) return rc;
  const std::string original = path;
  const std::string stem = original.substr(0, original.rfind('.') + 1);
  const std::string sending = stem + "sending";
  if (std::error_code ec = platform::MoveNoReplace(original, sending)) return ec.value();

  int rc = 0;
  {
    CBufferedFileStream file;
    if (!file.Lines.SetSize(4096) || !file.Lines.SetEOL("\r\n", 2)) {
      rc = SetError(core_error::kOutOfMemory);
    } else {
      file.Lines.SetAnyEOL(true);
      file.Handle = ::open(sending.c_str(), O_RDONLY | O_CLOEXEC);
      if (file.Handle < 0) rc = 3;
    }
    // Command phase: every line up to and including DATA must be accepted.
    bool pendingLF = false;
    while (rc == 0) {
      const char* line;
      std::uint32_t length;
      if (file.Lines.GetLine(&line, &length)) {
        // A CR at the very end of what was read may have its LF in the next read.
        const bool crAtEdge = file.Lines.Count() == 0 && line[length] == '\r';
        const std::string command(line, length);
        if (command.empty()) {
          rc = 6;
          break;
        }
        rc = SendCommand(command.c_str(), nullptr, nullptr);
        if (rc == 0 && command == "DATA") {
          pendingLF = crAtEdge;
          break;
        }
        continue;
      }
      const long n = file.ReadMore();
      if (n < 0 || (n == 0 && file.Lines.Room() == 0)) rc = 6;  // unreadable, or a line too long
      if (n == 0) break;                                        // the file ended before DATA
    }
    // Data phase: everything else, bytes unchanged, then the server's verdict.
    while (rc == 0) {
      const char* bytes;
      std::uint32_t length;
      if (file.Lines.GetAll(&bytes, &length)) {
        if (pendingLF && bytes[0] == '\n') {
          ++bytes;
          --length;
        }
        pendingLF = false;
        if (length) rc = SendData(bytes, length, nullptr);
        continue;
      }
      const long n = file.ReadMore();
      if (n < 0) rc = 6;
      if (n <= 0) break;
    }
    if (rc == 0) rc = SendCommand(nullptr, nullptr, nullptr);
  }
  if (rc == 0) {
    FirePITrail(2, "Queued message succesfully sent.");
    if (!KeepQueue) {
      ::unlink(sending.c_str());
      FirePITrail(2, "Queue file deleted.");
    } else {
      platform::MoveNoReplace(sending, stem + "sent");
      FirePITrail(2, "Queue file extension changed to .sent");
    }
    return 0;
  }
  DynStr kept;
  kept.Set(CCore::Message.Length(), CCore::Message.Data());
  platform::MoveNoReplace(sending, stem + "failed");
  FirePITrail(2, "Error while sending queued file.");
  CCore::Message.Set(kept.Length(), kept.Data());
  return rc;
}
