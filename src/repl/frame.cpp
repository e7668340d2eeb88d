/*
 * Encodes and decodes length-prefixed messages. Both encoders put an eight-byte header first, and
 * the long form lets that header announce a further run of length digits. read_frame takes the
 * eight bytes, settles the length, and only then reads the payload, so after a success the
 * descriptor stands at the next header.
 */
#include "repl/frame.h"

#include <algorithm>
#include <cstdio>

#include "project/naming.h"

namespace repl {

namespace {

constexpr size_t kHeaderLength = 8;

// All ASCII digits, at least one; the caller bounds the count.
std::optional<size_t> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<size_t> parse_frame_header(std::string_view header) {
  if (header.size() != kHeaderLength) return std::nullopt;
  std::string_view digits = header;
  // Seven digits remain after a "+": "+0000042" announces 42 bytes.
  if (digits.front() == '+') digits.remove_prefix(1);
  return parse_digits(digits);
}

support::Result<std::string, IoError> encode_frame(std::string_view payload) {
  if (payload.size() > kMaxFramePayload) {
    return support::err(
        IoError{IoError::Kind::TooLarge, "a payload of " + std::to_string(payload.size()) +
                                             " bytes is too long for an eight-digit frame"});
  }
  // The extra byte holds the terminating zero of snprintf, which is not copied into the frame.
  char header[kHeaderLength + 1];
  std::snprintf(header, sizeof header, "%08zu", payload.size());
  std::string framed;
  framed.reserve(kHeaderLength + payload.size());
  framed.append(header, kHeaderLength);
  framed.append(payload);
  return framed;
}

std::string encode_long_frame(std::string_view payload) {
  // encode_frame fails only above this same limit, so the result can be dereferenced.
  if (payload.size() <= kMaxFramePayload) return *encode_frame(payload);
  const std::string digits = std::to_string(payload.size());
  char count[kHeaderLength + 1];
  // A length of 123456789 has nine digits and gives "@0000009", then "123456789", then the
  // payload.
  std::snprintf(count, sizeof count, "@%07zu", digits.size());
  std::string framed;
  framed.reserve(kHeaderLength + digits.size() + payload.size());
  framed.append(count, kHeaderLength).append(digits).append(payload);
  return framed;
}

support::Result<std::optional<std::string>, IoError> read_frame(int fd, EofAtStart at_start,
                                                                std::string_view bad_header_text,
                                                                bool long_headers) {
  std::string header;
  auto got = read_up_to(fd, kHeaderLength, header);
  if (!got) return support::err(std::move(got).error());
  // One to seven bytes are a torn header, not a clean end, and fail the next test.
  if (*got == 0 && at_start == EofAtStart::NoFrame) return std::optional<std::string>{};
  if (*got < kHeaderLength) return support::err(IoError::unexpected_eof());
  std::optional<size_t> length;
  if (long_headers && header.front() == '@') {
    // At most nineteen digits, so the length cannot overflow a 64-bit size.
    const std::optional<size_t> digits = parse_digits(std::string_view(header).substr(1));
    if (digits && *digits > 0 && *digits <= 19) {
      // read_up_to appends, so the first eight bytes must go before the length digits arrive.
      header.clear();
      auto more = read_up_to(fd, *digits, header);
      if (!more) return support::err(std::move(more).error());
      if (*more < *digits) return support::err(IoError::unexpected_eof());
      length = parse_digits(header);
    }
  } else {
    length = parse_frame_header(header);
  }
  // A digit count of zero or above nineteen also leaves the length unset and ends here.
  if (!length) {
    return support::err(IoError{IoError::Kind::InvalidData, std::string(bad_header_text)});
  }
  std::string payload;
  auto body = read_up_to(fd, *length, payload);
  if (!body) return support::err(std::move(body).error());
  if (*body < *length) return support::err(IoError::unexpected_eof());
  // The length counts raw bytes; the converted text may be longer or shorter.
  return std::optional<std::string>{project::lossy_utf8(payload)};
}

}  // namespace repl
