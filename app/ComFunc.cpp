#include "app/ComFunc.h"

#include <QAction>
#include <QCoreApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Busy.h"
#include "app/FtpBackEnd.h"
#include "app/MainForm.h"
#include "app/core/JobName.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/locale.h"
#include "platform/text.h"

TfrmComFunc* frmComFunc = nullptr;

namespace {

constexpr const char* kSection = "Startup";
constexpr const char* kLogFile = "log.txt";
constexpr const char* kLogTrimFile = "log.tmp";
constexpr std::uint64_t kLogKeepBytes = 300000;
constexpr std::size_t kLogMaxLines = 6000;
constexpr std::size_t kLogCutToLines = 2000;

// The ports that mean TLS; the platform FTP client cannot do TLS, so it is never
// chosen for them.
bool IsTlsPort(int port) { return ftpbackend::TlsStartForPort(port) != ftpbackend::TlsStart::None; }

}  // namespace

TfrmComFunc::TfrmComFunc(QObject* parent) : QObject(parent) { setObjectName("frmComFunc"); }

TfrmComFunc::~TfrmComFunc() = default;

// ---- Settings store ------------------------------------------------------------

void TfrmComFunc::LoadSettings(const std::string& iniName) {
  platform::IniFile ini(iniName);
  TfrmMainForm* m = frmMainForm;

  Host = ini.ReadString(kSection, "Host", kDefaultFtpHost);
  UserName = ini.ReadString(kSection, "UserName", "fennel");
  Password = ini.ReadString(kSection, "Password", "fennel");
  FTPPort = ini.ReadInteger(kSection, "FTPPort", 21);
  if (m) {
    m->EncryptFiles = ini.ReadBool(kSection, "EncryptFiles", false);
    m->EncryptPassword = ini.ReadString(kSection, "EncryptPassword", "brackish");
    m->LocFilter = ini.ReadBool(kSection, "LocFilter", false);
    m->HideComp = ini.ReadBool(kSection, "HideComp", false);
  }
  PassiveMode = ini.ReadBool(kSection, "PassiveMode", false);
  FilterDays = ini.ReadInteger(kSection, "FilterDays", 120);
  WinInet = ini.ReadBool(kSection, "WinInet", false) && !IsTlsPort(FTPPort);
  if (m) {
    m->WavSize = ini.ReadInteger(kSection, "WavSize", 60);
    m->DssSize = ini.ReadInteger(kSection, "DssSize", 102);
    m->Mp3Size = ini.ReadInteger(kSection, "Mp3Size", 350);
    m->VoxSize = ini.ReadInteger(kSection, "VoxSize", 180);
    m->AddlExt1 = ini.ReadString(kSection, "AddlExt1", ".aif");
    m->AddlExt2 = ini.ReadString(kSection, "AddlExt2", ".wma");
    m->VoiceExts = ini.ReadString(kSection, "VoiceExts", ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma");
    m->DocExts = ini.ReadString(kSection, "DocExts", ".doc.doc_.wpd.wpd_.docx.docx_");
  }
  CurSort1 = ini.ReadInteger(kSection, "CurSort1", 9);
  Ascending1 = ini.ReadInteger(kSection, "Ascending1", 0);
  CurSort2 = ini.ReadInteger(kSection, "CurSort2", 9);
  Ascending2 = ini.ReadInteger(kSection, "Ascending2", 0);
  const int height = ini.ReadInteger(kSection, "Height", 442);
  const int width = ini.ReadInteger(kSection, "Width", 604);
  const int splitter = ini.ReadInteger(kSection, "Splitter", 120);
  const int col1 = std::max(30, ini.ReadInteger(kSection, "List1Col1Width", 165));
  const int col2 = std::max(30, ini.ReadInteger(kSection, "List2Col1Width", 165));
  Debug = ini.ReadBool(kSection, "Debug", false);

  if (m) {
    m->resize(width, height);
    m->SetServerListHeight(splitter);
    m->SetFirstColumnWidth(1, col1);
    m->SetFirstColumnWidth(2, col2);
    if (auto* connect = m->findChild<QAction*>("ConnectButton"))
      connect->setToolTip(QString::fromStdString(platform::Cp1252ToUtf8("Connect to " + Host)));
  }
}

void TfrmComFunc::SaveSettings(const std::string& iniName) {
  // Every key is tried; the first failure is told once, with the file and the
  // system's reason, in the log and on screen.
  platform::IniFile ini(iniName);
  std::error_code failure;
  const auto put = [&](const char* key, const std::string& value) {
    std::error_code ec;
    if (!ini.WriteString(kSection, key, value, &ec) && !failure) failure = ec;
  };
  const auto num = [&](const char* key, int value) { put(key, std::to_string(value)); };
  num("CurSort1", CurSort1);
  num("Ascending1", Ascending1);
  num("CurSort2", CurSort2);
  num("Ascending2", Ascending2);
  if (TfrmMainForm* m = frmMainForm) {
    num("Height", m->height());
    num("Width", m->width());
    num("Splitter", m->ServerListHeight());
    num("List1Col1Width", m->FirstColumnWidth(1));
    num("List2Col1Width", m->FirstColumnWidth(2));
    put("DocumentDir", m->DocumentDir);
    num("Top", m->geometry().y());
    num("Left", m->geometry().x());
  }
  if (failure) {
    // The log keeps its short name (its lines are cut); the box names the folder too.
    WriteLog("Error saving settings to " + platform::PathText(iniName) + ": " + failure.message());
    const std::string name = iniName.starts_with("./") ? iniName.substr(2) : iniName;
    const std::string path = name.starts_with('/') ? name : platform::JoinPath(platform::CurrentDir(), name);
    platform::dialogs().MessageBox("Error saving settings to " + platform::PathText(path) + ": " + failure.message(),
                                   "Error", platform::MB_OK | platform::MB_ICONERROR);
  }
  // The busy window tells what the close is doing while the log is trimmed.
  if (frmBusy) {
    frmBusy->show();
    frmBusy->Memo1->clear();
    frmBusy->AddLine("Cleaning up log.txt");
    QCoreApplication::processEvents();
  }
  TrimLog([](const std::string& note) {
    if (frmBusy) frmBusy->AddLine(note);
  });
  if (frmBusy) frmBusy->hide();
}

// ---- Log ---------------------------------------------------------------------------

std::string FormatLogLine(const std::string& dateTimeText, const std::string& message) {
  constexpr std::size_t kLine = 110;          // characters of a message on one line
  constexpr std::string_view kGoesOn = "  ";  // a continuation line's message starts so
  // "%.24s" and "%.110s" also stop at a NUL byte; a line is never cut inside the mark
  // of a name's letter (platform::PathText), which goes on the next line whole instead.
  auto upToNul = [](std::string_view s) { return s.substr(0, s.find('\0')); };
  const std::string_view when = upToNul(dateTimeText).substr(0, 24);
  std::string_view text = upToNul(message);
  std::string out;
  // Each line of the message (a line end within it, CR or LF, starts a new one; empty
  // ones are left out), cut into lines of the log.
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view part = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!part.empty()) {
      const bool goesOn = !out.empty();
      const std::size_t n = platform::PathTextCutLength(part, goesOn ? kLine - kGoesOn.size() : kLine);
      out.append(when).append(": ").append(goesOn ? kGoesOn : "").append(part.substr(0, n)).append("\r\n");
      part.remove_prefix(n);
    }
  }
  if (out.empty()) out.append(when).append(": \r\n");  // an empty message: one line as ever
  return out;
}

void TfrmComFunc::WriteLog(const std::string& text) {
  // Traces of the permission file's transfer would tell where it lies: keep them out.
  if (text.find("enc.prm") != std::string::npos) return;
  if (frmMainForm) frmMainForm->StatusBarFTP.Set(2, text);
  if (LogTap) LogTap(text);

  // The log names jobs and dictators: it is the owner's alone.
  const std::error_code ec =
      platform::AppendToFile(kLogFile, FormatLogLine(platform::FormatDateTime(platform::clock().Now()), text));
  if (!ec) {
    logFailureShown_ = false;
  } else if (!logFailureShown_) {
    logFailureShown_ = true;
    platform::dialogs().MessageBox(
        "Error opening file " + platform::PathText(platform::JoinPath(platform::CurrentDir(), kLogFile)) + ": " +
            ec.message(),
        "FTP Error", platform::MB_OK);
  }
}

void TfrmComFunc::TrimLog(const std::function<void(const std::string&)>& note) {
  auto say = [&](const std::string& s) {
    if (note) note(s);
  };
  // A log.tmp left by an older, interrupted trim is never taken for the log: the
  // log itself is the only source, and the trimmed text replaces it in one rename.
  platform::DeleteFile(kLogTrimFile);
  if (!platform::FileExists(kLogFile)) return;

  // Only the tail is read: one byte before the kept part tells whether the cut
  // falls on the start of a line.
  const int fd = ::open(kLogFile, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    say("Unable to open log.txt");
    return;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t from = size > kLogKeepBytes ? size - kLogKeepBytes - 1 : 0;
  std::string tail(size - from, '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != tail.size()) {
    say("Unable to open log.txt");
    return;
  }
  std::string_view text = tail;
  if (size > kLogKeepBytes) {
    // Keep only the lines that lie wholly within the last kLogKeepBytes bytes.
    const std::size_t lf = text.find('\n');
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }

  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  std::size_t first = 0;
  if (lines.size() > kLogMaxLines) first = lines.size() - kLogCutToLines;

  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out.append(lines[i]);
    out.append("\r\n");
  }
  // The trimmed log is written to log.tmp, a new file of ours (never through a link
  // put under its name), and renamed over log.txt only when complete, so a failed or
  // interrupted trim keeps the old log.
  {
    const int fd = platform::CreateStagingFile(kLogTrimFile);
    if (fd < 0) {
      say("Unable to open log.tmp");
      return;
    }
    std::FILE* tmp = ::fdopen(fd, "wb");
    const bool written = tmp && std::fwrite(out.data(), 1, out.size(), tmp) == out.size();
    if (!(tmp ? std::fclose(tmp) == 0 : ::close(fd) == 0) || !written) {
      platform::DeleteFile(kLogTrimFile);
      say("Unable to write log.txt");
      return;
    }
  }
  if (std::rename(kLogTrimFile, kLogFile) != 0) {
    platform::DeleteFile(kLogTrimFile);
    say("Unable to write log.txt");
  }
}

// ---- Session -----------------------------------------------------------------------

int TfrmComFunc::HighestJobType(const std::string& list, int minimum) {
  return jobs::HighestJobType(list, minimum);
}

bool TfrmComFunc::ConfirmExit() {
  if (!FtpConnected()) return true;
  const int answer = platform::dialogs().MessageBox(
      "Do you wish to disconnect and exit?", "Exit Program",
      platform::MB_OKCANCEL | platform::MB_ICONQUESTION);
  if (answer != platform::IDOK) return false;
  FtpLogoff();
  return true;
}

// ---- Local job store -----------------------------------------------------------------

void TfrmComFunc::FreeStringList(std::vector<AttachmentEntry>& list) { list.clear(); }
