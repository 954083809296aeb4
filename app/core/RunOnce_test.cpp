/*
 * Checks how repeated failures merge into one exit code while their texts all stay, and which
 * lines of a mixed step log are taken as reasons.
 */
#include "app/core/RunOnce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RunOnce, EachFailedStepAddsItsOwnCodeOnce) {
  runonce::Report r;
  EXPECT_EQ(r.ExitCode(), runonce::kDone);
  EXPECT_EQ(r.Text(), "");
  r.Failed(runonce::kImport, "import: not every voice file was imported", {"could not import /rec/a.wav: No space"});
  r.Failed(runonce::kUpload, "upload failed: 1 job(s) still waiting to go up", {"*** Error:  Upload Failed - N x.wav"});
  // The import's bit is already set, so the code stays 2 | 8 = 10, but the new line is still added
  // to the text.
  r.Failed(runonce::kImport, "import: again");
  EXPECT_EQ(r.ExitCode(), 10);
  EXPECT_EQ(r.Text(),
            "Tallowmere: import: not every voice file was imported\n"
            "  could not import /rec/a.wav: No space\n"
            "Tallowmere: upload failed: 1 job(s) still waiting to go up\n"
            "  *** Error:  Upload Failed - N x.wav\n"
            "Tallowmere: import: again\n");
  r.Clear();
  EXPECT_EQ(r.ExitCode(), runonce::kDone);
  EXPECT_EQ(r.Text(), "");
}

TEST(RunOnce, TheLinesThatSayWhatFailed) {
  const std::vector<std::string> log = {
      "Logged into 127.0.0.1",
      "Uploaded: type1\\N 0312-001-1234 0000 07 a.wav",
      "426 Connection closed; transfer aborted.",
      "*** Error:  Upload Failed - N 0312-002-1234 0000 07 b.wav",
      "Logon failed: 10061: Connection refused",
      "Login FAILED: no answer",
      "Uploaded: type1\\N 0312-003-1234 0000 07 c.wav",
  };
  // log[2] has no "failed" in it and is kept only because the "*** Error" line follows it; log[5]
  // shows that capitals match too.
  EXPECT_EQ(runonce::FailureLines(log), (std::vector<std::string>{log[2], log[3], log[4], log[5]}));
  // At most so many, the last ones.
  EXPECT_EQ(runonce::FailureLines(log, 2), (std::vector<std::string>{log[4], log[5]}));
  // A log-on and an upload that went well give no lines.
  EXPECT_TRUE(runonce::FailureLines({log[0], log[1]}).empty());
}

}  // namespace
