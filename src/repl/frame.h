#pragma once
// The eight-digit frame shared by the worker protocol of the read-eval-print
// loop and the kernel session engine's protocol: eight ASCII decimal digits
// giving the payload's length in bytes, zero-padded, then the payload.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "repl/fd_io.h"
#include "support/result.h"

namespace repl {

// The largest payload an eight-digit length can announce.
inline constexpr size_t kMaxFramePayload = 99'999'999;

// The payload length a header announces: exactly eight bytes, an optional
// leading "+" and then only ASCII digits (at least one). Anything else,
// spaces and "-" included, is no header.
std::optional<size_t> parse_frame_header(std::string_view header);

// The header and the payload, or a TooLarge error for a payload whose length
// needs more than eight digits.
support::Result<std::string, IoError> encode_frame(std::string_view payload);

// The worker protocol's frame, which has no size limit: the eight-digit
// header while the length fits, else "@", seven digits giving the number of
// digits of the length, and the length itself ("@0000009123456789").
std::string encode_long_frame(std::string_view payload);

// How a frame reader treats an input that ends before the first header byte.
enum class EofAtStart {
  NoFrame,  // a clean end between frames (the kernel's requests)
  Error,    // an unexpected end (a worker that owes a reply)
};

// Reads one frame from `fd`: the header with repeated reads, then exactly the
// announced payload, converted to text with each ill-formed UTF-8 sequence
// shown as U+FFFD. Returns no frame only for a clean end under
// EofAtStart::NoFrame; an end inside the frame is an UnexpectedEof error and a
// malformed header an InvalidData error with the text `bad_header_text`.
// `long_headers` also accepts the long header of encode_long_frame.
support::Result<std::optional<std::string>, IoError> read_frame(int fd, EofAtStart at_start,
                                                                std::string_view bad_header_text,
                                                                bool long_headers = false);

}  // namespace repl
