// Helpers of the FTP tests (included by tests only): a component with its events
// recorded, files as byte strings, and the log-on script of a scripted server.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "net/ftp/KivFtps.h"
#include "platform/fs.h"
#include "tests/support/ScriptedPeer.h"

namespace ftptest {

inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The download staging files in `folder` (platform::CreateDownloadStagingFile's names).
inline std::vector<std::string> StagingFiles(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (platform::IsDownloadStagingName(e.path().filename().string())) out.push_back(e.path().string());
  return out;
}

// A component with its events recorded.
struct Client {
  TkivFTPS ftp;
  std::vector<std::pair<int, std::string>> trail;
  std::vector<std::pair<int, std::string>> errors;
  std::vector<TkivFTPSDirListEventParams> entries;
  std::vector<std::int32_t> transfers;
  std::string received;

  Client() {
    ftp.SetSSLStartMode(sslNone);
    ftp.SetTimeout(10);
    ftp.SetTransferMode(tmBinary);
    ftp.OnPITrail = [this](TkivFTPS&, TkivFTPSPITrailEventParams& p) { trail.emplace_back(p.Direction, p.Message); };
    ftp.OnError = [this](TkivFTPS&, TkivFTPSErrorEventParams& p) { errors.emplace_back(p.ErrorCode, p.Description); };
    ftp.OnDirList = [this](TkivFTPS&, TkivFTPSDirListEventParams& p) { entries.push_back(p); };
    ftp.OnSSLStatus = [this](TkivFTPS&, TkivFTPSSSLStatusEventParams& p) { trail.emplace_back(3, p.Message); };
    ftp.OnTransfer = [this](TkivFTPS&, TkivFTPSTransferEventParams& p) {
      transfers.push_back(p.BytesTransferred);
      received += p.Text;
    };
  }
  void To(const std::string& host, int port, const std::string& user = "user", const std::string& pass = "pass") {
    ftp.SetRemoteHost(host);
    ftp.SetRemotePort(port);
    ftp.SetUser(user);
    ftp.SetPassword(pass);
  }
  // The lines sent (direction 0) in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (auto& t : trail)
      if (t.first == 0) out.push_back(t.second);
    return out;
  }
};

// Runs a call and gives its exception's code (0 when none).
template <typename F>
int CodeOf(F&& f, std::string* text = nullptr) {
  try {
    f();
  } catch (const EKIVCore& e) {
    if (text) *text = e.what();
    return e.Code();
  }
  return 0;
}

inline const std::vector<tmtest::PeerStep> kLogOn = {
    tmtest::Send("220 ready\r\n"), tmtest::ExpectLine(), tmtest::Send("331 password\r\n"),
    tmtest::ExpectLine(),          tmtest::Send("230 in\r\n"), tmtest::ExpectLine(),
    tmtest::Send("200 binary\r\n")};

// The reply to PASV that sends the data connection to `port` on 127.0.0.1.
inline std::string PasvReply(int port) {
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
         ")\r\n";
}

// The log-on script followed by `steps`.
inline std::vector<tmtest::PeerStep> After(std::vector<tmtest::PeerStep> steps) {
  std::vector<tmtest::PeerStep> all = kLogOn;
  all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

}  // namespace ftptest
