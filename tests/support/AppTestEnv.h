#pragma once
// Fixtures of the desktop program's tests: the one application object on the
// offscreen platform, scripted dialogs and a set clock, the program's shared forms,
// and a private home, application-data folder, registry and program folder for
// tests that start the program the way it starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Progress.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/FtpServer.h"
#include "tests/support/fixtures.h"

namespace apptest {

// The test program's application object, made once, on the offscreen platform.
inline void EnsureApplication() {
  if (QApplication::instance()) return;
  // No desktop needed: the offscreen platform unless one was chosen; the
  // application lives as long as the test program.
  static std::optional<tmtest::ScopedEnv> offscreen;
  if (!std::getenv("QT_QPA_PLATFORM")) offscreen.emplace("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char arg0[] = "app_test";
  static char* argv[] = {arg0, nullptr};
  new QApplication(argc, argv);
}

// Runs the application's events until `done` holds, for at most 10 seconds: what
// the desktop (or the offscreen platform) delivers later, such as a window's
// activation. False when `done` never held.
inline bool EventsUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Scripted dialogs and a set clock for the test; the temporary folder `tmp` is the
// current folder until the test ends (the program's start-up moves to its data
// folder). The forms a test makes are ended with it.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApplication(); }

  void SetUp() override {
    startDir_ = platform::CurrentDir();
    ASSERT_TRUE(platform::SetCurrentDir(tmp.path()));
    platform::setDialogs(&dialogs);
    platform::setClock(&clock);
  }

  void TearDown() override {
    EndForms();
    platform::setDialogs(nullptr);
    platform::setClock(nullptr);
    platform::SetCurrentDir(startDir_);
  }

  // The program's shared forms, as it makes them at start, without the start-up.
  static void CreateForms() { CreateSharedForms(nullptr); }

  // Ends the forms (without the close steps) and the program-wide flags, so that
  // the forms can be made again.
  static void EndForms() {
    delete frmComFunc;
    frmComFunc = nullptr;
    // The progress, busy, header and attachments windows belong to the main window.
    delete frmMainForm;
    frmMainForm = nullptr;
    frmBusy = nullptr;
    frmProgress = nullptr;
    Quireledger = false;
    MultipleInstancesMode = false;
  }

  // The program's platform FTP client, chosen and logged on to `server` (passive).
  static bool ConnectPlatformClient(const tmtest::FtpServer& server, const std::string& user = "user",
                                    const std::string& password = "pass") {
    frmComFunc->WinInet = true;
    TUnlFTP& c = *frmComFunc->UnlFTP1;
    c.Host = server.Host();
    c.Port = static_cast<std::uint16_t>(server.Port());
    c.UserName = user;
    c.Password = password;
    c.Passive = true;
    return c.Connect("tallowmere");
  }

  // The texts of the message boxes shown so far, in order.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : dialogs.boxes) texts.push_back(b.text);
    return texts;
  }
  // The same as the boxes show them (UTF-8, names with all their letters).
  std::vector<std::string> ShownMessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : dialogs.boxes) texts.push_back(platform::ShownText(b.text));
    return texts;
  }

  // The server list, a row each as "caption|type|size|length|date modified", sorted.
  static std::vector<std::string> ServerRows() {
    std::vector<std::string> rows;
    const jobs::JobList& list = frmMainForm->ListView2;
    for (int i = 0; i < list.Count(); ++i) {
      const jobs::JobRow& r = list.Row(i);
      rows.push_back(r.caption + "|" + r.Text(jobs::kColType) + "|" + r.Text(jobs::kColSize) + "|" +
                     r.Text(jobs::kColLength) + "|" + r.Text(jobs::kColDateModified));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  tmtest::TempDir tmp;
  platform::FakeDialogs dialogs;
  platform::FakeClock clock{platform::DateTime{2024, 3, 7, 13, 5, 9, 0}};

 private:
  std::string startDir_;
};

// An expected file of app/golden/, written by hand from a report's layout.
inline std::string Golden(const std::string& name) {
  const std::string text = tmtest::ReadFile(tmtest::SourceDir() + "/app/golden/" + name);
  EXPECT_FALSE(text.empty()) << name << " not found (TM_SOURCE_DIR)";
  return text;
}

// The shared forms made, and no desktop program on PATH but an opener that opens
// nothing: reports are written, never shown.
class FormsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    path_.emplace("PATH", tmp / "no-programs");
    platform::CreateFolders(tmp / "no-programs");
    tmtest::WriteFile(tmp / "no-programs/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod((tmp / "no-programs/xdg-open").c_str(), 0700);
    CreateForms();
  }
  void TearDown() override {
    AppTest::TearDown();
    path_.reset();
  }

 private:
  std::optional<tmtest::ScopedEnv> path_;
};

// The program started as a user starts it, in private folders: HOME, APPDATA, the
// registry and the program folder lie below `tmp`, and PATH holds no programs, so
// nothing a test does can open a desktop program. `data` is the data folder that
// UseDataFolder names in the registry.
class ProgramTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    home = tmp / "home";
    appData = tmp / "appdata";
    programDir = tmp / "program";
    data = tmp / "data";
    for (const std::string& d : {home, appData, programDir}) platform::CreateFolders(d);
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("HOME", home));
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("APPDATA", appData));
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("TM_REGISTRY_DIR", tmp / "registry"));
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("TM_PROGRAM_DIR", programDir));
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("PATH", tmp / "no-programs"));
  }

  void TearDown() override {
    AppTest::TearDown();
    while (!env_.empty()) env_.pop_back();  // newest first, so the old values come back
  }

  // Names `folder` (default `data`) as the data folder in the registry and writes
  // its ftp.ini: "[Startup]" and then `ftpIni`. Returns the folder.
  std::string UseDataFolder(const std::string& ftpIni, const std::string& folder = {}) {
    const std::string chosen = folder.empty() ? data : folder;
    platform::CreateFolders(chosen);
    platform::RegIniFile(platform::Hive::CurrentUser, "Software\\Corrimande\\Tallowmere Dictator")
        .WriteString("Settings", "AppDataDir", chosen);
    tmtest::WriteFile(chosen + "/ftp.ini", "[Startup]\r\n" + ftpIni);
    return chosen;
  }

  // The shared forms, then the main window's start-up.
  void Start() {
    CreateForms();
    frmMainForm->FormShow();
  }

  // The local list's row with this caption, or -1.
  static int RowOf(const std::string& caption) {
    for (int i = 0; i < frmMainForm->ListView1.Count(); ++i)
      if (frmMainForm->ListView1.Row(i).caption == caption) return i;
    return -1;
  }

  std::string home, appData, programDir, data;

 private:
  std::vector<std::unique_ptr<tmtest::ScopedEnv>> env_;
};

}  // namespace apptest
