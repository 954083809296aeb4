// The engines under faults: many upload and download runs against pyftpdlib, each with
// one fault injected (a refusal of any command, a final reply after the data, a data
// connection dropped, a RETR cut short but ended by 226, a STOR the server cut but
// confirmed with 226, the control connection closed, a TYPE refused at the log-on
// after it, slow replies, Cancel during a transfer), encryption on and off, on either
// back end, and after each run the rules that keep jobs safe, checked on disk and on
// the server. Before each upload run the session lists the jobs' folder over the back
// end (a listing may break off); some sent jobs are signed ("e") and go up again, some
// after an upload of theirs was killed, leaving the "E" file cut short on the server.
//
// Seeded: TM_SOAK_SEED picks the seed (else the clock does); a failure prints it.
// TM_SOAK_JOBS sets how many uploads and downloads to reach (default 300 each).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>

#include "tests/support/TransferTestEnv.h"

namespace {

using namespace transfertest;
using tmtest::FtpFault;

class TransferSoak : public TransferTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  // What a file must hold: its plain bytes, or the other side's ciphertext of them.
  struct Content {
    std::string plain, cipher;
    bool Whole(const std::string& b) const { return b == plain || b == cipher; }
  };

  std::mt19937 rng;
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  std::map<std::string, Content> byKey;  // job identity (positions 3 on, no extension) -> voice bytes
  std::map<std::string, Content> byAttachment;  // local attachment name -> bytes
  // Jobs whose "E" file on the server an upload killed mid-way left cut short: the
  // cut file may stay only while the local job is still waiting to be sent ("e").
  std::set<std::string> killed;
  std::set<std::string> leftovers;  // staging files that failed uploads left ("type3/~up...")
  int nextJob = 1;

  static std::string JobKey(const std::string& name) {
    std::string n = name.substr(0, name.rfind('.'));
    return n.size() > 2 ? n.substr(2) : n;
  }
  static std::string Plain(std::string name) {
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name;
  }
  Content Make(size_t size) {
    Content c;
    c.plain.resize(size);
    for (auto& ch : c.plain) ch = static_cast<char>(rng());
    c.cipher = OpensslEncrypt("brackish", c.plain);
    return c;
  }

  // A new job in store A: voice file, header file, one or two documents.
  std::string NewJob() {
    char head[64];
    const int n = nextJob++;
    // One job number per job (a day numbers its jobs 1..999): the engines tell jobs apart by it.
    std::snprintf(head, sizeof head, "%c %02d%02d-%03d-1234 0000 07 j%d", Pick(0, 1) ? 'N' : 'S', 1 + n / 999 / 28 % 12,
                  1 + n / 999 % 28, n % 999 + 1, n);
    static const char* kExts[] = {".wav", ".dss", ".m4a", ".mp3"};
    const std::string name = std::string(head) + kExts[Pick(0, 3)];
    byKey[JobKey(name)] = Make(Pick(1, 40) * 1024 + Pick(0, 1023));
    tmtest::WriteFile(data / ("type3/" + name), byKey[JobKey(name)].plain);
    const std::string tail = JobKey(name);
    const std::string header = "_ " + tail + "Doe, Jo.hdr";
    byAttachment[header] = Make(Pick(50, 300));
    tmtest::WriteFile(data / ("Headers/" + header), byAttachment[header].plain);
    for (int d = Pick(1, 2); d > 0; --d) {
      const std::string doc = "P " + tail + "doc" + std::to_string(d) + ".doc";
      byAttachment[doc] = Make(Pick(1, 20000));
      tmtest::WriteFile(data / ("Documents/" + doc), byAttachment[doc].plain);
    }
    return name;
  }

  std::vector<FtpFault> RandomFaults(std::string& what) {
    static const char* kCommands[] = {"STOR", "RETR", "DELE", "RNFR", "RNTO", "PASV", "TYPE", "CWD", "PWD"};
    static const char* kRefusals[] = {"421 Service closing.", "425 No data connection.", "450 Busy.",
                                      "451 Local error.",     "452 No room.",            "500 Unknown.",
                                      "530 Not logged in.",   "550 Unavailable.",        "553 Bad name."};
    static const char* kAfter[] = {"426 Connection closed; transfer aborted.", "451 Local error in processing.",
                                   "552 Exceeded storage allocation."};
    const int n = Pick(1, 6);
    const std::string xfer = Pick(0, 1) ? "STOR" : "RETR";
    switch (Pick(0, 11)) {
      case 0: {
        const std::string cmd = kCommands[Pick(0, 8)];
        const std::string reply = kRefusals[Pick(0, 8)];
        what = cmd + " #" + std::to_string(n) + " answered " + reply;
        return {FtpFault::Reply(cmd, n, reply)};
      }
      case 1: {
        const std::string reply = kAfter[Pick(0, 2)];
        what = xfer + " #" + std::to_string(n) + " ends with " + reply;
        return {FtpFault::AfterData(xfer, n, reply)};
      }
      case 2: {
        const int bytes = Pick(0, 30000);
        what = xfer + " #" + std::to_string(n) + " data dropped after " + std::to_string(bytes);
        return {FtpFault::Drop(xfer, n, bytes)};
      }
      case 3: {
        const int bytes = Pick(0, 30000);
        what = "RETR #" + std::to_string(n) + " cut after " + std::to_string(bytes) + " with 226";
        return {FtpFault::Cut(n, bytes)};
      }
      case 4: {
        const int count = Pick(1, 40);
        what = "control closed at command " + std::to_string(count);
        return {FtpFault::Close("*", count)};
      }
      case 5: {
        const int bytes = Pick(0, 30000);
        what = xfer + " #" + std::to_string(n) + " control closed after " + std::to_string(bytes) + " bytes";
        return {FtpFault::Hangup(xfer, n, bytes)};
      }
      case 6: {
        const int bytes = Pick(0, 5000);  // short of most files
        what = "STOR #" + std::to_string(n) + " kept " + std::to_string(bytes) + " bytes with 226";
        return {FtpFault::Keep(n, bytes)};
      }
      case 8: {
        const int bytes = Pick(0, 30000);
        what = "server gone at STOR #" + std::to_string(n) + " after " + std::to_string(bytes) + " bytes";
        return {Pick(0, 1) ? FtpFault::Hangup("STOR", n, bytes) : FtpFault::Abrupt("STOR", n, bytes, "reset")};
      }
      case 9: {
        what = "STOR #" + std::to_string(n) + " gone after its 226";
        return {FtpFault::Vanish(n)};
      }
      case 7: {
        const int count = Pick(1, 20);
        what = "control closed at command " + std::to_string(count) + ", TYPE refused at the log-on after it";
        return {FtpFault::Close("*", count), FtpFault::Reply("TYPE", 1, "504 Type not available.")};
      }
      case 10: {
        // A server that will not rename onto a file: the older copy moves aside first.
        if (Pick(0, 1)) {
          what = "no rename onto a file";
          return {FtpFault::NoRenameOver()};
        }
        what = "no rename onto a file, killed after RNTO #" + std::to_string(n);
        return {FtpFault::NoRenameOver(), FtpFault::Die("RNTO", n)};
      }
      default: {
        static const char* kSlow[] = {"STOR", "RETR", "DELE", "RNFR", "TYPE"};
        const std::string cmd = kSlow[Pick(0, 4)];
        const double seconds = 0.02 * Pick(1, 5);
        what = "slow replies to " + cmd;
        return {FtpFault::Delay(cmd, 0, seconds)};
      }
    }
  }

  // Every server file: one voice file per job at most, each file whole under a name
  // the engines give. What a failed upload left lies under a staging name, and only
  // where the log named it; once its job went up again, it is gone.
  void CheckServer(const std::string& run) {
    std::map<std::string, int> voiceFiles;
    for (const auto& [path, bytes] : ServerTree()) {
      const std::string name = path.substr(path.find('/') + 1);
      if (jobs::IsServerStagingName(name)) {
        const bool named = Logged("Upload failed: a partial file may remain on the server: " + path) ||
                           Logged("Upload failed: a staging file may remain on the server: " + path) ||
                           LoggedLike("Not removed from the server: " + path + " (the older copy of ", ")");
        ASSERT_TRUE(named || leftovers.count(path)) << run << ": staging file " << path << " left unnamed";
        // (Unless its delete was refused, or fell on a closed session.)
        if (!named && run.find("DELE") == std::string::npos && run.find("control closed") == std::string::npos) {
          // Left by an earlier run (and listed since): its job has not gone up since.
          for (const auto& r : local.Rows()) {
            ASSERT_FALSE(jobs::IsServerStagingOf(name, r.caption) &&
                         Logged("Uploaded: type3\\" + jobs::VoiceTransferName(r.caption, settings.encrypt)))
                << run << ": " << path << " stayed through its job's upload";
          }
        }
        leftovers.insert(path);
        continue;
      }
      const bool voice = byKey.count(JobKey(Plain(jobs::LocalVoiceName(name, settings.exts)))) &&
                         name.find(".hdr") == std::string::npos && name.find(".doc") == std::string::npos;
      if (voice) {
        const std::string key = JobKey(Plain(jobs::LocalVoiceName(name, settings.exts)));
        ++voiceFiles[key];
        const Content& c = byKey[key];
        if (c.Whole(bytes)) {
          killed.erase(key);
        } else {
          // Only what the killed upload of an older version left (the next upload of the
          // signed job replaces it), never taken for the signed job.
          ASSERT_TRUE(killed.count(key)) << run << ": partial voice file " << path;
          ASSERT_EQ(LocalLetter(key), 'e') << run << ": cut voice file " << path << " taken for the job";
        }
        continue;
      }
      const std::string attachment = Plain(name);
      ASSERT_TRUE(byAttachment.count(attachment)) << run << ": unknown server file " << path;
      ASSERT_TRUE(byAttachment[attachment].Whole(bytes)) << run << ": partial file " << path;
    }
    for (auto it = leftovers.begin(); it != leftovers.end();)
      it = fs::exists(root / *it) ? std::next(it) : leftovers.erase(it);
    for (const auto& [key, count] : voiceFiles) ASSERT_LE(count, 1) << run << ": two server copies of job " << key;
  }

  // Every local file of a store holds exactly the bytes it was made with (or fetched
  // whole); nothing but staging files besides.
  void CheckStore(const std::string& dir, const std::string& run) {
    for (const auto& [path, bytes] : Tree(dir)) {
      const std::string name = fs::path(path).filename().string();
      if (name == "x.tmp" || name == "x_.tmp" || name == "y.tmp") continue;
      ASSERT_EQ(name.find(".part"), std::string::npos) << run << ": leftover " << path;
      if (path.rfind("type", 0) == 0) {
        ASSERT_TRUE(byKey.count(JobKey(name))) << run << ": unknown job file " << path;
        ASSERT_TRUE(byKey[JobKey(name)].plain == bytes) << run << ": job bytes changed " << path;
      } else {
        ASSERT_TRUE(byAttachment.count(name)) << run << ": unknown file " << path;
        ASSERT_TRUE(byAttachment[name].plain == bytes) << run << ": bytes changed " << path;
      }
    }
  }

  // The letter of store A's job `key` (0: none).
  char LocalLetter(const std::string& key) {
    for (const auto& [path, bytes] : Tree(data / "type3"))
      if (JobKey(path) == key) return path[0];
    return 0;
  }

  // Now and then a physician signs a job that went up: its local letter becomes "e".
  // Half the time an upload of it was killed mid-way, leaving its "E" file cut short on
  // the server (in this run's encryption) in place of the copy that was there.
  void MaybeSignAJob(bool encrypt) {
    std::vector<std::string> sent;
    for (const auto& [path, bytes] : Tree(data / "type3"))
      if (path[0] == 'T') sent.push_back(path);
    if (sent.empty() || Pick(0, 2) != 0) return;
    const std::string path = sent[static_cast<std::size_t>(Pick(0, static_cast<int>(sent.size()) - 1))];
    const std::string signedName = "e" + path.substr(1);
    fs::rename(data / ("type3/" + path), data / ("type3/" + signedName));
    if (Pick(0, 1) != 0) return;
    const std::string key = JobKey(path);
    for (const auto& [remote, content] : Tree(root / "type3"))
      if (JobKey(Plain(jobs::LocalVoiceName(remote, settings.exts))) == key) fs::remove(root / ("type3/" + remote));
    const Content& c = byKey[key];
    const std::string& whole = encrypt ? c.cipher : c.plain;
    tmtest::WriteFile(root / ("type3/" + jobs::VoiceTransferName(signedName, encrypt)),
                      whole.substr(0, static_cast<std::size_t>(Pick(0, static_cast<int>(whole.size()) - 1))));
    killed.insert(key);
  }

  // The session's listing of the jobs' folder over the back end under test, as the
  // program makes it at log-on: a folder whose listing failed goes to `unlisted`.
  void ListOnBackEnd() {
    server_.Clear();
    attachments.clear();
    unlisted.clear();
    const std::string folder = "type3";
    bool listed;
    if (component) {
      component->OnDirList = [this](TkivFTPS& k, TkivFTPSDirListEventParams& p) {
        // As the program's handler: a date it cannot read (a line the break cut) is now.
        const platform::DateTime now = platform::clock().Now();
        platform::DateTime listed = now;
        try {
          listed = serverlist::ParseListDate(p.FileTime, now);
        } catch (const std::exception&) {
        }
        serverlist::AddEntry(server_, attachments, settings.list, serverlist::Handler::Component, k.RemoteFile(),
                             p.FileName, static_cast<std::uint32_t>(p.FileSize), listed, now);
      };
      try {
        component->SetRemoteFile(folder);
        component->ListDirectoryLong();
        listed = true;
      } catch (const std::exception&) {
        listed = false;
      }
      component->OnDirList = nullptr;
    } else {
      client->OnDirEntry = [this](TUnlFTP* c, const wininet::WIN32_FIND_DATAA& e) {
        serverlist::AddFindData(server_, attachments, settings.list, c->CurrentDir, e, platform::clock().Now());
      };
      listed = client->ListDir(folder);
      client->OnDirEntry = nullptr;
    }
    if (!listed) unlisted.insert(folder);
  }

  static std::set<std::string> Captions(const jobs::JobList& list) {
    std::set<std::string> out;
    for (const auto& r : list.Rows()) out.insert(r.caption);
    return out;
  }

  // The list equals what a fresh load of the store shows.
  void CheckLocalList(const jobs::JobList& list, const std::string& run) {
    jobs::JobList fresh{jobs::LocalColumns()};
    LoadLocal(fresh);
    ASSERT_EQ(Captions(list), Captions(fresh)) << run;
  }

  // The server list and the records equal a fresh listing.
  void CheckServerList(const std::string& run) {
    jobs::JobList fresh{jobs::ServerColumns()};
    std::vector<AttachmentEntry> records;
    ListServer(fresh, records);
    ASSERT_EQ(Captions(server_), Captions(fresh)) << run;
    // What a failed upload left under a staging name comes with the session's next
    // listing; the records of the run need not show it.
    std::set<std::string> have, want;
    for (const auto& e : attachments)
      if (!jobs::IsServerStagingName(e.FileName)) have.insert(std::to_string(e.JobType) + e.FileName);
    for (const auto& e : records)
      if (!jobs::IsServerStagingName(e.FileName)) want.insert(std::to_string(e.JobType) + e.FileName);
    ASSERT_EQ(have, want) << run;
  }
};

TEST_P(TransferSoak, UploadsAndDownloadsUnderOneFaultPerRun) {
  unsigned seed = static_cast<unsigned>(std::time(nullptr));
  if (const char* s = std::getenv("TM_SOAK_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  int goal = 300;
  if (const char* g = std::getenv("TM_SOAK_JOBS")) goal = std::atoi(g);
  rng.seed(seed);
  SCOPED_TRACE("soak seed " + std::to_string(seed) + " (TM_SOAK_SEED=" + std::to_string(seed) + " repeats it)");

  backEnd = GetParam();
  StartServer();
  tmtest::TempDir storeB;  // the downloading side
  for (const char* d : {"type3", "Headers", "Documents/Done"}) fs::create_directories(storeB / d);
  jobs::JobList localB{jobs::LocalColumns()};
  int uploads = 0, downloads = 0, runs = 0;
  std::vector<std::string> pending;  // store A's jobs not yet sent

  while ((uploads < goal || downloads < goal) && !HasFatalFailure()) {
    const bool upload = uploads < goal && (downloads >= goal || Pick(0, 1) == 0 || server_.Count() < 3);
    std::string what;
    std::vector<FtpFault> faults, listingFaults;
    if (Pick(0, 7) != 0) faults = RandomFaults(what);
    int cancelBlock = faults.empty() ? Pick(1, 40) : 0;
    if (faults.empty()) what = "Cancel at block " + std::to_string(cancelBlock);
    if (upload && Pick(0, 5) == 0) {
      // The listing before the upload breaks off.
      const int bytes = Pick(0, 400);
      listingFaults = {Pick(0, 1) ? FtpFault::Drop("LIST", 1, bytes)
                                  : FtpFault::ReplyAndClose("LIST", 1, "421 Service not available.")};
      what += ", listing cut after " + std::to_string(bytes) + " bytes";
    }
    const bool encrypt = Pick(0, 1);
    const std::string run = "run " + std::to_string(++runs) + (upload ? " (upload, " : " (download, ") +
                            (encrypt ? "encrypted, " : "plain, ") + what + ")";

    const auto started = std::chrono::steady_clock::now();
    // As the scheduler does: a session that was lost is made again first.
    Reconnect();
    if (HasFatalFailure()) break;
    log.clear();
    cancelled = false;
    int blocks = 0;
    OnBlock([&] {
      if (cancelBlock > 0 && ++blocks == cancelBlock) {
        cancelled = true;
        InterruptTransfer();
      }
    });
    settings.encrypt = encrypt;
    engine.reset();

    if (upload) {
      fs::current_path(data.path());
      for (int k = Pick(1, 3); k > 0; --k) pending.push_back(NewJob());
      MaybeSignAJob(encrypt);
      LoadLocal();
      transfer::SelectNewUploads(local, {});
      const std::set<std::string> before = Captions(local);
      for (const int i : local.SelectedRows()) uploads += local.Row(i).caption[0] != 'e';  // signed ones go again
      server->SetFaults(listingFaults);
      ListOnBackEnd();
      server->SetFaults(faults);
      Engine().UploadSelected();
      OnBlock(nullptr);
      server->SetFaults({});
      // A job whose letter changed, or logged as sent, is whole on the server, as its
      // only voice file there; a signed job became "E" only over a whole copy.
      for (const auto& r : local.Rows()) {
        if (before.count(r.caption)) continue;
        ASSERT_TRUE(r.caption[0] == 'T' || (r.caption[0] == 'E' && before.count("e" + r.caption.substr(1))))
            << run << ": " << r.caption;
      }
      for (const std::string& name : before) {
        const bool changed = !Captions(local).count(name);
        const std::string remote = jobs::VoiceTransferName(name, encrypt);
        const bool logged = Logged("Uploaded: type3\\" + remote);
        if (name[0] == 'e') {
          ASSERT_FALSE(changed && logged) << run << ": " << name << " sent and renamed";
        } else {
          ASSERT_EQ(changed, logged) << run << ": " << name;
        }
        if (!changed && !logged) continue;
        ASSERT_FALSE(unlisted.count("type3")) << run << ": " << name << " decided on a failed listing";
        std::vector<std::string> copies;
        for (const auto& [path, bytes] : Tree(root / "type3")) {
          if (JobKey(Plain(jobs::LocalVoiceName(path, settings.exts))) != JobKey(name)) continue;
          copies.push_back(path);
          ASSERT_TRUE(byKey[JobKey(name)].Whole(bytes)) << run << ": " << path << " not whole";
        }
        ASSERT_EQ(copies.size(), 1u) << run << ": " << name;
        if (name[0] == 'e') {
          ASSERT_EQ(copies[0][0], 'E') << run << ": " << copies[0];
        }
      }
      if (unlisted.count("type3") && local.SelectedCount() > 0) {
        ASSERT_TRUE(Logged("The listing of type3 failed: its jobs are not uploaded until it is listed again")) << run;
      }
      CheckStore(data.path(), run);
      CheckLocalList(local, run);
    } else {
      fs::current_path(storeB.path());
      // Some local copies go, so that their voice files come again.
      for (const auto& [path, bytes] : Tree(storeB / "type3"))
        if (Pick(0, 2) == 0) fs::remove(storeB / ("type3/" + path));
      LoadLocal(localB);
      ListServer();
      // A cut file a killed upload left is no job for the other side (the next upload
      // of the signed job replaces it).
      for (int i = 0; i < server_.Count(); ++i)
        server_.SetSelected(i, Pick(0, 2) != 0 &&
                                   !killed.count(JobKey(Plain(jobs::LocalVoiceName(server_.Row(i).caption, settings.exts)))));
      const std::set<std::string> before = Captions(localB);
      downloads += server_.SelectedCount();
      int number = 0, count = 0;
      transfer::Hooks h;
      h.log = [this](const std::string& t) { log.push_back(t); };
      h.cancelled = [this] { return cancelled; };
      h.moveToArchive = [](const std::string& p) { return !platform::DeleteFile(p); };
      h.addLocalJob = [&](const std::string& path) {
        jobs::StatusPanels panels;
        return jobs::LoadLocalJobs(localB, path, settings.store, 0, true, panels).addedRow;
      };
      transfer::Engine e({localB, server_, attachments}, *ops, cipher, settings, h, number, count);
      server->SetFaults(faults);
      e.DownloadSelected();
      OnBlock(nullptr);
      server->SetFaults({});
      // A voice file that arrived was logged and got its letter, as did a local copy
      // whose job came (a job signed since turns "E"); nothing else came.
      for (const auto& r : localB.Rows()) {
        if (before.count(r.caption)) continue;
        bool hadCopy = false;
        for (const std::string& b : before) hadCopy = hadCopy || jobs::SameJob(b, r.caption, false);
        bool arrived = false;
        for (const auto& s : server_.Rows())
          if (jobs::SameJob(s.caption, r.caption, false)) {
            const std::string local = jobs::LocalVoiceName(s.caption, settings.exts);
            arrived = Logged("Downloaded: type3\\" + local);
            const char want = s.caption[0] == 'N' || s.caption[0] == 'S' ? 'T' : s.caption[0];
            if (arrived || hadCopy) {
              ASSERT_EQ(r.caption[0], want) << run << ": " << r.caption;
            }
          }
        ASSERT_TRUE(arrived || hadCopy) << run << ": " << r.caption << " listed, not logged";
      }
      CheckStore(storeB.path(), run);
      CheckLocalList(localB, run);
      fs::current_path(data.path());
    }
    // The checks list the server on a working session.
    Reconnect();
    if (HasFatalFailure()) break;
    CheckServer(run);
    if (std::getenv("TM_SOAK_VERBOSE")) {
      const auto done = std::count_if(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("Uploaded: type3", 0) == 0 || l.rfind("Downloaded: type3", 0) == 0;
      });
      std::printf("%s: %lld ms, %d voice files moved\n", run.c_str(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count()),
                  static_cast<int>(done));
    }
    if (HasFatalFailure()) break;
    if (!unlisted.empty()) {
      // The session's next listing (a refresh, the next log-on) shows the folder again.
      ListServer();
      unlisted.clear();
    }
    CheckServerList(run);
    if (HasFatalFailure()) break;
  }
  fs::current_path(data.path());
  EXPECT_GE(uploads, goal);
  EXPECT_GE(downloads, goal);
  std::printf("soak (%s): seed %u, %d runs, %d uploads, %d downloads\n", BackEndName(GetParam()).c_str(), seed, runs,
              uploads, downloads);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, TransferSoak, ::testing::Values(BackEnd::Platform, BackEnd::Component),
                         [](const auto& info) { return BackEndName(info.param); });

}  // namespace
