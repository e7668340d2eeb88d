// The server loop: header lines up to a blank line, a body of exactly the
// announced length, one dispatch, and every reply written and flushed before
// the next message is read. A body that is not JSON is dropped; a header
// block without a usable length ends the server quietly.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lib/source_file.h"
#include "lsp/lsp.h"
#include "lsp/server.h"
#include "project/naming.h"
#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace lsp {

namespace {

using Status = support::Result<std::monostate, std::string>;

constexpr std::string_view kLengthHeader = "Content-Length:";

std::string os_error(int code) { return std::strerror(code); }

enum class LineRead { Line, End, Failed };

// The bytes up to and including the next line feed, or up to the end of input.
LineRead read_line(std::FILE* in, std::string& line, std::string& error) {
  line.clear();
  while (true) {
    int c = getc_unlocked(in);
    if (c == EOF) {
      if (std::ferror(in)) {
        error = os_error(errno);
        return LineRead::Failed;
      }
      return line.empty() ? LineRead::End : LineRead::Line;
    }
    line += static_cast<char>(c);
    if (c == '\n') return LineRead::Line;
  }
}

// Exactly `length` bytes. The buffer grows only as bytes arrive, so an
// announced length far beyond what the peer sends costs nothing up front.
Status read_body(std::FILE* in, uint64_t length, std::string& body) {
  body.clear();
  constexpr uint64_t kChunk = 1 << 16;
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min(length, kChunk));
    const size_t old = body.size();
    body.resize(old + want);
    const size_t got = std::fread(body.data() + old, 1, want, in);
    body.resize(old + got);
    length -= got;
    if (got < want) {
      if (std::ferror(in)) return support::err(os_error(errno));
      return support::err(std::string("the input ended inside a message body"));
    }
  }
  return std::monostate{};
}

Status write_message(std::FILE* out, const Json& message) {
  std::string text;
  message.write(text);
  std::string frame = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
  frame += text;
  if (std::fwrite(frame.data(), 1, frame.size(), out) != frame.size())
    return support::err(os_error(errno));
  if (std::fflush(out) != 0) return support::err(os_error(errno));
  return std::monostate{};
}

// Holds a stream's lock for the life of the loop.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* stream) : stream_(stream) { flockfile(stream_); }
  ~StreamLock() { funlockfile(stream_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  std::FILE* stream_;
};

// A "Content-Length:" value: the length, or none with `too_large` set when
// the digits are there but exceed 64 bits.
struct LengthValue {
  std::optional<uint64_t> value;
  bool too_large = false;
};

LengthValue read_length(std::string_view line) {
  if (line.size() < kLengthHeader.size() || line.substr(0, kLengthHeader.size()) != kLengthHeader)
    return {};
  std::string_view value = line.substr(kLengthHeader.size());
  // Trim Unicode white space at both ends; the line is valid UTF-8.
  size_t begin = 0;
  while (begin < value.size()) {
    support::unicode::Decoded d = support::unicode::decode_utf8(value, begin);
    if (!d.valid || !support::unicode::is_white_space(d.cp)) break;
    begin += d.len;
  }
  size_t end = begin;
  size_t last_non_space = begin;
  while (end < value.size()) {
    support::unicode::Decoded d = support::unicode::decode_utf8(value, end);
    end += d.len;
    if (!d.valid || !support::unicode::is_white_space(d.cp)) last_non_space = end;
  }
  value = value.substr(begin, last_non_space - begin);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return {};
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  uint64_t n = 0;
  for (char c : value) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return {std::nullopt, true};
    n = n * 10 + digit;
  }
  return {n, false};
}

}  // namespace

std::optional<uint64_t> content_length(std::string_view line) { return read_length(line).value; }


Status serve(std::FILE* in, std::FILE* out) {
  StreamLock in_lock(in);
  StreamLock out_lock(out);
  Server server;
  std::string line;
  std::string body;
  std::string error;
  while (true) {
    std::optional<uint64_t> length;
    while (true) {
      switch (read_line(in, line, error)) {
        case LineRead::Failed:
          return support::err(std::move(error));
        case LineRead::End:
          return std::monostate{};
        case LineRead::Line:
          break;
      }
      if (!orvel::is_valid_utf8(line))
        return support::err(std::string("a header line is not valid UTF-8"));
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (line.empty()) break;
      // A later length line overrides an earlier one; an unusable one clears it.
      if (line.compare(0, kLengthHeader.size(), kLengthHeader) == 0) {
        LengthValue read = read_length(line);
        // A length past 64 bits was meant as a length: ignoring it would read
        // its body as the next header block.
        if (read.too_large)
          return support::err(std::string("the Content-Length value does not fit in 64 bits"));
        length = read.value;
      }
    }
    if (!length) return std::monostate{};
    if (Status read = read_body(in, *length, body); !read) return read;
    auto message = json::parse(project::lossy_utf8(body));
    if (!message) continue;  // not JSON: dropped without a reply
    for (const Json& outgoing : server.handle(message.value())) {
      if (Status written = write_message(out, outgoing); !written) return written;
    }
    if (server.exit_requested) return std::monostate{};
  }
}

Status run() { return serve(stdin, stdout); }

}  // namespace lsp
