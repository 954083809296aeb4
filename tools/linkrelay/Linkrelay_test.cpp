// The real linkrelay program against a Python https server whose certificate comes
// from a test root in a per-test ROOT store.
#include "tools/linkrelay/Linkrelay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/tls/TlsTestPort.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/ScriptedPeer.h"

namespace {

// Sorted because directory iteration has no fixed order.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// exit stays -1 when the pipes could not be made or the program ended by a signal.
struct Result {
  int exit = -1;
  std::string output;
};

// Runs linkrelay in `cwd` with `input` on its standard input.
Result RunRelay(const std::string& cwd, const std::string& input, const std::vector<std::string>& args = {}) {
  // TM_BUILD_DIR must be set, since a string cannot be built from a null pointer.
  const std::string program = std::string(std::getenv("TM_BUILD_DIR")) + "/app/linkrelay";
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(in[1]);
    ::close(out[0]);
    // 127 sets a failed start apart from the 0 and 1 that linkrelay itself returns.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Written in one go before any output is read, which suits the single short URL lines used here.
  // With empty input the program meets end of file at once.
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  Result r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Each test gets its own https server with the test leaf certificate and its own `work` folder.
// linkrelay is run with `work` as its current folder, so that is where Reply looks for
// settings.ini.
struct Linkrelay : TlsTrustTest {
  std::unique_ptr<tmtest::PyHttpServer> server;
  std::string work;
  void SetUp() override {
    TlsTrustTest::SetUp();
    server = std::make_unique<tmtest::PyHttpServer>(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key);
    ASSERT_GT(server->Port(), 0);
    work = dir / "work";
    ::mkdir(work.c_str(), 0700);
  }
  std::string Url(const std::string& path) const {
    return "https://localhost:" + std::to_string(server->Port()) + path;
  }
  std::string Reply() const { return tmtest::ReadFile(work + "/settings.ini"); }
  std::string ReplyReason() const {
    const std::string r = Reply();
    const std::size_t at = r.find("Reason=");
    // The 7 is the length of "Reason=". In a reply made by Refuse the key is at 22; for "301:
    // Timeout." the line ends at 42, and 42 - 22 - 7 gives the 13 characters of the value.
    return at == std::string::npos ? "" : r.substr(at + 7, r.find("\r\n", at) - at - 7);
  }
};

TEST_F(Linkrelay, TheServedReplyIsKeptByteForByte) {
  // A stale reply is planted first; its extra line would break the exact comparison below if any
  // of it survived.
  tmtest::WriteFile(work + "/settings.ini", "[Startup]\r\nSuccess=1\r\nStale=1\r\n");
  // The escapes must reach the server untouched: a relay that decoded them would split the
  // password at the & and cut the URL at the #. The expected reply shows them decoded by the other
  // side.
  const std::string url = Url("/login?usr=dr%20who&pwd=a%26b%23c%2Bd%25e%20f");
  const Result r = RunRelay(work, url + "\n");
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_EQ(Reply(), "[Startup]\r\nSuccess=1\r\nUser=dr who\r\nPass=a&b#c+d%e f\r\n");
  struct stat st{};
  ASSERT_EQ(::stat((work + "/settings.ini").c_str(), &st), 0);
  // The mode comes from the temporary file and survives the rename; it matters because the reply
  // holds a password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Neither the URL's query nor the reply's body may show up in what the program prints.
  EXPECT_EQ(r.output.find("usr="), std::string::npos);
  EXPECT_EQ(r.output.find("Pass"), std::string::npos);
  // Nothing else is left in the folder.
  EXPECT_EQ(ListDir(work), std::vector<std::string>{"settings.ini"});
}

TEST_F(Linkrelay, EverythingElseIsAFailedLoginWithAReason) {
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    std::string reason;  // a prefix
  } cases[] = {
      {"refusal", Url("/refused") + "\n", {}, "Unknown user"},
      {"404", Url("/missing") + "\n", {}, "151: Not Found"},
      {"redirect", Url("/hops/1") + "\n", {}, "151: Found"},
      {"no reply inside", Url("/noini") + "\n", {}, "The login service's reply holds no login result."},
      {"oversize", Url("/oversize") + "\n", {}, "The login service's reply is too long."},
      {"http", "http://localhost:" + std::to_string(server->Port()) + "/login\n", {}, "The login URL must be an https"},
      {"argument", "", {Url("/login")}, "The login URL must come on standard input"},
      {"no listener", "https://127.0.0.1:1/login\n", {}, "10061"},
  };
  for (const auto& c : cases) {
    // A successful reply is planted before every case, so a run that failed without replacing it
    // would be caught by the Success=0 check.
    tmtest::WriteFile(work + "/settings.ini", "[Startup]\r\nSuccess=1\r\n");
    const Result r = RunRelay(work, c.input, c.args);
    // The service's own refusal is a reply file like any other.
    EXPECT_EQ(r.exit, std::string(c.name) == "refusal" ? 0 : 1) << c.name;
    EXPECT_NE(Reply().find("Success=0"), std::string::npos) << c.name;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(ReplyReason().rfind(c.reason, 0), 0u) << c.name << ": " << ReplyReason();
    EXPECT_EQ(r.output.find("/login"), std::string::npos) << c.name;
    EXPECT_EQ(ListDir(work), std::vector<std::string>{"settings.ini"}) << c.name;
  }
}

TEST_F(Linkrelay, UnverifiedServersAreRefused) {
  // Each server's certificate is bad for a different cause, yet all three must end in a failure
  // reply whose reason starts with the same code.
  for (const auto& [name, pair] : {std::pair{"untrusted", TlsTestMaker().UnknownCa()},
                                   std::pair{"expired", TlsTestMaker().Expired()},
                                   std::pair{"wrong name", TlsTestMaker().WrongHost()}}) {
    tmtest::PyHttpServer bad(pair.cert, pair.key);
    ASSERT_GT(bad.Port(), 0);
    const Result r = RunRelay(work, "https://localhost:" + std::to_string(bad.Port()) + "/login?usr=a&pwd=b\n");
    EXPECT_EQ(r.exit, 1) << name;
    EXPECT_NE(Reply().find("Success=0"), std::string::npos) << name;
    EXPECT_EQ(ReplyReason().rfind("276", 0), 0u) << name << ": " << ReplyReason();
  }
}

// The deadline holds for the whole fetch: a server that sends a byte now and then,
// or one that never finishes the TLS handshake, ends it on time with "Timeout.".
// Run in this process with the deadline lowered from 30 s to 2 s.
TEST_F(Linkrelay, TheWholeFetchEndsAtItsDeadline) {
  // The cases stall at different stages: `silent` accepts no handshake, `mute` gives no answer
  // after it, and the fixture's server trickles the body. Its pause is far longer than the
  // deadline, so the peer does not end the case first.
  tmtest::ScriptedPeer silent({tmtest::Pause(20000)});
  tmtest::PyTlsServer mute(TlsTestMaker().LeafChain(), TlsTestMaker().Leaf().key, {"--no-echo"});
  ASSERT_GT(mute.Port(), 0);
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"dribbling body", Url("/dribble")},
      {"no TLS handshake", "https://localhost:" + std::to_string(silent.Port()) + "/login?usr=a&pwd=b"},
      {"no answer after the handshake", "https://localhost:" + std::to_string(mute.Port()) + "/login?usr=a&pwd=b"},
  };
  // With a null buffer getcwd allocates the string itself, hence the free at the end.
  char* home = ::getcwd(nullptr, 0);
  ASSERT_NE(home, nullptr);
  for (const auto& c : cases) {
    // Run works on settings.ini in the current folder, so this process has to move there. It moves
    // back right after the call, before the results are checked.
    ASSERT_EQ(::chdir(work.c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    const int exit = linkrelay::Run(0, c.url + "\n", 2);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(::chdir(home), 0);
    EXPECT_EQ(exit, 1) << c.name;
    // The lower bound shows that the deadline ended the fetch and not some early failure, with 100
    // ms of slack below the 2 s; the upper bound leaves room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(1900)) << c.name;
    EXPECT_LT(took, std::chrono::seconds(6)) << c.name;
    EXPECT_EQ(ReplyReason(), "301: Timeout.") << c.name;
  }
  std::free(home);
}

}  // namespace
