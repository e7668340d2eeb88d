/*
 * Reads a whole source file and returns its text only if a byte scan accepts it as UTF-8; a read
 * error is passed on as it came.
 */
#include "lib/source_file.h"

#include <cstdint>
#include <cstring>

#include "lib/file_io.h"

namespace orvel {

support::Result<std::string, std::string> read_source_file(const std::string& path) {
  auto text = read_file_bytes(path, Readable::regular_or_pipe);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return support::err(std::string("not valid UTF-8"));
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Source text is mostly ASCII: skip it eight bytes at a time.
    while (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      // A top bit set in any of the eight bytes means non-ASCII, so the code below goes on byte by
      // byte.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    // Only the second byte's range depends on the lead byte: E0 80 80 fails because 80 is below
    // A0.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // A sequence cut short by the end of the input is refused before its missing bytes are read.
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

}  // namespace orvel
