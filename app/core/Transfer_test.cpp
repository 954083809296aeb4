// The upload and download engines against real FTP servers: whole round trips of
// jobs with header files and documents, encrypted and plain, and the failures that
// must leave jobs, documents and the server as they were.
#include "app/core/Transfer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <set>

#include "app/core/JobStore.h"
#include "app/core/ServerList.h"
#include "tests/support/TransferTestEnv.h"
#include "platform/clock.h"

namespace {

using namespace transfertest;
using tmtest::FtpFault;
using tmtest::FtpServer;

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// A job of the round trip: its local name, the name it must have on the server (plain
// and encrypted) and its letter after the download.
struct Job {
  std::string local;
  std::string serverPlain, serverEncrypted;
  std::string downloaded;  // local name and letter after downloading into an empty store
};

const Job kJobs[] = {
    {"N 0312-001-1234 0000 07 a.wav", "N 0312-001-1234 0000 07 a.wav", "N 0312-001-1234 0000 07 a.wa_",
     "T 0312-001-1234 0000 07 a.wav"},
    {"S 0312-002-1234 0000 07 b.dss", "N~0312-002-1234 0000 07 b.dss", "N~0312-002-1234 0000 07 b.ds_",
     "T~0312-002-1234 0000 07 b.dss"},
    {"e 0312-003-1234 5678 07 c.m4a", "E 0312-003-1234 5678 07 c.m4a", "E 0312-003-1234 5678 07 c.m4a_",
     "E 0312-003-1234 5678 07 c.m4a"},
    // Signed, with a server copy already there: renamed on the server, not sent.
    {"E 0312-004-1234 5678 07 d.wav", "E 0312-004-1234 5678 07 d.wav", "E 0312-004-1234 5678 07 d.wa_",
     "E 0312-004-1234 5678 07 d.wav"},
    {"T 0312-005-1234 5678 07 e.wav", "N 0312-005-1234 5678 07 e.wav", "N 0312-005-1234 5678 07 e.wa_",
     "T 0312-005-1234 5678 07 e.wav"},
};

std::string Tail(const std::string& job) { return job.substr(2, job.rfind('.') - 2); }
std::string HeaderOf(const std::string& job) { return "_ " + Tail(job) + "Doe, Jo.hdr"; }
std::string DocumentOf(const std::string& job, char state = 'P') { return std::string(1, state) + " " + Tail(job) + "report.doc"; }

class RoundTrip : public TransferTest,
                  public ::testing::WithParamInterface<std::tuple<FtpServer::Kind, bool, BackEnd>> {};

TEST_P(RoundTrip, UploadSelectedThenDownloadIntoAnEmptyStore) {
  const auto [kind, encrypt, via] = GetParam();
  backEnd = via;
  settings.encrypt = encrypt;
  settings.passPhrase = "brackish";
  auto onServer = [&](const Job& j) { return encrypt ? j.serverEncrypted : j.serverPlain; };
  auto mark = [&](const std::string& n) { return n + (encrypt ? "_" : ""); };
  auto wire = [&](const std::string& plain) { return encrypt ? OpensslEncrypt("brackish", plain) : plain; };

  std::map<std::string, std::string> bytes;  // local name -> bytes
  unsigned seed = 1;
  for (const Job& j : kJobs) {
    bytes[j.local] = Bytes(1000 + 777 * seed, seed);
    tmtest::WriteFile("type3/" + j.local, bytes[j.local]);
    bytes[HeaderOf(j.local)] = "\"Last\",\"First\"\r\n\"Doe\",\"Jo\"\r\n" + std::to_string(seed);
    tmtest::WriteFile("Headers/" + HeaderOf(j.local), bytes[HeaderOf(j.local)]);
    bytes[DocumentOf(j.local)] = Bytes(300 + seed, seed + 50);
    tmtest::WriteFile("Documents/" + DocumentOf(j.local), bytes[DocumentOf(j.local)]);
    ++seed;
  }
  // The signed job's server copy, uploaded before (whole), and a document of the first
  // job in the other encryption form.
  const std::string before = "U 0312-004-1234 5678 07 d." + std::string(encrypt ? "wa_" : "wav");
  tmtest::WriteFile(root / ("type3/" + before), wire(bytes[kJobs[3].local]));
  const std::string otherForm = encrypt ? DocumentOf(kJobs[0].local) : DocumentOf(kJobs[0].local) + "_";
  tmtest::WriteFile(root / ("type3/" + otherForm), "old form");
  StartServer(kind);
  ListServer();
  LoadLocal();
  local.SelectAll();
  server->ClearCommands();

  Engine().UploadSelected();

  // The server tree: every file under its server name, byte for byte what the other
  // side reads (openssl's ciphertext when encrypted); the other form is gone.
  std::map<std::string, std::string> want;
  for (const Job& j : kJobs) {
    want["type3/" + onServer(j)] = wire(bytes[j.local]);
    want["type3/" + mark(HeaderOf(j.local))] = wire(bytes[HeaderOf(j.local)]);
    want["type3/" + mark(DocumentOf(j.local))] = wire(bytes[DocumentOf(j.local)]);
  }
  const auto tree = ServerTree();
  for (const auto& [path, content] : want) {
    ASSERT_TRUE(tree.count(path)) << path;
    EXPECT_TRUE(tree.at(path) == content) << path;
  }
  EXPECT_EQ(tree.size(), want.size());
  // The signed job went by RNFR/RNTO alone.
  auto stors = server->Commands("STOR");
  EXPECT_EQ(stors.size(), 14u);
  for (const auto& s : stors) EXPECT_EQ(s.find("d.wa"), std::string::npos) << s;
  // Every other file went up under a staging name and was renamed onto its own.
  const auto all = server->Commands();
  const std::string renamed = "RNTO type3/" + onServer(kJobs[3]);
  const auto rnto = std::find(all.begin(), all.end(), renamed);
  ASSERT_NE(rnto, all.end());
  EXPECT_EQ(*(rnto - 1), "RNFR type3/" + before);
  EXPECT_EQ(std::count(all.begin(), all.end(), renamed), 1);
  for (const auto& r : server->Commands("RNFR"))
    EXPECT_TRUE(r == "RNFR type3/" + before || jobs::IsServerStagingName(platform::BaseName(r))) << r;
  EXPECT_EQ(server->Commands("RNTO").size(), 15u);
  EXPECT_FALSE(Logged("Uploaded: type3\\" + onServer(kJobs[3])));
  EXPECT_TRUE(Logged("Uploaded: type3\\" + onServer(kJobs[0])));
  EXPECT_TRUE(Logged("Uploaded: Headers\\" + mark(HeaderOf(kJobs[0].local))));
  EXPECT_TRUE(Logged("Uploaded: Documents\\" + mark(DocumentOf(kJobs[0].local))));
  // One record per attachment, under its new name.
  int records = 0;
  for (const AttachmentEntry& e : attachments) {
    EXPECT_EQ(e.JobType, 3);
    EXPECT_NE(e.FileName, otherForm);
    ++records;
  }
  EXPECT_EQ(records, 10);
  // Local letters: T after a send, unchanged for a job sent or renamed under an E name;
  // the local bytes never change.
  const std::vector<std::string> letters = {"T 0312-001-1234 0000 07 a.wav", "T~0312-002-1234 0000 07 b.dss",
                                            "e 0312-003-1234 5678 07 c.m4a", "E 0312-004-1234 5678 07 d.wav",
                                            "T 0312-005-1234 5678 07 e.wav"};
  for (size_t i = 0; i < letters.size(); ++i) {
    EXPECT_GE(RowOf(local, letters[i]), 0) << letters[i];
    EXPECT_TRUE(tmtest::ReadFile("type3/" + letters[i]) == bytes[kJobs[i].local]) << letters[i];
  }
  // The server list mirrors the server: the same as a fresh listing.
  jobs::JobList fresh{jobs::ServerColumns()};
  std::vector<AttachmentEntry> freshRecords;
  ListServer(fresh, freshRecords);
  std::vector<std::string> mirrored, listed;
  for (const auto& r : server_.Rows()) mirrored.push_back(r.caption);
  for (const auto& r : fresh.Rows()) listed.push_back(r.caption);
  std::sort(mirrored.begin(), mirrored.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(mirrored, listed);
  EXPECT_EQ(freshRecords.size(), attachments.size());

  // Download everything into an empty store.
  for (const char* dir : {"type3", "Headers", "Documents"}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  LoadLocal();
  ASSERT_EQ(local.Count(), 0);
  ListServer();
  server_.SelectAll();
  engine.reset();
  Engine().DownloadSelected();
  for (size_t i = 0; i < std::size(kJobs); ++i) {
    const Job& j = kJobs[i];
    SCOPED_TRACE(j.downloaded);
    const std::string expect = bytes[j.local];
    EXPECT_TRUE(tmtest::ReadFile("type3/" + j.downloaded) == expect);
    EXPECT_GE(RowOf(local, j.downloaded), 0);
    EXPECT_TRUE(tmtest::ReadFile("Headers/" + HeaderOf(j.local)) == bytes[HeaderOf(j.local)]);
    EXPECT_TRUE(tmtest::ReadFile("Documents/" + DocumentOf(j.local)) == bytes[DocumentOf(j.local)]);
  }
  EXPECT_EQ(Tree("type3").size(), std::size(kJobs));
  EXPECT_EQ(Tree("Headers").size(), std::size(kJobs));
  EXPECT_EQ(Tree("Documents").size(), std::size(kJobs));
  EXPECT_FALSE(fs::exists("x.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Servers, RoundTrip,
                         ::testing::Combine(::testing::Values(FtpServer::Kind::PyFtpd, FtpServer::Kind::Vsftpd),
                                            ::testing::Bool(),
                                            ::testing::Values(BackEnd::Platform, BackEnd::Component)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == FtpServer::Kind::Vsftpd ? "vsftpd" : "pyftpdlib") +
                                  (std::get<1>(info.param) ? "_encrypted_" : "_plain_") +
                                  BackEndName(std::get<2>(info.param));
                         });

}  // namespace

namespace {

using namespace transfertest;
using tmtest::FtpFault;
using tmtest::FtpServer;

const std::string kVoice = "N 0312-001-1234 0000 07 a.wav";
const std::string kSigned = "S 0312-001-1234 5678 07 areport.doc";
const std::string kUnsigned = "U 0312-001-1234 5678 07 areport.doc";

class TransferFault : public TransferTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    backEnd = GetParam();
  }
  std::vector<std::string> Stored(const std::string& verb) const { return server->Commands(verb); }
};

// A document that cannot be decrypted (another pass phrase) fails the job: the older
// version stays, the voice file is not fetched, no letter changes.
TEST_P(TransferFault, UndecryptableAttachmentStopsTheJobAndKeepsTheOlderVersion) {
  tmtest::WriteFile(root / ("type3/" + kSigned + "_"), OpensslEncrypt("another phrase", std::string(1000, 's')));
  tmtest::WriteFile(root / "type3/U 0312-001-1234 5678 07 a.wa_", OpensslEncrypt("brackish", "voice"));
  tmtest::WriteFile("Documents/" + kUnsigned, "the unsigned version");
  settings.encrypt = true;
  StartServer();
  ListServer();
  LoadLocal();
  server_.SelectAll();
  Engine().DownloadSelected();
  EXPECT_TRUE(Logged("*** Error:  Attachment Download Failed - " + kSigned + "_"));
  EXPECT_EQ(tmtest::ReadFile("Documents/" + kUnsigned), "the unsigned version");
  EXPECT_FALSE(fs::exists("Documents/" + kSigned));
  EXPECT_TRUE(Tree("type3").empty());
  EXPECT_EQ(local.Count(), 0);
  // With the right pass phrase the signed version arrives and the unsigned one goes.
  tmtest::WriteFile(root / ("type3/" + kSigned + "_"), OpensslEncrypt("brackish", std::string(1000, 's')));
  engine.reset();
  Engine().DownloadSelected();
  EXPECT_EQ(tmtest::ReadFile("Documents/" + kSigned), std::string(1000, 's'));
  EXPECT_FALSE(fs::exists("Documents/" + kUnsigned));
  EXPECT_EQ(tmtest::ReadFile("type3/U 0312-001-1234 5678 07 a.wav"), "voice");
  EXPECT_TRUE(Logged("Downloaded: type3\\U 0312-001-1234 5678 07 a.wav"));
}

// A transfer the server ends with "226" after part of the file fails: the document
// keeps its old bytes, the voice file never becomes a job.
TEST_P(TransferFault, RetrCutShortButEndedAsCompleteFails) {
  const std::string doc = "U 0312-001-1234 5678 07 anote.doc";
  tmtest::WriteFile(root / ("type3/" + doc), std::string(50000, 'n'));
  tmtest::WriteFile(root / "type3/U 0312-001-1234 5678 07 a.wav", std::string(80000, 'v'));
  tmtest::WriteFile("Documents/" + doc, "old bytes");
  // The platform client asks a file's size by a RETR of its own, then fetches (the next).
  const int retrs = backEnd == BackEnd::Platform ? 2 : 1;  // RETRs per file
  StartServer(FtpServer::Kind::PyFtpd, {FtpFault::Cut(retrs, 1000)});
  ListServer();
  LoadLocal();
  server_.SelectAll();
  Engine().DownloadSelected();
  EXPECT_EQ(tmtest::ReadFile("Documents/" + doc), "old bytes");
  EXPECT_TRUE(Logged("*** Error:  Download Failed - U 0312-001-1234 5678 07 a.wav"));
  EXPECT_TRUE(Tree("type3").empty());

  server->SetFaults({FtpFault::Cut(2 * retrs, 1000)});  // now the voice file is cut
  log.clear();
  Engine().DownloadSelected();
  EXPECT_EQ(tmtest::ReadFile("Documents/" + doc), std::string(50000, 'n'));
  EXPECT_TRUE(Logged("*** Error:  Download Failed - U 0312-001-1234 5678 07 a.wav"));
  EXPECT_TRUE(Tree("type3").empty());
  EXPECT_EQ(local.Count(), 0);
  EXPECT_TRUE(Tree(".").count("x.tmp") == 0);
}

// The older server copy of a job that cannot be deleted stops the upload: never two
// server copies of one job; the local job stays as it was.
TEST_P(TransferFault, RefusedDeleteOfTheOlderCopyFailsTheJob) {
  const std::string job = "S 0312-002-1234 0000 07 b.dss";
  tmtest::WriteFile("type3/" + job, "new take");
  tmtest::WriteFile(root / "type3/N~0312-002-1234 0000 07 b.ds_", "older, encrypted");
  StartServer(FtpServer::Kind::PyFtpd, {FtpFault::Reply("DELE", 1, "550 Permission denied.")});
  ListServer();
  LoadLocal();
  local.SelectAll();
  Engine().UploadSelected();
  EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + job));
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/N~0312-002-1234 0000 07 b.ds_", "older, encrypted"}}));
  EXPECT_GE(RowOf(local, job), 0);
  EXPECT_GE(RowOf(server_, "N~0312-002-1234 0000 07 b.ds_"), 0);
  // Allowed again: the old copy goes, the new one comes, the job is Transferred.
  server->SetFaults({});
  Engine().UploadSelected();
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/N~0312-002-1234 0000 07 b.dss", "new take"}}));
  EXPECT_GE(RowOf(local, "T~0312-002-1234 0000 07 b.dss"), 0);
  EXPECT_EQ(server_.Count(), 1);
}

// The control connection lost in the middle of a voice file's STOR: a new session
// removes what arrived; the job stays New.
TEST_P(TransferFault, ControlDroppedMidStoreLeavesNoPartialFile) {
  tmtest::WriteFile("type3/" + kVoice, std::string(300000, 'a'));
  StartServer(FtpServer::Kind::PyFtpd, {FtpFault::Hangup("STOR", 1, 20000)});
  LoadLocal();
  local.SelectAll();
  Engine().UploadSelected();
  EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + kVoice));
  EXPECT_TRUE(ServerTree().empty()) << "partial file left on the server";
  EXPECT_GE(RowOf(local, kVoice), 0);
  EXPECT_EQ(server_.Count(), 0);
  // The session works again for the next run.
  Engine().UploadSelected();
  EXPECT_EQ(ServerTree().size(), 1u);
}

// A header file whose re-upload fails, refused before any data moved or after: the
// server's older copy is intact under its name and keeps its record, and what the
// store left went again. The job's voice file stays local.
TEST_P(TransferFault, AFailedReUploadOfAnAttachmentKeepsTheServerCopyAndItsRecord) {
  const std::string job = "T 0312-001-1234 5678 07 a.wav", header = HeaderOf(job);
  struct Case {
    const char* what;
    FtpFault fault;
  } cases[] = {
      {"refused at once", FtpFault::Reply("STOR", 1, "553 Could not create file.")},
      {"refused at once, temporarily", FtpFault::Reply("STOR", 1, "450 File busy.")},
      {"refused after the data", FtpFault::AfterData("STOR", 1, "552 Quota exceeded.")},
      {"data connection dropped", FtpFault::Drop("STOR", 1, 1000)},
  };
  tmtest::WriteFile("type3/" + job, "voice");
  tmtest::WriteFile("Headers/" + header, std::string(5000, 'n'));
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::WriteFile(root / ("type3/" + header), "older header");
    server->SetFaults({c.fault});
    ListServer();
    LoadLocal();
    local.SelectAll();
    log.clear();
    engine.reset();
    Engine().UploadSelected();
    EXPECT_TRUE(Logged("*** Error:  Upload Failed - Headers/" + header));
    EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + header, "older header"}}));
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].FileName, header);
    EXPECT_GE(RowOf(local, job), 0);
    server->ClearCommands();
    fs::remove(root / ("type3/" + header));
  }
}

// Download brings every local copy's letter up to date: "N" and "S" on the server
// make it Transferred (a stat mark kept), any other letter is copied; the
// transcriptionist follows the server's. The voice file of a local job is not fetched.
TEST_P(TransferFault, DownloadSetsTheLocalLettersFromTheServers) {
  struct Case {
    std::string server, local, want;
  } cases[] = {
      {"N 0312-001-1234 5678 07 a.wav", "N 0312-001-1234 0000 07 a.wav", "T 0312-001-1234 5678 07 a.wav"},
      {"S 0312-002-1234 5678 07 b.wav", "N 0312-002-1234 0000 07 b.wav", "T 0312-002-1234 5678 07 b.wav"},
      {"S~0312-003-1234 5678 07 c.wav", "N~0312-003-1234 0000 07 c.wav", "T~0312-003-1234 5678 07 c.wav"},
      {"U 0312-004-1234 5678 07 d.wav", "T 0312-004-1234 0000 07 d.wav", "U 0312-004-1234 5678 07 d.wav"},
      {"C 0312-005-1234 5678 07 e.wav", "U 0312-005-1234 0000 07 e.wav", "C 0312-005-1234 5678 07 e.wav"},
  };
  for (const Case& c : cases) {
    tmtest::WriteFile(root / ("type3/" + c.server), "server voice");
    tmtest::WriteFile("type3/" + c.local, "local voice");
  }
  StartServer();
  ListServer();
  LoadLocal();
  server_.SelectAll();
  Engine().DownloadSelected();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_GE(RowOf(local, c.want), 0);
    EXPECT_EQ(tmtest::ReadFile("type3/" + c.want), "local voice");
  }
  EXPECT_EQ(local.Count(), static_cast<int>(std::size(cases)));
  EXPECT_TRUE(server->Commands("RETR").empty());
}

// When the new session cannot remove what a cut store left either, the log names it:
// it lies under a staging name, never under the job's, and the job's next upload (on
// a listing that shows it) removes it.
TEST_P(TransferFault, WhatACutStoreLeftIsNamedAndGoesWithTheJobsNextUpload) {
  const std::string bytes = Bytes(300000, 7);
  tmtest::WriteFile("type3/" + kVoice, bytes);
  StartServer(FtpServer::Kind::PyFtpd,
              {FtpFault::Hangup("STOR", 1, 20000), FtpFault::Reply("DELE", 1, "550 Permission denied.")});
  LoadLocal();
  local.SelectAll();
  Engine().UploadSelected();
  EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + kVoice));
  const std::vector<std::string> left = StagingFiles("type3");
  ASSERT_EQ(ServerTree().size(), 1u);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(Logged("Upload failed: a partial file may remain on the server: type3/" + left[0]))
      << ::testing::PrintToString(log);
  EXPECT_GE(RowOf(local, kVoice), 0);
  EXPECT_EQ(server_.Count(), 0);
  // The next run lists the folder: what was left is no job, and goes with the job's upload.
  Reconnect();
  ListServer();
  EXPECT_EQ(server_.Count(), 0);
  engine.reset();
  Engine().UploadSelected();
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + kVoice, bytes}}));
  EXPECT_GE(RowOf(local, "T" + kVoice.substr(1)), 0);
  EXPECT_TRUE(attachments.empty());
}

// However an upload fails, the job's older server copy stays as it was under its name,
// nothing else shows under a job's name, what the upload stored goes again, and the
// job stays to be sent: a store cut by the server's end or by its data connection's,
// one confirmed with "226" over a cut, empty or vanished file, a refused rename.
TEST_P(TransferFault, AFailedUploadKeepsTheOlderCopyAndShowsNothingUnderTheJobsName) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav", older = "older copy of the job";
  const std::string bytes = Bytes(300000, 11);
  struct Case {
    const char* what;
    std::vector<FtpFault> faults;
    std::string line;  // a line the log must hold ("*" stands for the staging name)
  } cases[] = {
      {"server gone mid-store", {FtpFault::Hangup("STOR", 1, 20000)}, ""},
      {"data connection cut", {FtpFault::Drop("STOR", 1, 20000)}, ""},
      {"data connection reset, 226", {FtpFault::Abrupt("STOR", 1, 20000, "reset")}, ""},
      {"cut with 226", {FtpFault::Keep(1, 65536)}, "* arrived with 65536 of 300000 bytes"},
      {"nothing kept with 226", {FtpFault::Keep(1, 0)}, "* arrived with 0 of 300000 bytes"},
      {"gone after 226", {FtpFault::Vanish(1)}, "* is not on the server after its store"},
      {"gone after 226, SIZE in no type",
       {FtpFault::Vanish(1), FtpFault::Reply("SIZE", 0, "550 SIZE not allowed in ASCII mode.")},
       "* is not on the server after its store"},
      {"rename refused", {FtpFault::Reply("RNTO", 0, "553 Rename refused here.")}, "553 Rename refused here."},
      {"renames denied",
       {FtpFault::Reply("RNFR", 0, "550 Permission denied.")},
       "Upload failed: type3/" + job + ": the server refused to rename the uploaded file ~up"},
  };
  tmtest::WriteFile("type3/" + job, bytes);
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::WriteFile(root / ("type3/" + job), older);
    Reconnect();
    ListServer();
    ASSERT_EQ(server_.Count(), 1);
    LoadLocal();
    local.SelectAll();
    log.clear();
    engine.reset();
    server->SetFaults(c.faults);
    Engine().UploadSelected();
    server->SetFaults({});
    EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + job)) << ::testing::PrintToString(log);
    EXPECT_FALSE(Logged("Uploaded: type3\\" + job));
    if (!c.line.empty()) {
      const std::size_t star = c.line.find('*');
      const bool found = star == std::string::npos
                             ? std::any_of(log.begin(), log.end(),
                                           [&](const std::string& l) { return l.find(c.line) != std::string::npos; })
                             : LoggedLike("Upload failed: type3/~up", c.line.substr(star + 1));
      EXPECT_TRUE(found) << ::testing::PrintToString(log);
    }
    EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + job, older}}));
    EXPECT_GE(RowOf(local, job), 0);
  }
  // Once the server works, the new copy replaces the older one.
  Reconnect();
  ListServer();
  engine.reset();
  Engine().UploadSelected();
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + job, bytes}}));
  EXPECT_GE(RowOf(local, "T" + job.substr(1)), 0);
}

// Two instances of the program on one data folder send the same job at once; the
// second one's store comes back cut (confirmed with "226"). Its failed check removes
// only what it wrote itself: the first one's upload stands whole under the job's name.
TEST_P(TransferFault, TwoInstancesSendingOneJobLoseNothing) {
  const std::string bytes = Bytes(400000, 13);
  tmtest::WriteFile("type3/" + kVoice, bytes);
  StartServer(FtpServer::Kind::PyFtpd, {FtpFault::Keep(2, 1000)});
  ListServer();
  LoadLocal();
  local.SelectAll();
  // The other instance: its own session, lists and engine, the same data folder.
  Session other = OpenSession();
  ASSERT_TRUE(other.ops);
  jobs::JobList otherLocal{jobs::LocalColumns()}, otherServer{jobs::ServerColumns()};
  std::vector<AttachmentEntry> otherAttachments;
  LoadLocal(otherLocal);
  otherLocal.SelectAll();
  int number = 0, count = 0;
  transfer::Hooks h;
  h.log = [this](const std::string& t) { log.push_back(t); };
  h.now = [] { return platform::clock().Now(); };
  transfer::Engine second({otherLocal, otherServer, otherAttachments}, *other.ops, cipher, settings, h, number, count);
  // The other one runs while the first one's store is under way.
  int blocks = 0;
  OnBlock([&] {
    if (++blocks == 8) second.UploadSelected();
  });
  Engine().UploadSelected();
  OnBlock(nullptr);
  ASSERT_GE(blocks, 8);
  EXPECT_TRUE(LoggedLike("Upload failed: type3/~up", " arrived with 1000 of 400000 bytes")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Logged("Uploaded: type3\\" + kVoice)) << ::testing::PrintToString(log);
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + kVoice, bytes}}));
  EXPECT_GE(RowOf(local, "T" + kVoice.substr(1)), 0);
  if (other.client) other.client->Disconnect();
}

// A superseded record whose delete failed stays in the records: they mirror the server.
TEST_P(TransferFault, SupersededRecordStaysWhenItsDeleteFails) {
  const std::string job = "T 0312-001-1234 5678 07 a.wav";
  tmtest::WriteFile("type3/" + job, "voice");
  tmtest::WriteFile("Documents/" + kSigned, "signed");
  tmtest::WriteFile(root / ("type3/" + kUnsigned + "_"), "unsigned, encrypted");
  StartServer(FtpServer::Kind::PyFtpd, {FtpFault::Reply("DELE", 1, "550 Permission denied.")});
  ListServer();
  LoadLocal();
  local.SelectAll();
  Engine().UploadSelected();
  std::vector<std::string> records;
  for (const auto& e : attachments) records.push_back(e.FileName);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{kSigned, kUnsigned + "_"}));
  std::vector<std::string> onServer;
  for (const auto& [path, bytes] : ServerTree())
    if (path.find(".doc") != std::string::npos) onServer.push_back(path.substr(6));
  EXPECT_EQ(onServer, records);
}

// Staging: "x_.tmp" when "x.tmp" cannot be removed; "enc.tmp" goes as it is; a source
// that cannot be read fails its job and the run goes on; nothing is sent from a
// staging copy the file system cut short.
TEST_P(TransferFault, Staging) {
  fs::create_directories("x.tmp/locked");  // a name that cannot be deleted
  EXPECT_EQ(transfer::ChooseStaging(), "x_.tmp");
  settings.encrypt = true;
  StartServer();
  tmtest::WriteFile("enc.tmp", "already encrypted permission file");
  ASSERT_TRUE(Engine().SendFile("enc.tmp", "enc.prm"));
  EXPECT_EQ(tmtest::ReadFile(root / "enc.prm"), "already encrypted permission file");
  EXPECT_TRUE(fs::exists("x_.tmp"));

  // A document that is a folder cannot be read: that job fails, the next one goes.
  const std::string first = "N 0312-001-1234 0000 07 a.wav", second = "N 0312-002-1234 0000 07 b.wav";
  tmtest::WriteFile("type3/" + first, "first");
  tmtest::WriteFile("type3/" + second, "second");
  fs::create_directories("Documents/P 0312-001-1234 0000 07 areport.doc");
  LoadLocal();
  local.SelectAll();
  engine.reset();
  Engine().UploadSelected();
  EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + first));
  EXPECT_TRUE(Logged("Uploaded: type3\\N 0312-002-1234 0000 07 b.wa_"));
  EXPECT_FALSE(fs::exists(root / "type3/N 0312-001-1234 0000 07 a.wa_"));
  EXPECT_GE(RowOf(local, first), 0);
}

TEST_P(TransferFault, StagingCopyCutByTheFileSizeLimitIsNeverSent) {
  StartServer();
  tmtest::WriteFile("type3/" + kVoice, std::string(200000, 'a'));
  LoadLocal();
  auto old = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  for (bool encrypt : {false, true}) {
    settings.encrypt = encrypt;
    engine.reset();
    local.SelectAll();
    rlimit small = saved;
    small.rlim_cur = 65536;
    setrlimit(RLIMIT_FSIZE, &small);
    Engine().UploadSelected();
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + kVoice)) << encrypt;
    EXPECT_TRUE(server->Commands("STOR").empty()) << encrypt;
    EXPECT_GE(RowOf(local, kVoice), 0);
  }
  std::signal(SIGXFSZ, old);
}

// A local file of the voice file's name that the list does not show is kept; the
// download of that job fails without touching it.
TEST_P(TransferFault, HiddenLocalFileOfTheSameNameIsKept) {
  tmtest::WriteFile(root / "type3/U 0312-001-1234 5678 07 a.wav", "server bytes");
  tmtest::WriteFile("type3/U 0312-001-1234 5678 07 a.wav", "local bytes");
  StartServer();
  ListServer();
  server_.SelectAll();  // the local list is empty: the file is hidden by its age
  Engine().DownloadSelected();
  EXPECT_EQ(tmtest::ReadFile("type3/U 0312-001-1234 5678 07 a.wav"), "local bytes");
  EXPECT_TRUE(Logged("*** Error:  Download Failed - U 0312-001-1234 5678 07 a.wav"));
  EXPECT_EQ(local.Count(), 0);
  EXPECT_EQ(Tree("type3").size(), 1u);
}

// A signed job ("e") takes the rename path only over a server copy that holds what the
// job sends. A copy an interrupted upload left cut short, under "E" or "N", goes and the
// job is sent again whole; sent as "E" the job keeps its "e" until the next run, in the
// same session or after a new listing, finds that copy whole and makes the job "E"
// without sending it again or renaming it onto itself, also when the lists do not show
// it (a listing that hides completed jobs). A whole "N" copy is renamed.
TEST_P(TransferFault, SignedJobIsRenamedOnlyOverAWholeServerCopy) {
  struct Case {
    const char* what;
    char serverLetter;
    bool whole;
    bool relist;  // the next run after a new listing (else on the lists the run left)
    bool hidden;  // the listing hides completed jobs ("E" among them)
  } cases[] = {
      {"E cut short", 'E', false, false, false},
      {"N cut short", 'N', false, true, false},
      {"E cut short, listed hiding completed jobs", 'E', false, true, true},
      {"N whole", 'N', true, false, false},
      {"E whole", 'E', true, false, false},
      {"E whole, listed hiding completed jobs", 'E', true, false, true},
  };
  StartServer();
  int number = 0;
  for (const bool encrypt : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (encrypt ? ", encrypted" : ", plain"));
      settings.encrypt = encrypt;
      char name[64];
      std::snprintf(name, sizeof name, "e 0312-%03d-1234 5678 07 discharge.wav", ++number);
      const std::string job = name, signedJob = "E" + job.substr(1), key = job.substr(2, 12);
      const std::string bytes = Bytes(50000, static_cast<unsigned>(number));
      const std::string onServer = encrypt ? OpensslEncrypt("brackish", bytes) : bytes;
      const std::string sent = jobs::VoiceTransferName(job, encrypt);
      std::string older = sent;
      older[0] = c.serverLetter;
      tmtest::WriteFile("type3/" + job, bytes);
      tmtest::WriteFile(root / ("type3/" + older), c.whole ? onServer : onServer.substr(0, 20000));
      // The job's server copies: "whole", or how many bytes they hold.
      auto serverCopies = [&] {
        std::map<std::string, std::string> copies;
        for (const auto& [path, content] : ServerTree())
          if (path.find(key) != std::string::npos)
            copies[path] = content == onServer ? "whole" : std::to_string(content.size()) + " bytes";
        return copies;
      };
      const std::map<std::string, std::string> whole{{"type3/" + sent, "whole"}};

      settings.list.hideComp = c.hidden;
      ListServer();
      LoadLocal();
      SelectOnly(local, {job});
      server->ClearCommands();
      log.clear();
      engine.reset();
      Engine().UploadSelected();
      EXPECT_EQ(serverCopies(), whole);
      EXPECT_FALSE(Logged("*** Error:  Upload Failed - " + job));
      if (c.whole) {
        EXPECT_TRUE(server->Commands("STOR").empty());
        EXPECT_EQ(server->Commands("RNFR").size(), c.serverLetter == 'N' ? 1u : 0u);
        EXPECT_GE(RowOf(local, signedJob), 0);
        settings.list.hideComp = false;
        continue;
      }
      EXPECT_EQ(server->Commands("STOR").size(), 1u);
      EXPECT_TRUE(Logged("Uploaded: type3\\" + sent));
      ASSERT_GE(RowOf(local, job), 0);  // sent under "E", it keeps its letter

      if (c.relist) ListServer();
      settings.list.hideComp = false;
      SelectOnly(local, {job});
      server->ClearCommands();
      engine.reset();
      Engine().UploadSelected();
      EXPECT_EQ(serverCopies(), whole);
      EXPECT_TRUE(server->Commands("STOR").empty()) << ::testing::PrintToString(server->Commands());
      EXPECT_TRUE(server->Commands("RNFR").empty());
      EXPECT_GE(RowOf(local, signedJob), 0);
    }
  }
}

// With no size from the server for the transfer (SIZE refused, none in its reply to
// RETR), the listing's size is the one the file must arrive with: a RETR that a clean
// close and "226" end early fails, the older document stays, the cut voice file never
// becomes a job. Once the data is whole the same download goes through.
TEST_P(TransferFault, WithoutASizeFromTheServerTheListingsSizeIsExpected) {
  const std::string doc = "U 0312-001-1234 5678 07 anote.doc", voice = "U 0312-001-1234 5678 07 a.wav";
  const std::string docBytes = Bytes(150000, 1), voiceBytes = Bytes(267137, 2);
  tmtest::WriteFile(root / ("type3/" + doc), docBytes);
  tmtest::WriteFile(root / ("type3/" + voice), voiceBytes);
  tmtest::WriteFile("Documents/" + doc, "old bytes");
  const FtpFault noSize = FtpFault::Reply("SIZE", 0, "550 SIZE not allowed in ASCII mode.");
  StartServer(FtpServer::Kind::PyFtpd, {noSize, FtpFault::Cut(0, 65536)});
  ListServer();
  LoadLocal();
  server_.SelectAll();
  Engine().DownloadSelected();
  EXPECT_EQ(tmtest::ReadFile("Documents/" + doc), "old bytes");
  EXPECT_TRUE(Logged("Download failed: type3/" + doc + " arrived with 65536 of 150000 bytes"));
  EXPECT_TRUE(Logged("*** Error:  Download Failed - " + voice));
  EXPECT_FALSE(Logged("Downloaded: Documents\\" + doc));

  // Only the voice file comes cut now.
  server->SetFaults({noSize, FtpFault::Cut(0, 200000)});
  log.clear();
  engine.reset();
  Engine().DownloadSelected();
  EXPECT_EQ(tmtest::ReadFile("Documents/" + doc), docBytes);
  EXPECT_TRUE(Logged("Download failed: type3/" + voice + " arrived with 200000 of 267137 bytes"));
  EXPECT_TRUE(Tree("type3").empty());
  EXPECT_EQ(local.Count(), 0);

  server->SetFaults({noSize});
  log.clear();
  engine.reset();
  Engine().DownloadSelected();
  EXPECT_EQ(tmtest::ReadFile("type3/" + voice), voiceBytes);
  EXPECT_TRUE(Logged("Downloaded: type3\\" + voice));
}

// A store the server confirms with "226" while it holds only the first part of the
// file is no upload: the job fails and stays as it was, the cut file goes from the
// server, and the next run sends the file whole. The server's size comes from SIZE, or
// from the listing where SIZE is refused; a header file is checked alike.
TEST_P(TransferFault, AStoreTheServerCutButConfirmedFails) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav", header = HeaderOf(job);
  const std::string bytes = Bytes(300000, 3);
  struct Case {
    const char* what;
    std::vector<FtpFault> faults;
    std::string failedLine, arrived;
  } cases[] = {
      {"voice file, SIZE answered", {FtpFault::Keep(2, 65536)}, "*** Error:  Upload Failed - " + job,
       " arrived with 65536 of 300000 bytes"},
      {"voice file, SIZE refused",
       {FtpFault::Keep(2, 262144), FtpFault::Reply("SIZE", 0, "502 Command not implemented.")},
       "*** Error:  Upload Failed - " + job, " arrived with 262144 of 300000 bytes"},
      {"voice file, none of it kept", {FtpFault::Keep(2, 0)}, "*** Error:  Upload Failed - " + job,
       " arrived with 0 of 300000 bytes"},
      {"voice file, none of it kept, SIZE refused",
       {FtpFault::Keep(2, 0), FtpFault::Reply("SIZE", 0, "502 Command not implemented.")},
       "*** Error:  Upload Failed - " + job, " arrived with 0 of 300000 bytes"},
      {"header file", {FtpFault::Keep(1, 100)}, "*** Error:  Upload Failed - Headers/" + header,
       " arrived with 100 of 5000 bytes"},
  };
  tmtest::WriteFile("type3/" + job, bytes);
  tmtest::WriteFile("Headers/" + header, std::string(5000, 'h'));
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->SetFaults(c.faults);
    LoadLocal();
    local.SelectAll();
    log.clear();
    engine.reset();
    Engine().UploadSelected();
    EXPECT_TRUE(Logged(c.failedLine)) << ::testing::PrintToString(log);
    EXPECT_TRUE(LoggedLike("Upload failed: type3/~up", c.arrived)) << ::testing::PrintToString(log);
    EXPECT_FALSE(Logged("Uploaded: type3\\" + job));
    EXPECT_GE(RowOf(local, job), 0);
    EXPECT_FALSE(fs::exists(root / ("type3/" + job)));
    EXPECT_TRUE(StagingFiles("type3").empty());
    EXPECT_EQ(server_.Count(), 0);
  }
  server->SetFaults({});
  engine.reset();
  Engine().UploadSelected();
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + job, bytes},
                                                              {"type3/" + header, std::string(5000, 'h')}}));
  EXPECT_GE(RowOf(local, "T" + job.substr(1)), 0);
}

// On a server that will not rename onto an existing file the older copy moves aside
// and the new one takes the job's name: nothing else stays. When the server refuses
// the second rename too, the older copy comes back under the job's name and the log
// says the server refused to rename the uploaded file.
TEST_P(TransferFault, AServerThatWillNotRenameOntoAFileKeepsACopyUnderTheJobsName) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav", older = "older copy of the job";
  const std::string bytes = Bytes(200000, 17);
  const std::string refused = "Upload failed: type3/" + job + ": the server refused to rename the uploaded file " +
                              jobs::ServerWaitingName(job) +
                              " to it (uploads need a server that allows renaming, RNFR/RNTO)";
  struct Case {
    const char* what;
    std::vector<FtpFault> faults;
    bool sent;
  } cases[] = {
      {"the name free once the older copy moved aside", {FtpFault::NoRenameOver()}, true},
      {"the second rename refused too",
       {FtpFault::NoRenameOver(), FtpFault::Reply("RNTO", 4, "553 Rename refused here.")}, false},
  };
  tmtest::WriteFile("type3/" + job, bytes);
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root / ("type3/" + job));
    tmtest::WriteFile(root / ("type3/" + job), older);
    UploadAllInANewRun(c.faults);
    server->SetFaults({});
    const std::vector<std::string> renames = server->Commands("RNTO");
    ASSERT_GE(renames.size(), 4u) << ::testing::PrintToString(server->Commands());
    // The new copy waits under the name tied to the job's file while the older copy
    // moves aside.
    EXPECT_EQ(renames[1], "RNTO type3/" + jobs::ServerWaitingName(job));
    EXPECT_EQ(renames[2], "RNTO type3/" + jobs::ServerAsideName(job));
    EXPECT_EQ(ServerTree(),
              (std::map<std::string, std::string>{{"type3/" + job, c.sent ? bytes : older}}));
    EXPECT_EQ(Logged("Uploaded: type3\\" + job), c.sent) << ::testing::PrintToString(log);
    EXPECT_EQ(Logged(refused), !c.sent) << ::testing::PrintToString(log);
    EXPECT_GE(RowOf(local, c.sent ? "T" + job.substr(1) : job), 0);
    ASSERT_TRUE(fs::exists("type3/" + job) || fs::exists("type3/T" + job.substr(1)));
    if (c.sent) fs::rename("type3/T" + job.substr(1), "type3/" + job);
  }
}

// Killed between moving the older copy aside and renaming the new one onto the job's
// name (the server hears nothing more from that run), at the header file or at the
// voice file: the lists no longer show the copy under its name, and the next run puts
// it back under that name before it stores anything, so a store that then fails leaves
// the server a copy under the name; what the killed run stored stays until the job
// went up. A good run leaves the new copies alone.
TEST_P(TransferFault, KilledBetweenTheMoveAsideAndTheRenameTheOlderCopyStaysOnTheServer) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav", header = HeaderOf(job);
  const std::string bytes = Bytes(200000, 19), headerBytes = std::string(3000, 'h');
  struct Case {
    const char* what;
    int rename;           // the RNTO after which the run dies
    std::string killed;   // the file whose older copy it moved aside
  } cases[] = {
      {"at the header file", 3, header},  // the header goes first: its older copy moves aside
      {"at the voice file", 7, job},      // the header went; the voice file's older copy moves aside
  };
  tmtest::WriteFile("type3/" + job, bytes);
  tmtest::WriteFile("Headers/" + header, headerBytes);
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, std::string> older{{"type3/" + job, "older copy of the job"},
                                                   {"type3/" + header, "older header"}};
    for (const auto& [path, content] : older) {
      fs::remove(root / path);
      tmtest::WriteFile(root / path, content);
    }
    if (fs::exists("type3/T" + job.substr(1))) fs::rename("type3/T" + job.substr(1), "type3/" + job);
    server->SetFaults({FtpFault::NoRenameOver(), FtpFault::Die("RNTO", c.rename)});
    Reconnect();
    ListServer();
    LoadLocal();
    local.SelectAll();
    log.clear();
    engine.reset();
    Engine().UploadSelected();
    EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + (c.killed == job ? job : "Headers/" + header)))
        << ::testing::PrintToString(log);
    const std::string aside = "type3/" + jobs::ServerAsideName(c.killed);
    ASSERT_EQ(ServerTree().count(aside), 1u) << ::testing::PrintToString(server->Commands());
    EXPECT_EQ(ServerTree()[aside], older.at("type3/" + c.killed));
    EXPECT_FALSE(fs::exists(root / ("type3/" + c.killed)));
    // The older copy aside, the new one waiting beside it.
    ASSERT_EQ(StagingFiles("type3"),
              (std::vector<std::string>{jobs::ServerAsideName(c.killed), jobs::ServerWaitingName(c.killed)}));
    if (c.killed == job) {
      EXPECT_EQ(RowOf(server_, job), -1);
    }

    // The next run: every store fails.
    server->SetFaults({FtpFault::NoRenameOver(), FtpFault::AfterData("STOR", 0, "552 Quota exceeded.")});
    Reconnect();
    ListServer();
    LoadLocal();
    local.SelectAll();
    log.clear();
    engine.reset();
    Engine().UploadSelected();
    EXPECT_TRUE(Logged("*** Error:  Upload Failed - Headers/" + header)) << ::testing::PrintToString(log);
    std::map<std::string, std::string> tree = ServerTree();
    EXPECT_EQ(tree["type3/" + c.killed], older.at("type3/" + c.killed));
    EXPECT_EQ(tree.count("type3/" + job) + tree.count("type3/" + header), 2u);
    EXPECT_EQ(tree.count(aside), 0u);
    EXPECT_EQ(StagingFiles("type3"), std::vector<std::string>{jobs::ServerWaitingName(c.killed)});
    EXPECT_TRUE(Logged("Restored: type3/" + c.killed + " (the older copy a failed upload had moved aside)"));
    // The lists mirror the server: the file is a record, or a row, again.
    EXPECT_EQ(std::count_if(attachments.begin(), attachments.end(),
                            [&](const AttachmentEntry& e) { return e.FileName == header; }),
              1);
    EXPECT_GE(RowOf(server_, job), 0);

    // A good run: the new copies, nothing else.
    server->SetFaults({FtpFault::NoRenameOver()});
    ListServer();
    LoadLocal();
    local.SelectAll();
    log.clear();
    engine.reset();
    Engine().UploadSelected();
    EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + job, bytes},
                                                                {"type3/" + header, headerBytes}}))
        << ::testing::PrintToString(log);
    EXPECT_GE(RowOf(local, "T" + job.substr(1)), 0);
  }
}

// The older copy of a job is the one in its own type folder: one under another name
// there goes once the new copy is whole and before that takes the job's name (never
// two copies); one in another folder, even under the job's own name, is no older copy
// of it and stays.
TEST_P(TransferFault, TheOlderCopyIsTheOneInTheJobsFolder) {
  const std::string job = "S 0312-002-1234 0000 07 b.dss", sent = "N~0312-002-1234 0000 07 b.dss";
  const std::string otherName = "N~0312-002-1234 0000 07 b.ds_";
  tmtest::WriteFile("type3/" + job, "new take");
  tmtest::WriteFile(root / ("type3/" + otherName), "older, encrypted");
  tmtest::WriteFile(root / ("type2/" + sent), "a copy in another folder");
  StartServer();
  ListServer();
  ASSERT_EQ(server_.Count(), 2);
  LoadLocal();
  local.SelectAll();
  Engine().UploadSelected();
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + sent, "new take"},
                                                              {"type2/" + sent, "a copy in another folder"}}));
  const std::vector<std::string> all = server->Commands();
  auto at = [&](const std::string& line) { return std::find(all.begin(), all.end(), line) - all.begin(); };
  const auto store = std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("STOR ", 0) == 0; });
  ASSERT_NE(store, all.end());
  EXPECT_LT(store - all.begin(), at("DELE type3/" + otherName));
  EXPECT_LT(at("DELE type3/" + otherName), at("RNTO type3/" + sent)) << ::testing::PrintToString(all);
  EXPECT_GE(RowOf(local, "T~0312-002-1234 0000 07 b.dss"), 0);
  EXPECT_EQ(RowOf(server_, otherName), -1);
  EXPECT_GE(RowOf(server_, sent), 0);
}

// Every staging file a dead run left of a job in its folder goes once the job went up
// again, and only then (a failed run keeps them all); those of another job, or of the
// job in another folder, stay.
TEST_P(TransferFault, EveryLeftoverOfAJobGoesWhenTheJobGoesUp) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav", other = "N 0312-002-1234 0000 07 b.wav";
  const std::string first = "type3/" + jobs::ServerStagingName(job, 1), second = "type3/" + jobs::ServerStagingName(job, 2);
  const std::string ofOther = "type3/" + jobs::ServerStagingName(other, 3);
  const std::string elsewhere = "type4/" + jobs::ServerStagingName(job, 4);
  for (const std::string& left : {first, second, ofOther, elsewhere}) tmtest::WriteFile(root / left, "left " + left);
  tmtest::WriteFile("type3/" + job, "voice");
  StartServer(FtpServer::Kind::PyFtpd, {FtpFault::AfterData("STOR", 0, "552 Quota exceeded.")});
  ListServer();
  ASSERT_EQ(attachments.size(), 4u);
  LoadLocal();
  local.SelectAll();
  Engine().UploadSelected();
  EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + job));
  EXPECT_EQ(ServerTree().size(), 4u);
  EXPECT_EQ(attachments.size(), 4u);

  server->SetFaults({});
  engine.reset();
  Engine().UploadSelected();
  std::map<std::string, std::string> want{{"type3/" + job, "voice"}};
  for (const std::string& left : {ofOther, elsewhere}) want[left] = "left " + left;
  EXPECT_EQ(ServerTree(), want);
  std::vector<std::string> records;
  for (const AttachmentEntry& e : attachments) records.push_back("type" + std::to_string(e.JobType) + "/" + e.FileName);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{ofOther, elsewhere}));

  // One whose delete the server refuses stays, and the log names it.
  const std::string third = "type3/" + jobs::ServerStagingName(job, 5);
  tmtest::WriteFile(root / third, "left");
  ListServer();
  LoadLocal();
  local.SelectAll();
  server->SetFaults({FtpFault::Reply("DELE", 1, "550 Permission denied.")});
  log.clear();
  engine.reset();
  Engine().UploadSelected();
  EXPECT_TRUE(Logged("Uploaded: type3\\" + job)) << ::testing::PrintToString(log);
  EXPECT_TRUE(fs::exists(root / third));
  EXPECT_TRUE(Logged("Upload failed: a staging file may remain on the server: " + third))
      << ::testing::PrintToString(log);
}

// "Not on the server" needs a "550" to SIZE and a listing that ended: one that broke
// off after some entries (the data connection closed with "426", or reset and then
// "226") tells nothing of the names it did not reach; an entry it did reach counts.
TEST_P(TransferFault, OnlyAListingThatEndedShowsAFileMissing) {
  for (int n = 1; n <= 6; ++n)
    tmtest::WriteFile(root / ("type3/N 0312-00" + std::to_string(n) + "-1234 0000 07 a.wav"), std::string(n, 'v'));
  const std::string missing = "type3/N 0312-009-1234 0000 07 a.wav";
  const FtpFault noSuchFile = FtpFault::Reply("SIZE", 0, "550 No such file.");
  struct Case {
    const char* what;
    std::vector<FtpFault> faults;
    std::int64_t size;
  } cases[] = {
      {"a whole listing", {noSuchFile}, transfer::kNoSuchFile},
      {"cut after some entries, 426", {noSuchFile, FtpFault::Drop("LIST", 0, 150)}, transfer::kSizeUnknown},
      {"cut after some entries, reset and 226", {noSuchFile, FtpFault::Abrupt("LIST", 0, 150, "reset")},
       transfer::kSizeUnknown},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->SetFaults(c.faults);
    EXPECT_EQ(ops->Size(missing), c.size);
    server->SetFaults({});
    Reconnect();
  }
}

// One Upload Selected over several jobs, each with what a dead run left under a staging
// name: as each job goes up its leftover goes, and the records of the others (which
// move up in the list as one leaves it) are found all the same: every leftover goes.
TEST_P(TransferFault, TheLeftoversOfEveryJobOfARunGo) {
  std::map<std::string, std::string> want;
  for (int n = 1; n <= 4; ++n) {
    const std::string job = "N 0312-00" + std::to_string(n) + "-1234 0000 07 a.wav";
    tmtest::WriteFile("type3/" + job, "voice " + std::to_string(n));
    tmtest::WriteFile(root / ("type3/" + jobs::ServerStagingName(job, 40 + n)), "left by a dead run");
    want["type3/" + job] = "voice " + std::to_string(n);
  }
  StartServer();
  UploadAllInANewRun();
  EXPECT_EQ(ServerTree(), want) << ::testing::PrintToString(log);
  EXPECT_TRUE(attachments.empty());
}

// Only a "550" to SIZE with a whole listing that lacks the name makes a stored file
// "not on the server": another refusal of SIZE, or a listing cut off, says nothing of
// the file, and a good upload goes through.
TEST_P(TransferFault, OnlyNoSuchFileFailsAGoodUpload) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav", bytes = Bytes(100000, 23);
  FtpFault emptyListing = FtpFault::Cut(0, 0);  // no entry, and "226" as if whole
  emptyListing.command = "LIST";
  struct Case {
    const char* what;
    std::vector<FtpFault> faults;
    bool sent;
  } cases[] = {
      {"SIZE not implemented, a whole listing without the name",
       {FtpFault::Reply("SIZE", 0, "502 Command not implemented."), emptyListing}, true},
      {"SIZE refused for its arguments, a whole listing without the name",
       {FtpFault::Reply("SIZE", 0, "501 Invalid argument."), emptyListing}, true},
      {"no such file to SIZE, the listing cut off",
       {FtpFault::Reply("SIZE", 0, "550 No such file."), FtpFault::Drop("LIST", 0, 0)}, true},
      {"no such file to SIZE, a whole listing without the name",
       {FtpFault::Reply("SIZE", 0, "550 No such file."), emptyListing}, false},
  };
  tmtest::WriteFile("type3/" + job, bytes);
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root / ("type3/" + job));
    UploadAllInANewRun(c.faults);
    server->SetFaults({});
    EXPECT_EQ(Logged("Uploaded: type3\\" + job), c.sent) << ::testing::PrintToString(log);
    EXPECT_EQ(LoggedLike("Upload failed: type3/~up", " is not on the server after its store"), !c.sent)
        << ::testing::PrintToString(log);
    std::map<std::string, std::string> want;
    if (c.sent) want["type3/" + job] = bytes;
    EXPECT_EQ(ServerTree(), want);
    if (c.sent) fs::rename("type3/T" + job.substr(1), "type3/" + job);
  }
}

// A processor on the server takes each new job file away as soon as it has the job's
// name. On a server that will not rename onto a file the older copy moves aside while
// the newer one takes the name; when the run then ends before that older copy is
// deleted (the program killed, or the server refusing the delete), the job's next
// upload deletes it: the processor never gets the older dictation after the newer one.
TEST_P(TransferFault, AnOlderCopyMovedAsideNeverFollowsTheNewerOne) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav", aside = "type3/" + jobs::ServerAsideName(job);
  const std::string newer = Bytes(300000, 29), older = Bytes(50000, 31);
  tmtest::TempDir taken;  // what the processor took, in order
  const FtpFault processor = FtpFault::Take(taken.path());
  struct Case {
    const char* what;
    FtpFault end;  // how the first run ends after the newer copy took the name
  } cases[] = {
      {"killed before the older copy's delete", FtpFault::Kill("DELE", 1)},
      {"the older copy's delete refused", FtpFault::Reply("DELE", 0, "550 Permission denied.")},
  };
  // Which copy each file holds.
  const auto copies = [&](const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : tree)
      out[path] = bytes == newer ? "newer" : bytes == older ? "older" : std::to_string(bytes.size()) + " bytes";
    return out;
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& folder : {taken.path(), root / "type3", std::string("type3")}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    tmtest::WriteFile(root / ("type3/" + job), older);
    tmtest::WriteFile("type3/" + job, newer);
    UploadAllInANewRun({FtpFault::NoRenameOver(), processor, c.end});
    EXPECT_EQ(copies(Tree(taken.path())), (std::map<std::string, std::string>{{"1 " + job, "newer"}}));
    ASSERT_EQ(copies(ServerTree()), (std::map<std::string, std::string>{{aside, "older"}}));
    // The killed program never marked the job Transferred: it goes up again.
    if (fs::exists("type3/T" + job.substr(1))) fs::rename("type3/T" + job.substr(1), "type3/" + job);

    UploadAllInANewRun({FtpFault::NoRenameOver(), processor});
    EXPECT_EQ(copies(Tree(taken.path())),
              (std::map<std::string, std::string>{{"1 " + job, "newer"}, {"2 " + job, "newer"}}))
        << ::testing::PrintToString(log);
    EXPECT_FALSE(LoggedLike("Restored: ", "")) << ::testing::PrintToString(log);
    EXPECT_TRUE(ServerTree().empty()) << ::testing::PrintToString(ServerTree());
    EXPECT_GE(RowOf(local, "T" + job.substr(1)), 0);
  }
}

// When neither the new copy nor the older one can take the job's name (both renames
// refused), both stay beside each other under their passing names, and the records
// show them: the job's next upload in the same session (no new listing) puts the older
// copy back before anything else, so a processor on the server gets the older copy
// before the newer one and never after it.
TEST_P(TransferFault, AnOlderCopyThatCouldNotComeBackNeverFollowsTheNewerOne) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav";
  tmtest::TempDir taken;
  const FtpFault processor = FtpFault::Take(taken.path());
  tmtest::WriteFile(root / ("type3/" + job), "the older copy");
  tmtest::WriteFile("type3/" + job, "the newer copy");
  StartServer();
  UploadAllInANewRun({FtpFault::NoRenameOver(), processor, FtpFault::Reply("RNTO", 4, "553 Rename refused here."),
                      FtpFault::Reply("RNTO", 5, "553 Rename refused here.")});
  EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + job)) << ::testing::PrintToString(log);
  ASSERT_EQ(ServerTree(), (std::map<std::string, std::string>{
                              {"type3/" + jobs::ServerAsideName(job), "the older copy"},
                              {"type3/" + jobs::ServerWaitingName(job), "the newer copy"}}));
  // The same session, its lists as the run left them.
  server->SetFaults({FtpFault::NoRenameOver(), processor});
  local.SelectAll();
  engine.reset();
  Engine().UploadSelected();
  // Sent once more after a new listing: nothing older is left to come.
  UploadAllInANewRun({FtpFault::NoRenameOver(), processor});
  EXPECT_EQ(Tree(taken.path()), (std::map<std::string, std::string>{{"1 " + job, "the older copy"},
                                                                     {"2 " + job, "the newer copy"},
                                                                     {"3 " + job, "the newer copy"}}))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(ServerTree().empty()) << ::testing::PrintToString(ServerTree());
}

// On a server that refuses both a rename onto a file and the delete of an older copy
// moved aside, that copy stands in the way of every later upload of the file: the log
// names it and says what to do (not that the server must allow renaming), and the
// server keeps the copies it had.
TEST_P(TransferFault, AnOlderCopyTheServerWillNotLetGoIsNamedWithWhatToDo) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav", aside = "type3/" + jobs::ServerAsideName(job);
  const std::vector<FtpFault> faults = {FtpFault::NoRenameOver(), FtpFault::Reply("DELE", 0, "550 Permission denied.")};
  tmtest::WriteFile(root / ("type3/" + job), "older copy");
  tmtest::WriteFile("type3/" + job, "newer copy");
  StartServer();
  UploadAllInANewRun(faults);
  ASSERT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + job, "newer copy"}, {aside, "older copy"}}));
  EXPECT_TRUE(Logged("Not removed from the server: " + aside + " (the older copy of type3/" + job + ")"))
      << ::testing::PrintToString(log);

  fs::rename("type3/T" + job.substr(1), "type3/" + job);
  tmtest::WriteFile("type3/" + job, "a newer take");
  UploadAllInANewRun(faults);
  EXPECT_TRUE(Logged("Upload failed: type3/" + job + " cannot be replaced: its older copy " + aside +
                     " is still on the server, which will neither delete it nor rename onto a file. Delete " + aside +
                     " on the server (or ask the service to), then upload again."))
      << ::testing::PrintToString(log);
  EXPECT_FALSE(LoggedLike("", "(uploads need a server that allows renaming, RNFR/RNTO)")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + job));
  // The server refuses every delete: the new take, which waited beside the older copy
  // for the name, stays too, and the log names it.
  const std::string waiting = "type3/" + jobs::ServerWaitingName(job);
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{
                              {"type3/" + job, "newer copy"}, {aside, "older copy"}, {waiting, "a newer take"}}));
  EXPECT_TRUE(Logged("Upload failed: a staging file may remain on the server: " + waiting));
  EXPECT_GE(RowOf(local, job), 0);
}

// The older copy goes back under the job's name only where the server shows the name
// free: a "550" to SIZE and a whole listing without the name. A server that refuses SIZE
// (with "550" too) and whose listing breaks off tells nothing, and nothing is renamed
// onto the name (a server that renames onto a file would lose the copy there).
TEST_P(TransferFault, AnUnknownSizeNeverPutsTheOlderCopyBack) {
  const std::string job = "N 0312-001-1234 0000 07 a.wav";
  const std::map<std::string, std::string> before = {
      {"type3/" + job, "the copy under the job's name"},
      {"type3/" + jobs::ServerAsideName(job), "an older copy moved aside"},
      {"type3/" + jobs::ServerWaitingName(job), "a newer copy that never took the job's name"},
  };
  tmtest::WriteFile("type3/" + job, "the job");
  StartServer();
  for (const char* refusal : {"502 Command not implemented.", "550 No such file."}) {
    SCOPED_TRACE(refusal);
    for (const auto& [path, bytes] : before) tmtest::WriteFile(root / path, bytes);
    UploadAllInANewRun({FtpFault::Reply("SIZE", 0, refusal), FtpFault::Drop("LIST", 0, 0),
                        FtpFault::AfterData("STOR", 0, "552 Quota exceeded.")});
    EXPECT_TRUE(Logged("*** Error:  Upload Failed - " + job)) << ::testing::PrintToString(log);
    EXPECT_FALSE(LoggedLike("Restored: ", "")) << ::testing::PrintToString(log);
    EXPECT_EQ(ServerTree(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, TransferFault, ::testing::Values(BackEnd::Platform, BackEnd::Component),
                         [](const auto& info) { return BackEndName(info.param); });

}  // namespace

namespace {

using namespace transfertest;

// The engines' FTP interface answering from a table, for the bookkeeping rules.
struct ScriptedOps : transfer::FtpOps {
  std::vector<std::string> calls;
  std::set<std::string> refused;  // "DELE path" and the like
  bool Answer(const std::string& call) {
    calls.push_back(call);
    return !refused.count(call);
  }
  bool Download(const std::string& r, const std::string&, std::int64_t) override { return Answer("RETR " + r); }
  bool Upload(const std::string&, const std::string& r) override { return Answer("STOR " + r); }
  bool Rename(const std::string& f, const std::string& t) override { return Answer("RNFR " + f + " RNTO " + t); }
  bool Delete(const std::string& r) override { return Answer("DELE " + r); }
  std::int64_t Size(const std::string&) override { return -1; }
};

TEST(SupersedeRules, Table) {
  const std::string job = "T 0312-001-1234 5678 07 a.wav";  // transcriber 5678
  struct Case {
    std::string sent;
    std::vector<std::pair<std::string, int>> before;  // records: name, type
    std::vector<std::string> deleted;
    std::vector<std::string> after;
  } cases[] = {
      // The same name again: kept, no second record.
      {"U 0312-001-1234 5678 07 ar.doc", {{"U 0312-001-1234 5678 07 ar.doc", 3}}, {}, {"U 0312-001-1234 5678 07 ar.doc"}},
      // The other encryption form goes, both ways.
      {"U 0312-001-1234 5678 07 ar.doc_", {{"U 0312-001-1234 5678 07 ar.doc", 3}},
       {"DELE type3/U 0312-001-1234 5678 07 ar.doc"}, {"U 0312-001-1234 5678 07 ar.doc_"}},
      {"U 0312-001-1234 5678 07 ar.doc", {{"U 0312-001-1234 5678 07 ar.doc_", 3}},
       {"DELE type3/U 0312-001-1234 5678 07 ar.doc_"}, {"U 0312-001-1234 5678 07 ar.doc"}},
      // A signed document replaces the unsigned one, in either form.
      {"S 0312-001-1234 5678 07 ar.doc", {{"U 0312-001-1234 5678 07 ar.doc_", 3}},
       {"DELE type3/U 0312-001-1234 5678 07 ar.doc_"}, {"S 0312-001-1234 5678 07 ar.doc"}},
      // A pending document (any transcriber) is replaced by its upload with the job's.
      {"U 0312-001-1234 5678 07 ar.doc", {{"P 0312-001-1234 0000 07 ar.doc", 3}},
       {"DELE type3/P 0312-001-1234 0000 07 ar.doc"}, {"U 0312-001-1234 5678 07 ar.doc"}},
      // Not the same file: kept.
      {"U 0312-001-1234 5678 07 ar.doc", {{"P 0312-001-1234 0000 07 other.doc", 3}, {"S 0312-001-1234 5678 07 ar.doc", 3}},
       {}, {"P 0312-001-1234 0000 07 other.doc", "S 0312-001-1234 5678 07 ar.doc", "U 0312-001-1234 5678 07 ar.doc"}},
      // Records of another folder are not looked at.
      {"U 0312-001-1234 5678 07 ar.doc_", {{"U 0312-001-1234 5678 07 ar.doc", 4}}, {},
       {"U 0312-001-1234 5678 07 ar.doc", "U 0312-001-1234 5678 07 ar.doc_"}},
      // Short names, whose mark "_" falls among the characters a job is told by.
      {"U ab.d_", {{"U ab.d", 3}, {"U ab.e", 3}}, {"DELE type3/U ab.d"}, {"U ab.d_", "U ab.e"}},
      {"S ab.d", {{"U ab.d_", 3}}, {"DELE type3/U ab.d_"}, {"S ab.d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    jobs::JobList local{jobs::LocalColumns()}, server{jobs::ServerColumns()};
    jobs::JobRow row;
    row.caption = job;
    row.sub.resize(jobs::kLocalColumnCount - 1);
    row.SetText(jobs::kColType, "type3");
    local.AddRow(row);
    std::vector<AttachmentEntry> records;
    for (auto& [n, t] : c.before) records.push_back({n, t});
    ScriptedOps ops;
    TRijndael cipher{TCipherMode::ECB, TKeySize::Large256};
    int number = 0, count = 0;
    transfer::Engine e({local, server, records}, ops, cipher, {}, {}, number, count);
    e.RecordAttachmentUpload(0, c.sent);
    EXPECT_EQ(ops.calls, c.deleted);
    std::vector<std::string> after;
    for (auto& r : records) after.push_back(r.FileName);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, c.after);
  }
}

// The index answers every lookup as a walk of the whole list does, on names that are
// short, repeated, differ only in case, in the letter or past position 21, with and
// without the host rule, also after rows left the list; and every record of the same
// file in the other encryption form is among a name's candidates.
TEST(JobIndexTest, AnswersAsTheWalkOfTheList) {
  std::vector<std::string> names = {
      "",
      "N",
      "N a",
      "N ab_",
      "U ab",
      "N 0312-001-1234",
      "N 0312-001-123_",
      "N 0312-001-1234_",
      "N 0312-001-1234 5678 07 a.wav",
      "T 0312-001-1234 9999 07 a.wav",
      "N 0312-001-1234 5678 07 b.wav",
      "N 0312-001-1234 5678 07 a.wa_",
      "N 0312-001-1234 5678 07 A.wav",
      "N 0312-001-ABCD 5678 07 a.wav",
      "N 0312-001-abcd 5678 07 a.wav",
      "N 0312-001-1234 5678 07 a.wav",
      "U 0312-001-1234 5678 07 a",
      "E 0312-001-1234 5678 07 a.wav.wav",
      "U 0312-001-1234 5678 07 areport.doc",
      "U 0312-001-1234 5678 07 areport.doc_",
  };
  const std::vector<std::string> others = {"x", "Q 0312-001-1234 1111 07 a.m4a", "N 0312-002-1234 5678 07 a.wav"};
  auto walk = [&](std::string_view q, bool hostRule, bool rowFirst) {
    std::vector<int> rows;
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
      if (rowFirst ? jobs::SameJob(names[i], q, hostRule) : jobs::SameJob(q, names[i], hostRule)) rows.push_back(i);
    return rows;
  };
  auto check = [&](const transfer::JobIndex& index) {
    std::vector<std::string> queries = names;
    queries.insert(queries.end(), others.begin(), others.end());
    for (const std::string& q : queries)
      for (bool hostRule : {false, true})
        for (bool rowFirst : {false, true})
          EXPECT_EQ(index.Matches(names, q, hostRule, rowFirst), walk(q, hostRule, rowFirst))
              << "'" << q << "' host rule " << hostRule << " row first " << rowFirst;
    for (const std::string& q : queries)
      for (int i = 0; i < static_cast<int>(names.size()); ++i)
        if (jobs::NamesMatch(q, names[i])) {
          const auto& c = index.Candidates(q);
          EXPECT_TRUE(std::find(c.begin(), c.end(), i) != c.end()) << "'" << q << "' misses '" << names[i] << "'";
        }
  };
  transfer::JobIndex index(names);
  check(index);
  for (int at : {15, 0, 3, -2}) {  // negative: from the end
    const int row = at < 0 ? static_cast<int>(names.size()) + at : at;
    names.erase(names.begin() + row);
    index.Remove(row);
    check(index);
  }
  index.Add(static_cast<int>(names.size()), "N 0312-001-1234 5678 07 a.dss");
  names.push_back("N 0312-001-1234 5678 07 a.dss");
  check(index);
}

jobs::JobRow ServerRowOf(const std::string& name, const std::string& date) {
  jobs::JobRow r;
  r.caption = name;
  r.sub.resize(jobs::kServerColumnCount - 1);
  r.SetText(jobs::kColType, "type3");
  r.SetText(jobs::kColDateModified, date);
  return r;
}

TEST(DownloadNewSelection, Table) {
  const platform::DateTime today{2024, 3, 7, 0, 0, 0, 0};
  struct Case {
    std::string server;
    std::vector<std::string> locals;  // letters of local copies, in list order
    bool selectedBefore;
    bool want;
    std::string date = "3/6/2024 10:00:00 AM";
  } cases[] = {
      {"N", {}, false, true},       {"U", {}, false, true},     {"S", {}, false, true},
      {"C", {}, false, true},       {"D", {}, false, true},     {"E", {}, false, true},
      {"Q", {}, true, false},       {"A", {}, true, false},     {"L", {}, true, false},
      {"R", {}, true, false},       {"M", {}, true, false},
      {"U", {"U"}, false, false},   {"E", {"U"}, false, true},  {"E", {"E"}, false, false},
      {"U", {"E"}, true, false},    {"N", {"T"}, false, false}, {"U", {"T"}, false, true},
      {"E", {"T"}, false, true},    {"C", {"T"}, true, false},  {"U", {"E", "T"}, false, true},
      {"C", {"U", "E"}, true, false},
      // Outside the window: the selection stays as it was.
      {"N", {}, false, false, "2/20/2024 10:00:00 AM"}, {"Q", {}, true, true, "2/20/2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " with local copies " + ::testing::PrintToString(c.locals));
    jobs::JobList server{jobs::ServerColumns()}, local{jobs::LocalColumns()};
    server.AddRow(ServerRowOf(c.server + " 0312-001-1234 5678 07 a.wa_", c.date));
    server.AddRow(ServerRowOf("N 0312-009-1234 0000 07 z.wa_", c.date));  // another job
    server.SetSelected(0, c.selectedBefore);
    for (const std::string& l : c.locals) {
      jobs::JobRow r;
      r.caption = l + " 0312-001-1234 0000 07 a.wav";
      local.AddRow(r);
    }
    transfer::SelectNewDownloads(server, local, today, 14, false, {}, {});
    EXPECT_EQ(server.Row(0).selected, c.want);
  }
}

// Download Selected leaves out the jobs being worked on or held: "A", "M", "Q" and "R".
TEST(DownloadSelectedChoice, Table) {
  jobs::JobList server{jobs::ServerColumns()};
  const std::string letters = "AMQRNUSCDEL";
  for (char l : letters) server.AddRow(ServerRowOf(std::string(1, l) + " 0312-001-1234 5678 07 a.wa_", "3/6/2024"));
  server.SelectAll();
  transfer::DeselectNotDownloadable(server);
  std::string kept;
  for (int i = 0; i < server.Count(); ++i)
    if (server.Row(i).selected) kept += server.Row(i).caption[0];
  EXPECT_EQ(kept, "NUSCDEL");
}

}  // namespace

namespace {

using namespace transfertest;
using tmtest::FtpFault;

class Administration : public TransferTest {
 protected:
  const std::string voice = "U 0312-001-1234 5678 07 a.wa_";
  const std::string header = "_ 0312-001-1234 5678 07 aDoe, Jo.hdr_";
  const std::string doc = "U 0312-001-1234 5678 07 areport.doc_";
  void ThreeFilesInType3(std::vector<FtpFault> faults = {}) {
    tmtest::WriteFile(root / ("type3/" + voice), "voice");
    tmtest::WriteFile(root / ("type3/" + header), "header");
    tmtest::WriteFile(root / ("type3/" + doc), "document");
    StartServer(tmtest::FtpServer::Kind::PyFtpd, std::move(faults));
    ListServer();
    server_.SelectAll();
    server->ClearCommands();
  }
  // The transfers in order; a file stored under a staging name shows under the name it
  // was renamed to.
  std::vector<std::string> Transfers() const {
    const auto all = server->Commands();
    std::vector<std::string> out;
    for (size_t i = 0; i < all.size(); ++i) {
      const std::string& c = all[i];
      if (c.rfind("STOR", 0) == 0) {
        std::string path = c.substr(5);
        for (size_t k = i + 1; k + 1 < all.size(); ++k)
          if (all[k] == "RNFR " + path && all[k + 1].rfind("RNTO ", 0) == 0) {
            path = all[k + 1].substr(5);
            break;
          }
        out.push_back("STOR " + path);
      } else if (c.rfind("RETR", 0) == 0 || c.rfind("DELE", 0) == 0) {
        out.push_back(c);
      }
    }
    return out;
  }
};

TEST_F(Administration, MoveToAnotherTypeMovesAttachmentsThenTheVoiceFile) {
  ThreeFilesInType3();
  Engine().MoveSelected(5);
  // Each file: fetched (the size is asked by a RETR of its own), sent, deleted; voice last.
  std::vector<std::string> want;
  for (const std::string& n : {header, doc, voice}) {
    want.push_back("RETR type3/" + n);
    want.push_back("RETR type3/" + n);
    want.push_back("STOR type5/" + n);
    want.push_back("DELE type3/" + n);
  }
  std::vector<std::string> got = Transfers();
  std::sort(want.begin(), want.begin() + 8);  // the two attachments in either order
  std::vector<std::string> firstTwo(got.begin(), got.begin() + std::min<size_t>(8, got.size()));
  std::sort(firstTwo.begin(), firstTwo.end());
  EXPECT_EQ(firstTwo, std::vector<std::string>(want.begin(), want.begin() + 8));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 8, got.end()), std::vector<std::string>(want.begin() + 8, want.end()));
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Moved:  ", 0) == 0; }), 1);
  EXPECT_TRUE(Logged("Moved:  type3/" + voice + " to type5/"));
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{
                              {"type5/" + voice, "voice"}, {"type5/" + header, "header"}, {"type5/" + doc, "document"}}));
  EXPECT_EQ(server_.Row(0).Text(jobs::kColType), "type5");
  for (const auto& e : attachments) EXPECT_EQ(e.JobType, 5) << e.FileName;
  // Rows already in the target are counted, not moved.
  server->ClearCommands();
  Engine().MoveSelected(5);
  EXPECT_TRUE(Transfers().empty());
  EXPECT_EQ(fileNumber, 0);
}

// An attachment that does not move ends its job's attachment moves: the job's voice
// file moves next, and so do the other jobs. A moved attachment's record names its new
// folder at once; one that stayed keeps its own.
TEST_F(Administration, FailedAttachmentMoveEndsOnlyItsJobsAttachments) {
  const std::string second = "U 0312-002-1234 5678 07 b.wa_", third = "U 0312-003-1234 5678 07 c.wa_";
  tmtest::WriteFile(root / ("type3/" + second), "second");
  tmtest::WriteFile(root / ("type3/" + third), "third");
  ThreeFilesInType3({FtpFault::Reply("STOR", 1, "452 Insufficient storage.")});
  server_.SortBy(0, true, [](const jobs::JobRow& a, const jobs::JobRow& b) { return a.caption.compare(b.caption); });
  ASSERT_EQ(server_.Row(0).caption, voice);  // the job with the attachments comes first
  Engine().MoveSelected(5);
  EXPECT_EQ(ServerTree(), (std::map<std::string, std::string>{{"type3/" + header, "header"},
                                                              {"type3/" + doc, "document"},
                                                              {"type5/" + voice, "voice"},
                                                              {"type5/" + second, "second"},
                                                              {"type5/" + third, "third"}}));
  for (int r = 0; r < server_.Count(); ++r) EXPECT_EQ(server_.Row(r).Text(jobs::kColType), "type5") << r;
  for (const auto& e : attachments) EXPECT_EQ(e.JobType, 3) << e.FileName;
  // The refused attachment (its size, its download, the STOR), then three voice files.
  EXPECT_EQ(Transfers().size(), 3u + 3 * 4) << ::testing::PrintToString(Transfers());

  // Cancel after the first transfer: nothing more moves.
  server->SetFaults({});
  ListServer();
  server_.SelectAll();
  const auto before = ServerTree();
  cancelAfter = ops->uploads + ops->downloads + 1;
  engine.reset();
  Engine().MoveSelected(3);
  EXPECT_EQ(ServerTree(), before);
  for (int r = 0; r < server_.Count(); ++r) EXPECT_EQ(server_.Row(r).Text(jobs::kColType), "type5") << r;
}

TEST_F(Administration, DeleteTakesTheVoiceFileFirst) {
  ThreeFilesInType3({FtpFault::Reply("DELE", 1, "550 Permission denied.")});
  EXPECT_FALSE(Engine().DeleteServerJob(0));
  EXPECT_EQ(ServerTree().size(), 3u);  // all the job's files stay
  EXPECT_EQ(server_.Count(), 1);
  EXPECT_EQ(attachments.size(), 2u);
  EXPECT_EQ(Transfers(), std::vector<std::string>{"DELE type3/" + voice});
  EXPECT_TRUE(Engine().DeleteServerJob(0));
  EXPECT_TRUE(ServerTree().empty());
  EXPECT_EQ(server_.Count(), 0);
  EXPECT_TRUE(attachments.empty());
  EXPECT_TRUE(Logged("Deleted:  type3/" + voice + " from FTP site."));
  EXPECT_TRUE(Logged("Deleted:  type3/" + header + " from FTP site."));
}

TEST_F(Administration, OrphansAreFoundAndFetchedAsTheyAre) {
  // The job of type2's document is listed in type4: not an orphan.
  tmtest::WriteFile(root / "type4/U 0312-002-1234 5678 07 b.wav", "voice");
  tmtest::WriteFile(root / "type2/U 0312-002-1234 5678 07 bnote.doc", "not an orphan");
  tmtest::WriteFile(root / "type3/report.doc_", OpensslEncrypt("brackish", "encrypted orphan"));
  tmtest::WriteFile(root / "type3/U 0312-007-1234 5678 07 x.hdr", "orphan header");
  StartServer();
  ListServer();
  std::vector<std::string> lines = Engine().OrphanLines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"type3/U 0312-007-1234 5678 07 x.hdr", "type3/report.doc_"}));
  std::string stuck;
  EXPECT_EQ(Engine().DownloadOrphans(lines, stuck), 2);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(tmtest::ReadFile("Documents/report.doc_"), OpensslEncrypt("brackish", "encrypted orphan"));
  EXPECT_EQ(tmtest::ReadFile("Documents/U 0312-007-1234 5678 07 x.hdr"), "orphan header");
  EXPECT_EQ(ServerTree().size(), 2u);
}

// A folder whose listing failed shows what the listing got before it broke off: an
// attachment whose job's voice file was never listed is no orphan there.
TEST_F(Administration, NoOrphansInAFolderWhoseListingFailed) {
  tmtest::WriteFile(root / "type3/U 0312-002-1234 5678 07 b.hdr", "header");
  tmtest::WriteFile(root / "type4/U 0312-003-1234 5678 07 c.hdr", "header");
  StartServer();
  ListServer();
  unlisted = {"type3"};
  EXPECT_EQ(Engine().OrphanLines(), std::vector<std::string>{"type4/U 0312-003-1234 5678 07 c.hdr"});
}

}  // namespace

namespace {

using namespace transfertest;

// The engines' FTP interface for the texts they give: each transfer succeeds (a
// download brings `got`) unless its call is refused.
struct TextOps : transfer::FtpOps {
  std::set<std::string> refused;  // "RETR path", "STOR path", "DELE path", "RNFR path"
  std::string got = "voice";
  bool Download(const std::string& r, const std::string& l, std::int64_t) override {
    if (refused.count("RETR " + r)) return false;
    tmtest::WriteFile(l, got);
    return true;
  }
  bool Upload(const std::string&, const std::string& r) override { return !refused.count("STOR " + r); }
  // A file whose store is refused here ("STOR path") fails as it takes its name.
  bool Rename(const std::string& f, const std::string& t) override {
    return !refused.count("RNFR " + f) && !refused.count("STOR " + t);
  }
  bool Delete(const std::string& r) override { return !refused.count("DELE " + r); }
  std::int64_t Size(const std::string&) override { return -1; }
};

class EngineTexts : public TransferTest {
 protected:
  // The engine over `ops`, every text it gives (log, status bar, progress window,
  // boxes) gathered in `said`.
  transfer::Engine& Make(TextOps& textOps) {
    transfer::Hooks h;
    h.log = [this](const std::string& t) { said.push_back(t); };
    h.status = h.log;
    h.fileName = h.log;
    h.warn = [this](const std::string& t, const std::string&) { said.push_back(t); };
    h.moveToArchive = [](const std::string& p) { return !platform::DeleteFile(p); };
    h.addLocalJob = [this](const std::string& path) {
      jobs::StatusPanels panels;
      return jobs::LoadLocalJobs(local, path, settings.store, 0, true, panels).addedRow;
    };
    h.now = [] { return platform::clock().Now(); };
    engine = std::make_unique<transfer::Engine>(transfer::Lists{local, server_, attachments}, textOps, cipher,
                                                settings, h, fileNumber, fileCount);
    return *engine;
  }
  // The server list as a listing of type1 with these files builds it.
  void Listed(const std::vector<std::string>& names) {
    for (const std::string& n : names)
      serverlist::AddEntry(server_, attachments, settings.list, serverlist::Handler::Component, "/home/u/type1", n,
                           100, platform::clock().Now(), platform::clock().Now());
    server_.SelectAll();
  }
  std::vector<std::string> said;
};

// Every text the engines give names a file, local or the server's, as the file manager
// shows it (platform::PathText: the log keeps the letters Windows-1252 holds and the
// code points of the others, the windows show them all), never as its UTF-8 bytes.
TEST_F(EngineTexts, NamesBeyondAsciiAsTheFileManagerShowsThem) {
  const std::string job = "N 0312-001-1234 0000 07 Brief M\xC3\xBCller \xE4\xBE\x8B.wav";
  const std::string signedJob = "e 0312-001-1234 5678 07 Brief M\xC3\xBCller \xE4\xBE\x8B.wav";
  const std::string stemShown = "0312-001-1234 0000 07 Brief M\xFCller <U+4F8B>", shown = stemShown + ".wav";
  const std::string stem = "0312-001-1234 0000 07 Brief M\xC3\xBCller \xE4\xBE\x8B";
  const std::string doc = "U " + stem + " Befund \xD0\x96.doc", docShown = "U " + stemShown + " Befund <U+0416>.doc";
  const std::string header = "Headers/_ " + stem + " \xD0\x96.hdr";
  struct Case {
    std::string label;
    std::function<void(TextOps&)> run;
    std::vector<std::string> texts;  // among what was said
  } cases[] = {
      {"upload",
       [&](TextOps& o) {
         tmtest::WriteFile("type1/" + job, "voice");
         LoadLocal();
         local.SelectAll();
         Make(o).UploadSelected();
       },
       {"FileName:  N " + shown, "Uploaded: type1\\N " + shown}},
      {"refused upload",
       [&](TextOps& o) {
         tmtest::WriteFile("type1/" + job, "voice");
         tmtest::WriteFile(header, "header");
         LoadLocal();
         local.SelectAll();
         o.refused = {"STOR type1/_ " + stem + " \xD0\x96.hdr", "STOR type1/" + job};
         Make(o).UploadSelected();
         o.refused = {"STOR type1/" + job};
         fs::remove(header);
         Make(o).UploadSelected();
       },
       {"*** Error:  Upload Failed - Headers/_ " + stemShown + " <U+0416>.hdr",
        "*** Error:  Upload Failed - N " + shown}},
      {"encryption failed",
       [&](TextOps& o) {
         tmtest::WriteFile("type1/" + job, "voice");
         LoadLocal();
         fs::remove("type1/" + job);
         local.SelectAll();
         settings.encrypt = true;
         Make(o).UploadSelected();
         settings.encrypt = false;
       },
       {"Error uploading: Encryption failed type1/N " + shown + " (Rijndael: Input file not found)"}},
      {"signed job renamed on the server",
       [&](TextOps& o) {
         tmtest::WriteFile("type1/" + signedJob, std::string(100, 'v'));  // as whole as the server's copy
         LoadLocal();
         local.SelectAll();
         Listed({job});
         Make(o).UploadSelected();
       },
       {"Status:  Renamed E " + shown}},
      {"download",
       [&](TextOps& o) {
         Listed({job, doc});
         Make(o).DownloadSelected();
       },
       {"File Name:  " + docShown, "Downloaded: Documents\\" + docShown, "File Name:  N " + shown,
        "Downloaded: type1\\N " + shown}},
      {"refused downloads",
       [&](TextOps& o) {
         Listed({job, doc});
         o.refused = {"RETR type1/" + doc};
         Make(o).DownloadSelected();
         attachments.clear();
         o.refused = {"RETR type1/" + job};
         Make(o).DownloadSelected();
       },
       {"*** Error:  Download Failed - N " + shown}},
      {"undecryptable attachment",
       [&](TextOps& o) {
         Listed({job, doc + "_"});
         o.got = "not encrypted";
         Make(o).DownloadSelected();
       },
       {"Error: Decrypting Documents/" + docShown, "*** Error:  Attachment Download Failed - " + docShown + "_"}},
      {"delete",
       [&](TextOps& o) {
         Listed({job, doc});
         Make(o).DeleteServerJob(0);
       },
       {"Deleted:  type1/N " + shown + " from FTP site.",
        "Deleted:  type1/" + docShown + " from FTP site."}},
      {"move",
       [&](TextOps& o) {
         Listed({job});
         Make(o).MoveSelected(2);
         server_.MutableRow(0).SetText(jobs::kColType, "type1");
         o.refused = {"RETR type1/" + job};
         Make(o).MoveSelected(2);
       },
       {"Moved:  type1/N " + shown + " to type2/",
        "Error moving type1/N " + shown + ".  Could not download.  Please check connection and permissions."}},
      {"the back ends' rules",
       [&](TextOps&) {
         auto log = [this](const std::string& t) { said.push_back(t); };
         transfer::FetchWhole("type1/" + job, "type1/" + job, 9,
                              [](const std::string& into) {
                                tmtest::WriteFile(into, "abc");
                                return true;
                              }, log);
         transfer::CleanFailedUpload("type1/" + job, [] { return false; }, [] { return false; },
                                     [](const std::string&) { return false; }, log);
       },
       {"Download failed: type1/N " + shown + " arrived with 3 of 9 bytes",
        "Upload failed: a partial file may remain on the server: type1/N " + shown}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    said.clear();
    local.Clear();
    server_.Clear();
    attachments.clear();
    for (const std::string folder : {"type1", "type2", "Documents", "Headers"}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    TextOps o;
    c.run(o);
    for (const std::string& t : c.texts)
      EXPECT_NE(std::find(said.begin(), said.end(), t), said.end()) << t << "\n" << ::testing::PrintToString(said);
    for (const std::string& t : said) {
      EXPECT_EQ(t.find("\xC3\xBC"), std::string::npos) << t;  // ü as UTF-8
      EXPECT_EQ(t.find("\xD0\x96"), std::string::npos) << t;  // Ж as UTF-8
    }
  }
}

}  // namespace

namespace {

using namespace transfertest;
using tmtest::FtpFault;

class DownloadRules : public TransferTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    backEnd = GetParam();
  }
  // The download staging files (and anything else hidden) left in a folder.
  static std::vector<std::string> Hidden(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename().string());
    return out;
  }
};

// `head` padded with `fill` up to `bytes` bytes, `tail` included.
std::string NameOf(const std::string& head, const std::string& fill, const std::string& tail, size_t bytes) {
  std::string name = head;
  while (name.size() + fill.size() + tail.size() <= bytes) name += fill;
  while (name.size() + tail.size() < bytes) name += 'x';
  return name + tail;
}

// Download Selected and Download Orphans take every name the server lists that a folder
// holds (255 bytes), whatever staging names the download goes through: those are of a
// fixed length, and none is left behind.
TEST_P(DownloadRules, NamesUpToTheLongestAFolderHoldsAreDownloaded) {
  const std::vector<std::string> orphans = {
      NameOf("U 0312-007-1234 5678 07 x", "o", ".doc", 242),
      NameOf("U 0312-008-1234 5678 07 y", "o", ".doc", 243),
      NameOf("U 0312-009-1234 5678 07 z", "o", ".doc", 255),
      NameOf("U 0312-010-1234 5678 07 w", "\xc3\xbc", ".doc", 255),  // two-byte letters
  };
  // A voice file of 255 bytes; a job whose document's name (the voice file's stem and
  // more) has 255.
  const std::string voice = NameOf("U 0312-001-1234 5678 07 a", "v", ".wav", 255);
  const std::string stem = NameOf("U 0312-002-1234 5678 07 b", "s", "", 120);
  const std::string voice2 = stem + ".dss", doc = NameOf(stem, "d", ".doc", 255);
  std::map<std::string, std::string> bytes;
  unsigned seed = 1;
  for (const std::string& n : orphans) {
    bytes[n] = Bytes(3000 + seed, seed);
    tmtest::WriteFile(root / ("type3/" + n), bytes[n]);
    ++seed;
  }
  bytes[voice] = Bytes(70000, 20);
  bytes[voice2] = Bytes(20000, 21);
  bytes[doc] = Bytes(5000, 22);
  for (const std::string& n : {voice, voice2, doc}) tmtest::WriteFile(root / ("type3/" + n), bytes[n]);
  StartServer();
  ListServer();
  ASSERT_EQ(server_.Count(), 2);

  std::vector<std::string> lines = Engine().OrphanLines();
  ASSERT_EQ(lines.size(), orphans.size());
  std::string stuck;
  EXPECT_EQ(Engine().DownloadOrphans(lines, stuck), static_cast<int>(orphans.size())) << ::testing::PrintToString(log);
  EXPECT_TRUE(lines.empty());
  for (const std::string& n : orphans) {
    EXPECT_TRUE(tmtest::ReadFile("Documents/" + n) == bytes[n]) << n.size();
    EXPECT_FALSE(fs::exists(root / ("type3/" + n))) << n.size();
  }

  server_.SelectAll();
  Engine().DownloadSelected();
  for (const std::string& n : {voice, voice2}) {
    EXPECT_TRUE(tmtest::ReadFile("type3/" + n) == bytes[n]) << ::testing::PrintToString(log);
    EXPECT_GE(RowOf(local, n), 0);
  }
  EXPECT_TRUE(tmtest::ReadFile("Documents/" + doc) == bytes[doc]);
  for (const char* dir : {".", "Documents", "type3"}) EXPECT_EQ(Hidden(dir), std::vector<std::string>{}) << dir;
}

// A download that brings more than the server's stated size is no whole file either:
// the size SIZE tells, or where the server tells none the listing's, must be met
// exactly. The older local copy stays and the log says what arrived.
TEST_P(DownloadRules, ADownloadLongerThanTheStatedSizeIsNotStored) {
  const std::string doc = "U 0312-001-1234 5678 07 anote.doc", voice = "U 0312-001-1234 5678 07 a.wav";
  const std::string docBytes = Bytes(150000, 1), voiceBytes = Bytes(267137, 2);
  tmtest::WriteFile("Documents/" + doc, "old bytes");
  const FtpFault noSize = FtpFault::Reply("SIZE", 0, "550 SIZE not allowed in ASCII mode.");
  // The listing shows the files shorter than they are by the time they are fetched.
  struct Case {
    const char* what;
    std::vector<FtpFault> faults;
    std::string told;
  } cases[] = {
      {"SIZE tells less", {FtpFault::Reply("SIZE", 0, "213 1000")}, "1000"},
      {"SIZE refused, the listing tells less", {noSize}, "120000"},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::WriteFile(root / ("type3/" + doc), docBytes.substr(0, 120000));
    tmtest::WriteFile(root / ("type3/" + voice), voiceBytes.substr(0, 200000));
    ListServer();
    tmtest::WriteFile(root / ("type3/" + doc), docBytes);
    tmtest::WriteFile(root / ("type3/" + voice), voiceBytes);
    server->SetFaults(c.faults);
    LoadLocal();
    server_.SelectAll();
    log.clear();
    engine.reset();
    Engine().DownloadSelected();
    EXPECT_TRUE(Logged("Download failed: type3/" + doc + " arrived with 150000 of " + c.told + " bytes"))
        << ::testing::PrintToString(log);
    EXPECT_EQ(tmtest::ReadFile("Documents/" + doc), "old bytes");
    EXPECT_TRUE(Tree("type3").empty());
    EXPECT_EQ(local.Count(), 0);
    for (const char* dir : {".", "Documents", "type3"}) EXPECT_EQ(Hidden(dir), std::vector<std::string>{}) << dir;
  }
}

// A download the local disk cannot hold names the job's file it was fetching and the
// system's reason, never the passing name it was written under, on either back end.
TEST_P(DownloadRules, ADownloadTheLocalDiskCannotHoldNamesTheJobsFile) {
  const std::string voice = "U 0312-001-1234 5678 07 a.wav";
  tmtest::WriteFile(root / ("type3/" + voice), Bytes(300000, 41));
  StartServer();
  ListServer();
  server_.SelectAll();
  tmtest::WithFileSizeLimit(64 << 10, [&] { Engine().DownloadSelected(); });
  EXPECT_TRUE(LoggedLike("", "Error writing type3/" + voice + " to the local disk: " + std::strerror(EFBIG)))
      << ::testing::PrintToString(log);
  for (const std::string& line : log) EXPECT_EQ(line.find(".~dl"), std::string::npos) << line;
  EXPECT_TRUE(Logged("*** Error:  Download Failed - " + voice));
  EXPECT_TRUE(Tree("type3").empty());
  for (const char* dir : {".", "type3"}) EXPECT_EQ(Hidden(dir), std::vector<std::string>{}) << dir;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DownloadRules, ::testing::Values(BackEnd::Platform, BackEnd::Component),
                         [](const auto& info) { return BackEndName(info.param); });

// FetchWhole itself: a file that arrived longer or shorter than expected never takes
// the local file's place, one of the expected size does, and an unknown size is not
// compared.
TEST(FetchWhole, OnlyTheExpectedSizeTakesTheLocalFilesPlace) {
  tmtest::TempDir dir;
  const std::string local = dir.path() + "/job.doc";
  struct Case {
    const char* what;
    std::string fetched;
    std::int64_t expected;
    bool placed;
    std::string said;
  } cases[] = {
      {"as long as told", std::string(1000, 'a'), 1000, true, ""},
      {"longer than told", std::string(1001, 'b'), 1000, false, "Download failed: type1/job.doc arrived with 1001 of 1000 bytes"},
      {"shorter than told", std::string(999, 'c'), 1000, false, "Download failed: type1/job.doc arrived with 999 of 1000 bytes"},
      {"no size told", std::string(5, 'd'), 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::WriteFile(local, "good old copy");
    std::vector<std::string> said;
    std::string staging;
    const bool ok = transfer::FetchWhole(
        "type1/job.doc", local, c.expected,
        [&](const std::string& into) {
          staging = into;
          tmtest::WriteFile(into, c.fetched);
          return true;
        },
        [&](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(ok, c.placed);
    EXPECT_TRUE(tmtest::ReadFile(local) == (c.placed ? c.fetched : "good old copy"));
    EXPECT_EQ(said, c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said});
    EXPECT_TRUE(platform::IsDownloadStagingName(platform::BaseName(staging))) << staging;
    EXPECT_EQ(platform::DirName(staging), dir.path());
    EXPECT_FALSE(platform::PathExists(staging));
  }
}

}  // namespace
