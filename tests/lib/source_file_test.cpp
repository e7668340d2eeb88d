/*
 * Checks how source files are brought in: which byte sequences count as UTF-8, and what reading a
 * path returns. The validator is driven directly with short byte strings, while the reader works
 * on real files in a temporary directory. Reading gives either the exact bytes or a short error
 * text, and invalid UTF-8 is one of those errors.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/source_file.h"

namespace {

TEST(SourceFile, Utf8Validation) {
  // The faults after digits sit at byte indexes 7, 8 and 15, around multiples of eight, and one
  // valid three-byte character spans indexes 7 to 9. Its literal is split in two because a hex
  // escape would otherwise take in the digits that follow.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii\n", true},
      {"\xC3\xA9", true},                  // é
      {"\xE2\x82\xAC", true},              // €
      {"\xF0\x9F\x98\x80", true},          // 😀
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xED\x9F\xBF", true},              // U+D7FF
      {"\x80", false},                     // stray continuation byte
      {"\xC3", false},                     // truncated
      {"a\xE2\x82", false},                // truncated at the end
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xE0\x80\xAF", false},             // overlong
      {"\xF0\x80\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},             // surrogate U+D800
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xF5\x80\x80\x80", false},         // invalid lead byte
      {"\xFF", false},
      {"\xC3\x28", false},                 // bad continuation
      // Long ASCII runs are skipped in blocks: faults on and across block edges.
      {"0123456\x80", false},
      {"01234567\x80", false},
      {"012345678901234\xC3", false},
      {"0123456789abcdef\xC3\xA9tail", true},
      {"0123456\xE2\x82\xAC" "89abcdef", true},
      {"0123456789abcdef0123456789abcdef", true},
  };
  // PrintToString escapes the raw bytes, so a failing case stays readable.
  for (const auto& [bytes, valid] : cases)
    EXPECT_EQ(orvel::is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

TEST(SourceFile, Reading) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orvel_source_file_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the path is returned and read. Binary mode keeps them unchanged.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  // The text is 200013 bytes long with a two-byte character near the start, so a reader that stops
  // after one small buffer would fail the comparison.
  const std::string text = std::string("let x = \"\xC3\xA9\"\n") + std::string(200000, 'a');
  auto good = orvel::read_source_file(write("good.orvel", text));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, text);

  auto bad = orvel::read_source_file(write("bad.orvel", "let x = \"\xFF\"\n"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not valid UTF-8");

  auto missing = orvel::read_source_file((dir / "missing.orvel").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // A directory exists but is not readable as a file, so it needs an error distinct from that of a
  // missing path.
  auto directory = orvel::read_source_file(dir.string());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "Is a directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
