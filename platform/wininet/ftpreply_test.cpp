/*
 * Checks the FTP reply reader on fixed texts: how a stream is cut into replies, where the size
 * limit falls, and which values come out of single replies. TakeAll drives TakeReply until it
 * stops, as a client would with bytes already received, so the first two tests compare whole
 * streams. The third calls the value readers directly, with numbers on both sides of their limits.
 */
#include "platform/wininet/ftpreply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wininet::ftpreply {
namespace {

// The replies a stream of server bytes holds, and what stays unread.
struct Taken {
  std::vector<std::pair<int, std::string>> replies;
  Take last;
  // After More this is the input left unread, after TooLong the cut text instead, so the size test
  // can measure it.
  std::string rest;
};

Taken TakeAll(std::string input) {
  Taken t;
  int code = 0;
  std::string text;
  while ((t.last = TakeReply(input, &code, &text)) == Take::Reply) t.replies.emplace_back(code, text);
  t.rest = input;
  if (t.last == Take::TooLong) t.rest = text;
  return t;
}

TEST(FtpReply, RepliesAreTakenWholeAndOneAtATime) {
  struct Case {
    std::string input;
    std::vector<std::pair<int, std::string>> replies;
    std::string rest;  // left in the input (More)
  };
  const Case cases[] = {
      {"220 ready\r\n331 pw\r\n", {{220, "220 ready\r\n"}, {331, "331 pw\r\n"}}, ""},
      {"200\n", {{200, "200\r\n"}}, ""},
      // A multi-line reply ends at its own code followed by a space only.
      {"230-a\r\n230-b\r\n231 not yet\r\n 230 nor this\r\n230 end\r\n",
       {{230, "230-a\r\n230-b\r\n231 not yet\r\n 230 nor this\r\n230 end\r\n"}},
       ""},
      // Text before a code belongs to the reply that follows.
      {"hello\r\n220 ready\r\n", {{220, "hello\r\n220 ready\r\n"}}, ""},
      // Nothing is taken before the whole reply is there.
      {"220-a\r\n220 rea", {}, "220-a\r\n220 rea"},
      {"150 go\r\n226-done\r\n", {{150, "150 go\r\n"}}, "226-done\r\n"},
      {"", {}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    Taken t = TakeAll(k.input);
    EXPECT_EQ(t.replies, k.replies);
    EXPECT_EQ(t.last, Take::More);
    EXPECT_EQ(t.rest, k.rest);
  }
}

TEST(FtpReply, AReplyOver64KiBIsTooLong) {
  std::string line = "220-" + std::string(98, 'x') + "\r\n";  // 104 bytes
  // The 11 below is the length of the closing line "220 ready" with its CR LF. 630 lines make
  // 65520 bytes, 65531 with the close, which is under the limit of 65536; one more line makes
  // 65635.
  std::string fits, over;
  while (fits.size() + line.size() + 11 <= kMaxReplySize) fits += line;
  fits += "220 ready\r\n";
  over = fits;
  over.insert(0, line);
  EXPECT_EQ(TakeAll(fits).replies.size(), 1u);
  // The 631st line does not fit after 65520 bytes, so just 16 of its bytes are kept, filling the
  // text to the limit.
  Taken t = TakeAll(over);
  EXPECT_EQ(t.last, Take::TooLong);
  EXPECT_EQ(t.rest.size(), kMaxReplySize);
  // One line without an end, too long to be a reply.
  t = TakeAll(std::string(kMaxReplySize + 1, 'y'));
  EXPECT_EQ(t.last, Take::TooLong);
  EXPECT_EQ(t.rest.size(), kMaxReplySize);
}

TEST(FtpReply, ValuesCarriedByReplies) {
  EXPECT_EQ(SizeFromReply("213 2048\r\n"), 2048u);
  EXPECT_EQ(SizeFromReply("213 18446744073709551615\r\n"), UINT64_MAX);
  // One past the 64-bit maximum: refused at the last digit, before the value could wrap to 0.
  EXPECT_EQ(SizeFromReply("213 18446744073709551616\r\n"), std::nullopt);
  EXPECT_EQ(SizeFromReply("213 x\r\n"), std::nullopt);
  EXPECT_EQ(SizeFromReply("150 Opening data connection for a (b).wav (5000 bytes)\r\n"), 5000u);
  EXPECT_EQ(SizeFromReply("150 Opening data connection.\r\n"), std::nullopt);

  EXPECT_EQ(FolderFromReply("257 \"/type3\" is current\r\n"), "/type3");
  EXPECT_EQ(FolderFromReply("257 \"/a \"\"b\"\"\" ok\r\n"), "/a \"b\"");
  EXPECT_EQ(FolderFromReply("257 no quotes\r\n"), std::nullopt);

  EXPECT_EQ(PortFromPassiveReply("227 Entering Passive Mode (127,0,0,1,4,1).\r\n", false), 1025);
  EXPECT_EQ(PortFromPassiveReply("227 (10,0,0,9, 255,255)\r\n", false), 65535);
  // Each of the six numbers must fit a byte, and port 0 is refused even though its digits are well
  // formed.
  EXPECT_EQ(PortFromPassiveReply("227 (127,0,0,1,256,1)\r\n", false), std::nullopt);
  EXPECT_EQ(PortFromPassiveReply("227 (127,0,0,1,0,0)\r\n", false), std::nullopt);
  EXPECT_EQ(PortFromPassiveReply("227 (127,0,0,1,4)\r\n", false), std::nullopt);
  EXPECT_EQ(PortFromPassiveReply("227 (127,0,0,1,99999999999999999999,1)\r\n", false), std::nullopt);
  EXPECT_EQ(PortFromPassiveReply("229 Extended Passive Mode (|||40000|)\r\n", true), 40000);
  EXPECT_EQ(PortFromPassiveReply("229 (|||65536|)\r\n", true), std::nullopt);
  // This is 2^32 + 1, which would turn into port 1 if it were cut to 32 bits.
  EXPECT_EQ(PortFromPassiveReply("229 (|||4294967297|)\r\n", true), std::nullopt);
}

}  // namespace
}  // namespace wininet::ftpreply
