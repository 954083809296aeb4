// Mail speed, each beside the tool a user would pick, in one run: the MIME encoding
// of a 64 MiB random attachment into a file beside `base64 -w 72` (outputs equal
// once CRs are dropped), 16 MiB of text in quoted-printable beside python3's
// quopri, and a Send of a 16 MiB attachment to aiosmtpd beside curl uploading the
// same encoded message to it. Wall time gives MB/s (of the input); CPU seconds are
// the process's own for the project and the child's for the peer. One line per
// figure: project, peer, ratio (project time / peer time, below 1 is faster).
#include <exception>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "net/mail/FileMailerS.h"
#include "net/mail/Mime.h"
#include "net/mail/MimeCoders.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/fixtures.h"

namespace {

struct Figure {
  double seconds = 0;
  double cpu = 0;
};

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times `run`, counting the CPU of this process (project) or of its children (peer).
Figure Time(bool peer, const std::function<void()>& run) {
  const int who = peer ? RUSAGE_CHILDREN : RUSAGE_SELF;
  const double cpu0 = CpuSeconds(who);
  const auto t0 = std::chrono::steady_clock::now();
  run();
  Figure f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.cpu = CpuSeconds(who) - cpu0;
  return f;
}

void Run(const std::vector<std::string>& argv) {
  tmtest::RunOptions options;
  options.limit = std::chrono::minutes(5);
  const tmtest::ProcessResult r = tmtest::RunProcess(argv, options);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "failed: %s: %s\n", argv[0].c_str(), r.err.c_str());
    std::exit(1);
  }
}

void Report(const char* what, const Figure& project, const char* peer, const Figure& other, double megabytes) {
  std::printf("%-30s project %7.1f MB/s  %6.2f s CPU\n", what, megabytes / project.seconds, project.cpu);
  std::printf("%-30s %-7s %7.1f MB/s  %6.2f s CPU\n", "", peer, megabytes / other.seconds, other.cpu);
  std::printf("%-30s ratio   %7.2f\n", "", project.seconds / other.seconds);
  std::fflush(stdout);
}

std::string WithoutCR(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

static int Main() {
  tmtest::TempDir dir;
  std::mt19937 rng(64);

  // 1. MIME encoding of a 64 MiB attachment (one part: the base64 body alone).
  {
    std::string data(64u << 20, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::string source = dir.Write("attachment.bin", data);
    data.clear();
    const std::string ours = dir / "ours.b64", theirs = dir / "theirs.b64";
    const Figure project = Time(false, [&] {
      CMIME mime;
      mime.SetPartCount(1);
      mime.SetPartFile(0, source.c_str());
      mime.Message.SetText(ours.c_str());
      if (mime.DoAction(CMIME::kEncodeFile) != 0) std::exit(1);
    });
    const Figure peer = Time(true, [&] { Run({"sh", "-c", "base64 -w 72 \"$0\" > \"$1\"", source, theirs}); });
    if (WithoutCR(tmtest::ReadFile(ours)) != tmtest::ReadFile(theirs)) {
      std::fprintf(stderr, "base64 outputs differ\n");
      return 1;
    }
    Report("MIME base64, 64 MiB file", project, "base64", peer, 64);
  }

  // 2. Quoted-printable of 16 MiB of text.
  {
    std::string text;
    const char* words[] = {"patient ", "r\xE9sum\xE9 ", "dose=5mg ", "follow-up ", "\t", "caf\xE9 ", "x-ray "};
    while (text.size() < (16u << 20)) {
      for (int i = 0; i < 12; ++i) text += words[rng() % 7];
      text += "\r\n";
    }
    const std::string source = dir.Write("text.txt", text);
    const double mb = double(text.size()) / (1 << 20);
    text.clear();
    const std::string ours = dir / "ours.qp", theirs = dir / "theirs.qp";
    const Figure project = Time(false, [&] {
      MyFileStream in(nullptr, false, 0, nullptr, nullptr, 0);
      MyFileStream out(nullptr, true, 0, nullptr, nullptr, 0);
      if (in.Open(source.c_str(), MyStream::kRead, false, 65536) || out.Open(ours.c_str(), MyStream::kWrite, true, 65536))
        std::exit(1);
      if (QPEncodeStream(in, out) != 0) std::exit(1);
      out.Close();
    });
    const Figure peer = Time(true, [&] {
      Run({"/usr/bin/python3", "-c", "import quopri, sys\nquopri.encode(open(sys.argv[1], 'rb'), open(sys.argv[2], 'wb'), False)",
           source, theirs});
    });
    Report("quoted-printable, 16 MiB text", project, "quopri", peer, mb);
  }

  // 3. Send of a 16 MiB attachment, then curl uploading the same message.
  {
    std::string data(16u << 20, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::string attachment = dir.Write("scan.bin", data);
    data.clear();
    tmtest::SmtpServer server({});
    Kivlib::TkivFileMailerS mailer;
    mailer.SetMailServer(server.Host());
    mailer.SetMailPort(server.Port());
    mailer.SetSSLStartMode(sslNone);
    mailer.SetTimeout(120);
    mailer.SetFrom("bench@example.com");
    mailer.SetSendTo("rcpt@example.org");
    mailer.SetSubject("bench");
    mailer.SetMessageText("16 MiB attached");
    mailer.AddAttachment(attachment);
    const Figure project = Time(false, [&] { mailer.Send(); });
    const auto messages = server.Messages();
    if (messages.size() != 1) return 1;
    const std::string eml = dir.Write("sent.eml", messages[0]);
    const double mb = double(messages[0].size()) / (1 << 20);
    const std::string url = "smtp://" + server.Host() + ":" + std::to_string(server.Port());
    const Figure peer = Time(true, [&] {
      Run({"curl", "-sS", url, "--mail-from", "bench@example.com", "--mail-rcpt", "rcpt@example.org",
           "--upload-file", eml});
    });
    if (server.Messages().size() != 2) return 1;
    Report("Send to aiosmtpd, 16 MiB", project, "curl", peer, mb);
  }
  return 0;
}

// A failure (a server that did not start, a refused connection) is reported, and the
// servers end with the program.
int main() {
  try {
    return Main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mail_bench: %s\n", e.what());
    return 1;
  }
}
