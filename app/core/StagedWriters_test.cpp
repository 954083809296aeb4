// The writers of the program's own staging files (the transfer cipher both ways, the
// permission file both ways, the trusted server certificates) against a process that
// swaps each of their staging files for a link to a file elsewhere as soon as it
// appears: the file elsewhere is never written, and a write that reports success left
// its target a file of its own holding what was written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/FileCipher.h"
#include "app/core/Import.h"
#include "app/core/Permissions.h"
#include "app/core/ServerTrust.h"
#include "app/core/Transfer.h"
#include "crypto/Rijndael.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/CertMaker.h"
#include "tests/support/LinkRacer.h"
#include "tests/support/fixtures.h"

namespace {

constexpr char kReport[] = "the patient's report, kept elsewhere";

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// A server certificate as the FTP component hands it over (base64 lines).
std::string Encoded(tmtest::CertMaker& maker) {
  const std::string der = maker.Der(maker.SelfSigned().cert);
  std::string text(platform::base64::EncodedLength(der.size(), true, 48), '\0');
  platform::base64::Encode(der.data(), der.size(), text.data(), platform::base64::kStandard, true, 48);
  return text;
}

struct Writer {
  const char* what;
  std::string target;                // in the raced folder
  std::function<bool()> write;       // true when it reports success
};

TEST(StagedWriters, AStagingFileSwappedForALinkIsNeverWrittenThrough) {
  tmtest::TempDir dir, outside, calm;
  tmtest::CertMaker maker;
  const std::string elsewhere = outside / "report.doc";
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  const std::string plain = Bytes(64 * 1024, 7);
  const std::string source = dir.Write("x.tmp", plain);
  // The ciphertexts, made where nobody races.
  filecipher::EncryptFile(cipher, "brackish", calm.Write("x.tmp", plain), calm / "x_.tmp");
  const std::string download = dir.Write("download.tmp", calm.Read("x_.tmp"));
  permissions::EncryptPermissionFile(calm / "x.tmp", calm / "enc.prm");
  const std::string permissionFile = dir.Write("enc.prm", calm.Read("enc.prm"));
  const std::string empty = dir.Write("empty.tmp", "");
  const std::string cert = Encoded(maker);
  ASSERT_TRUE(servertrust::TrustStore(calm / "servercerts.txt").Trust("127.0.0.1", 990, cert));

  auto throwsNot = [](const std::function<void()>& f) {
    try {
      f();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  const std::vector<std::pair<Writer, std::string>> writers = {
      {{"encryption for an upload", dir / "x_.tmp",
        [&] { return throwsNot([&] { filecipher::EncryptFile(cipher, "brackish", source, dir / "x_.tmp"); }); }},
       calm.Read("x_.tmp")},
      {{"decryption of a download", dir / "job.doc",
        [&] { return filecipher::DecryptFile(cipher, "brackish", download, dir / "job.doc", {}); }},
       plain},
      {{"permission file encrypted", dir / "up.prm",
        [&] { return throwsNot([&] { permissions::EncryptPermissionFile(source, dir / "up.prm"); }); }},
       calm.Read("enc.prm")},
      {{"permission file decrypted", dir / "perm.dat",
        [&] { return throwsNot([&] { permissions::DecryptPermissionFile(permissionFile, dir / "perm.dat"); }); }},
       plain},
      {{"decryption of an empty download (a copy)", dir / "empty.doc",
        [&] { return filecipher::DecryptFile(cipher, "brackish", empty, dir / "empty.doc", {}); }},
       ""},
      {{"import of a voice file (a copy that replaces nothing)", dir / "N job.wav",
        [&] { return importer::StoreJob(source, dir / "N job.wav", 1700000000) == importer::StoreResult::Stored; }},
       plain},
      {{"trusted server certificates", dir / "servercerts.txt",
        [&] { return servertrust::TrustStore(dir / "servercerts.txt").Trust("127.0.0.1", 990, cert); }},
       calm.Read("servercerts.txt")},
  };
  for (const auto& [w, expected] : writers) {
    SCOPED_TRACE(w.what);
    const std::string prefix = "." + platform::BaseName(w.target) + ".tm";
    tmtest::LinkRacer racer(dir.path(), elsewhere,
                            [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
    int written = 0;
    for (int round = 0; round < 1000; ++round) {
      tmtest::WriteFile(elsewhere, kReport);
      platform::DeleteFile(w.target);
      const bool ok = w.write();
      ASSERT_TRUE(tmtest::ReadFile(elsewhere) == kReport) << "the file elsewhere was written in round " << round;
      if (!ok) continue;
      ++written;
      struct stat st {};
      ASSERT_EQ(lstat(w.target.c_str(), &st), 0) << "round " << round;
      ASSERT_TRUE(S_ISREG(st.st_mode)) << "the target is a link after round " << round;
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      ASSERT_TRUE(tmtest::ReadFile(w.target) == expected) << "round " << round;
    }
    // Each swap that reached a staging file failed its write.
    EXPECT_GT(racer.Swaps(), 0);
    EXPECT_LE(written, 1000 - racer.Swaps());
  }
}

// Each writer's placing against a process that swaps the file in every placing
// folder for a link to a file elsewhere, from the moment the folder appears: a write
// that reports success left its target the file written (never a link, and holding
// what was written); one that fails left the target as it was. The file elsewhere is
// never written.
TEST(StagedWriters, AFileSwappedWithinThePlacingFolderNeverCountsAsPlaced) {
  tmtest::TempDir dir, outside, calm;
  const std::string elsewhere = outside / "report.doc";
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  const std::string plain = Bytes(16 * 1024, 5);
  const std::string source = outside.Write("source.wav", plain);
  filecipher::EncryptFile(cipher, "brackish", source, calm / "x_.tmp");
  const std::string download = outside.Write("download.tmp", calm.Read("x_.tmp"));
  // Each a way a placing goes: a copy with its sync replacing a file, one replacing
  // nothing, a staged file (the cipher's), a download's commit.
  struct Racing {
    const char* what;
    std::string target;
    const char* old;  // what the target holds before each write; nullptr: nothing
    std::function<bool()> write;
    std::string expected;
  };
  const std::vector<Racing> writers = {
      {"a copy that replaces a file", dir / "job.doc", "good old copy",
       [&] { return !platform::CopyFile(source, dir / "job.doc", platform::CopyMode::Replace); }, plain},
      {"import of a voice file (a copy that replaces nothing)", dir / "N job.wav", nullptr,
       [&] { return importer::StoreJob(source, dir / "N job.wav", 1700000000) == importer::StoreResult::Stored; }, plain},
      {"decryption of a download", dir / "job.doc", "good old copy",
       [&] { return filecipher::DecryptFile(cipher, "brackish", download, dir / "job.doc", {}); }, plain},
      {"a download", dir / "job.doc", "good old copy",
       [&] {
         return transfer::FetchWhole(
             "type1/job.doc", dir / "job.doc", static_cast<std::int64_t>(plain.size()),
             [&](const std::string& into) {
               tmtest::WriteFile(into, plain);
               return true;
             },
             {});
       },
       plain},
  };
  constexpr int kRounds = 50;
  int swaps = 0;
  for (const Racing& w : writers) {
    SCOPED_TRACE(w.what);
    tmtest::LinkRacer racer(dir.path(), elsewhere, [](const std::string& name) { return name.rfind(".tm-", 0) == 0; },
                            tmtest::LinkRacer::Kind::Folders);
    for (int round = 0; round < kRounds; ++round) {
      tmtest::WriteFile(elsewhere, kReport);
      platform::DeleteFile(w.target);
      if (w.old) tmtest::WriteFile(w.target, w.old);
      const bool ok = w.write();
      ASSERT_TRUE(tmtest::ReadFile(elsewhere) == kReport) << "the file elsewhere was written in round " << round;
      struct stat st {};
      if (!ok && !w.old) {
        ASSERT_NE(lstat(w.target.c_str(), &st), 0) << "a failed write left something at the target in round " << round;
        continue;
      }
      ASSERT_EQ(lstat(w.target.c_str(), &st), 0) << "round " << round;
      ASSERT_TRUE(S_ISREG(st.st_mode)) << "the target is a link after round " << round << (ok ? " (a success)" : "");
      ASSERT_TRUE(tmtest::ReadFile(w.target) == (ok ? w.expected : std::string(w.old))) << "round " << round;
    }
    swaps += racer.Swaps();
  }
  EXPECT_GT(swaps, 0) << "no placing was raced";
}

// The server as an upload reaches it, reading the local file by the path it is given
// as every back end does; `beforeRead` runs right before it opens that path. A download
// of a file it holds makes the local file anew under the name it is given and writes
// it; `downloaded` runs right after.
struct ReadingOps : transfer::FtpOps {
  std::function<void()> beforeRead;
  std::function<void()> downloaded;
  std::map<std::string, std::string> held;  // remote name: bytes
  bool Download(const std::string& remote, const std::string& local, std::int64_t) override {
    if (!held.count(remote)) return false;
    tmtest::WriteFile(local, held[remote]);
    if (downloaded) downloaded();
    return true;
  }
  bool Upload(const std::string& local, const std::string& remote) override {
    if (beforeRead) beforeRead();
    const std::optional<std::string> bytes = platform::ReadWholeFile(local);
    if (!bytes) return false;
    held[remote] = *bytes;
    return true;
  }
  bool Rename(const std::string& from, const std::string& to) override {
    if (!held.count(from)) return false;
    held[to] = std::exchange(held[from], {});
    held.erase(from);
    return true;
  }
  bool Delete(const std::string& remote) override { return held.erase(remote) > 0; }
  std::int64_t Size(const std::string& remote) override {
    return held.count(remote) ? static_cast<std::int64_t>(held[remote].size()) : transfer::kNoSuchFile;
  }
};

// An upload sends the very file the engine staged, plain or encrypted: a link to a
// file elsewhere put under the staging name ("x.tmp", or "x_.tmp" when that one
// cannot be made) right before the back end reads, or planted there before the
// staging, is never followed, and the file elsewhere is never written. The staging
// file is the owner's alone and goes when the engine ends.
TEST(StagedWriters, AnUploadSendsTheFileStagedNotWhatIsPutUnderItsName) {
  tmtest::TempDir dir, outside;
  const std::string elsewhere = outside.Write("report.doc", kReport);
  const std::string start = platform::CurrentDir();
  ASSERT_TRUE(platform::SetCurrentDir(dir.path()));
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  const std::string plain = Bytes(10000, 9);
  dir.Write("job.doc", plain);
  filecipher::EncryptFile(cipher, "brackish", dir / "job.doc", outside / "job.doc_");
  const std::string encrypted = outside.Read("job.doc_");
  auto planted = [&](const std::string& name) {
    const std::string link = name + ".link";
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
    ASSERT_EQ(rename(link.c_str(), name.c_str()), 0);
  };
  for (const bool encrypt : {false, true}) {
    for (const bool firstTaken : {false, true}) {
      for (const bool before : {false, true}) {
        SCOPED_TRACE(std::string(encrypt ? "encrypted" : "plain") + (firstTaken ? ", x.tmp taken" : "") +
                     (before ? ", planted before" : ", put there while sending"));
        const std::string staging = firstTaken ? "x_.tmp" : "x.tmp";
        if (firstTaken) {
          ASSERT_EQ(platform::CreateFolders("x.tmp/locked"), std::error_code());
        }
        if (before) planted(staging);
        ReadingOps ops;
        ops.beforeRead = [&] {
          struct stat st {};
          ASSERT_EQ(lstat(staging.c_str(), &st), 0) << "nothing under the staging name";
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(st.st_mode & 07777, 0600u);
          if (!before) planted(staging);
        };
        jobs::JobList local{jobs::LocalColumns()}, server{jobs::ServerColumns()};
        std::vector<AttachmentEntry> records;
        transfer::Settings settings;
        settings.encrypt = encrypt;
        int number = 0, count = 0;
        {
          std::vector<std::string> log;
          transfer::Hooks hooks;
          hooks.log = [&](const std::string& line) { log.push_back(line); };
          transfer::Engine engine({local, server, records}, ops, cipher, settings, hooks, number, count);
          EXPECT_TRUE(engine.SendFile("job.doc", "type1/job.doc")) << ::testing::PrintToString(log);
        }
        EXPECT_TRUE(ops.held["type1/job.doc"] == (encrypt ? encrypted : plain)) << "not the file staged";
        EXPECT_TRUE(tmtest::ReadFile(elsewhere) == kReport);
        // The engine's own file went with it; a link put there is not the engine's.
        struct stat st {};
        EXPECT_TRUE(lstat(staging.c_str(), &st) != 0 || S_ISLNK(st.st_mode));
        platform::DeleteFile(staging);
        std::filesystem::remove_all("x.tmp");
      }
    }
  }
  ASSERT_TRUE(platform::SetCurrentDir(start));
}

// What a download brought is read from the very file that arrived under the engine's
// staging name ("x.tmp", or "y.tmp" of a move between job types), never again through
// that name: a link put there as soon as the file appears, to a file elsewhere (the
// user's report, or a document encrypted under the same pass phrase), is never
// followed. The download fails, nothing of the file elsewhere reaches the documents,
// the job folder or the server, and the file elsewhere stays. Unraced, each arrives.
TEST(StagedWriters, ADownloadIsReadFromTheFileThatArrivedNotWhatIsPutUnderItsName) {
  const std::string start = platform::CurrentDir();
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  const std::string job = "N 0312-001-1234 0000 07 a.wav", doc = "U 0312-001-1234 0000 07 a.doc";
  const std::string fetched = Bytes(5000, 7);
  struct Case {
    const char* what;
    std::string remote;  // in type1
    bool encrypted;
    std::function<void(transfer::Engine&)> run;
    std::string arrives;  // where the file arrives: a local path, or "server:" and the remote name
  } cases[] = {
      {"a document", doc, false, [](transfer::Engine& e) { e.DownloadSelected(); }, "Documents/" + doc},
      {"an encrypted document", doc + "_", true, [](transfer::Engine& e) { e.DownloadSelected(); },
       "Documents/" + doc},
      {"a voice file", job, false, [](transfer::Engine& e) { e.DownloadSelected(); }, "type1/" + job},
      {"an encrypted voice file", "N 0312-001-1234 0000 07 a.wa_", true,
       [](transfer::Engine& e) { e.DownloadSelected(); }, "type1/" + job},
      {"a move to another job type", job, false, [](transfer::Engine& e) { e.MoveSelected(2); },
       "server:type2/" + job},
  };
  for (const Case& c : cases) {
    for (const bool raced : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (raced ? ", raced" : ""));
      tmtest::TempDir dir, outside;
      // The file elsewhere, in the form the download would bring.
      std::string elsewhere = outside.Write("report.doc", kReport), sent = fetched;
      if (c.encrypted) {
        filecipher::EncryptFile(cipher, "brackish", elsewhere, outside / "report.doc_");
        elsewhere = outside / "report.doc_";
        filecipher::EncryptFile(cipher, "brackish", dir.Write("plain", fetched), outside / "fetched_");
        sent = outside.Read("fetched_");
        platform::DeleteFile(dir / "plain");
      }
      const std::string before = tmtest::ReadFile(elsewhere);
      ASSERT_TRUE(platform::SetCurrentDir(dir.path()));
      for (const char* folder : {"type1", "type2", "Documents/Done", "Headers"}) {
        ASSERT_EQ(platform::CreateFolders(folder), std::error_code());
      }
      ReadingOps ops;
      ops.held["type1/" + c.remote] = sent;
      // A document comes with its job's voice file.
      std::vector<std::string> listed = {c.remote};
      if (c.remote.rfind("U ", 0) == 0) {
        listed.insert(listed.begin(), job);
        ops.held["type1/" + job] = sent;
      }
      std::unique_ptr<tmtest::LinkRacer> racer;
      int downloads = 0;
      if (raced) {
        racer = std::make_unique<tmtest::LinkRacer>(dir.path(), elsewhere, [](const std::string& name) {
          return name == "x.tmp" || name == "x_.tmp" || name == "y.tmp";
        });
        // The racer has swapped the file that arrived for its link before the engine reads.
        ops.downloaded = [&] {
          ++downloads;
          for (int i = 0; i < 500 && racer->Swaps() < downloads; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          ASSERT_EQ(racer->Swaps(), downloads) << "the download was not raced";
        };
      }
      jobs::JobList local{jobs::LocalColumns()}, server{jobs::ServerColumns()};
      std::vector<AttachmentEntry> records;
      transfer::Settings settings;
      settings.list.filterDays = 100000;
      const platform::DateTime now = platform::clock().Now();
      for (const std::string& n : listed)
        serverlist::AddEntry(server, records, settings.list, serverlist::Handler::Component, "/home/u/type1", n,
                             sent.size(), now, now);
      server.SelectAll();
      int number = 0, count = 0;
      std::vector<std::string> log;
      {
        transfer::Hooks hooks;
        hooks.log = [&](const std::string& line) { log.push_back(line); };
        hooks.warn = [&](const std::string& text, const std::string&) { log.push_back(text); };
        hooks.now = [] { return platform::clock().Now(); };
        transfer::Engine engine({local, server, records}, ops, cipher, settings, hooks, number, count);
        c.run(engine);
      }
      racer.reset();
      const bool onServer = c.arrives.rfind("server:", 0) == 0;
      const std::string target = onServer ? c.arrives.substr(7) : c.arrives;
      if (raced) {
        EXPECT_FALSE(onServer ? ops.held.count(target) > 0 : platform::PathExists(target)) << "it arrived all the same";
        for (const auto& [remote, bytes] : ops.held) EXPECT_TRUE(bytes == sent) << remote << " is not what was sent";
        for (const char* folder : {"type1", "type2", "Documents", "Headers"}) {
          for (const std::string& n : platform::ListNames(folder, "*", platform::EntryKind::File)) {
            EXPECT_NE(tmtest::ReadFile(platform::JoinPath(folder, n)), kReport) << n;
          }
        }
        EXPECT_FALSE(log.empty()) << "the failure went unsaid";
      } else {
        EXPECT_TRUE((onServer ? ops.held[target] : tmtest::ReadFile(target)) == (onServer ? sent : fetched))
            << ::testing::PrintToString(log);
        if (onServer) {
          EXPECT_EQ(ops.held.count("type1/" + c.remote), 0u) << "the move left its source";
        }
      }
      EXPECT_TRUE(tmtest::ReadFile(elsewhere) == before) << "the file elsewhere changed";
      // The engine's own staging files went; a link put there is not the engine's.
      for (const char* staging : {"x.tmp", "x_.tmp", "y.tmp"}) {
        struct stat st {};
        EXPECT_TRUE(lstat(staging, &st) != 0 || S_ISLNK(st.st_mode)) << staging;
      }
      ASSERT_TRUE(platform::SetCurrentDir(start));
    }
  }
}

// The engine's staging names go when it is done with them, but only while each still
// leads to the file the engine staged or the download brought: another file put under
// the name meanwhile (by another copy of the program, say) stays as it is, whatever the
// engine's own file became.
TEST(StagedWriters, AStagingNameGoesOnlyWhileItLeadsToTheEnginesOwnFile) {
  const std::string start = platform::CurrentDir();
  TRijndael cipher(TCipherMode::ECB, TKeySize::Large256);
  const std::string job = "N 0312-001-1234 0000 07 a.wav";
  struct Case {
    const char* what;
    std::string staging;  // the name swapped while the back end reads the file to send
    std::function<bool(transfer::Engine&)> run;
  } cases[] = {
      {"an upload", "x.tmp", [](transfer::Engine& e) { return e.SendFile("job.doc", "type1/job.doc"); }},
      {"a move between job types", "y.tmp", [](transfer::Engine& e) {
         e.MoveSelected(2);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::TempDir dir;
    ASSERT_TRUE(platform::SetCurrentDir(dir.path()));
    dir.Write("job.doc", "the document");
    ReadingOps ops;
    ops.held["type1/" + job] = "the voice file";
    ops.beforeRead = [&] {
      tmtest::WriteFile(c.staging + ".new", "another program's file");
      ASSERT_EQ(rename((c.staging + ".new").c_str(), c.staging.c_str()), 0);
    };
    jobs::JobList local{jobs::LocalColumns()}, server{jobs::ServerColumns()};
    std::vector<AttachmentEntry> records;
    transfer::Settings settings;
    settings.list.filterDays = 100000;
    const platform::DateTime now = platform::clock().Now();
    serverlist::AddEntry(server, records, settings.list, serverlist::Handler::Component, "/home/u/type1", job, 14, now,
                         now);
    server.SelectAll();
    int number = 0, count = 0;
    {
      std::vector<std::string> log;
      transfer::Hooks hooks;
      hooks.log = [&](const std::string& line) { log.push_back(line); };
      transfer::Engine engine({local, server, records}, ops, cipher, settings, hooks, number, count);
      EXPECT_TRUE(c.run(engine)) << ::testing::PrintToString(log);
    }
    EXPECT_EQ(tmtest::ReadFile(c.staging), "another program's file");
    ASSERT_TRUE(platform::SetCurrentDir(start));
  }
}

// A download that the back end put under the name beside the job file takes the job
// file's place only while that name itself is the regular file measured: a link put
// there after the back end's commit (to a file elsewhere, or to the downloaded file
// itself moved aside) fails the download, and the job file keeps its old copy.
TEST(StagedWriters, ADownloadSwappedForALinkAfterItArrivedStaysOutOfThePlace) {
  tmtest::TempDir dir, outside;
  const std::string elsewhere = outside.Write("report.doc", kReport);
  const std::string local = dir / "job.doc";
  const std::string fetched = Bytes(4096, 3);
  const struct {
    const char* what;
    std::function<void(const std::string& into)> swap;  // nothing: left as it arrived
    std::int64_t expected;
  } cases[] = {
      {"left as it arrived", nullptr, static_cast<std::int64_t>(fetched.size())},
      {"a link to a file elsewhere of the size told",
       [&](const std::string& into) {
         ASSERT_EQ(unlink(into.c_str()), 0);
         ASSERT_EQ(symlink(elsewhere.c_str(), into.c_str()), 0);
       },
       static_cast<std::int64_t>(sizeof kReport - 1)},
      {"a link to the download itself, moved aside",
       [&](const std::string& into) {
         ASSERT_EQ(rename(into.c_str(), (outside / "aside").c_str()), 0);
         ASSERT_EQ(symlink((outside / "aside").c_str(), into.c_str()), 0);
       },
       static_cast<std::int64_t>(fetched.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = dir.Write("job.doc", "good old copy");
    std::vector<std::string> said;
    const bool ok = transfer::FetchWhole(
        "type1/job.doc", local, c.expected,
        [&](const std::string& into) {
          tmtest::WriteFile(into, fetched);
          if (c.swap) c.swap(into);
          return true;
        },
        [&](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(ok, !c.swap);
    struct stat st {};
    ASSERT_EQ(lstat(local.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the job file became a link";
    EXPECT_TRUE(tmtest::ReadFile(local) == (c.swap ? "good old copy" : fetched));
    EXPECT_TRUE(tmtest::ReadFile(elsewhere) == kReport);
    EXPECT_EQ(said.size(), c.swap ? 1u : 0u) << ::testing::PrintToString(said);
    for (const std::string& n : platform::ListNames(dir.path(), "*"))
      EXPECT_FALSE(platform::IsDownloadStagingName(n)) << n;
    platform::DeleteFile(outside / "aside");
  }
}

}  // namespace
