#include "tests/support/ScriptedPeer.h"

#include "tests/support/fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tmtest {

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script) : script_(std::move(script)) {
  listener_ = ListenOnLoopback(&port_);
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> ScriptedPeer::Lines() {
  std::lock_guard<std::mutex> lk(mu_);
  return lines_;
}

std::string ScriptedPeer::Received() {
  std::lock_guard<std::mutex> lk(mu_);
  return received_;
}

bool ScriptedPeer::ReadSome(int fd, int timeoutMs, std::size_t bite) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return !stop_;
  std::string buf(bite, '\0');
  ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
  if (n < 0 && errno == ECONNRESET) reset_ = true;
  if (n <= 0) return false;
  std::lock_guard<std::mutex> lk(mu_);
  received_.append(buf.data(), static_cast<std::size_t>(n));
  return true;
}

void ScriptedPeer::Run() {
  pollfd p{listener_, POLLIN, 0};
  while (!stop_ && ::poll(&p, 1, 50) <= 0) {}
  if (stop_) {
    finished_ = true;
    return;
  }
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::size_t consumed = 0;
  bool open = true;
  for (auto& s : script_) {
    if (stop_ || !open) break;
    switch (s.kind) {
      case PeerStep::Send:
        if (::send(fd, s.data.data(), s.data.size(), MSG_NOSIGNAL) < 0 && errno == ECONNRESET) reset_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        break;
      case PeerStep::Pause:
        for (int waited = 0; waited < s.ms && !stop_; waited += 10)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      case PeerStep::ExpectLine:
        for (;;) {
          {
            std::lock_guard<std::mutex> lk(mu_);
            auto e = received_.find("\r\n", consumed);
            if (e != std::string::npos) {
              lines_.push_back(received_.substr(consumed, e - consumed));
              consumed = e + 2;
              break;
            }
          }
          if (stop_ || !ReadSome(fd, 50)) break;
        }
        break;
      case PeerStep::ExpectBytes:
        for (;;) {
          {
            std::lock_guard<std::mutex> lk(mu_);
            if (received_.size() - consumed >= static_cast<std::size_t>(s.ms)) {
              lines_.push_back(received_.substr(consumed, static_cast<std::size_t>(s.ms)));
              consumed += static_cast<std::size_t>(s.ms);
              break;
            }
          }
          if (stop_ || !ReadSome(fd, 50)) break;
        }
        break;
      case PeerStep::ExpectText:
        for (;;) {
          {
            std::lock_guard<std::mutex> lk(mu_);
            auto e = received_.find(s.data, consumed);
            if (e != std::string::npos) {
              lines_.push_back(received_.substr(consumed, e + s.data.size() - consumed));
              consumed = e + s.data.size();
              break;
            }
          }
          if (stop_ || !ReadSome(fd, 50)) break;
        }
        break;
      case PeerStep::Close:
        ::close(fd);
        open = false;
        break;
      case PeerStep::Reset: {
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        ::close(fd);
        open = false;
        break;
      }
      case PeerStep::SlowRead: {
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        while (!stop_ && ReadSome(fd, 50, 1024)) std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
        break;
      }
    }
  }
  while (open && !stop_ && ReadSome(fd, 50)) {}
  if (open) ::close(fd);
  finished_ = true;
}

}  // namespace tmtest
