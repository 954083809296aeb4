/*
 * Exercises the streams through their public calls, on real files in a temporary directory and on
 * memory blocks of known size. Writers and readers that must finish first sit in an inner scope,
 * because destroying a stream has effects of its own: progress up to 100 may be reported and
 * buffered output reaches its file. What arrived is then compared with exact bytes, counts and
 * progress reports. The last test pairs the plain file holder with its line buffer.
 */
#include "net/core/Streams.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using tmtest::ReadFile;
using tmtest::TempDir;

// Collects the percentages in order. The stream passes the user pointer back to the static Record,
// which casts it to the object again, so a Progress must outlive its stream: the destructor may
// still report.
struct Progress {
  std::vector<int> reports;
  static void Record(void* user, int percent) { static_cast<Progress*>(user)->reports.push_back(percent); }
};

// Appends by the returned count, not up to a NUL, so NUL bytes within the data are kept. It stops
// at the first 0, which a size of 1 would give at once; size must be at least 2.
std::string ReadAllLines(MyStream& s, std::uint32_t size) {
  std::string all;
  std::vector<char> line(size);
  while (std::uint32_t n = s.ReadLine(line.data(), size)) all.append(line.data(), n);
  return all;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Step 25 reaches 100 by itself, so the destructor has nothing to add. Step 30 stops at 90 after
// the last byte, and the 100 comes only when the stream goes.
TEST(Streams, ProgressReportsEachStepAndTheRestOnCompletion) {
  const struct {
    std::uint16_t step;
    std::vector<int> whileReading, afterCompletion;
  } cases[] = {
      {25, {0, 25, 50, 75, 100}, {0, 25, 50, 75, 100}},
      {30, {0, 30, 60, 90}, {0, 30, 60, 90, 100}},
  };
  for (const auto& c : cases) {
    Progress progress;
    {
      char block[100] = {};
      MyStringStream s(block, sizeof block, &Progress::Record, &progress, c.step);
      s.CompletionMark = true;
      char into[100];
      EXPECT_EQ(s.Read(into, 100), 100u);
      EXPECT_EQ(progress.reports, c.whileReading);
    }
    // Checked after the inner scope, since the missing 100 is reported by the destructor.
    EXPECT_EQ(progress.reports, c.afterCompletion);
  }
  // Without the completion mark, or with nothing processed, nothing more is said.
  Progress half;
  {
    char block[100] = {};
    // 50 of 100 bytes is 50 percent: past 30 but short of 60, and without the mark the destructor
    // stays silent.
    MyStringStream s(block, sizeof block, &Progress::Record, &half, 30);
    char into[50];
    s.Read(into, 50);
  }
  EXPECT_EQ(half.reports, (std::vector<int>{0, 30}));
  Progress idle;
  {
    char block[10] = {};
    MyStringStream s(block, sizeof block, &Progress::Record, &idle, 30);
    s.CompletionMark = true;
  }
  // The single 0 comes from the constructor, before anything is read.
  EXPECT_EQ(idle.reports, std::vector<int>{0});
}

// Past about 42.9 MB a 32-bit processed x 100 wraps; the percentages must still
// climb to 100 in order.
TEST(Streams, ProgressOverFiftyMegabytes) {
  TempDir dir;
  const std::string path = dir / "big.bin";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data. 50,000,000 x 100 is 5,000,000,000, above the
  // 32-bit limit of 4,294,967,295.
  ASSERT_EQ(ftruncate(fd, 50 * 1000 * 1000), 0);
  close(fd);
  Progress progress;
  MyFileStream s(nullptr, false, 1, &Progress::Record, &progress, 10);
  ASSERT_EQ(s.Open(path.c_str(), MyStream::kRead, true, 0), 0);
  EXPECT_EQ(s.Total(), 50u * 1000 * 1000);
  // 1 MiB is about 2 percent of the file, so a single read never crosses two steps of 10.
  std::vector<char> block(1 << 20);
  std::uint64_t got = 0;
  while (std::uint32_t n = s.Read(block.data(), std::uint32_t(block.size()))) got += n;
  EXPECT_EQ(got, 50u * 1000 * 1000);
  EXPECT_EQ(progress.reports, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST(Streams, TextModeWritesCrLfAndReadsLf) {
  TempDir dir;
  for (bool binary : {false, true}) {
    const std::string path = dir / (binary ? "binary.txt" : "text.txt");
    {
      MyFileStream out(nullptr, false, 0, nullptr, nullptr, 0);
      ASSERT_EQ(out.Open(path.c_str(), MyStream::kWrite, binary, 4096), 0);
      EXPECT_EQ(out.PutString("one\ntwo\n", 0), 0);
      // Total counts the bytes produced, not those passed in: 8 characters, plus a CR for each of
      // the two LFs in text mode, make 10.
      EXPECT_EQ(out.Total(), binary ? 8u : 10u);
      EXPECT_EQ(out.Flush(), 0);
    }
    EXPECT_EQ(ReadFile(path), binary ? "one\ntwo\n" : "one\r\ntwo\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; the rest shows that only the owner may read and write the
    // new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The trailing 0x1A is the old DOS end-of-text mark: text mode leaves it out, binary mode
  // delivers it like any other byte.
  const std::string dos = dir.Write("dos.txt", "alpha\r\nbeta\r\nlast\x1a");
  MyFileStream text(nullptr, false, 0, nullptr, nullptr, 0);
  ASSERT_EQ(text.Open(dos.c_str(), MyStream::kRead, false, 0), 0);
  EXPECT_EQ(ReadAllLines(text, 100), "alpha\nbeta\nlast");
  MyFileStream raw(nullptr, false, 0, nullptr, nullptr, 0);
  ASSERT_EQ(raw.Open(dos.c_str(), MyStream::kRead, true, 0), 0);
  EXPECT_EQ(ReadAllLines(raw, 100), "alpha\r\nbeta\r\nlast\x1a");
}

// A line exactly as long as the destination arrives in two pieces: the NUL never
// goes past the destination (ASan checks the heap block).
TEST(Streams, ExactSizeLineKeepsItsNulInside) {
  TempDir dir;
  const std::string path = dir.Write("lines.txt", "abcdefgh\nxy\n");
  for (int kind = 0; kind < 2; ++kind) {
    std::string data = "abcdefgh\nxy\n";
    MyFileStream file(nullptr, false, 0, nullptr, nullptr, 0);
    MyStringStream memory(data.data(), std::uint32_t(data.size()), nullptr, nullptr, 0);
    MyStream& s = kind == 0 ? static_cast<MyStream&>(file) : memory;
    if (kind == 0) {
      ASSERT_EQ(file.Open(path.c_str(), MyStream::kRead, true, 0), 0);
    }
    std::vector<char> line(9);  // a heap block of exactly the size given
    EXPECT_EQ(s.ReadLine(line.data(), 9), 8u);
    EXPECT_EQ(std::string(line.data()), "abcdefgh");
    // The first call filled its 8 usable bytes with the letters, so the LF is left as a line of
    // its own.
    EXPECT_EQ(s.ReadLine(line.data(), 9), 1u);
    EXPECT_EQ(std::string(line.data()), "\n");
    EXPECT_EQ(s.ReadLine(line.data(), 9), 3u);
    EXPECT_EQ(s.ReadLine(line.data(), 9), 0u);
    // One byte has room for the NUL only: nothing is read, but the destination is still
    // terminated.
    EXPECT_EQ(s.ReadLine(line.data(), 1), 0u);
    EXPECT_EQ(line[0], 0);
  }
}

TEST(Streams, PartSeriesNamesAndReadsAcrossParts) {
  TempDir dir;
  int counter = 0;
  {
    MyFileStream out(&counter, false, 1, nullptr, nullptr, 0);
    ASSERT_EQ(out.Open((dir / "out???.txt").c_str(), MyStream::kWrite, true, 1024), 0);
    out.PutString("first\n", 0);
    // In a series Close moves on: it finishes part 0, raises the caller's counter and opens part 1
    // for the next PutString.
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(counter, 1);
    // Neither Flush nor Close follows, so these bytes reach out001.B64 through the destructor.
    out.PutString("second\n", 0);
  }
  EXPECT_EQ(ReadFile(dir / "out000.B64"), "first\n");
  EXPECT_EQ(ReadFile(dir / "out001.B64"), "second\n");
  EXPECT_FALSE(Exists(dir / "out???.txt"));

  // Reading: the total covers both parts and lines run on into the next part.
  counter = 0;
  Progress progress;
  MyFileStream in(&counter, false, 1, &Progress::Record, &progress, 50);
  ASSERT_EQ(in.Open((dir / "out???").c_str(), MyStream::kRead, true, 0), 0);
  EXPECT_EQ(in.Total(), 13u);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(ReadAllLines(in, 100), "first\nsecond\n");
  EXPECT_EQ(counter, 1);
  // The first part holds 6 of the 13 bytes, 46 percent, so 50 and 100 both fall in the second
  // part.
  EXPECT_EQ(progress.reports, (std::vector<int>{0, 50, 100}));

  // Without a part counter the name is the file's own.
  MyFileStream plain(nullptr, false, 1, nullptr, nullptr, 0);
  ASSERT_EQ(plain.Open((dir / "out???").c_str(), MyStream::kWrite, true, 1024), 0);
  EXPECT_EQ(plain.Close(), stream_error::kNoMoreParts);
  EXPECT_TRUE(Exists(dir / "out???"));

  // Kinds give the extensions; a "%" in the name is text, not a format.
  const struct {
    std::int16_t kind;
    const char* name;
    const char* first;
    const char* second;
  } kinds[] = {{0, "u?", "u0.UUE", "u1.UUE"},
               {2, "q??tail", "q00.Q_P", "q01.Q_P"},
               {1, "a%s%n???", "a%s%n000.B64", "a%s%n001.B64"}};
  for (const auto& k : kinds) {
    int n = 0;
    MyFileStream s(&n, false, k.kind, nullptr, nullptr, 0);
    ASSERT_EQ(s.Open((dir / k.name).c_str(), MyStream::kWrite, true, 1024), 0);
    // Close creates the second part at once, so it exists although nothing was written to either.
    EXPECT_EQ(s.Close(), 0);
    EXPECT_TRUE(Exists(dir / k.first)) << k.first;
    EXPECT_TRUE(Exists(dir / k.second)) << k.second;
  }
}

TEST(Streams, OpenFailures) {
  TempDir dir;
  const std::string existing = dir.Write("exists.txt", "old");
  const struct {
    std::string name;
    MyStream::Access access;
    bool overwrite;
    int code;
  } cases[] = {
      {std::string(1024, 'n'), MyStream::kWrite, true, stream_error::kNameTooLong},
      {dir / std::string(1000 - dir.path().size(), '?'), MyStream::kRead, false, stream_error::kOpen},  // long, not too long
      {existing, MyStream::kWrite, false, stream_error::kExists},
      {dir / "missing/folder.txt", MyStream::kWrite, false, stream_error::kCreate},
      {dir / "missing/folder.txt", MyStream::kWrite, true, stream_error::kCreate},
      {dir / "absent.txt", MyStream::kRead, false, stream_error::kOpen},
  };
  // The counter is passed for each name but matters only where a "?" run occurs. The overlong name
  // fails with Overwrite on, so its length alone decides.
  for (const auto& c : cases) {
    int counter = 0;
    MyFileStream s(&counter, c.overwrite, 1, nullptr, nullptr, 0);
    EXPECT_EQ(s.Open(c.name.c_str(), c.access, true, 1024), c.code) << c.name.substr(0, 60);
  }
  EXPECT_EQ(ReadFile(existing), "old");
  // A 1023-byte name is taken (and the file system answers for it).
  MyFileStream s(nullptr, false, 1, nullptr, nullptr, 0);
  EXPECT_EQ(s.Open(std::string(1023, 'n').c_str(), MyStream::kRead, true, 0), stream_error::kOpen);

  MyFileStream replace(nullptr, true, 1, nullptr, nullptr, 0);
  ASSERT_EQ(replace.Open(existing.c_str(), MyStream::kWrite, true, 1024), 0);
  replace.PutString("new", 0);
  // The stream is still open, so the buffer must be written out before the file is read back.
  EXPECT_EQ(replace.Flush(), 0);
  EXPECT_EQ(ReadFile(existing), "new");
}

TEST(Streams, WriteFailureIsKeptUntilTaken) {
  MyFileStream s(nullptr, true, 1, nullptr, nullptr, 0);
  // /dev/full is a Linux device that opens normally and fails each write with "no space left".
  // Overwrite must be on, because the device already exists.
  ASSERT_EQ(s.Open("/dev/full", MyStream::kWrite, true, 1024), 0);
  std::string block(1024, 'x');
  EXPECT_EQ(s.PutString(block.data(), 1023), 0);  // still buffered
  EXPECT_EQ(s.PutChar('x'), -1);                   // the full buffer fails to go out
  // Flush returns the held code without clearing it; TakeError returns it once more and then
  // leaves 0.
  EXPECT_EQ(s.Flush(), stream_error::kWrite);
  EXPECT_EQ(s.TakeError(), stream_error::kWrite);
  EXPECT_EQ(s.TakeError(), 0);
}

TEST(Streams, StringStreamFillsItsBlock) {
  char block[4];
  MyStringStream s(block, 4, nullptr, nullptr, 0);
  for (char c : std::string("abcd")) EXPECT_EQ(s.PutChar(c), 0);
  EXPECT_EQ(s.PutChar('e'), stream_error::kFull);
  EXPECT_EQ(std::string(block, 4), "abcd");
  EXPECT_EQ(s.Flush(), stream_error::kFull);

  char text[4];
  MyStringStream t(text, 4, nullptr, nullptr, 0);
  EXPECT_EQ(t.Open(nullptr, MyStream::kWrite, false, 0), 0);
  EXPECT_EQ(t.PutString("abc", 0), 0);
  // A text-mode LF needs two bytes and only one is free, so the call fails.
  EXPECT_EQ(t.PutChar('\n'), stream_error::kFull);  // CR LF would be the 4th and 5th byte
  EXPECT_EQ(t.TakeError(), stream_error::kFull);

  // The length is given because the literal holds a NUL: 5 bytes with CR LF, 4 with the NUL, then
  // 5 make 14.
  std::string data = std::string("one\r\ntwo\0three", 14);
  MyStringStream r(data.data(), std::uint32_t(data.size()), nullptr, nullptr, 0);
  r.Open(nullptr, MyStream::kRead, false, 0);
  char line[20];
  EXPECT_EQ(r.ReadLine(line, sizeof line), 4u);
  EXPECT_EQ(std::string(line), "one\n");
  EXPECT_EQ(r.ReadLine(line, sizeof line), 4u);  // a NUL ends a line too
  EXPECT_EQ(r.ReadLine(line, sizeof line), 5u);
  EXPECT_EQ(std::string(line), "three");
}

TEST(Streams, BufferedFileReadsLinesThroughTheLineBuffer) {
  TempDir dir;
  std::string content;
  // About 15 KB in all against a 4096-byte line buffer, so several blocks are needed and lines can
  // straddle them.
  for (int i = 0; i < 500; ++i) content += "RCPT TO:<user" + std::to_string(i) + "@example.org>\r\n";
  const std::string path = dir.Write("queue.txt", content);
  std::string lines;
  {
    CBufferedFileStream q;
    q.Handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(q.Handle, 0);
    ASSERT_TRUE(q.Lines.SetSize(4096));
    ASSERT_TRUE(q.Lines.SetEOL("\r\n", 2));
    for (;;) {
      const char* line;
      std::uint32_t length;
      // Complete lines are drained before more is read, which frees room for ReadMore; it also
      // returns 0 when there is no room. GetLine delivers lines without their CR LF, so it is put
      // back for the comparison.
      if (q.Lines.GetLine(&line, &length)) {
        lines.append(line, length).append("\r\n");
        continue;
      }
      if (q.ReadMore() <= 0) break;
    }
  }
  EXPECT_EQ(lines, content);
  // The holder closes its handle.
  int fd;
  {
    CFileStream f;
    // The number is kept in fd as well, to ask about the descriptor once the holder is gone.
    f.Handle = fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
