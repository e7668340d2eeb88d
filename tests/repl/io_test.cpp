// The eight-digit frame, line reading and the white-space rules of the
// interactive tools.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fd_pipe.h"
#include "testlib/scratch_dir.h"
#include "repl/frame.h"
#include "repl/line_reader.h"
#include "repl/text.h"

namespace {

using repl::IoError;
using repl_testing::InputPipe;

// A header is exactly eight bytes, and a leading plus takes up one of them: `+0000004` is 4, while
// seven or nine digits are refused. A refused header yields an empty optional, which keeps it
// distinct from the valid length 0.
TEST(FrameHeader, AcceptsOnlyAnUnsignedDecimalNumber) {
  struct Case {
    std::string header;
    std::optional<size_t> length;
  };
  // The last row is a full-width digit one, three bytes in UTF-8, followed by five zeros. It has
  // the right size of eight bytes, so it is the demand for ASCII digits that refuses it.
  const std::vector<Case> cases = {
      {"00000004", 4},
      {"+0000004", 4},
      {"99999999", 99'999'999},
      {"00000000", 0},
      {"0000 004", std::nullopt},
      {"-0000004", std::nullopt},
      {" 0000004", std::nullopt},
      {"+", std::nullopt},
      {"++000004", std::nullopt},
      {"0000004x", std::nullopt},
      {"0000004", std::nullopt},
      {"000000004", std::nullopt},
      {"+       ", std::nullopt},
      {"\xef\xbc\x91"
       "00000",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repl::parse_frame_header(c.header), c.length) << "header: " << c.header;
  }
}

// Lengths count bytes, not characters: the one letter `\xc3\xa9` gives 2. A payload one byte over
// the limit would need a ninth digit, so encoding returns an error value.
TEST(Frame, EncodesZeroPaddedLengthInBytes) {
  EXPECT_EQ(*repl::encode_frame(""), "00000000");
  EXPECT_EQ(*repl::encode_frame("eval"), "00000004eval");
  EXPECT_EQ(*repl::encode_frame("\xc3\xa9"), "00000002\xc3\xa9");
  auto huge = repl::encode_frame(std::string(repl::kMaxFramePayload + 1, 'x'));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().kind, IoError::Kind::TooLarge);
}

TEST(Frame, LongFramesHaveNoSizeLimit) {
  // A payload that fits the plain header keeps it, so the long form appears just for larger ones.
  EXPECT_EQ(repl::encode_long_frame("eval"), "00000004eval");
  const std::string over(repl::kMaxFramePayload + 1, 'x');
  const std::string framed = repl::encode_long_frame(over);
  // The payload has 100,000,000 bytes, a nine-digit length. The header is `@` and `0000009`, the
  // number of digits, then those nine digits: 8 + 9 = 17 bytes before the payload.
  EXPECT_EQ(framed.substr(0, 17), "@0000009100000000");
  EXPECT_EQ(framed.size(), 17 + over.size());
  // Read back from a file: a pipe cannot hold a frame this size.
  testing_support::ScratchDir dir("orvel_long_frame");
  // The second frame has one length digit, `3`, then `abc`. It reads correctly only if the first
  // read stopped exactly at the end of its payload, and it shows that a long header may also carry
  // a small length.
  const std::string path = dir.write("frame", framed + "@00000013abc");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The last argument turns long headers on. In `**big` the first star unwraps the result and the
  // second the optional frame.
  auto big = repl::read_frame(fd, repl::EofAtStart::Error, "bad", true);
  ASSERT_TRUE(big.ok()) << big.error().text;
  EXPECT_EQ(**big, over);
  auto small = repl::read_frame(fd, repl::EofAtStart::Error, "bad", true);
  ASSERT_TRUE(small.ok()) << small.error().text;
  EXPECT_EQ(**small, "abc");
  ::close(fd);
  // The long header only where it is asked for, and never more than nineteen
  // digits of length.
  const std::vector<std::pair<std::string, bool>> refused = {
      {"@00000013abc", false},
      {"@0000020" + std::string(20, '1'), true},
  };
  for (const auto& [input, long_headers] : refused) {
    InputPipe in(input);
    // Without the flag, `@` is just a bad header byte. With it, the count of 20 is refused as
    // invalid data, rather than reported as an early end of input for the payload that never
    // follows.
    auto frame = repl::read_frame(in.fd(), repl::EofAtStart::Error, "bad", long_headers);
    ASSERT_FALSE(frame.ok()) << input;
    EXPECT_EQ(frame.error().kind, IoError::Kind::InvalidData) << input;
  }
}

// An empty frame and the end of input must stay apart: `00000000` gives a present, empty string,
// while the end gives a successful result with no frame in it.
TEST(Frame, ReadsConsecutiveFramesAndEndsCleanly) {
  InputPipe in("00000004eval+0000003abc00000000");
  for (const char* want : {"eval", "abc", ""}) {
    auto frame = repl::read_frame(in.fd(), repl::EofAtStart::NoFrame, "bad");
    ASSERT_TRUE(frame.ok()) << frame.error().text;
    ASSERT_TRUE(frame->has_value());
    EXPECT_EQ(**frame, want);
  }
  auto end = repl::read_frame(in.fd(), repl::EofAtStart::NoFrame, "bad");
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

// `NoFrame` excuses an end of input before the first byte and nowhere later: `0000` stops inside
// the header, and `00000009short` delivers five of nine bytes. The caller's text is used for a
// malformed header, not for a cut frame.
TEST(Frame, MalformedOrCutFramesAreErrors) {
  struct Case {
    std::string bytes;
    repl::EofAtStart at_start;
    IoError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", repl::EofAtStart::Error, IoError::Kind::UnexpectedEof, "unexpected end of file"},
      {"0000", repl::EofAtStart::NoFrame, IoError::Kind::UnexpectedEof, "unexpected end of file"},
      {"00000009short", repl::EofAtStart::NoFrame, IoError::Kind::UnexpectedEof,
       "unexpected end of file"},
      {"0000 004eval", repl::EofAtStart::NoFrame, IoError::Kind::InvalidData, "bad frame header"},
      {"-0000004eval", repl::EofAtStart::Error, IoError::Kind::InvalidData, "bad frame header"},
  };
  for (const Case& c : cases) {
    InputPipe in(c.bytes);
    auto frame = repl::read_frame(in.fd(), c.at_start, "bad frame header");
    ASSERT_FALSE(frame.ok()) << c.bytes;
    EXPECT_EQ(frame.error().kind, c.kind) << c.bytes;
    EXPECT_EQ(frame.error().text, c.text) << c.bytes;
  }
}

// The length 5 counts the raw bytes, before any replacement. `\xc3` opens a two-byte sequence but
// `c` cannot continue it, so just `\xc3` is replaced and `c` survives. The literals are split
// because a hex escape would otherwise take in the following `b` or `c`.
TEST(Frame, IllFormedUtf8BecomesReplacementCharacters) {
  InputPipe in(
      "00000005a\xff"
      "b\xc3"
      "c");
  auto frame = repl::read_frame(in.fd(), repl::EofAtStart::Error, "bad");
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(**frame,
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd"
            "c");
}

// Keeping the ending lets a caller tell an empty line, "\n", from the end of input, and shows that
// `last` had no ending.
TEST(LineReader, KeepsLineEndingsAndReportsTheEnd) {
  InputPipe in("first\r\n\nlast");
  repl::LineReader reader(in.fd());
  for (const char* want : {"first\r\n", "\n", "last"}) {
    auto line = reader.read_line();
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(line->has_value());
    EXPECT_EQ(**line, want);
  }
  auto end = reader.read_line();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

TEST(LineReader, LongLinesAndInvalidUtf8) {
  // The pipe is filled before anything reads it, so the 50,000 bytes must fit its capacity or the
  // write would block.
  const std::string long_line(100'000 / 2, 'x');
  InputPipe in(long_line + "\nok\n\xff\xfe\n");
  repl::LineReader reader(in.fd());
  EXPECT_EQ(**reader.read_line(), long_line + "\n");
  EXPECT_EQ(**reader.read_line(), "ok\n");
  // Unlike a frame, a line with ill-formed UTF-8 is an error and is not repaired. It is reported
  // when its turn comes, after the good lines before it.
  auto bad = reader.read_line();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, IoError::Kind::InvalidData);
  EXPECT_EQ(bad.error().text, "input is not valid UTF-8");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  // U+00A0 no-break space, U+3000 ideographic space, U+2028 line separator;
  // U+200B (zero width space) is not white space.
  EXPECT_EQ(repl::trim("\xc2\xa0 \t:quit\xe3\x80\x80\r\n"), ":quit");
  EXPECT_EQ(repl::trim_end("x\xe2\x80\xa8"), "x");
  EXPECT_EQ(repl::trim("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
  // A byte that is not valid UTF-8 does not count as white space, so trimming stops there and
  // keeps it.
  EXPECT_EQ(repl::trim(" \xff "), "\xff");
  EXPECT_TRUE(repl::is_blank(" \n\t\xc2\xa0"));
  EXPECT_FALSE(repl::is_blank(" a "));
}

// Exactly one white-space character is dropped at the split: of the two spaces after `type`, the
// second stays in the rest. A no-break space goes as a whole, both bytes. Without white space the
// rest is empty, and with it in front the word is.
TEST(Text, SplitsTheCommandWordAtTheFirstWhiteSpace) {
  using Split = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(repl::split_at_white_space("type  x + 1"), (Split{"type", " x + 1"}));
  EXPECT_EQ(repl::split_at_white_space("t\xc2\xa0x"), (Split{"t", "x"}));
  EXPECT_EQ(repl::split_at_white_space("reset"), (Split{"reset", ""}));
  EXPECT_EQ(repl::split_at_white_space(" x"), (Split{"", "x"}));
}

}  // namespace
