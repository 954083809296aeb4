// Queue files: a mail transaction written into a file instead of being sent, and
// the replay of every queued file of a folder over one connection.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/mail/MailUtil.h"
#include "net/mail/Smtp.h"
#include "platform/fs.h"

namespace {

// Marks a file as waiting; the replay swaps this suffix for another one as the file moves on.
constexpr char kQueued[] = ".queued";

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// Runs SendMessage with a file stream as its target, so the file receives the commands and the
// data as one sequence of bytes. A failure in SendMessage or in the fsync removes the file again,
// so a later replay can't pick up a half-written message.
int CSMTP::WriteQueueFile(const char* folder, DynStr& name) {
  CCore::Message.Clear();
  // Refused before any file is made.
  if (int rc = CheckHeaderValues()) return rc;
  char stem[64];
  // "%ul" prints an unsigned number followed by the letter l, so object 12 at tick 345 gives the
  // stem 12l_345l.
  std::snprintf(stem, sizeof stem, "%ul_%ul", objectNumber_, mail::TickCount32());
  const std::string dir = folder ? folder : "";
  std::string path;
  int fd = -1;
  // O_EXCL makes open fail when the name is taken, and then the next letter is tried:
  // 12l_345l0.queued, 12l_345la.queued and so on up to z. An error other than EEXIST ends the
  // search at once.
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
  // Success also requires that the bytes have been flushed to the disk, so a failed fsync counts
  // as a failed write.
  if (rc == 0 && ::fsync(fd) != 0) rc = 7;
  queue.Close();
  if (rc) {
    ::unlink(path.c_str());
    return rc;
  }
  return name.SetText(path.c_str()) ? SetError(core_error::kOutOfMemory) : 0;
}

// Stops at the first file that fails, which leaves the later ones queued for another run.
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
    // An empty folder is listed as "." but joined as "", so its files are opened relative to the
    // current directory.
    rc = SendQueuedFile(platform::JoinPath(folder ? folder : "", n).c_str());
    if (rc) break;
  }
  CurrentAction = 0;
  // The outcome of the replay is saved around the disconnect, which may set a message of its own.
  DynStr kept;
  kept.Set(CCore::Message.Length(), CCore::Message.Data());
  DoAction(kDisconnect);
  CCore::Message.Set(kept.Length(), kept.Data());
  return rc;
}

// The 4096 bytes also bound a command line: NextCommand gives up when the buffer is full and holds
// no line end. A file that can't be opened gives 3.
int QueueFileReader::Open(const char* path) {
  if (!file_.Lines.SetSize(4096) || !file_.Lines.SetEOL("\r\n", 2)) return core_error::kOutOfMemory;
  file_.Lines.SetAnyEOL(true);
  file_.Handle = ::open(path, O_RDONLY | O_CLOEXEC);
  return file_.Handle < 0 ? 3 : 0;
}

// Returns 0 with a line, 1 at the end of the file, and 6 for an empty line, a read error or a line
// that fills the buffer.
int QueueFileReader::NextCommand(std::string& line) {
  for (;;) {
    const char* text;
    std::uint32_t length;
    if (file_.Lines.GetLine(&text, &length)) {
      if (length == 0) return 6;
      // A CR at the very end of what was read may have its LF in the next read.
      crAtEdge_ = file_.Lines.Count() == 0 && text[length] == '\r';
      line.assign(text, length);
      return 0;
    }
    const long n = file_.ReadMore();
    if (n < 0 || (n == 0 && file_.Lines.Room() == 0)) return 6;  // unreadable, or a line too long
    if (n == 0) return 1;
  }
}

// Hands out what is already buffered before it reads on, because the first data bytes usually
// arrive in the same read as the commands. If a chunk is just the LF that ends the DATA line, its
// length drops to 0 and the loop fetches the next one.
int QueueFileReader::NextData(const char** bytes, std::uint32_t* length) {
  for (;;) {
    if (file_.Lines.GetAll(bytes, length)) {
      if (pendingLF_ && (*bytes)[0] == '\n') {
        ++*bytes;
        --*length;
      }
      pendingLF_ = false;
      if (*length) return 0;
      continue;
    }
    const long n = file_.ReadMore();
    if (n < 0) return 6;
    if (n == 0) return 1;
  }
}

// RSET goes first, so a refusal there leaves the file under its queued name.
int CSMTP::SendQueuedFile(const char* path) {
  if (int rc = SendCommand("RSET", nullptr, nullptr)) return rc;
  const std::string original = path;
  // The dot is kept: 1l_1l0.queued gives "1l_1l0.", to which the new extension is added.
  const std::string stem = original.substr(0, original.rfind('.') + 1);
  const std::string sending = stem + "sending";
  // The rename claims the file. If it fails, for example because another process has already moved
  // the file, none of it has been sent.
  if (std::error_code ec = platform::MoveNoReplace(original, sending)) return ec.value();

  int rc = 0;
  {
    // The inner block ends the reader's life before the file is renamed or deleted below.
    QueueFileReader reader;
    rc = reader.Open(sending.c_str());
    if (rc == core_error::kOutOfMemory) rc = SetError(rc);
    // Command phase: every line up to and including DATA must be accepted.
    std::string command;
    while (rc == 0) {
      const int r = reader.NextCommand(command);
      if (r == 1) break;  // the file ended before DATA
      if (r) {
        rc = r;
        break;
      }
      rc = SendCommand(command.c_str(), nullptr, nullptr);
      if (rc == 0 && command == "DATA") {
        reader.StartData();
        break;
      }
    }
    // Data phase: everything else, bytes unchanged, then the server's verdict.
    while (rc == 0) {
      const char* bytes;
      std::uint32_t length;
      const int r = reader.NextData(&bytes, &length);
      if (r == 1) break;
      rc = r ? r : SendData(bytes, length, nullptr);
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
  // Saved and restored so that the caller gets the error text of the send, whatever the rename or
  // a trail handler does to the message in between.
  DynStr kept;
  kept.Set(CCore::Message.Length(), CCore::Message.Data());
  platform::MoveNoReplace(sending, stem + "failed");
  FirePITrail(2, "Error while sending queued file.");
  CCore::Message.Set(kept.Length(), kept.Data());
  return rc;
}
