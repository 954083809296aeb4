// RunProcess feeds a child's input while it reads the child's output, and keeps to its
// time limit whatever the child does with its pipes.
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <unistd.h>

namespace {

// RunProcess on a thread of its own: a call that blocks for good ends this test
// program after `seconds` instead of holding the whole run until ctest's timeout.
tmtest::ProcessResult RunWithin(const std::vector<std::string>& argv, const tmtest::RunOptions& options,
                                int seconds) {
  auto run = std::async(std::launch::async, [&] { return tmtest::RunProcess(argv, options); });
  if (run.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "RunProcess did not return within %d s\n", seconds);
    std::fflush(stderr);
    ::_exit(1);
  }
  return run.get();
}

TEST(RunProcess, FeedsInputAndReadsOutputTogether) {
  // 1 MiB each way: far more than a pipe holds, so a feeder that writes all of the
  // input before it reads anything waits on a child that waits on it.
  const std::string input(1 << 20, 'i');
  const struct {
    const char* what;
    const char* script;
    std::size_t before, after;  // zero bytes on its output before and after its count of the input
    std::size_t errBytes;
  } cases[] = {
      {"output first", "head -c 1048576 /dev/zero; wc -c", 1 << 20, 0, 0},
      {"errors first", "head -c 1048576 /dev/zero >&2; wc -c", 0, 0, 1 << 20},
      {"both", "head -c 524288 /dev/zero; head -c 524288 /dev/zero >&2; wc -c", 1 << 19, 0, 1 << 19},
      {"input first", "wc -c; head -c 1048576 /dev/zero", 0, 1 << 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tmtest::RunOptions options;
    options.limit = std::chrono::seconds(20);
    options.input = input;
    const tmtest::ProcessResult r = RunWithin({"/bin/sh", "-c", c.script}, options, 30);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.size(), c.errBytes);
    const std::string expected = std::string(c.before, '\0') + "1048576\n" + std::string(c.after, '\0');
    ASSERT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected);
  }
}

TEST(RunProcess, ChildThatNeverReadsEndsAtTheLimit) {
  tmtest::RunOptions options;
  options.limit = std::chrono::seconds(1);
  options.input = std::string(1 << 20, 'i');
  const auto start = std::chrono::steady_clock::now();
  const tmtest::ProcessResult r = RunWithin({"sleep", "60"}, options, 30);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, 9);
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(RunProcess, ChildThatExitsWithoutReadingLeavesTheRestUnwritten) {
  tmtest::RunOptions options;
  options.input = std::string(1 << 20, 'i');
  // The broken pipe ends neither the feeding nor this program.
  const tmtest::ProcessResult r = RunWithin({"/bin/sh", "-c", "echo gone"}, options, 30);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "gone\n");
}

}  // namespace
