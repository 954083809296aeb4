// The leak checker's suppressions (tests/support/lsan.supp) hide the system
// libraries' one-time caches, never a leak of ours made inside a Qt slot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "tests/support/fixtures.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

int* volatile gLost = nullptr;

TEST(LeakCheck, ALeakInAQtSlotIsReported) {
  if (std::getenv("TM_LEAK_CHILD")) {
    // The child: a window with text (Qt loads its fonts), and a slot that loses memory.
    static int argc = 1;
    static char name[] = "leak_child";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QPushButton button("Leak");
    button.show();
    QTimer::singleShot(0, &app, [&app] {
      gLost = new int[64];
      gLost = nullptr;
      app.quit();
    });
    app.exec();
    return;
  }
  if (!kLeakChecked) GTEST_SKIP() << "only under the leak checker (TM_SANITIZE=1)";
  ASSERT_FALSE(tmtest::SourceDir().empty());
  tmtest::RunOptions options;
  options.env = {{"TM_LEAK_CHILD", "1"},
                 {"QT_QPA_PLATFORM", "offscreen"},
                 {"LSAN_OPTIONS", "suppressions=" + tmtest::SourceDir() + "/tests/support/lsan.supp"}};
  const tmtest::ProcessResult r =
      tmtest::RunProcess({platform::ProgramPath(), "--gtest_filter=LeakCheck.ALeakInAQtSlotIsReported"}, options);
  EXPECT_NE(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Direct leak of 256 byte(s)"), std::string::npos) << r.err;
  // The libraries' own caches are not reported.
  EXPECT_EQ(r.err.find("libfontconfig"), std::string::npos) << r.err;
}

}  // namespace
