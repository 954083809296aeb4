// Program entry: the single-instance rule, the application and its forms, and a
// close on SIGTERM/SIGINT that goes through the same question as File > Exit.
#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ComFunc.h"
#include "app/core/Import.h"
#include "app/core/TopLevel.h"
#include "app/MainForm.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/ini.h"
#include "platform/instance.h"
#include "platform/qt/MsgBridge.h"
#include "platform/qt/dialogs_qt.h"

namespace {

constexpr const char* kAppTitle = "Tallowmere";

// Also on standard error: a box on the offscreen platform is seen by nobody.
void ShowException(const std::string& text) {
  std::fprintf(stderr, "Tallowmere: %s\n", text.c_str());
  platform::dialogs().MessageBox(text, kAppTitle, platform::MB_OK | platform::MB_ICONERROR);
}

// An exception that reaches the event loop is shown, and the program goes on.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowException(e.what());
    } catch (...) {
      ShowException("An unexpected error occurred.");
    }
    return false;
  }
};

// Signals only write a byte here; the event loop reads it and closes the window.
int signalPipe[2] = {-1, -1};

void OnCloseSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

bool InstallCloseSignals() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnCloseSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
}

// Without a display the program still runs, on Qt's offscreen platform.
void ChooseOffscreenWhenHeadless() {
  if (platform::GetEnv("QT_QPA_PLATFORM")) return;
  if (!platform::GetEnvOr("DISPLAY", "").empty() ||
      !platform::GetEnvOr("WAYLAND_DISPLAY", "").empty()) {
    return;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::fprintf(stderr, "Tallowmere: no display found; running on Qt's offscreen platform.\n");
}

// MultipleInstances of ftp.ini in the start folder, one character: 0 (and anything
// that is not a number) means one instance; any other number allows several.
bool SingleInstanceWanted() {
  const std::string value =
      platform::GetPrivateProfileString("Startup", "MultipleInstances", "0", 2, "./ftp.ini");
  return platform::ParseProfileInt(value).value_or(0) == 0;
}

// ftp.ini of the start folder asks for a run-once (Quireledger, read there as
// MultipleInstances is).
bool RunOnceAsked() { return platform::IniFile("./ftp.ini").ReadBool("Startup", "Quireledger", false); }

// Nobody can answer a box at start: a run-once is asked for, or there is no display.
bool NobodyToAsk() { return RunOnceAsked() || QGuiApplication::platformName() == QLatin1String("offscreen"); }

}  // namespace

int main(int argc, char* argv[]) {
  // Another program hands a job file to the running instance:
  // tallowmere --add-job <path>. Exit code 0 when the instance took it.
  if (argc >= 2 && std::string_view(argv[1]) == "--add-job") {
    if (argc != 3) {
      std::fprintf(stderr, "usage: tallowmere --add-job <path>\n");
      return 2;
    }
    std::string error;
    const int rc = importer::SendJobPath(argv[2], &error);
    if (rc != 0) std::fprintf(stderr, "Tallowmere: job path not sent: %s\n", error.c_str());
    return rc;
  }

  std::unique_ptr<platform::SingleInstance> instance;
  if (SingleInstanceWanted()) {
    instance = std::make_unique<platform::SingleInstance>("Corvella");
    if (!instance->TryBecomePrimary()) {
      if (RunOnceAsked()) {
        // Handing over to the running window would run nothing: a scheduled task must
        // not take that for a run that went well.
        std::fprintf(stderr, "Tallowmere: the program is already running: this run-once start did nothing.\n");
        return toplevel::kFailed;
      }
      if (instance->SendRestore()) return 0;
      // No running instance answered (or the lock cannot be made): start anyway.
      instance.reset();
    }
  }

  ChooseOffscreenWhenHeadless();
  Application app(argc, argv);
  Application::setApplicationName(kAppTitle);
  // The library's waits (the FTP component's) pump the window through Qt's loop.
  MsgBridge bridge;
  platform::QtDialogs qtDialogs;
  platform::setDialogs(&qtDialogs);

  const bool nobodyToAsk = NobodyToAsk();
  const int code = toplevel::Run([&] {
    // The login window is made anew for each login: none is kept from the start.
    CreateSharedForms(&app);
    qtDialogs.SetParent(frmMainForm);
    frmMainForm->UnattendedStart = nobodyToAsk;

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (InstallCloseSignals()) {
      signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
      QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [] {
        char buf[16];
        while (read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        if (frmMainForm) frmMainForm->close();
      });
    }

    std::unique_ptr<QSocketNotifier> instanceNotifier;
    if (instance) {
      instance->SetHandler([](const platform::InstanceMessage& message) {
        if (message.kind == platform::InstanceMessage::Kind::Restore && frmMainForm) {
          std::fprintf(stderr, "Tallowmere: restore requested by a second start.\n");
          frmMainForm->RestoreFromSecondStart();
        } else if (message.kind == platform::InstanceMessage::Kind::AddJob && frmMainForm) {
          frmMainForm->WMCopyData(message.path);
        }
      });
      instanceNotifier = std::make_unique<QSocketNotifier>(instance->Fd(), QSocketNotifier::Read);
      QObject::connect(instanceNotifier.get(), &QSocketNotifier::activated,
                       [&instance] { instance->Poll(); });
    }

    frmMainForm->show();
    int result = app.exec();
    // Without its data folder the program did nothing of what it was started for; a
    // run-once start says how its run went.
    if (frmMainForm->NoDataFolder)
      result = toplevel::kFailed;
    else if (result == 0)
      result = frmMainForm->ExitCode;
    delete frmMainForm;
    return result;
  }, ShowException);
  platform::setDialogs(nullptr);
  return code;
}
