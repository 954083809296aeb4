/*
 * Checks that HeldForWriting picks files by the access mode they are open with: one call gets
 * files held in several modes plus an unheld one, and must return exactly those open for writing.
 */
#include "platform/openfiles.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "tests/support/FileHolder.h"
#include "tests/support/fixtures.h"

namespace platform {
namespace {

// A path whose state cannot be read gives {0, 0} rather than an error.
FileId IdOf(const std::string& path) {
  const auto state = StateOf(path);
  return state ? FileId{state->device, state->inode} : FileId{};
}

TEST(OpenFiles, OnlyFilesAProcessHoldsForWritingAreTold) {
  tmtest::TempDir dir;
  for (const char* name : {"writing.wav", "appending.wav", "both.wav", "reading.wav", "closed.wav"})
    dir.Write(name, "RIFF");
  tmtest::FileHolder writer(dir / "writing.wav", O_WRONLY);
  // O_APPEND lies outside O_ACCMODE, so the masked flags still read O_WRONLY.
  tmtest::FileHolder appender(dir / "appending.wav", O_WRONLY | O_APPEND);
  tmtest::FileHolder both(dir / "both.wav", O_RDWR);
  tmtest::FileHolder reader(dir / "reading.wav", O_RDONLY);
  // The walk sees only descriptors open at that moment, so every holder must have started first.
  for (const tmtest::FileHolder* h : {&writer, &appender, &both, &reader}) ASSERT_TRUE(h->Started());

  const std::set<FileId> held = HeldForWriting(
      {IdOf(dir / "writing.wav"), IdOf(dir / "appending.wav"), IdOf(dir / "both.wav"), IdOf(dir / "reading.wav"),
       IdOf(dir / "closed.wav")});
  EXPECT_EQ(held, (std::set<FileId>{IdOf(dir / "writing.wav"), IdOf(dir / "appending.wav"), IdOf(dir / "both.wav")}));
  // An empty list returns before /proc is opened.
  EXPECT_TRUE(HeldForWriting({}).empty());
}

}  // namespace
}  // namespace platform
